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

The cards' frames are moxu-capture's (its log says where each starts);
the servers, the demo's run and the picture check are the harness's
(tests/harness).
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import check, log, settings as case_settings           # noqa: E402
from harness.demo import Demo, data_real, escape_ends, write_config, write_xmessage_stub  # noqa: E402
from harness.pictures import CaptureFrames, centred, grab, masked, shown_frame  # noqa: E402
from harness.xserver import kill_group, shown_window, start_xvfb, x_run  # noqa: E402

# The first six caption cards (scenes 1, 3, ... 11): each shows the same
# picture from the frame after its first (which it shares with the scene
# before) to its 199th.
CARD_SCENES = (1, 3, 5, 7, 9, 11)
CARD_SAME = 198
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


def cards(frames):
    """(first, last) frame of each card's own picture."""
    return [(frames.scene_start(n) + 1, frames.scene_start(n) + CARD_SAME) for n in CARD_SCENES]


def card_after_remap(frames, env, demo, window):
    """Unmaps and maps the window on a card; True once the card is back,
    pixel for pixel at 2x on black."""
    started = demo.started
    for first, last in cards(frames):
        while time.monotonic() - started < first / 60.0 + 0.3:
            check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
            time.sleep(0.05)
        if time.monotonic() - started > last / 60.0:
            continue
        x_run(env, ["xdotool", "windowunmap", "--sync", str(window)])
        x_run(env, ["xdotool", "windowmap", "--sync", str(window)])
        # Without a window manager the focus went with the unmapping.
        x_run(env, ["xdotool", "windowfocus", "--sync", str(window)])
        while time.monotonic() - started < last / 60.0:
            check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
            w, h, rgb, _ = grab(env)
            frame, _ = shown_frame(w, h, masked(rgb), *centred(2)(w, h))
            if frame is not None and any(first <= n <= last for n in frames.numbers(frame, last)):
                log("the card of frames %d..%d back at 2x after the window was mapped again, "
                    "every pixel" % (first, last))
                return True
            time.sleep(0.2)
        log("card of frames %d..%d not matched before it ended; the next" % (first, last))
    return False


def run_case(settings):
    config, gl, most_threads = CASES[settings.case]
    workdir = settings.case_dir()
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    data_real(settings, workdir)
    bindir, _ = write_xmessage_stub(workdir)
    env = dict(os.environ)
    write_config(workdir, config, env)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    # The references before the demo starts: nothing may hold up the checks.
    frames = CaptureFrames(settings)
    frames.upto(cards(frames)[-1][1])
    xvfb = demo = None
    try:
        xvfb, env["DISPLAY"] = start_xvfb("%dx%dx24" % SCREEN)
        x_run(env, ["xsetroot", "-solid", "#ff0000"])
        demo = Demo(settings, workdir, env)
        window = shown_window(env, demo, timeout=60)
        maps = libraries(demo.proc.pid)
        loaded = [lib for lib in GL_LIBRARIES if lib in maps]
        check(bool(loaded) == gl, "GL libraries loaded: %s, expected %s"
              % (loaded or "none", "some" if gl else "none"))
        check(card_after_remap(frames, env, demo, window),
              "no card came back after the window was mapped again")
        if most_threads is not None:
            n = threads(demo.proc.pid)
            check(n <= most_threads, "%d threads, at most %d expected" % (n, most_threads))
        escape_ends(env, demo)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)


if __name__ == "__main__":
    sys.exit(case_settings.main(CASES, run_case))
