#!/usr/bin/env python3
"""End-to-end cases of moxu on its SDL platform layer.

usage: e2e_sdl.py --moxu BIN --capture BIN --datafile DAT --source DIR
                  --password PW --work DIR CASE

Each case runs the real program in a fresh directory (WORK/CASE, kept with
its screenshots) against its own Xvfb of the size the case names, some with
a window manager (openbox) as a desktop has one.  The process, server and
window manager helpers are tests/e2e/e2e.py's.

Pictures are checked pixel for pixel against moxu-capture's frames,
scaled by whole factors and centred on black as the case expects, at the
frame's own precision: the display is 24-bit and the frame RGB565, so each
screenshot pixel is compared by its top 5, 6 and 5 bits.  Nothing races the
clock: whatever frame a screenshot shows is looked up among all the
capture's frames up to that moment (a busy machine only plays later, never
ahead), and a shot that shows none of them (a window not yet resized, a
repaint half done) is simply taken again until a deadline that only
catches a hang.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import e2e                                   # noqa: E402
from e2e import Failure, check, log          # noqa: E402

ARGS = None

# Two caption cards, each the same picture for about three seconds:
# "part 1" on frames 458..655, "part 2" on frames 877..1075.
CARDS = {600: (458, 655), 1000: (877, 1075)}
FRAME_W, FRAME_H = 640, 480


# ------------------------------------------------------------- references

_frames = {}


def reference_frame(n):
    """Frame n of moxu-capture: 640x480 RGB565 little-endian."""
    if n not in _frames:
        work = os.path.join(ARGS.work, ARGS.case, "reference")
        os.makedirs(work, exist_ok=True)
        shutil.copyfile(ARGS.datafile, os.path.join(work, "moxu_data.dat"))
        video = os.path.join(work, "frames.raw")
        if os.path.exists(video):
            os.unlink(video)
        env = dict(os.environ, MOXU_CAPTURE_VIDEO=video, MOXU_CAPTURE_ESCAPE_AT=str(n + 1),
                   MOXU_CAPTURE_NOSOUND="1")
        env.pop("DISPLAY", None)
        r = subprocess.run([ARGS.capture], cwd=work, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=120)
        check(r.returncode == 0, "moxu-capture failed: %s" % r.stderr.decode(errors="replace"))
        with open(video, "rb") as f:
            f.seek((n - 1) * FRAME_W * FRAME_H * 2)
            _frames[n] = f.read(FRAME_W * FRAME_H * 2)
        os.unlink(video)
    return _frames[n]


def expected_picture(n, out_w, out_h, x, y, k):
    """What an out_w x out_h drawable shows of frame n scaled by k at (x, y)
    on black, as three channel planes at the frame's precision."""
    frame = reference_frame(n)
    planes = []
    for channel in range(3):
        rows = []
        for sy in range(FRAME_H):
            row = bytearray(FRAME_W)
            for sx in range(FRAME_W):
                v = frame[(sy * FRAME_W + sx) * 2] | frame[(sy * FRAME_W + sx) * 2 + 1] << 8
                row[sx] = ((v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3)[channel]
            scaled = b"".join(bytes([b]) * k for b in row)
            line = bytes(x) + scaled + bytes(out_w - x - len(scaled))
            rows.append(line * k)
        planes.append(bytes(out_w * y) + b"".join(rows) +
                      bytes(out_w * (out_h - y - FRAME_H * k)))
    return planes


MASKS = [bytes(b & 0xF8 for b in range(256)), bytes(b & 0xFC for b in range(256)),
         bytes(b & 0xF8 for b in range(256))]


def shot_planes(rgb):
    return [rgb[c::3].translate(MASKS[c]) for c in range(3)]


def grab(env, window, png):
    """(w, h, rgb) of the root window, or of one window's contents."""
    argv = ["xwd", "-silent"] + (["-id", str(window)] if window else ["-root"])
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=30)
    check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode(errors="replace"))
    w, h, rgb = e2e.to_ppm("xwd:-", r.stdout)
    return w, h, rgb, r.stdout


