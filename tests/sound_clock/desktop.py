#!/usr/bin/env python3
"""The desktop's sound follows its frames through a stall of the X server.

usage: desktop.py --moxu BIN --capture BIN --datafile DAT --source DIR
                  --password PW --work DIR CASE

The demo plays under Xvfb with its sound on a private PulseAudio null sink
(tests/harness's), whose monitor parec records; the X server is stopped
(SIGSTOP) for half a second in the middle of the first fly-by, which
stands the frame loop still.  The program (--moxu) is moxu-pacing-sdl: the
demo on the SDL backend, as moxu runs, with its frame loop's wait timed
(the steady-clock moment each frame is let go to be shown).  Cases:
  sdl        SDL's audio (SDLA)
  alsa       the library's ALSA driver (through ALSA's PulseAudio plugin)
             under the SDL backend's picture
  xwin_alsa  the library's own X11 fullscreen driver and its ALSA driver

moxu-capture gives the same frames' mix.  Its chunks are found in the
recording by correlation, over the whole recording, wherever they land; a
chunk found at sample r of the recording whose frame was let go at t has the
offset r / 44100 - t (the recording's clock is the sink's, which is the
machine's: the offsets of one run differ only by how picture and sound
part, and by the sink's own clock, which the chunks before the stall give:
a null sink plays a little off 44100 Hz of the machine's clock).  The case
passes when every chunk found before the stall is within 20 ms of the line
they make, the chunks after it (on the library's X11 system from a tenth of
a second after it: SETTLE) are within 20 ms of that line in the median and
each within 20 ms and half the device's block (the resume cannot know where
in its block the device's next take falls: BLOCK), and the last chunk,
which plays out after the demo has ended, is heard too: after the stall the
sound is where its picture is, not half a second ahead of it.  Nothing
is decided on how long anything took; the waits only catch a hang.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.system_numpy import numpy                 # noqa: E402
np = numpy()
from harness import check, log                        # noqa: E402
from harness import demo as harness_demo, settings, sound_line, xserver  # noqa: E402
from harness.pulse import Pulse                        # noqa: E402

RATE = 44100
CHUNK = 735
FLYBY_SPL = 9                  # the fly-by's cue, datafile object 9
AFTER_FLYBY = 350              # frames played after the fly-by starts (it lasts 371)
STOP_AT = 150                  # frames into the fly-by the X server stops
STOP_FOR = 0.5                 # seconds
OFFSET_MS = 20.0
WINDOW = sound_line.WINDOW
HANG = 120                     # only a hang runs into this
SINK = "sound_clock"
TAIL = 0.3                     # seconds recorded after the demo's end

CONFIGS = {
    "sdl": "",
    "alsa": "[sound]\ndigi_card = ALSA\n",
    "xwin_alsa": "[graphics]\ngfx_card = XWFS\n[sound]\ndigi_card = ALSA\n",
}
# Frames after the stall before the chunks are held to the line.  The
# library's X11 system runs its X events and its ALSA driver on one
# background thread, so the stopped X server stops the sound device too: its
# buffer runs dry and fills again from nothing, and the first chunks after
# are heard early by what it lacks (about 20 ms), for a tenth of a second.
SETTLE = {"sdl": 0, "alsa": 0, "xwin_alsa": 6}
# The device's block, the sample frames it takes at once: SDL's buffer
# (256), the library's ALSA driver's period (100 ms over five periods, to a
# power of two: 1024).  A resume puts its chunk on time for a take half a
# block away; the take comes anywhere in the block, so the chunk lands up to
# half a block off, and then the rate control brings it back in seconds.
BLOCK = {"sdl": 256, "alsa": 1024, "xwin_alsa": 1024}


def wait_for(what, test, proc=None):
    deadline = time.monotonic() + HANG
    while not test():
        if proc is not None:
            check(proc.poll() is None, "the demo ended (status %s) before %s" % (proc.returncode, what))
        check(time.monotonic() < deadline, "no %s within %d s" % (what, HANG))
        time.sleep(0.02)


def reference(s, work):
    """The capture's mix of the run (mono, float) and its frame count."""
    logpath = os.path.join(work, "capture.log")
    first = os.path.join(work, "first.log")
    env = dict(os.environ, MOXU_CAPTURE_LOG=first)
    env.pop("DISPLAY", None)
    subprocess.run([s.capture], cwd=work, env=env, stdout=subprocess.DEVNULL, check=True,
                   timeout=HANG)
    flyby = None
    with open(first) as f:
        for line in f:
            part = line.split()
            if part[0] == "play" and int(part[2]) == FLYBY_SPL:
                flyby = int(part[1])
                break
    check(flyby is not None, "no fly-by in the capture's log")
    frames = flyby + AFTER_FLYBY
    audio = os.path.join(work, "capture.raw")
    env.update(MOXU_CAPTURE_AUDIO=audio, MOXU_CAPTURE_LOG=logpath,
               MOXU_CAPTURE_ESCAPE_AT=str(frames + 1))
    subprocess.run([s.capture], cwd=work, env=env, stdout=subprocess.DEVNULL, check=True,
                   timeout=HANG)
    mix = np.fromfile(audio, dtype="<i2").astype(np.float64).reshape(-1, 2).sum(axis=1)
    check(len(mix) == frames * CHUNK, "capture: %d sample frames for %d frames" % (len(mix), frames))
    return mix, frames, flyby


