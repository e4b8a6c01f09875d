#!/usr/bin/env python3
"""test_errors.py - moxu-record's own contract, driven against
fake_capture.py: frame numbering of --png, and a clear failure (status,
one line on stderr naming the path and the cause, no output file and no
temporary folder left behind) for each way a run goes wrong: a child that
fails, an output that is a folder, a read-only folder, a full disk (small
tmpfs mounts of its own, unmounted however the test ends) under the sound,
the WAV, the PNG frames or an encoder that stops reading its pipe before it
ends, and SIGHUP, SIGINT or SIGTERM mid-recording.

    test_errors.py MOXU-RECORD           everything but the mounts
    test_errors.py MOXU-RECORD mounts    the read-only folder and the full
                                         disks; a skip (status 77) with the
                                         reason where no tmpfs mounts here
"""
import os
import signal
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.pictures import to_565                     # noqa: E402
from harness.report import check, skip                  # noqa: E402
from harness.sandbox import NoMount, small_mount        # noqa: E402
import fake_capture                                     # noqa: E402
import frames                                           # noqa: E402
from common import (FAKE, Runner, hidden, main, one_line, recorded, stop,  # noqa: E402
                    wait_until)


def run_checks(record, tmp):
    run = Runner(record, tmp)
    data = run.data

    # --png numbers frames from 1 and writes exactly the chosen ones.
    pngs = os.path.join(tmp, "pngs")
    r = run(["--png", pngs, "--frames", "2,4-5"])
    check(r.returncode == 0, "--png with the fake capture succeeds (%s)" % r.stderr.strip())
    names = sorted(os.listdir(pngs)) if os.path.isdir(pngs) else []
    check(names == ["frame_00002.png", "frame_00004.png", "frame_00005.png"],
          "--png --frames 2,4-5 writes frames 2, 4 and 5 (%s)" % names)
    for n in (2, 4, 5):
        path = os.path.join(pngs, "frame_%05d.png" % n)
        if not os.path.exists(path):
            continue
        got = frames.decode(path)
        check(len(got) == 1 and to_565(got[0]) == fake_capture.frame(n),
              "frame_%05d.png holds the capture's frame %d" % (n, n))

    # The default places are beside moxu-record; the environment overrides them.
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for src, name in ((record, "moxu-record"), (record + ".py", "moxu-record.py"),
                      (FAKE, "moxu-capture"), (data, "moxu_data.dat")):
        shutil.copy(src, os.path.join(bin_dir, name))
    side = os.path.join(tmp, "side.mkv")
    alone = Runner(os.path.join(bin_dir, "moxu-record"), tmp)
    alone.base = alone.base[:2]
    r = alone([side], env_drop=("MOXU_RECORD_CAPTURE", "MOXU_RECORD_DATA"))
    check(r.returncode == 0 and os.path.exists(side),
          "moxu-capture and moxu_data.dat found beside moxu-record (%s)" % r.stderr.strip())
    os.unlink(os.path.join(bin_dir, "moxu-capture"))
    r = alone([side], {"MOXU_RECORD_CAPTURE": FAKE, "MOXU_RECORD_DATA": data})
    check(r.returncode == 0, "MOXU_RECORD_CAPTURE and MOXU_RECORD_DATA override (%s)" % r.stderr.strip())

    out = os.path.join(tmp, "out.mp4")
    cases = [
        # what, extra args, fake environment, status, message on stderr
        ("no capture program", ["--capture", os.path.join(tmp, "nothing"), out], {}, 1,
         "no moxu-capture program"),
        ("no datafile", ["--data", os.path.join(tmp, "none.dat"), out], {}, 1, "no datafile"),
        ("capture crashes halfway", [out], {"FAKE_FAULT": "crash"}, 1,
         "moxu-capture failed (status 3) after 15 frames"),
        ("video ends inside a frame", [out], {"FAKE_FAULT": "short"}, 1, "ended inside frame 31"),
        ("sound track a block short", [out], {"FAKE_FAULT": "audio"}, 1, "sound track holds"),
        ("frame past the end", ["--png", pngs, "--frames", "31"], {}, 1,
         "frame 31 is past the last presented frame (30)"),
        ("no frames at all", ["--escape-at", "1", out], {}, 1, "no frames"),
        ("unknown container", [os.path.join(tmp, "out.avi")], {}, 2, ".mp4, .mkv, .webm, .gif, .webp"),
        ("--png without --frames", ["--png", pngs], {}, 2, "go together"),
        ("bad frame list", ["--png", pngs, "--frames", "0,3"], {}, 2, "from 1"),
        ("folder of the output missing", [os.path.join(tmp, "no", "out.mp4")], {}, 1, "no folder"),
    ]
    for what, args, fake_env, status, message in cases:
        r = run(args, fake_env)
        check(r.returncode == status and message in r.stderr,
              "%s: status %d, %r (got %d, %r)" % (what, status, message, r.returncode,
                                                   r.stderr.strip()[-200:]))
        check(not os.path.exists(out), "%s: no output left behind" % what)
        leftovers = [n for n in os.listdir(tmp) if n.startswith(".moxu-record")]
        check(not leftovers, "%s: temporary files removed (%s)" % (what, leftovers))

    # Outputs that cannot be written: refused at once, in one line naming
    # the path and why, and nothing made.
    folder_out = os.path.join(tmp, "folder.mp4")
    os.mkdir(folder_out)
    a_file = os.path.join(tmp, "a-file")
    open(a_file, "w").close()
    for what, args, words in [
            ("output is a folder", [folder_out], [folder_out, "is a folder"]),
            ("--wav is a folder", ["--wav", folder_out, out], [folder_out, "is a folder"]),
            ("--png names a file", ["--png", a_file, "--frames", "2"], [a_file, "not a folder"]),
            ("--png below a file", ["--png", os.path.join(a_file, "x"), "--frames", "2"],
             [a_file, "not a folder"])]:
        r = run(args)
        check(one_line(r, 1, *words), "%s: status 1, one line with %s (got %d, %r)"
              % (what, words, r.returncode, r.stderr))
        check(not os.path.exists(out) and os.path.isdir(folder_out) and os.path.isfile(a_file)
              and not hidden(tmp), "%s: nothing made (%s)" % (what, hidden(tmp)))

    # A stop signal mid-recording: the recorder cleans up, says so in one
    # line and ends by that signal.  SIGINT goes to the whole group, as a
    # terminal's Ctrl-C does.
    for signum in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM):
        video = os.path.join(tmp, "long.mkv")

        def mid_run(proc):
            wait_until(lambda: recorded(tmp, 100), proc)
            stop(proc, signum)
        r = run([video], {"FAKE_FRAMES": "100000"}, started=mid_run)
        name = signal.Signals(signum).name
        check(r.returncode == -signum and one_line(r, -signum, video, name),
              "%s mid-run: ends by it, one line naming %s (got %d, %r)"
              % (name, video, r.returncode, r.stderr[-300:]))
        check(not os.path.exists(video) and not hidden(tmp),
              "%s mid-run: no video, no temporary folder (%s)" % (name, hidden(tmp)))

    # Escape at loop pass N presents N-1 frames, and the sound stays in step.
    r = run(["--escape-at", "11", out])
    n = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out],
                       capture_output=True, text=True).stdout.strip()
    check(r.returncode == 0 and n == "10", "--escape-at 11 records 10 frames (%s)" % n)


