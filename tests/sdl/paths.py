#!/usr/bin/env python3
"""The SDL layer's two ways to present, end to end under Xvfb.

usage: paths.py --moxu BIN --capture BIN --datafile DAT --source DIR
                --password PW --work DIR CASE

  auto     default settings: Xvfb has no GPU, so the window's surface, and
           no GL library is loaded at all
  surface  [sdl] renderer = surface: the same, asked for
  gl       [sdl] renderer = gl: SDL's GL renderer as before (Mesa's GL is
           loaded), even where GL draws on the CPU
Each plays the real demo fullscreen at 1920x1080 with no window manager, on
a root window painted red (so that a part of the window the demo never
drew, or the server never painted black, shows), and,
on a caption card (the same picture for about three seconds, so nothing
changes and nothing is presented again), unmaps and maps the window: the X
server drops what the surface path drew (the GL path's drawable may keep
it), and the card must be back on screen, pixel for pixel as moxu-capture's
frame at 2x on black, before the card ends.  The
surface path also keeps to three threads.  A busy machine may make a card
pass before its check: the next card is tried, up to the sixth.

The helpers (servers, the demo, pictures and screenshots) are
tests/e2e/e2e.py's and tests/platform/e2e_sdl.py's.
"""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
import e2e                                   # noqa: E402
import e2e_sdl                               # noqa: E402
from e2e import check, log                   # noqa: E402

# The first six caption cards, each the same picture for 200 frames from
# its cue (moxu-capture's frame numbers): the frame checked, and the first
# and last frames the picture is on screen.
CARDS = [(cue + 100, cue + 1, cue + 198) for cue in (457, 1077, 1647, 2267, 2757, 3377)]
SCREEN = (1920, 1080)
GL_LIBRARIES = ("libGLX_mesa", "swrast_dri", "libGL.so", "libEGL")

# name: (allegro.cfg, GL loaded, at most this many threads or None)
CASES = {
    "auto":    ("", False, 3),
    "surface": ("[sdl]\nrenderer = surface\n", False, 3),
    "gl":      ("[sdl]\nrenderer = gl\n", True, None),
}


def libraries(pid):
    with open("/proc/%d/maps" % pid) as f:
        return f.read()


def threads(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def card_after_remap(env, demo, started, window):
    """Unmaps and maps the window on a card; True once the card is back."""
    w, h = SCREEN
    for n, first, last in CARDS:
        expected = e2e_sdl.expected_picture(n, w, h, (w - 1280) // 2, (h - 960) // 2, 2)
        while time.monotonic() - started < first / 60.0 + 0.3:
            check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
            time.sleep(0.05)
        if time.monotonic() - started > last / 60.0:
            continue
        e2e.x_run(env, ["xdotool", "windowunmap", "--sync", str(window)])
        e2e.x_run(env, ["xdotool", "windowmap", "--sync", str(window)])
        # Without a window manager the focus went with the unmapping.
        e2e.x_run(env, ["xdotool", "windowfocus", "--sync", str(window)])
        while time.monotonic() - started < last / 60.0:
            check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
            _, _, rgb, _ = e2e_sdl.grab(env, None, None)
            if e2e_sdl.shot_planes(rgb) == expected:
                log("frame %d back at 2x after the window was mapped again, every pixel" % n)
                return True
            time.sleep(0.2)
        log("card %d not matched before it ended; the next" % n)
    return False


def run_case(name, args):
    config, gl, most_threads = CASES[name]
    workdir = os.path.join(args.work, name)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    e2e.data_real(workdir)
    bindir, _ = e2e.write_xmessage_stub(workdir)
    env = dict(os.environ)
    e2e_sdl.write_config(workdir, config, env)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    xvfb = demo = None
    try:
        xvfb, env["DISPLAY"] = e2e.start_xvfb("%dx%dx24" % SCREEN)
        e2e.x_run(env, ["xsetroot", "-solid", "#ff0000"])
        demo = e2e.Demo(workdir, env)
        started = time.monotonic()
        window = e2e_sdl.shown_window(env, demo, timeout=60)
        maps = libraries(demo.proc.pid)
        loaded = [lib for lib in GL_LIBRARIES if lib in maps]
        check(bool(loaded) == gl, "GL libraries loaded: %s, expected %s"
              % (loaded or "none", "some" if gl else "none"))
        check(card_after_remap(env, demo, started, window),
              "no card came back after the window was mapped again")
        if most_threads is not None:
            n = threads(demo.proc.pid)
            check(n <= most_threads, "%d threads, at most %d expected" % (n, most_threads))
        e2e_sdl.escape_and_end(env, demo)
    finally:
        if demo is not None:
            demo.kill()
        e2e.kill_group(xvfb)


def main():
    return e2e_sdl.case_main(CASES, run_case)


if __name__ == "__main__":
    sys.exit(main())
