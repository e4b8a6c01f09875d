#!/usr/bin/env python3
"""sound_report.py - the figures of the demo's sound, measured on a recording.

    sound_report.py RECORDING --log LOG [--hero BMP] [--markdown]

RECORDING is the mix moxu-record wrote (--wav FILE, or a video of it; .mkv
keeps the exact samples), LOG the capture log of the same run (moxu-record
--log FILE): its sample events give the timeline (which frame started what).
BMP is the hero's bitmap (default data/objects/hero.bmp), whose size sets
where the hero flies.  Prints one line per figure, the value, its limit and
ok or FAIL (--markdown: a table for the README), and exits 1 when any figure
fails, 2 on unusable input.

Loudness and true peak are ffmpeg's ebur128 filter (BS.1770); the rest is
measured here on the 16-bit samples (numpy).  Frames count from 1; frame F
is the F-th chunk of 735 sample frames, mixed right after frame F.
"""
import argparse
import math
import os
import re
import struct
import subprocess
import sys

try:
    import numpy as np
except ImportError:  # a private python3 first on PATH: the system one has numpy (python3-numpy)
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("sound_report.py needs numpy (Debian package python3-numpy)")

RATE = 44100
CHUNK = 735                                   # sample frames a video frame
FULL = 32768.0
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# datafile indices of the samples
SWING, FINALE, SCORE, RISE = 4, 8, 10, 15
# the fly-bys of the scene script: their scenes, and start x, start y, x step, y step
FLYBY_SCENES = (4, 8)
FLYBY_PATHS = [(640, 240, -2, 0), (400, 480, -1, -2)]
FINALE_SECTION_STEP = 4600                    # the black frame between the verdicts
MAJOR = {0, 2, 4, 5, 7, 9, 11}                # pitch classes of C major (C = 0)
NOTE = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

# the limits
LOUDNESS = (-20.0, -16.0)                     # LUFS, integrated
TRUE_PEAK = -1.0                              # dBTP
SILENCE_DB, SILENCE_LONGEST = -60.0, 5.0      # no stretch below -60 dBFS longer than 5 s
DC_DB = -60.0                                 # |mean| of every 5 s window
CLICK_DB = 28.0                               # prediction error above both sides (the drums' attacks reach 24)
SWING_RATIO = 1.5                             # jump at a frame boundary / largest elsewhere
RISE_CENTS = 5.0
RISE_EDGE_DB = -15.0                          # first and last ms against the rise's peak
FLYBY_TAIL_DB = -50.0                         # the fly-by's last 0.5 s
FINALE_END = 0.25                             # s before the end the finale may fall below -40 dBFS
FINALE_LAST_MS_DB = -40.0                     # ... and where it has faded to by the last ms
BREAK_DB = -10.0                              # the finale under the score at step 400, against the score
SECTION_CHANGE = 3.0                          # change of onset rate at step 4600 / the finale's median


class Unusable(Exception):
    """The input cannot be measured (exit status 2)."""


def db(v):
    return 20 * math.log10(max(v, 1e-12))


# --- input ----------------------------------------------------------------

def load_pcm(path):
    """The recording as an (n, 2) float array of 16-bit sample values."""
    try:
        raw = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                              "-f", "s16le", "-ac", "2", "-ar", str(RATE), "-"],
                             check=True, stdout=subprocess.PIPE).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        raise Unusable("cannot decode %s (%s)" % (path, e))
    return np.frombuffer(raw, "<i2").reshape(-1, 2).astype(np.float64)


