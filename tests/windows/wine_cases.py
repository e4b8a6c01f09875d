#!/usr/bin/env python3
"""wine_cases.py GROUP --bin build/windows --native build/moxu-capture
                 --probe windows-probe.exe --work DIR

The Windows build under wine (64-bit only: wine64 is run directly, so a
machine without wine's 32-bit parts serves), headless on a private Xvfb.
Groups:

  capture    moxu-capture.exe against the desktop's moxu-capture, side by
             side: the whole demo, then Escape at chosen passes, no sound
             and a missing datafile; video, audio, log, stdout, stderr and
             status byte for byte the same (outputs through FIFOs, hashed
             on the fly: the whole demo is 5 GB of video)
  play       the real moxu.exe: its window, looked at from the first frame
             to the first dialogue, shows the capture's frames scaled by
             the whole factor and centred on black (a look may catch two
             frames at once under wine: one that is no frame is looked at
             again, three in a row fail); Alt+Enter makes
             it fullscreen over the screen, the frame 2x at (320, 60) on
             1920x1080; Escape ends it with status 0 and the closing line;
             so does Alt+F4 in a second run
  datafile   missing and cut datafiles: the message box says "Error loading
             moxu_data.dat" (read from inside the session by
             windows-probe.exe, which then answers it, so nothing waits on
             a user), status 255 (-1), nothing on stdout
  installer  moxu-setup.exe /S into the session's own prefix: the files in
             Program Files, the Start-menu shortcut, whose target is played
             from the shortcut's working folder (a frame of the capture on
             screen, Escape, status 0, the closing line); then the
             uninstaller /S leaves Program Files as it was before, and no
             shortcut and no uninstall entry
  sound      the real program (moxu-pacing.exe: moxu.exe with its frames'
             times noted) into a private PulseAudio null sink (wine's pulse
             driver), recorded by parec, from the title to the middle of the
             first fly-by, with the X server stopped for half a second in
             it (the frame loop stands still): moxu-capture's chunks of the
             same frames, found by correlation wherever they land, are each
             within 20 ms of the line the chunks before the stall make
             against their frames' times, before the stall and after it, from
             two seconds after the first sound reached the server (wine's
             stream may start late); the last chunk is heard after the end
  package    no wine: moxu-windows.zip and moxu-setup.exe hold what they
             should, the programs import only Windows' own DLLs, and all
             three are 64-bit

Each group has its own folder WORK/GROUP (emptied first), and in it its
own WINEPREFIX, TMPDIR and HOME (wine's server directory and anything it
would put in $HOME stay there), its own Xvfb (-displayfd) and so its own
wineserver.  However the group ends, the prefix's processes are killed
(wineserver -k), the server and every child's process group too, and the
prefix is removed.  Verdicts come from what the programs show and write,
never from how long they took: a loop that looks for a frame or a message
box also ends when the program ends, and HANG only tells a hang from a
busy machine.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import sound_line  # noqa: E402
from harness.pulse import Pulse  # noqa: E402
from harness.xserver import die_with_parent, kill_group, start_x_server  # noqa: E402

FRAME_W, FRAME_H = 640, 480
FRAME_BYTES = FRAME_W * FRAME_H * 2
CHUNK_BYTES = 735 * 2 * 2
FULL_FRAMES = 8575
CLOSING = b"Thank you for supporting MOXU!"
DATAFILE_MESSAGE = "Error loading moxu_data.dat"
TITLE = "MOXU vs WORLD"
SCREEN = (1920, 1080)
DIALOGUE_FRAME = 1000         # a frame of the first dialogue (title 457, card 200)
RATE = 44100
CHUNK = 735
# The sound group: the demo from its start to AFTER_FLYBY frames into the
# first fly-by (the datafile's sample FLYBY_SPL), the X server stopped for
# STOP_FOR s STOP_AT frames into it; every chunk found from SETTLE s after
# the first sound within OFFSET_MS of the line; the recording goes on TAIL
# s after the demo's end.
FLYBY_SPL = 9
AFTER_FLYBY = 350
STOP_AT = 150
STOP_FOR = 0.5
SETTLE = 2.0
OFFSET_MS = 20.0
TAIL = 0.3
SOUND_FRAMES_MAX = 2400       # the capture's run, past the fly-by
WINDOW = sound_line.WINDOW
TORN_LOOKS = 3                # looks in a row that are no frame: a fault
HANG = 600                    # s: only a hang takes this long

ARGS = None
failures = []


class Failure(Exception):
    pass


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def need(ok, what):
    """A check the rest of the group cannot go on without."""
    if not check(ok, what):
        raise Failure(what)


def log(text):
    print("     " + text, flush=True)


# ---------------------------------------------------------------- processes

def wine_tool(name):
    """wine64 and wineserver: on PATH, or where Debian's wine64 puts them."""
    found = shutil.which(name)
    if found:
        return found
    path = os.path.join("/usr/lib/wine", name)
    if os.access(path, os.X_OK):
        return path
    raise Failure("%s not found (Debian package wine64)" % name)


