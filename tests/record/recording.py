#!/usr/bin/env python3
"""recording.py - checks of moxu-record's output against what the demo must
present and play.  Stdlib only; ffmpeg decodes the recordings.

    recording.py record OUTDIR -- MOXU-RECORD-ARGS...   (fixture: fresh OUTDIR, run there, stdout to OUTDIR/hash)
    recording.py CHECK --out OUTDIR --data DATADIR            (one check, status 0 = pass)

CHECK is one of: determinism frames containers scenes pictures sound png storyboard
clip_frames clip_size.

The scene starts are the capture log's ('scene S F' lines: the whole run's
log, or the short run's for its containers); what the scenes draw and play
there comes from the scene script and the hero's size W x H, read from the
hero's own bitmap in DATADIR/objects.  Frames count from 1, the first
presented frame; a scene's first frame is its hand-over frame.
"""
import array
import hashlib
import math
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.pictures import to_565                     # noqa: E402
from harness.report import check, finish                # noqa: E402
import frames as F                                      # noqa: E402

WIDTH, HEIGHT = 640, 480
SAMPLES_PER_FRAME = 735
MASK = 0xF81F                       # the library's 16-bit mask colour
WHITE = 0xFFFF
FINALE_SHOWN = 5000
SHORT_ESCAPE = 700                  # loop pass at which the short recording presses Escape

OPPONENT = {2: "clock", 6: "friends", 10: "furniture"}
CUES = {1: "part", 3: "score", 4: "flyby", 5: "part", 7: "score", 8: "flyby",
        9: "part", 11: "score", 12: "finale"}
SAMPLE_INDEX = {"swing": 4, "finale": 8, "flyby": 9, "score": 10, "part": 12,
                "bubble": 14, "rise": 15}


# --- what the demo must do ------------------------------------------------

def read_bmp(path):
    """A 24- or 32-bit BMP as (w, h, list of 16-bit pixels, row-major, top
    row first), converted as the dat tool converts: 5-6-5 by truncation."""
    d = open(path, "rb").read()
    offset, = struct.unpack_from("<I", d, 10)
    w, h = struct.unpack_from("<ii", d, 18)
    bpp, = struct.unpack_from("<H", d, 28)
    if bpp not in (24, 32):
        raise SystemExit("%s: %d-bit BMP, expected 24 or 32" % (path, bpp))
    step = bpp // 8
    stride = (w * step + 3) & ~3
    rows = range(abs(h) - 1, -1, -1) if h > 0 else range(abs(h))
    h = abs(h)
    pixels = [0] * (w * h)
    for y, src_row in enumerate(rows):
        base = offset + src_row * stride
        for x in range(w):
            b, g, r = d[base + x * step:base + x * step + 3]
            pixels[y * w + x] = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
    return w, h, pixels


def scene_lines(log):
    """[(scene, first frame)] of a capture log's 'scene S F' lines."""
    return [(int(w[1]), int(w[2])) for w in (line.split() for line in open(log))
            if w and w[0] == "scene"]


class Demo:
    def __init__(self, data, log):
        objects = os.path.join(data, "objects")
        self.hero = read_bmp(os.path.join(objects, "hero.bmp"))
        self.W, self.H = self.hero[0], self.hero[1]
        self.pictures = {s: read_bmp(os.path.join(objects, n + ".bmp")) for s, n in OPPONENT.items()}
        self.log = log
        self.starts = [f for _, f in scene_lines(log)]
        self.total = log_events(log)[1]


# --- what the recording holds ----------------------------------------------

def ffmpeg_out(args):
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"] + args
                          + ["-"], check=True, stdout=subprocess.PIPE).stdout


