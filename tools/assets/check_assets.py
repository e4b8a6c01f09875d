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
  - samples: 16-bit mono 44100 Hz, no clipping, no DC, one-shot cues of
    similar loudness, the title swish quiet enough for the mixer's eight
    voices to stack and shaped for being stolen, the rise loop seamless and
    ending a pass just after the hero stops, the finale exactly as long as
    the finale scene.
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
    ("flyby", "cue", 7.0),
    ("finale", "music", 90.0),
]
PEAK_LIMIT = 0.891      # -1 dBFS
DC_LIMIT = 0.001        # -60 dBFS
CUE_RMS_SPREAD_DB = 4.0
FRAME = 735             # mixed samples a frame (44100 Hz at 60 frames a second)
FINALE_FRAMES = 5000    # the finale scene's frames, from its cue to the last one shown
# The title starts the tick on every frame at pan 100, where the mixer gives
# a sound 0.608 of its level on the left: eight stacked copies (all the
# mixer's voices) stay below full scale.
TICK_PEAK = 1 / (8 * 0.608)
# ... each copy plays until the mixer steals its voice eight frames later:
# at the title's top rate (498 per mille, 127/256 of a sample per output
# sample) that is 5880 * 127 / 256 = 2917 samples into the tick, which must
# be longer.
TICK_MIN_SAMPLES = 5880 * 127 // 256 + 1
# The last copies of the swing are left playing at 1/256 of a sample per
# output sample or standing still, and crawl at most ~300 samples before
# later cues take their voices: the tick starts with that much silence.
TICK_SILENT_SAMPLES = 300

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


def check_rise_pass(obj, name, n):
    """The dialogue loops the rise from its step 50 and switches looping off
    H steps later (H the hero's height), so the sound ends at the end of the
    pass it is in: that pass must still fill the frame of the switch, and
    end soon after, while the hero stops rising."""
    try:
        h = Image.open(os.path.join(obj, "hero.bmp")).size[1]
    except OSError:
        return  # check_pictures reports it
    played = h * FRAME
    left = -(-played // n) * n - played
    if not FRAME <= left <= 0.25 * 44100:
        fail("%s.wav: a pass of %d samples ends %d samples after looping stops (H = %d); wanted %d to %d"
             % (name, n, left, h, FRAME, int(0.25 * 44100)))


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
        if abs(sum(s) / len(s)) >= DC_LIMIT:
            fail("%s.wav: DC offset %.1f dBFS" % (name, db(abs(sum(s) / len(s)))))
        if kind == "cue":
            cue_rms[name] = db(rms)
        elif kind == "tick":
            if peak >= TICK_PEAK:
                fail("%s.wav: peak %.1f dBFS is too loud to stack" % (name, db(peak)))
            if max(abs(v) for v in s[:22] + s[-22:]) > 0.1 * peak:
                fail("%s.wav: does not start and end softly" % name)
            if len(s) < TICK_MIN_SAMPLES:
                fail("%s.wav: %d samples end before the title's mixer steals them (%d)"
                     % (name, len(s), TICK_MIN_SAMPLES))
            if any(s[:TICK_SILENT_SAMPLES]):
                fail("%s.wav: its first %d samples are not silent" % (name, TICK_SILENT_SAMPLES))
        elif kind == "loop":
            step = max(abs(s[1] - s[0]), abs(s[-1] - s[-2]))
            seam = abs(s[0] - s[-1])
            if seam > 2.0 * step + 1.0 / 32768:
                fail("%s.wav: loop seam jumps %.4f (neighbouring steps %.4f)" % (name, seam, step))
            check_rise_pass(obj, name, len(s))
        elif kind == "music":
            if len(s) != FINALE_FRAMES * FRAME:
                fail("%s.wav: %d samples, the finale's %d frames are %d"
                     % (name, len(s), FINALE_FRAMES, FINALE_FRAMES * FRAME))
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
