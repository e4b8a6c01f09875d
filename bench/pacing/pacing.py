#!/usr/bin/env python3
"""Frame pacing of the real demo under Xvfb, on the SDL backend and
on the library's own drivers side by side: period, jitter and CPU cost.

usage: pacing.py --probe BIN --probe-sdl BIN --minimal BIN --datafile DAT
                 [--frames N] [--full] [--sound] [--rt]

BIN and BIN-sdl are moxu-pacing and moxu-pacing-sdl: the demo's code and its
real wait_for_frame(), on the library's X11 drivers and on the SDL layer,
with a probe noting the time of every presented frame (pace_probe.cpp).
Each plays N frames (600 by default) of the demo in a fresh directory on its
own Xvfb (640x480: the SDL layer shows the frame at 1x), then ends through
its Escape path.  While it plays, the minimal paced program (minimal.cpp:
pace.cpp alone) runs beside it for as many frames, so the demo's jitter is
seen against what the machine's sleeps give at that moment.  For each path:

  - the mean frame period (target: within 1% of 1000/60 ms),
  - the 99th percentile of |period - 1000/60 ms|, and the minimal program's
    beside it (target on the SDL path: no more than 1.25 times it),
  - the CPU time per frame, all threads of the process counted, the part of
    it spent presenting and composing frames (outside wait_for_frame()), and
    their ratio (target on the SDL path: at most 2), and the CPU use.

--full plays the whole demo to its own end on each path and prints its
length against the 8,575 frames' 142.92 s at 60 Hz (target: within 0.1%).
--sound gives the library a sound device (an ALSA file PCM writing to a
WAV in the run's directory; SDL reaches it through ALSA too), so the
mixer's cost is counted.  --rt runs the demo at real-time priority.  The
load average is printed with the figures: the machine is shared.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

RATE = 60
PERIOD_MS = 1000.0 / RATE

ASOUNDRC = """pcm.!default {
    type file
    slave.pcm "null"
    file "%s"
    format "wav"
}
"""


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def read_log(path):
    with open(path) as f:
        lines = f.read().split("\n")
    frames = int(lines[0].split()[1])
    cpu_first, cpu_last = map(int, lines[1].split()[1:])
    work = int(lines[2].split()[1])
    stamps = [int(l) for l in lines[3:3 + frames]]
    return frames, stamps, cpu_first, cpu_last, work


def figures(log, wall=None):
    frames, stamps, cpu_first, cpu_last, work = log
    if frames < 3:
        sys.exit("only %d frames presented" % frames)
    periods = [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
    span_s = (stamps[-1] - stamps[0]) / 1e9
    mean = sum(periods) / len(periods)
    dev = [abs(x - PERIOD_MS) for x in periods]
    return {
        "frames": frames, "span": span_s, "mean": mean, "p99": percentile(dev, 99),
        "median_dev": percentile(dev, 50), "max_dev": max(dev),
        "cpu": (cpu_last - cpu_first) / 1e6 / len(periods),
        "work": work / 1e6 / len(periods),
        "cpu_pct": 100.0 * (cpu_last - cpu_first) / 1e9 / span_s,
        "length": span_s + mean / 1000.0, "wall": wall,
    }


def run(probe, args):
    """One path: the probe on its own Xvfb and the minimal program beside it."""
    work = tempfile.mkdtemp(prefix="moxu-pacing-")
    try:
        os.symlink(os.path.abspath(args.datafile), os.path.join(work, "moxu_data.dat"))
        log = os.path.join(work, "pace.log")
        minimal_log = os.path.join(work, "minimal.log")
        env = dict(os.environ, MOXU_PACE_LOG=log,
                   MOXU_PACE_FRAMES="0" if args.full else str(args.frames))
        if args.sound:
            with open(os.path.join(work, ".asoundrc"), "w") as f:
                f.write(ASOUNDRC % os.path.join(work, "sound.wav"))
            env["HOME"] = work
            env["PULSE_SERVER"] = "unix:" + os.path.join(work, "no-sound-server")
        argv = ["xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp"]
        if args.rt:
            argv += ["chrt", "-f", "1"]
        argv.append(os.path.abspath(probe))
        timeout = 400 if args.full else args.frames / RATE + 60
        start = time.monotonic()
        demo = subprocess.Popen(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Beside it for the demo's whole length, started once the demo is
        # past its start-up.
        time.sleep(1.0)
        beside = subprocess.Popen(
            [os.path.abspath(args.minimal)],
            env=dict(os.environ, MOXU_PACE_LOG=minimal_log,
                     MOXU_PACE_FRAMES=str(8575 if args.full else args.frames)))
        out, err = demo.communicate(timeout=timeout)
        wall = time.monotonic() - start
        beside.wait(timeout=timeout)
        if demo.returncode != 0 or not os.path.exists(log):
            sys.exit("%s failed (status %d):\n%s" % (probe, demo.returncode,
                                                    err.decode(errors="replace")[-2000:]))
        wav = os.path.join(work, "sound.wav")
        sound = os.path.getsize(wav) if os.path.exists(wav) else None
        return figures(read_log(log), wall), figures(read_log(minimal_log)), out, sound
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--probe", required=True)
    p.add_argument("--probe-sdl", required=True)
    p.add_argument("--minimal", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--frames", type=int, default=600)
    p.add_argument("--full", action="store_true")
    p.add_argument("--sound", action="store_true")
    p.add_argument("--rt", action="store_true")
    args = p.parse_args()

    paths = [("SDL layer", args.probe_sdl), ("library X11", args.probe)]
    results = [(name,) + run(probe, args) for name, probe in paths]

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("moxu pacing under Xvfb 640x480%s%s, %s (load average %s on %d CPUs)"
          % (" with sound" if args.sound else "", " at real-time priority" if args.rt else "",
             "the whole demo" if args.full else "%d frames" % args.frames, load, os.cpu_count()))
    rows = [
        ("frames presented", "%d", lambda r, m: r["frames"]),
        ("mean frame period, ms", "%.4f", lambda r, m: r["mean"]),
        ("p99 |period - 16.667|, ms", "%.4f", lambda r, m: r["p99"]),
        ("  the minimal program beside it", "%.4f", lambda r, m: m["p99"]),
        ("  ratio (SDL target <= 1.25)", "%.2f", lambda r, m: r["p99"] / m["p99"]),
        ("median |deviation|, ms", "%.4f", lambda r, m: r["median_dev"]),
        ("max |deviation|, ms", "%.4f", lambda r, m: r["max_dev"]),
        ("CPU per frame, ms", "%.4f", lambda r, m: r["cpu"]),
        ("  of it present + compose, ms", "%.4f", lambda r, m: r["work"]),
        ("  ratio (SDL target <= 2)", "%.2f", lambda r, m: r["cpu"] / r["work"]),
        ("CPU use, % of one core", "%.2f", lambda r, m: r["cpu_pct"]),
    ]
    if args.full:
        rows.append(("length, s (142.917 +-0.1%)", "%.3f", lambda r, m: r["length"]))
        rows.append(("  off 142.917 s, %", "%+.3f",
                     lambda r, m: 100.0 * (r["length"] - 8575 / 60.0) / (8575 / 60.0)))
    print("  %-34s %14s %14s" % ("", results[0][0], results[1][0]))
    for label, fmt, value in rows:
        print("  %-34s %14s %14s" % (label, fmt % value(results[0][1], results[0][2]),
                                     fmt % value(results[1][1], results[1][2])))
    if args.sound:
        print("  sound written: " + ", ".join("%s %s" % (name, "%d bytes" % s if s else "NONE")
                                             for name, _, _, _, s in results))
    if args.full:
        print("  closing lines: " + ", ".join("%s %r" % (name, out)
                                             for name, _, _, out, _ in results))

    sdl, beside = results[0][1], results[0][2]
    ok = (abs(sdl["mean"] - PERIOD_MS) <= PERIOD_MS * 0.01 and
          sdl["p99"] <= 1.25 * beside["p99"] and sdl["cpu"] <= 2 * sdl["work"] and
          (not args.full or abs(sdl["length"] - 8575 / 60.0) <= 8575 / 60.0 * 0.001))
    print("  SDL layer: %s" % ("every target met" if ok else "a target MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