class Timeline:
    """What the capture log says: frames presented, the scenes' first
    frames ('scene S F') and the sample events ('play F OBJ VOL PAN HZ LOOP
    VOICE', F the frame being composed)."""

    def __init__(self, path):
        self.frames = 0
        self.scenes = []                      # first frame of scene 0, 1, ...
        self.events = []                      # (kind, frame, obj, hz, loop)
        with open(path) as f:
            lines = f.readlines()
        for line in lines:
            w = line.split()
            if w and w[0] == "frame":
                self.frames = int(w[1])
            elif w and w[0] == "scene" and len(w) >= 3:
                self.scenes.append(int(w[2]))
            elif w and w[0] in ("play", "adjust") and len(w) >= 7:
                self.events.append((w[0], int(w[1]), int(w[2]), int(w[5]), int(w[6])))
        if not self.frames:
            raise Unusable("%s counts no frames" % path)

    def plays(self, obj, after=0):
        return [f for k, f, o, _, _ in self.events if k == "play" and o == obj and f > after]

    def swing_steps(self):
        """Frames of the swing phase: the title's plays at a rate above 0."""
        return [f for k, f, o, hz, _ in self.events if k == "play" and o == SWING and hz > 0]

    def rises(self):
        """(start frame, frame looping was switched off) of each rising loop."""
        out = []
        for k, f, o, _, loop in self.events:
            if o == RISE and k == "play" and loop:
                out.append([f, None])
            elif o == RISE and k == "adjust" and not loop and out and out[-1][1] is None:
                out[-1][1] = f
        return [tuple(r) for r in out if r[1] is not None]

    def flybys(self):
        """(first frame, hand-over frame) of each fly-by: the next scene starts there."""
        s = self.scenes
        return [(s[n], s[n + 1] if n + 1 < len(s) else self.frames)
                for n in FLYBY_SCENES if n < len(s)]


def start(frame):
    """Index of the first sample of frame `frame`."""
    return (frame - 1) * CHUNK


def hero_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:2] != b"BM":
        raise Unusable("%s is not a BMP" % path)
    w, h = struct.unpack_from("<ii", head, 18)
    return w, abs(h)


def ebur128(pcm):
    """(integrated LUFS, true peak dBTP, [(centre seconds, momentary LUFS)])."""
    data = np.clip(pcm, -32768, 32767).astype("<i2").tobytes()
    run = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-nostdin", "-f", "s16le", "-ar", str(RATE),
                          "-ac", "2", "-i", "-", "-af", "ebur128=peak=true", "-f", "null", "-"],
                         input=data, capture_output=True)
    text = run.stderr.decode("utf-8", "replace")
    summary = text[text.rfind("Summary:"):]
    integrated = re.search(r"I:\s*(-?[\d.]+|-inf) LUFS", summary)
    peak = re.search(r"Peak:\s*(-?[\d.]+|-inf) dBFS", summary)
    if run.returncode != 0 or not integrated or not peak:
        raise Unusable("ffmpeg's ebur128 failed:\n" + text[-2000:])
    momentary = []
    for m in re.finditer(r"t:\s*([\d.]+)\s+TARGET.*?M:\s*(-?[\d.]+|-?inf|nan)", text):
        momentary.append((float(m.group(1)) - 0.2, float(m.group(2))))
    return float(integrated.group(1)), float(peak.group(1)), momentary


# --- measurements -----------------------------------------------------------

def block_rms(x, block):
    """RMS of each whole block of `block` samples, the louder channel."""
    n = len(x) // block
    return np.sqrt((x[:n * block].reshape(n, block, -1) ** 2).mean(axis=1)).max(axis=1)


def longest_run(mask):
    """(length, start) of the longest run of True."""
    best, where, run = 0, 0, 0
    for i, v in enumerate(mask):
        run = run + 1 if v else 0
        if run > best:
            best, where = run, i - run + 1
    return best, where


def quiet_stretch(x):
    """Longest stretch (s) whose 10 ms blocks are all below SILENCE_DB, and where it starts."""
    block = RATE // 100
    n, at = longest_run(block_rms(x, block) < FULL * 10 ** (SILENCE_DB / 20))
    return n * block / RATE, at * block / RATE


def worst_dc(x):
    """Largest |mean| of a 5 s window (either channel), and where."""
    w = 5 * RATE
    n = len(x) // w
    means = np.abs(x[:n * w].reshape(n, w, 2).mean(axis=1)).max(axis=1)
    i = int(means.argmax())
    return means[i], i * 5.0


def levinson(r, order):
    """Prediction coefficients [1, a1 .. a_order] from autocorrelations r."""
    a = [1.0] + [0.0] * order
    err = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + sum(a[j] * r[i - j] for j in range(1, i))) / err
        a = [a[j] + k * a[i - j] if 0 < j < i else a[j] for j in range(order + 1)]
        a[i] = k
        err *= 1 - k * k
    return a


