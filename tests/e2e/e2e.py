#!/usr/bin/env python3
"""End-to-end cases of the real moxu binary in a real X server.

usage: e2e.py --moxu BIN --datafile DAT --source DIR --dat DAT_TOOL
              --password PW --work DIR [--capture BIN] CASE

Each case runs in a fresh directory (WORK/CASE, kept afterwards with the
screenshots and the demo's output for a look after a failure) against its own
Xvfb, which picks a free display itself (-displayfd) and is always shut down
at the end.  An `xmessage` stub stands first on PATH: the library's message
box would otherwise block until a user clicks it, and the stub's log is how a
case sees which message the demo gave.  Every wait has a deadline; the demo
and the server run in their own process groups and are killed as groups.

The demo's contract as seen from outside: status 0 and exactly the closing
line on stdout after Escape or the window's close button; status 255 (-1),
the datafile message and nothing on stdout when the datafile cannot be used;
status 255 and no output at all without a display.  Ctrl-C or SIGTERM while
it plays: the library's own handler shuts the library down and the signal
ends the process (no status, no closing line), the display is as it was and
takes the next run, and the terminal it ran from keeps its settings.
"""
import argparse
import ctypes
import difflib
import fcntl
import hashlib
import math
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

CLOSING_LINE = b"Thank you for supporting MOXU!"
DISPLAY_LOST_LINE = b"MOXU vs WORLD: the display went away"
DATAFILE_MESSAGE = "Error loading moxu_data.dat"
# The window's WM_CLASS: the program's name on SDL, "allegro" on the
# library's own X11 drivers (xdotool takes a regular expression).
WINDOW_CLASS = "^(moxu|allegro)$"
HERO_TOP = 60                # the title scene draws the hero at y = 60
MAX_SWING = 487              # largest swing offset of the title scene

# The demo ends at the top of the next frame; these deadlines only tell a
# hang from a busy machine, and bound nothing the demo promises.
ENDS_WITHIN = 30

ARGS = None
SERVER_BEFORE = None         # server_state() before the demo first ran


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def log(*parts):
    print(*parts, flush=True)


# ---------------------------------------------------------------- processes

def die_with_parent():
    """preexec_fn: the child gets SIGTERM when this harness dies, even by
    SIGKILL, so no server outlives a killed test."""
    import ctypes
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG


def kill_group(proc):
    """Ends proc's process group; the demo's xmessage child dies with it."""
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