def decode_frames(video, frames):
    """{frame: list of 16-bit pixels} for the chosen frames (from 1), decoded
    from the recording and brought back to 5-6-5.  Each frame is reached by
    an exact seek to 4 ms before its start (Matroska keeps milliseconds)."""
    out = {}
    for f in sorted(set(frames)):
        rgb = ffmpeg_out(["-ss", "%.4f" % ((f - 1) / 60.0 - 0.004), "-i", video,
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"])
        if len(rgb) != WIDTH * HEIGHT * 3:
            raise SystemExit("%s: no frame %d" % (video, f))
        r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
        out[f] = [((r[j] >> 3) << 11) | ((g[j] >> 2) << 5) | (b[j] >> 3) for j in range(WIDTH * HEIGHT)]
    return out


def raw_sha1(pixels):
    return hashlib.sha1(array.array("H", pixels).tobytes() if sys.byteorder == "little"
                        else struct.pack("<%dH" % len(pixels), *pixels)).hexdigest()


def read_frame_hashes(path):
    return [line.split()[1] for line in open(path)]


def decode_audio(video):
    """The sound track as interleaved s16 stereo at 44100 Hz, laid out on
    the container's clock: a track that starts late starts with silence."""
    raw = ffmpeg_out(["-i", video, "-vn", "-af", "aresample=async=1:first_pts=0",
                      "-f", "s16le", "-ac", "2", "-ar", "44100"])
    pcm = array.array("h")
    pcm.frombytes(raw)
    if sys.byteorder == "big":
        pcm.byteswap()
    return pcm


def packets(video, stream):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video],
                         check=True, capture_output=True, text=True).stdout
    return int(out.strip())


def read_hashes(path):
    video = audio = None
    for line in open(path):
        words = line.split()
        if words and words[0] == "video":
            video = (int(words[1]), words[-1])
        elif words and words[0] == "audio":
            audio = (int(words[1]), words[-1])
    return video, audio


def log_events(path):
    """[(frame, 'play'|'adjust', datafile index)] from a capture log
    ('play F OBJ VOL PAN HZ LOOP VOICE', F the frame being composed), and
    the number of frames presented ('frame N')."""
    events = []
    frame = 0
    for line in open(path):
        words = line.split()
        if words and words[0] == "frame":
            frame = int(words[1])
        elif words and words[0] in ("play", "adjust"):
            events.append((int(words[1]), words[0], int(words[2])))
    return events, frame


# --- the checks -----------------------------------------------------------

def check_determinism(out, demo):
    full_v, full_a = read_hashes(os.path.join(out, "full", "hash"))
    again_v, again_a = read_hashes(os.path.join(out, "hashes", "hash"))
    check(full_v is not None and full_v == again_v,
          "two whole runs present the same raw frames (%s / %s)" % (full_v, again_v))
    check(full_a is not None and full_a == again_a,
          "two whole runs mix the same raw sound (%s / %s)" % (full_a, again_a))
    full = read_frame_hashes(os.path.join(out, "full", "frames"))
    again = read_frame_hashes(os.path.join(out, "hashes", "frames"))
    check(full == again, "two whole runs agree frame by frame")
    short = read_frame_hashes(os.path.join(out, "short", "frames"))
    check(short == full[:SHORT_ESCAPE - 1],
          "the short run's %d frames are the whole run's first %d" % (len(short), SHORT_ESCAPE - 1))
    check(len(set(full)) > 100, "the frames are not all alike (%d distinct)" % len(set(full)))


