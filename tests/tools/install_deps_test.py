#!/usr/bin/env python3
"""tools/install_deps.sh against stand-ins on PATH.

usage: install_deps_test.py INSTALL_DEPS_SH WORKDIR

Each case copies the script beside a packages.txt of two packages into a
folder of its own under WORKDIR, and puts first on PATH a dpkg-query that
reports the case's packages installed, a sudo that runs its command, and
an apt-get that logs its arguments and answers as the case says: done, the
lock held by another package manager for its first N calls (or always),
or another error.  The folders are removed at the end, passed or failed.
"""
import os
import shutil
import subprocess
import sys
import time

LOCK = "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"
OTHER = "E: Unable to locate package moxu-nothing"
WAITING = "Waiting for another package manager to finish"
GAVE_UP = "install_deps.sh: gave up after"

STUBS = {
    "dpkg-query": """#!/bin/sh
# -W -f=... PKG: installed when PKG is listed in $STUB_DIR/installed
for pkg; do :; done
grep -qx "$pkg" "$STUB_DIR/installed" && echo "install ok installed" && exit 0
exit 1
""",
    "sudo": """#!/bin/sh
exec "$@"
""",
    "apt-get": """#!/bin/sh
echo "$*" >> "$STUB_DIR/calls"
n=$(wc -l < "$STUB_DIR/calls")
mode=$(cat "$STUB_DIR/mode")
case $mode in
  ok) exit 0 ;;
  always-lock) echo "$LOCK_LINE" >&2; exit 100 ;;
  other) echo "$OTHER_LINE" >&2; exit 100 ;;
  lock:*) if [ "$n" -le "${mode#lock:}" ]; then echo "$LOCK_LINE" >&2; exit 100; fi; exit 0 ;;
esac
""",
}

# name: (packages already installed, apt-get's mode, MOXU_APT_WAIT,
#        expected status, expected apt-get calls, waiting lines, gave-up lines)
INSTALL = "install -y -qq alpha beta"
CASES = {
    "nothing_missing": (["alpha", "beta"], "ok", None, 0, [], 0, 0),
    "installs_the_missing": (["gamma"], "ok", None, 0, ["update -qq", INSTALL], 0, 0),
    "one_missing": (["alpha"], "ok", None, 0, ["update -qq", "install -y -qq beta"], 0, 0),
    "waits_for_the_lock": ([], "lock:2", None, 0,
                           ["update -qq"] * 3 + [INSTALL], 1, 0),
    "waits_through_both_locks": ([], "lock:1", None, 0, ["update -qq"] * 2 + [INSTALL], 1, 0),
    "gives_up_when_the_wait_runs_out": ([], "always-lock", "3", 1, None, 1, 1),
    "fails_at_once_on_other_errors": ([], "other", None, 1, ["update -qq"], 0, 0),
    # A wait that is not a number is refused before anything runs.
    "refuses_a_wait_that_is_no_number": ([], "ok", "abc", 2, [], 0, 0),
    "refuses_a_negative_wait": ([], "ok", "-5", 2, [], 0, 0),
}


def run_case(script, top, name):
    installed, mode, wait, want_status, want_calls, want_waiting, want_gave_up = CASES[name]
    work = os.path.join(top, name)
    os.makedirs(work)
    shutil.copy(script, os.path.join(work, "install_deps.sh"))
    with open(os.path.join(work, "packages.txt"), "w") as f:
        f.write("alpha    # the first\nbeta     # the second\n\n# a comment line\n")
    stubs = os.path.join(work, "stubs")
    os.mkdir(stubs)
    for tool, text in STUBS.items():
        with open(os.path.join(stubs, tool), "w") as f:
            f.write(text)
        os.chmod(os.path.join(stubs, tool), 0o755)
    with open(os.path.join(stubs, "installed"), "w") as f:
        f.write("".join(p + "\n" for p in installed))
    with open(os.path.join(stubs, "mode"), "w") as f:
        f.write(mode)
    env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_DIR=stubs,
               LOCK_LINE=LOCK, OTHER_LINE=OTHER)
    env.pop("MOXU_APT_WAIT", None)
    if wait is not None:
        env["MOXU_APT_WAIT"] = wait
    t0 = time.monotonic()
    r = subprocess.run(["sh", os.path.join(work, "install_deps.sh")], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    took = time.monotonic() - t0
    out, err = r.stdout.decode(), r.stderr.decode()
    calls_path = os.path.join(stubs, "calls")
    calls = open(calls_path).read().splitlines() if os.path.exists(calls_path) else []

    problems = []
    if r.returncode != want_status:
        problems.append("status %d, expected %d" % (r.returncode, want_status))
    if want_calls is not None and calls != want_calls:
        problems.append("apt-get calls %r, expected %r" % (calls, want_calls))
    if out.count(WAITING) != want_waiting:
        problems.append("%d waiting lines, expected %d" % (out.count(WAITING), want_waiting))
    if err.count(GAVE_UP) != want_gave_up:
        problems.append("%d gave-up lines, expected %d" % (err.count(GAVE_UP), want_gave_up))
    if want_gave_up:
        # One clear line at the end, after waiting at least as long as asked.
        if not err.rstrip("\n").splitlines()[-1].startswith(GAVE_UP):
            problems.append("the last line of stderr is not the gave-up line: %r" % err)
        if took < float(wait):
            problems.append("gave up after %.1f s, before the %s s asked" % (took, wait))
        if any(c != "update -qq" for c in calls):
            problems.append("went on to install without the lock: %r" % calls)
    if name == "nothing_missing" and (out or err):
        problems.append("not quiet: %r %r" % (out, err))
    if name == "fails_at_once_on_other_errors" and OTHER not in out + err:
        problems.append("apt-get's own message is not shown: %r" % err)
    if name.startswith("refuses_"):
        lines = err.splitlines()
        if not (len(lines) == 1 and "MOXU_APT_WAIT" in lines[0] and wait in lines[0]
                and "Illegal number" not in err):
            problems.append("not one line naming MOXU_APT_WAIT and %r: %r" % (wait, err))
    for p in problems:
        print("%s: %s\n  stdout %r\n  stderr %r" % (name, p, out, err))
    print("%-34s %s" % (name, "FAIL" if problems else "ok"), flush=True)
    return not problems


def main():
    script, top = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    try:
        results = [run_case(script, top, name) for name in CASES]
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