def prediction_error(x, order=24, block=2048):
    """What a linear predictor of `order` past samples, fitted to each block
    of `block` samples, fails to predict: tones and noise are predicted to
    their own small error, a click is not predicted at all."""
    out = np.zeros_like(x)
    win = np.hanning(block + order)
    for c in range(x.shape[1]):
        s = x[:, c]
        for b in range(order, len(s), block):
            seg = s[b - order:b + block]
            w = seg * win[:len(seg)]
            r = np.fft.irfft(np.abs(np.fft.rfft(w, 2 * len(w))) ** 2)[:order + 1]
            if r[0] <= 0:
                continue
            r[0] *= 1 + 1e-6
            e = np.convolve(seg, levinson(list(r), order))[order:len(seg)]
            out[b:b + len(e), c] = e
    return out


def clicks(x):
    """Largest click: the peak prediction error of an 8-sample block against
    the typical error (median) of the 25 blocks before it and of the 25
    after it, whichever is larger, and no less than -70 dBFS; in dB, and
    where.  A click is loud only against both sides; a note's or a drum's
    attack is followed by more of the same error."""
    block, side = 8, 25
    e2 = (prediction_error(x) ** 2).max(axis=1)
    n = len(e2) // block
    blocks = e2[:n * block].reshape(n, block)
    floor = (FULL * 10 ** (-70 / 20.0)) ** 2
    med = np.concatenate([np.full(side + 1, floor), np.median(blocks, axis=1), np.full(side + 1, floor)])
    win = np.lib.stride_tricks.sliding_window_view(med, side)
    before = np.median(win[1:1 + n], axis=1)             # blocks b-25 .. b-1
    after = np.median(win[side + 2:side + 2 + n], axis=1)  # blocks b+1 .. b+25
    ratio = blocks.max(axis=1) / np.maximum(np.maximum(before, after), floor)
    i = int(ratio.argmax())
    return 10 * math.log10(ratio[i]), i * block / RATE


def swing_ratio(x, steps):
    """Largest jump between the last sample of a frame and the first of the
    next against the largest jump between other neighbours, per swing (36
    frames) of the swing phase from its first stolen voice (frame 9) on;
    the worst swing that is heard (RMS above -60 dBFS)."""
    worst, where = 0.0, None
    steps = [f for f in steps if f >= 9]
    for i in range(0, len(steps), 36):
        a, b = steps[i], steps[min(i + 35, len(steps) - 1)]
        seg = x[start(a):start(b + 1)]
        if not len(seg) or np.sqrt((seg ** 2).mean()) < FULL * 1e-3:
            continue
        d = np.abs(np.diff(seg, axis=0)).max(axis=1)
        edge = (np.arange(len(d)) + 1) % CHUNK == 0
        r = d[edge].max() / max(d[~edge].max(), 1.0)
        if r > worst:
            worst, where = r, (a, b)
    return worst, where


def peak_hz(seg):
    """Frequency of the strongest spectral peak (100 Hz - 8 kHz), Hann window,
    zero-padded FFT, parabolic interpolation on the log magnitude."""
    n = 1 << 18
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), n))
    lo, hi = int(100 * n / RATE), int(8000 * n / RATE)
    k = lo + int(spectrum[lo:hi].argmax())
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-12)
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / n


def rise_sound(x, first, off, hard_end):
    """The rising loop's samples: from its first frame to where it stops after
    looping is switched off (the first 10 ms of silence from there)."""
    a = start(first)
    mono = np.abs(x).max(axis=1)
    quiet = 0
    for i in range(start(off), min(hard_end, len(x))):
        quiet = quiet + 1 if mono[i] <= 2 else 0
        if quiet >= RATE // 100:
            return a, i - quiet + 1
    return a, min(hard_end, len(x))


