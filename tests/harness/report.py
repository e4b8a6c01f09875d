"""report.py - the report of a script of many independent checks (the
recorder's tests, the package's): each check prints one line, ok or FAIL,
and the script goes on, so that one run names every fault.  A case that
cannot run here is skipped with its reason.  finish() is the script's exit
status: 1 when a check failed, else SKIP when a case was skipped, else 0.

A case whose later steps need its earlier ones uses the package's check()
instead, which ends the case at the first check that fails.
"""
SKIP = 77                   # CTest's SKIP_RETURN_CODE (tools/moxu_test.cmake)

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
