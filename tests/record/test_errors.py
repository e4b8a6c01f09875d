#!/usr/bin/env python3
"""test_errors.py - moxu-record's own contract, driven against
fake_capture.py: frame numbering of --png, and a clear failure (status,
one line on stderr naming the path and the cause, no output file and no
temporary folder left behind) for each way a run goes wrong: a child that
fails, an output that is a folder, a read-only folder, a full disk (small
tmpfs mounts of its own, unmounted however the test ends), and SIGHUP,
SIGINT or SIGTERM mid-recording.

    test_errors.py MOXU-RECORD           everything but the mounts
    test_errors.py MOXU-RECORD mounts    the read-only folder and the full
                                         disk; status 77 (a skip) with the
                                         reason where no tmpfs mounts here
"""
import contextlib
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_capture.py")

failures = []
SKIPPED = 77                        # CTest's SKIP_RETURN_CODE for these tests


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def main(record, group):
    # In the test's folder (the build tree), not /tmp: a run killed by its
    # timeout leaves nothing in /tmp.
    with tempfile.TemporaryDirectory(prefix="moxu-record-test-", dir=os.getcwd()) as tmp:
        return run_checks(record, tmp, group)


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_bounded(args, cwd, env, started=None, timeout=300):
    """Runs args in a session of its own with its output in files, so no
    reader of ours waits on a pipe that a leftover grandchild holds; the
    whole session is killed however the run ends.  started(proc), if
    given, is called while it runs (to signal it)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        try:
            if started:
                started(proc)
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        out.seek(0)
        err.seek(0)
        return Result(proc.returncode, out.read().decode(errors="replace"),
                      err.read().decode(errors="replace"))


class NoMount(Exception):
    """A tmpfs could not be mounted here: the checks on it cannot run."""


@contextlib.contextmanager
def small_mount(folder, options):
    """A tmpfs of its own at folder (we run as root in CI), or NoMount where
    mounting is not allowed; always unmounted on the way out."""
    os.makedirs(folder)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "moxu-test", folder],
                       capture_output=True, text=True)
    if r.returncode != 0:
        os.rmdir(folder)
        raise NoMount("cannot mount a tmpfs here (%s)" % (r.stderr.strip() or r.returncode))
    try:
        yield folder
    finally:
        if subprocess.run(["umount", folder]).returncode != 0:
            subprocess.run(["umount", "-l", folder])
        os.rmdir(folder)


def run_checks(record, tmp, group):
    data = os.path.join(tmp, "moxu_data.dat")
    open(data, "wb").close()
    base = [sys.executable, record, "-q", "--capture", FAKE, "--data", data]

    def run(args, fake_env=None, env_drop=(), started=None):
        env = dict(os.environ)
        env.update(fake_env or {})
        for var in env_drop:
            env.pop(var, None)
        return run_bounded(args, tmp, env, started)

    def hidden(folder):
        return [n for n in os.listdir(folder) if n.startswith(".")]

    def one_line(r, status, *words):
        """Status and a single line on stderr holding every word."""
        lines = r.stderr.splitlines()
        return (r.returncode == status and len(lines) == 1
                and all(w in lines[0] for w in words))

    if group == "mounts":
        try:
            # A read-only folder, for the video and for --png.
            with small_mount(os.path.join(tmp, "ro"), "ro,size=64k") as ro:
                for what, args, words in [
                        ("video in a read-only folder", [os.path.join(ro, "out.mp4")],
                         [os.path.join(ro, "out.mp4"), "read-only"]),
                        ("--png in a read-only folder", ["--png", os.path.join(ro, "p"), "--frames", "2"],
                         [os.path.join(ro, "p"), "read-only"])]:
                    r = run(base + args)
                    check(one_line(r, 1, *words), "%s: status 1, one line with %s (got %d, %r)"
                          % (what, words, r.returncode, r.stderr))
                    check(os.listdir(ro) == [] and not hidden(tmp),
                          "%s: nothing made" % what)

            # A full disk: a 64 KB tmpfs holds neither the sound of 30 frames (88 KB)
            # beside the video, nor the WAV, nor thirty PNG frames; each fault names
            # the folder or the file and leaves the mount as empty as it was.
            with small_mount(os.path.join(tmp, "full"), "size=64k") as full:
                for what, args, words in [
                        ("full disk under the video", [os.path.join(full, "out.mkv")],
                         [full, "No space left on device"]),
                        ("full disk under the WAV", ["--wav", os.path.join(full, "out.wav")],
                         [os.path.join(full, "out.wav"), "No space left on device"]),
                        ("full disk under the PNG frames",
                         ["--png", os.path.join(full, "png"), "--frames", "1-30"],
                         ["No space left on device", full])]:
                    r = run(base + args)
                    check(one_line(r, 1, *words), "%s: status 1, one line with %s (got %d, %r)"
                          % (what, words, r.returncode, r.stderr))
                    check(os.listdir(full) == [] and not hidden(tmp),
                          "%s: nothing left (%s)" % (what, os.listdir(full)))
        except NoMount as e:
            print("SKIP  the read-only folder and the full disk: %s" % e)
            return SKIPPED
        return 1 if failures else 0

    # --png numbers frames from 1 and writes exactly the chosen ones: the fake
    # fills frame n with the 16-bit value n.
    pngs = os.path.join(tmp, "pngs")
    r = run(base + ["--png", pngs, "--frames", "2,4-5"])
    check(r.returncode == 0, "--png with the fake capture succeeds (%s)" % r.stderr.strip())
    names = sorted(os.listdir(pngs)) if os.path.isdir(pngs) else []
    check(names == ["frame_00002.png", "frame_00004.png", "frame_00005.png"],
          "--png --frames 2,4-5 writes frames 2, 4 and 5 (%s)" % names)
    for n in (2, 4, 5):
        path = os.path.join(pngs, "frame_%05d.png" % n)
        if not os.path.exists(path):
            continue
        rgb = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo",
                              "-pix_fmt", "rgb24", "-"], capture_output=True).stdout
        want = bytes([(n >> 11) << 3 | (n >> 13), ((n >> 5) & 63) << 2 | ((n >> 9) & 3),
                      (n & 31) << 3 | ((n & 31) >> 2)])
        check(len(rgb) == 640 * 480 * 3 and rgb == want * (640 * 480),
              "frame_%05d.png holds the capture's frame %d" % (n, n))

    # The default places are beside moxu-record; the environment overrides them.
    bin_dir = os.path.join(tmp, "bin")
    os.mkdir(bin_dir)
    for src, name in ((record, "moxu-record"), (FAKE, "moxu-capture"), (data, "moxu_data.dat")):
        shutil.copy(src, os.path.join(bin_dir, name))
    side = os.path.join(tmp, "side.mkv")
    r = run([sys.executable, os.path.join(bin_dir, "moxu-record"), "-q", side],
            env_drop=("MOXU_RECORD_CAPTURE", "MOXU_RECORD_DATA"))
    check(r.returncode == 0 and os.path.exists(side),
          "moxu-capture and moxu_data.dat found beside moxu-record (%s)" % r.stderr.strip())
    os.unlink(os.path.join(bin_dir, "moxu-capture"))
    r = run([sys.executable, os.path.join(bin_dir, "moxu-record"), "-q", side],
            {"MOXU_RECORD_CAPTURE": FAKE, "MOXU_RECORD_DATA": data})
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
        ("unknown container", [os.path.join(tmp, "out.avi")], {}, 2, ".mp4, .mkv or .webm"),
        ("--png without --frames", ["--png", pngs], {}, 2, "go together"),
        ("bad frame list", ["--png", pngs, "--frames", "0,3"], {}, 2, "from 1"),
        ("folder of the output missing", [os.path.join(tmp, "no", "out.mp4")], {}, 1, "no folder"),
    ]
    for what, args, fake_env, status, message in cases:
        r = run(base + args, fake_env)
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
        r = run(base + args)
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
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and proc.poll() is None:
                work = [n for n in hidden(tmp) if n.startswith(".moxu-record-")]
                audio = os.path.join(tmp, work[0], "audio.raw") if work else ""
                if audio and os.path.exists(audio) and os.path.getsize(audio) > 100 * 2940:
                    break
                time.sleep(0.02)
            if signum == signal.SIGINT:
                os.killpg(proc.pid, signum)
            else:
                proc.send_signal(signum)
        r = run(base + [video], {"FAKE_FRAMES": "100000"}, started=mid_run)
        name = signal.Signals(signum).name
        check(r.returncode == -signum and one_line(r, -signum, video, name),
              "%s mid-run: ends by it, one line naming %s (got %d, %r)"
              % (name, video, r.returncode, r.stderr[-300:]))
        check(not os.path.exists(video) and not hidden(tmp),
              "%s mid-run: no video, no temporary folder (%s)" % (name, hidden(tmp)))

    # Escape at loop pass N presents N-1 frames, and the sound stays in step.
    r = run(base + ["--escape-at", "11", out])
    n = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", out],
                       capture_output=True, text=True).stdout.strip()
    check(r.returncode == 0 and n == "10", "--escape-at 11 records 10 frames (%s)" % n)

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else "contract"))