def rise_notes(seg):
    """[(Hz, seconds)] of the notes: 40 ms frames every 10 ms grouped by the
    equal-tempered note of their strongest partial (frames 30 dB below the
    loudest skipped), each note then measured on the middle 80% of its run."""
    mono = seg.mean(axis=1)
    frame, hop = int(0.04 * RATE), int(0.01 * RATE)
    starts = list(range(0, len(mono) - frame, hop))
    rms = [np.sqrt((mono[s:s + frame] ** 2).mean()) for s in starts]
    loud = max(rms) if rms else 0
    runs = []
    for s, r in zip(starts, rms):
        if r < loud * 10 ** (-30 / 20.0):
            runs.append(None)
            continue
        note = int(round(12 * math.log2(peak_hz(mono[s:s + frame]) / 440.0)))
        if runs and runs[-1] and runs[-1][0] == note:
            runs[-1][2] = s + frame
        else:
            runs.append([note, s, s + frame])
    notes = []
    for r in runs:
        if r and r[2] - r[1] >= frame + 2 * hop:
            a, b = r[1] + (r[2] - r[1]) // 10, r[2] - (r[2] - r[1]) // 10
            notes.append((peak_hz(mono[a:b]), (r[2] - r[1]) / RATE))
    return notes


def cents(hz):
    """(nearest pitch class, deviation in cents) from A4 = 440 Hz."""
    semis = 12 * math.log2(hz / 440.0)
    n = int(round(semis))
    return (n + 9) % 12, 100 * (semis - n)


