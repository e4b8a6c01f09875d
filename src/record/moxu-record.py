#!/usr/bin/env python3
"""moxu-record - a frame-exact recording of the MOXU demo with its sound, made
headless (no display, no sound card).

    moxu-record [options] OUT.mp4 | OUT.mkv | OUT.webm | OUT.gif | OUT.webp
    moxu-record [options] --from TIME --to TIME CLIP.gif
    moxu-record [options] --png DIR --frames LIST
    moxu-record [options] --storyboard FILE.png

The outputs can be asked for in one run.  The recorder runs moxu-capture,
the demo's own start-up, frame loop and scenes linked with headless
drivers, so what it records is what the demo presents: every presented
frame once, in order (hand-over frames included, the unshown last step of
the finale excluded), and the library's mixed sound, 735 stereo sample
frames at 44100 Hz per video frame.

The video reaches ffmpeg through a pipe (the raw stream of a whole run is
about 5 GB and is never stored); the sound (about 25 MB) goes to a temporary
file and is muxed in a second ffmpeg pass that copies the encoded video.
Temporary files live in a hidden folder .moxu-record-XXXXXXXX beside the
first video (or in $TMPDIR when no video is asked for) that names its
owner process; a later run in the same place removes such a folder whose
owner is gone (killed by SIGKILL, say).

Encodings: .mp4 H.264 (libx264, yuv420p, crf 18) + AAC 192k; .mkv lossless
H.264 in RGB (decodes back to the exact 16-bit pixels) + FLAC (exact
samples); .webm VP9 (crf 32) + Opus 128k (Opus resamples to 48 kHz); .gif
50 frames a second with a palette made from its own frames, looping; .webp
lossless, 60 frames a second, looping.  GIF and WebP have no sound.

--from and --to cut the videos to a clip; --scale N or --size 1080p, 1440p
or 2160p enlarges them by a whole factor, each pixel a square of N x N, on
black.  A time is seconds (63, 63.5), minutes and seconds (1m03s) or M:SS
(1:03); time t is the frame on the screen at t, frame floor(60 t) + 1 (63
is frame 3781), and a clip holds the frames from --from up to, not
including, --to.

Frame numbers count from 1, the first presented frame.  LIST is a comma list
of frames and ranges: 1,9,100-110.

moxu-capture and moxu_data.dat are looked up next to this program in the
build folder, and in their own folders once installed; --capture /
MOXU_RECORD_CAPTURE and --data / MOXU_RECORD_DATA override them.  Exit
status 0 on success, 1 on any failure, 2 on a usage error (a bad time or
range, a clip past the end); either way one line on stderr.

A run that fails writes nothing: every output that is a file is made
under a hidden name beside its place and takes its name only once all of
them are complete, so a failure (a full disk, an unwritable folder, a child
that fails) or SIGHUP, SIGINT or SIGTERM leaves no partial file and no
temporary folder; the one line on stderr names the path and the cause.  An
output that exists and is not a regular file (a FIFO, a device,
/dev/stdout) is written where it is, once the recording is complete, and is
never replaced.  A signal ends the recorder by that same signal once it has
cleaned up.
"""
import signal

# Stop signals wait until main() handles them.  moxu-record's entry program
# holds them from before python starts; this covers a run of the script by
# hand.
STOP_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)

import argparse
import contextlib
import errno
import fractions
import hashlib
import math
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import wave

WIDTH, HEIGHT = 640, 480
FRAME_BYTES = WIDTH * HEIGHT * 2            # RGB565 little-endian
RATE = 44100
SAMPLES_PER_FRAME = 735                     # 44100 / 60
AUDIO_BYTES_PER_FRAME = SAMPLES_PER_FRAME * 4   # s16le stereo
FPS = 60
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
PROG = "moxu-record"
# Folders of moxu-capture and of moxu_data.dat, relative to this script's
# own: the build folder holds all three; installing writes the installed
# folders into these two lines (packaging/CMakeLists.txt).
CAPTURE_DIR = "."
DATA_DIR = "."

RAW_VIDEO_IN = ["-f", "rawvideo", "-pix_fmt", "rgb565le", "-video_size", "%dx%d" % (WIDTH, HEIGHT)]
RAW_AUDIO_IN = ["-f", "s16le", "-ar", str(RATE), "-ac", "2"]
BT601 = ["-colorspace", "smpte170m", "-color_primaries", "smpte170m",
         "-color_trc", "smpte170m", "-color_range", "tv"]