class Terminal:
    """A pseudo-terminal for the demo to run from: the slave becomes its
    stdin and controlling terminal, so a ^C written to the master reaches its
    process group as SIGINT, the way a user's Ctrl-C does."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        # Settings no terminal starts with, so that a library which "restores"
        # a default rather than what it found would show.
        attrs = termios.tcgetattr(self.slave)
        attrs[3] &= ~termios.ECHO
        attrs[6][termios.VERASE] = b"\x08"
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = self.settings()

    def settings(self):
        r = subprocess.run(["stty", "-g"], stdin=self.slave, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=10)
        check(r.returncode == 0, "stty -g failed: %s" % r.stderr.decode(errors="replace"))
        return r.stdout.decode().strip()

    def ctrl_c(self):
        os.write(self.master, b"\x03")

    def ctrl_backslash(self):
        os.write(self.master, b"\x1c")

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Demo:
    """One run of moxu in `workdir`, stdout and stderr going to files, stdin
    from /dev/null or a Terminal.  With cores, the soft core size limit is
    lifted so that a crash shows in the wait status (and leaves `core`).
    Signals in `ignored` are ignored, those in `blocked` blocked, from its
    start (both survive exec)."""

    def __init__(self, workdir, env, terminal=None, cores=False, ignored=(), blocked=()):
        self.workdir = workdir
        self.env = env
        self.terminal = terminal
        self.out_path = os.path.join(workdir, "stdout.txt")
        self.err_path = os.path.join(workdir, "stderr.txt")
        stdin = subprocess.DEVNULL if terminal is None else terminal.slave
        # Before the start: the demo cannot have played more frames than
        # 60 a second since then.
        self.started = time.monotonic()

        def child_setup():
            die_with_parent()
            if cores:
                import resource
                hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
                resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
            if terminal is not None:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            # As a shell leaves a background job: the ignoring survives exec.
            for signum in ignored:
                signal.signal(signum, signal.SIG_IGN)
            if blocked:
                signal.pthread_sigmask(signal.SIG_BLOCK, blocked)

        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([ARGS.moxu], cwd=workdir, env=env,
                                         stdin=stdin, stdout=out,
                                         stderr=err, start_new_session=True,
                                         preexec_fn=child_setup)

    def wait_status(self, timeout):
        """The raw wait status (which tells a core dump), once it ends."""
        deadline = time.monotonic() + timeout
        while True:
            pid, status = os.waitpid(self.proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                raise Failure("moxu still running %g s after the signal" % timeout)
            time.sleep(0.02)
        # Reaped here: tell Popen, which would otherwise take ECHILD for 0.
        self.proc.returncode = (-os.WTERMSIG(status) if os.WIFSIGNALED(status)
                                else os.WEXITSTATUS(status))
        return status

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("moxu still running after %g s" % timeout)

    def running(self):
        return self.proc.poll() is None

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def kill(self):
        kill_group(self.proc)


def press(env, key):
    """One key press as a hand makes it: held for a few frames.  The demo
    reads the key's state once a frame, so xdotool's instant press-release
    can fall between two reads and go unseen."""
    x_run(env, ["xdotool", "keydown", key])
    time.sleep(0.15)
    x_run(env, ["xdotool", "keyup", key])


def x_run(env, argv, timeout=10):
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout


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


def send_wm_delete(display, window):
    """What a window manager sends when the user clicks the close button: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.  (xdotool's
    windowclose destroys the window instead, and wmctrl -c needs a window
    manager to translate its request.)"""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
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
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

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


# ------------------------------------------------------------------- images

def read_ppm(data):
    """(width, height, rgb bytes) of a binary PPM with maxval 255."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    check(fields[0] == b"P6" and fields[3] == b"255", "not an 8-bit PPM")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def to_ppm(argv_in, stdin=None):
    r = subprocess.run(["convert", argv_in, "-depth", "8", "ppm:-"], input=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    check(r.returncode == 0, "convert failed: %s" % r.stderr.decode(errors="replace"))
    return read_ppm(r.stdout)


def screenshot(env, png_path):
    """The root window as (w, h, rgb), and the times between which xwd read
    it; also saved as a PNG artefact."""
    t0 = time.monotonic()
    r = subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=20)
    t1 = time.monotonic()
    check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode(errors="replace"))
    subprocess.run(["convert", "xwd:-", "png:" + png_path], input=r.stdout,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    return to_ppm("xwd:-", r.stdout), t0, t1


def hero_sprite():
    """The hero's opaque pixels [(x, y, (r, g, b))] and its size, from the
    object the datafile is built from (index 0 of data/objects.txt)."""
    with open(os.path.join(ARGS.source, "data", "objects.txt")) as f:
        rows = [l.split() for l in f if l[:1].isdigit()]
    name = [r[2] for r in rows if r[0] == "0"][0]
    w, h, rgb = to_ppm(os.path.join(ARGS.source, "data", name))
    pixels = []
    for y in range(h):
        for x in range(w):
            p = tuple(rgb[(y * w + x) * 3:(y * w + x) * 3 + 3])
            if p != (255, 0, 255):
                pixels.append((x, y, p))
    return w, h, pixels


def close_colour(a, b):
    # The display is 16-bit: 5 or 6 bits a channel survive the round trip.
    return all(abs(a[i] - b[i]) <= 12 for i in range(3))


def find_hero(shot, sprite):
    """The x at which the hero sprite stands in the title band of the
    screenshot, or None.  The title's swing phase draws nothing else, so
    every lit pixel must belong to the sprite's rectangle at that x."""
    sw, sh, rgb = shot
    w, h, pixels = sprite

    def px(x, y):
        i = (y * sw + x) * 3
        return tuple(rgb[i:i + 3])

    lit = [(x, y) for y in range(sh) for x in range(sw) if any(px(x, y))]
    if not lit:
        return None, "the screen is black"
    top = min(y for _, y in lit)
    bottom = max(y for _, y in lit)
    if top < HERO_TOP or bottom >= HERO_TOP + h:
        return None, "lit pixels at rows %d..%d, outside the hero's band %d..%d" % (
            top, bottom, HERO_TOP, HERO_TOP + h - 1)
    left = min(x for x, _ in lit)
    right = max(x for x, _ in lit)
    if right - left >= w:
        return None, "lit columns %d..%d are wider than the hero (%d)" % (left, right, w)

    # Candidate positions: the centred spot plus every swing offset.
    step = max(1, len(pixels) // 600)
    sample = [p for p in pixels[::step] if any(p[2])]
    centre = 320 - w // 2
    best = None
    for x0 in range(centre - MAX_SWING, centre + MAX_SWING + 1):
        if x0 > left or x0 + w <= right:
            continue
        seen = hits = 0
        for (x, y, colour) in sample:
            sx = x0 + x
            if 0 <= sx < sw:
                seen += 1
                if close_colour(px(sx, HERO_TOP + y), colour):
                    hits += 1
        if seen >= 20 and (best is None or hits * best[2] > best[1] * seen):
            best = (x0, hits, seen)
    if best is None:
        return None, "no position shows enough of the hero"
    x0, hits, seen = best
    if hits < 0.97 * seen:
        return None, "best match at x=%d only %d of %d pixels" % (x0, hits, seen)
    return x0, "hero at x=%d (offset %+d), %d of %d sampled pixels match" % (
        x0, x0 - centre, hits, seen)


def swing_offsets():
    """The hero's offset from the centre on each frame 1..457 of the title:
    a swing of 10 degrees a frame whose amplitude, a 32-bit float, falls by
    1.4 a frame from 500; once it is below zero the hero hangs centred."""
    f32 = lambda v: struct.unpack("f", struct.pack("f", v))[0]
    offsets = {}
    amp = f32(500.0)
    for frame in range(1, 458):
        amp = f32(amp - 1.4)
        amp_int = int(amp)
        angle = 10 * frame % 360
        offsets[frame] = 0 if amp_int < 0 else int(
            f32(math.sin(angle * 3.141592653589793 / 180.0) * amp_int))
    return offsets


def first_picture(env, demo, timeout=120):
    """Waits until the screen shows something of the demo's: its window
    exists (hidden) from the library's start on, but keys reach it and
    pictures show only once its display is set up and it presents, which a
    sanitized build on a busy machine takes seconds to do.  Only a hang
    ends the wait.  Returns the seconds it waited."""
    t0 = time.monotonic()
    deadline = t0 + timeout
    while time.monotonic() < deadline:
        check(demo.running(), "moxu ended before it showed a picture (status %s)"
              % demo.proc.returncode)
        r = subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=20)
        if r.returncode == 0:
            _, _, rgb = to_ppm("xwd:-", r.stdout)
            if rgb.count(0) != len(rgb):
                return time.monotonic() - t0
        time.sleep(0.1)
    raise Failure("the screen stayed black for %d s" % timeout)


def shot_hero(env, workdir, name, sprite, demo=None):
    """(start, end, hero offset) of a screenshot showing the title's hero:
    the screen was read at some moment between start and end.  With demo,
    first waits for its first picture (see first_picture).  A shot can
    catch the window mid-repaint, mixing two frames: up to four tries."""
    why = ""
    if demo is not None:
        first_picture(env, demo)
    for attempt in range(4):
        shot, t0, t1 = screenshot(env, os.path.join(workdir, "%s-%d.png" % (name, attempt)))
        x0, why = find_hero(shot, sprite)
        if x0 is not None:
            log("%s:" % name, why)
            return t0, t1, x0 - (320 - sprite[0] // 2)
        time.sleep(0.05)
    raise Failure("the screen does not show the title scene: " + why)


def expect_title(env, workdir, name, demo=None):
    """Two screenshots a quarter second apart both show the swinging hero, at
    offsets the swing takes on two frames in that order, no more frames
    apart than 60 Hz allows in the time between them: the title is drawn
    where it belongs and never plays fast.  (How close to 60 Hz it plays is
    the pacing benchmark's figure: a busy machine may make a run slower,
    never faster.)"""
    sprite = hero_sprite()
    a0, a1, o1 = shot_hero(env, workdir, name + "-a", sprite, demo)
    time.sleep(0.25)
    b0, b1, o2 = shot_hero(env, workdir, name + "-b", sprite)
    offsets = swing_offsets()
    # The window shows a frame a little after its blit: one frame more.
    most = (b1 - a0) * 60 + 1
    check(o1 in offsets.values(), "offset %+d is not one the swing takes" % o1)
    check(o2 in offsets.values(), "offset %+d is not one the swing takes" % o2)
    pairs = [(f1, f2) for f1 in offsets for f2 in offsets
             if offsets[f1] == o1 and offsets[f2] == o2 and 0 <= f2 - f1 <= most]
    check(pairs, "offsets %+d then %+d fit no two frames of the swing at most %.1f "
          "frames apart" % (o1, o2, most))
    log("title frames", pairs[:3], "at most %.1f frames apart" % most)


# ------------------------------------------------------- frames by content
# A screenshot is matched against moxu-capture's frames (ARGS.capture):
# whatever frame it shows is looked up among all the capture's frames up to
# that moment, so nothing races the clock.

FRAME_W, FRAME_H = 640, 480


def grab_drawable(env, window=None):
    """(w, h, rgb, xwd bytes) of the root window, or of one window's contents."""
    argv = ["xwd", "-silent"] + (["-id", str(window)] if window else ["-root"])
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=30)
    check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode(errors="replace"))
    w, h, rgb = to_ppm("xwd:-", r.stdout)
    return w, h, rgb, r.stdout


