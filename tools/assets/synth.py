#!/usr/bin/env python3
"""A tiny deterministic synthesiser for the demo's sound effects.

usage: synth.py recipes.json OUTDIR [name ...]

Each recipe is a list of layers mixed together, then levelled:
  tone   - a wave ("sine", "soft_square", "triangle", "bell") gliding
           exponentially from f0 to f1, with an envelope
  noise  - white noise (fixed seed) through a band-pass whose centre glides
           from f0 through optional fmid to f1
  loop   - notes of whole cycles each, for a seamless loop (see make_loop)
Envelopes: attack seconds, then "decay" (exponential time constant) or
"hann" (a raised-cosine window over the whole layer).  The mix is made free
of DC and levelled to a target RMS (dBFS) with a peak ceiling, or to a peak.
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


def glide(f0, f1, u, fmid=None):
    if fmid is None:
        return f0 * (f1 / f0) ** u
    if u < 0.5:
        return f0 * (fmid / f0) ** (2 * u)
    return fmid * (f1 / fmid) ** (2 * u - 1)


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
    out = [0.0] * n
    q = layer.get("q", 1.0)
    x1 = x2 = y1 = y2 = 0.0
    for i in range(n):
        u = i / float(n)
        fc = glide(layer["f0"], layer.get("f1", layer["f0"]), u, layer.get("fmid"))
        w0 = TAU * fc / RATE
        alpha = math.sin(w0) / (2 * q)
        a0 = 1 + alpha
        b0, b2 = alpha / a0, -alpha / a0
        a1, a2 = -2 * math.cos(w0) / a0, (1 - alpha) / a0
        x0 = rng.uniform(-1.0, 1.0)
        y0 = b0 * x0 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x0, y1, y0
        out[i] = y0 * envelope(layer, i, n)
    return out


def make_loop(layer):
    """Notes laid end to end, each a whole number of cycles starting at phase
    0, so every note boundary and the loop seam fall on a rising zero
    crossing: the loop point is continuous in value and slope."""
    out = []
    for note in layer["notes"]:
        f, dur = note
        n = int(round(dur * RATE))
        cycles = max(1, int(round(f * n / RATE)))
        fexact = cycles * RATE / float(n)
        sub = layer.get("sub", 0.0)
        swell = layer.get("swell", 0.0)
        for i in range(n):
            t = i / float(RATE)
            ph = fexact * t
            # a swell inside each note that is the same at both of its ends,
            # so the level never jumps from one note to the next
            e = 1.0 + swell * math.sin(math.pi * i / n) ** 2
            v = wave(layer.get("wave", "sine"), ph)
            if sub:
                v += sub * math.sin(TAU * ph / 2.0) if cycles % 2 == 0 else 0.0
            out.append(v * e)
    return out


def render(recipe, seed):
    rng = random.Random(seed)
    total = int(recipe["length"] * RATE)
    mix = [0.0] * total
    for layer in recipe["layers"]:
        if layer["type"] == "tone":
            part = tone(layer)
        elif layer["type"] == "noise":
            part = noise(layer, rng)
        elif layer["type"] == "loop":
            part = make_loop(layer)
            total = len(part)
            mix = mix[:total] + [0.0] * max(0, total - len(mix))
        else:
            raise SystemExit("unknown layer type " + layer["type"])
        start = int(layer.get("start", 0.0) * RATE)
        g = layer.get("gain", 1.0)
        for i, v in enumerate(part):
            if start + i < total:
                mix[start + i] += g * v
    if not recipe.get("keep_dc"):
        mean = sum(mix) / len(mix)
        if abs(mean) > 1e-9 and recipe.get("loop") is None:
            # remove DC under a window that is zero at both ends
            n = len(mix)
            win = [math.sin(math.pi * i / (n - 1)) for i in range(n)]
            k = sum(mix) / sum(win)
            mix = [m - k * w for m, w in zip(mix, win)]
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
