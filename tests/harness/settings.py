"""settings.py - what a case script is given, and its main().

Every case script takes the same command line:

    SCRIPT --moxu BIN --capture BIN --datafile DAT --source DIR
           --password PW --work DIR [--dat DAT_TOOL] CASE

and hands the Settings made of it to every helper that needs one.
"""
import argparse
import os
import signal
import sys

from . import Failure, log


class Settings:
    """The programs (moxu, capture: moxu-capture, whose frames are the
    reference), the built datafile, the source tree (its data/ and tools/),
    the dat tool and the password (for datafiles made by a case), the work
    folder (one folder a case under it, kept afterwards) and the case."""

    def __init__(self, moxu, capture, datafile, source, password, work, case, dat="dat"):
        self.moxu = os.path.abspath(moxu)
        self.capture = os.path.abspath(capture)
        self.datafile = os.path.abspath(datafile)
        self.source = os.path.abspath(source)
        self.password = password
        self.work = os.path.abspath(work)
        self.case = case
        self.dat = dat

    def case_dir(self, *parts):
        return os.path.join(self.work, self.case, *parts)


def from_command_line(cases, argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("--moxu", required=True)
    p.add_argument("--capture", required=True,
                   help="moxu-capture, whose frames the screenshots are matched with")
    p.add_argument("--datafile", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--dat", default="dat")
    p.add_argument("case", choices=sorted(cases))
    a = p.parse_args(argv)
    return Settings(a.moxu, a.capture, a.datafile, a.source, a.password, a.work, a.case, a.dat)


def main(cases, run):
    """The main() of a case script: run(settings) plays the case named on
    the command line (one of `cases`); status 0 when it passes, 1 when a
    check fails."""
    settings = from_command_line(cases)
    # CTest ends a timed-out test with SIGTERM: unwind so the servers go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        run(settings)
    except Failure as e:
        log("FAIL:", e)
        return 1
    log("ok")
    return 0
