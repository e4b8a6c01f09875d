#!/usr/bin/env python3
"""test_errors.py - moxu-record's own contract, driven against
fake_capture.py: frame numbering of --png, and a clear failure (status,
message on stderr, no output file left behind) for each way a run goes wrong.

    test_errors.py MOXU-RECORD
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "fake_capture.py")

failures = []


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)


def main(record):
    with tempfile.TemporaryDirectory(prefix="moxu-record-test-") as tmp:
        return run_checks(record, tmp)


def run_checks(record, tmp):
    data = os.path.join(tmp, "moxu_data.dat")
    open(data, "wb").close()
    base = [sys.executable, record, "-q", "--capture", FAKE, "--data", data]

    def run(args, fake_env=None, env_drop=()):
        env = dict(os.environ)
        env.update(fake_env or {})
        for var in env_drop:
            env.pop(var, None)
        return subprocess.run(args, cwd=tmp, env=env, capture_output=True, text=True)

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
    sys.exit(main(os.path.abspath(sys.argv[1])))
