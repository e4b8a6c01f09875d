#!/usr/bin/env python3
"""bench_record.py - how fast the demo is composed and recorded, headless.

In one run it measures:
  1. the floor: clear_bitmap + a whole-buffer blit of a 640x480 16-bit memory
     bitmap (moxu-bench-floor), the work every frame of the loop does anyway;
  2. moxu-capture unpaced, its video read and dropped by moxu-record
     (--timing): frames composed per second for each scene kind and for the
     whole demo (every frame's arrival is timed; a scene's rate is its frames
     over the time from its predecessor's last frame to its own last one);
  3. a whole recording to MP4 (and, with --all, MKV and WebM) against the
     demo's real length, frame count / 60 s.

Usage: bench_record.py [--build DIR] [--all]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

KINDS = ["title", "card", "dialogue", "fly-by", "finale"]


def scene_kind(label):
    return label.split(":")[0]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=".", help="build folder (moxu-record, moxu-bench-floor)")
    p.add_argument("--all", action="store_true", help="also time .mkv and .webm recordings")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    record = os.path.join(build, "moxu-record")
    floor = os.path.join(build, "moxu-bench-floor")
    cores = os.cpu_count()

    out = subprocess.run([floor, "2"], check=True, capture_output=True, text=True).stdout.split()
    floor_rate = float(out[-2])

    with tempfile.TemporaryDirectory(prefix="moxu-bench-") as tmp:
        timing = os.path.join(tmp, "timing.txt")
        scenes = os.path.join(tmp, "scenes.txt")
        subprocess.run([record, "-q", "--timing", timing, "--scenes", scenes], check=True)
        times = [0.0]
        for line in open(timing):
            if not line.startswith("#"):
                times.append(float(line.split()[1]))
        frames = len(times) - 1
        starts = []
        for line in open(scenes):
            index, start, label = line.rstrip("\n").split(" ", 2)
            starts.append((int(start), label))

        # Frame f belongs to the scene whose range holds it; a hand-over frame
        # is counted with the scene it starts (its predecessor's last step
        # shares it).
        per_kind = {k: [0, 0.0] for k in KINDS}
        for i, (start, label) in enumerate(starts):
            end = starts[i + 1][0] - 1 if i + 1 < len(starts) else frames
            first = start if i == 0 else start
            n = end - first + 1
            dt = times[end] - times[first - 1]
            per_kind[scene_kind(label)][0] += n
            per_kind[scene_kind(label)][1] += dt

        records = []
        for ext in ([".mp4", ".mkv", ".webm"] if a.all else [".mp4"]):
            path = os.path.join(tmp, "bench" + ext)
            t0 = time.monotonic()
            subprocess.run([record, "-q", path], check=True)
            records.append((ext, time.monotonic() - t0, os.path.getsize(path)))

    real = frames / 60.0
    print("moxu-record benchmark (%d cores)" % cores)
    print("  floor: clear_bitmap + blit, 640x480x16 memory to memory: %8.0f frames/s" % floor_rate)
    print("  moxu-capture, unpaced, video read and dropped (frames composed per second):")
    for k in KINDS:
        n, dt = per_kind[k]
        print("    %-9s %5d frames in %6.2f s: %7.0f frames/s  (%.1f%% of floor)"
              % (k, n, dt, n / dt, 100.0 * n / dt / floor_rate))
    print("    %-9s %5d frames in %6.2f s: %7.0f frames/s  (%.1f%% of floor)"
          % ("whole", frames, times[-1], frames / times[-1], 100.0 * frames / times[-1] / floor_rate))
    print("  whole recording against the demo's real length (%d frames / 60 = %.1f s):" % (frames, real))
    for ext, dt, size in records:
        print("    %-5s %6.1f s  (%.2fx real time, %.1f MB)" % (ext, dt, real / dt, size / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
