#!/usr/bin/env python3
"""End-to-end cases of moxu on its SDL backend.

usage: e2e_sdl.py --moxu BIN --capture BIN --datafile DAT --source DIR
                  --password PW --work DIR CASE

Each case runs the real program in a fresh directory (WORK/CASE, kept with
its screenshots) against its own Xvfb of the size the case names, some with
a window manager (openbox) as a desktop has one.  The servers, the demo's
run and the picture check are the harness's (tests/harness).

Pictures are checked pixel for pixel against moxu-capture's frames,
scaled by whole factors and centred on black as the case expects, at the
frame's own precision (harness/pictures.py): whatever frame a screenshot
shows is looked up among all the capture's frames up to that moment, so
nothing races the clock.
"""
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import check, settings as case_settings           # noqa: E402
from harness.demo import Demo, data_real, escape_ends, write_config, write_xmessage_stub  # noqa: E402
from harness.pictures import CaptureFrames, centred, sized, wait_for_frame  # noqa: E402
from harness.xserver import (find_window, kill_group, named_window, shown_window,  # noqa: E402
                             start_openbox, start_xvfb, window_class, x_run)


# ------------------------------------------------------------------- cases

def fullscreen_scaled(k):
    """The default: fullscreen on the desktop's own mode, the frame scaled
    by the largest whole factor and centred on black."""
    def action(frames, env, demo):
        window, wm_class = named_window(env, demo)
        check("moxu" in wm_class, "not the SDL window: %s" % wm_class)
        wait_for_frame(frames, env, demo, "fullscreen", None, centred(k))
        escape_ends(env, demo)
    return action


def window_of_chosen_size(frames, env, demo):
    """[graphics] gfx_card = SDLW: a resizable window; resized to 1400x1000
    it shows the frame at 2x centred in it."""
    window = shown_window(env, demo)
    time.sleep(0.5)
    x_run(env, ["xdotool", "windowsize", "--sync", str(window), "1400", "1000"])
    wait_for_frame(frames, env, demo, "window", window, sized(1400, 1000, centred(2)))
    escape_ends(env, demo)


def alt_enter(frames, env, demo):
    """Alt+Enter takes the fullscreen picture to a window of the largest
    whole multiple that fits the desktop (2x: 1280x960 on 1920x1080), and
    back to fullscreen."""
    window = shown_window(env, demo)
    wait_for_frame(frames, env, demo, "fullscreen", None, centred(2))
    x_run(env, ["xdotool", "key", "alt+Return"])
    first = wait_for_frame(frames, env, demo, "after-alt-enter", window,
                           sized(1280, 960, lambda w, h: (0, 0, 2))).numbers
    x_run(env, ["xdotool", "key", "alt+Return"])
    second = wait_for_frame(frames, env, demo, "after-second-alt-enter", None,
                            centred(2)).numbers
    # The demo plays on through both toggles (a card holds one picture for
    # 200 frames, so the two shots may show the same one).
    check(max(second) >= min(first), "after the second Alt+Enter the demo shows frame %s, "
          "before the windowed frame %s" % (second, first))
    escape_ends(env, demo)


def plays_then_escape(frames, env, demo):
    """It plays (its frames on screen) and Escape ends it."""
    find_window(env, demo)
    time.sleep(1.0)
    wait_for_frame(frames, env, demo, "playing", None, centred(1))
    escape_ends(env, demo)


def library_drivers(frames, env, demo):
    """SDL refused, or the library's own driver named: the library's X11
    fullscreen driver shows the frame unscaled in the middle, in its own
    window (class "allegro")."""
    window = find_window(env, demo)
    check("allegro" in window_class(env, window), "not the library's window: %s"
          % window_class(env, window))
    wait_for_frame(frames, env, demo, "library", None, centred(1))
    escape_ends(env, demo)


# name: (screen, window manager, allegro.cfg, extra environment, action)
CASES = {
    "fullscreen_1080":  ("1920x1080x24", False, "", {}, fullscreen_scaled(2)),
    "fullscreen_2160":  ("3840x2160x24", False, "", {}, fullscreen_scaled(4)),
    "window_size":      ("1920x1080x24", True, "[graphics]\ngfx_card = SDLW\n", {},
                         window_of_chosen_size),
    "alt_enter":        ("1920x1080x24", True, "", {}, alt_enter),
    "no_sound_device":  ("640x480x16", False, "", {"PULSE_SERVER": "unix:{work}/no-sound-server",
                                                  "ALSA_CONFIG_PATH": "{work}/empty-alsa.conf"},
                         plays_then_escape),
    "sdl_refused":      ("1920x1080x24", False, "", {"SDL_VIDEODRIVER": "dummy"},
                         library_drivers),
    "sdl_fails":        ("1920x1080x24", False, "", {"SDL_VIDEODRIVER": "nosuchdriver"},
                         library_drivers),
    "config_xwfs":      ("1920x1080x24", False, "[graphics]\ngfx_card = XWFS\n", {},
                         library_drivers),
}


def run_case(settings):
    screen, with_wm, config, extra_env, action = CASES[settings.case]
    workdir = settings.case_dir()
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    data_real(settings, workdir)
    bindir, _ = write_xmessage_stub(workdir)
    # {work}: the case's own folder (a sound server that is not there, an
    # empty ALSA configuration), so nothing outside it is touched.
    open(os.path.join(workdir, "empty-alsa.conf"), "w").close()
    env = dict(os.environ, **{k: v.format(work=workdir) for k, v in extra_env.items()})
    write_config(workdir, config, env)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    xvfb = wm = demo = None
    try:
        xvfb, env["DISPLAY"] = start_xvfb(screen)
        if with_wm:
            wm = start_openbox(env)
        demo = Demo(settings, workdir, env)
        action(CaptureFrames(settings), env, demo)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(wm)
        kill_group(xvfb)


if __name__ == "__main__":
    sys.exit(case_settings.main(CASES, run_case))