def onset_flux(x, a, b):
    """Spectral flux of samples a to b: for frames of 1024 samples every 512,
    the rises of 24 band levels (dB, 100 Hz - 10 kHz, log spaced) from the
    frame before, summed.  Beats and new notes raise it; held chords do not."""
    mono = x[a:b].mean(axis=1)
    n = 1024
    frames = np.lib.stride_tricks.sliding_window_view(mono, n)[::n // 2]
    spectrum = np.abs(np.fft.rfft(frames * np.hanning(n), axis=1)) ** 2
    edges = np.geomspace(100, 10000, 25) * n / RATE
    bands = np.stack([spectrum[:, int(lo):max(int(hi), int(lo) + 1)].sum(axis=1)
                      for lo, hi in zip(edges[:-1], edges[1:])], axis=1)
    return np.maximum(np.diff(10 * np.log10(bands + 100.0), axis=0), 0).sum(axis=1)


def flux_change(flux, seconds=2.0):
    """For every frame of the flux, |dB| between its mean over the `seconds`
    after and over the `seconds` before."""
    half = int(seconds * RATE / 512)
    cs = np.concatenate([[0.0], np.cumsum(flux)])
    i = np.arange(half, len(flux) - half)
    before, after = cs[i] - cs[i - half], cs[i + half] - cs[i]
    return i, np.abs(10 * np.log10(np.maximum(after, 1e-9) / np.maximum(before, 1e-9)))


# --- the report -------------------------------------------------------------

class Report:
    def __init__(self):
        self.rows = []

    def add(self, what, value, limit, ok):
        self.rows.append((what, value, limit, bool(ok)))

    def failed(self):
        return [r[0] for r in self.rows if not r[3]]


def measure_mix(rep, x, integrated, true_peak):
    rep.add("loudness, integrated", "%.1f LUFS" % integrated, "-18 +/- 2 LUFS",
            LOUDNESS[0] <= integrated <= LOUDNESS[1])
    rep.add("true peak", "%.1f dBTP" % true_peak, "<= %.0f dBTP" % TRUE_PEAK, true_peak <= TRUE_PEAK)
    clipped = int((np.abs(x) >= 32767).sum())
    rep.add("clipped samples", "%d" % clipped, "0", clipped == 0)
    length, at = quiet_stretch(x)
    rep.add("longest stretch below -60 dBFS", "%.1f s (at %.1f s)" % (length, at),
            "<= %.0f s" % SILENCE_LONGEST, length <= SILENCE_LONGEST)
    dc, at = worst_dc(x)
    rep.add("DC, largest 5 s window mean", "%.1f dBFS (at %.0f s)" % (db(dc / FULL), at),
            "< %.0f dBFS" % DC_DB, db(dc / FULL) < DC_DB)
    burst, at = clicks(x)
    rep.add("clicks, largest unpredicted burst over both sides", "%.1f dB (at %.3f s)" % (burst, at),
            "<= %.0f dB" % CLICK_DB, burst <= CLICK_DB)


def measure_swing(rep, x, timeline):
    ratio, where = swing_ratio(x, timeline.swing_steps())
    rep.add("title swing: frame-boundary jump / largest elsewhere",
            "%.2f (frames %d-%d)" % ((ratio,) + where) if where else "no swing",
            "<= %.1f" % SWING_RATIO, where and ratio <= SWING_RATIO)


def step_text(s):
    """A step between pitch classes (0..11) as the nearer way round."""
    return "+%d" % s if 0 < s <= 6 else "-%d" % (12 - s) if s else "0"


def measure_rises(rep, x, timeline):
    cues = sorted(f for k, f, o, _, _ in timeline.events if k == "play" and o != SWING)
    for n, (first, off) in enumerate(timeline.rises(), 1):
        nxt = min([f for f in cues if f > off] or [timeline.frames + 1])
        a, b = rise_sound(x, first, off, start(nxt))
        seg = x[a:b]
        peak = np.abs(seg).max() or 1.0
        head = db(np.abs(seg[:RATE // 1000]).max() / peak)
        tail = db(np.abs(seg[-(RATE // 1000):]).max() / peak)
        rep.add("rise %d: first / last ms against its peak" % n, "%.0f / %.0f dB" % (head, tail),
                "<= %.0f dB" % RISE_EDGE_DB, head <= RISE_EDGE_DB and tail <= RISE_EDGE_DB)
        pcs = [cents(f) for f, _ in rise_notes(seg)]
        worst = max((c for _, c in pcs), key=abs) if pcs else float("inf")
        rep.add("rise %d: worst tuning of its notes" % n, "%+.1f cents (%d notes)" % (worst, len(pcs)),
                "+/- %.0f cents" % RISE_CENTS, pcs and abs(worst) <= RISE_CENTS)
        steps = [(q - p) % 12 for (p, _), (q, _) in zip(pcs, pcs[1:])]
        outside = sorted(set(NOTE[p] for p, _ in pcs if p not in MAJOR))
        rep.add("rise %d: keeps rising in C major" % n,
                "steps %s%s" % (" ".join(step_text(s) for s in steps[:8]),
                                "; outside the key: " + " ".join(outside) if outside else ""),
                "every step up, every note in the key", steps and all(0 < s <= 6 for s in steps) and not outside)


def measure_flybys(rep, x, timeline, momentary, hero):
    W, H = hero
    for n, ((first, end), (x0, y0, dx, dy)) in enumerate(zip(timeline.flybys(), FLYBY_PATHS), 1):
        t0, t1 = (first - 1) / 60.0, (end - 1) / 60.0
        loud = [(t, m) for t, m in momentary if t0 + 0.2 <= t <= t1 - 0.2]
        t_loud = max(loud, key=lambda p: p[1])[0] - t0 if loud else float("nan")
        # steps on which the hero's centre is in the middle third of the screen both ways
        middle = [k for k in range(1, end - first)
                  if 640 / 3.0 <= x0 + dx * k + W / 2.0 <= 1280 / 3.0 and 160 <= y0 + dy * k + H / 2.0 <= 320]
        lo, hi = (middle[0] / 60.0, (middle[-1] + 1) / 60.0) if middle else (0, 0)
        rep.add("fly-by %d: loudest, s into the scene" % n, "%.2f s" % t_loud,
                "hero in the middle third %.2f-%.2f s" % (lo, hi), lo <= t_loud <= hi)
        tail = db(np.sqrt((x[start(end) - RATE // 2:start(end)] ** 2).mean()) / FULL)
        rep.add("fly-by %d: its last 0.5 s" % n, "%.1f dBFS" % tail, ">= %.0f dBFS" % FLYBY_TAIL_DB,
                tail >= FLYBY_TAIL_DB)


def measure_finale(rep, x, timeline):
    cue = timeline.plays(FINALE)
    if not cue:
        rep.add("finale", "no finale cue in the log", "one", False)
        return
    first, end = cue[0], start(timeline.frames + 1)
    levels = block_rms(x[start(first):end], RATE // 100)
    loud = np.nonzero(levels >= FULL * 10 ** (-40 / 20.0))[0]
    gone = (len(levels) - 1 - loud[-1]) / 100.0 if len(loud) else float("inf")
    last = db(np.abs(x[end - RATE // 1000:end]).max() / FULL)
    rep.add("finale: sounds until before the last frame", "%.2f s, last ms %.0f dBFS" % (gone, last),
            "<= %.2f s, last ms <= %.0f dBFS" % (FINALE_END, FINALE_LAST_MS_DB),
            gone <= FINALE_END and last <= FINALE_LAST_MS_DB)
    # The score cue of the first score card plays alone: what the mix holds
    # beyond it while the same cue plays in the finale is the finale's own.
    again = timeline.plays(SCORE, first)
    alone = [f for f in timeline.plays(SCORE) if f < first]
    if again and alone:
        n = int(1.6 * RATE)
        e_break = (x[start(again[0]):start(again[0]) + n] ** 2).sum()
        e_score = (x[start(alone[0]):start(alone[0]) + n] ** 2).sum()
        under = 10 * math.log10(max(e_break - e_score, e_score * 1e-6) / e_score)
        rep.add("finale under the score at step 400", "%.1f dB against the score" % under,
                "<= %.0f dB" % BREAK_DB, under <= BREAK_DB)
    rows, change = flux_change(onset_flux(x, start(first), end))
    section = (FINALE_SECTION_STEP - 1) * CHUNK / 512.0
    here = change[np.abs(rows - section) <= 0.35 * RATE / 512].max()
    median = max(float(np.median(change)), 1e-9)
    rep.add("finale: change of section at step %d" % FINALE_SECTION_STEP,
            "onset rate changes %.1f dB, %.1fx the finale's median" % (here, here / median),
            ">= %.0fx" % SECTION_CHANGE, here / median >= SECTION_CHANGE)


def measure(x, timeline, hero):
    """All figures of the recording x (an (n, 2) array) as a Report."""
    rep = Report()
    integrated, true_peak, momentary = ebur128(x)
    measure_mix(rep, x, integrated, true_peak)
    measure_swing(rep, x, timeline)
    measure_rises(rep, x, timeline)
    measure_flybys(rep, x, timeline, momentary, hero)
    measure_finale(rep, x, timeline)
    return rep


def print_report(rep, markdown):
    if markdown:
        print("| figure | measured | limit | |")
        print("|---|---|---|---|")
        for what, value, limit, ok in rep.rows:
            print("| %s | %s | %s | %s |" % (what, value, limit, "ok" if ok else "**FAIL**"))
    else:
        for what, value, limit, ok in rep.rows:
            print("%-5s %-52s %-40s %s" % ("ok" if ok else "FAIL", what, value, limit))


def main(argv):
    p = argparse.ArgumentParser(description="The figures of the demo's sound, from a moxu-record recording.")
    p.add_argument("recording", help="moxu-record --wav FILE, or a video it wrote")
    p.add_argument("--log", required=True, help="the capture log of the same run (moxu-record --log FILE)")
    p.add_argument("--hero", default=os.path.join(ROOT, "data", "objects", "hero.bmp"),
                   help="the hero's bitmap, for its size (default: data/objects/hero.bmp)")
    p.add_argument("--markdown", action="store_true", help="print a Markdown table")
    a = p.parse_args(argv)
    try:
        timeline = Timeline(a.log)
        x = load_pcm(a.recording)
        if len(x) != timeline.frames * CHUNK:
            raise Unusable("%s holds %d sample frames, the log's %d frames need %d"
                           % (a.recording, len(x), timeline.frames, timeline.frames * CHUNK))
        rep = measure(x, timeline, hero_size(a.hero))
    except (Unusable, OSError) as e:
        sys.stderr.write("sound_report: %s\n" % e)
        return 2
    print_report(rep, a.markdown)
    return 1 if rep.failed() else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
