"""The harness of the test cases that run the real programs: one package
for tests/e2e, tests/sdl, tests/record, tests/package, tests/web/node and
the benchmarks that drive the demo.

  settings  what a case script is given (programs, datafile, work folder,
            the case), read from its command line; its main()
  xserver   X servers of a test's own (Xvfb, Xephyr), a window manager,
            the demo's windows, keys
  pulse     a PulseAudio server of a test's own
  demo      one run of the demo: its process, its terminal, the message
            stub, its datafile and configuration, its end
  pictures  screenshots matched against moxu-capture's frames, and the
            scene starts of moxu-capture's log
  rounds    many rounds of a case on a few threads; random ones log their
            seed and replay from MOXU_TEST_SEED
  report    the report of a script of many independent checks, skips
            (status 77) included
  sandbox   a program run to its end in a session of its own; small tmpfs
            mounts of a test's own
  system_numpy  numpy, from the system's python3 where a private one runs

A case script puts the folder above this one (tests/) first on sys.path
and imports what it needs; every setting is passed explicitly (a Settings),
none read from a module's globals.
"""
import time

# Only a hang runs into the harness's deadlines: they bound nothing the
# programs promise.
HANG = 60


class Failure(Exception):
    """A check failed: the case fails with this message."""


def check(cond, what):
    if not cond:
        raise Failure(what)


def log(*parts):
    print(*parts, flush=True)


def wait_for(what, test, timeout=HANG, demo=None):
    """Until test() holds; while demo (if given) still runs."""
    deadline = time.monotonic() + timeout
    while not test():
        if demo is not None:
            check(demo.running(), "moxu ended (status %s) before %s" % (demo.proc.returncode, what))
        check(time.monotonic() < deadline, "no %s within %d s" % (what, timeout))
        time.sleep(0.05)