# Per container: ffmpeg format name, video encoder options, audio encoder
# options.  Every encoder first widens RGB565 to BGR24 (bit replication, so
# exact; see video_filter()): swscale's direct paths from RGB565 to YUV or
# planar RGB are its slow generic ones, and going through BGR24 halves the
# encoding's CPU time.
CONTAINERS = {
    ".mp4": ("mp4",
             ["-c:v", "libx264", "-preset", "veryfast", "-tune", "animation",
              "-crf", "18", "-pix_fmt", "yuv420p"] + BT601,
             ["-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]),
    # Lossless: H.264 in RGB at qp 0 decodes back to the exact 16-bit pixels,
    # and costs a third of FFV1's time for a fifth of its size.
    ".mkv": ("matroska",
             ["-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-g", "60"],
             ["-c:a", "flac"]),
    # libvpx's realtime deadline: a third of "good"'s CPU time at the same
    # SSIM against the source (0.993, the .mp4's 0.995), for a bigger file;
    # two tile columns (640 pixels) and row threads spread it over cores.
    ".webm": ("webm",
              ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "realtime",
               "-cpu-used", "6", "-row-mt", "1", "-tile-columns", "1",
               "-pix_fmt", "yuv420p"] + BT601,
              ["-c:a", "libopus", "-b:a", "128k"]),
}
# Animated pictures, silent and looping, made in a second pass from a
# lossless first one (the .mkv's video).  A GIF counts its delays in
# hundredths of a second, so it cannot show 60 frames a second: it shows 50,
# each the frame on the screen at its moment (five of every six), 2/100 s
# each.  Its palette is made from its own frames; the demo's few colours
# fit in one, so its pixels are exact too.  WebP keeps every frame.
PICTURES = {".gif": 50, ".webp": FPS}
EXTENSIONS = ", ".join(list(CONTAINERS) + list(PICTURES))
# --size: the canvas; the picture is enlarged by the largest whole factor
# that fits and centred on black.
SIZES = {"1080p": (1920, 1080), "1440p": (2560, 1440), "2160p": (3840, 2160)}
MAX_SCALE = 8

# The datafile index of the rising sound, as the capture log names it.
SPL_RISE = 15

# The thirteen scenes' labels; the capture log says where each starts.
SCENES = [
    "title",
    "card: part 1 / the clock",
    "dialogue: the clock",
    "card: 1 - 0",
    "fly-by: right to left",
    "card: part 2 / friends",
    "dialogue: friends",
    "card: 2 - 0",
    "fly-by: bottom, up-left",
    "card: part 3 / ergonomic furniture",
    "dialogue: ergonomic furniture",
    "card: 3 - 0",
    "finale",
]
TITLE_PICK = 219            # mid-swing, hero right of the centre
CARD_PICK = 100             # card steps: text alone, well after the hand-over
FLYBY_PICK = 150            # hero mid-flight in both fly-bys
BUBBLE_PICK = 150           # steps after the rise's loop is switched off (step H+50)
FINALE_PICK = 499           # finale step 500: grown hero under the verdict


class Failure(Exception):
    pass


class Usage(Failure):
    """A usage error found only once the demo has run (a clip past its end)."""


class Interrupted(Exception):
    """A stop signal arrived: the run is abandoned and cleaned up."""
    def __init__(self, signum):
        Exception.__init__(self, signum)
        self.signum = signum


class Stops:
    """What the stop signals' handler knows.  A signal interrupts the run
    (Interrupted) at once, except inside holding_stops(), which defers it
    to its end, and once the run is being wound up (closing)."""
    received = None         # the first stop signal that came
    holding = 0
    pending = None
    closing = False


def on_stop(signum, frame):
    if Stops.received is None:
        Stops.received = signum
    if Stops.closing:
        return
    if Stops.holding:
        Stops.pending = signum
        return
    raise Interrupted(signum)


@contextlib.contextmanager
def holding_stops():
    """Steps a signal must not cut in two: a child started but not yet
    known, the work folder made but not yet named, the renames."""
    Stops.holding += 1
    try:
        yield
    finally:
        Stops.holding -= 1
        if not Stops.holding and Stops.pending is not None and not Stops.closing:
            signum, Stops.pending = Stops.pending, None
            raise Interrupted(signum)


def quiet_thread(target):
    """Starts a daemon thread that takes no stop signal: they all go to the
    main thread, whose waits they must break."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        thread = threading.Thread(target=target, daemon=True)
        thread.start()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)
    return thread


# Errors that mean the disk, a quota or a file size limit is exhausted: the
# message then names the folder that is full, not a child's detail.
FULL_DISK = (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)


def fail(msg):
    raise Failure(msg)


# --- times and clips --------------------------------------------------------

def parse_time(text):
    """A time from the demo's start, as the page's #t= takes it: seconds
    (63, 63.5), minutes and seconds (1m03s, 1m, 63s) or M:SS (1:03, 1:03.5).
    Exact (a fraction), so that frame_at() never rounds the wrong way."""
    t = text.strip()
    m = (re.fullmatch(r"()(\d+(?:\.\d+)?)", t)
         or re.fullmatch(r"(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)?", t)
         or re.fullmatch(r"(\d+):(\d{1,2}(?:\.\d+)?)", t))
    if t and m and any(m.groups()):
        minutes, seconds = m.group(1), fractions.Fraction(m.group(2) or 0)
        if not minutes or seconds < 60:
            return int(minutes or 0) * 60 + seconds
    raise argparse.ArgumentTypeError("bad time %r: give seconds (63), 1m03s or 1:03" % text)


def frame_at(seconds):
    """The frame on the screen at that time: frame 1 from 0 to 1/60 s."""
    return math.floor(seconds * FPS) + 1


def clock(frames):
    """A number of frames as M:SS.ss."""
    return "%d:%05.2f" % divmod(frames / FPS, 60)


# --- where the outputs go ----------------------------------------------------

def through_proc(path):
    """Whether path leads into /proc (/dev/stdout, /dev/fd/N): a file some
    process has open, which only opening it reaches."""
    p = os.path.abspath(path)
    for _ in range(40):
        folder = os.path.realpath(os.path.dirname(p))
        if folder == "/proc" or folder.startswith("/proc/"):
            return True
        p = os.path.join(folder, os.path.basename(p))
        if not os.path.islink(p):
            return False
        p = os.path.join(folder, os.readlink(p))
    return False


def in_place(path):
    """Whether an output is written where it is rather than renamed into
    place: an existing FIFO, device, socket or terminal, or a path through
    /proc.  Renaming over one would destroy it (root's /dev/full, say)."""
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) or through_proc(path)


def copy_into(src, dest):
    """The bytes of src written to dest as it is: opened, truncated where
    that means anything, written, closed, as any encoder writes a file."""
    try:
        with open(src, "rb") as f, open(dest, "wb") as out:
            shutil.copyfileobj(f, out, 1 << 20)
    except OSError as e:
        if e.filename == src:
            raise
        fail("%s: %s" % (dest, e.strerror or e))


# --- the work folder and its owner ------------------------------------------

WORK_PREFIX = ".moxu-record-"


def boot_id():
    with open("/proc/sys/kernel/random/boot_id") as f:
        return f.read().strip()


def start_time(pid):
    """When process pid started (clock ticks after boot), None if there is
    no such process: with the boot, it names a process, whose number alone
    may since have been given to another."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return int(fields[19])


def owner_gone(folder):
    """Whether the process named in folder/owner ('pid start boot') has
    ended.  A folder without a readable owner (one being made, or not ours)
    is never judged gone."""
    try:
        with open(os.path.join(folder, "owner")) as f:
            pid, start, boot = f.read().split()
        pid, start = int(pid), int(start)
        return boot != boot_id() or start_time(pid) != start
    except (OSError, ValueError, IndexError):
        return False


def remove_leftovers(parent):
    """Removes the work folders in parent whose owner is gone."""
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        path = os.path.join(parent, name)
        if (name.startswith(WORK_PREFIX) and len(name) == len(WORK_PREFIX) + 8
                and not os.path.islink(path) and os.path.isdir(path) and owner_gone(path)):
            shutil.rmtree(path, ignore_errors=True)


def parse_frames(text):
    """'1,9,100-110' -> sorted list of frame numbers (from 1)."""
    frames = set()
    for part in text.split(","):
        part = part.strip()
        try:
            if "-" in part:
                a, b = part.split("-", 1)
                a, b = int(a), int(b)
                if a > b:
                    raise ValueError
                frames.update(range(a, b + 1))
            else:
                frames.add(int(part))
        except ValueError:
            raise argparse.ArgumentTypeError("bad frame list item %r" % part)
    if not frames or min(frames) < 1:
        raise argparse.ArgumentTypeError("frames count from 1")
    return sorted(frames)


class SceneLog:
    """Reads a capture log: each scene's first frame, and the storyboard's
    pick in each scene.

    Log lines: 'frame N' once per presented frame (from 1); 'scene S F' when
    scene S takes its first step in frame F; 'play F OBJ ...' and 'adjust F
    OBJ ...' for sample calls made while frame F is composed, OBJ the
    sample's datafile index."""

    def __init__(self, path):
        self.frames = 0             # 'frame' lines seen
        self.starts = []            # first frame of each scene
        self.picks = {0: TITLE_PICK}
        try:
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    try:
                        self.line(line.split())
                    except (ValueError, IndexError):
                        fail("%s:%d: not a capture log line: %r" % (path, number, line.rstrip()))
        except FileNotFoundError:
            fail("moxu-capture wrote no log")

    def line(self, words):
        if not words:
            return
        if words[0] == "frame":
            self.frames = int(words[1])
            return
        if words[0] == "scene":
            scene, start = int(words[1]), int(words[2])
            if scene != len(self.starts) or scene >= len(SCENES):
                raise ValueError
            self.starts.append(start)
            kind = SCENES[scene].split(":")[0]
            if kind == "card":
                self.picks[scene] = start + CARD_PICK
            elif kind == "fly-by":
                self.picks[scene] = start + FLYBY_PICK
            elif kind == "finale":
                self.picks[scene] = start + FINALE_PICK
            return
        if words[0] != "adjust":
            return
        now, index = int(words[1]), int(words[2])
        if index == SPL_RISE:
            current = len(self.starts) - 1
            if SCENES[current].startswith("dialogue") and current not in self.picks:
                self.picks[current] = now + BUBBLE_PICK



def find_tool(name):
    path = shutil.which(name)
    if not path:
        fail("%s not found on PATH (Debian package: %s)" %
             (name, "ffmpeg" if name == "ffmpeg" else "imagemagick"))
    return path


def set_pipe_size(fd):
    try:
        import fcntl
        fcntl.fcntl(fd, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
    except OSError:
        pass


class ErrTail:
    """A child's stderr, kept in memory (its last 64 KB) by a thread.  A file
    would sit beside the output, where a full disk leaves it empty just when
    its reason matters.  The reader ends when the child and everything that
    inherited the pipe are gone; the child must not hand it on further."""

    def __init__(self):
        self.rfd, self.wfd = os.pipe()
        self.data = b""
        self.thread = quiet_thread(self.read)

    def read(self):
        while True:
            chunk = os.read(self.rfd, 65536)
            if not chunk:
                break
            self.data = (self.data + chunk)[-65536:]
        os.close(self.rfd)

    def spawned(self):
        """After the child started: it holds its own copy of the write end."""
        os.close(self.wfd)
        self.wfd = None

    def text(self):
        if self.wfd is not None:
            self.spawned()
        self.thread.join(30)
        return self.data.decode("utf-8", "replace").strip()


def last_line(text):
    lines = [l.strip() for l in text.splitlines() if l.strip()]
    return lines[-1] if lines else "no message"


def full_disk_cause(text):
    """The strerror() text of a full disk that a child's message carries."""
    for code in FULL_DISK:
        if os.strerror(code) in text:
            return os.strerror(code)
    return None


def part_of(path):
    """The hidden name beside path under which it is written; the
    extension stays last, for the tools that go by it."""
    folder, base = os.path.split(path)
    return os.path.join(folder, ".%s.moxu-part%s" % (base, os.path.splitext(base)[1]))


def ext_of(path):
    return os.path.splitext(path)[1].lower()


def count_packets(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video],
                         capture_output=True, text=True)
    try:
        return int(out.stdout.strip())
    except ValueError:
        fail("ffprobe cannot read %s: %s" % (video, last_line(out.stderr)))


class Video:
    """One video asked for: its name, its kind and the frames it takes."""

    def __init__(self, out, first, last):
        self.out = out
        self.ext = ext_of(out)
        self.rate = PICTURES.get(self.ext, FPS)
        self.first, self.last = first, last     # frames, from 1; last None: to the end
        self.file = self.proc = self.err = None  # the first pass: its file, ffmpeg, stderr
        self.taken = 0

    def takes(self, frame):
        """Whether the frame is in: in the clip, and at a rate under 60,
        the frame on the screen at the moment of one of its own."""
        d = frame - self.first
        if d < 0 or self.last is not None and frame > self.last:
            return False
        i = -(-d * self.rate // FPS)
        return i * FPS // self.rate == d


class Recorder:
    def __init__(self, args):
        self.args = args
        self.work = None
        self.children = []
        self.log = None
        self.videos = []
        self.parts = []          # (hidden file being written, the real path it becomes)
        self.in_place = []       # (file in the work folder, output it is copied into)
        self.names = {}          # each of those files: the output as named
        self.made = []           # PNG files and folders made, undone on failure
        self.done = False        # every output is in place

    # --- where the outputs go ---------------------------------------------
    def targets(self):
        """Every file the run writes, with the option that names it."""
        a = self.args
        named = [(out, "video") for out in a.output]
        for opt in ("storyboard", "wav", "log", "scenes", "frame_hashes", "timing"):
            if getattr(a, opt):
                named.append((getattr(a, opt), "--" + opt.replace("_", "-")))
        return named

    def check_targets(self):
        """Refuses, before any work, outputs that cannot be written."""
        a = self.args
        for path, what in self.targets():
            if os.path.isdir(path):
                fail("%s: is a folder (%s names a file)" % (path, what))
            if in_place(path):
                if not os.access(path, os.W_OK):
                    fail("%s: cannot write to it (permission denied)" % path)
                continue
            folder = os.path.dirname(os.path.realpath(path))
            if not os.path.isdir(folder):
                fail("%s: no folder %s" % (path, folder))
            self.check_writable(folder, path)
        if a.png:
            if os.path.exists(a.png) and not os.path.isdir(a.png):
                fail("%s: exists and is not a folder (--png names a folder)" % a.png)
            folder = os.path.abspath(a.png)
            while not os.path.exists(folder):
                folder = os.path.dirname(folder)
            if not os.path.isdir(folder):
                fail("%s: %s is not a folder" % (a.png, folder))
            self.check_writable(folder, a.png)

    @staticmethod
    def check_writable(folder, path):
        # access() also answers EROFS for a read-only mount, even for root.
        if not os.access(folder, os.W_OK | os.X_OK):
            fail("%s: cannot write in %s (%s)" % (path, folder, "read-only file system"
                 if os.statvfs(folder).f_flag & os.ST_RDONLY else "permission denied"))

    def part(self, final):
        """Where final is written first: a hidden file beside it (beside
        the file a symbolic link names), renamed to it once the run is done;
        for an output written in place, a file in the work folder that is
        copied into it then."""
        if in_place(final):
            path = self.wpath("out%d%s" % (len(self.in_place), ext_of(final)))
            self.in_place.append((path, final))
        else:
            real = os.path.realpath(final)
            path = part_of(real)
            self.parts.append((path, real))
        self.names[path] = final
        return path

    @contextlib.contextmanager
    def writing(self, final):
        """Writes final under its hidden name; a failure names final."""
        try:
            yield self.part(final)
        except OSError as e:
            fail("%s: %s" % (final, e.strerror or e))

    def commit(self):
        """Puts the outputs in place: the PNG frames (copies that may meet a
        full disk, undone if so), the outputs written in place (which cannot
        be undone), then the renames, which cannot fail."""
        a = self.args
        wanted = set(a.frames or [])
        if wanted:
            missing = []
            folder = os.path.abspath(a.png)
            while not os.path.isdir(folder):
                missing.append(folder)
                folder = os.path.dirname(folder)
            for folder in reversed(missing):
                os.mkdir(folder)
                self.made.append(folder)
            for seq, f in enumerate(self.kept, 1):
                if f in wanted:
                    dest = os.path.join(a.png, "frame_%05d.png" % f)
                    existed = os.path.lexists(dest)
                    try:
                        copy_into(self.wpath("png/%06d.png" % seq), dest)
                    finally:
                        if not existed:
                            self.made.append(dest)
        for path, final in self.in_place:
            copy_into(path, final)
        with holding_stops():
            for part, final in self.parts:
                os.replace(part, final)
            self.parts = []
            self.done = True

    def full_disk(self, text, where=None):
        """Ends the run naming the folder that is full, when a child's
        message says a disk is; where is the file the child wrote."""
        cause = full_disk_cause(text)
        if cause:
            folder = os.path.dirname(where) if where else self.work
            if folder == self.work:
                folder = os.path.dirname(self.work)
            fail("%s: %s" % (folder, cause))

    def child_failed(self, who, status, text, after="", where=None):
        self.full_disk(text, where)
        fail("%s failed (status %d)%s: %s" % (who, status, after, last_line(text)))

    def wait_ffmpeg(self, proc, err, what, where=None):
        if proc.wait() != 0:
            self.child_failed("ffmpeg", proc.returncode, err.text(), " while " + what, where)

    def ffmpeg(self, args, what, where):
        """One ffmpeg pass over files, its stderr kept in memory."""
        err = ErrTail()
        proc = self.spawn([self.ffmpeg_path, "-hide_banner", "-loglevel", "error", "-nostdin",
                           "-y"] + args, err)
        self.wait_ffmpeg(proc, err, what, where)

    def stop_encoders(self, pngs):
        """Ends the first-pass encoders (and the PNG writer): their input
        is closed, and any that failed says why in its own words."""
        procs = [(v.proc, v.err, "encoding the video") for v in self.videos]
        if pngs:
            procs.append((pngs, self.png_err, "writing PNG frames"))
        for proc, _, _ in procs:
            with contextlib.suppress(OSError):
                proc.stdin.close()
        for proc, err, what in procs:
            self.wait_ffmpeg(proc, err, what)

    # --- set-up -----------------------------------------------------------
    def locate(self):
        here = os.path.dirname(os.path.realpath(__file__))
        a = self.args
        capture = (a.capture or os.environ.get("MOXU_RECORD_CAPTURE")
                   or os.path.normpath(os.path.join(here, CAPTURE_DIR, "moxu-capture")))
        data = (a.data or os.environ.get("MOXU_RECORD_DATA")
                or os.path.normpath(os.path.join(here, DATA_DIR, "moxu_data.dat")))
        if not (os.path.isfile(capture) and os.access(capture, os.X_OK)):
            fail("no moxu-capture program at %s (build it, or give --capture PATH "
                 "or MOXU_RECORD_CAPTURE)" % capture)
        if not os.path.isfile(data):
            fail("no datafile at %s (build it, or give --data PATH or MOXU_RECORD_DATA)" % data)
        self.capture = os.path.abspath(capture)
        self.data = os.path.abspath(data)

    def make_workdir(self):
        """Beside the first video that is a file (check_targets() found its
        folder there and writable), so its parts are renamed, not copied,
        into place; else in $TMPDIR.  The folder names its owner, this
        process, so that a later run can tell a leftover (the recorder was
        killed by SIGKILL) from a folder still in use; leftovers in the same
        place go first."""
        files = [os.path.realpath(out) for out in self.args.output if not in_place(out)]
        parent = os.path.dirname(files[0]) if files else tempfile.gettempdir()
        remove_leftovers(parent)
        with holding_stops():
            self.work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=parent)
        try:
            owner = "%d %d %s\n" % (os.getpid(), start_time(os.getpid()), boot_id())
        except (OSError, TypeError):
            owner = None            # no /proc: nothing can be judged gone
        if owner:
            with open(self.wpath("owner.new"), "w") as f:
                f.write(owner)
            os.replace(self.wpath("owner.new"), self.wpath("owner"))
        # The capture reads moxu_data.dat from its current directory.
        os.symlink(self.data, os.path.join(self.work, "moxu_data.dat"))

    def spawn(self, cmd, err=None, **kw):
        """Starts a child; with err (an ErrTail), its stderr goes there."""
        if err is not None:
            kw["stderr"] = err.wfd
        with holding_stops():
            try:
                proc = subprocess.Popen(cmd, **kw)
            finally:
                if err is not None:
                    err.spawned()
            self.children.append(proc)
        return proc

    def capture_env(self):
        env = dict(os.environ)
        # Headless by construction, and only our settings: ALLEGRO names a
        # folder whose allegro.cfg would pick drivers the capture lacks.
        for var in ("MOXU_CAPTURE_VIDEO", "MOXU_CAPTURE_AUDIO", "MOXU_CAPTURE_LOG",
                    "MOXU_CAPTURE_ESCAPE_AT", "MOXU_CAPTURE_NOSOUND", "DISPLAY", "ALLEGRO"):
            env.pop(var, None)
        if self.args.escape_at is not None:
            env["MOXU_CAPTURE_ESCAPE_AT"] = str(self.args.escape_at)
        return env

    def wpath(self, name):
        return os.path.join(self.work, name)

    def video_filter(self):
        """Widening to BGR24, then --scale or --size: each pixel a square,
        the picture centred on black."""
        a = self.args
        n, w, h = 1, WIDTH, HEIGHT
        if a.scale:
            n, w, h = a.scale, WIDTH * a.scale, HEIGHT * a.scale
        elif a.size:
            w, h = SIZES[a.size]
            n = min(w // WIDTH, h // HEIGHT)
        vf = "format=bgr24"
        if n > 1:
            vf += ",scale=%d:%d:flags=neighbor" % (WIDTH * n, HEIGHT * n)
        if (w, h) != (WIDTH * n, HEIGHT * n):
            vf += ",pad=%d:%d:%d:%d:black" % (w, h, (w - WIDTH * n) // 2, (h - HEIGHT * n) // 2)
        return vf

    # --- the run ----------------------------------------------------------
    def run(self):
        a = self.args
        self.locate()
        self.ffmpeg_path = ffmpeg = find_tool("ffmpeg")
        if a.output:
            find_tool("ffprobe")
        if len(set(map(os.path.realpath, a.output))) < len(a.output):
            fail("the same video is named twice")
        if a.storyboard:
            find_tool("montage")
        self.check_targets()
        self.make_workdir()

        first = frame_at(a.start) if a.start is not None else 1
        last = frame_at(a.end) - 1 if a.end is not None else None
        self.videos = [Video(out, first, last) for out in a.output]
        wanted = set(a.frames or [])
        # The storyboard's frames are known only once the scenes' starts are:
        # a first run writes just the log (it draws but stores no frames, a
        # couple of seconds), the second keeps the frames the log names.
        scenes = None
        picks = set()
        if a.storyboard:
            pre = self.capture_env()
            pre["MOXU_CAPTURE_LOG"] = self.wpath("scenes.log")
            err = ErrTail()
            status = self.spawn([self.capture], err, cwd=self.work, env=pre,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).wait()
            if status != 0:
                self.child_failed("moxu-capture", status, err.text())
            scenes = SceneLog(self.wpath("scenes.log"))
            if len(scenes.starts) < len(SCENES):
                fail("the demo ended in scene %d: the storyboard needs all %d scenes"
                     % (len(scenes.starts) - 1, len(SCENES)))
            picks = set(scenes.picks.values())
        # The demo is stopped once every frame asked for is in: the chosen
        # PNG frames, a clip's last frame and its sound (mixed after the
        # frame, so in once the next frame is).
        whole_run = (a.storyboard or a.wav or a.log or a.hash or a.frame_hashes
                     or a.timing or a.scenes)
        needs = ([max(wanted)] if wanted else []) + [
            None if v.last is None else v.last + 1 for v in self.videos]
        stop_after = None if whole_run or None in needs else max(needs)

        # The video passes through this process on its way to the encoder:
        # it counts whole frames and hashes, times or keeps them.  (Handing
        # the encoder's pipe to moxu-capture directly saves only a tenth of
        # the time and loses the count of bytes.)  GIF and WebP are first
        # encoded losslessly, as the .mkv's video.
        rfd, wfd = os.pipe()
        set_pipe_size(wfd)
        vf = self.video_filter()
        for i, v in enumerate(self.videos):
            ext = v.ext if v.ext in CONTAINERS else ".mkv"
            fmt, venc, _ = CONTAINERS[ext]
            v.file = self.wpath("video%d%s" % (i, ext))
            v.err = ErrTail()
            v.proc = self.spawn([ffmpeg, "-hide_banner", "-loglevel", "error", "-y"]
                                + RAW_VIDEO_IN + ["-framerate", str(v.rate), "-i", "pipe:0",
                                                  "-vf", vf] + venc + ["-an", "-f", fmt, v.file],
                                v.err, stdin=subprocess.PIPE)
            set_pipe_size(v.proc.stdin.fileno())
        pngs = None              # one ffmpeg turns every kept frame into a PNG
        self.png_err = None
        if wanted or picks:
            os.mkdir(self.wpath("png"))
            self.png_err = ErrTail()
            pngs = self.spawn([ffmpeg, "-hide_banner", "-loglevel", "error", "-y"]
                              + RAW_VIDEO_IN + ["-framerate", str(FPS), "-i", "pipe:0",
                                                "-f", "image2", self.wpath("png/%06d.png")],
                              self.png_err, stdin=subprocess.PIPE)

        env = self.capture_env()
        env["MOXU_CAPTURE_VIDEO"] = "/dev/fd/%d" % wfd
        env["MOXU_CAPTURE_AUDIO"] = self.wpath("audio.raw")
        env["MOXU_CAPTURE_LOG"] = self.wpath("capture.log")
        t0 = time.monotonic()
        capture_err = ErrTail()
        try:
            capture = self.spawn([self.capture], capture_err, cwd=self.work, env=env,
                                 pass_fds=(wfd,), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
        finally:
            os.close(wfd)
        frames, leftover, stopped = self.relay(rfd, t0, capture, pngs, wanted | picks, stop_after)
        status = capture.wait()
        elapsed = time.monotonic() - t0

        audio_bytes = os.path.getsize(self.wpath("audio.raw"))
        if not stopped:
            if status != 0:
                self.child_failed("moxu-capture", status, capture_err.text(),
                                  " after %d frames" % frames)
            if leftover:
                fail("moxu-capture's video stream ended inside frame %d (%d of %d bytes)"
                     % (frames + 1, leftover, FRAME_BYTES))
            if frames == 0:
                fail("the demo presented no frames")
            log = SceneLog(self.wpath("capture.log"))
            if log.frames != frames:
                fail("the capture log counts %d frames, the video stream %d" % (log.frames, frames))
            if audio_bytes != frames * AUDIO_BYTES_PER_FRAME:
                fail("the sound track holds %d sample frames, %d frames need %d"
                     % (audio_bytes // 4, frames, frames * SAMPLES_PER_FRAME))
            if scenes and log.picks != scenes.picks:
                fail("two runs of the demo found different scene starts")
            self.log = log
        elif self.videos and audio_bytes < (frames - 1) * AUDIO_BYTES_PER_FRAME:
            fail("the sound track holds %d sample frames, the clip needs %d"
                 % (audio_bytes // 4, (frames - 1) * SAMPLES_PER_FRAME))
        self.frames = frames

        for v in self.videos[:1]:
            if v.first > frames:
                raise Usage("--from %s is past the end of the demo (%s, %d frames)"
                            % (a.start_text, clock(frames), frames))
            if v.last is not None and v.last > frames:
                raise Usage("--to %s is past the end of the demo (%s, %d frames)"
                            % (a.end_text, clock(frames), frames))
        self.stop_encoders(pngs)
        for v in self.videos:
            encoded = count_packets(v.file)
            if encoded != v.taken:
                fail("the encoder took %d frames of %d" % (encoded, v.taken))
        missing = [f for f in sorted(wanted) if f > frames]
        if missing:
            fail("frame %d is past the last presented frame (%d)" % (missing[0], frames))

        for i, v in enumerate(self.videos):
            if v.ext in CONTAINERS:
                self.mux(v)
            else:
                self.picture(v, i)
        if a.storyboard:
            self.storyboard()
        self.write_extras()
        self.commit()
        if not a.quiet:
            what = ", ".join(a.output) or a.storyboard or a.png or "no video"
            sys.stderr.write("%s: %d frames (%.1f s of demo) captured in %.1f s -> %s\n"
                             % (PROG, frames, frames / FPS, elapsed, what))

    def relay(self, rfd, t0, capture, pngs, keep, stop_after):
        """Reads the video frame by frame, hands it on and looks at it.
        Returns (whole frames, bytes of a partial last frame, stopped early)."""
        a = self.args
        self.total = hashlib.sha256() if a.hash else None
        self.frame_hashes = [] if a.frame_hashes else None
        self.times = [] if a.timing else None
        self.kept = []
        progress = sys.stderr.isatty() and not a.quiet
        buf = bytearray(FRAME_BYTES)
        view = memoryview(buf)
        frames = 0
        with os.fdopen(rfd, "rb", buffering=0) as stream:
            try:
                while True:
                    got = 0
                    while got < FRAME_BYTES:
                        n = stream.readinto(view[got:])
                        if not n:
                            break
                        got += n
                    if got < FRAME_BYTES:
                        return frames, got, False
                    frames += 1
                    if self.times is not None:
                        self.times.append(time.monotonic() - t0)
                    for v in self.videos:
                        if v.takes(frames):
                            v.proc.stdin.write(view)
                            v.taken += 1
                    if self.total:
                        self.total.update(view)
                    if self.frame_hashes is not None:
                        self.frame_hashes.append(hashlib.sha1(view).hexdigest())
                    if frames in keep:
                        pngs.stdin.write(view)
                        self.kept.append(frames)
                    if progress and frames % 300 == 0:
                        sys.stderr.write("\r%s: frame %d\r" % (PROG, frames))
                        sys.stderr.flush()
                    if stop_after is not None and frames >= stop_after:
                        capture.terminate()
                        return frames, 0, True
            except BrokenPipeError:
                # An encoder stopped reading: once it has ended, its own
                # message says why (a full disk, most often).
                capture.kill()
                self.stop_encoders(pngs)
                fail("ffmpeg stopped reading the video at frame %d" % frames)

    def sound_of(self, v):
        """The raw sound of the video's frames: the whole track, or the
        clip's part of it."""
        end = v.last if v.last is not None else self.frames
        whole = self.wpath("audio.raw")
        if (v.first, end) == (1, self.frames):
            return whole
        path = self.wpath("clip.raw")
        if not os.path.exists(path):
            with open(whole, "rb") as f, open(path, "wb") as out:
                f.seek((v.first - 1) * AUDIO_BYTES_PER_FRAME)
                left = (end - v.first + 1) * AUDIO_BYTES_PER_FRAME
                while left:
                    chunk = f.read(min(left, 1 << 20))
                    out.write(chunk)
                    left -= len(chunk)
        return path

    def mux(self, v):
        """Second pass: the encoded video, copied, and the sound, encoded,
        into a hidden file beside OUT that becomes OUT only when the run is."""
        fmt, _, aenc = CONTAINERS[v.ext]
        part = self.part(v.out)
        self.ffmpeg(["-i", v.file] + RAW_AUDIO_IN + ["-i", self.sound_of(v),
                    "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"] + aenc + ["-f", fmt, part],
                    "muxing the sound", part)

    def picture(self, v, i):
        """Second pass of a GIF (its palette from its own frames, then the
        frames through it, undithered) or a WebP (lossless), both looping."""
        part = self.part(v.out)
        if v.ext == ".gif":
            palette = self.wpath("palette%d.png" % i)
            self.ffmpeg(["-i", v.file, "-vf",
                         "palettegen=max_colors=256:reserve_transparent=0:stats_mode=full",
                         "-frames:v", "1", "-update", "1", palette], "making the palette", palette)
            self.ffmpeg(["-i", v.file, "-i", palette, "-lavfi", "[0:v][1:v]paletteuse=dither=none",
                         "-loop", "0", "-f", "gif", part], "writing the GIF", part)
        else:
            self.ffmpeg(["-i", v.file, "-c:v", "libwebp_anim", "-lossless", "1", "-pix_fmt", "bgra",
                         "-loop", "0", "-f", "webp", part], "writing the WebP", part)

    def write_extras(self):
        a = self.args
        if a.hash:
            audio_hash = hashlib.sha256()
            with open(self.wpath("audio.raw"), "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    audio_hash.update(chunk)
            print("video %d frames sha256 %s" % (self.frames, self.total.hexdigest()))
            print("audio %d samples sha256 %s" % (self.frames * SAMPLES_PER_FRAME,
                                                  audio_hash.hexdigest()))
        if a.frame_hashes:
            with self.writing(a.frame_hashes) as path, open(path, "w") as f:
                for n, h in enumerate(self.frame_hashes, 1):
                    f.write("%d %s\n" % (n, h))
        if a.timing:
            with self.writing(a.timing) as path, open(path, "w") as f:
                f.write("# frame, seconds from the start until it arrived from moxu-capture\n")
                for n, t in enumerate(self.times, 1):
                    f.write("%d %.6f\n" % (n, t))
        if a.scenes:
            with self.writing(a.scenes) as path, open(path, "w") as f:
                for i, start in enumerate(self.log.starts):
                    f.write("%d %d %s\n" % (i, start, SCENES[i]))
        if a.log:
            with self.writing(a.log) as path:
                shutil.copyfile(self.wpath("capture.log"), path)
        if a.wav:
            with self.writing(a.wav) as path, wave.open(path, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(RATE)
                with open(self.wpath("audio.raw"), "rb") as f:
                    for chunk in iter(lambda: f.read(1 << 20), b""):
                        w.writeframes(chunk)

    def storyboard(self):
        log = self.log
        args = ["montage", "-font", FONT, "-pointsize", "15", "-fill", "white",
                "-background", "#202020"]
        for scene, label in enumerate(SCENES):
            frame = log.picks[scene]
            seq = self.kept.index(frame) + 1
            args += ["-label", "%d  %s\nframe %d (scene starts at %d)"
                     % (scene, label, frame, log.starts[scene]),
                     self.wpath("png/%06d.png" % seq)]
        args += ["-tile", "4x", "-geometry", "320x240+8+8",
                 "-title", "MOXU vs WORLD: one frame of each scene (%d frames in all)" % self.frames,
                 "-pointsize", "15",
                 # The format by the name asked for, not by the hidden one's.
                 "%s:%s" % (ext_of(self.args.storyboard)[1:] or "png",
                            self.part(self.args.storyboard))]
        err = ErrTail()
        status = self.spawn(args, err).wait()
        if status != 0:
            self.child_failed("montage", status, err.text())

    def cleanup(self):
        for proc in self.children:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for part, _ in self.parts:
            if os.path.lexists(part):
                os.unlink(part)
        if not self.done:
            for path in reversed(self.made):
                try:
                    (os.rmdir if os.path.isdir(path) else os.unlink)(path)
                except OSError:
                    pass
        if self.work and not self.args.keep_temp:
            shutil.rmtree(self.work, ignore_errors=True)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        """A usage error in one line, as every other error is."""
        raise Usage("%s (see --help)" % message)


def parse_args(argv):
    p = Parser(prog=PROG, description=__doc__.split("\n\n")[0],
               formatter_class=argparse.RawDescriptionHelpFormatter,
               epilog="Environment: MOXU_RECORD_CAPTURE, MOXU_RECORD_DATA "
                      "(see --capture, --data).")
    p.add_argument("output", nargs="*", help="video(s) to write: " + EXTENSIONS)
    p.add_argument("--png", metavar="DIR", help="write the --frames as DIR/frame_NNNNN.png")
    p.add_argument("--frames", metavar="LIST", type=parse_frames,
                   help="frames for --png, from 1: e.g. 1,9,4600 or 100-110")
    p.add_argument("--storyboard", metavar="FILE.png",
                   help="contact sheet with a labelled frame of each scene")
    p.add_argument("--from", dest="start_text", metavar="TIME",
                   help="the videos start at TIME: 63, 1m03s or 1:03 (frame floor(60 TIME) + 1)")
    p.add_argument("--to", dest="end_text", metavar="TIME",
                   help="the videos end before TIME (default: at the demo's end)")
    p.add_argument("--scale", metavar="N", type=int,
                   help="the videos enlarged N times (1 to %d), each pixel N x N" % MAX_SCALE)
    p.add_argument("--size", choices=sorted(SIZES),
                   help="the videos enlarged by the largest whole factor that fits, on black")
    p.add_argument("--capture", metavar="PATH", help="the moxu-capture program")
    p.add_argument("--data", metavar="PATH", help="the datafile (moxu_data.dat)")
    p.add_argument("--escape-at", metavar="N", type=int,
                   help="press Escape at loop pass N (a short recording of N-1 frames)")
    p.add_argument("--log", metavar="FILE", help="keep the capture log")
    p.add_argument("--wav", metavar="FILE", help="keep the mixed sound as a WAV file")
    p.add_argument("--scenes", metavar="FILE", help="write each scene's first frame")
    p.add_argument("--hash", action="store_true",
                   help="print SHA-256 of the raw video and raw sound streams")
    p.add_argument("--frame-hashes", metavar="FILE", help="write a SHA-1 of each raw frame")
    p.add_argument("--timing", metavar="FILE", help="write when each frame arrived")
    p.add_argument("--keep-temp", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("-q", "--quiet", action="store_true", help="no progress or summary")
    a = p.parse_args(argv)

    if a.png and not a.frames or a.frames and not a.png:
        p.error("--png and --frames go together")
    if a.escape_at is not None and a.escape_at < 1:
        p.error("--escape-at counts loop passes from 1")
    for out in a.output:
        if ext_of(out) not in CONTAINERS and ext_of(out) not in PICTURES:
            p.error("%s: the video must end in %s" % (out, EXTENSIONS))
    if not (a.output or a.png or a.storyboard or a.hash or a.frame_hashes or a.wav or a.log
            or a.timing or a.scenes):
        p.error("nothing to do: give OUT.mp4, --png DIR --frames LIST or --storyboard FILE.png")
    a.start = a.end = None
    for opt, text, attr in (("--from", a.start_text, "start"), ("--to", a.end_text, "end")):
        if text is not None:
            try:
                setattr(a, attr, parse_time(text))
            except argparse.ArgumentTypeError as e:
                p.error("%s: %s" % (opt, e))
    for opt, given in (("--from", a.start_text), ("--to", a.end_text), ("--scale", a.scale),
                       ("--size", a.size)):
        if given is not None and not a.output:
            p.error("%s applies to the videos: name one (%s)" % (opt, EXTENSIONS))
    if a.start is not None and a.end is not None and frame_at(a.start) >= frame_at(a.end):
        p.error("--from %s is not before --to %s" % (a.start_text, a.end_text))
    if a.end is not None and frame_at(a.end) == 1:
        p.error("--to %s leaves no frame" % a.end_text)
    if a.scale is not None and not 1 <= a.scale <= MAX_SCALE:
        p.error("--scale takes a whole factor from 1 to %d" % MAX_SCALE)
    if a.scale is not None and a.size:
        p.error("--scale and --size: give one")
    return a


def main(argv):
    rec = None
    message, status = None, 0
    try:
        try:
            for signum in STOP_SIGNALS:
                signal.signal(signum, on_stop)
            # A signal held since the start is handled here.
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
            rec = Recorder(parse_args(argv))
            rec.run()
        except Failure as e:
            message, status = str(e), 2 if isinstance(e, Usage) else 1
        except BrokenPipeError:
            message, status = "ffmpeg stopped reading the video", 1
        except OSError as e:
            # Named by what the user asked for, not by a hidden name of ours.
            path = rec.names.get(os.path.abspath(e.filename), e.filename) \
                if rec and isinstance(e.filename, str) else None
            if path is None and e.errno in FULL_DISK and rec and rec.work:
                path = os.path.dirname(rec.work)
            cause = e.strerror or str(e)
            message, status = ("%s: %s" % (path, cause) if path else cause), 1
        except SystemExit as e:     # --help
            status = e.code if isinstance(e.code, int) else 0
    except Interrupted:
        pass
    finally:
        # Cleaning up is not itself cut short: a signal now waits for it.
        Stops.closing = True
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        if rec:
            rec.cleanup()
    pending = signal.sigpending() & set(STOP_SIGNALS)
    signum = Stops.received or (min(pending) if pending else None)
    if signum is not None:
        name = signal.Signals(signum).name
        what = ", ".join(path for path, _ in rec.targets()) or rec.args.png if rec else None
        if rec and rec.done:
            line = "%s: written, then stopped by %s" % (what, name)
        elif what:
            line = "%s: not written, stopped by %s" % (what, name)
        else:
            line = "stopped by %s, nothing written" % name
        sys.stderr.write("%s: %s\n" % (PROG, line))
        sys.stderr.flush()
        # Ends by the signal itself, as the shell that sent it expects.
        for other in STOP_SIGNALS:
            signal.signal(other, signal.SIG_DFL if other == signum else signal.SIG_IGN)
        os.kill(os.getpid(), signum)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, (signum,))
        return 128 + signum
    if message is not None:
        sys.stderr.write("%s: %s\n" % (PROG, message))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
