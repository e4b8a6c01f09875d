#!/usr/bin/env python3
"""test_targets.py - outputs that exist and are not regular files are
written where they are, never renamed over or unlinked: FIFOs (read by the
test while the recorder writes), character devices (clones of the null and
the full device, made with mknod in the test's own folder: the system's
/dev is never touched), a link into /proc standing for /dev/stdout, and a
link to a regular file (renamed over the file, the link kept).  A write
error there is one line naming the path and the cause.

    test_targets.py MOXU-RECORD           FIFOs and links
    test_targets.py MOXU-RECORD devices   the device nodes; a skip (status
                                          77) with the reason where none
                                          can be made or opened here
"""
import functools
import os
import stat
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.report import check, skip                  # noqa: E402
from common import Runner, hidden, main, one_line       # noqa: E402

NULL, FULL = os.makedev(1, 3), os.makedev(1, 7)


def device(path, rdev):
    """A character device node at path, or the reason there cannot be one
    here (not root, or a file system mounted nodev)."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, rdev)
    except OSError as e:
        return "cannot make a device node here (%s)" % e.strerror
    try:
        os.close(os.open(path, os.O_WRONLY))
    except OSError as e:
        os.unlink(path)
        return "cannot open a device node here (%s; mounted nodev?)" % e.strerror
    return None


class Reader:
    """Reads a FIFO to its end in a thread, as a pipeline's next step.  It
    is let go however the run ends: a second reader end kept here reaches
    the same FIFO even once it is renamed over (as it used to be), and a
    writer opened and closed through it ends a read still waiting."""

    def __init__(self, path):
        self.data = b""
        self.keeper = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.thread = threading.Thread(target=self.read, args=(path,), daemon=True)
        self.thread.start()

    def read(self, path):
        with open(path, "rb") as f:
            self.data = f.read()

    def result(self):
        """Once the recorder has ended."""
        os.close(os.open("/proc/self/fd/%d" % self.keeper, os.O_WRONLY | os.O_NONBLOCK))
        self.thread.join()
        os.close(self.keeper)
        return self.data


def run_checks(record, tmp, devices):
    """The cases on device nodes (devices) or the others."""
    run = Runner(record, tmp)
    ref = os.path.join(tmp, "ref")
    os.mkdir(ref)
    # What the same outputs hold as regular files, for comparison.
    r = run(["--wav", os.path.join(ref, "wav"), "--log", os.path.join(ref, "log"),
             "--frame-hashes", os.path.join(ref, "frames"), os.path.join(ref, "video.mkv")])
    check(r.returncode == 0, "reference run with regular files (%s)" % r.stderr.strip())

    def reference(option):
        return open(os.path.join(ref, option), "rb").read()

    def frames_of(data):
        """Video frames in an .mkv's bytes, counted by ffprobe."""
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams",
                                "v:0", "-show_entries", "stream=nb_read_packets", "-of",
                                "csv=p=0", "-"], input=data, capture_output=True)
        return probe.stdout.decode().strip()

    nodes = os.path.join(tmp, "nodes")
    os.mkdir(nodes)
    # what, option ("video" or an option taking a file), kind of node
    cases = [
        ("--wav to a FIFO", "--wav", "fifo"),
        ("--log to a FIFO", "--log", "fifo"),
        ("a video to a FIFO", "video", "fifo"),
        ("--wav to a null device", "--wav", "null"),
        ("a video to a null device", "video", "null"),
        ("--log to a full device", "--log", "full"),
        ("a video to a full device", "video", "full"),
        ("--frame-hashes to a link into /proc (/dev/stdout)", "--frame-hashes", "stdout"),
        ("--wav to a link to a regular file", "--wav", "link"),
    ]
    for n, (what, option, kind) in enumerate(cases):
        if (kind in ("null", "full")) != devices:
            continue
        path = os.path.join(nodes, "out%d%s" % (n, ".mkv" if option == "video" else ""))
        reader = None
        if kind == "fifo":
            os.mkfifo(path)
        elif kind in ("null", "full"):
            why = device(path, NULL if kind == "null" else FULL)
            if why:
                skip("%s: %s" % (what, why))
                continue
        elif kind == "stdout":
            os.symlink("/proc/self/fd/1", path)
        else:
            target = os.path.join(nodes, "target%d" % n)
            with open(target, "w") as f:
                f.write("old")
            os.symlink(os.path.basename(target), path)
        before = os.lstat(path)
        if kind == "fifo":
            reader = Reader(path)
        r = run([path] if option == "video" else [option, path])
        data = reader.result() if reader else None
        after = os.lstat(path) if os.path.lexists(path) else None
        kept = (after is not None and stat.S_IFMT(after.st_mode) == stat.S_IFMT(before.st_mode)
                and after.st_ino == before.st_ino and after.st_rdev == before.st_rdev)
        check(kept, "%s: the node is still there, the same one" % what)
        check(not hidden(nodes) and not hidden(tmp), "%s: nothing hidden left (%s)"
              % (what, hidden(nodes) + hidden(tmp)))
        if kind == "full":
            check(one_line(r, 1, path, "No space left on device"),
                  "%s: status 1, one line naming %s and the cause (got %d, %r)"
                  % (what, path, r.returncode, r.stderr))
            continue
        check(r.returncode == 0 and r.stderr == "", "%s: status 0, nothing said (got %d, %r)"
              % (what, r.returncode, r.stderr))
        if kind == "fifo" and option == "video":
            check(frames_of(data) == "30", "%s: the reader got the 30 frames' video" % what)
        elif kind == "fifo":
            check(data == reference(option[2:]), "%s: the reader got what a file gets" % what)
        elif kind == "stdout":
            check(r.stdout.encode() == reference("frames"),
                  "%s: the hashes came out on stdout" % what)
        elif kind == "link":
            check(open(target, "rb").read() == reference("wav"),
                  "%s: the file it names holds the WAV" % what)
        if not kind.startswith(("fifo", "link", "stdout")):
            check(stat.S_ISCHR(os.stat(path).st_mode), "%s: still a device" % what)


if __name__ == "__main__":
    sys.exit(main(functools.partial(run_checks, devices=False),
                  devices=functools.partial(run_checks, devices=True)))
