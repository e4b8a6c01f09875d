#!/usr/bin/env python3
"""The real moxu against faults of its surroundings: a sound server that
stops answering, stop signals at any moment of the start-up, an X server
that freezes, a window destroyed by another client, a screen that changes
size, a burst of Alt+Enter, a machine without a sound device, a datafile
that changes while the demo starts.

usage: faults.py --moxu BIN --capture BIN --datafile DAT --source DIR
                 --password PW --work DIR CASE

Each case runs in a fresh directory (WORK/CASE, kept afterwards) with its
own X server (Xvfb, or Xephyr nested in one) and, for the sound cases, its
own PulseAudio daemon: a null sink, its socket and runtime folder in the
case's directory, reached through PULSE_SERVER.  The servers, the demo's
run and the picture check are the harness's (tests/harness).

The cases decide on what the demo does (its exit status, stdout, stderr,
its window's geometry, the pictures it shows), never on how fast: every
wait is bounded only to catch a hang, and the times the cases measure are
printed, not checked.
"""
import contextlib
import os
import random
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import HANG, Failure, check, log, settings as case_settings, wait_for  # noqa: E402
from harness.demo import (CLOSING_LINE, DATAFILE_MESSAGE, Demo, Run, Terminal,  # noqa: E402
                          escape_ends, fresh_dir, write_config, write_xmessage_stub)
from harness.pictures import CaptureFrames, centred, grab, save_png, wait_for_frame  # noqa: E402
from harness.pulse import Pulse                                  # noqa: E402
from harness.rounds import run_rounds, seeded                    # noqa: E402
from harness.xserver import (find_window, kill_group, shown_window,  # noqa: E402
                             start_openbox, start_xephyr, start_xvfb, x_run)

SOUND_LINE = b"MOXU vs WORLD: the sound device does not answer; no sound from now on"
WINDOW_LOST_LINE = b"MOXU vs WORLD: the window went away"


# ---------------------------------------------------------------- helpers

