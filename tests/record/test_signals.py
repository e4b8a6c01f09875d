#!/usr/bin/env python3
"""test_signals.py - stop signals at any moment of the recorder's start-up,
and the work folders that SIGKILL leaves.

A stop signal (SIGHUP, SIGINT to the whole group as Ctrl-C sends it,
SIGTERM) sent at a moment of start-up, counted from when the program has
first taken charge of its signals (it blocks or catches one: read from
/proc/PID/status, so no moment depends on how busy the machine is), ends it
by that signal, with one line, nothing left behind.

A recorder killed by SIGKILL leaves its work folder; the next run in the
same place removes it, and leaves alone a folder whose owner still runs
(another recorder, or a process that merely reused a dead one's number is
told apart by its start time), one it cannot judge and anything that is
not one.

    test_signals.py MOXU-RECORD
"""
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.report import check                        # noqa: E402
from common import (Runner, hidden, main, one_line, recorded, stop, wait_until,  # noqa: E402
                    work_folders)

STOPS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
MOMENTS_MS = (0, 1, 3, 10, 30, 60, 100, 200)


def stop_mask(line):
    return int(line.split()[1], 16) & sum(1 << (s - 1) for s in STOPS)


def in_charge(pid):
    """Whether process pid blocks or catches a stop signal; None once it
    has ended."""
    try:
        with open("/proc/%d/status" % pid) as f:
            lines = [l for l in f if l.startswith(("SigBlk:", "SigCgt:"))]
    except FileNotFoundError:
        return None
    return any(stop_mask(l) for l in lines)


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


def run_checks(record, tmp):
    run = Runner(record, tmp)
    long_run = {"FAKE_FRAMES": "100000"}

    # --- early signals ---
    video = os.path.join(tmp, "early.mkv")
    for signum in STOPS:
        name = signal.Signals(signum).name
        for ms in MOMENTS_MS:
            def at_moment(proc):
                while in_charge(proc.pid) is False:
                    pass
                time.sleep(ms / 1000)
                stop(proc, signum)
            r = run([video], long_run, started=at_moment)
            what = "%s %d ms into start-up" % (name, ms)
            check(r.returncode == -signum and one_line(r, -signum, name),
                  "%s: ends by it, with one line (got %d, %r)" % (what, r.returncode, r.stderr[-400:]))
            check(not os.path.exists(video) and not hidden(tmp),
                  "%s: nothing left (%s)" % (what, hidden(tmp)))

    # --- SIGKILL leaves a work folder; the next run removes it ---
    out = os.path.join(tmp, "out.mkv")

    def recording():
        return recorded(tmp, 50)

    def kill_mid_run(proc):
        wait_until(recording, proc)
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
    r = run([out], long_run, started=kill_mid_run)
    left = work_folders(tmp)
    check(r.returncode == -signal.SIGKILL and len(left) == 1,
          "SIGKILL mid-run leaves its work folder (%s)" % left)
    r = run([out])
    check(r.returncode == 0 and os.path.exists(out) and work_folders(tmp) == [],
          "the next run in the same folder removes it (%d, %r, %s)"
          % (r.returncode, r.stderr, work_folders(tmp)))
    os.unlink(out)

    # --- whose folders go: a table of owners ---
    gone = subprocess.Popen(["true"])
    gone.wait()
    me, my_start, boot = os.getpid(), start_time(os.getpid()), boot_id()
    target = os.path.join(tmp, "target")
    os.mkdir(target)
    open(os.path.join(target, "keep"), "w").close()
    # folder name after .moxu-record- (8 characters, as mkdtemp makes them),
    # owner file (None: none), removed
    cases = [
        ("live1234", "%d %d %s" % (me, my_start, boot), False),
        ("reused12", "%d %d %s" % (me, my_start + 1, boot), True),
        ("oldboot1", "%d %d %s" % (me, my_start, "0" * 8 + boot[8:]), True),
        ("ended123", "%d %d %s" % (gone.pid, 1, boot), True),
        ("noowner1", None, False),
        ("garbage1", "not an owner", False),
        ("short", "%d %d %s" % (gone.pid, 1, boot), False),
    ]
    for name, owner, _ in cases:
        folder = os.path.join(tmp, ".moxu-record-" + name)
        os.mkdir(folder)
        open(os.path.join(folder, "audio.raw"), "w").close()
        if owner is not None:
            with open(os.path.join(folder, "owner"), "w") as f:
                f.write(owner + "\n")
    os.symlink(target, os.path.join(tmp, ".moxu-record-linkxxxx"))
    r = run([out])
    check(r.returncode == 0, "a run among other folders succeeds (%r)" % r.stderr)
    for name, owner, removed in cases:
        there = os.path.isdir(os.path.join(tmp, ".moxu-record-" + name))
        check(there != removed, "owner %s (%r): %s" % (name, owner, "removed" if removed else "kept"))
    check(os.path.islink(os.path.join(tmp, ".moxu-record-linkxxxx"))
          and os.listdir(target) == ["keep"], "a link named like a work folder: kept, and what it names")
    for name, _, _ in cases:
        shutil.rmtree(os.path.join(tmp, ".moxu-record-" + name), ignore_errors=True)
    os.unlink(os.path.join(tmp, ".moxu-record-linkxxxx"))
    os.unlink(out)

    # --- another recorder's folder, while it runs ---
    other = os.path.join(tmp, "other.mkv")
    state = {}

    def second_run_meanwhile(proc):
        wait_until(recording, proc)
        state["first"] = work_folders(tmp)
        state["second"] = run([out])
        state["after"] = work_folders(tmp)
        proc.send_signal(signal.SIGTERM)
    r = run([other], long_run, started=second_run_meanwhile)
    second = state["second"]
    check(second.returncode == 0 and os.path.exists(out),
          "a second recorder beside a running one succeeds (%r)" % second.stderr)
    check(len(state["first"]) == 1 and state["after"] == state["first"],
          "and leaves the running one's folder alone (%s, then %s)"
          % (state["first"], state["after"]))
    check(one_line(r, -signal.SIGTERM, other, "SIGTERM") and work_folders(tmp) == [],
          "the first, stopped afterwards, cleans up after itself (%r)" % r.stderr)


if __name__ == "__main__":
    sys.exit(main(run_checks))
