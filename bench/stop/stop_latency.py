#!/usr/bin/env python3
"""How long a stop signal takes to end the demo at each moment of its
start-up, and how long Escape takes with a sound server that does not
answer: a benchmark that prints, not a test.

usage: stop_latency.py --datafile DAT --work DIR [--runs N] [--moments MS,...]
                       LABEL=MOXU [LABEL=MOXU ...]

Every build named (say main=../main-build/moxu this=build/moxu) is measured
side by side, in the same run, under Xvfb 640x480, each setup and build on
an X server of its own:

  SDL, server answering    a private PulseAudio with a null sink
  SDL, server stopped      the same, stopped (SIGSTOP) before the demo starts
  X11+ALSA, server stopped the library's own X11 system and ALSA driver
                           (gfx_card = XWIN, digi_card = ALSA), the same
  SDL, no server           no sound server, no sound card

Signals: SIGTERM `moment` ms after the demo's process is made (the dynamic
loader's ~30 ms included), `runs` times each; printed, per moment, the
median and the longest time from the signal to the process's end, in ms,
and how it ended.  Then, with the server stopped before the start and
stopped while the demo plays: seconds from launch to the first frame shown, and
from Escape (pressed a second later) to the end, with what stderr said.

A fresh PulseAudio for every run with a stopped server: a stopped server
keeps every connection waiting and refuses new ones once its queue is
full.  The work folder is removed afterwards.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from harness import wait_for                                     # noqa: E402
from harness.pictures import grab                                # noqa: E402
from harness.pulse import Pulse                                  # noqa: E402
from harness.xserver import die_with, kill_group, start_xvfb     # noqa: E402

XWIN_ALSA = "[graphics]\ngfx_card = XWIN\n[sound]\ndigi_card = ALSA\n"
SETUPS = [("SDL, server answering", "", "live"),
          ("SDL, server stopped", "", "frozen"),
          ("X11+ALSA, server stopped", XWIN_ALSA, "frozen"),
          ("SDL, no server", "", None)]
MOMENTS = [0, 20, 40, 60, 80, 100, 150, 200, 300, 500, 800, 1200, 2000, 3000]
HANG = 90


def folder(work, *parts):
    path = os.path.join(work, *parts)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def launch(binary, workdir, display, config, pulse):
    with open(os.path.join(workdir, "allegro.cfg"), "w") as f:
        f.write(config)
    env = dict(os.environ, DISPLAY=display, ALLEGRO=workdir, PULSE_SERVER="unix:" + os.path.join(workdir, "no-sound-server"))
    env.update(pulse.vars if pulse else {})
    err = open(os.path.join(workdir, "stderr.txt"), "wb")
    proc = subprocess.Popen([binary], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                            preexec_fn=die_with(signal.SIGTERM))
    err.close()
    return proc, env


def ended(proc):
    try:
        proc.wait(HANG)
    except subprocess.TimeoutExpired:
        kill_group(proc)
        return "hung"
    rc = proc.returncode
    return signal.Signals(-rc).name if rc < 0 else "status %d" % rc


def with_pulse(workdir, kind):
    if kind is None:
        return None
    pulse = Pulse(workdir)
    if kind == "frozen":
        pulse.freeze()
    return pulse


def signal_runs(binary, work, display, config, kind, moments, runs, results):
    live = with_pulse(folder(work, "pulse"), "live") if kind == "live" else None
    try:
        for moment in moments:
            for r in range(runs):
                workdir = folder(work, "run")
                shutil.copyfile(ARGS.datafile, os.path.join(workdir, "moxu_data.dat"))
                pulse = live or with_pulse(workdir, kind)
                try:
                    proc, _ = launch(binary, workdir, display, config, pulse)
                    time.sleep(moment / 1000.0)
                    t0 = time.monotonic()
                    os.kill(proc.pid, signal.SIGTERM)
                    how = ended(proc)
                    results.append((moment, (time.monotonic() - t0) * 1000, how))
                finally:
                    if pulse is not live:
                        pulse and pulse.stop()
    finally:
        if live:
            live.stop()


def lit(env):
    """The screen shows something: the demo's first frame is up."""
    _, _, rgb, _ = grab(env)
    return rgb.count(0) != len(rgb)