def demo_env(workdir, display, config="", extra=None):
    """The demo's environment: its display, the xmessage stub first on PATH,
    its allegro.cfg, no sound server unless `extra` names one."""
    bindir, _ = write_xmessage_stub(workdir)
    env = dict(os.environ, DISPLAY=display, PULSE_SERVER="unix:" + os.path.join(workdir, "no-sound-server"))
    env.pop("ALLEGRO", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    env.update(extra or {})
    write_config(workdir, config, env)
    return env


def playing(settings, env, demo, frames=None):
    """Waits until the screen shows one of the demo's frames (it plays);
    `frames` are the capture's, shared by the rounds of a case."""
    find_window(env, demo)
    wait_for_frame(frames or CaptureFrames(settings), env, demo, "playing", None, centred(1),
                   timeout=HANG)


# ------------------------------------------------------------ sound server

# SDL's audio; the library's ALSA driver under the SDL system; the library's
# own X11 system with its own ALSA driver.
SOUND_DRIVERS = {"sdl": "", "alsa": "[sound]\ndigi_card = ALSA\n",
                 "xwin_alsa": "[graphics]\ngfx_card = XWIN\n[sound]\ndigi_card = ALSA\n"}


def frozen_sound(driver, when, stop=False):
    """The demo's sound server stops answering (SIGSTOP) before the demo
    starts, or once the demo's stream plays.  Before: it gives the device
    up, says so once, and plays silently; Escape ends it as ever.  Mid-run:
    it plays on, and Escape ends it, saying once that the device was given
    up when closing it hangs.  With stop, SIGTERM in place of Escape ends it
    by the signal without closing the device (the close would wait out the
    bound, and say so): nothing on stderr, no core.  The demo then runs
    with SIGALRM blocked, as in stop_in_sound_start; the time it took is
    printed."""
    def action(settings):
        name = settings.case
        workdir = fresh_dir(settings, name)
        with Run() as run:
            pulse = Pulse(workdir)
            run.add(pulse.proc, pulse.stop)
            xvfb, display = start_xvfb("640x480x16")
            run.add(xvfb)
            env = demo_env(workdir, display, SOUND_DRIVERS[driver], pulse.vars)
            if when == "start":
                pulse.freeze()
            demo = Demo(settings, workdir, env, cores=stop,
                        blocked=(signal.SIGALRM,) if stop else ())
            run.add(demo.proc)
            if when == "start":
                wait_for("line on stderr", lambda: demo.stderr_lines(), demo=demo)
                check(demo.stderr_lines() == [SOUND_LINE], "stderr %r" % demo.stderr_lines())
            else:
                wait_for("stream on the sound server", pulse.streams, demo=demo)
                log("stream:", pulse.streams()[0].decode(errors="replace"))
                pulse.freeze()
            playing(settings, env, demo)
            if stop:
                os.kill(demo.proc.pid, signal.SIGTERM)
                log("ended %.2f s after SIGTERM" % stop_ended(demo, signal.SIGTERM, driver))
            else:
                escape_ends(env, demo, [SOUND_LINE])
    return action


def no_sound_quiet(settings):
    """No sound server, no sound card: the demo plays silently and stderr
    stays empty (alsa-lib would print its search for a card there), on
    SDL's audio and on the library's ALSA driver, under either system."""
    name = settings.case
    for driver, config in sorted(SOUND_DRIVERS.items()):
        workdir = fresh_dir(settings, os.path.join(name, driver))
        with Run() as run:
            xvfb, display = start_xvfb("640x480x16")
            run.add(xvfb)
            env = demo_env(workdir, display, config)
            demo = Demo(settings, workdir, env)
            run.add(demo.proc)
            playing(settings, env, demo)
            escape_ends(env, demo, [])
        log("%s: silent, nothing on stderr" % driver)


# ----------------------------------------------------------------- signals

def handler_in_place(pid, signum):
    """Whether process pid catches signum (its SigCgt mask in /proc)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) >> (signum - 1) & 1 == 1
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


def handlers_in_place(demo, signum):
    """Waits until the demo catches signum: its own first line has run."""
    deadline = time.monotonic() + HANG
    while not handler_in_place(demo.proc.pid, signum) and demo.running():
        check(time.monotonic() < deadline, "no handler of %s within %d s"
              % (signal.Signals(signum).name, HANG))
        time.sleep(0.001)


@contextlib.contextmanager
def own_xvfb():
    """A 640x480 server for a worker of rounds.  A server each: the
    library's fullscreen driver grabs the keyboard, and a second one on the
    same server could not start."""
    with Run() as run:
        xvfb, display = start_xvfb("640x480x16")
        run.add(xvfb)
        yield display


def ended_by(status, signum, what):
    check(not os.WCOREDUMP(status), what + ": moxu dumped core")
    check(os.WIFSIGNALED(status), what + ": moxu exited with status %d" % os.WEXITSTATUS(status)
          if os.WIFEXITED(status) else what + ": moxu stopped")
    check(os.WTERMSIG(status) == signum, what + ": moxu died of signal %d, not %d"
          % (os.WTERMSIG(status), signum))


EARLY_SIGNALS = (signal.SIGQUIT, signal.SIGABRT, signal.SIGSEGV, signal.SIGINT, signal.SIGTERM,
                 signal.SIGFPE, signal.SIGILL)
EARLY_DELAYS = [i * 0.150 / 7 for i in range(8)]     # 0 .. 150 ms
EARLY_DRIVERS = ["", "[graphics]\ngfx_card = XWFS\n"]


def early_signals(settings):
    """A stop signal at any moment of the start-up (0 to 150 ms after the
    demo's first own code ran: SDL's video, the window, the graphics mode,
    the sound, the datafile) ends the demo by that signal, without a core
    dump, however far it got; on SDL and on the library's X11 drivers,
    whose system installs handlers of its own.  The core size limit is
    lifted so that a dump would show.  (Before the program's first line,
    while the dynamic loader maps its libraries, no program can take a
    signal; how long that takes is printed.)"""
    name = settings.case
    shutil.rmtree(settings.case_dir(), ignore_errors=True)
    rounds = [(i, sig, delay, config) for i, (sig, delay, config) in enumerate(
        [(sig, delay, config) for sig in EARLY_SIGNALS for delay in EARLY_DELAYS
         for config in EARLY_DRIVERS])]
    # In a random order, so that no server always gets the same kind.
    seeded(name).shuffle(rounds)

    def one(display, i, sig, delay, config):
        workdir = fresh_dir(settings, os.path.join(name, "round-%03d" % i))
        env = demo_env(workdir, display, config)
        # A sanitizer's runtime catches these before main() (and its
        # handlers would pass the gate below): the demo's must be the ones.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [
            env.get("ASAN_OPTIONS"), "handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"]))
        demo = Demo(settings, workdir, env, cores=True)
        try:
            t0 = time.monotonic()
            handlers_in_place(demo, sig)
            t1 = time.monotonic()
            time.sleep(delay)
            os.kill(demo.proc.pid, sig)
            status = demo.wait_status(HANG)
        finally:
            demo.kill()
        ended_by(status, sig, "%s %.0f ms in (%s)" % (sig.name, delay * 1000,
                                                     "XWFS" if config else "SDL"))
        return t1 - t0

    loaded = sorted(run_rounds(rounds, 4, one, own_xvfb))
    log("start to the handlers in place: median %.1f ms, most %.1f ms (%d runs)"
        % (loaded[len(loaded) // 2] * 1000, loaded[-1] * 1000, len(loaded)))
    log("%d rounds, each ended by its signal, no core" % len(rounds))


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT)
STOP_DELAYS = (0.0, 0.050, 0.100, 0.150)


def stop_ended(demo, signum, what):
    """The demo ended by `signum`, no core, and never said the sound device
    does not answer: nothing waited for the server after the signal.
    Returns the seconds it took from here."""
    t0 = time.monotonic()
    status = demo.wait_status(HANG)
    ended_by(status, signum, what)
    check(demo.stderr_lines() == [], what + ": stderr %r" % demo.stderr_lines())
    return time.monotonic() - t0


def stop_in_sound_start(settings):
    """A stop signal at any moment of the start-up up to and into the sound
    start, on a sound server that does not answer (PulseAudio stopped before
    the demo starts): the demo gives the sound start up at once, or never
    begins it, and ends by the signal, without a core and without waiting
    out the bound (it would then say the device does not answer).  The
    demo runs with SIGALRM blocked, so that its own timer cannot end it
    either: what ends it is the signal acted on at the next step.  On SDL
    and on the library's X11 system with its ALSA driver; 0 to 150 ms after
    its handlers are in place, three signals."""
    name = settings.case
    shutil.rmtree(settings.case_dir(), ignore_errors=True)
    rounds = [(i, driver, sig, delay) for i, (driver, sig, delay) in enumerate(
        [(driver, sig, delay) for driver in ("sdl", "xwin_alsa") for sig in STOP_SIGNALS
         for delay in STOP_DELAYS])]
    seeded(name).shuffle(rounds)

    def one(display, i, driver, sig, delay):
        workdir = fresh_dir(settings, os.path.join(name, "round-%02d" % i))
        # A server of its own: a stopped one keeps every connection made to
        # it waiting, and refuses new ones once its queue is full.
        pulse = Pulse(workdir)
        pulse.freeze()
        env = demo_env(workdir, display, SOUND_DRIVERS[driver], pulse.vars)
        demo = Demo(settings, workdir, env, cores=True, blocked=(signal.SIGALRM,))
        try:
            handlers_in_place(demo, sig)
            time.sleep(delay)
            os.kill(demo.proc.pid, sig)
            return stop_ended(demo, sig, "%s %.0f ms in (%s)" % (sig.name, delay * 1000, driver))
        finally:
            demo.kill()
            pulse.stop()

    took = sorted(run_rounds(rounds, 4, one, own_xvfb))
    log("%d rounds, each ended by its signal, nothing on stderr; signal to end: median %.3f s, "
        "most %.3f s" % (len(rounds), took[len(took) // 2], took[-1]))


def frozen_display(signum, how):
    """The X server stops (SIGSTOP) while the demo plays; Ctrl-C or SIGTERM
    still ends the demo by that signal, without waiting for the server (the
    time it took is printed)."""
    def action(settings):
        name = settings.case
        workdir = fresh_dir(settings, name)
        with Run() as run:
            xvfb, display = start_xvfb("640x480x16")
            run.add(xvfb, lambda: (os.killpg(xvfb.pid, signal.SIGCONT), kill_group(xvfb)))
            env = demo_env(workdir, display)
            terminal = Terminal()
            run.add(None, terminal.close)
            demo = Demo(settings, workdir, env, terminal, cores=True)
            run.add(demo.proc)
            playing(settings, env, demo)
            os.killpg(xvfb.pid, signal.SIGSTOP)
            time.sleep(0.5)
            t0 = time.monotonic()
            how(demo, terminal)
            status = demo.wait_status(HANG)
            log("ended %.2f s after %s, the server stopped" % (time.monotonic() - t0,
                                                                signal.Signals(signum).name))
            ended_by(status, signum, "server stopped")
    return action


# ------------------------------------------------------- window and screen

def window_destroyed(settings):
    """Another client destroys the demo's window (xdotool windowclose): the
    demo ends at once with status 1 and its one line, on SDL and on the
    library's own X11 window driver."""
    name = settings.case
    for driver in ("SDLF", "XWIN"):
        workdir = fresh_dir(settings, os.path.join(name, driver))
        with Run() as run:
            xvfb, display = start_xvfb("640x480x16")
            run.add(xvfb)
            env = demo_env(workdir, display, "[graphics]\ngfx_card = %s\n" % driver)
            demo = Demo(settings, workdir, env, cores=True)
            run.add(demo.proc)
            playing(settings, env, demo)
            window = shown_window(env, demo)
            rc, _ = x_run(env, ["xdotool", "windowclose", str(window)])
            check(rc == 0, "xdotool windowclose failed")
            status = demo.wait_status(HANG)
        what = "%s, window destroyed" % driver
        check(not os.WCOREDUMP(status), what + ": moxu dumped core")
        check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1,
              what + ": wait status %#x, expected status 1" % status)
        check(demo.stdout() == b"", what + ": stdout %r" % demo.stdout())
        check(demo.stderr_lines() == [WINDOW_LOST_LINE], what + ": stderr %r" % demo.stderr_lines())
        log("%s: status 1, one line" % what)


