"""common.py - what the recorder's contract tests share: the report, runs
of moxu-record that are let go however they end, small tmpfs mounts of
their own, and the fake capture's settings.

A case that cannot run here (no mount, no mknod) is reported as a skip with
its reason, and the script ends with SKIP (CTest's SKIP_RETURN_CODE) unless
something failed: never a silent pass."""
import contextlib
import os
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_capture.py")
SKIP = 77

failures = []
skips = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def skip(what):
    print("skip  " + what, flush=True)
    skips.append(what)


def finish():
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    if skips:
        print("%d case(s) skipped: %s" % (len(skips), "; ".join(skips)))
        return SKIP
    return 0


def private_folder():
    """In the test's folder (the build tree), not /tmp: a run killed by its
    timeout leaves nothing in /tmp."""
    return tempfile.TemporaryDirectory(prefix="moxu-record-test-", dir=os.getcwd())


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_bounded(args, cwd, env, started=None, timeout=300):
    """Runs args in a session of its own with its output in files, so no
    reader of ours waits on a pipe that a leftover grandchild holds; the
    whole session is killed however the run ends.  started(proc), if
    given, is called while it runs (to signal it)."""
    with tempfile.TemporaryFile(dir=cwd) as out, tempfile.TemporaryFile(dir=cwd) as err:
        proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        try:
            if started:
                started(proc)
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        out.seek(0)
        err.seek(0)
        return Result(proc.returncode, out.read().decode(errors="replace"),
                      err.read().decode(errors="replace"))


class Runner:
    """moxu-record against the fake capture, in folder tmp."""

    def __init__(self, record, tmp):
        self.tmp = tmp
        self.data = os.path.join(tmp, "moxu_data.dat")
        open(self.data, "wb").close()
        self.base = [record, "-q", "--capture", FAKE, "--data", self.data]

    def __call__(self, args, fake_env=None, env_drop=(), started=None, path=None):
        # A run with no video makes its work folder in TMPDIR: here, not /tmp.
        env = dict(os.environ, TMPDIR=self.tmp)
        env.update(fake_env or {})
        for var in env_drop:
            env.pop(var, None)
        if path:
            env["PATH"] = path + os.pathsep + env["PATH"]
        return run_bounded(self.base + args, self.tmp, env, started)


def hidden(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


def one_line(r, status, *words):
    """Status and a single line on stderr holding every word."""
    lines = r.stderr.splitlines()
    return (r.returncode == status and len(lines) == 1
            and all(w in lines[0] for w in words))


@contextlib.contextmanager
def small_mount(folder, options):
    """A tmpfs of its own at folder (we run as root in CI), or None where
    mounting is not allowed; always unmounted on the way out."""
    os.makedirs(folder)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "moxu-test", folder],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(folder)
        yield None
        return
    try:
        yield folder
    finally:
        if subprocess.run(["umount", folder]).returncode != 0:
            subprocess.run(["umount", "-l", folder])
        os.rmdir(folder)


def main(run_checks):
    """Runs run_checks(record, tmp) in a private folder; the exit status."""
    record = os.path.abspath(sys.argv[1])
    with private_folder() as tmp:
        run_checks(record, tmp)
    return finish()