class Session:
    """A private wine session: folder, prefix, HOME, TMPDIR, X server."""

    def __init__(self, group, display=True):
        self.dir = os.path.join(os.path.abspath(ARGS.work), group)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.home = os.path.join(self.dir, "home")
        self.prefix = os.path.join(self.dir, "prefix")
        for d in (self.home, os.path.join(self.dir, "tmp")):
            os.makedirs(d)
        # Only the sessions with a screen compare pictures.
        self.reference = Reference(self.dir) if display else None
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": os.path.join(self.dir, "tmp"),
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win64",
            "WINEDEBUG": "-all",
            # No Mono or Gecko installer, no menu entries or icons for the host.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "LANG": "C.UTF-8",
        }
        self.wine = wine_tool("wine64")
        self.wineserver = wine_tool("wineserver")
        self.xserver = None
        self.children = []
        self.started = 0
        try:
            if display:
                self.start_x()
            self.run(["wineboot", "-i"], what="wineboot")
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=HANG)
        except BaseException:
            self.close()
            raise

    def start_x(self):
        # Without MIT-SHM: wine would hand the server its window's pixels in
        # shared memory, which the server reads when it gets to the request,
        # by when the next frame may be half drawn in them; a screenshot
        # would show two frames.
        self.xserver, self.env["DISPLAY"] = start_x_server(
            ["Xvfb", "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset",
             "-extension", "MIT-SHM"], "Xvfb", env=self.env)

    def start(self, argv, cwd=None, env=None):
        """A wine process in its own process group, killed at the end.  Its
        stdout and stderr go to files, not pipes: a process wine starts for
        it (a console host) may hold a pipe open long after it ended."""
        self.started += 1
        out = open(os.path.join(self.dir, "out-%d" % self.started), "w+b")
        err = open(os.path.join(self.dir, "err-%d" % self.started), "w+b")
        proc = subprocess.Popen([self.wine] + argv, cwd=cwd or self.dir, env=env or self.env,
                                stdout=out, stderr=err, start_new_session=True,
                                preexec_fn=die_with_parent)
        self.children.append(proc)
        return Program(proc, out, err, argv[0])

    def run(self, argv, what, cwd=None):
        return self.start(argv, cwd=cwd).finish(what)

    def x(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, timeout=HANG)

    def windows_path(self, path):
        """The unix path of a C:\\ path inside the prefix."""
        m = re.match(r"^[Cc]:\\(.*)$", path)
        need(m is not None, "%s is on drive C:" % path)
        return os.path.join(self.prefix, "drive_c", *m.group(1).split("\\"))

    def close(self):
        try:
            subprocess.run([self.wineserver, "-k"], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (subprocess.TimeoutExpired, OSError):
            pass
        for proc in self.children:
            kill_group(proc)
        kill_group(self.xserver)
        try:
            subprocess.run([self.wineserver, "-w"], env=self.env, timeout=60)
        except (subprocess.TimeoutExpired, OSError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


class Program:
    """A started process: finish() waits for its end (only a hang times out)
    and gives (status, stdout, stderr)."""

    def __init__(self, proc, out, err, name):
        self.proc, self.out, self.err, self.name = proc, out, err, name

    def poll(self):
        return self.proc.poll()

    def finish(self, what=None):
        try:
            self.proc.wait(timeout=HANG)
        except subprocess.TimeoutExpired:
            kill_group(self.proc)
            raise Failure("%s hung" % (what or self.name))
        result = []
        for f in (self.out, self.err):
            if f is None:
                result.append(b"")
                continue
            f.seek(0)
            result.append(f.read())
            f.close()
        return self.proc.returncode, result[0], result[1]

    def kill(self):
        kill_group(self.proc)


# ---------------------------------------------------------------- outputs

class Reader(threading.Thread):
    """Hashes what a FIFO receives, whole and (with frame set) per frame."""

    def __init__(self, path, frame=0):
        super().__init__(daemon=True)
        self.path, self.frame = path, frame
        self.hash = hashlib.sha256()
        self.size = 0
        self.frames = {}              # frame hash -> first frame number (from 1)
        self.count = 0
        self.start()

    def run(self):
        pending = b""
        with open(self.path, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                self.hash.update(block)
                self.size += len(block)
                if self.frame:
                    pending += block
                    while len(pending) >= self.frame:
                        digest = hashlib.sha1(pending[:self.frame]).digest()
                        self.count += 1
                        self.frames.setdefault(digest, self.count)
                        pending = pending[self.frame:]

    def result(self):
        self.join()
        return (self.hash.hexdigest(), self.size)


def release_fifo(path):
    """A FIFO the child never opened: open it once for writing, so its
    reader sees the end."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
    except OSError:
        pass


def capture_run(start, folder, env, frames=False):
    """Runs one capture (start(env) -> Popen) with its video, audio and log
    in FIFOs of `folder`; returns its outputs."""
    os.makedirs(folder, exist_ok=True)
    readers = {}
    env = dict(env)
    for name, var in (("video", "MOXU_CAPTURE_VIDEO"), ("audio", "MOXU_CAPTURE_AUDIO"),
                      ("log", "MOXU_CAPTURE_LOG")):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path)
        env[var] = path
        readers[name] = Reader(path, FRAME_BYTES if (frames and name == "video") else 0)
    program = start(env)
    try:
        status, out, err = program.finish("a capture")
    finally:
        for name in readers:
            release_fifo(os.path.join(folder, name))
    result = {name: r.result() for name, r in readers.items()}
    result.update(status=status, stdout=out, stderr=err)
    if frames:
        result["frames"] = readers["video"].frames
    return result


def native_capture(folder, settings, datafile_dir, frames=False):
    base = {k: v for k, v in os.environ.items() if not k.startswith("MOXU_CAPTURE_")}
    base.update(settings)

    def start(env):
        out = open(os.path.join(folder, "stdout"), "w+b")
        err = open(os.path.join(folder, "stderr"), "w+b")
        proc = subprocess.Popen([os.path.abspath(ARGS.native)], cwd=datafile_dir, env=env,
                                stdout=out, stderr=err, start_new_session=True,
                                preexec_fn=die_with_parent)
        return Program(proc, out, err, "the desktop's capture")
    return capture_run(start, folder, base, frames)


class Reference(threading.Thread):
    """Hashes of every frame of the whole demo as the native capture makes
    it (one run, nothing kept), made while the session is set up: a
    screenshot taken at any moment is one of them."""

    def __init__(self, folder):
        super().__init__(daemon=True)
        self.folder, self.result = folder, None
        self.start()

    def run(self):
        self.result = native_capture(os.path.join(self.folder, "reference"), {}, ARGS.bin,
                                     frames=True)

    def frames(self):
        self.join()
        need(self.result is not None and self.result["status"] == 0, "the reference capture ran")
        return self.result["frames"]


# ---------------------------------------------------------------- pictures

def screenshot(session):
    """The whole screen as (width, height, RGB bytes)."""
    out = session.x(["xwd", "-root", "-silent"]).stdout
    img = subprocess.run(["convert", "xwd:-", "rgb:-"], input=out, capture_output=True).stdout
    return SCREEN[0], SCREEN[1], img


def frame_of(shot, rect):
    """The 640x480 RGB565 frame that rect (x, y, w, h: a whole multiple of the
    frame) of the screenshot shows, as raw little-endian bytes, or None when
    it is not a frame scaled by a whole factor (a pixel block not uniform, a
    colour the backend could not have made from RGB565)."""
    width, height, rgb = shot
    x0, y0, w, h = rect
    if w % FRAME_W or h % FRAME_H or w // FRAME_W != h // FRAME_H:
        return None
    if x0 < 0 or y0 < 0 or x0 + w > width or y0 + h > height:
        return None
    k = w // FRAME_W
    area = numpy.frombuffer(rgb, numpy.uint8).reshape(height, width, 3)[y0:y0 + h, x0:x0 + w]
    blocks = area.reshape(FRAME_H, k, FRAME_W, k, 3)
    base = blocks[:, 0, :, 0, :]
    if not (blocks == base[:, None, :, None, :]).all():
        return None
    r, g, b = (base[..., i].astype(numpy.uint16) for i in range(3))
    p = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
    again = numpy.stack([(r >> 3) << 3 | (r >> 5), (g >> 2) << 2 | (g >> 6),
                         (b >> 3) << 3 | (b >> 5)], axis=-1)
    if not (again == base).all():
        return None
    return p.astype("<u2").tobytes()


def border_is_black(shot, client, rect):
    """Everything of the client area outside rect is black."""
    width, _, rgb = shot
    cx, cy, cw, ch = client
    x0, y0, w, h = rect
    for y in range(cy, cy + ch):
        row = rgb[(y * width + cx) * 3:(y * width + cx + cw) * 3]
        if y < y0 or y >= y0 + h:
            if row.strip(b"\0"):
                return False
        elif row[:(x0 - cx) * 3].strip(b"\0") or row[(x0 - cx + w) * 3:].strip(b"\0"):
            return False
    return True


def fit(w, h):
    """The whole-factor fit of the frame into w x h, centred (as fit.cpp)."""
    k = max(1, min(w // FRAME_W, h // FRAME_H))
    return ((w - FRAME_W * k) // 2, (h - FRAME_H * k) // 2, FRAME_W * k, FRAME_H * k)


def client_area(session):
    """(x, y, w, h, style) of the demo's window, asked inside the session,
    or None while it has none."""
    code, out, _ = session.run([os.path.abspath(ARGS.probe), "client"], what="probe client")
    if code != 0:
        return None
    m = re.search(rb"client (-?\d+) (-?\d+) (\d+) (\d+)\s+style (\w+)", out)
    return (int(m[1]), int(m[2]), int(m[3]), int(m[4]), m[5].decode()) if m else None


def message_boxes(session):
    """The texts of the demo's message boxes, each answered with OK."""
    _, out, _ = session.run([os.path.abspath(ARGS.probe), "message"], what="probe message")
    return [l.split("\t", 1)[1] for l in out.decode(errors="replace").splitlines()
            if l.startswith("message\t")]


def shown_frame(session, proc, reference, after=0):
    """Looks at the demo's window until it shows a frame of the capture
    numbered after `after`; what it shows must be one of the capture's
    frames, scaled and centred, on black, or black (before the first frame).
    Wine lets the X server show a window's pixels while the next frame is
    being copied into them, so one look may catch the top of one frame over
    the bottom of the one before: a look that is no frame counts as torn
    when the next one is a frame again, and TORN_LOOKS of them in a row are
    the fault they then are.  Returns (frame number, client area), or None
    when the demo ended first or showed no frame."""
    misses = 0
    while proc.poll() is None:
        client = client_area(session)
        if not client or client[2] < FRAME_W:
            # A message box in place of the window: told, and answered, so
            # the demo ends and this loop with it.
            texts = message_boxes(session)
            if texts:
                check(False, "the demo shows frames, not a message box (%r)" % texts)
            continue
        shot = screenshot(session)
        x, y, w, h, style = client
        fx, fy, fw, fh = fit(w, h)
        rect = (x + fx, y + fy, fw, fh)
        raw = frame_of(shot, rect)
        number = reference.get(hashlib.sha1(raw).digest()) if raw is not None else None
        if raw is not None and number is None and not raw.strip(b"\0"):
            continue            # black: before the first frame
        fault = None
        if raw is None:
            fault = "the window shows a whole-factor frame (client %dx%d+%d+%d)" % (w, h, x, y)
        elif number is None:
            fault = "the picture on screen is one of the capture's frames"
        elif not border_is_black(shot, client[:4], rect):
            fault = "the border around the frame is black"
        if fault:
            misses += 1
            if misses < TORN_LOOKS:
                log("a torn look (%s), looking again" % fault)
                continue
            check(False, fault + " (%d looks in a row)" % misses)
            save_shot(session, shot)
            return None
        misses = 0
        if number > after:
            return number, client
    return None


def save_shot(session, shot):
    path = os.path.join(ARGS.work, "windows-screenshot-failed.png")
    width, height, rgb = shot
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "rgb:-", path],
                   input=rgb)
    log("screenshot kept: " + path)


def focus_and_key(session, keys):
    wid = session.x(["xdotool", "search", "--name", "^%s$" % TITLE]).stdout.split()
    need(bool(wid), "the demo's X window is found")
    session.x(["xdotool", "windowfocus", "--sync", wid[0]])
    session.x(["xdotool", "key", "--window", wid[0]] + keys)


def ends_with_closing_line(proc, what):
    status, out, err = proc.finish(what)
    check(status == 0, "%s: status 0 (got %s)" % (what, status))
    check(out == CLOSING, "%s: exactly the closing line on stdout (got %r)" % (what, out[:80]))


# ---------------------------------------------------------------- groups

def group_capture():
    exe = os.path.join(os.path.abspath(ARGS.bin), "moxu-capture.exe")
    data_dir = os.path.abspath(ARGS.bin)
    with Session("capture", display=False) as s:
        empty = os.path.join(s.dir, "empty")
        os.makedirs(empty)
        cases = [
            ("the whole demo", {}, data_dir, FULL_FRAMES),
            ("Escape before the first frame", {"MOXU_CAPTURE_ESCAPE_AT": "1"}, data_dir, 0),
            ("Escape at pass 1000", {"MOXU_CAPTURE_ESCAPE_AT": "1000"}, data_dir, 999),
            ("no sound, Escape at pass 700",
             {"MOXU_CAPTURE_NOSOUND": "1", "MOXU_CAPTURE_ESCAPE_AT": "700"}, data_dir, 699),
            ("no datafile", {}, empty, 0),
        ]
        for name, settings, cwd, frames in cases:
            base = dict(s.env, **settings)
            folder = os.path.join(s.dir, "fifos")
            results = {}
            side = threading.Thread(target=lambda: results.update(
                native=native_capture(os.path.join(folder, "native"), settings, cwd)))
            side.start()
            wine = capture_run(lambda env: s.start([exe], cwd=cwd, env=env),
                               os.path.join(folder, "wine"), base)
            side.join()
            need("native" in results, "%s: the desktop's capture ran" % name)
            native = results["native"]
            for key in ("video", "audio", "log"):
                check(wine[key] == native[key][:2],
                      "%s: %s byte for byte as the desktop's (%d bytes)" % (name, key, native[key][1]))
            for key in ("status", "stdout", "stderr"):
                check(wine[key] == native[key], "%s: %s as the desktop's (%r)" % (name, key, native[key]))
            check(native["video"][1] == frames * FRAME_BYTES,
                  "%s: %d frames" % (name, frames))
            check(native["audio"][1] == frames * CHUNK_BYTES,
                  "%s: %d sound chunks" % (name, frames))
        return


def group_play():
    exe = os.path.join(os.path.abspath(ARGS.bin), "moxu.exe")
    with Session("play") as s:
        reference = s.reference.frames()
        proc = s.start([exe], cwd=os.path.abspath(ARGS.bin))
        try:
            seen = []
            last = 0
            while last < DIALOGUE_FRAME:
                got = shown_frame(s, proc, reference, after=last)
                if got is None:
                    need(False, "the demo shows the capture's frames, one after another")
                last, client = got
                seen.append(last)
            x, y, w, h, style = client
            log("frames seen in the window: %s" % ", ".join(map(str, seen)))
            check(style == "overlapped", "a window by default")
            check((w, h) == (1280, 960), "the window opens at 2x on 1920x1080 (%dx%d)" % (w, h))
            check(len(seen) >= 3, "at least three screenshots matched frames")

            focus_and_key(s, ["alt+Return"])
            while True:
                got = shown_frame(s, proc, reference, after=last)
                if got is None:
                    need(False, "the demo plays on after Alt+Enter")
                last, client = got
                if client[4] == "popup":
                    break
            check(client[:4] == (0, 0) + SCREEN,
                  "Alt+Enter: fullscreen over the whole screen (%s)" % (client[:4],))
            log("fullscreen: frame %d shown 2x at %s, the rest black" % (last, fit(*SCREEN)[:2]))

            focus_and_key(s, ["Escape"])
            ends_with_closing_line(proc, "Escape")
        finally:
            proc.kill()

        # Two more runs, each ended another way; the second asks for
        # fullscreen in the library's configuration file beside the program.
        ends = [("Alt+F4", lambda: focus_and_key(s, ["alt+F4"]), None),
                ("the close button", lambda: s.run([os.path.abspath(ARGS.probe), "close"],
                                                   what="probe close"),
                 "[graphics]\r\ngfx_card = WINF\r\n")]
        for name, end, config in ends:
            folder = os.path.join(s.dir, re.sub(r"\W+", "-", name))
            os.makedirs(folder)
            for f in ("moxu.exe", "moxu_data.dat"):
                os.symlink(os.path.join(os.path.abspath(ARGS.bin), f), os.path.join(folder, f))
            if config:
                with open(os.path.join(folder, "allegro.cfg"), "w") as f:
                    f.write(config)
            proc = s.start([os.path.join(folder, "moxu.exe")], cwd=folder)
            try:
                got = shown_frame(s, proc, reference)
                if got is None:
                    need(False, "%s run: a frame on screen" % name)
                if config:
                    check(got[1][4] == "popup" and got[1][:4] == (0, 0) + SCREEN,
                          "gfx_card = WINF: fullscreen from the start (%s)" % (got[1],))
                end()
                ends_with_closing_line(proc, name)
            finally:
                proc.kill()


def group_datafile():
    exe = os.path.join(os.path.abspath(ARGS.bin), "moxu.exe")
    data = os.path.join(os.path.abspath(ARGS.bin), "moxu_data.dat")
    with Session("datafile") as s:
        with open(data, "rb") as f:
            head = f.read(4096)
        cases = [("missing", None), ("cut after 4096 bytes", head)]
        for name, content in cases:
            folder = os.path.join(s.dir, re.sub(r"\W+", "-", name))
            os.makedirs(folder)
            shutil.copy(exe, folder)
            if content is not None:
                with open(os.path.join(folder, "moxu_data.dat"), "wb") as f:
                    f.write(content)
            proc = s.start([os.path.join(folder, "moxu.exe")], cwd=folder)
            try:
                texts = []
                while proc.poll() is None and not texts:
                    texts = message_boxes(s)
                check(texts == [DATAFILE_MESSAGE],
                      "%s datafile: the message box says %r (got %r)" % (name, DATAFILE_MESSAGE, texts))
                status, out, err = proc.finish()
                check(status == 255, "%s datafile: status 255, -1 (got %s)" % (name, status))
                check(out == b"", "%s datafile: nothing on stdout (got %r)" % (name, out[:80]))
            finally:
                proc.kill()


def read_shortcut(path):
    """Target and working folder of a Windows shell link (.lnk)."""
    with open(path, "rb") as f:
        data = f.read()
    need(data[:4] == b"\x4c\0\0\0", "%s is a shell link" % os.path.basename(path))
    flags = struct.unpack_from("<I", data, 20)[0]
    unicode = flags & 0x80
    pos = 76
    if flags & 0x01:                                     # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x02:                                     # HasLinkInfo
        size, header, info_flags, _, base_off = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 1:
            end = data.index(b"\0", pos + base_off)
            target = data[pos + base_off:end].decode("latin-1")
            if header >= 0x24:
                uoff = struct.unpack_from("<I", data, pos + 28)[0]
                if uoff:
                    raw = data[pos + uoff:]
                    target = raw[:raw.index(b"\0\0") + 1].decode("utf-16-le").rstrip("\0")
        pos += size
    strings = []
    for bit in (0x04, 0x08, 0x10, 0x20, 0x40):           # name, path, folder, args, icon
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            n = count * 2 if unicode else count
            text = data[pos:pos + n].decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            strings.append((bit, text))
            pos += n
    folder = dict(strings).get(0x10)
    return target, folder


def tree(path):
    listing = []
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            listing.append(os.path.relpath(os.path.join(root, name), path))
    return sorted(listing)


def group_installer():
    setup = os.path.join(os.path.abspath(ARGS.bin), "moxu-setup.exe")
    with Session("installer") as s:
        reference = s.reference.frames()
        program_files = os.path.join(s.prefix, "drive_c", "Program Files")
        before = tree(program_files)
        code, out, err = s.run([setup, "/S"], what="the installer")
        subprocess.run([s.wineserver, "-w"], env=s.env, timeout=HANG)
        check(code == 0, "the installer ends with status 0 (got %s)" % code)
        folder = os.path.join(program_files, TITLE)
        for name in ("moxu.exe", "moxu_data.dat", "LICENSE.txt", "uninstall.exe"):
            check(os.path.isfile(os.path.join(folder, name)), "installed: %s" % name)
        with open(os.path.join(folder, "moxu.exe"), "rb") as a, \
                open(os.path.join(ARGS.bin, "moxu.exe"), "rb") as b:
            check(a.read() == b.read(), "the installed moxu.exe is the build's")
        link = os.path.join(s.prefix, "drive_c", "ProgramData", "Microsoft", "Windows",
                            "Start Menu", "Programs", TITLE + ".lnk")
        need(os.path.isfile(link), "a Start-menu entry %r" % (TITLE + ".lnk"))
        target, workdir = read_shortcut(link)
        log("shortcut: %r in %r" % (target, workdir))
        check(target is not None and target.lower() == ("C:\\Program Files\\%s\\moxu.exe" % TITLE).lower(),
              "the shortcut starts the installed moxu.exe")
        need(target is not None and workdir is not None, "the shortcut has a target and a folder")

        proc = s.start([target], cwd=s.windows_path(workdir))
        try:
            need(shown_frame(s, proc, reference) is not None,
                 "the shortcut's target plays: a frame of the capture on screen")
            focus_and_key(s, ["Escape"])
            ends_with_closing_line(proc, "played from the shortcut")
        finally:
            proc.kill()

        code, out, err = s.run(["C:\\Program Files\\%s\\uninstall.exe" % TITLE, "/S"],
                               what="the uninstaller")
        # The uninstaller runs on from a copy of itself: wait for every
        # process of the session to end.
        subprocess.run([s.wineserver, "-w"], env=s.env, timeout=HANG)
        check(code == 0, "the uninstaller ends with status 0 (got %s)" % code)
        after = tree(program_files)
        check(after == before, "Program Files as before the install (left: %s)"
              % sorted(set(after) - set(before)))
        check(not os.path.exists(link), "the Start-menu entry is gone")
        with open(os.path.join(s.prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
            check("MOXU vs WORLD" not in f.read(), "no registry entry left (system.reg)")


def group_package():
    out = os.path.abspath(ARGS.bin)
    listing = subprocess.run(["unzip", "-Z1", os.path.join(out, "moxu-windows.zip")],
                             capture_output=True, text=True).stdout.split()
    check(sorted(listing) == ["moxu-windows/", "moxu-windows/LICENSE.txt",
                              "moxu-windows/moxu.exe", "moxu-windows/moxu_data.dat"],
          "the zip holds the folder moxu-windows with moxu.exe, moxu_data.dat, LICENSE.txt (%s)"
          % listing)
    for name in ("moxu.exe", "moxu_data.dat"):
        packed = subprocess.run(["unzip", "-p", os.path.join(out, "moxu-windows.zip"),
                                 "moxu-windows/" + name], capture_output=True).stdout
        with open(os.path.join(out, name), "rb") as f:
            check(packed == f.read(), "the zip's %s is the build's" % name)
    licence = subprocess.run(["unzip", "-p", os.path.join(out, "moxu-windows.zip"),
                              "moxu-windows/LICENSE.txt"], capture_output=True).stdout
    check(b"MIT License" in licence and b"Attribution 4.0" in licence and
          b"SIL OPEN FONT LICENSE" in licence and b"giftware" in licence.lower(),
          "LICENSE.txt holds the MIT, CC BY 4.0, OFL and Allegro licences")
    check(b"\n" not in licence.replace(b"\r\n", b""), "LICENSE.txt has Windows line ends")
    system_dlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "msvcrt.dll",
                   "ddraw.dll", "dsound.dll", "winmm.dll", "comdlg32.dll", "advapi32.dll",
                   "shell32.dll"}
    for name in ("moxu.exe", "moxu-capture.exe"):
        dump = subprocess.run([ARGS.objdump, "-p", os.path.join(out, name)],
                              capture_output=True, text=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        check(dlls and dlls <= system_dlls, "%s imports only Windows' own DLLs (%s)"
              % (name, ", ".join(sorted(dlls))))
        check("pei-x86-64" in dump, "%s is a 64-bit program" % name)
    dump = subprocess.run([ARGS.objdump, "-f", os.path.join(out, "moxu-setup.exe")],
                          capture_output=True, text=True).stdout
    check("pei-x86-64" in dump, "moxu-setup.exe is a 64-bit program (Target amd64-unicode)")


def pace_times(path, frames):
    """The steady-clock time (s) each frame was let go to be shown, from
    moxu-pacing.exe's record (bench/pacing/pace_probe.cpp)."""
    with open(path) as f:
        lines = f.read().split("\n")
    count = int(lines[0].split()[1])
    need(count == frames, "the demo showed %d frames (%d asked for)" % (count, frames))
    return numpy.array([int(x) for x in lines[3:3 + count]], dtype=numpy.float64) / 1e9


def group_sound():
    native = os.path.abspath(ARGS.native)
    bin_dir = os.path.abspath(ARGS.bin)
    with Session("sound") as s:
        reference = s.reference.frames()
        # The capture's mix of the frames played, and the fly-by's first
        # frame from its log.
        mixfile = os.path.join(s.dir, "mix.raw")
        logfile = os.path.join(s.dir, "capture.log")
        env = {k: v for k, v in os.environ.items() if not k.startswith("MOXU_CAPTURE_")}
        env.update(MOXU_CAPTURE_AUDIO=mixfile, MOXU_CAPTURE_LOG=logfile,
                   MOXU_CAPTURE_ESCAPE_AT=str(SOUND_FRAMES_MAX))
        subprocess.run([native], cwd=bin_dir, env=env, stdout=subprocess.DEVNULL, check=True,
                       timeout=HANG)
        flyby = None
        with open(logfile) as f:
            for line in f:
                part = line.split()
                if part[0] == "play" and int(part[2]) == FLYBY_SPL:
                    flyby = int(part[1]) - 1         # counted from 0, as the chunks
                    break
        need(flyby is not None, "the capture's log has the fly-by")
        frames = flyby + AFTER_FLYBY
        with open(mixfile, "rb") as f:
            mix = sound_line.mono_sum(numpy.frombuffer(f.read(), "<i2"))[:frames * CHUNK]
        need(len(mix) == frames * CHUNK, "the capture's mix holds %d frames" % frames)

        pulse = Pulse(s.dir)
        s.env.update(pulse.vars)
        recording = os.path.join(s.dir, "recording.raw")
        pace_log = os.path.join(s.dir, "pace.log")
        with open(recording, "wb") as out:
            recorder = subprocess.Popen(
                ["parec", "-d", "moxu.monitor", "--format=s16le", "--rate=%d" % RATE,
                 "--channels=2", "--latency-msec=5", "--raw"], env=pulse.env, stdout=out,
                stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=die_with_parent)
        s.children.append(recorder)

        def recorded():
            return os.path.getsize(recording) // 4

        try:
            # The demo starts once the recorder delivers.
            while recorded() < CHUNK * 30 and recorder.poll() is None:
                time.sleep(0.02)
            proc = s.start([os.path.abspath(ARGS.pacing)], cwd=bin_dir,
                           env=dict(s.env, MOXU_PACE_LOG="Z:" + pace_log,
                                    MOXU_PACE_FRAMES=str(frames)))
            try:
                # The X server stopped mid fly-by stands the frame loop still
                # (its presents wait on it); the sound server plays on.
                if shown_frame(s, proc, reference, after=flyby + STOP_AT) is None:
                    need(False, "the demo plays into the fly-by")
                os.kill(s.xserver.pid, signal.SIGSTOP)
                try:
                    time.sleep(STOP_FOR)
                finally:
                    os.kill(s.xserver.pid, signal.SIGCONT)
                ends_with_closing_line(proc, "the demo's end after %d frames" % frames)
            finally:
                proc.kill()
            ended = recorded()
            while recorded() < ended + TAIL * RATE and recorder.poll() is None:
                time.sleep(0.02)
        finally:
            kill_group(recorder)
            pulse.stop()
        with open(recording, "rb") as f:
            raw = numpy.frombuffer(f.read(), "<i2")
        rec = sound_line.mono_sum(raw)
        need(rec.any(), "the demo's sound reached the sound server")
        times = pace_times(pace_log, frames)
        gap = int(numpy.argmax(numpy.diff(times)))
        log("the frame loop stood still %.3f s after frame %d (the fly-by began at %d)"
            % (times[gap + 1] - times[gap], gap, flyby))
        # The loop stands still from its first wait on the stopped server,
        # which a busy machine (or wine's buffering) may reach a little after
        # the stop: half the stop is a stall no late frame makes.
        check(times[gap + 1] - times[gap] >= STOP_FOR / 2, "the X server's stop stalled the frame loop")

        # Wine's sound on a busy PulseAudio may start late (a second or
        # more), and the frames' sound of meanwhile is lost or plays late
        # until the queue has caught up: the chunks are held to their line
        # from SETTLE s after the first sound reached the server.
        search = sound_line.Search(rec)
        found = sound_line.found(rec, mix, frames, first=0, step=10, search=search)
        last, heard = sound_line.last_found(rec, mix, frames, search=search)
        first_sound = int(numpy.nonzero(rec)[0][0])
        settled = [(f, at) for f, at in found if at >= first_sound + SETTLE * RATE]
        log("the first sound reached the server %.2f s into the recording; chunks found: "
            "%d, of them %d from %.0f s after it (the first of frame %s)"
            % (first_sound / RATE, len(found), len(settled), SETTLE,
               settled[0][0] if settled else "-"))
        check(last is not None, "the last chunks are in the recording")
        check(heard, "the last chunk is heard, after the demo's end")
        if last is not None:
            settled.append(last)
        before = [(f, at) for f, at in settled if f + WINDOW // CHUNK + 1 < gap]
        after = [(f, at) for f, at in settled if f > gap + 1]
        log("chunks held to the line: %d before the stall, %d after" % (len(before), len(after)))
        need(len(before) >= 5 and len(after) >= 5, "five chunks or more on each side of the stall")
        a, b = sound_line.line(times, before)
        log("the sink plays %.1f sample frames a second of the machine's clock" % b)
        offs = sound_line.off_ms(times, before + after, a, b)
        worst = max(abs(d) for _, d in offs)
        for f, d in offs:
            if abs(d) > OFFSET_MS / 2:
                log("  frame %5d: %+.1f ms from the line before the stall" % (f, d))
        log("chunks off the line: largest %.1f ms; median after the stall %+.1f ms"
            % (worst, numpy.median([d for f, d in offs if f > gap + 1])))
        if not check(worst <= OFFSET_MS,
                     "every chunk within %.0f ms of its frame's line, through the stall (%.1f ms)"
                     % (OFFSET_MS, worst)):
            for name in ("recording.raw", "mix.raw", "pace.log"):
                shutil.copy(os.path.join(s.dir, name), os.path.join(ARGS.work, "windows-" + name))
            log("kept: windows-recording.raw, windows-mix.raw (s16le stereo 44.1 kHz), "
                "windows-pace.log")


GROUPS = {"capture": group_capture, "play": group_play, "datafile": group_datafile,
          "installer": group_installer, "package": group_package, "sound": group_sound}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--bin", required=True, help="build/windows")
    parser.add_argument("--native", required=True, help="the desktop's moxu-capture")
    parser.add_argument("--probe", required=True, help="windows-probe.exe")
    parser.add_argument("--pacing", help="moxu-pacing.exe (the sound group)")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--work", required=True)
    ARGS = parser.parse_args()
    # ctest's timeout sends SIGTERM: end through the sessions' clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("killed"))
    try:
        GROUPS[ARGS.group]()
    except Failure as e:
        log("stopped: %s" % e)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
