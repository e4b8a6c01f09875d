#!/usr/bin/env python3
"""test_clips.py - clips, GIF and WebP, and enlarged videos, against the fake
capture (30 frames, 0.5 s): each output's frames hash-equal to the
capture's frames of the range (time t is frame floor(60 t) + 1; --to is
the first frame left out), a GIF's delays and looping, --size and --scale
as each pixel a square on black; and the bad ranges, each one line and
status 2 with nothing written.

    test_clips.py MOXU-RECORD
"""
import math
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.pictures import to_565                     # noqa: E402
from harness.report import check                        # noqa: E402
import fake_capture                                     # noqa: E402
import frames                                           # noqa: E402
from common import Runner, hidden, main, one_line       # noqa: E402

FAKE_FRAMES = 30


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                          "-show_entries", "stream=width,height,nb_read_packets", "-of",
                          "csv=p=0", path], capture_output=True, text=True).stdout.strip()
    return tuple(int(v) for v in out.split(",")) if out else None


def sound(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vn", "-f", "s16le",
                           "-ac", "2", "-ar", "44100", "-"], capture_output=True).stdout


def run_checks(record, tmp):
    run = Runner(record, tmp)
    out = os.path.join(tmp, "out")
    os.mkdir(out)

    def o(name):
        return os.path.join(out, name)

    # --- bad ranges and options: one line, status 2, nothing written ---
    cases = [
        # what, arguments, words of the line
        ("seconds past 59 in M:SS", ["--from", "1:75", o("c.gif")], ["--from", "bad time"]),
        ("not a time", ["--to", "soon", o("c.gif")], ["--to", "bad time"]),
        ("a negative time", ["--to", "-1", o("c.gif")], ["--to", "bad time"]),
        ("--from after --to", ["--from", "0.4", "--to", "0.1", o("c.gif")], ["not before"]),
        ("--from equal to --to", ["--from", "0.2", "--to", "0.2", o("c.mp4")], ["not before"]),
        ("--from and --to in one frame", ["--from", "0.100", "--to", "0.105", o("c.mkv")],
         ["not before"]),
        ("--to 0", ["--to", "0", o("c.webm")], ["leaves no frame"]),
        ("--to past the end", ["--to", "1", o("c.gif")],
         ["--to 1 is past the end", "0:00.50", "30 frames"]),
        ("--from past the end", ["--from", "0m1s", o("c.mp4")], ["--from 0m1s is past the end"]),
        ("--from with no video", ["--from", "0.1", "--wav", o("c.wav")], ["applies to the videos"]),
        ("--size with no video", ["--size", "1080p", "--log", o("log")], ["applies to the videos"]),
        ("--scale 0", ["--scale", "0", o("c.mkv")], ["--scale", "1 to 8"]),
        ("--scale 9", ["--scale", "9", o("c.mkv")], ["--scale", "1 to 8"]),
        ("--scale with --size", ["--scale", "2", "--size", "1080p", o("c.mkv")], ["give one"]),
        ("an unknown size", ["--size", "720p", o("c.mkv")], ["--size", "720p"]),
    ]
    for what, args, words in cases:
        r = run(args)
        check(one_line(r, 2, *words), "%s: status 2, one line with %s (got %d, %r)"
              % (what, words, r.returncode, r.stderr))
        check(os.listdir(out) == [] and not hidden(tmp), "%s: nothing written (%s)"
              % (what, os.listdir(out) + hidden(tmp)))

    # --- a clip, frame for frame: 0.1 s is frame 7, 0.4 s frame 25, the
    # first one out ---
    first, last = math.floor(0.1 * 60) + 1, math.floor(0.4 * 60)
    clip = [fake_capture.frame(n) for n in range(first, last + 1)]
    r = run(["--from", "0.1", "--to", "0:00.4"] + [o("c" + e) for e in
                                                   (".mkv", ".gif", ".webp", ".mp4", ".webm")])
    check(r.returncode == 0, "a clip in every format (%r)" % r.stderr)
    got = [to_565(f) for f in frames.decode(o("c.mkv"))]
    check(got == clip, "c.mkv: frames %d to %d of the capture, exactly (%d frames)"
          % (first, last, len(got)))
    want = b"".join(struct.pack("<h", n) * (735 * 2) for n in range(first, last + 1))
    check(sound(o("c.mkv")) == want, "c.mkv: the sound of those frames, exactly")
    for name in ("c.mp4", "c.webm"):
        info = probe(o(name))
        check(info == (640, 480, len(clip)), "%s: %d frames at 640x480 (%s)" % (name, len(clip), info))
        samples = len(sound(o(name))) // 4
        check(abs(samples - len(clip) * 735) <= 1024, "%s: the sound lasts the clip (%d sample frames)"
              % (name, samples))

    # The GIF: 50 a second, each the frame on the screen at its moment.
    delays, loops = frames.gif_info(o("c.gif"))
    picks = [first + i * 6 // 5 for i in range(math.ceil(len(clip) * 5 / 6))]
    check(len(delays) == len(picks) and set(delays) == {2},
          "c.gif: %d frames of 2/100 s (%d, %s)" % (len(picks), len(delays), sorted(set(delays))))
    check(loops == 0, "c.gif: loops for ever (%s)" % loops)
    got = [to_565(f) for f in frames.decode(o("c.gif"))]
    check(got == [fake_capture.frame(n) for n in picks],
          "c.gif: frames %s of the capture, exactly" % picks)

    # The WebP: every frame (the same one twice in a row would be merged),
    # about 1/60 s each.
    shown = frames.decode_webp(o("c.webp"))
    start, ok = 0, True
    for duration, rgb in shown:
        k = round(start * 60 / 1000)
        ok = ok and k < len(clip) and to_565(rgb) == clip[k]
        start += duration
    check(ok and len(shown) == len(clip) and abs(start - len(clip) * 1000 / 60) <= 1,
          "c.webp: the clip's %d frames, exactly, over %d ms (%d frames, %d ms)"
          % (len(clip), round(len(clip) * 1000 / 60), len(shown), start))

    # --- enlarged: each pixel a square, centred on black ---
    first, last = 7, 12
    clip = [fake_capture.frame(n) for n in range(first, last + 1)]
    for args, names, n, size in [
            (["--size", "1080p"], ("s.mkv", "s.gif"), 2, (1920, 1080)),
            (["--scale", "3"], ("x.mkv",), 3, (1920, 1440)),
            (["--size", "1440p"], ("l.webp",), 3, (2560, 1440))]:
        r = run(["--from", "0.1", "--to", "0.2"] + args + [o(name) for name in names])
        check(r.returncode == 0, "%s (%r)" % (" ".join(args), r.stderr))
        for name in names:
            if name.endswith(".webp"):
                pictures = [rgb for _, rgb in frames.decode_webp(o(name), size)]
                want = clip
            else:
                pictures = frames.decode(o(name), size)
                want = clip if name.endswith(".mkv") else [fake_capture.frame(first + i * 6 // 5)
                                                           for i in range(5)]
            got = [frames.unscale(p, n, size) for p in pictures]
            check(got == want,
                  "%s %s: %dx%d, the capture's frames %d times as large, centred on black"
                  % (" ".join(args), name, size[0], size[1], n))
    r = run(["--from", "0.1", "--to", "0.2", "--size", "2160p", o("u.mp4")])
    check(r.returncode == 0 and probe(o("u.mp4")) == (3840, 2160, 6),
          "--size 2160p u.mp4: 6 frames at 3840x2160 (%s, %r)" % (probe(o("u.mp4")), r.stderr))


if __name__ == "__main__":
    sys.exit(main(run_checks))
