#!/usr/bin/env python3
"""What an Alt+Enter costs the frame loop, and how long Escape waits behind
a burst of them: a benchmark that prints, not a test.

usage: alt_enter.py --datafile DAT --work DIR NAME=PACING_SDL_BIN:MOXU_BIN [NAME=...]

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

# The servers and the demo's run as the tests have them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from harness.demo import Demo, write_xmessage_stub              # noqa: E402
from harness.xserver import kill_group, shown_window, start_openbox, start_xvfb, x_run  # noqa: E402


def session(args, work, binary, env_extra):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copyfile(args.datafile, os.path.join(work, "moxu_data.dat"))
    xvfb, display = start_xvfb("1920x1080x24")
    wm = demo = None
    try:
        bindir, _ = write_xmessage_stub(work)
        env = dict(os.environ, DISPLAY=display, PULSE_SERVER="unix:" + os.path.join(work, "no-sound-server"), **env_extra)
        env.pop("ALLEGRO", None)
        env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
        wm = start_openbox(env)
        demo = Demo(None, work, env, program=binary)
        # (The window's class is the program's name, moxu-pacing-sdl here.)
        shown_window(env, demo, timeout=60, wm_class="moxu")
        time.sleep(2.0)
        return xvfb, wm, demo, env
    except BaseException:
        for p in (demo and demo.proc, wm, xvfb):
            kill_group(p)
        raise


def toggle_periods(args, work, pacing, presses=10):
    log = os.path.join(work, "pace.log")
    xvfb, wm, demo, env = session(args, work, pacing,
                                  {"MOXU_PACE_LOG": log, "MOXU_PACE_FRAMES": "1500"})
    try:
        for _ in range(presses):
            x_run(env, ["xdotool", "key", "alt+Return"])
            time.sleep(0.6)
        demo.wait(120)
    finally:
        for p in (demo.proc, wm, xvfb):
            kill_group(p)
    with open(log) as f:
        stamps = [int(l) for l in f.read().splitlines()[3:]]
    periods = sorted((b - a) / 1e6 for a, b in zip(stamps, stamps[1:]))
    return statistics.median(periods), periods[-10:]


def escape_after_burst(args, work, moxu):
    xvfb, wm, demo, env = session(args, work, moxu, {})
    try:
        x_run(env, ["xdotool", "key", "--delay", "2"] + ["alt+Return"] * 100, timeout=120)
        t0 = time.monotonic()
        x_run(env, ["xdotool", "key", "Escape"])
        demo.wait(120)
        return time.monotonic() - t0
    finally:
        for p in (demo.proc, wm, xvfb):
            kill_group(p)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--datafile", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("builds", nargs="+")
    args = p.parse_args()
    args.datafile = os.path.abspath(args.datafile)
    for build in args.builds:
        name, _, bins = build.partition("=")
        pacing, moxu = (os.path.abspath(b) for b in bins.split(":"))
        work = os.path.join(os.path.abspath(args.work), name)
        median, longest = toggle_periods(args, os.path.join(work, "quiet"), pacing, 0)
        print("%-8s frame period median %.2f ms; ten longest (no Alt+Enter): %s ms"
              % (name, median, " ".join("%.1f" % x for x in longest)))
        median, longest = toggle_periods(args, os.path.join(work, "toggle"), pacing)
        waited = escape_after_burst(args, os.path.join(work, "burst"), moxu)
        print("%-8s frame period median %.2f ms; ten longest (ten Alt+Enter): %s ms"
              % (name, median, " ".join("%.1f" % x for x in longest)))
        print("%-8s Escape after 100 quick Alt+Enter: ended %.2f s later" % (name, waited))


if __name__ == "__main__":
    main()
