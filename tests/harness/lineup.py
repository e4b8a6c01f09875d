#!/usr/bin/env python3
"""lineup.py - where the stretches of moxu-capture's mix land in a recording
of the demo's sound (a sink's monitor, a page's tap), found by
correlation, wherever they land: the sound clock resamples by a ratio a
little off 1, so the samples are alike to the mix's, not the same.

  locate(rec, spectrum, size, w)   where window w best matches rec, its
                                   score (normalised correlation), and the
                                   best score elsewhere
  find_chunks(rec, mix, frames, times)
                                   (frame, sample frame of rec, score) for
                                   each frame whose 2048 sample frames of
                                   the mix from its chunk on are loud and
                                   found in one place only: near where the
                                   last one found and the time between
                                   their frames (times: frame -> s, where
                                   known) put it, else anywhere

As a program, for the browser tests (node, which has no numpy):

  lineup.py --tap FILE --rate HZ --mix FILE --every N [--times FILE.json]
            --out FILE.json

  lineup.py --tap FILE --rate HZ --mix FILE --probe F,... --near AT,...
            [--within N] --out FILE.json

reads the tap (s16 stereo at HZ), the mix (s16 stereo at 44100) and when
each frame was shown ({frame: ms}, from the page's log: only those frames
are looked up), and
writes { found: [[frame, at, score]], silences: [[at, frames, playing]],
sounding: [first, last] }: the chunks of frames 1, 1 + N, ... found in the
tap (frames counted from 1, `at` in the tap's sample frames at 44100), and
each run of 64 or more silent sample frames of the tap between its first
sound and its last, with the share of the mix's samples that sound (above
-66 dBFS, which the resampler does not round to nothing) where the chunks
found around it put the run (a pause of the sound where the mix plays, a
gap, is near 1; the mix's own silence 0).  With --probe, it looks each
frame F's stretch of the mix up near AT (the tap's sample frames at 44100:
within N of it, a quarter of a second unless told) however alike the mix
is elsewhere (a looping sound), and writes
{ probes: [[frame, at, score, loud]] }: where it matches best there, how
well, and whether that stretch of the mix is loud enough to tell.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.system_numpy import numpy                 # noqa: E402
np = numpy()
from harness.sound_line import CHUNK, LOUD, RATE, WINDOW, smooth, unique  # noqa: E402

NEAR = RATE // 4               # a window is looked for this near where the last one puts it first
SILENT_RUN = 64
AUDIBLE = 16                   # both channels summed: -66 dBFS


def locate(rec, spectrum, size, window):
    """Where `window` best matches the recording, and how well (normalised
    correlation, 1 for the same samples) against the best match elsewhere."""
    corr = np.fft.irfft(spectrum * np.conj(np.fft.rfft(window, size)), size)[:len(rec) - len(window)]
    energy = np.cumsum(np.concatenate(([0.0], rec * rec)))
    local = energy[len(window):len(window) + len(corr)] - energy[:len(corr)]
    ncc = corr / np.sqrt(np.maximum(local, 1e-9) * float(np.dot(window, window)))
    best = int(np.argmax(ncc))
    away = ncc.copy()
    away[max(0, best - RATE // 20):best + RATE // 20] = -1
    return best, float(ncc[best]), float(away.max())


class Recording:
    """A recording to look windows up in: the whole of it, or near a place."""

    def __init__(self, rec):
        self.rec = rec
        self.size = 1 << int(np.ceil(np.log2(len(rec) + WINDOW)))
        self.spectrum = None

    def whole(self, window):
        if self.spectrum is None:
            self.spectrum = np.fft.rfft(self.rec, self.size)
        return locate(self.rec, self.spectrum, self.size, window)

    def near(self, window, at, radius=NEAR):
        lo = max(0, at - radius)
        part = self.rec[lo:at + radius + len(window)]
        if len(part) <= 2 * len(window):
            return 0, 0.0, 1.0
        size = 1 << int(np.ceil(np.log2(len(part) + len(window))))
        best, score, other = locate(part, np.fft.rfft(part, size), size, window)
        return lo + best, score, other


def find_chunks(rec, mix, frames, times=None):
    """(frame, sample frame of rec, score) for each frame (from 1) whose
    stretch of the mix is loud and found in one place only: near where the
    chunk found last and the time between the two frames put it (the
    chunks between them where that is not known), else anywhere."""
    times = times or {}
    rec = smooth(rec)
    mix = smooth(mix)
    look = Recording(rec)
    found = []
    for frame in frames:
        start = (frame - 1) * CHUNK
        window = mix[start:start + WINDOW]
        if len(window) < WINDOW or np.sqrt(np.mean(window * window)) < LOUD:
            continue
        score, other = 0.0, 1.0
        if found:
            f0, at0, _ = found[-1]
            if frame in times and f0 in times:
                at, score, other = look.near(window, at0 + round((times[frame] - times[f0]) * RATE))
            else:
                at, score, other = look.near(window, at0 + (frame - f0) * CHUNK)
        if not unique(score, other):
            at, score, other = look.whole(window)
        if unique(score, other):
            found.append((frame, at, score))
    return found


def silences(rec, first, last):
    """Runs of SILENT_RUN or more silent sample frames in rec[first:last]:
    (start, length)."""
    quiet = np.concatenate(([False], rec[first:last] == 0, [False]))
    edges = np.flatnonzero(np.diff(quiet.astype(np.int8)))
    runs = []
    for begin, end in zip(edges[0::2], edges[1::2]):
        if end - begin >= SILENT_RUN:
            runs.append((first + int(begin), int(end - begin)))
    return runs


def mono(path):
    data = np.fromfile(path, dtype="<i2").astype(np.float64)
    return data[:len(data) // 2 * 2].reshape(-1, 2).sum(axis=1)


def main():
    args = dict(zip(sys.argv[1::2], sys.argv[2::2]))
    tap = mono(args["--tap"])
    rate = int(args["--rate"])
    mix = mono(args["--mix"])
    every = int(args.get("--every", "10"))
    sounding = np.flatnonzero(tap)
    first, last = (int(sounding[0]), int(sounding[-1]) + 1) if len(sounding) else (0, 0)
    gaps = silences(tap, first, last)
    if rate != RATE:
        # The tap at the mix's rate, for the correlation.
        tap = np.interp(np.arange(0, len(tap), rate / RATE), np.arange(len(tap)), tap)
    scale = RATE / rate
    if "--probe" in args:
        look, smix = Recording(smooth(tap)), smooth(mix)
        radius = int(args.get("--within", NEAR))
        probes = []
        for frame, near in zip(args["--probe"].split(","), args["--near"].split(",")):
            start = (int(frame) - 1) * CHUNK
            window = smix[start:start + WINDOW]
            if len(window) < WINDOW or np.sqrt(np.mean(window * window)) < LOUD:
                probes.append([int(frame), int(near), 0.0, False])
                continue
            at, score, _ = look.near(window, int(near), radius)
            probes.append([int(frame), int(at), round(score, 4), True])
        with open(args["--out"], "w") as f:
            json.dump({"probes": probes}, f)
        return
    times = {}
    if "--times" in args:
        with open(args["--times"]) as f:
            times = {int(k): v / 1000 for k, v in json.load(f).items()}
    # Only the frames whose chunks were handed (the mix goes on past the
    # run, and plays some sounds again later).
    frames = [f for f in range(1, len(mix) // CHUNK + 1, every) if not times or f in times]
    found = find_chunks(tap, mix, frames, times)
    quiet = []
    if len(found) >= 2:
        ats = np.array([at for _, at, _ in found], dtype=np.float64)
        starts = np.array([(f - 1) * CHUNK for f, _, _ in found], dtype=np.float64)
        for begin, length in gaps:
            # Where in the mix the run stands, by the chunks found around it
            # (beyond the first or the last, a sample frame a sample frame).
            at = begin * scale
            if at < ats[0]:
                here = int(starts[0] - (ats[0] - at))
            elif at > ats[-1]:
                here = int(starts[-1] + (at - ats[-1]))
            else:
                here = int(np.interp(at, ats, starts))
            here = max(0, here)
            span = mix[here:here + round(length * scale)]
            quiet.append((round(begin * scale), round(length * scale),
                          round(float(np.mean(np.abs(span) > AUDIBLE)), 3) if len(span) else 0.0))
    else:
        quiet = [(round(b * scale), round(n * scale), -1.0) for b, n in gaps]
    with open(args["--out"], "w") as f:
        json.dump({"found": [[int(a), int(b), round(c, 3)] for a, b, c in found],
                   "silences": quiet, "sounding": [round(first * scale), round(last * scale)]}, f)


if __name__ == "__main__":
    main()