def wait_for_card(env, demo, started, name, window, place, cards=CARDS):
    """Waits for one of the caption cards to be on screen exactly as
    place(w, h) -> (x, y, k) puts it; returns the card's frame number."""
    expected = {}
    # Only a hang ends the wait: a busy machine may play far slower than 60 Hz.
    deadline = started + max(last for _, last in cards.values()) / 60.0 + 120
    last = None
    while time.monotonic() < deadline:
        check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
        due = [n for n, (first, _) in cards.items() if time.monotonic() - started > first / 60.0]
        if not due:
            time.sleep(0.2)
            continue
        w, h, rgb, xwd = grab(env, window, None)
        x, y, k = place(w, h)
        planes = shot_planes(rgb)
        for n in due:
            if (n, w, h) not in expected:
                expected[(n, w, h)] = expected_picture(n, w, h, x, y, k)
            if planes == expected[(n, w, h)]:
                log("%s: frame %d at %dx at %d,%d in %dx%d, every pixel" % (name, n, k, x, y, w, h))
                return n
        last = (w, h, rgb, xwd, due, x, y, k)
        time.sleep(0.25)
    w, h, rgb, xwd, due, x, y, k = last
    subprocess.run(["convert", "xwd:-", "png:" + os.path.join(demo.workdir, name + ".png")],
                   input=xwd, timeout=30)
    planes = shot_planes(rgb)
    want = expected[(due[0], w, h)]
    bad = [i for i in range(w * h) if any(planes[c][i] != want[c][i] for c in range(3))]
    raise Failure("%s: no card %s at %dx at %d,%d in the %dx%d picture; vs frame %d "
                  "%d pixels differ, first at %s" % (name, due, k, x, y, w, h, due[0], len(bad),
                                                    (bad[0] % w, bad[0] // w) if bad else None))


# The frame matching lives with the other helpers in tests/e2e/e2e.py.
centred, sized, wait_for_frame = e2e.centred, e2e.sized, e2e.wait_for_frame


# ----------------------------------------------------------------- desktop

def start_openbox(env):
    """A window manager, as every desktop has: fullscreen requests and
    window sizes go through it."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True,
                          preexec_fn=e2e.die_with_parent)
    deadline = time.monotonic() + 60
    while True:
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        if b"window id" in r.stdout:
            return wm
        check(wm.poll() is None, "openbox exited at start-up")
        check(time.monotonic() < deadline, "openbox did not take the screen within 60 s")
        time.sleep(0.1)


def write_config(workdir, text, env):
    """The library's configuration file, in the folder its ALLEGRO variable
    names (it also reads allegro.cfg beside the program, and ~/.allegrorc)."""
    if text:
        with open(os.path.join(workdir, "allegro.cfg"), "w") as f:
            f.write(text)
        env["ALLEGRO"] = workdir


def window_class(env, window):
    r = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    return r.stdout.decode(errors="replace")


def escape_and_end(env, demo):
    e2e.press(env, "Escape")
    status = demo.wait(e2e.ENDS_WITHIN)
    check(status == 0, "status %d after Escape, expected 0" % status)
    check(demo.stdout() == e2e.CLOSING_LINE, "stdout %r" % demo.stdout())


# ------------------------------------------------------------------- cases

def fullscreen_scaled(k):
    """The default: fullscreen on the desktop's own mode, the frame scaled
    by the largest whole factor and centred on black."""
    def action(env, demo, started):
        window, wm_class = named_window(env, demo)
        check("moxu" in wm_class, "not the SDL window: %s" % wm_class)
        wait_for_frame(env, demo, started, "fullscreen", None, centred(k))
        escape_and_end(env, demo)
    return action


def named_window(env, demo, timeout=60):
    """The demo's own window (by _NET_WM_PID, which SDL sets) once it has
    its WM_CLASS: a window is created first and named a moment later."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu exited before its window appeared (status %s)"
              % demo.proc.returncode)
        rc, out = e2e.x_run(env, ["xdotool", "search", "--pid", str(demo.proc.pid)])
        for window in (out.split() if rc == 0 else []):
            wm_class = window_class(env, int(window))
            if "WM_CLASS(STRING) = " in wm_class:
                return int(window), wm_class.strip()
        time.sleep(0.1)
    raise Failure("no named window of moxu (pid %d) within %d s" % (demo.proc.pid, timeout))


def shown_window(env, demo, timeout=30):
    """The demo's window once set_gfx_mode has shown it (it exists, hidden,
    from allegro_init on)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu exited (status %s)" % demo.proc.returncode)
        rc, out = e2e.x_run(env, ["xdotool", "search", "--onlyvisible", "--class",
                                  e2e.WINDOW_CLASS])
        if rc == 0 and out.split():
            return int(out.split()[0])
        time.sleep(0.1)
    raise Failure("no window shown within %d s" % timeout)


def window_of_chosen_size(env, demo, started):
    """[graphics] gfx_card = SDLW: a resizable window; resized to 1400x1000
    it shows the frame at 2x centred in it."""
    window = shown_window(env, demo)
    time.sleep(0.5)
    e2e.x_run(env, ["xdotool", "windowsize", "--sync", str(window), "1400", "1000"])
    wait_for_frame(env, demo, started, "window", window, sized(1400, 1000, centred(2)))
    escape_and_end(env, demo)


def alt_enter(env, demo, started):
    """Alt+Enter takes the fullscreen picture to a window of the largest
    whole multiple that fits the desktop (2x: 1280x960 on 1920x1080), and
    back to fullscreen."""
    window = shown_window(env, demo)
    wait_for_frame(env, demo, started, "fullscreen", None, centred(2))
    e2e.x_run(env, ["xdotool", "key", "alt+Return"])
    first = wait_for_frame(env, demo, started, "after-alt-enter", window,
                           sized(1280, 960, lambda w, h: (0, 0, 2)))
    e2e.x_run(env, ["xdotool", "key", "alt+Return"])
    second = wait_for_frame(env, demo, started, "after-second-alt-enter", None, centred(2))
    # The demo plays on through both toggles (a card holds one picture for
    # 200 frames, so the two shots may show the same one).
    check(max(second) >= min(first), "after the second Alt+Enter the demo shows frame %s, "
          "before the windowed frame %s" % (second, first))
    escape_and_end(env, demo)


def plays_then_escape(env, demo, started):
    """It plays (the title on screen) and Escape ends it."""
    e2e.find_window(env, demo)
    time.sleep(1.0)
    e2e.shot_hero(env, demo.workdir, "title", e2e.hero_sprite(), demo)
    escape_and_end(env, demo)


def library_drivers(env, demo, started):
    """SDL refused, or the library's own driver named: the library's X11
    fullscreen driver shows the frame unscaled in the middle, in its own
    window (class "allegro")."""
    window = e2e.find_window(env, demo)
    check("allegro" in window_class(env, window), "not the library's window: %s"
          % window_class(env, window))
    wait_for_frame(env, demo, started, "library", None, centred(1))
    escape_and_end(env, demo)


# name: (screen, window manager, allegro.cfg, extra environment, action)
CASES = {
    "fullscreen_1080":  ("1920x1080x24", False, "", {}, fullscreen_scaled(2)),
    "fullscreen_2160":  ("3840x2160x24", False, "", {}, fullscreen_scaled(4)),
    "window_size":      ("1920x1080x24", True, "[graphics]\ngfx_card = SDLW\n", {},
                         window_of_chosen_size),
    "alt_enter":        ("1920x1080x24", True, "", {}, alt_enter),
    "no_sound_device":  ("640x480x16", False, "", {"PULSE_SERVER": "unix:/nonexistent",
                                                  "ALSA_CONFIG_PATH": "/dev/null"},
                         plays_then_escape),
    "sdl_refused":      ("1920x1080x24", False, "", {"SDL_VIDEODRIVER": "dummy"},
                         library_drivers),
    "sdl_fails":        ("1920x1080x24", False, "", {"SDL_VIDEODRIVER": "nosuchdriver"},
                         library_drivers),
    "config_xwfs":      ("1920x1080x24", False, "[graphics]\ngfx_card = XWFS\n", {},
                         library_drivers),
}


def run_case(name):
    screen, with_wm, config, extra_env, action = CASES[name]
    workdir = os.path.join(ARGS.work, name)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    e2e.data_real(workdir)
    bindir, _ = e2e.write_xmessage_stub(workdir)
    env = dict(os.environ, **extra_env)
    write_config(workdir, config, env)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    xvfb = wm = demo = None
    try:
        if screen:
            xvfb, env["DISPLAY"] = e2e.start_xvfb(screen)
            if with_wm:
                wm = start_openbox(env)
            demo = e2e.Demo(workdir, env)
        action(env, demo, time.monotonic())
    finally:
        if demo is not None:
            demo.kill()
        e2e.kill_group(wm)
        e2e.kill_group(xvfb)


def case_main(cases, run):
    """The command line of every platform case script: the programs, the
    work folder and one of `cases`, which run(name, args) plays; 0 when it
    passes, 1 when it fails.  e2e's and this module's helpers see the same
    arguments."""
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--moxu", required=True)
    p.add_argument("--capture", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("case", choices=sorted(cases))
    ARGS = p.parse_args()
    for attr in ("moxu", "capture", "datafile", "work", "source"):
        setattr(ARGS, attr, os.path.abspath(getattr(ARGS, attr)))
    e2e.ARGS = ARGS
    # CTest ends a timed-out test with SIGTERM: unwind so the servers go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        run(ARGS.case, ARGS)
    except Failure as e:
        log("FAIL:", e)
        return 1
    log("ok")
    return 0


def main():
    return case_main(CASES, lambda name, args: run_case(name))


if __name__ == "__main__":
    sys.exit(main())
