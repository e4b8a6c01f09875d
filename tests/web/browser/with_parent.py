#!/usr/bin/python3
"""with_parent.py PROGRAM ARGS... - runs PROGRAM so that it is killed when
the process that started this one dies, however it dies (SIGKILL from a
test runner's timeout included): the browser tests' X servers, sound
servers and browsers never outlive their test."""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
if os.getppid() == 1:
    sys.exit(1)   # the parent is already gone
os.execvp(sys.argv[1], sys.argv[1:])
