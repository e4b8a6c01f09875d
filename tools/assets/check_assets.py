#!/usr/bin/env python3
"""Checks the committed datafile objects in data/objects/ (python3 + PIL only).

usage: check_assets.py [objects_dir]

  - every file named in data/objects.txt exists;
  - pictures: 24-bit, within their size limits, every pixel either exactly
    the mask colour (255, 0, 255) or a colour that stays well away from the
    16-bit mask colour after RGB565 quantisation;
  - palette and fonts: 256-entry palette with entry 0 black, fonts in the
    same palette, all characters 32..126 in boxes of one height, and the
    texts fit where the program draws them (see check_fit.py);
  - samples: 16-bit mono 44100 Hz, no clipping, one-shot cues of similar
    loudness, the title tick quiet and short, the rise loop seamless.
Prints one line per fault and exits 1 when there is any.
"""
import math
import os
import sys

try:
    from PIL import Image
except ImportError:  # e.g. a private python3 first on PATH: use the system one
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("check_assets.py needs PIL (Debian package python3-pil)")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_fit  # noqa: E402
import common  # noqa: E402

# name, min w, max w, min h, max h
# The opponents are drawn at (200, 60): right edge at most x = 385.
PICTURES = [
    ("hero", 96, 104, 96, 104),
    ("clock", 60, 185, 100, 420),
    ("friends", 60, 185, 100, 420),
    ("furniture", 60, 185, 100, 420),
]
MASK565 = (31, 0, 31)
MIN_MASK_DISTANCE = 60.0  # in 8-bit units, after RGB565 quantisation

# name, kind, max seconds
SAMPLES = [
    ("swing", "tick", 0.1),
    ("rise", "loop", 1.5),
    ("part", "cue", 2.5),
    ("score", "cue", 2.5),
    ("bubble", "cue", 1.5),
    ("flyby", "cue", 2.5),
    ("finale", "music", 60.0),
]
PEAK_LIMIT = 0.891      # -1 dBFS
CUE_RMS_SPREAD_DB = 4.0
TICK_PEAK = 0.1         # ten stacked copies stay below full scale

faults = []


def fail(msg):
    faults.append(msg)


def db(v):
    return 20 * math.log10(max(v, 1e-9))


def check_manifest(obj):
    with open(os.path.join(common.ROOT, "data", "objects.txt")) as f:
        for line in f:
            parts = line.split("#", 1)[0].split()
            rel = parts[2][len("objects/"):] if len(parts) >= 3 and parts[2].startswith("objects/") else None
            if rel is not None and not os.path.isfile(os.path.join(obj, rel)):
                fail("object %s (%s): %s is missing" % (parts[0], parts[1], parts[2]))


def check_pictures(obj):
    for name, w0, w1, h0, h1 in PICTURES:
        path = os.path.join(obj, name + ".bmp")
        try:
            img = Image.open(path)
        except OSError as e:
            fail("%s.bmp: cannot read (%s)" % (name, e))
            continue
        if img.format != "BMP" or img.mode != "RGB":
            fail("%s.bmp: must be a 24-bit BMP, is %s %s" % (name, img.format, img.mode))
            continue
        w, h = img.size
        if not (w0 <= w <= w1 and h0 <= h <= h1):
            fail("%s.bmp: %dx%d, wanted width %d..%d and height %d..%d" % (name, w, h, w0, w1, h0, h1))
        masked = bad = 0
        for (r, g, b) in img.getdata():
            if (r, g, b) == common.MASK:
                masked += 1
                continue
            q = (r >> 3, g >> 2, b >> 3)
            d = math.sqrt(((q[0] - MASK565[0]) * 8.0) ** 2 + (q[1] * 4.0) ** 2 + ((q[2] - MASK565[2]) * 8.0) ** 2)
            if d < MIN_MASK_DISTANCE:
                bad += 1
        if bad:
            fail("%s.bmp: %d pixels are near the mask colour but not exactly it" % (name, bad))
        if not (0 < masked < w * h * 0.8):
            fail("%s.bmp: %d of %d pixels are transparent" % (name, masked, w * h))


