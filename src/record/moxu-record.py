#!/usr/bin/env python3
"""moxu-record - a frame-exact recording of the MOXU demo with its sound, made
headless (no display, no sound card).

    moxu-record [options] OUT.mp4 | OUT.mkv | OUT.webm
    moxu-record [options] --png DIR --frames LIST
    moxu-record [options] --storyboard FILE.png

The three outputs can be asked for in one run.  The recorder runs
moxu-capture, the demo's own start-up, frame loop and scenes linked with
headless drivers, so what it records is what the demo presents: every
presented frame once, in order (hand-over frames included, the unshown last
step of the finale excluded), and the library's mixed sound, 735 stereo
sample frames at 44100 Hz per video frame.

The video reaches ffmpeg through a pipe (the raw stream of a whole run is
about 5 GB and is never stored); the sound (about 25 MB) goes to a temporary
file and is muxed in a second ffmpeg pass that copies the encoded video.
Temporary files live in a hidden folder beside OUT (or in $TMPDIR when no
video is asked for) and are removed at the end.

Encodings: .mp4 H.264 (libx264, yuv420p, crf 18) + AAC 192k; .mkv lossless
FFV1 (RGB, decodes back to the exact 16-bit pixels) + FLAC (exact samples);
.webm VP9 (crf 32) + Opus 128k (Opus resamples to 48 kHz).

Frame numbers count from 1, the first presented frame.  LIST is a comma list
of frames and ranges: 1,9,100-110.

moxu-capture and moxu_data.dat are looked up next to this program in the
build folder, and in their own folders once installed; --capture /
MOXU_RECORD_CAPTURE and --data / MOXU_RECORD_DATA override them.  Exit status 0 on success, 1 on any failure (message on
stderr), 2 on a usage error.

A run that fails writes nothing: every output is made under a hidden name
beside its place and takes its name only once all of them are complete, so
a failure (a full disk, an unwritable folder, a child that fails) or
SIGHUP, SIGINT or SIGTERM leaves no partial file and no temporary folder;
the one line on stderr names the path and the cause.  A signal ends the
recorder by that same signal once it has cleaned up.
"""
import argparse
import contextlib
import errno
import hashlib
import os
import shutil
import signal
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

RAW_VIDEO_IN = ["-f", "rawvideo", "-pix_fmt", "rgb565le",
                "-video_size", "%dx%d" % (WIDTH, HEIGHT), "-framerate", str(FPS)]
RAW_AUDIO_IN = ["-f", "s16le", "-ar", str(RATE), "-ac", "2"]
BT601 = ["-colorspace", "smpte170m", "-color_primaries", "smpte170m",
         "-color_trc", "smpte170m", "-color_range", "tv"]

# Per container: ffmpeg format name, video encoder options, audio encoder
# options.  Every encoder first widens RGB565 to BGR24 (bit replication, so
# exact): swscale's direct paths from RGB565 to YUV or planar RGB are its
# slow generic ones, and going through BGR24 halves the encoding's CPU time.
WIDEN = ["-vf", "format=bgr24"]
CONTAINERS = {
    ".mp4": ("mp4",
             WIDEN + ["-c:v", "libx264", "-preset", "veryfast", "-tune", "animation",
                      "-crf", "18", "-pix_fmt", "yuv420p"] + BT601,
             ["-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"]),
    # Lossless: H.264 in RGB at qp 0 decodes back to the exact 16-bit pixels,
    # and costs a third of FFV1's time for a fifth of its size.
    ".mkv": ("matroska",
             WIDEN + ["-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-g", "60"],
             ["-c:a", "flac"]),
    # libvpx's realtime deadline: a third of "good"'s CPU time at the same
    # SSIM against the source (0.993, the .mp4's 0.995), for a bigger file;
    # two tile columns (640 pixels) and row threads spread it over cores.
    ".webm": ("webm",
              WIDEN + ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "realtime",
                       "-cpu-used", "6", "-row-mt", "1", "-tile-columns", "1",
                       "-pix_fmt", "yuv420p"] + BT601,
              ["-c:a", "libopus", "-b:a", "128k"]),
}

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


class Interrupted(Exception):
    """A stop signal arrived: the run is abandoned and cleaned up."""
    def __init__(self, signum):
        Exception.__init__(self, signum)
        self.signum = signum


STOP_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
# Errors that mean the disk, a quota or a file size limit is exhausted: the
# message then names the folder that is full, not a child's detail.
FULL_DISK = (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)


def fail(msg):
    raise Failure(msg)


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
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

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
    folder, base = os.path.split(os.path.abspath(path))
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