def frame_times(path, frames):
    with open(path) as f:
        lines = f.read().split("\n")
    count = int(lines[0].split()[1])
    check(count == frames, "the demo showed %d frames, expected %d" % (count, frames))
    return np.array([int(x) for x in lines[3:3 + count]], dtype=np.float64) / 1e9


def play(s, work, frames, flyby, mix):
    """The recording (mono, float) of the demo's run and its frames' times."""
    pulse = Pulse(work, SINK)
    xvfb = recorder = demo = None
    try:
        xvfb, display = xserver.start_xvfb("640x480x16")
        record = os.path.join(work, "recording.raw")
        with open(record, "wb") as out:
            recorder = subprocess.Popen(
                ["parec", "-d", SINK + ".monitor", "--format=s16le", "--rate=%d" % RATE,
                 "--channels=2", "--latency-msec=5", "--raw"],
                env=pulse.env, stdout=out, stderr=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=xserver.die_with(signal.SIGTERM))
        # The null sink renders in blocks of two seconds until a stream asks
        # for less (parec does): the demo starts once it renders steadily.
        def recorded():
            return os.path.getsize(record) // 4

        wait_for("the sink to render", lambda: recorded() > 0)
        grown = recorded()
        wait_for("the sink to render steadily", lambda: recorded() > grown + RATE // 10)

        env = dict(os.environ, DISPLAY=display, MOXU_PACE_LOG=os.path.join(work, "pace.log"),
                   MOXU_PACE_FRAMES=str(frames), **pulse.vars)
        env.pop("ALLEGRO", None)
        harness_demo.write_config(work, CONFIGS[s.case], env)
        with open(os.path.join(work, "stderr.txt"), "wb") as err:
            demo = subprocess.Popen([s.moxu], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err, start_new_session=True,
                                    preexec_fn=xserver.die_with(signal.SIGTERM))

        # The recording's first sound is the demo's: the fly-by is so far on
        # from there, in the recording's own time.
        nonzero = np.nonzero(mix)[0]
        check(len(nonzero) > 0, "the capture's mix is silent")
        lead = nonzero[0]

        def first_sound():
            n = recorded()
            if n == 0:
                return None
            data = np.fromfile(record, dtype="<i2", count=2 * n)
            hits = np.nonzero(data)[0]
            return hits[0] // 2 if len(hits) else None

        wait_for("sound on the sink", lambda: first_sound() is not None, demo)
        stop_at = first_sound() - lead + (flyby + STOP_AT) * CHUNK
        wait_for("the middle of the fly-by", lambda: recorded() >= stop_at, demo)
        os.kill(xvfb.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        time.sleep(STOP_FOR)
        os.kill(xvfb.pid, signal.SIGCONT)
        log("X server stopped for %.3f s" % (time.monotonic() - stopped))
        wait_for("the end of the demo", lambda: demo.poll() is not None)
        check(demo.returncode == 0, "the demo ended with status %d" % demo.returncode)
        ended = recorded()
        wait_for("the sound's tail on the sink", lambda: recorded() >= ended + TAIL * RATE)
    finally:
        if xvfb is not None:
            try:
                os.kill(xvfb.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        for proc in (demo, recorder, xvfb):
            xserver.kill_group(proc)
        pulse.stop()
    rec = np.fromfile(record, dtype="<i2").astype(np.float64)
    rec = rec[:len(rec) // 2 * 2].reshape(-1, 2).sum(axis=1)
    return rec, frame_times(os.path.join(work, "pace.log"), frames)


def run(s):
    work = s.case_dir()
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.symlink(s.datafile, os.path.join(work, "moxu_data.dat"))
    mix, frames, flyby = reference(s, work)
    rec, times = play(s, work, frames, flyby, mix)
    gap = int(np.argmax(np.diff(times)))
    log("the frame loop stood still %.3f s after frame %d (the fly-by began at %d)"
        % (times[gap + 1] - times[gap], gap, flyby))
    # The loop stands still from its first wait on the stopped server,
    # which a busy machine (or wine's buffering) may reach a little after
    # the stop: half the stop is a stall no late frame makes.
    check(times[gap + 1] - times[gap] >= STOP_FOR / 2, "no stall of the frame loop")
    search = sound_line.Search(rec)
    found = sound_line.found(rec, mix, frames, search=search)
    last, heard = sound_line.last_found(rec, mix, frames, search=search)
    check(last is not None, "the chunks before the last are not in the recording")
    check(heard, "the last chunk is not heard")
    found.append(last)
    before = [(f, at) for f, at in found if f + WINDOW // CHUNK + 1 < gap]
    after = [(f, at) for f, at in found if f > gap + 1 + SETTLE[s.case]]
    check(found[-1] in after, "the last chunks are not after the stall")
    log("chunks found: %d before the stall, %d after" % (len(before), len(after)))
    check(len(before) >= 5 and len(after) >= 5, "too few chunks found in the recording")
    # The sink's clock, from the chunks before the stall: where each chunk
    # lands against when its frame was let go (a null sink plays a little
    # off 44100 Hz of the machine's clock, and the sound follows it).
    a, b = sound_line.line(times, before)
    log("the sink plays %.1f sample frames a second of the machine's clock" % b)
    def largest(chunks):
        worst = 0.0
        for f, d in sound_line.off_ms(times, chunks, a, b):
            worst = max(worst, abs(d))
            if abs(d) > OFFSET_MS / 2:
                log("  frame %5d: %+.1f ms from the line before the stall" % (f, d))
        return worst

    worst_before, worst_after = largest(before), largest(after)
    med = np.median([d for _, d in sound_line.off_ms(times, after, a, b)])
    resume_ms = OFFSET_MS + 1000.0 * BLOCK[s.case] / 2 / RATE
    log("chunks off the line before the stall: largest %.1f ms before it, %.1f ms after it "
        "(at most %.1f), median after it %+.1f ms" % (worst_before, worst_after, resume_ms, med))
    check(worst_before <= OFFSET_MS, "the sound is %.1f ms off its picture before the stall"
          % worst_before)
    check(abs(med) <= OFFSET_MS, "after the stall the sound is %+.1f ms off its picture in the median"
          % med)
    check(worst_after <= resume_ms, "after the stall a chunk is %.1f ms off its picture" % worst_after)


if __name__ == "__main__":
    sys.exit(settings.main(CONFIGS, run))
