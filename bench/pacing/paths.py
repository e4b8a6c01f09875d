#!/usr/bin/env python3
"""The SDL layer's present paths under Xvfb at 1x, 2x, 4x and 9x: CPU per
frame of the program and of the X server together, beside a minimal SDL
program on the same path and moxu-capture's compose.

usage: paths.py --probe-sdl BIN --minimal-sdl BIN --capture BIN --datafile DAT
                [--frames N] [--sizes 1024x768,1920x1080,...] [--paths ...]
                [--no-sound]

Each run plays N frames (600 by default) of the demo from its start
(moxu-pacing-sdl: the demo's code, its real pacer, the probe of
pace_probe.cpp) fullscreen on its own Xvfb of the size named, then ends
through its Escape path.  Paths:
  surface   default settings: [sdl] renderer = auto, which takes the
            window's surface under Xvfb (no GPU)
  gl        [sdl] renderer = gl: SDL's GL renderer, on Mesa's llvmpipe here
  x11       [graphics] gfx_card = XWFS: the library's own X11 fullscreen
            driver (it never scales: the frame 1x in the middle)
  min-surface, min-gl  minimal_sdl.cpp on the same path, a picture that
            changes all over every frame presented whole by SDL's own code
For each: CPU per frame of the program (all its threads) and of the X server
(all its threads, schedstat), both from the first to the last frame; frames
a second over the run and frames more than a frame late; the most threads
seen; peak RSS; the time from exec to the first frame blitted.
moxu-capture's compose (headless, nothing written) is the demo's own cost per
frame, the floor of any path.  As on a desktop, a sound server is there: a
private PulseAudio with a null sink (--no-sound: none, and the demo plays
silently after the library has tried its own sound drivers).  Sizes: 1024x768 shows 1x, 1920x1080 2x,
3840x2160 4x, 7680x4320 9x.  The machine is shared: the load average is
printed with the table.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

# Xvfb and PulseAudio are started as the tests start them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from harness.pulse import Pulse                                  # noqa: E402
from harness.xserver import kill_group, start_xvfb               # noqa: E402

PERIOD_MS = 1000.0 / 60

CONFIGS = {
    "surface": "",
    "gl": "[sdl]\nrenderer = gl\n",
    "x11": "[graphics]\ngfx_card = XWFS\n",
}


def read_record(path):
    with open(path) as f:
        lines = f.read().split("\n")
    frames = int(lines[0].split()[1])
    cpu_first, cpu_last = map(int, lines[1].split()[1:])
    stamps = [int(l) for l in lines[3:3 + frames]]
    extra = {}
    for line in lines[3 + frames:]:
        if line:
            key, *values = line.split()
            extra[key] = [int(v) for v in values]
    return frames, stamps, cpu_first, cpu_last, extra


def run(argv, size, config, args, work, sound_env):
    xvfb, display = start_xvfb(size + "x24")
    try:
        log = os.path.join(work, "pace.log")
        if os.path.exists(log):
            os.unlink(log)
        cfg = os.path.join(work, "allegro.cfg")
        with open(cfg, "w") as f:
            f.write(config)
        env = dict(os.environ, DISPLAY=display, MOXU_PACE_LOG=log,
                   MOXU_PACE_FRAMES=str(args.frames), MOXU_PACE_XPID=str(xvfb.pid),
                   ALLEGRO=work, **sound_env)
        started = time.monotonic_ns()
        proc = subprocess.run(argv, cwd=work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=args.frames / 60.0 * 8 + 120)
        if proc.returncode != 0 or not os.path.exists(log):
            sys.exit("%s failed (status %d):\n%s" % (argv, proc.returncode,
                                                    proc.stderr.decode(errors="replace")[-2000:]))
        frames, stamps, cpu_first, cpu_last, extra = read_record(log)
    finally:
        kill_group(xvfb)
    n = len(stamps) - 1
    periods = [(b - a) / 1e6 for a, b in zip(stamps, stamps[1:])]
    server = extra.get("server_ns", [-1, -1])
    return {
        "cpu": (cpu_last - cpu_first) / 1e6 / n,
        "server": (server[1] - server[0]) / 1e6 / n if server[0] >= 0 else float("nan"),
        "fps": n / ((stamps[-1] - stamps[0]) / 1e9),
        "late": sum(1 for p in periods if p > 2 * PERIOD_MS),
        "worst": max(periods), "worst_at": periods.index(max(periods)) + 1,
        "threads": extra.get("threads_max", [0])[0],
        "rss": extra.get("peak_rss_kb", [0])[0] / 1024.0,
        "first": (extra["first_shown_ns"][0] - started) / 1e6
                 if extra.get("first_shown_ns", [-1])[0] > 0 else float("nan"),
    }


def capture_compose(args, work):
    """moxu-capture's CPU per frame composing (no video, no sound written):
    two runs, 60 and 60 + N frames, so start-up cancels out."""
    cpu = []
    for frames in (60, 60 + args.frames):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("MOXU_CAPTURE_") and k != "DISPLAY"}
        env.update(MOXU_CAPTURE_ESCAPE_AT=str(frames + 1), MOXU_CAPTURE_NOSOUND="1")
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        subprocess.run([args.capture], cwd=work, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return (cpu[1] - cpu[0]) * 1000.0 / args.frames


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--probe-sdl", required=True)
    p.add_argument("--minimal-sdl", required=True)
    p.add_argument("--capture", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--frames", type=int, default=600)
    p.add_argument("--sizes", default="1024x768,1920x1080,3840x2160,7680x4320")
    p.add_argument("--paths", default="surface,min-surface,gl,min-gl,x11")
    p.add_argument("--no-sound", action="store_true")
    args = p.parse_args()
    for attr in ("probe_sdl", "minimal_sdl", "capture", "datafile"):
        setattr(args, attr, os.path.abspath(getattr(args, attr)))

    work = tempfile.mkdtemp(prefix="moxu-paths-")
    pulse = None
    try:
        if not args.no_sound:
            pulse = Pulse(work)
        os.symlink(os.path.abspath(args.datafile), os.path.join(work, "moxu_data.dat"))
        compose = capture_compose(args, work)
        rows = []
        for size in args.sizes.split(","):
            for path in args.paths.split(","):
                if path.startswith("min-"):
                    argv = [os.path.abspath(args.minimal_sdl), path[4:]]
                    config = ""
                else:
                    argv = [os.path.abspath(args.probe_sdl)]
                    config = CONFIGS[path]
                r = run(argv, size, config, args, work, pulse.vars if pulse else {})
                rows.append((size, path, r))
                print("  %s %s done" % (size, path), file=sys.stderr)
    finally:
        if pulse:
            pulse.stop()
        shutil.rmtree(work, ignore_errors=True)

    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("moxu present paths under Xvfb, %d frames from the start, %s (load average %s on %d CPUs)"
          % (args.frames, "no sound server" if args.no_sound else "PulseAudio null sink", load,
             os.cpu_count()))
    print("moxu-capture's compose: %.3f ms a frame" % compose)
    print("| screen | path | program ms/frame | X server ms/frame | together | frames/s | "
          "late (longest ms, at frame) | threads | peak RSS MiB | first frame ms |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for size, path, r in rows:
        print("| %s | %s | %.2f | %.2f | %.2f | %.2f | %d (%.1f, %d) | %d | %.1f | %s |"
              % (size, path, r["cpu"], r["server"], r["cpu"] + r["server"], r["fps"], r["late"],
                 r["worst"], r["worst_at"], r["threads"], r["rss"],
                 "%.0f" % r["first"] if not path.startswith("min-") else "-"))

    targets = {"1920x1080": 4.0, "3840x2160": 10.0}
    ok = True
    for size, path, r in rows:
        if path != "surface":
            continue
        if size in targets and r["cpu"] + r["server"] > targets[size]:
            ok = False
        if size != "1024x768" and r["fps"] < 59.4:
            ok = False
        if r["threads"] > 3 or r["first"] > 200 or (size == "1920x1080" and r["rss"] > 40):
            ok = False
    print("default path: %s" % ("every target met" if ok else "a target MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