def centred(k):
    return lambda w, h: ((w - FRAME_W * k) // 2, (h - FRAME_H * k) // 2, k)


def sized(want_w, want_h, place):
    """A placement for a drawable of one size only: another size is a
    window the toggle or the resize has not reached yet."""
    return lambda w, h: place(w, h) if (w, h) == (want_w, want_h) else None


# ----------------------------------------------------- frames by content

class CaptureFrames:
    """The digests of moxu-capture's frames 1..count, each frame's raw
    RGB565 bytes, and the frame numbers of each digest (a caption card
    is the same picture for 200 frames).  Extended on demand by a longer
    run: the capture plays unpaced, so a run costs seconds, not the
    demo's time."""

    def __init__(self):
        self.count = 0
        self.frames = {}

    def upto(self, n):
        if n <= self.count:
            return
        n = max(n, 2 * self.count, 600)
        check(getattr(ARGS, "capture", None), "no --capture program to compare frames with")
        work = os.path.join(ARGS.work, ARGS.case, "reference")
        os.makedirs(work, exist_ok=True)
        shutil.copyfile(ARGS.datafile, os.path.join(work, "moxu_data.dat"))
        rfd, wfd = os.pipe()
        env = dict(os.environ, MOXU_CAPTURE_VIDEO="/dev/fd/%d" % wfd,
                   MOXU_CAPTURE_ESCAPE_AT=str(n + 1), MOXU_CAPTURE_NOSOUND="1")
        env.pop("DISPLAY", None)
        err_path = os.path.join(work, "capture.err")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([ARGS.capture], cwd=work, env=env, pass_fds=(wfd,),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, start_new_session=True,
                                    preexec_fn=die_with_parent)
        # Our write end goes at once: the stream ends when the capture does.
        os.close(wfd)
        # A capture that hangs without writing is killed, so the read ends.
        watchdog = threading.Timer(600, lambda: kill_group(proc))
        watchdog.start()
        frames, size = {}, FRAME_W * FRAME_H * 2
        try:
            with os.fdopen(rfd, "rb") as stream:
                for number in range(1, n + 1):
                    frame = stream.read(size)
                    if len(frame) < size:
                        break
                    frames.setdefault(hashlib.blake2b(frame, digest_size=16).digest(),
                                      []).append(number)
                # Its Escape comes after the last frame asked for: it ends by
                # itself, and a kill now would race that end.
                while stream.read(size):
                    pass
            status = proc.wait()
        finally:
            watchdog.cancel()
            kill_group(proc)
        check(status == 0 and sum(map(len, frames.values())) == n,
              "moxu-capture gave %d of %d frames (status %s): %s"
              % (sum(map(len, frames.values())), n, status, open(err_path).read().strip()))
        self.count, self.frames = n, frames

    def numbers(self, frame565, upto):
        """The frame numbers up to `upto` whose picture is frame565."""
        self.upto(upto)
        digest = hashlib.blake2b(frame565, digest_size=16).digest()
        return [n for n in self.frames.get(digest, []) if n <= upto]


CAPTURE_FRAMES = CaptureFrames()

# Channel masks to the frame's precision, and the halves of an RGB565
# pixel made from the masked channels (their bits never overlap).
MASK5 = bytes(b & 0xF8 for b in range(256))
MASK6 = bytes(b & 0xFC for b in range(256))
LOW_G = bytes(((b >> 2) & 7) << 5 for b in range(256))
LOW_B = bytes(b >> 3 for b in range(256))
HIGH_R = bytes(b & 0xF8 for b in range(256))
HIGH_G = bytes(b >> 5 for b in range(256))


def masked(rgb):
    out = bytearray(rgb)
    out[0::3] = rgb[0::3].translate(MASK5)
    out[1::3] = rgb[1::3].translate(MASK6)
    out[2::3] = rgb[2::3].translate(MASK5)
    return bytes(out)


def either(a, b):
    """Bitwise OR of two byte strings of one length."""
    return (int.from_bytes(a, "little") | int.from_bytes(b, "little")).to_bytes(len(a), "little")


def shown_frame(w, h, rgb, x, y, k):
    """The RGB565 frame that the masked w x h picture rgb shows scaled by k
    at (x, y) on black, or (None, why) when it shows no such picture: a
    block of k x k pixels not of one colour, or light outside the frame."""
    if x < 0 or y < 0 or x + FRAME_W * k > w or y + FRAME_H * k > h:
        return None, "the %dx frame does not fit at %d,%d in %dx%d" % (k, x, y, w, h)
    stride, span = w * 3, FRAME_W * k * 3
    top, bottom = y * stride, (y + FRAME_H * k) * stride
    if rgb[:top].count(0) != top or rgb[bottom:].count(0) != len(rgb) - bottom:
        return None, "light above or below the frame"
    reds, greens, blues = [], [], []
    for row in range(FRAME_H):
        start = (y + row * k) * stride
        line = rgb[start + x * 3:start + x * 3 + span]
        for j in range(k):
            other = rgb[start + j * stride:start + (j + 1) * stride]
            if (other[x * 3:x * 3 + span] != line or other[:x * 3].count(0) != x * 3
                    or other[x * 3 + span:].count(0) != stride - x * 3 - span):
                return None, "row %d of the picture is not the frame's row %d at %dx" % (
                    y + row * k + j, row, k)
        firsts = [line[c::3 * k] for c in range(3)]
        for d in range(1, k):
            if any(line[3 * d + c::3 * k] != firsts[c] for c in range(3)):
                return None, "row %d of the picture is not made of %dx%d blocks" % (
                    y + row * k, k, k)
        reds.append(firsts[0])
        greens.append(firsts[1])
        blues.append(firsts[2])
    r, g, b = b"".join(reds), b"".join(greens), b"".join(blues)
    frame = bytearray(FRAME_W * FRAME_H * 2)
    frame[0::2] = either(g.translate(LOW_G), b.translate(LOW_B))
    frame[1::2] = either(r.translate(HIGH_R), g.translate(HIGH_G))
    if frame.count(0) == len(frame):
        return None, "the picture is black"
    return bytes(frame), ""


def wait_for_frame(env, demo, started, name, window, place, timeout=120):
    """Takes screenshots (of `window`, or of the root) until one shows a
    frame of the demo exactly as place(w, h) -> (x, y, k) puts it (None:
    not this size yet), and returns the numbers of the capture's frames
    with that picture.  Only frames up to the moment of the shot (at 60 Hz,
    with a second's grace) are candidates: the demo may lag, never lead."""
    deadline = time.monotonic() + timeout
    why = "no screenshot"
    while time.monotonic() < deadline:
        check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
        w, h, rgb, xwd = grab_drawable(env, window)
        upto = int((time.monotonic() - started) * 60) + 60
        placed = place(w, h)
        if placed is None:
            why = "the picture is %dx%d" % (w, h)
        else:
            x, y, k = placed
            frame, why = shown_frame(w, h, masked(rgb), x, y, k)
            if frame is not None:
                numbers = CAPTURE_FRAMES.numbers(frame, upto)
                if numbers:
                    log("%s: moxu-capture's frame %s at %dx at %d,%d in %dx%d, every pixel"
                        % (name, numbers[0] if len(numbers) == 1 else
                           "%d (or one of %d alike)" % (numbers[0], len(numbers)),
                           k, x, y, w, h))
                    return numbers
                why = "a %dx picture at %d,%d that is none of frames 1..%d" % (k, x, y, upto)
        last = xwd
        time.sleep(0.1)
    subprocess.run(["convert", "xwd:-", "png:" + os.path.join(demo.workdir, name + ".png")],
                   input=last, timeout=30)
    raise Failure("%s: no frame of the demo on screen within %d s; the last shot: %s"
                  % (name, timeout, why))



# ---------------------------------------------------------------- datafiles

def make_datafile(workdir, out, password, count=None):
    """A datafile made the way the build makes the real one, optionally from
    only the first `count` objects of the list."""
    listing = os.path.join(ARGS.source, "data", "objects.txt")
    if count is not None:
        with open(listing) as f:
            rows = [l for l in f if l[:1].isdigit()][:count]
        listing = os.path.join(workdir, "objects.txt")
        with open(listing, "w") as f:
            f.writelines(rows)
    r = subprocess.run(
        ["cmake", "-DDAT=" + ARGS.dat, "-DPASSWORD=" + password, "-DLIST=" + listing,
         "-DDATADIR=" + os.path.join(ARGS.source, "data"), "-DOUT=" + out,
         "-P", os.path.join(ARGS.source, "tools", "make_datafile.cmake")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    check(r.returncode == 0, "make_datafile failed:\n" + r.stdout.decode(errors="replace"))


def other_password():
    for candidate in ("other", "wrong"):
        if candidate != ARGS.password:
            return candidate


def data_real(workdir):
    shutil.copyfile(ARGS.datafile, os.path.join(workdir, "moxu_data.dat"))


def data_none(workdir):
    pass


def data_wrong_password(workdir):
    make_datafile(workdir, os.path.join(workdir, "moxu_data.dat"), other_password())


def data_few_objects(workdir):
    # Loads fine, but holds only the first five of the sixteen objects.
    make_datafile(workdir, os.path.join(workdir, "moxu_data.dat"), ARGS.password, 5)


def data_cut(workdir):
    with open(ARGS.datafile, "rb") as f:
        head = f.read(1000)
    with open(os.path.join(workdir, "moxu_data.dat"), "wb") as f:
        f.write(head)


def data_directory(workdir):
    os.mkdir(os.path.join(workdir, "moxu_data.dat"))


# ------------------------------------------------------------------- checks

def play_then_escape(env, demo, workdir):
    find_window(env, demo)
    time.sleep(1.0)
    expect_title(env, workdir, "title", demo)
    check(demo.running(), "moxu ended by itself during the title")
    press(env, "Escape")
    return ENDS_WITHIN


def close_button(env, demo, workdir):
    window = find_window(env, demo)
    time.sleep(1.0)
    check(demo.running(), "moxu ended by itself")
    send_wm_delete(env["DISPLAY"], window)
    return ENDS_WITHIN


def other_keys_then_escape(env, demo, workdir):
    find_window(env, demo)
    first_picture(env, demo)
    time.sleep(0.5)
    for key in ("space", "Return", "a", "F1"):
        press(env, key)
    time.sleep(1.0)
    check(demo.running(), "moxu ended after keys other than Escape "
          "(status %s)" % demo.proc.returncode)
    # Still the demo's own frames, whichever it has reached by now.
    wait_for_frame(env, demo, demo.started, "after-keys", None, centred(1))
    press(env, "Escape")
    return ENDS_WITHIN


def nothing(env, demo, workdir):
    return ENDS_WITHIN


def keyboard_controls(display):
    """The server's keyboard controls (auto-repeat, bell, click, LEDs): a
    client that turns auto-repeat off and dies leaves it off for everyone."""
    class XKeyboardState(ctypes.Structure):
        _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                    ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint),
                    ("led_mask", ctypes.c_ulong), ("global_auto_repeat", ctypes.c_int),
                    ("auto_repeats", ctypes.c_char * 32)]
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.POINTER(XKeyboardState)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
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


def killed_while_playing(signum, how):
    """The action of a signal case: the title on screen, then the signal;
    the process must end by it (not by an abort) within a few seconds, leave the server as it
    found it, and the next run on the same display must play and end on
    Escape.  The title is only looked for, not timed, so these cases need
    not run alone."""
    def action(env, demo, workdir):
        find_window(env, demo)
        time.sleep(1.0)
        shot_hero(env, workdir, "title", hero_sprite(), demo)
        check(demo.running(), "moxu ended by itself during the title")
        t0 = time.monotonic()
        how(demo, signum)
        status = demo.wait_status(ENDS_WITHIN)
        log("ended %.2f s after %s: %s" % (time.monotonic() - t0, signal.Signals(signum).name,
            "signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status)
            else "status %d" % os.WEXITSTATUS(status)))
        check(not os.WCOREDUMP(status), "moxu dumped core")
        # The demo takes the signal at the top of a frame and shuts down in
        # order; the library's own handler, which aborts when the signal
        # lands inside one of its X calls, must never be the one to run.
        err = demo.stderr().decode(errors="replace")
        check("Shutting down Allegro" not in err,
              "the library's signal handler ran: stderr %r" % err[-300:])
        if demo.terminal is not None:
            before, after = demo.terminal.before, demo.terminal.settings()
            check(after == before, "terminal settings changed: %s before the run, %s after"
                  % (before, after))

        # The window goes once the server has seen the connection close.
        deadline = time.monotonic() + ENDS_WITHIN
        while True:
            rc, out = x_run(env, ["xdotool", "search", "--class", WINDOW_CLASS])
            if not (rc == 0 and out.split()):
                break
            check(time.monotonic() < deadline, "the demo's window outlived it: %r" % out)
            time.sleep(0.1)
        info, controls = server_state(env)
        check(controls == SERVER_BEFORE[1], "keyboard controls changed: %r, before %r"
              % (controls, SERVER_BEFORE[1]))
        diff = list(difflib.unified_diff(SERVER_BEFORE[0].splitlines(), info.splitlines(),
                                         "before", "after", lineterm="", n=0))
        check(not diff, "xdpyinfo differs:\n" + "\n".join(diff[:30]))
        shot, _, _ = screenshot(env, os.path.join(workdir, "after-signal.png"))
        check(shot[:2] == (640, 480), "screenshot after the signal is %dx%d" % shot[:2])

        # The display takes the next run as it took the first.
        again = os.path.join(workdir, "again")
        os.mkdir(again)
        data_real(again)
        second = Demo(again, env)
        try:
            find_window(env, second)
            time.sleep(1.0)
            shot_hero(env, again, "again-title", hero_sprite(), second)
            check(second.running(), "second run ended by itself during the title")
            press(env, "Escape")
            status = second.wait(ENDS_WITHIN)
        finally:
            second.kill()
        out = second.stdout()
        log("second run: status", status, "stdout", repr(out))
        check(status == 0, "second run: status %d, expected 0" % status)
        check(out == CLOSING_LINE, "second run: stdout %r" % out)
        return 0
    return action


def ignored_signals_then_escape(env, demo, workdir):
    """Started with every signal the library would catch ignored (a shell's
    background job ignores SIGINT and SIGQUIT): they must stay ignored, so
    the demo plays on and Escape still ends it cleanly."""
    find_window(env, demo)
    first_picture(env, demo)
    time.sleep(1.0)
    for signum in IGNORED:
        os.killpg(demo.proc.pid, signum)
    time.sleep(1.0)
    check(demo.running(), "moxu ended on a signal it was started ignoring "
          "(status %s)" % demo.proc.returncode)
    shot_hero(env, workdir, "still-playing", hero_sprite(), demo)
    press(env, "Escape")
    return ENDS_WITHIN


def by_ctrl_c(demo, signum):
    demo.terminal.ctrl_c()


def by_ctrl_backslash(demo, signum):
    demo.terminal.ctrl_backslash()


def by_kill(demo, signum):
    os.killpg(demo.proc.pid, signum)


# -------------------------------------------------------------------- cases

# name: (datafile set-up, with an X server, what to do while it runs,
#        expected status (-N: ended by signal N), expected stdout,
#        expected message or None)
CASES = {
    "title_escape":     (data_real, True, play_then_escape, 0, CLOSING_LINE, None),
    "close_button":     (data_real, True, close_button, 0, CLOSING_LINE, None),
    "other_keys":       (data_real, True, other_keys_then_escape, 0, CLOSING_LINE, None),
    "no_datafile":      (data_none, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "wrong_password":   (data_wrong_password, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "few_objects":      (data_few_objects, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "cut_datafile":     (data_cut, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "datafile_is_dir":  (data_directory, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "no_display":       (data_real, False, nothing, 255, b"", None),
    "ctrl_c":           (data_real, True, killed_while_playing(signal.SIGINT, by_ctrl_c),
                         -signal.SIGINT, b"", None),
    "sigterm":          (data_real, True, killed_while_playing(signal.SIGTERM, by_kill),
                         -signal.SIGTERM, b"", None),
    "ignored_signals":  (data_real, True, ignored_signals_then_escape, 0, CLOSING_LINE, None),
    "ctrl_backslash":   (data_real, True, killed_while_playing(signal.SIGQUIT, by_ctrl_backslash),
                         -signal.SIGQUIT, b"", None),
    # From a folder without the datafile: the installed launcher finds its own.
    "from_elsewhere":   (data_none, True, play_then_escape, 0, CLOSING_LINE, None),
}
# The other signals the library would catch, sent by kill.
for _sig in (signal.SIGABRT, signal.SIGFPE, signal.SIGILL, signal.SIGSEGV):
    CASES[_sig.name.lower()] = (data_real, True, killed_while_playing(_sig, by_kill),
                                -_sig, b"", None)

# Cases whose demo runs from a terminal.
ON_TERMINAL = {"ctrl_c", "ctrl_backslash"}
# Signals the demo of the "ignored_signals" case is started ignoring: every
# one the library would catch.
IGNORED = (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGABRT, signal.SIGFPE,
           signal.SIGILL, signal.SIGSEGV)


# The graphics drivers a round of its own runs on, in turn: autodetection
# (the SDL layer under Xvfb) and the library's own X11 fullscreen driver,
# chosen in an allegro.cfg the library finds through $ALLEGRO.
ROUND_DRIVERS = [None, "XWFS"]


def round_env(workdir, display, driver):
    env = dict(os.environ, DISPLAY=display)
    env.pop("ALLEGRO", None)
    if driver:
        with open(os.path.join(workdir, "allegro.cfg"), "w") as f:
            f.write("[graphics]\ngfx_card = %s\n" % driver)
        env["ALLEGRO"] = workdir
    return env


def own_rounds(name, rounds, workers, one_round):
    """Runs one_round(workdir, driver, *args) for each args of `rounds`,
    `workers` at a time, each in a folder of its own under WORK/name, on the
    drivers of ROUND_DRIVERS in turn; every round that raised Failure is
    logged and the case fails.  Returns the rounds' results."""
    top = os.path.join(ARGS.work, name)
    shutil.rmtree(top, ignore_errors=True)
    jobs = [(os.path.join(top, "round-%02d" % i), args) for i, args in enumerate(rounds)]
    failures, results = [], []
    lock = threading.Lock()

    def worker(share):
        for workdir, args in share:
            try:
                os.makedirs(workdir)
                data_real(workdir)
                driver = ROUND_DRIVERS[int(workdir[-2:]) % len(ROUND_DRIVERS)]
                result = one_round(workdir, driver, *args)
                with lock:
                    results.append(result)
            except Failure as e:
                with lock:
                    failures.append("%s: %s" % (os.path.basename(workdir), e))

    threads = [threading.Thread(target=worker, args=(jobs[k::workers],)) for k in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for f in failures:
        log("  ", f)
    check(not failures, "%d of %d rounds failed" % (len(failures), len(jobs)))
    return results


def tap_round(workdir, driver, delay):
    """A demo on a server of its own, and Escape tapped `delay` s after its
    first picture shows, as xdotool taps it: down and up at once, both
    between two frames, so only a latched press is seen.  It must end with
    status 0 and the closing line.  (Before its first picture the demo's
    window is not yet shown, and no program sees a key sent to it.)"""
    xvfb, display = start_xvfb()
    env = round_env(workdir, display, driver)
    demo = None
    try:
        demo = Demo(workdir, env)
        find_window(env, demo)
        waited = first_picture(env, demo)
        time.sleep(delay)
        check(demo.running(), "moxu ended by itself before the tap")
        x_run(env, ["xdotool", "key", "Escape"])
        status = demo.wait(ENDS_WITHIN)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
    log("tap %.2f s after the first picture, %.2f s after the window (%s): status %d, "
        "stdout %r" % (delay, waited, driver or "autodetected", status, demo.stdout()))
    check(status == 0, "a tap %.2f s in: status %d" % (delay, status))
    check(demo.stdout() == CLOSING_LINE, "a tap %.2f s in: stdout %r" % (delay, demo.stdout()))


# Seconds after the window shows when the taps come: over the title's
# swing, its texts, and the first caption card.
TAP_MOMENTS = [(0.1, 0.6), (1.0, 2.0), (2.5, 4.0), (4.0, 6.0), (6.3, 7.2), (8.0, 10.0)]


def escape_taps():
    own_rounds("escape_taps", [(random.uniform(*m),) for m in TAP_MOMENTS for _ in ROUND_DRIVERS],
               4, tap_round)


LOST_ROUNDS = 50


def lost_display_round(workdir, driver, delay, signum):
    """One demo whose X server is killed `delay` s after it starts: it must
    end by itself, at once, with status 1 and the one line on stderr (or,
    when the server went before the demo reached it, as with no display:
    status 255 and nothing of its own).  What the timeout catches is a hang."""
    xvfb, display = start_xvfb()
    demo = None
    try:
        env = round_env(workdir, display, driver)
        demo = Demo(workdir, env, cores=True)
        time.sleep(delay)
        os.killpg(xvfb.pid, signum)
        status = demo.wait_status(ENDS_WITHIN)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
    what = "server killed by %s %.2f s in (%s)" % (signal.Signals(signum).name, delay,
                                                  driver or "autodetected")
    check(not os.WCOREDUMP(status), what + ": moxu dumped core")
    check(os.WIFEXITED(status), what + ": moxu died of signal %d" % os.WTERMSIG(status))
    code = os.WEXITSTATUS(status)
    # alsa-lib's own complaints about a machine without a sound card are not the demo's.
    err = [l for l in demo.stderr().splitlines() if not l.startswith(b"ALSA lib ")]
    check(demo.stdout() == b"", what + ": stdout %r" % demo.stdout())
    if code == 1:
        check(err == [DISPLAY_LOST_LINE], what + ": status 1, stderr %r" % err)
    else:
        check(code == 255 and err == [], what + ": status %d, stderr %r" % (code, err))
    return code


def display_lost():
    """LOST_ROUNDS demos, each with its own X server killed at a random
    moment of its start-up or its first seconds, by SIGKILL (a crash) or
    SIGTERM (a shutdown)."""
    codes = own_rounds("display_lost",
                       [(random.uniform(0.0, 2.5), random.choice((signal.SIGKILL, signal.SIGTERM)))
                        for _ in range(LOST_ROUNDS)], 5, lost_display_round)
    log("%d rounds: %d lost the display mid-run, %d before reaching it"
        % (len(codes), codes.count(1), codes.count(255)))
    check(codes.count(1) >= len(codes) // 2, "too few rounds lost the display mid-run")


# Cases that run demos of their own, with servers of their own.
OWN_RUNS = {"display_lost": display_lost, "escape_taps": escape_taps}


def write_xmessage_stub(workdir):
    bindir = os.path.join(workdir, "bin")
    os.mkdir(bindir)
    stub = os.path.join(bindir, "xmessage")
    log_path = os.path.join(workdir, "xmessage.log")
    with open(stub, "w") as f:
        f.write("#!/bin/sh\n"
                "# Stands in for the message box: records its arguments and\n"
                "# answers at once as if OK (101) were clicked.\n"
                "for a in \"$@\"; do printf '%%s\\n' \"$a\"; done >> '%s'\n"
                "echo --- >> '%s'\n"
                "exit 101\n" % (log_path, log_path))
    os.chmod(stub, 0o755)
    return bindir, log_path


def run_case(name):
    global SERVER_BEFORE
    setup, with_x, action, want_status, want_stdout, want_message = CASES[name]
    workdir = os.path.join(ARGS.work, name)
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    setup(workdir)
    bindir, message_log = write_xmessage_stub(workdir)

    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    xvfb = demo = terminal = None
    try:
        if with_x:
            xvfb, env["DISPLAY"] = start_xvfb()
            log("Xvfb on", env["DISPLAY"])
            SERVER_BEFORE = server_state(env)
        if name in ON_TERMINAL:
            terminal = Terminal()
        ignored = ()
        if name == "ignored_signals":
            ignored = IGNORED
            # A sanitizer's runtime takes SIGSEGV and SIGFPE over at start,
            # ignored or not: leave them as the case sets them.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [
                env.get("ASAN_OPTIONS"), "handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"]))
        # A case that expects death by a signal must tell a crash from it.
        demo = Demo(workdir, env, terminal, cores=want_status < 0, ignored=ignored)
        timeout = action(env, demo, workdir)
        status = demo.wait(timeout)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
        if terminal is not None:
            terminal.close()

    out = demo.stdout()
    with open(demo.err_path, "rb") as f:
        err = f.read()
    messages = open(message_log).read() if os.path.exists(message_log) else ""
    log("status", status, "stdout", repr(out), "messages", repr(messages))
    check(status >= 0 or want_status < 0, "moxu died of signal %d" % -status)
    check(status == want_status, "status %d, expected %d" % (status, want_status))
    check(out == want_stdout, "stdout %r, expected %r" % (out, want_stdout))
    if not with_x:
        check(err == b"", "stderr %r, expected nothing" % err)
    if want_message is None:
        check(messages == "", "unexpected message box: %r" % messages)
    else:
        shown = messages.split("---\n")[:-1]
        check(len(shown) == 1, "expected one message box, got %r" % messages)
        check(want_message in shown[0], "message %r lacks %r" % (shown[0], want_message))


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--moxu", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--source", required=True)
    p.add_argument("--dat", default="dat")
    p.add_argument("--password", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--capture", help="moxu-capture, whose frames the screenshots are matched with")
    p.add_argument("case", choices=sorted(CASES) + sorted(OWN_RUNS))
    ARGS = p.parse_args()
    ARGS.moxu = os.path.abspath(ARGS.moxu)
    ARGS.datafile = os.path.abspath(ARGS.datafile)
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.source = os.path.abspath(ARGS.source)
    if ARGS.capture:
        ARGS.capture = os.path.abspath(ARGS.capture)

    # CTest ends a timed-out test with SIGTERM: unwind so the servers go too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    try:
        if ARGS.case in OWN_RUNS:
            OWN_RUNS[ARGS.case]()
        else:
            run_case(ARGS.case)
    except Failure as e:
        log("FAIL:", e)
        return 1
    log("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
