"""pictures.py - what the demo shows, checked against moxu-capture.

moxu-capture plays the demo's own code headless and unpaced, so its frames
are the reference of every picture and its log says where each scene
starts.  A screenshot is matched against all the capture's frames up to
its moment (at 60 frames a second, with a second's grace: the demo may lag,
never lead), so nothing races the clock: whatever frame it shows is looked
up, and a shot that shows none (a window not yet resized, a repaint half
done) is simply taken again, until a deadline that only catches a hang.

The comparison is at the frame's own precision: the display may be 24-bit
and the frame is RGB565, so each screenshot pixel is compared by its top 5,
6 and 5 bits, and each pixel of the frame must be a k x k block of the
picture scaled by k, black around it.
"""
import collections
import hashlib
import os
import shutil
import subprocess
import threading
import time

from . import Failure, check, log
from .xserver import die_with_parent, kill_group

FRAME_W, FRAME_H = 640, 480


# ------------------------------------------------------------ screenshots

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


def grab(env, window=None):
    """(w, h, rgb, xwd bytes) of the root window, or of one window's contents."""
    argv = ["xwd", "-silent"] + (["-id", str(window)] if window else ["-root"])
    r = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=30)
    check(r.returncode == 0, "xwd failed: %s" % r.stderr.decode(errors="replace"))
    w, h, rgb = to_ppm("xwd:-", r.stdout)
    return w, h, rgb, r.stdout


