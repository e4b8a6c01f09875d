#!/usr/bin/env python3
"""A tiny deterministic synthesiser for the demo's sound effects.

usage: synth.py recipes.json OUTDIR [name ...]

Each recipe is a list of layers mixed together, then levelled:
  tone    - a wave ("sine", "soft_square", "triangle", "bell") gliding
            exponentially from f0 to f1, with an envelope
  noise   - white noise (fixed seed) through a band-pass whose centre glides
            from f0 through optional fmid to f1
  swish   - the title's re-triggered swish (see swish())
  shepard - a loop of Shepard tones (see shepard())
  doppler - a pass-by: band noise and a tone under a distance law and a
            Doppler fall (see doppler())
Envelopes: attack seconds, then "decay" (exponential time constant) or
"hann" (a raised-cosine window over the whole layer).  Every mix goes through
a high-pass well below hearing (highpass_hz, default 10 Hz), run round the
loop for a loop so its seam stays continuous, and is levelled to a target
RMS (dBFS) with a peak ceiling, or to a peak.
Output: 16-bit mono 44100 Hz WAV.
"""
import json
import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

RATE = 44100
TAU = 2.0 * math.pi
NOTE_NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def wave(kind, ph, t=0.0):
    """ph: phase in cycles; t: seconds into the note (for the bell's partials)."""
    x = TAU * ph
    if kind == "sine":
        return math.sin(x)
    if kind == "soft_square":  # the first odd harmonics of a square: chip-like, no aliasing
        return math.sin(x) + math.sin(3 * x) / 3.0 + math.sin(5 * x) / 6.0 + math.sin(7 * x) / 12.0
    if kind == "triangle":
        return (8 / math.pi ** 2) * (math.sin(x) - math.sin(3 * x) / 9.0 + math.sin(5 * x) / 25.0)
    if kind == "bell":  # inharmonic partials, the higher ones dying away sooner
        return (math.sin(x) + 0.5 * math.exp(-t / 0.3) * math.sin(2.76 * x)
                + 0.3 * math.exp(-t / 0.08) * math.sin(5.4 * x))
    raise SystemExit("unknown wave " + kind)


def envelope(layer, i, n):
    t = i / float(RATE)
    a = layer.get("attack", 0.002)
    e = 1.0
    if a > 0 and t < a:
        e = 0.5 - 0.5 * math.cos(math.pi * t / a)
    kind = layer.get("env", "decay")
    if kind == "decay":
        e *= math.exp(-max(0.0, t - a) / layer.get("decay", 0.2))
        # a short fade at the very end so nothing is cut off with a click
        tail = int(0.03 * RATE)
        if n - i < tail:
            e *= (n - i) / float(tail)
    elif kind == "hann":
        p = layer.get("peak_at", 0.5)  # where the window peaks, 0..1 of the layer
        u = i / float(max(1, n - 1))
        if u < p:
            e = 0.5 - 0.5 * math.cos(math.pi * u / p)
        else:
            e = 0.5 + 0.5 * math.cos(math.pi * (u - p) / (1.0 - p))
    return e


def ramp(i, n):
    """Raised cosine from 0 (i = 0) to 1 (i = n)."""
    return 1.0 if i >= n else 0.5 - 0.5 * math.cos(math.pi * i / float(n))


def glide(f0, f1, u, fmid=None):
    if fmid is None:
        return f0 * (f1 / f0) ** u
    if u < 0.5:
        return f0 * (fmid / f0) ** (2 * u)
    return fmid * (f1 / fmid) ** (2 * u - 1)


def bandpass_coeffs(fc, q):
    """RBJ band-pass (0 dB peak): b0, b2 (b1 = 0), a1, a2."""
    w0 = TAU * fc / RATE
    alpha = math.sin(w0) / (2 * q)
    a0 = 1 + alpha
    return alpha / a0, -alpha / a0, -2 * math.cos(w0) / a0, (1 - alpha) / a0


def band_noise(n, rng, centre, q):
    """n samples of white noise through a band-pass whose centre is
    centre(i) Hz at sample i."""
    out = [0.0] * n
    x1 = x2 = y1 = y2 = 0.0
    for i in range(n):
        b0, b2, a1, a2 = bandpass_coeffs(centre(i), q)
        x0 = rng.uniform(-1.0, 1.0)
        y0 = b0 * x0 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x0, y1, y0
        out[i] = y0
    return out


