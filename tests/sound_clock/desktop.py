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
passes when every chunk found, before the stall and after it (on the
library's X11 system from a tenth of a second after it: SETTLE), is within
20 ms of the line the chunks before the stall make: after the stall the
sound is where its picture is, not half a second ahead of it, and the last
chunk, which plays out after the demo has ended, is heard too.  Nothing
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
from harness import demo as harness_demo, settings, xserver  # noqa: E402
from harness.lineup import locate, smooth             # noqa: E402
from harness.pulse import Pulse                        # noqa: E402

RATE = 44100
CHUNK = 735
FLYBY_SPL = 9                  # the fly-by's cue, datafile object 9
AFTER_FLYBY = 350              # frames played after the fly-by starts (it lasts 371)
STOP_AT = 150                  # frames into the fly-by the X server stops
STOP_FOR = 0.5                 # seconds
OFFSET_MS = 20.0
WINDOW = 2048                  # sample frames of the mix looked up at a time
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


def offsets(rec, times, mix, frames):
    """Each chunk found in the recording: (frame, sample frame of the
    recording), for chunks whose stretch of the mix is loud and found in one
    place only."""
    rec = smooth(rec)
    mix = smooth(mix)
    size = 1 << int(np.ceil(np.log2(len(rec) + WINDOW)))
    spectrum = np.fft.rfft(rec, size)
    found = []
    for frame in range(60, frames - WINDOW // CHUNK - 1, 20):
        window = mix[frame * CHUNK:frame * CHUNK + WINDOW]
        if np.sqrt(np.mean(window * window)) < 300:
            continue
        at, score, other = locate(rec, spectrum, size, window)
        if score < 0.6 or other > 0.6 * score:
            continue
        found.append((frame, at))
    # The last chunks, which play out after the demo has ended: found by
    # the stretch four chunks before the end, and heard after it, as loud as
    # the mix, to the end of the last one (less the fade as the queue runs
    # dry).
    last = frames - 4
    window = mix[last * CHUNK:last * CHUNK + WINDOW]
    at, score, other = locate(rec, spectrum, size, window)
    check(score >= 0.6 and other <= 0.6 * score, "the chunks before the last are not in the recording")
    found.append((last, at))
    end = mix[(frames - 1) * CHUNK:len(mix) - 128]
    heard = rec[at + 3 * CHUNK:at + 4 * CHUNK - 128]
    check(len(heard) == len(end) and np.sqrt(np.mean(heard * heard)) >= 0.5 * np.sqrt(np.mean(end * end)),
          "the last chunk is not heard")
    return found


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
    check(times[gap + 1] - times[gap] >= STOP_FOR * 0.9, "no stall of the frame loop")
    found = offsets(rec, times, mix, frames)
    before = [(f, at) for f, at in found if f + WINDOW // CHUNK + 1 < gap]
    after = [(f, at) for f, at in found if f > gap + 1 + SETTLE[s.case]]
    check(found[-1] in after, "the last chunks are not after the stall")
    log("chunks found: %d before the stall, %d after" % (len(before), len(after)))
    check(len(before) >= 5 and len(after) >= 5, "too few chunks found in the recording")
    # The sink's clock, from the chunks before the stall: where each chunk
    # lands against when its frame was let go (a null sink plays a little
    # off 44100 Hz of the machine's clock, and the sound follows it).
    f0 = np.array([f for f, _ in before])
    b, a = np.polyfit(times[f0] - times[0], np.array([at for _, at in before], dtype=float), 1)
    log("the sink plays %.1f sample frames a second of the machine's clock" % b)
    worst = 0.0
    for f, at in before + after:
        d = (at - (a + b * (times[f] - times[0]))) / b * 1000
        worst = max(worst, abs(d))
        if abs(d) > OFFSET_MS / 2:
            log("  frame %5d: %+.1f ms from the line before the stall" % (f, d))
    med = np.median([(at - (a + b * (times[f] - times[0]))) / b * 1000 for f, at in after])
    log("chunks off the line before the stall: largest %.1f ms; median after it %+.1f ms"
        % (worst, med))
    check(worst <= OFFSET_MS, "the sound is %.1f ms off its picture" % worst)


if __name__ == "__main__":
    sys.exit(settings.main(CONFIGS, run))
