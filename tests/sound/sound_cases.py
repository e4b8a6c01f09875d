#!/usr/bin/env python3
"""sound_cases.py - tools/sound_report.py on the whole demo, and its faults.

    sound_cases.py record OUTDIR -- MOXU-RECORD ARGS...   (fixture: fresh OUTDIR, the recorder run there)
    sound_cases.py report OUTDIR                          (every figure of the real mix holds)
    sound_cases.py fault NAME OUTDIR                      (the mix with one fault in it: the report catches it)
    sound_cases.py faults                                 (the names of the fault cases)

OUTDIR holds mix.wav and log, written by moxu-record --wav mix.wav --log log.
A fault case changes the real mix in one way and expects the figures named
in its row of FAULTS to fail; the report's own code measures it, so the
cases show each measurement seeing the fault it is there for.
"""
import os
import shutil
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
REPORT = os.path.join(ROOT, "tools", "sound_report.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))

if sys.argv[1:2] == ["fault"]:
    import sound_report as sr  # re-runs this script with the system python3 when numpy is missing
    np = sr.np

RATE, CHUNK = 44100, 735


def seconds(t):
    return int(t * RATE)


def click_under_closing_chord(x, tl):
    i = len(x) - seconds(2.0)
    x[i] += 3000                                    # one sample, -21 dBFS
    return x


def cue_cut_dead(x, tl):
    a = sr.start(tl.plays(sr.SCORE)[0]) + seconds(0.5)
    x[a:a + seconds(1.2)] = 0                       # the score's held chord stopped at full level
    return x


def dc_in_finale(x, tl):
    a = sr.start(tl.plays(sr.FINALE)[0]) + seconds(20)
    x[a:a + seconds(10)] -= 0.005 * 32768          # the old finale's offset
    return x


def silence_in_finale(x, tl):
    a = sr.start(tl.plays(sr.FINALE)[0]) + seconds(30)
    x[a:a + seconds(6)] = 0
    return x


def clipped_stretch(x, tl):
    a = sr.start(tl.plays(sr.SCORE, tl.plays(sr.FINALE)[0])[0])
    x[a:a + seconds(1)] = np.clip(x[a:a + seconds(1)] * 8, -32768, 32767)
    return x


def quiet_mix(x, tl):
    return x * 0.5


def flyby_early(x, tl):
    first, end = tl.flybys()[0]
    a, b = sr.start(first), sr.start(end)
    x[a:b] = np.roll(x[a:b], -seconds(1.6), axis=0)
    return x


def flyby_short(x, tl):
    first, end = tl.flybys()[0]
    b = sr.start(end)
    x[b - seconds(2):b] = 0
    return x


def rise_hard_start(x, tl):
    a = sr.start(tl.rises()[0][0])
    x[a:a + seconds(0.02)] = x[a + seconds(0.05):a + seconds(0.07)]
    return x


def rise_region(x, tl):
    first, off = tl.rises()[0]
    return sr.start(first), sr.start(off) + seconds(0.5)


def resampled(seg, factor):
    """seg played `factor` times faster (linear interpolation), cut or
    padded with silence to its own length."""
    pos = np.arange(len(seg)) * factor
    out = np.zeros_like(seg)
    keep = pos < len(seg) - 1
    for c in range(seg.shape[1]):
        out[keep, c] = np.interp(pos[keep], np.arange(len(seg)), seg[:, c])
    return out


def rise_detuned(x, tl):
    a, b = rise_region(x, tl)
    x[a:b] = resampled(x[a:b], 2 ** (10 / 1200.0))   # 10 cents sharp
    return x


def rise_in_d(x, tl):
    a, b = rise_region(x, tl)
    x[a:b] = resampled(x[a:b], 2 ** (2 / 12.0))      # a tone up: F# and C# come in
    return x


def swing_click_train(x, tl):
    for f in range(180, 331):
        x[sr.start(f):sr.start(f + 1)] += 150 if f % 2 else -150
    return x


def finale_under_score(x, tl):
    a = sr.start(tl.plays(sr.SCORE, tl.plays(sr.FINALE)[0])[0])
    x[a:a + seconds(1.6)] += x[a - seconds(3.2):a - seconds(1.6)]
    return x


def finale_cut_short(x, tl):
    x[len(x) - seconds(3):] = 0
    return x


def no_section_change(x, tl):
    end = len(x)
    section = sr.start(tl.plays(sr.FINALE)[0] + sr.FINALE_SECTION_STEP - 1)
    n = end - section
    body = x[section - seconds(20):section - seconds(20) + n].copy()
    x[section:end] = body * np.linspace(1, 0, n)[:, None] ** 0.1
    return x


# name, fault, the figures (row names, up to their first colon or comma) that must fail
FAULTS = [
    ("click", click_under_closing_chord, ["clicks"]),
    ("cut_dead", cue_cut_dead, ["clicks"]),
    ("dc", dc_in_finale, ["DC"]),
    ("silence", silence_in_finale, ["longest stretch below -60 dBFS"]),
    ("clipping", clipped_stretch, ["clipped samples"]),
    ("quiet", quiet_mix, ["loudness"]),
    ("flyby_early", flyby_early, ["fly-by 1: loudest"]),
    ("flyby_short", flyby_short, ["fly-by 1: its last 0.5 s"]),
    ("rise_hard_start", rise_hard_start, ["rise 1: first / last ms against its peak"]),
    ("rise_detuned", rise_detuned, ["rise 1: worst tuning"]),
    ("rise_out_of_key", rise_in_d, ["rise 1: keeps rising in C major"]),
    ("swing_clicks", swing_click_train, ["title swing"]),
    ("finale_under_score", finale_under_score, ["finale under the score at step 400"]),
    ("finale_cut_short", finale_cut_short, ["finale: sounds until before the last frame"]),
    ("no_section_change", no_section_change, ["finale: change of section"]),
]


def inputs(out):
    return os.path.join(out, "mix.wav"), os.path.join(out, "log")


def run_report(out):
    wav, log = inputs(out)
    run = subprocess.run([sys.executable, REPORT, wav, "--log", log], capture_output=True, text=True)
    sys.stdout.write(run.stdout + run.stderr)
    lines = [l for l in run.stdout.splitlines() if l.strip()]
    bad = [l for l in lines if not l.startswith("ok ")]
    if run.returncode != 0 or bad or len(lines) < 20:
        print("FAIL: the report of the whole demo: status %d, %d figures, failing: %s"
              % (run.returncode, len(lines), bad))
        return 1
    print("ok: all %d figures of the whole demo hold" % len(lines))
    return 0


def run_fault(name, out):
    row = [r for r in FAULTS if r[0] == name]
    if not row:
        print("no fault case %s" % name)
        return 2
    _, fault, expected = row[0]
    wav, log = inputs(out)
    tl = sr.Timeline(log)
    x = sr.load_pcm(wav)
    rep = sr.measure(fault(x.copy(), tl), tl, sr.hero_size(os.path.join(ROOT, "data", "objects", "hero.bmp")))
    sr.print_report(rep, False)
    failed = rep.failed()
    missed = [e for e in expected if not any(f.startswith(e) for f in failed)]
    if missed:
        print("FAIL: %s: the report did not catch it (%s still hold)" % (name, ", ".join(missed)))
        return 1
    print("ok: %s: caught by %s" % (name, ", ".join(f for f in failed if any(f.startswith(e) for e in expected))))
    return 0


def main(argv):
    if argv[0] == "record":
        out, rest = argv[1], argv[argv.index("--") + 1:]
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        return subprocess.call(rest, cwd=out)
    if argv[0] == "report":
        return run_report(argv[1])
    if argv[0] == "fault":
        return run_fault(argv[1], argv[2])
    if argv[0] == "faults":
        print(";".join(r[0] for r in FAULTS))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