def geometry(env, window):
    """(x, y, w, h) of a top-level window, as the server has it."""
    r = subprocess.run(["xwininfo", "-id", str(window)], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=HANG)
    fields = {}
    for line in r.stdout.decode(errors="replace").splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
    try:
        return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                               "Width", "Height"))
    except (KeyError, ValueError):
        return None


def takes_geometry(env, demo, window, want, what):
    """Waits until the window is at `want` (x, y, w, h)."""
    wait_for("%s: window at %r (it is at %r)" % (what, want, geometry(env, window)),
             lambda: geometry(env, window) == want, demo=demo)
    log("%s: window at %d,%d %dx%d" % ((what,) + want))


def picture_centred(env, workdir, name, k=1):
    """The screen shows the frame k times its size in the middle, black
    around it: every pixel outside that rectangle is black, and the
    rectangle is not."""
    deadline = time.monotonic() + HANG
    while True:
        w, h, rgb, xwd = grab(env)
        x0, y0 = (w - 640 * k) // 2, (h - 480 * k) // 2
        lit_outside = lit_inside = 0
        for y in range(0, h):
            row = rgb[y * w * 3:(y + 1) * w * 3]
            if y0 <= y < y0 + 480 * k:
                lit_outside += any(row[:x0 * 3]) + any(row[(x0 + 640 * k) * 3:])
                lit_inside += any(row[x0 * 3:(x0 + 640 * k) * 3])
            else:
                lit_outside += any(row)
        if lit_outside == 0 and lit_inside > 0:
            log("%s: the frame at %dx in the middle of %dx%d, black around it" % (name, k, w, h))
            return
        if time.monotonic() > deadline:
            save_png(xwd, os.path.join(workdir, name + ".png"))
            raise Failure("%s: %d rows lit outside the frame's place at %d,%d in %dx%d, %d inside"
                          % (name, lit_outside, x0, y0, w, h, lit_inside))
        time.sleep(0.2)


