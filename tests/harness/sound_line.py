"""sound_line.py - a recording of the demo's sound lined up with
moxu-capture's mix of the same frames.

Each chunk of the mix (frame n's 735 sample frames) is looked for in the
whole recording by normalised correlation, wherever it lands; a chunk found
at sample r of the recording whose frame was shown at t is off its picture
by r / 44100 - t, and the recording's clock is the sound server's, which
plays a little off 44100 Hz of the machine's: so the chunks of a stretch
where the sound is known to follow its frames make a line r = a + b t, and
every other chunk is held to that line.  Used by the desktop's sound clock
test (tests/sound_clock/desktop.py) and the Windows build's under wine
(tests/windows/wine_cases.py).

  found(rec, mix, frames, ...)  (frame, sample) of each chunk found in one
                                place only, every `step` frames
  last_found(rec, mix, frames)  the last chunks: where a stretch four to
                                seven chunks before the end is, and whether
                                the last chunk is heard after it
  line(times, found)            (a, b) through the chunks given
  off_ms(times, found, a, b)    each chunk's distance from the line, ms
  mono_sum(raw)                 s16 stereo bytes or samples as one float
                                channel (left + right)
"""
from .system_numpy import numpy

np = numpy()

RATE = 44100
CHUNK = 735
WINDOW = 2048          # sample frames of the mix looked up at a time
LOUD = 300             # a window quieter than this (RMS of L + R) is not looked up


def mono_sum(samples):
    a = np.asarray(samples, dtype=np.float64)
    return a[:len(a) // 2 * 2].reshape(-1, 2).sum(axis=1)


def smooth(x):
    """Below 5 kHz: a noise-like sound resampled by a ratio a little off 1
    (the rate control) stays alike to its source there, sample for sample
    over a window, where its top octaves drift apart."""
    return np.convolve(x, np.ones(8) / 8, mode="same")


class Search:
    """The recording, smoothed and transformed once for every lookup."""

    def __init__(self, rec):
        self.rec = smooth(rec)
        self.size = 1 << int(np.ceil(np.log2(len(self.rec) + WINDOW)))
        self.spectrum = np.fft.rfft(self.rec, self.size)
        self.energy = np.cumsum(np.concatenate(([0.0], self.rec * self.rec)))

    def locate(self, window):
        """Where `window` best matches the recording, and how well
        (normalised correlation, 1 for the same samples) against the best
        match elsewhere."""
        corr = np.fft.irfft(self.spectrum * np.conj(np.fft.rfft(window, self.size)),
                            self.size)[:len(self.rec) - len(window)]
        local = self.energy[len(window):len(window) + len(corr)] - self.energy[:len(corr)]
        ncc = corr / np.sqrt(np.maximum(local, 1e-9) * float(np.dot(window, window)))
        best = int(np.argmax(ncc))
        away = ncc.copy()
        away[max(0, best - RATE // 20):best + RATE // 20] = -1
        return best, float(ncc[best]), float(away.max())


def unique(score, other):
    return score >= 0.6 and other <= 0.6 * score


def found(rec, mix, frames, first=60, step=20, search=None):
    """(frame, sample of the recording) of each chunk from `first` on,
    every `step`, whose stretch of the mix is loud and found in one place
    only (frames counted from 0)."""
    search = search or Search(rec)
    mix = smooth(mix)
    hits = []
    for frame in range(first, frames - WINDOW // CHUNK - 1, step):
        window = mix[frame * CHUNK:frame * CHUNK + WINDOW]
        if np.sqrt(np.mean(window * window)) < LOUD:
            continue
        at, score, other = search.locate(window)
        if unique(score, other):
            hits.append((frame, at))
    return hits


def last_found(rec, mix, frames, search=None):
    """The last chunks, which play out after the demo has ended: (frame,
    sample) of a stretch four to seven chunks before the end, the first of
    those found in one place, or None where none is; and whether the last
    chunk is heard after it, as loud as the mix, to its end (less the fade
    as the queue runs dry).  A stretch that spans a splice or a pad (the
    rate control's answer to a hiccup of the device's thread) matches
    nowhere well, so the earlier ones are tried; the last chunk is then
    looked for within a chunk of where that stretch puts it, as a splice
    moves it by less."""
    search = search or Search(rec)
    mix = smooth(mix)
    for last in range(frames - 4, frames - 8, -1):
        at, score, other = search.locate(mix[last * CHUNK:last * CHUNK + WINDOW])
        if unique(score, other):
            break
    else:
        return None, False
    end = mix[(frames - 1) * CHUNK:len(mix) - 128]
    guess = at + (frames - 1 - last) * CHUNK
    starts = [r for r in range(guess - CHUNK, guess + CHUNK + 1)
              if r >= 0 and r + len(end) <= len(search.rec)]
    if not starts:
        return (last, at), False
    e = search.energy
    best = max(starts, key=lambda r: float(np.dot(search.rec[r:r + len(end)], end)) /
               np.sqrt(max(e[r + len(end)] - e[r], 1e-9)))
    heard = search.rec[best:best + len(end)]
    loud = np.sqrt(np.mean(heard * heard)) >= 0.5 * np.sqrt(np.mean(end * end))
    return (last, at), bool(loud)


def line(times, hits):
    """The line r = a + b (t - times[0]) through the chunks given."""
    f = np.array([f for f, _ in hits])
    b, a = np.polyfit(times[f] - times[0], np.array([at for _, at in hits], dtype=float), 1)
    return a, b


def off_ms(times, hits, a, b):
    """Each chunk's distance from the line, in ms: [(frame, ms)]."""
    return [(f, (at - (a + b * (times[f] - times[0]))) / b * 1000) for f, at in hits]