def check_frames(out, demo):
    total = demo.total
    video = os.path.join(out, "full", "full.mkv")
    n = packets(video, "v:0")
    check(n == total, "full.mkv holds %d video frames, the demo presents %d" % (n, total))
    pcm = decode_audio(video)
    check(len(pcm) // 2 == total * SAMPLES_PER_FRAME,
          "full.mkv's sound holds %d sample frames = %d frames x 735" % (len(pcm) // 2, total))
    raw, audio = read_hashes(os.path.join(out, "full", "hash"))
    check(raw[0] == total and audio[0] == total * SAMPLES_PER_FRAME,
          "moxu-capture's raw streams held %d frames and %d sample frames" % (raw[0], audio[0]))


# Short recordings (Escape at pass SHORT_ESCAPE) in each container:
# file, video codec, pixel format, audio codec, sample rate.
CONTAINERS = [
    ("short.mp4", "h264", "yuv420p", "aac", 44100),
    ("short.mkv", "h264", "gbrp", "flac", 44100),
    ("short.webm", "vp9", "yuv420p", "opus", 48000),
]


def probe(path, stream, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "stream=" + entries, "-of", "default=nw=1", path],
                         check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def check_containers(out, demo):
    frames = SHORT_ESCAPE - 1
    for name, vcodec, pix, acodec, rate in CONTAINERS:
        path = os.path.join(out, "short", name)
        if not check(os.path.exists(path), "%s written" % name):
            continue
        v = probe(path, "v:0", "codec_name,pix_fmt,width,height,r_frame_rate")
        a = probe(path, "a:0", "codec_name,sample_rate,channels")
        check((v["codec_name"], v["pix_fmt"], v["width"], v["height"], v["r_frame_rate"])
              == (vcodec, pix, "640", "480", "60/1"),
              "%s: %s %s 640x480 at 60/1 (%s)" % (name, vcodec, pix, v))
        check((a["codec_name"], int(a["sample_rate"]), a["channels"]) == (acodec, rate, "2"),
              "%s: %s %d Hz stereo (%s)" % (name, acodec, rate, a))
        n = packets(path, "v:0")
        check(n == frames, "%s: %d frames, Escape at pass %d leaves %d" % (name, n, SHORT_ESCAPE, frames))
        pcm = decode_audio(path)
        samples = len(pcm) // 2
        # Lossy codecs code in blocks (AAC 1024, Opus 960 at 48 kHz, decoded at 44.1).
        check(abs(samples - frames * SAMPLES_PER_FRAME) <= 1024,
              "%s: the sound lasts the video's %d frames (%d sample frames)" % (name, frames, samples))
        # In step with the pictures: the codec's priming is trimmed on decoding.
        e = energies(pcm)
        for what, frame in (("swing", 1), ("part cue", demo.starts[1])):
            got = onset(e, frame)
            check(got is not None and abs(got - frame) <= 1,
                  "%s: sound onset of the %s at frame %s, due at %d" % (name, what, got, frame))


def check_scenes(out, demo):
    """The log's scene lines: the thirteen scenes in order, each starting
    after the one before, its cue the next line of the log, the finale
    showing its frames to the end; and moxu-record --scenes lists them."""
    scenes = scene_lines(demo.log)
    s = demo.starts
    check([n for n, _ in scenes] == list(range(13)), "the log starts scenes %s, 0 to 12 in order"
          % [n for n, _ in scenes])
    if len(s) != 13:
        return
    check(s[0] == 1 and all(a < b for a, b in zip(s, s[1:])),
          "the scenes start at frames %s, from 1 and each after the one before" % s)
    check(demo.total == s[12] + FINALE_SHOWN - 1,
          "the capture log counts %d frames: the finale's %d from frame %d"
          % (demo.total, FINALE_SHOWN, s[12]))
    lines = [line.split() for line in open(demo.log)]
    for i, words in enumerate(lines):
        if words[0] == "scene" and int(words[1]) in CUES:
            scene = int(words[1])
            cue = lines[i + 1] if i + 1 < len(lines) else []
            check(cue[:3] == ["play", words[2], str(SAMPLE_INDEX[CUES[scene]])],
                  "scene %d's cue (%s) is the log's next line, in frame %s: %r"
                  % (scene, CUES[scene], words[2], " ".join(cue)))
    events, _ = log_events(demo.log)
    for scene in OPPONENT:
        check((s[scene] + 50, "play", SAMPLE_INDEX["rise"]) in events,
              "dialogue %d: the rising sound starts on its step 50 (frame %d)" % (scene, s[scene] + 50))
    listed = [int(line.split()[1]) for line in open(os.path.join(out, "full", "scenes"))]
    check(listed == s, "moxu-record --scenes lists the log's scene starts (%s)" % listed)


def blank():
    return [0] * (WIDTH * HEIGHT)


def draw(canvas, sprite, x0, y0):
    w, h, px = sprite
    for y in range(h):
        if 0 <= y0 + y < HEIGHT:
            for x in range(w):
                c = px[y * w + x]
                if c != MASK and 0 <= x0 + x < WIDTH:
                    canvas[(y0 + y) * WIDTH + x0 + x] = c


def sprite_matches(frame, sprite, x0, y0):
    w, h, px = sprite
    for y in range(h):
        for x in range(w):
            c = px[y * w + x]
            if c != MASK and 0 <= x0 + x < WIDTH and 0 <= y0 + y < HEIGHT:
                if frame[(y0 + y) * WIDTH + x0 + x] != c:
                    return False
    return True


def lit(frame, rows):
    return sum(1 for y in rows for x in range(WIDTH) if frame[y * WIDTH + x])


def check_pictures(out, demo):
    W, H, s = demo.W, demo.H, demo.starts
    hero = demo.hero
    cx = 320 - W // 2
    ellipse = [(390, 250), (590, 250), (490, 200), (490, 300)]

    def only_hero(x, y):
        canvas = blank()
        draw(canvas, hero, x, y)
        return lambda fr: fr == canvas

    def bubble(scene, shown):
        pic = demo.pictures[scene]

        def test(fr):
            drawn = all(fr[y * WIDTH + x] == WHITE for x, y in ellipse)
            return (drawn == shown and sprite_matches(fr, pic, 200, 60)
                    and sprite_matches(fr, hero, 430, 481 - H))
        return test

    cases = [
        ("title step 1: hero alone, 86 px right of the centre, y 60", 1, only_hero(cx + 86, 60)),
        ("title step 9: hero swung out of sight, black", 9, lambda fr: not any(fr)),
        ("title step 357: amplitude 0, hero centred, no text yet", 357, only_hero(cx, 60)),
        ("title step 358: text phase, hero centred over the texts", 358,
         lambda fr: sprite_matches(fr, hero, cx, 60) and lit(fr, range(160, 300)) > 0),
        ("hand-over frame %d: title's hero and card text together" % s[1], s[1],
         lambda fr: sprite_matches(fr, hero, cx, 60) and lit(fr, range(160, 300)) > 0),
        ("card frame %d: text only, hero gone" % (s[1] + 1), s[1] + 1,
         lambda fr: lit(fr, range(0, 160)) == 0 and lit(fr, range(160, 300)) > 0),
    ]
    for scene in (3, 5, 7, 9, 11):
        cases.append(("card %d step 100: two text lines only" % scene, s[scene] + 100,
                      lambda fr: lit(fr, range(0, 160)) == 0 and lit(fr, range(300, 480)) == 0
                      and lit(fr, range(160, 300)) > 0))
    for scene in (2, 6, 10):
        cases += [
            ("dialogue %d step %d: bubble ellipse at 490,250 (100x50), picture, hero"
             % (scene, H + 200), s[scene] + H + 200, bubble(scene, True)),
            ("dialogue %d step %d: bubble gone, picture and hero stay"
             % (scene, H + 320), s[scene] + H + 320, bubble(scene, False)),
        ]
    cases += [
        ("fly-by 4 step 150: hero alone at (340, 240)", s[4] + 150, only_hero(640 - 300, 240)),
        ("fly-by 8 step 150: hero alone at (250, 180)", s[8] + 150, only_hero(400 - 150, 480 - 300)),
        ("finale step 4600: black", s[12] + 4599, lambda fr: not any(fr)),
        ("finale step 5000, the last presented frame: the verdict alone", demo.total,
         lambda fr: lit(fr, range(0, 190)) == 0 and lit(fr, range(190, 340)) > 0),
    ]
    frames = decode_frames(os.path.join(out, "full", "full.mkv"), [c[1] for c in cases])
    raw = read_frame_hashes(os.path.join(out, "full", "frames"))
    for f in sorted(frames):
        check(raw_sha1(frames[f]) == raw[f - 1],
              "frame %d of full.mkv is moxu-capture's frame %d, pixel for pixel" % (f, f))
    for what, f, test in cases:
        check(test(frames[f]), "frame %d, %s" % (f, what))


HOP = SAMPLES_PER_FRAME // 5          # onsets are found to a fifth of a frame


def energies(pcm):
    """Energy of the mono mix in each fifth of a frame."""
    mono = [a + b for a, b in zip(pcm[0::2], pcm[1::2])]
    return [sum(v * v for v in mono[i:i + HOP]) for i in range(0, len(mono) - HOP + 1, HOP)]


def onset(e, frame):
    """Frame (from 1) in which a new sound sets in, searched from 3 frames
    before `frame` to 3 after, in fifths of a frame.  After silence (the
    mixer is exactly silent when nothing plays) the first audible fifth;
    over other sound, the first fifth with 4 times the mean energy of the
    frame before it and louder by an RMS of 500 (-36 dBFS), which the
    title's swing, re-triggered every frame, never is."""
    lo = max((frame - 1 - 3) * 5, 0)
    hi = min((frame - 1 + 4) * 5, len(e))
    for h in range(lo, hi):
        mean = sum(e[max(h - 5, 0):h]) / 5
        if mean < HOP * 4:
            if e[h] >= HOP:
                return h // 5 + 1
        elif e[h] > 4 * mean and (e[h] / HOP) ** 0.5 - (mean / HOP) ** 0.5 > 500:
            return h // 5 + 1
    return None


def check_sound(out, demo):
    s, H = demo.starts, demo.H
    pcm = decode_audio(os.path.join(out, "full", "full.mkv"))
    peak = max(max(pcm), -min(pcm))
    check(peak < 32767, "nothing clips: peak %d (%.2f dBFS)" % (peak, 20 * __import__("math").log10(max(peak, 1) / 32768)))

    e = energies(pcm)

    cases = [("swing, title step 1", 1)]
    for scene, name in CUES.items():
        cases.append(("%s cue, scene %d" % (name, scene), s[scene]))
    for scene in OPPONENT:
        cases.append(("rise, dialogue %d step 50" % scene, s[scene] + 50))
        cases.append(("bubble, dialogue %d step %d" % (scene, H + 120), s[scene] + H + 120))
    cases.append(("score again, finale step 400", s[12] + 399))
    for what, frame in cases:
        got = onset(e, frame)
        check(got is not None and abs(got - frame) <= 1,
              "sound onset of %s: frame %s, due at %d" % (what, got, frame))

    for scene in OPPONENT:
        a, b = s[scene] + 51, s[scene] + H + 50       # the rise, while it loops
        frame_e = [sum(e[(f - 1) * 5:f * 5]) for f in range(a, b + 1)]
        typical = sorted(frame_e)[len(frame_e) // 2]
        quiet = [f for f, v in zip(range(a, b + 1), frame_e) if v < typical / 10]
        check(typical > 0 and not quiet,
              "rising sound heard through frames %d-%d of dialogue %d (quiet: %s)"
              % (a, b, scene, quiet[:5]))


def png_pixels(path):
    rgb = ffmpeg_out(["-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24"])
    r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
    return [((r[j] >> 3) << 11) | ((g[j] >> 2) << 5) | (b[j] >> 3) for j in range(len(r))]


def check_png(out, demo):
    raw = read_frame_hashes(os.path.join(out, "full", "frames"))
    for f in (1, 9):
        path = os.path.join(out, "full", "png", "frame_%05d.png" % f)
        if check(os.path.exists(path), "moxu-record --png wrote %s" % path):
            check(raw_sha1(png_pixels(path)) == raw[f - 1],
                  "frame_%05d.png is moxu-capture's frame %d, pixel for pixel" % (f, f))
    check(sorted(os.listdir(os.path.join(out, "full", "png"))) == ["frame_00001.png", "frame_00009.png"],
          "--png wrote the chosen frames and no others")


def check_storyboard(out, demo):
    path = os.path.join(out, "full", "storyboard.png")
    if not check(os.path.exists(path), "storyboard written"):
        return
    dims = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", path], check=True, capture_output=True,
                          text=True).stdout.strip().split(",")
    w, h = int(dims[0]), int(dims[1])
    check(w == 4 * (320 + 16) and h > 4 * (240 + 16),
          "storyboard is 4 tiles of 320x240 across and 4 rows down (%dx%d)" % (w, h))


# The clips: --from 1:03 --to 1m10s, and --size 1080p --from 63 --to 64.
# Time t is frame floor(60 t) + 1, and --to the first frame left out.
CLIP = (math.floor(63 * 60) + 1, math.floor(70 * 60))        # frames 3781 to 4200
SIZE_CLIP = (CLIP[0], math.floor(64 * 60))


def raw_sound(video):
    return ffmpeg_out(["-i", video, "-vn", "-f", "s16le", "-ac", "2", "-ar", "44100"])


def check_clip_frames(out, demo):
    raw = read_frame_hashes(os.path.join(out, "full", "frames"))
    first, last = CLIP
    count = last - first + 1
    check(first == 3781, "1:03 is frame 3781")
    path = os.path.join(out, "clips", "clip.mkv")
    got = [F.sha1(to_565(f)) for f in F.decode(path)]
    check(got == raw[first - 1:last], "clip.mkv: the capture's frames %d to %d, exactly (%d frames)"
          % (first, last, len(got)))
    whole = raw_sound(os.path.join(out, "full", "full.mkv"))
    bpf = SAMPLES_PER_FRAME * 4
    check(raw_sound(path) == whole[(first - 1) * bpf:last * bpf],
          "clip.mkv: the demo's sound of those frames, sample for sample")
    for name in ("clip.mp4", "clip.webm"):
        path = os.path.join(out, "clips", name)
        v = probe(path, "v:0", "width,height,r_frame_rate")
        check((v["width"], v["height"], v["r_frame_rate"], packets(path, "v:0"))
              == ("640", "480", "60/1", count), "%s: %d frames, 640x480 at 60/1 (%s)" % (name, count, v))
        samples = len(decode_audio(path)) // 2
        check(abs(samples - count * SAMPLES_PER_FRAME) <= 1024,
              "%s: the sound lasts the clip (%d sample frames)" % (name, samples))

    path = os.path.join(out, "clips", "clip.gif")
    delays, loops = F.gif_info(path)
    picks = [first + i * 6 // 5 for i in range(math.ceil(count * 5 / 6))]
    check(len(delays) == len(picks) == 350 and set(delays) == {2} and loops == 0,
          "clip.gif: 350 frames of 2/100 s (7 s), looping (%d, %s, loop %s)"
          % (len(delays), sorted(set(delays)), loops))
    got = [F.sha1(to_565(f)) for f in F.decode(path)]
    check(got == [raw[f - 1] for f in picks],
          "clip.gif: each frame the capture's on the screen at its moment, pixel for pixel")

    shown = F.decode_webp(os.path.join(out, "clips", "clip.webp"))
    start, ok, seen = 0, True, 0
    for duration, rgb in shown:
        k = round(start * 60 / 1000)
        end = round((start + duration) * 60 / 1000)
        # A frame the same as the one before is merged into it.
        ok = ok and end <= count and all(raw[first - 1 + j] == F.sha1(to_565(rgb))
                                         for j in range(k, end))
        seen = end
        start += duration
    check(ok and seen == count and abs(start - count * 1000 / 60) <= 1,
          "clip.webp: the capture's %d frames, pixel for pixel, over 7 s (%d ms)" % (count, start))


def check_clip_size(out, demo):
    raw = read_frame_hashes(os.path.join(out, "full", "frames"))
    first, last = SIZE_CLIP
    path = os.path.join(out, "size", "big.mkv")
    got = [F.unscale(f, 2, (1920, 1080)) for f in F.decode(path, (1920, 1080))]
    check([g and F.sha1(g) for g in got] == raw[first - 1:last],
          "--size 1080p big.mkv: the capture's frames %d to %d scaled by 2, centred on black"
          % (first, last))
    for name in ("big.mkv", "big.mp4"):
        path = os.path.join(out, "size", name)
        v = probe(path, "v:0", "width,height")
        check((v["width"], v["height"], packets(path, "v:0")) == ("1920", "1080", last - first + 1),
              "%s: %d frames of 1920x1080 (%s)" % (name, last - first + 1, v))


CHECKS = {"determinism": check_determinism, "frames": check_frames, "scenes": check_scenes,
          "containers": check_containers,
          "pictures": check_pictures, "sound": check_sound, "png": check_png,
          "storyboard": check_storyboard, "clip_frames": check_clip_frames,
          "clip_size": check_clip_size}


def main(argv):
    if argv and argv[0] == "record":
        out, rest = argv[1], argv[argv.index("--") + 1:]
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        with open(os.path.join(out, "hash"), "wb") as f:
            return subprocess.call(rest, stdout=f, cwd=out)
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=sorted(CHECKS))
    p.add_argument("--out", required=True)
    p.add_argument("--data", required=True)
    a = p.parse_args(argv)
    # The short run's log for its containers, the whole run's for the rest.
    log = os.path.join(a.out, "short" if a.check == "containers" else "full", "log")
    CHECKS[a.check](a.out, Demo(a.data, log))
    return finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