def highpass(x, fc, loop=False):
    """Second-order Butterworth high-pass.  For a loop the filter runs round
    it twice and keeps the second turn, whose start continues the end."""
    w0 = TAU * fc / RATE
    alpha = math.sin(w0) / math.sqrt(2.0)
    c = math.cos(w0)
    a0 = 1 + alpha
    b0 = b2 = (1 + c) / 2 / a0
    b1 = -(1 + c) / a0
    a1, a2 = -2 * c / a0, (1 - alpha) / a0
    x1 = x2 = y1 = y2 = 0.0
    out = [0.0] * len(x)
    for turn in range(2 if loop else 1):
        for i, x0 in enumerate(x):
            y0 = b0 * x0 + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
            x2, x1, y2, y1 = x1, x0, y1, y0
            out[i] = y0
    return out


def tone(layer):
    n = int(layer["dur"] * RATE)
    out = [0.0] * n
    ph = 0.0
    vib = layer.get("vibrato", [0, 0])  # [Hz, depth as a frequency ratio]
    for i in range(n):
        u = i / float(n)
        f = glide(layer["f0"], layer.get("f1", layer["f0"]), u, layer.get("fmid"))
        if vib[0]:
            f *= 1.0 + vib[1] * math.sin(TAU * vib[0] * i / RATE)
        out[i] = wave(layer.get("wave", "sine"), ph, i / float(RATE)) * envelope(layer, i, n)
        ph += f / RATE
    return out


def noise(layer, rng):
    n = int(layer["dur"] * RATE)
    f0, f1, fmid = layer["f0"], layer.get("f1", layer["f0"]), layer.get("fmid")
    out = band_noise(n, rng, lambda i: glide(f0, f1, i / float(n), fmid), layer.get("q", 1.0))
    return [v * envelope(layer, i, n) for i, v in enumerate(out)]


def swish(layer, rng):
    """The title plays this sample afresh on every frame at a rate r that
    falls from 0.5 to 0, and the mixer's eight voices are all taken, so each
    voice is stolen (stopped dead) exactly eight frames (5880 output samples)
    after its start, at sample position 5880 * d / 256 for its rate step d.
    A carrier of 44100 * 256 / (2 * 5880) = 960 Hz is zero at every one of
    those positions, so the stolen voice always stops at a zero and the
    restarts overlap into one swish with no edge at the frame boundaries.
    Voices at a low rate reach only the start of the sample, so a level that
    grows along it makes the swish fade as the swing dies; the first
    `silent` samples are exact zeros for the voices left crawling at the
    smallest rates (or standing still at rate 0) after the swing.
    Each stolen voice has played a start of the sample up to one of those
    zeros; zero_cells() makes every such start sum to zero, so the voices
    leave no DC behind."""
    n = int(layer["dur"] * RATE)
    silent = layer["silent"]
    fade = int(layer.get("fade_out", 0.002) * RATE)
    air = band_noise(n, rng, lambda i: layer["f"], layer.get("q", 0.7))
    out = [0.0] * n
    for i in range(silent, n):
        u = (i - silent) / float(n - silent)
        e = ramp(i - silent, int(layer.get("onset", 0.004) * RATE)) * u ** layer.get("growth", 1.0)
        e *= ramp(n - 1 - i, fade)
        out[i] = e * air[i] * math.sin(TAU * layer["carrier"] * i / RATE)
    return out


def zero_cells(x, cell):
    """Makes the sum of x between consecutive multiples of `cell` samples
    zero by taking off a raised-cosine bump that is zero at both ends, so
    every start of x that ends at such a multiple sums to zero as well."""
    out = list(x)
    k = 0
    while k * cell < len(x):
        a, b = k * cell, (k + 1) * cell
        idx = range(int(math.ceil(a)), min(int(math.floor(b)) + 1, len(x)))
        w = [math.sin(math.pi * (i - a) / cell) ** 2 for i in idx]
        if sum(w) > 0:
            g = sum(x[i] for i in idx) / sum(w)
            for i, wi in zip(idx, w):
                out[i] -= g * wi
        k += 1
    return out


def note_hz(name):
    """'C5', 'F#4' -> Hz, equal temperament, A4 = 440."""
    pc = NOTE_NAMES[name[0]] + name.count("#") - name.count("b")
    octave = int(name.lstrip("ABCDEFG#b"))
    return 440.0 * 2 ** ((12 * (octave + 1) + pc - 69) / 12.0)