def save_png(xwd, path):
    """A screenshot kept beside the case for a look after a failure."""
    subprocess.run(["convert", "xwd:-", "png:" + path], input=xwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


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


# ------------------------------------------------------ the capture's frames

class CaptureFrames:
    """The digests of moxu-capture's frames 1..count (each frame's raw
    RGB565 bytes) and the frame numbers of each digest (a caption card is
    the same picture for 200 frames), extended on demand by a longer run:
    the capture plays unpaced, so a run costs seconds, not the demo's time.
    And the first frame of each scene, from the capture's log.

    Its runs take turns (one lock for the process): they share the case's
    `reference` folder, and a copy of the datafile made there for one
    truncates the file another capture is reading, which then refuses it.
    One object may serve threads of rounds: a run one asked for serves all."""

    runs = threading.Lock()

    def __init__(self, settings):
        self.settings = settings
        self.count = 0
        self.frames = {}
        self.starts = None

    def _work(self):
        work = self.settings.case_dir("reference")
        os.makedirs(work, exist_ok=True)
        shutil.copyfile(self.settings.datafile, os.path.join(work, "moxu_data.dat"))
        return work

    def _env(self, **settings):
        env = dict(os.environ, MOXU_CAPTURE_NOSOUND="1", **settings)
        env.pop("DISPLAY", None)
        return env

    def upto(self, n):
        with self.runs:
            self._upto(n)

    def _upto(self, n):
        if n <= self.count:
            return
        n = max(n, 2 * self.count, 600)
        work = self._work()
        rfd, wfd = os.pipe()
        env = self._env(MOXU_CAPTURE_VIDEO="/dev/fd/%d" % wfd,
                        MOXU_CAPTURE_ESCAPE_AT=str(n + 1))
        err_path = os.path.join(work, "capture.err")
        with open(err_path, "wb") as err:
            proc = subprocess.Popen([self.settings.capture], cwd=work, env=env, pass_fds=(wfd,),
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

    def scene_start(self, scene):
        """The frame in which scene `scene` takes its first step: the
        capture log's 'scene S F' line of a whole run (log only, once)."""
        with self.runs:
            self._read_starts()
        check(scene in self.starts, "moxu-capture's log starts no scene %d" % scene)
        return self.starts[scene]

    def _read_starts(self):
        if self.starts is None:
            work = self._work()
            log_path = os.path.join(work, "scenes.log")
            if os.path.exists(log_path):
                os.unlink(log_path)
            r = subprocess.run([self.settings.capture], cwd=work,
                               env=self._env(MOXU_CAPTURE_LOG=log_path),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
            check(r.returncode == 0, "moxu-capture failed: %s" % r.stderr.decode(errors="replace"))
            with open(log_path) as f:
                self.starts = {int(w[1]): int(w[2]) for w in (line.split() for line in f)
                               if w and w[0] == "scene"}


# ------------------------------------------------------- frames on screen

# Channel masks to the frame's precision, and the halves of an RGB565
# pixel made from the masked channels (their bits never overlap).
MASK5 = bytes(b & 0xF8 for b in range(256))
MASK6 = bytes(b & 0xFC for b in range(256))
LOW_G = bytes(((b >> 2) & 7) << 5 for b in range(256))
LOW_B = bytes(b >> 3 for b in range(256))
HIGH_R = bytes(b & 0xF8 for b in range(256))
HIGH_G = bytes(b >> 5 for b in range(256))


def to_565(rgb):
    """The RGB565 little-endian pixels of RGB24 bytes, each channel by its
    top bits (which undoes the widening by bit replication exactly)."""
    return from_channels(rgb[0::3], rgb[1::3], rgb[2::3])


def from_channels(r, g, b):
    """The RGB565 little-endian pixels of the bytes of their red, green and
    blue channels."""
    frame = bytearray(2 * len(r))
    frame[0::2] = either(g.translate(LOW_G), b.translate(LOW_B))
    frame[1::2] = either(r.translate(HIGH_R), g.translate(HIGH_G))
    return bytes(frame)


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
    frame = from_channels(b"".join(reds), b"".join(greens), b"".join(blues))
    if frame.count(0) == len(frame):
        return None, "the picture is black"
    return frame, ""


def centred(k):
    """A placement: the frame at k x its size in the middle of the drawable."""
    return lambda w, h: ((w - FRAME_W * k) // 2, (h - FRAME_H * k) // 2, k)


def sized(want_w, want_h, place):
    """A placement for a drawable of one size only: another size is a
    window the toggle or the resize has not reached yet."""
    return lambda w, h: place(w, h) if (w, h) == (want_w, want_h) else None


# What a shot showed: the capture's frames with its picture, and the times
# between which the screen was read.
Shown = collections.namedtuple("Shown", "numbers taken_from taken_to")


def wait_for_frame(frames, env, demo, name, window, place, started=None, timeout=120):
    """Takes screenshots (of `window`, or of the root) until one shows a
    frame of the demo exactly as place(w, h) -> (x, y, k) puts it (None:
    not this size yet), and returns what it showed (Shown): the numbers of
    the capture's frames with that picture, up to the moment of the shot
    (from `started`, the demo's start by default, at 60 Hz with a second's
    grace)."""
    started = demo.started if started is None else started
    deadline = time.monotonic() + timeout
    why = "no screenshot"
    last = None
    while time.monotonic() < deadline:
        check(demo.running(), "moxu ended (status %s)" % demo.proc.returncode)
        t0 = time.monotonic()
        w, h, rgb, xwd = grab(env, window)
        t1 = time.monotonic()
        upto = int((t1 - started) * 60) + 60
        placed = place(w, h)
        if placed is None:
            why = "the picture is %dx%d" % (w, h)
        else:
            x, y, k = placed
            frame, why = shown_frame(w, h, masked(rgb), x, y, k)
            if frame is not None:
                numbers = frames.numbers(frame, upto)
                if numbers:
                    log("%s: moxu-capture's frame %s at %dx at %d,%d in %dx%d, every pixel"
                        % (name, numbers[0] if len(numbers) == 1 else
                           "%d (or one of %d alike)" % (numbers[0], len(numbers)),
                           k, x, y, w, h))
                    return Shown(numbers, t0, t1)
                why = "a %dx picture at %d,%d that is none of frames 1..%d" % (k, x, y, upto)
        last = xwd
        time.sleep(0.1)
    if last is not None:
        save_png(last, os.path.join(demo.workdir, name + ".png"))
    raise Failure("%s: no frame of the demo on screen within %d s; the last shot: %s"
                  % (name, timeout, why))
