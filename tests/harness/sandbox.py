"""sandbox.py - what a test keeps to itself: a program run to its end in a
session of its own, and small tmpfs mounts of its own.
"""
import contextlib
import os
import signal
import subprocess
import tempfile


def run_bounded(args, cwd=None, env=None, started=None, timeout=300):
    """Runs args in a session of its own, its output in files (unnamed, in
    cwd), so that no reader of ours waits on a pipe that a leftover
    grandchild holds; the whole session is killed however the run ends.
    started(proc), if given, is called while it runs (to signal it).
    timeout only catches a hang: a run killed by it says so on its stderr.
    Returns a CompletedProcess of text."""
    folder = cwd or os.getcwd()
    with tempfile.TemporaryFile(dir=folder) as out, tempfile.TemporaryFile(dir=folder) as err:
        proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        hung = False
        try:
            if started:
                started(proc)
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            hung = True
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        out.seek(0)
        err.seek(0)
        stderr = err.read().decode(errors="replace")
        if hung:
            stderr += "\n(killed after %d s)" % timeout
        return subprocess.CompletedProcess(args, proc.returncode,
                                           out.read().decode(errors="replace"), stderr)


class NoMount(Exception):
    """A tmpfs cannot be mounted here (we are not root, or not allowed to
    mount): the checks on it cannot run, which is a skip with this reason."""


@contextlib.contextmanager
def small_mount(folder, options):
    """A tmpfs of its own at folder (made here), mounted with options
    ("size=64k", "ro,size=64k"); NoMount where mounting is not allowed.
    Always unmounted, and folder removed, on the way out."""
    os.makedirs(folder)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "moxu-test", folder],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(folder)
        why = r.stderr.strip().splitlines()
        raise NoMount("cannot mount a tmpfs here (%s)" % (why[0] if why else r.returncode))
    try:
        yield folder
    finally:
        if subprocess.run(["umount", folder]).returncode != 0:
            subprocess.run(["umount", "-l", folder])
        os.rmdir(folder)