class Recorder:
    def __init__(self, args):
        self.args = args
        self.work = None
        self.children = []
        self.log = None
        self.parts = []          # (hidden file being written, its final name)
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
            folder = os.path.dirname(os.path.abspath(path))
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
        """A hidden file beside final, renamed to it once the run is done."""
        path = part_of(final)
        self.parts.append((path, os.path.abspath(final)))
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
        full disk, undone if so), then the renames, which cannot."""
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
                    existed = os.path.exists(dest)
                    try:
                        shutil.copyfile(self.wpath("png/%06d.png" % seq), dest)
                    except OSError as e:
                        fail("%s: %s" % (dest, e.strerror or e))
                    finally:
                        if not existed:
                            self.made.append(dest)
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            for part, final in self.parts:
                os.replace(part, final)
            self.parts = []
            self.done = True
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)

    def full_disk(self, text):
        """Ends the run naming the folder that is full, when a child's
        message says a disk is."""
        cause = full_disk_cause(text)
        if cause:
            fail("%s: %s" % (os.path.dirname(self.work), cause))

    def child_failed(self, who, status, text, after=""):
        self.full_disk(text)
        fail("%s failed (status %d)%s: %s" % (who, status, after, last_line(text)))

    def wait_ffmpeg(self, proc, err, what):
        if proc.wait() != 0:
            self.child_failed("ffmpeg", proc.returncode, err.text(), " while " + what)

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
        """Beside the first video (check_targets() found its folder there and
        writable), so its parts are renamed, not copied, into place."""
        out = self.args.output
        parent = os.path.dirname(os.path.abspath(out[0])) if out else None
        # A stop signal between the folder's making and its being known
        # would leave it behind.
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            self.work = tempfile.mkdtemp(prefix=".moxu-record-", dir=parent)
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
        # The capture reads moxu_data.dat from its current directory.
        os.symlink(self.data, os.path.join(self.work, "moxu_data.dat"))

    def spawn(self, cmd, err=None, **kw):
        """Starts a child; with err (an ErrTail), its stderr goes there."""
        if err is not None:
            kw["stderr"] = err.wfd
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

    # --- the run ----------------------------------------------------------
    def run(self):
        a = self.args
        self.locate()
        ffmpeg = find_tool("ffmpeg")
        if a.output:
            find_tool("ffprobe")
        if len(set(map(os.path.abspath, a.output))) < len(a.output):
            fail("the same video is named twice")
        if a.storyboard:
            find_tool("montage")
        self.check_targets()
        self.make_workdir()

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
        # Only chosen PNG frames asked for: stop the demo once they are in.
        whole_run = (a.output or a.storyboard or a.wav or a.log or a.hash or a.frame_hashes
                     or a.timing or a.scenes)
        stop_after = max(wanted) if wanted and not whole_run else None

        # The video passes through this process on its way to the encoder:
        # it counts whole frames and hashes, times or keeps them.  (Handing
        # the encoder's pipe to moxu-capture directly saves only a tenth of
        # the time and loses the count of bytes.)
        rfd, wfd = os.pipe()
        set_pipe_size(wfd)
        encoders = []           # (process, its video file, its stderr file), one a video asked for
        for i, out in enumerate(a.output):
            fmt, venc, _ = CONTAINERS[ext_of(out)]
            video = self.wpath("video%d%s" % (i, ext_of(out)))
            err = ErrTail()
            proc = self.spawn([ffmpeg, "-hide_banner", "-loglevel", "error", "-y"]
                              + RAW_VIDEO_IN + ["-i", "pipe:0"] + venc + ["-an", "-f", fmt, video],
                              err, stdin=subprocess.PIPE)
            set_pipe_size(proc.stdin.fileno())
            encoders.append((proc, video, err))
        pngs = None              # one ffmpeg turns every kept frame into a PNG
        self.png_err = None
        if wanted or picks:
            os.mkdir(self.wpath("png"))
            self.png_err = ErrTail()
            pngs = self.spawn([ffmpeg, "-hide_banner", "-loglevel", "error", "-y"]
                              + RAW_VIDEO_IN + ["-i", "pipe:0", "-f", "image2",
                                                self.wpath("png/%06d.png")],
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
        frames, leftover, stopped = self.relay(rfd, t0, capture, encoders, pngs,
                                               wanted | picks, stop_after)
        status = capture.wait()
        elapsed = time.monotonic() - t0
        for proc, _, _ in encoders:
            proc.stdin.close()
        if pngs:
            pngs.stdin.close()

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
            audio_bytes = os.path.getsize(self.wpath("audio.raw"))
            if audio_bytes != frames * AUDIO_BYTES_PER_FRAME:
                fail("the sound track holds %d sample frames, %d frames need %d"
                     % (audio_bytes // 4, frames, frames * SAMPLES_PER_FRAME))
            if scenes and log.picks != scenes.picks:
                fail("two runs of the demo found different scene starts")
            self.log = log
        self.frames = frames

        for proc, video, err in encoders:
            self.wait_ffmpeg(proc, err, "encoding the video")
            encoded = count_packets(video)
            if encoded != frames:
                fail("the encoder took %d frames of %d" % (encoded, frames))
        if pngs:
            self.wait_ffmpeg(pngs, self.png_err, "writing PNG frames")
        missing = [f for f in sorted(wanted) if f > frames]
        if missing:
            fail("frame %d is past the last presented frame (%d)" % (missing[0], frames))

        for out, (_, video, _) in zip(a.output, encoders):
            self.mux(ffmpeg, out, video)
        if a.storyboard:
            self.storyboard()
        self.write_extras()
        self.commit()
        if not a.quiet:
            what = ", ".join(a.output) or a.storyboard or a.png or "no video"
            sys.stderr.write("%s: %d frames (%.1f s of demo) captured in %.1f s -> %s\n"
                             % (PROG, frames, frames / FPS, elapsed, what))

    def relay(self, rfd, t0, capture, encoders, pngs, keep, stop_after):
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
                    for proc, _, _ in encoders:
                        proc.stdin.write(view)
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
                capture.kill()
                for proc, err, what in ([(e[0], e[2], "encoding the video") for e in encoders]
                                        + [(pngs, self.png_err, "writing PNG frames")]):
                    if proc and proc.poll() is not None:
                        self.wait_ffmpeg(proc, err, what)
                fail("ffmpeg stopped reading the video at frame %d" % frames)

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

    def mux(self, ffmpeg, out, video):
        """Second pass: the encoded video, copied, and the sound, encoded,
        into a hidden file beside OUT that becomes OUT only when the run is."""
        fmt, _, aenc = CONTAINERS[ext_of(out)]
        err = ErrTail()
        proc = self.spawn([ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                           "-i", video] + RAW_AUDIO_IN + ["-i", self.wpath("audio.raw"),
                           "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy"] + aenc
                          + ["-f", fmt, self.part(out)], err)
        self.wait_ffmpeg(proc, err, "muxing the sound")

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


def main(argv):
    p = argparse.ArgumentParser(prog=PROG, description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog="Environment: MOXU_RECORD_CAPTURE, MOXU_RECORD_DATA "
                                       "(see --capture, --data).")
    p.add_argument("output", nargs="*", help="video(s) to write: .mp4, .mkv or .webm")
    p.add_argument("--png", metavar="DIR", help="write the --frames as DIR/frame_NNNNN.png")
    p.add_argument("--frames", metavar="LIST", type=parse_frames,
                   help="frames for --png, from 1: e.g. 1,9,4600 or 100-110")
    p.add_argument("--storyboard", metavar="FILE.png",
                   help="contact sheet with a labelled frame of each scene")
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
        if ext_of(out) not in CONTAINERS:
            p.error("%s: the video must end in .mp4, .mkv or .webm" % out)
    if not (a.output or a.png or a.storyboard or a.hash or a.frame_hashes or a.wav or a.log
            or a.timing or a.scenes):
        p.error("nothing to do: give OUT.mp4, --png DIR --frames LIST or --storyboard FILE.png")

    rec = Recorder(a)

    def stop(signum, frame):
        raise Interrupted(signum)
    for signum in STOP_SIGNALS:
        signal.signal(signum, stop)
    message, signum = None, None
    try:
        rec.run()
    except Interrupted as e:
        signum = e.signum
    except Failure as e:
        message = str(e)
    except BrokenPipeError:
        message = "ffmpeg stopped reading the video"
    except OSError as e:
        # Named by what the user asked for, not by a hidden name of ours.
        path = dict(rec.parts).get(os.path.abspath(e.filename), e.filename) \
            if isinstance(e.filename, str) else None
        if path is None and e.errno in FULL_DISK and rec.work:
            path = os.path.dirname(rec.work)
        cause = e.strerror or str(e)
        message = "%s: %s" % (path, cause) if path else cause
    finally:
        # Cleaning up is not itself cut short: a signal now waits for it.
        signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        rec.cleanup()
    pending = signal.sigpending() & set(STOP_SIGNALS)
    if signum is None and pending:
        signum = min(pending)
    if signum is not None:
        what = ", ".join(path for path, _ in rec.targets()) or a.png or "the recording"
        sys.stderr.write("%s: %s: not written, stopped by %s\n"
                         % (PROG, what, signal.Signals(signum).name))
        sys.stderr.flush()
        # Ends by the signal itself, as the shell that sent it expects.
        for other in STOP_SIGNALS:
            signal.signal(other, signal.SIG_DFL if other == signum else signal.SIG_IGN)
        os.kill(os.getpid(), signum)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
        return 128 + signum
    if message is not None:
        sys.stderr.write("%s: %s\n" % (PROG, message))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
