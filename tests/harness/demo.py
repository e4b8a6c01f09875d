"""demo.py - one run of the demo as a test sees it from outside: its
process, the terminal it may run from, the stub that stands in for the
library's message box, its datafile and configuration, and its end.

The demo's contract seen from outside: status 0 and exactly CLOSING_LINE on
stdout after Escape or the window's close button.
"""
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import termios
import time

from . import Failure, check, log
from .xserver import die_with_parent, kill_group, press

CLOSING_LINE = b"Thank you for supporting MOXU!"
# The message box's text when the datafile cannot be used (status 255).
DATAFILE_MESSAGE = "Error loading moxu_data.dat"
# The demo ends at the top of the next frame; this deadline only tells a
# hang from a busy machine, and bounds nothing the demo promises.
ENDS_WITHIN = 30


class Terminal:
    """A pseudo-terminal for the demo to run from: the slave becomes its
    stdin and controlling terminal, so a ^C written to the master reaches its
    process group as SIGINT, the way a user's Ctrl-C does."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        # Settings no terminal starts with, so that a library which "restores"
        # a default rather than what it found would show.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] &= ~termios.ECHO
        attrs[6][termios.VERASE] = b"\x08"
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = self.settings()

    def settings(self):
        r = subprocess.run(["stty", "-g"], stdin=self.slave, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
        check(r.returncode == 0, "stty -g failed: %s" % r.stderr.decode(errors="replace"))
        return r.stdout.decode().strip()

    def ctrl_c(self):
        os.write(self.master, b"\x03")

    def ctrl_backslash(self):
        os.write(self.master, b"\x1c")

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Demo:
    """One run of `program` (the settings' moxu unless named) in `workdir`,
    stdout and stderr going to files, stdin from /dev/null or a Terminal.
    With cores, the soft core size limit is lifted so that a crash shows in
    the wait status (and leaves `core`).  Signals in `ignored` are ignored,
    those in `blocked` blocked, from its start (both survive exec)."""

    def __init__(self, settings, workdir, env, terminal=None, cores=False, ignored=(),
                 program=None, blocked=()):
        self.workdir = workdir
        self.env = env
        self.terminal = terminal
        self.out_path = os.path.join(workdir, "stdout.txt")
        self.err_path = os.path.join(workdir, "stderr.txt")
        stdin = subprocess.DEVNULL if terminal is None else terminal.slave
        # Before the start: the demo cannot have played more frames than
        # 60 a second since then.
        self.started = time.monotonic()

        def child_setup():
            die_with_parent()
            if cores:
                hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
                resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
            if terminal is not None:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            # As a shell leaves a background job: the ignoring survives exec.
            for signum in ignored:
                signal.signal(signum, signal.SIG_IGN)
            if blocked:
                signal.pthread_sigmask(signal.SIG_BLOCK, blocked)

        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([program or settings.moxu], cwd=workdir, env=env,
                                         stdin=stdin, stdout=out,
                                         stderr=err, start_new_session=True,
                                         preexec_fn=child_setup)

    def wait_status(self, timeout):
        """The raw wait status (which tells a core dump), once it ends."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status = os.waitpid(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                raise Failure("moxu still running %g s after the signal" % timeout)
            time.sleep(0.02)
        # Reaped here: tell Popen, which would otherwise take ECHILD for 0.
        self.proc.returncode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                else os.WEXITSTATUS(status))
        return status

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("moxu still running after %g s" % timeout)

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def stderr_lines(self):
        return self.stderr().splitlines()

    def kill(self):
        kill_group(self.proc)


def escape_ends(env, demo, want_err=None):
    """Escape: status 0, the closing line, and (unless want_err is None)
    stderr exactly the lines want_err."""
    t0 = time.monotonic()
    press(env, "Escape")
    status = demo.wait(ENDS_WITHIN)
    log("ended %.2f s after Escape, status %d" % (time.monotonic() - t0, status))
    check(status == 0, "status %d after Escape, expected 0" % status)
    check(demo.stdout() == CLOSING_LINE, "stdout %r" % demo.stdout())
    if want_err is not None:
        check(demo.stderr_lines() == want_err, "stderr %r, expected %r"
              % (demo.stderr_lines(), want_err))


class Run:
    """Servers and demos of one case, all ended however the case ends:
    add(proc) ends proc's group, add(proc, end) calls end() instead."""

    def __init__(self):
        self.procs = []

    def add(self, proc, end=None):
        self.procs.append((proc, end))
        return proc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc, end in reversed(self.procs):
            try:
                if end is not None:
                    end()
                else:
                    kill_group(proc)
            except Exception as e:      # the others must still go
                log("cleaning up:", e)
        return False


# ---------------------------------------------------------------- the files

def write_xmessage_stub(workdir):
    """An `xmessage` to stand first on PATH: the library's message box would
    otherwise block until a user clicks it, and the stub's log is how a case
    sees which message the demo gave.  Returns (its folder, its log)."""
    bindir = os.path.join(workdir, "bin")
    os.mkdir(bindir)
    stub = os.path.join(bindir, "xmessage")
    log_path = os.path.join(workdir, "xmessage.log")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\n"
                "# Stands in for the message box: records its arguments and\n"
                "# answers at once as if OK (101) were clicked.\n"
                "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done >> '%s'\n"
                "echo --- >> '%s'\n"
                "exit 101\n" % (log_path, log_path))
    os.chmod(stub, 0o755)
    return bindir, log_path


def write_config(workdir, text, env):
    """The library's configuration file, in the folder its ALLEGRO variable
    names (it also reads allegro.cfg beside the program, and ~/.allegrorc)."""
    if text:
        with open(os.path.join(workdir, "allegro.cfg"), "w") as f:
            f.write(text)
        env["ALLEGRO"] = workdir


def data_real(settings, workdir):
    shutil.copyfile(settings.datafile, os.path.join(workdir, "moxu_data.dat"))


def fresh_dir(settings, name):
    """WORK/name, emptied, with the real datafile in it."""
    workdir = os.path.join(settings.work, name)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    data_real(settings, workdir)
    return workdir


def make_datafile(settings, workdir, out, password, count=None):
    """A datafile made the way the build makes the real one, optionally from
    only the first `count` objects of the list."""
    listing = os.path.join(settings.source, "data", "objects.txt")
    if count is not None:
        with open(listing) as f:
            rows = [l for l in f if l[:1].isdigit()][:count]
        listing = os.path.join(workdir, "objects.txt")
        with open(listing, "w") as f:
            f.writelines(rows)
    r = subprocess.run(
        ["cmake", "-DDAT=" + settings.dat, "-DPASSWORD=" + password, "-DLIST=" + listing,
         "-DDATADIR=" + os.path.join(settings.source, "data"), "-DOUT=" + out,
         "-P", os.path.join(settings.source, "tools", "make_datafile.cmake")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(r.returncode == 0, "make_datafile failed:\n" + r.stdout.decode(errors="replace"))
