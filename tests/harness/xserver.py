"""xserver.py - X servers of a test's own, a window manager, the demo's
windows and keys.

Each server picks a free display itself (-displayfd), runs in a process
group of its own and dies with the harness (even by SIGKILL); every wait
has a deadline that only catches a hang.
"""
import ctypes
import os
import signal
import subprocess
import time

from . import Failure, check

# The demo's window's WM_CLASS: the program's name on SDL, "allegro" on the
# library's own X11 drivers (xdotool takes a regular expression).
WINDOW_CLASS = "^(moxu|allegro)$"


def die_with(signum):
    """A preexec_fn: the child gets signum when this harness dies, even by
    SIGKILL, so nothing it started outlives a killed test."""
    def setup():
        ctypes.CDLL(None).prctl(1, signum)   # PR_SET_PDEATHSIG
    return setup


die_with_parent = die_with(signal.SIGTERM)


def kill_group(proc):
    """Ends proc's process group (the demo's xmessage child dies with it)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=3)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=3)


def start_x_server(argv, name, env=None, timeout=60):
    """Starts the X server of argv (to which -displayfd is added) on a
    display number it picks itself; returns (process, ":N") once the server
    accepts connections.  timeout only catches a server that never comes."""
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(
        argv[:1] + ["-displayfd", str(wfd)] + argv[1:],
        pass_fds=(wfd,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, preexec_fn=die_with_parent)
    os.close(wfd)
    number = b""
    deadline = time.monotonic() + timeout
    try:
        os.set_blocking(rfd, False)
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline, "%s did not start within %d s" % (name, timeout))
            check(proc.poll() is None, "%s exited at start-up" % name)
            try:
                chunk = os.read(rfd, 16)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            check(chunk != b"", "%s closed its display pipe" % name)
            number += chunk
    except BaseException:
        kill_group(proc)
        raise
    finally:
        os.close(rfd)
    display = ":" + number.decode().strip()
    # The number is written once the server listens; one round trip proves it.
    client = dict(os.environ, DISPLAY=display)
    while subprocess.run(["xdpyinfo"], env=client, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline:
            kill_group(proc)
            raise Failure("%s on %s does not answer" % (name, display))
        time.sleep(0.05)
    return proc, display


def start_xvfb(screen="640x480x16"):
    """An Xvfb of one screen; returns (process, ":N") once it answers."""
    return start_x_server(["Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                          "Xvfb")


def start_xephyr(outer_env, size, timeout=60):
    """A nested X server (no window manager) in a resizable window of the
    outer one; returns (process, display)."""
    return start_x_server(["Xephyr", "-screen", size, "-resizeable", "-nolisten", "tcp",
                           "-noreset"], "Xephyr", env=outer_env, timeout=timeout)


def start_openbox(env):
    """A window manager, as every desktop has: fullscreen requests and
    window sizes go through it."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, start_new_session=True,
                          preexec_fn=die_with_parent)
    deadline = time.monotonic() + 60
    while True:
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
        if b"window id" in r.stdout:
            return wm
        check(wm.poll() is None, "openbox exited at start-up")
        check(time.monotonic() < deadline, "openbox did not take the screen within 60 s")
        time.sleep(0.1)


def x_run(env, argv, timeout=10):
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout


def press(env, key):
    """One press of a key, down and up at once (the demo latches every
    press, however short)."""
    x_run(env, ["xdotool", "key", key])


def find_window(env, demo, timeout=60):
    """The demo's top-level window (the one carrying WM_DELETE_WINDOW)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu exited before its window appeared "
              "(status %s)" % demo.proc.returncode)
        rc, out = x_run(env, ["xdotool", "search", "--class", WINDOW_CLASS])
        if rc == 0 and out.split():
            return int(out.split()[0])
        time.sleep(0.1)
    raise Failure("no window of class %r within %d s" % (WINDOW_CLASS, timeout))


def window_class(env, window):
    r = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
    return r.stdout.decode(errors="replace")


def named_window(env, demo, timeout=60):
    """The demo's own window (by _NET_WM_PID, which SDL sets) once it has
    its WM_CLASS: a window is created first and named a moment later."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu exited before its window appeared (status %s)"
              % demo.proc.returncode)
        rc, out = x_run(env, ["xdotool", "search", "--pid", str(demo.proc.pid)])
        for window in (out.split() if rc == 0 else []):
            wm_class = window_class(env, int(window))
            if "WM_CLASS(STRING) = " in wm_class:
                return int(window), wm_class.strip()
        time.sleep(0.1)
    raise Failure("no named window of moxu (pid %d) within %d s" % (demo.proc.pid, timeout))


def shown_window(env, demo, timeout=30, wm_class=WINDOW_CLASS):
    """The demo's window once set_gfx_mode has shown it (it exists, hidden,
    from allegro_init on)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu exited (status %s)" % demo.proc.returncode)
        rc, out = x_run(env, ["xdotool", "search", "--onlyvisible", "--class", wm_class])
        if rc == 0 and out.split():
            return int(out.split()[0])
        time.sleep(0.1)
    raise Failure("no window shown within %d s" % timeout)


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def send_wm_delete(display, window):
    """What a window manager sends when the user clicks the close button: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.  (xdotool's
    windowclose destroys the window instead, and wmctrl -c needs a window
    manager to translate its request.)"""
    x11 = _xlib()
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XSendEvent.restype = ctypes.c_int
    x11.XFlush.argtypes = [ctypes.c_void_p]

    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, "cannot open %s for the close message" % display)
    ev = XEvent()
    ev.xclient.type = 33                      # ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.l[1] = 0                       # CurrentTime
    sent = x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)
    check(sent != 0, "XSendEvent refused the close message")


def keyboard_controls(display):
    """The server's keyboard controls (auto-repeat, bell, click, LEDs): a
    client that turns auto-repeat off and dies leaves it off for everyone."""
    class XKeyboardState(ctypes.Structure):
        _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                    ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint),
                    ("led_mask", ctypes.c_ulong), ("global_auto_repeat", ctypes.c_int),
                    ("auto_repeats", ctypes.c_char * 32)]
    x11 = _xlib()
    x11.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.POINTER(XKeyboardState)]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, "cannot open %s" % display)
    ks = XKeyboardState()
    x11.XGetKeyboardControl(dpy, ctypes.byref(ks))
    x11.XCloseDisplay(dpy)
    return {"auto-repeat": ks.global_auto_repeat, "per-key repeat": ks.auto_repeats.hex(),
            "click": ks.key_click_percent, "bell": (ks.bell_percent, ks.bell_pitch,
                                                    ks.bell_duration), "leds": ks.led_mask}


def server_state(env):
    """What the server tells every client about itself (xdpyinfo: screens,
    depths, extensions, focus) and its keyboard controls."""
    r = subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=10)
    check(r.returncode == 0, "the X server does not answer xdpyinfo")
    return r.stdout.decode(errors="replace"), keyboard_controls(env["DISPLAY"])