def escape_run(binary, work, display, config, when):
    """(s to the first frame shown, s from Escape to the end, how, stderr)."""
    workdir = folder(work, "escape")
    shutil.copyfile(ARGS.datafile, os.path.join(workdir, "moxu_data.dat"))
    pulse = Pulse(workdir)
    try:
        if when == "start":
            pulse.freeze()
        t0 = time.monotonic()
        proc, env = launch(binary, workdir, display, config, pulse)
        if when == "mid":
            wait_for("stream", pulse.streams)
            pulse.freeze()
        while not lit(env):
            if proc.poll() is not None or time.monotonic() - t0 > HANG:
                return None, None, ended(proc), ""
            time.sleep(0.05)
        shown = time.monotonic() - t0
        time.sleep(1.0)
        subprocess.run(["xdotool", "keydown", "Escape"], env=env)
        t1 = time.monotonic()
        time.sleep(0.15)
        subprocess.run(["xdotool", "keyup", "Escape"], env=env)
        how = ended(proc)
        took = time.monotonic() - t1
        with open(os.path.join(workdir, "stderr.txt"), "rb") as f:
            err = f.read().decode(errors="replace").strip()
        return shown, took, how, err
    finally:
        pulse.stop()


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--datafile", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--moments", default=",".join(map(str, MOMENTS)))
    p.add_argument("builds", nargs="+", metavar="LABEL=MOXU")
    ARGS = p.parse_args()
    ARGS.datafile = os.path.abspath(ARGS.datafile)
    work = os.path.abspath(ARGS.work)
    builds = [(b.split("=", 1)[0], os.path.abspath(b.split("=", 1)[1])) for b in ARGS.builds]
    moments = [int(m) for m in ARGS.moments.split(",")]

    signals, escapes, threads = {}, {}, []

    def job(key, fn):
        def body():
            xvfb, display = start_xvfb("640x480x16")
            try:
                fn(display)
            finally:
                kill_group(xvfb)
        threads.append(threading.Thread(target=body, name=str(key), daemon=True))

    for s, (setup, config, kind) in enumerate(SETUPS):
        for b, (label, binary) in enumerate(builds):
            results = signals.setdefault((setup, label), [])
            job((setup, label), lambda d, binary=binary, s=s, b=b, config=config, kind=kind,
                results=results: signal_runs(binary, os.path.join(work, "sig-%d-%d" % (s, b)), d,
                                             config, kind, moments, ARGS.runs, results))
    for e, (setup, config) in enumerate([("SDL", ""), ("X11+ALSA", XWIN_ALSA)]):
        for when in ("start", "mid"):
            for b, (label, binary) in enumerate(builds):
                key = (setup, when, label)
                job(key, lambda d, key=key, binary=binary, config=config, when=when, e=e, b=b:
                    escapes.__setitem__(key, escape_run(binary, os.path.join(
                        work, "esc-%d-%s-%d" % (e, when, b)), d, config, when)))
    # A few at a time: each run's times are the figure, and a machine
    # crowded by this benchmark itself would inflate them all.
    running = []
    for t in threads:
        t.start()
        running.append(t)
        while sum(x.is_alive() for x in running) >= 6:
            time.sleep(0.1)
    for t in threads:
        t.join()
    shutil.rmtree(work, ignore_errors=True)

    print("SIGTERM at a moment after launch: ms from the signal to the end, median / longest "
          "of %d, and how it ended" % ARGS.runs)
    for setup, _, _ in SETUPS:
        print("\n%s" % setup)
        print("%8s" % "moment" + "".join("  %-26s" % label for label, _ in builds))
        for moment in moments:
            row = "%6d ms" % moment
            for label, _ in builds:
                got = [r for r in signals[(setup, label)] if r[0] == moment]
                ms = [r[1] for r in got]
                hows = sorted(set(r[2] for r in got))
                row += "  %-26s" % ("%6.0f / %6.0f %s" % (statistics.median(ms), max(ms),
                                                          ",".join(hows)) if ms else "-")
            print(row)
    print("\nEscape with the sound server stopped (at start, or while the demo plays): "
          "s to the first frame, s from Escape to the end")
    for setup in ("SDL", "X11+ALSA"):
        for when in ("start", "mid"):
            for label, _ in builds:
                shown, took, how, err = escapes[(setup, when, label)]
                print("%-9s %-6s %-8s first frame %s, Escape to end %s, %s; stderr %r"
                      % (setup, when, label, "%.2f" % shown if shown is not None else "never",
                         "%.2f" % took if took is not None else "-", how, err))


if __name__ == "__main__":
    main()