def check_palette_and_fonts(obj):
    try:
        _, _, _, pal = common.read_bmp8(os.path.join(obj, "palette.bmp"))
    except (OSError, ValueError) as e:
        fail("palette.bmp: %s" % e)
        return
    if len(pal) != 256 or pal[0] != (0, 0, 0):
        fail("palette.bmp: needs 256 entries with entry 0 black")
    for name in ("title_font", "text_font"):
        path = os.path.join(obj, name + ".bmp")
        try:
            glyphs, fpal = common.read_font(path)
        except (OSError, ValueError) as e:
            fail("%s.bmp: %s" % (name, e))
            return
        if fpal[:255] != pal[:255]:
            fail("%s.bmp: its palette is not palette.bmp's" % name)
        if len(glyphs) != 95:
            fail("%s.bmp: %d glyph boxes found, characters 32..126 need 95" % (name, len(glyphs)))
            return
        heights = set(len(g) for g in glyphs)
        if len(heights) != 1 or min(len(g[0]) if g else 0 for g in glyphs) < 1:
            fail("%s.bmp: glyph boxes differ in height %s or are empty" % (name, sorted(heights)))
        for code in range(33, 127):
            if not any(v for row in glyphs[code - 32] for v in row):
                fail("%s.bmp: character %r draws nothing" % (name, chr(code)))
        if any(v for row in glyphs[0] for v in row):
            fail("%s.bmp: the space draws pixels" % name)
    for msg in check_fit.check(os.path.join(obj, "title_font.bmp"),
                               os.path.join(obj, "text_font.bmp"), verbose=False):
        fail(msg)


def check_samples(obj):
    cue_rms = {}
    for name, kind, longest in SAMPLES:
        path = os.path.join(obj, name + ".wav")
        try:
            rate, ch, sw, s = common.read_wav(path)
        except (OSError, EOFError, Exception) as e:  # wave raises its own Error type
            fail("%s.wav: cannot read (%s)" % (name, e))
            continue
        if (rate, ch, sw) != (44100, 1, 2):
            fail("%s.wav: %d Hz, %d channels, %d-bit; wanted 44100 Hz mono 16-bit" % (name, rate, ch, 8 * sw))
            continue
        if not s:
            fail("%s.wav: no samples" % name)
            continue
        secs = len(s) / float(rate)
        peak = max(abs(v) for v in s)
        rms = math.sqrt(sum(v * v for v in s) / len(s))
        if secs > longest:
            fail("%s.wav: %.2f s long, at most %.1f s" % (name, secs, longest))
        if peak > PEAK_LIMIT:
            fail("%s.wav: peak %.1f dBFS, above -1 dBFS" % (name, db(peak)))
        if kind == "cue":
            cue_rms[name] = db(rms)
        elif kind == "tick":
            if peak >= TICK_PEAK:
                fail("%s.wav: peak %.1f dBFS is too loud to stack" % (name, db(peak)))
            if abs(sum(s) / len(s)) > 0.002:
                fail("%s.wav: DC offset" % name)
            if max(abs(v) for v in s[:22] + s[-22:]) > 0.1 * peak:
                fail("%s.wav: does not start and end softly" % name)
        elif kind == "loop":
            step = max(abs(s[1] - s[0]), abs(s[-1] - s[-2]))
            seam = abs(s[0] - s[-1])
            if seam > 2.0 * step + 1.0 / 32768:
                fail("%s.wav: loop seam jumps %.4f (neighbouring steps %.4f)" % (name, seam, step))
    if cue_rms:
        lo, hi = min(cue_rms.values()), max(cue_rms.values())
        if hi - lo > CUE_RMS_SPREAD_DB:
            fail("cue loudness differs by %.1f dB: %s" % (
                hi - lo, ", ".join("%s %.1f" % kv for kv in sorted(cue_rms.items()))))


def main():
    obj = sys.argv[1] if len(sys.argv) > 1 else common.OBJ
    check_manifest(obj)
    check_pictures(obj)
    check_palette_and_fonts(obj)
    check_samples(obj)
    for f in faults:
        print("FAIL: " + f)
    if faults:
        sys.exit(1)
    print("assets OK")


if __name__ == "__main__":
    main()
