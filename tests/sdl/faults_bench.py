#!/usr/bin/env python3
"""What an Alt+Enter costs the frame loop, and how long Escape waits behind
a burst of them: a benchmark that prints, not a test.

usage: faults_bench.py --datafile DAT --source DIR --work DIR
                       NAME=PACING_SDL_BIN:MOXU_BIN [NAME=...]

For each build named (moxu-pacing-sdl, which stamps every presented frame,
and moxu itself), side by side on the same machine, under Xvfb 1920x1080
with openbox:
  - ten Alt+Enter presses 0.6 s apart while the frame stamps are taken:
    the longest frame periods (each switch shows as one) and the median;
  - 100 quick Alt+Enter presses, then Escape: seconds from Escape to the
    end.
"""
import argparse
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import e2e                                   # noqa: E402
import e2e_sdl                               # noqa: E402
import faults                                # noqa: E402


def session(work, binary, env_extra):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    e2e.data_real(work)
    xvfb, display = e2e.start_xvfb("1920x1080x24")
    wm = demo = None
    try:
        env = faults.demo_env(work, display, "", env_extra)
        wm = e2e_sdl.start_openbox(env)
        e2e.ARGS.moxu = binary
        demo = e2e.Demo(work, env)
        # (The window's class is the program's name, moxu-pacing-sdl here.)
        faults.wait_for("a window shown", lambda: e2e.x_run(
            env, ["xdotool", "search", "--onlyvisible", "--class", "moxu"])[1].split(), demo=demo)
        time.sleep(2.0)
        return xvfb, wm, demo, env
    except BaseException:
        for p in (demo and demo.proc, wm, xvfb):
            e2e.kill_group(p)
        raise


def toggle_periods(work, pacing, presses=10):
    log = os.path.join(work, "pace.log")
    xvfb, wm, demo, env = session(work, pacing, {"MOXU_PACE_LOG": log, "MOXU_PACE_FRAMES": "1500"})
    try:
        for _ in range(presses):
            e2e.x_run(env, ["xdotool", "key", "alt+Return"])
            time.sleep(0.6)
        demo.wait(120)
    finally:
        for p in (demo.proc, wm, xvfb):
            e2e.kill_group(p)
    with open(log) as f:
        stamps = [int(l) for l in f.read().splitlines()[3:]]
    periods = sorted((b - a) / 1e6 for a, b in zip(stamps, stamps[1:]))
    return statistics.median(periods), periods[-10:]


def escape_after_burst(work, moxu):
    xvfb, wm, demo, env = session(work, moxu, {})
    try:
        e2e.x_run(env, ["xdotool", "key", "--delay", "2"] + ["alt+Return"] * 100, timeout=120)
        t0 = time.monotonic()
        e2e.x_run(env, ["xdotool", "key", "Escape"])
        demo.wait(120)
        return time.monotonic() - t0
    finally:
        for p in (demo.proc, wm, xvfb):
            e2e.kill_group(p)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--datafile", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("builds", nargs="+")
    args = p.parse_args()
    args.datafile = os.path.abspath(args.datafile)
    args.source = os.path.abspath(args.source)
    e2e.ARGS = e2e_sdl.ARGS = faults.ARGS = args
    for build in args.builds:
        name, _, bins = build.partition("=")
        pacing, moxu = (os.path.abspath(b) for b in bins.split(":"))
        work = os.path.join(os.path.abspath(args.work), name)
        median, longest = toggle_periods(os.path.join(work, "quiet"), pacing, 0)
        print("%-8s frame period median %.2f ms; ten longest (no Alt+Enter): %s ms"
              % (name, median, " ".join("%.1f" % x for x in longest)))
        median, longest = toggle_periods(os.path.join(work, "toggle"), pacing)
        waited = escape_after_burst(os.path.join(work, "burst"), moxu)
        print("%-8s frame period median %.2f ms; ten longest (ten Alt+Enter): %s ms"
              % (name, median, " ".join("%.1f" % x for x in longest)))
        print("%-8s Escape after 100 quick Alt+Enter: ended %.2f s later" % (name, waited))


if __name__ == "__main__":
    main()