def screen_changes(how):
    """Fullscreen without a window manager follows the screen's size when
    it changes under it: `xrandr -s 800x600` in a nested server, or the
    nested server's own window resized on its host to 1200x900.  The
    window covers the new screen and the picture sits in its middle."""
    def action(settings):
        name = settings.case
        workdir = fresh_dir(settings, name)
        with Run() as run:
            outer, outer_display = start_xvfb("1600x1200x24")
            run.add(outer)
            outer_env = dict(os.environ, DISPLAY=outer_display)
            xephyr, display = start_xephyr(outer_env, "1024x768")
            run.add(xephyr)
            env = demo_env(workdir, display)
            demo = Demo(settings, workdir, env)
            run.add(demo.proc)
            window = shown_window(env, demo)
            takes_geometry(env, demo, window, (0, 0, 1024, 768), "at start")
            picture_centred(env, workdir, "at-start")
            if how == "xrandr":
                rc, out = x_run(env, ["xrandr", "-s", "800x600"])
                check(rc == 0, "xrandr -s 800x600 failed")
                want = (0, 0, 800, 600)
            else:
                rc, out = x_run(outer_env, ["xdotool", "search", "--class", "Xephyr"])
                check(rc == 0 and out.split(), "no Xephyr window on the host")
                host = out.split()[0].decode()
                x_run(outer_env, ["xdotool", "windowsize", host, "1200", "900"])
                want = (0, 0, 1200, 900)
            takes_geometry(env, demo, window, want, "after the change")
            picture_centred(env, workdir, "after")
            escape_ends(env, demo, [])
    return action


