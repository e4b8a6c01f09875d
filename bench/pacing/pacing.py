#!/usr/bin/env python3
"""Frame pacing of the real demo under Xvfb: period, jitter and CPU cost.

usage: pacing.py --probe BIN --datafile DAT [--frames N] [--full] [--sound] [--rt]

BIN is moxu-pacing: the demo's code and its real wait_for_frame(), with a
probe noting the time of every presented frame (pace_probe.cpp).  It plays
N frames (600 by default) of the demo in a fresh directory on its own Xvfb,
then ends through its Escape path, and this prints

  - the mean frame period (target: within 1% of 1000/60 ms),
  - the 99th percentile of |period - 1000/60 ms| (target: under 2 ms),
  - the CPU time per frame and the average CPU use in % of one core, all
    threads of the process counted (target: under 10%).

--full plays the whole demo to its own end and prints its measured length
against the length its frame count should take at 60 Hz.
--sound gives the library a sound device (an ALSA file PCM writing to a
WAV in the run's directory), so the mixer's cost is counted too.
--rt runs the demo at real-time priority (chrt -f 1): on a machine busy with
other work, a woken sleeper can wait milliseconds for a CPU, and this shows
the pacing with that contention taken away.  The load average is printed
with the figures for that reason.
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


def run(args):
    work = tempfile.mkdtemp(prefix="moxu-pacing-")
    try:
        os.symlink(os.path.abspath(args.datafile), os.path.join(work, "moxu_data.dat"))
        log = os.path.join(work, "pace.log")
        env = dict(os.environ, MOXU_PACE_LOG=log,
                   MOXU_PACE_FRAMES="0" if args.full else str(args.frames))
        if args.sound:
            with open(os.path.join(work, ".asoundrc"), "w") as f:
                f.write(ASOUNDRC % os.path.join(work, "sound.wav"))
            env["HOME"] = work
        # xvfb-run -a finds a free display and takes the server down after.
        argv = ["xvfb-run", "-a", "-s", "-screen 0 640x480x16 -nolisten tcp"]
        if args.rt:
            argv += ["chrt", "-f", "1"]
        argv.append(os.path.abspath(args.probe))
        timeout = 400 if args.full else args.frames / RATE + 60
        start = time.monotonic()
        r = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=timeout)
        wall = time.monotonic() - start
        if r.returncode != 0 or not os.path.exists(log):
            sys.exit("moxu-pacing failed (status %d):\n%s" % (
                r.returncode, r.stderr.decode(errors="replace")[-2000:]))
        with open(log) as f:
            lines = f.read().split("\n")
        frames = int(lines[0].split()[1])
        cpu_first, cpu_last = map(int, lines[1].split()[1:])
        stamps = [int(l) for l in lines[2:2 + frames]]
        wav = os.path.join(work, "sound.wav")
        sound = os.path.getsize(wav) if os.path.exists(wav) else None
        return frames, stamps, cpu_first, cpu_last, wall, r.stdout, sound
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--probe", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--frames", type=int, default=600)
    p.add_argument("--full", action="store_true")
    p.add_argument("--sound", action="store_true")
    p.add_argument("--rt", action="store_true")
    args = p.parse_args()

    frames, stamps, cpu_first, cpu_last, wall, out, sound = run(args)
    if frames < 3:
        sys.exit("only %d frames presented" % frames)
    periods = [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
    span_s = (stamps[-1] - stamps[0]) / 1e9
    mean = sum(periods) / len(periods)
    dev = [abs(x - PERIOD_MS) for x in periods]
    p99 = percentile(dev, 99)
    cpu_per_frame_ms = (cpu_last - cpu_first) / 1e6 / len(periods)
    cpu_pct = 100.0 * (cpu_last - cpu_first) / 1e9 / span_s

    ok_mean = abs(mean - PERIOD_MS) <= PERIOD_MS * 0.01
    ok_p99 = p99 < 2.0
    ok_cpu = cpu_pct < 10.0
    verdict = lambda ok: "ok" if ok else "MISSED"

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("moxu pacing under Xvfb%s%s: %d frames presented, %d periods, %.2f s "
          "(load average %s on %d CPUs)"
          % (" with sound" if args.sound else "", " at real-time priority" if args.rt else "",
             frames, len(periods), span_s, load, os.cpu_count()))
    print("  mean frame period     %8.4f ms   (target %.3f ms +-1%%)   %s"
          % (mean, PERIOD_MS, verdict(ok_mean)))
    print("  p99 |period - %.3f| %8.4f ms   (target < 2 ms)          %s"
          % (PERIOD_MS, p99, verdict(ok_p99)))
    print("  median |deviation|    %8.4f ms,  max %.4f ms, min period %.4f ms, max period %.4f ms"
          % (percentile(dev, 50), max(dev), min(periods), max(periods)))
    print("  CPU per frame         %8.4f ms" % cpu_per_frame_ms)
    print("  CPU use               %8.2f %% of one core (target < 10%%)   %s"
          % (cpu_pct, verdict(ok_cpu)))
    if args.sound:
        print("  sound written by the mixer: %s" % (
            "%d bytes" % sound if sound else "NONE (no sound device started)"))
    if args.full:
        expected = frames / RATE
        print("  whole demo: %d frames presented in %.2f s measured (first to last frame "
              "+ one period), %.2f s expected at %d Hz (%+.3f%%); process wall time %.2f s"
              % (frames, span_s + mean / 1000.0, expected, RATE,
                 100.0 * (span_s + mean / 1000.0 - expected) / expected, wall))
        print("  closing line: %r" % out)
    return 0 if (ok_mean and ok_p99 and ok_cpu) else 1


if __name__ == "__main__":
    sys.exit(main())