# --- the mounts: each case on a small tmpfs of its own ---

def read_only(run, tmp, ro):
    """A read-only folder, for the video and for --png."""
    for what, args, words in [
            ("video in a read-only folder", [os.path.join(ro, "out.mp4")],
             [os.path.join(ro, "out.mp4"), "read-only"]),
            ("--png in a read-only folder", ["--png", os.path.join(ro, "p"), "--frames", "2"],
             [os.path.join(ro, "p"), "read-only"])]:
        r = run(args)
        check(one_line(r, 1, *words), "%s: status 1, one line with %s (got %d, %r)"
              % (what, words, r.returncode, r.stderr))
        check(os.listdir(ro) == [] and not hidden(tmp),
              "%s: nothing made" % what)


def full_disk(run, tmp, full):
    """A full disk: a 64 KB tmpfs holds neither the sound of 30 frames (88
    KB) beside the video, nor the WAV, nor thirty PNG frames; each fault
    names the folder or the file and leaves the mount as empty as it was."""
    for what, args, words in [
            ("full disk under the video", [os.path.join(full, "out.mkv")],
             [full, "No space left on device"]),
            ("full disk under the WAV", ["--wav", os.path.join(full, "out.wav")],
             [os.path.join(full, "out.wav"), "No space left on device"]),
            ("full disk under the PNG frames",
             ["--png", os.path.join(full, "png"), "--frames", "1-30"],
             ["No space left on device", full])]:
        r = run(args)
        check(one_line(r, 1, *words), "%s: status 1, one line with %s (got %d, %r)"
              % (what, words, r.returncode, r.stderr))
        check(os.listdir(full) == [] and not hidden(tmp),
              "%s: nothing left (%s)" % (what, os.listdir(full)))


def encoder_full_disk(run, tmp, full):
    """An encoder that meets a full disk stops reading its pipe before it
    has ended: its own message, not the broken pipe, must decide the line.
    The stand-in ffmpeg below closes the pipe at once, then has the real
    one encode noise to the same file on a 1 MB tmpfs (the 30 frames'
    sound, 88 KB, fits) until the disk is full, and ends with its status."""
    wrap = os.path.join(tmp, "wrap")
    os.mkdir(wrap)
    with open(os.path.join(wrap, "ffmpeg"), "w") as f:
        f.write("""#!%s
import os, subprocess, sys
real = os.path.join(%r, "ffmpeg")
args = sys.argv[1:]
if "pipe:0" not in args:
    os.execv(real, [real] + args)
os.close(0)
proc = subprocess.Popen([real] + args, stdin=subprocess.PIPE)
try:
    while True:
        proc.stdin.write(os.urandom(640 * 480 * 2))
except BrokenPipeError:
    pass
sys.exit(proc.wait())
""" % (sys.executable, os.path.dirname(shutil.which("ffmpeg"))))
    os.chmod(os.path.join(wrap, "ffmpeg"), 0o755)
    r = run([os.path.join(full, "out.mkv")], path=wrap)
    words = [full, "No space left on device"]
    check(one_line(r, 1, *words), "the encoder's full disk: status 1, one line with %s, "
          "not a broken pipe (got %d, %r)" % (words, r.returncode, r.stderr))
    check(os.listdir(full) == [] and not hidden(tmp),
          "the encoder's full disk: nothing left (%s)" % os.listdir(full))


# what, folder, mount options, case
MOUNTS = [("the read-only folder", "ro", "ro,size=64k", read_only),
          ("the full disk", "full", "size=64k", full_disk),
          ("the encoder's full disk", "full1m", "size=1m", encoder_full_disk)]


def mount_checks(record, tmp):
    run = Runner(record, tmp)
    for what, folder, options, case in MOUNTS:
        try:
            with small_mount(os.path.join(tmp, folder), options) as mounted:
                case(run, tmp, mounted)
        except NoMount as e:
            skip("%s: %s" % (what, e))


if __name__ == "__main__":
    sys.exit(main(run_checks, mounts=mount_checks))