def alt_enter_burst(settings):
    """101 quick Alt+Enter presses leave the demo windowed (the net of one
    switch: the burst costs no more), 100 more leave it so, and an Escape
    right after a burst still ends it (the time it took is printed)."""
    name = settings.case
    workdir = fresh_dir(settings, name)
    with Run() as run:
        xvfb, display = start_xvfb("1920x1080x24")
        run.add(xvfb)
        env = demo_env(workdir, display)
        wm = start_openbox(env)
        run.add(wm)
        demo = Demo(settings, workdir, env)
        run.add(demo.proc)
        window = shown_window(env, demo)
        time.sleep(1.0)

        def burst(n):
            rc, _ = x_run(env, ["xdotool", "key", "--delay", "2"] + ["alt+Return"] * n,
                              timeout=HANG)
            check(rc == 0, "xdotool failed")

        def size():
            g = geometry(env, window)
            return g and g[2:]

        burst(101)
        wait_for("window of 1280x960 after 101 presses (it is %r)" % (size(),),
                 lambda: size() == (1280, 960), demo=demo)
        log("after 101 presses: a 1280x960 window")
        burst(100)
        time.sleep(0.5)
        check(size() == (1280, 960), "after 100 more presses the window is %r" % (size(),))
        log("after 100 more: still a 1280x960 window")
        burst(100)
        t0 = time.monotonic()
        x_run(env, ["xdotool", "key", "Escape"])
        status = demo.wait(HANG)
        log("Escape right after 100 presses: ended %.2f s after it, status %d"
            % (time.monotonic() - t0, status))
        check(status == 0, "status %d after Escape" % status)
        check(demo.stdout() == CLOSING_LINE, "stdout %r" % demo.stdout())


# ------------------------------------------------------------ the datafile