def shepard(layer):
    """Notes of octave-spaced partials under one fixed bell over log
    frequency, so a figure that climbs through the octave ends where it
    began and, looped, seems to rise for ever.  Every note starts and ends
    at zero (an attack of a few ms, a release of some ms), so note changes,
    the loop seam and the end of a pass are all quiet."""
    n = int(round(layer["note"] * RATE))
    attack = int(layer.get("attack", 0.006) * RATE)
    release = int(layer.get("release", 0.02) * RATE)
    centre, width = layer["centre"], layer["width"]  # Hz, octaves (standard deviation)
    out = []
    for name in layer["notes"]:
        f = note_hz(name)
        while f > layer["lowest"]:
            f /= 2.0
        parts = []
        while f < layer["highest"]:
            if f >= layer["lowest"]:
                parts.append((f, math.exp(-0.5 * (math.log(f / centre, 2) / width) ** 2)))
            f *= 2.0
        for i in range(n):
            t = i / float(RATE)
            e = ramp(i, attack) * ramp(n - 1 - i, release)
            e *= layer.get("sustain", 0.6) + (1 - layer.get("sustain", 0.6)) * math.exp(-t / layer.get("decay", 0.1))
            out.append(e * sum(a * math.sin(TAU * f * t) for f, a in parts))
    return out


def doppler(layer, rng):
    """A source passing by: closest at `pass_at` seconds, its level falling
    off as 1 / distance on either side (`spread`: the seconds in which the
    distance grows by the closest distance), its pitch falling from
    1 + shift to 1 - shift times its own as it goes by."""
    n = int(layer["dur"] * RATE)
    tp, tau, shift = layer["pass_at"], layer["spread"], layer["shift"]

    def at(i):
        u = (i / float(RATE) - tp) / tau
        c = u / math.sqrt(1 + u * u)        # cosine of the angle to the source
        return 1 / math.sqrt(1 + u * u), 1 - shift * c

    fade_in, fade_out = int(layer["fade_in"] * RATE), int(layer["fade_out"] * RATE)
    out = [0.0] * n
    for fc, q, gain in layer["bands"]:
        part = band_noise(n, rng, lambda i: fc * at(i)[1], q)
        for i in range(n):
            out[i] += gain * part[i]
    ph = 0.0
    f0, tone_gain = layer["tone"]
    for i in range(n):
        level, pitch = at(i)
        out[i] += tone_gain * wave("triangle", ph)
        ph += f0 * pitch / RATE
        out[i] *= level * ramp(i, fade_in) * ramp(n - 1 - i, fade_out)
    return out


def render(recipe, seed):
    rng = random.Random(seed)
    total = int(recipe.get("length", 0) * RATE)
    mix = [0.0] * total
    for layer in recipe["layers"]:
        kind = layer["type"]
        if kind == "tone":
            part = tone(layer)
        elif kind == "noise":
            part = noise(layer, rng)
        elif kind == "swish":
            part = swish(layer, rng)
        elif kind == "doppler":
            part = doppler(layer, rng)
        elif kind == "shepard":
            part = shepard(layer)
        else:
            raise SystemExit("unknown layer type " + kind)
        start = int(layer.get("start", 0.0) * RATE)
        if not total:  # no length given: the first layer sets it
            total = start + len(part)
            mix = [0.0] * total
        g = layer.get("gain", 1.0)
        for i, v in enumerate(part):
            if start + i < total:
                mix[start + i] += g * v
    mix = highpass(mix, recipe.get("highpass_hz", 10.0), loop=recipe.get("loop", False))
    for layer in recipe["layers"]:
        if layer["type"] == "swish":
            mix = zero_cells(mix, RATE / (2.0 * layer["carrier"]))
    return mix


def level(mix, recipe):
    peak = max(abs(v) for v in mix) or 1.0
    rms = math.sqrt(sum(v * v for v in mix) / len(mix)) or 1.0
    ceiling = 10 ** (recipe.get("ceiling_db", -1.5) / 20.0)
    if "rms_db" in recipe:
        g = 10 ** (recipe["rms_db"] / 20.0) / rms
        if peak * g > ceiling:
            g = ceiling / peak
    else:
        g = 10 ** (recipe.get("peak_db", -6.0) / 20.0) / peak
    return [v * g for v in mix]


def main():
    recipes_path, outdir = sys.argv[1], sys.argv[2]
    with open(recipes_path) as f:
        recipes = json.load(f)
    wanted = sys.argv[3:] or [k for k in recipes if not k.startswith("_")]
    for seed, name in enumerate(sorted(recipes)):
        if name not in wanted:
            continue
        recipe = recipes[name]
        mix = level(render(recipe, 1000 + seed), recipe)
        path = os.path.join(outdir, name + ".wav")
        common.write_wav(path, mix, RATE)
        peak = max(abs(v) for v in mix)
        rms = math.sqrt(sum(v * v for v in mix) / len(mix))
        print("%-8s %5.3f s  peak %6.1f dBFS  rms %6.1f dBFS" % (
            name, len(mix) / float(RATE), 20 * math.log10(peak), 20 * math.log10(rms)))


if __name__ == "__main__":
    main()
