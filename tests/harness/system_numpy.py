"""system_numpy.py - numpy for a script that needs it.

Debian's numpy (python3-numpy) is the system python3's; where a private
python3 comes first on PATH (pyenv), the script runs again under
/usr/bin/python3, which has it.  Call before anything else happens.
"""
import os
import sys


def numpy():
    try:
        import numpy as np
        return np
    except ImportError:
        if os.path.exists("/usr/bin/python3") and \
                os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
            os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
        raise SystemExit("%s needs numpy (Debian package python3-numpy)"
                         % os.path.basename(sys.argv[0]))