def datafile_changes(size):
    """(what, MOXU_CHANGE_HOW) of the changes made to the datafile."""
    return [("cut to 100 bytes", "cut:100"),
            ("cut in half", "cut:%d" % (size // 2)),
            ("its last byte cut", "cut:%d" % (size - 1)),
            ("rewritten with other bytes", "copy:other-bytes.dat"),
            ("damaged in the middle", "copy:damaged.dat")]


def changed_after_read(settings):
    """The datafile cut or rewritten the moment the demo has first read it:
    an LD_PRELOAD library (change_after_read.c) changes it as the demo
    closes it, so the change falls between that read and anything the demo
    does next, every time.  The demo plays the file as it read it and
    Escape ends it as ever, nothing on stderr.  (A demo that read the file
    again to load it would load what its check never saw, and crash or
    spin in the loader.)"""
    shim = os.environ.get("MOXU_CHANGE_AFTER_READ")
    check(shim and os.path.exists(shim), "MOXU_CHANGE_AFTER_READ names no library")
    with open(settings.datafile, "rb") as f:
        real = f.read()
    for i, (what, how) in enumerate(datafile_changes(len(real))):
        workdir = fresh_dir(settings, os.path.join(settings.case, "change-%d" % i))
        with open(os.path.join(workdir, "other-bytes.dat"), "wb") as f:
            f.write(random.Random(i).randbytes(len(real)))
        middle = len(real) // 2
        with open(os.path.join(workdir, "damaged.dat"), "wb") as f:
            f.write(real[:middle] + bytes(b ^ 0xA5 for b in real[middle:middle + 64])
                    + real[middle + 64:])
        changed = os.path.join(workdir, "changed.log")
        with Run() as run:
            xvfb, display = start_xvfb("640x480x16")
            run.add(xvfb)
            env = demo_env(workdir, display, extra={
                "LD_PRELOAD": shim,
                "MOXU_CHANGE_FILE": os.path.realpath(os.path.join(workdir, "moxu_data.dat")),
                "MOXU_CHANGE_HOW": how.replace("copy:", "copy:" + workdir + "/"),
                "MOXU_CHANGE_LOG": changed,
                # a sanitizer's runtime wants to be the first library loaded
                "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                       "verify_asan_link_order=0"]))})
            demo = Demo(settings, workdir, env, cores=True)
            run.add(demo.proc)
            try:
                playing(settings, env, demo)
                escape_ends(env, demo, [])
            except Failure as e:
                raise Failure("%s: %s" % (what, e))
        check(os.path.exists(changed), what + ": the file was never changed")
        log("%s after the first read: it plays, Escape ends it" % what)


def lit(rgb):
    return rgb.count(0) != len(rgb)


def datafile_cut_while_starting(settings):
    """The datafile cut in half at a random moment of the first 250 ms of
    the start-up (the load is in there), 12 rounds.  Wherever the cut
    lands, the demo either plays (it read the file before the cut; Escape
    ends it) or refuses it with the datafile message and status 255: never
    a crash, a hang, or a spin."""
    name = settings.case
    shutil.rmtree(settings.case_dir(), ignore_errors=True)
    size = os.path.getsize(settings.datafile)
    draw = seeded(name)
    rounds = [(i, draw.uniform(0, 0.250)) for i in range(12)]
    frames = CaptureFrames(settings)

    def one(display, i, delay):
        workdir = fresh_dir(settings, os.path.join(name, "round-%02d" % i))
        env = demo_env(workdir, display)
        demo = Demo(settings, workdir, env, cores=True)
        try:
            handlers_in_place(demo, signal.SIGTERM)
            time.sleep(delay)
            os.truncate(os.path.join(workdir, "moxu_data.dat"), size // 2)
            # A first frame (drawn only once the file loaded), or its end (a
            # refused file), whichever comes.
            wait_for("first frame or end", lambda: not demo.running() or lit(grab(env)[2]))
            if demo.running():
                playing(settings, env, demo, frames)
                escape_ends(env, demo, [])
                return "played"
            status = demo.proc.returncode
            check(status == 255, "ended with status %d, neither playing nor refusing the file"
                  % status)
            check(demo.stdout() == b"" and demo.stderr_lines() == [],
                  "refused: stdout %r, stderr %r" % (demo.stdout(), demo.stderr_lines()))
            with open(os.path.join(workdir, "xmessage.log")) as f:
                shown = f.read()
            check(DATAFILE_MESSAGE in shown, "refused without the message: %r" % shown)
            return "refused"
        finally:
            demo.kill()

    outcomes = run_rounds(rounds, 4, one, own_xvfb)
    log("%d rounds: %d played, %d refused the cut file" % (len(rounds), outcomes.count("played"),
                                                          outcomes.count("refused")))


# ------------------------------------------------------------------- cases

CASES = {
    "sound_frozen_at_start": frozen_sound("sdl", "start"),
    "sound_frozen_mid_run": frozen_sound("sdl", "mid"),
    "alsa_frozen_at_start": frozen_sound("alsa", "start"),
    "alsa_frozen_mid_run": frozen_sound("alsa", "mid"),
    "xwin_alsa_frozen_at_start": frozen_sound("xwin_alsa", "start"),
    "xwin_alsa_frozen_mid_run": frozen_sound("xwin_alsa", "mid"),
    "no_sound_quiet": no_sound_quiet,
    "early_signals": early_signals,
    "stop_in_sound_start": stop_in_sound_start,
    "stop_with_sound_frozen_sdl": frozen_sound("sdl", "mid", stop=True),
    "stop_with_sound_frozen_alsa": frozen_sound("alsa", "mid", stop=True),
    "stop_with_sound_frozen_xwin_alsa": frozen_sound("xwin_alsa", "mid", stop=True),
    "frozen_display_ctrl_c": frozen_display(signal.SIGINT, lambda demo, t: t.ctrl_c()),
    "frozen_display_sigterm": frozen_display(signal.SIGTERM,
                                             lambda demo, t: os.kill(demo.proc.pid, signal.SIGTERM)),
    "window_destroyed": window_destroyed,
    "screen_resized": screen_changes("xrandr"),
    "host_window_resized": screen_changes("host"),
    "alt_enter_burst": alt_enter_burst,
    "datafile_changed_after_read": changed_after_read,
    "datafile_cut_while_starting": datafile_cut_while_starting,
}


if __name__ == "__main__":
    sys.exit(case_settings.main(CASES, lambda settings: CASES[settings.case](settings)))
