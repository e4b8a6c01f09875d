"""common.py - what the recorder's contract tests share beyond the harness
(tests/harness: the report, bounded runs, small mounts): the fake
capture's settings, runs of moxu-record against it, and each script's
main().

Each script's checks come in groups: the one named on its command line
runs (the default group when none is), so that a group whose fixture a
machine may refuse (tmpfs mounts, device nodes) is a test of its own, a
skip with the reason there, and the rest still runs.

A script puts tests/ first on sys.path before it imports this, as every
user of the harness does."""
import os
import signal
import sys
import tempfile
import time

from harness.report import finish
from harness.sandbox import run_bounded

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_capture.py")


def private_folder():
    """In the test's folder (the build tree), not /tmp: a run killed by its
    timeout leaves nothing in /tmp."""
    return tempfile.TemporaryDirectory(prefix="moxu-record-test-", dir=os.getcwd())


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


def work_folders(folder):
    return sorted(n for n in hidden(folder) if n.startswith(".moxu-record-"))


def recorded(folder, frames):
    """Whether a run in folder has got the sound of `frames` frames into its
    work folder: it is recording."""
    work = work_folders(folder)
    audio = os.path.join(folder, work[0], "audio.raw") if work else ""
    return os.path.exists(audio) and os.path.getsize(audio) > frames * 735 * 4


def wait_until(test, proc):
    """Polls test() until it holds or proc has ended."""
    while proc.poll() is None and not test():
        time.sleep(0.01)


def stop(proc, signum):
    """A stop signal: SIGINT to the whole group, as a terminal's Ctrl-C
    sends it, another to the recorder alone."""
    if signum == signal.SIGINT:
        os.killpg(proc.pid, signum)
    else:
        proc.send_signal(signum)


def one_line(r, status, *words):
    """Status and a single line on stderr holding every word."""
    lines = r.stderr.splitlines()
    return (r.returncode == status and len(lines) == 1
            and all(w in lines[0] for w in words))


def main(checks, **groups):
    """SCRIPT MOXU-RECORD [GROUP]: runs checks(record, tmp), or those of the
    group named, groups[GROUP], in a private folder; the exit status."""
    record = os.path.abspath(sys.argv[1])
    run = groups[sys.argv[2]] if len(sys.argv) > 2 else checks
    with private_folder() as tmp:
        run(record, tmp)
    return finish()
