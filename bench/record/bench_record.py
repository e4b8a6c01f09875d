#!/usr/bin/env python3
"""bench_record.py - how fast the demo is composed and recorded, headless.

In one run it measures:
  1. the floor: clear_bitmap + a whole-buffer blit of a 640x480 16-bit memory
     bitmap to another (moxu-bench-floor), the work every frame of the loop
     does whatever the scene;
  2. moxu-capture composing only (no video or sound written): its log goes to
     a pseudo-terminal, where the C library flushes every line, so each
     'frame N' is timed as it is presented;
  3. moxu-capture streaming its video through moxu-record, which reads and
     drops it (--timing: every frame's arrival is timed);
  4. whole recordings to MP4 (and, with --all, MKV and WebM) against the
     demo's real length, frame count / 60 s.
A scene kind's rate is its frames over the time from the frame before its
first to its last (a hand-over frame counts with the scene it starts).

Usage: bench_record.py [--build DIR] [--all]
"""
import argparse
import os
import pty
import subprocess
import sys
import tempfile
import threading
import time
import tty

KINDS = ["title", "card", "dialogue", "fly-by", "finale"]


def composed_times(capture, data, work):
    """Arrival time of each 'frame N' line of a capture run that writes
    nothing but its log, to a pseudo-terminal (line-buffered)."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.symlink(data, os.path.join(work, "moxu_data.dat"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("MOXU_CAPTURE_") and k != "DISPLAY"}
    env["MOXU_CAPTURE_LOG"] = os.ttyname(slave)
    times = [0.0]
    pending = b""

    def reader():
        nonlocal pending
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:          # EIO: the last writer closed the terminal
                return
            if not chunk:
                return
            now = time.monotonic() - t0
            pending += chunk
            *lines, pending = pending.split(b"\n")
            times.extend(now for line in lines if line.startswith(b"frame"))

    t0 = time.monotonic()
    proc = subprocess.Popen([capture], cwd=work, env=env, stdout=subprocess.DEVNULL)
    thread = threading.Thread(target=reader)
    thread.start()
    proc.wait()
    os.close(slave)
    thread.join()
    os.close(master)
    if proc.returncode != 0:
        raise SystemExit("moxu-capture failed (status %d)" % proc.returncode)
    return times


def rates(times, starts):
    frames = len(times) - 1
    per_kind = {k: [0, 0.0] for k in KINDS}
    for i, (start, kind) in enumerate(starts):
        end = starts[i + 1][0] - 1 if i + 1 < len(starts) else frames
        per_kind[kind][0] += end - start + 1
        per_kind[kind][1] += times[end] - times[start - 1]
    per_kind["whole"] = [frames, times[-1]]
    return per_kind


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=".", help="build folder (moxu-record, moxu-capture, ...)")
    p.add_argument("--all", action="store_true", help="also time .mkv and .webm recordings")
    a = p.parse_args()
    build = os.path.abspath(a.build)
    record = os.path.join(build, "moxu-record")
    capture = os.path.join(build, "moxu-capture")
    data = os.path.join(build, "moxu_data.dat")
    floor = os.path.join(build, "moxu-bench-floor")

    out = subprocess.run([floor, "2"], check=True, capture_output=True, text=True).stdout.split()
    floor_rate = float(out[-2])

    with tempfile.TemporaryDirectory(prefix="moxu-bench-") as tmp:
        work = os.path.join(tmp, "composed")
        os.mkdir(work)
        composed = composed_times(capture, data, work)

        timing = os.path.join(tmp, "timing.txt")
        scenes = os.path.join(tmp, "scenes.txt")
        subprocess.run([record, "-q", "--timing", timing, "--scenes", scenes], check=True)
        streamed = [0.0] + [float(line.split()[1]) for line in open(timing)
                            if not line.startswith("#")]
        starts = []
        for line in open(scenes):
            _, start, label = line.rstrip("\n").split(" ", 2)
            starts.append((int(start), label.split(":")[0]))
        if len(composed) != len(streamed):
            raise SystemExit("the two runs presented %d and %d frames"
                             % (len(composed) - 1, len(streamed) - 1))

        records = []
        for ext in ([".mp4", ".mkv", ".webm"] if a.all else [".mp4"]):
            path = os.path.join(tmp, "bench" + ext)
            t0 = time.monotonic()
            subprocess.run([record, "-q", path], check=True)
            records.append((ext, time.monotonic() - t0, os.path.getsize(path)))

    frames = len(composed) - 1
    real = frames / 60.0
    c, s = rates(composed, starts), rates(streamed, starts)
    print("moxu-record benchmark, %d frames, %d cores usable" % (frames, len(os.sched_getaffinity(0))))
    print("  floor, clear_bitmap + blit 640x480x16 memory to memory: %7.0f frames/s" % floor_rate)
    print("  frames per second      composed only      composed + video streamed to moxu-record")
    for k in KINDS + ["whole"]:
        print("    %-8s %5d frames %7.0f (%4.1f%% of floor) %7.0f (%4.1f%% of floor)"
              % (k, c[k][0], c[k][0] / c[k][1], 100 * c[k][0] / c[k][1] / floor_rate,
                 s[k][0] / s[k][1], 100 * s[k][0] / s[k][1] / floor_rate))
    print("  whole recording against the demo's real length (%.1f s):" % real)
    for ext, dt, size in records:
        print("    %-5s %6.1f s  (%.1fx faster than real time, %.1f MB)"
              % (ext, dt, real / dt, size / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
