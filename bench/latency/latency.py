#!/usr/bin/env python3
"""How late each sound cue is heard after its frame is shown.

usage: latency.py --probe-sdl BIN [--probe BIN] --capture BIN --datafile DAT
                  [--frames N]

A private PulseAudio server with a null sink (it plays at real time, like a
sound card, and shows what it plays on its monitor) takes the demo's sound;
parec records the monitor, and every block it hands over is stamped with
the steady clock as it arrives.  The demo is moxu-pacing-sdl (the SDL layer,
frames timed by the pacing probe: the steady-clock time each frame is let
go to be presented) under Xvfb, for N frames (2700 by default: the first
eleven cues).  With --probe, moxu-pacing (the library's X11 and ALSA
drivers) is measured the same way after it.

moxu-capture gives the same run's mix, where a cue started while frame F is
composed begins exactly at sample (F - 1) * 735.  From its first sound on,
2048 sample frames of it are looked up in the recording by correlation
(the live sound is the same mix, resampled by a ratio within 0.5% of 1 to
follow the frames), from half a second before the frame to two seconds
after.  The null sink renders ahead of its clock by up to its configured
latency and hands what it renders to the monitor at once, so a sample is
heard at the latest when its block reaches the recorder plus that latency
(read from the server while the demo plays): that upper bound is the time
taken, so the figures never flatter.  Printed per
cue: the frame, the cue's datafile object, and its offset from the frame's
time; then the median and the largest (target on the SDL layer: median at
most 40 ms, none over 50 ms).  A cue not found (its correlation under 0.8:
a sound under it differs) is listed as such and left out.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from harness.system_numpy import numpy   # noqa: E402
np = numpy()

RATE = 44100
CHUNK = 735                    # sample frames per video frame
NEEDLE = 2048                  # sample frames of a cue's start looked up
CUES = {8: "finale", 9: "flyby", 10: "score", 12: "part", 14: "bubble", 15: "rise"}


def wait_until(what, test, timeout=15):
    deadline = time.monotonic() + timeout
    while not test():
        if time.monotonic() > deadline:
            sys.exit("%s: not ready within %d s" % (what, timeout))
        time.sleep(0.05)


class Server:
    """A PulseAudio daemon of our own, a null sink its default."""

    def __init__(self, work):
        self.runtime = os.path.join(work, "pulse")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, "native")
        self.env = dict(os.environ, PULSE_RUNTIME_PATH=self.runtime, HOME=work,
                        PULSE_SERVER="unix:" + self.socket)
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--system=no", "--log-target=stderr",
             "-L", "module-null-sink sink_name=moxu rate=%d" % RATE,
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("pulseaudio", lambda: subprocess.run(
            ["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL).returncode == 0)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Recorder:
    """parec on the sink's monitor; blocks kept with their arrival times."""

    def __init__(self, server):
        self.data = bytearray()
        self.blocks = []           # (end byte, steady-clock ns at arrival)
        self.proc = subprocess.Popen(
            ["parec", "-d", "moxu.monitor", "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=2", "--raw"],
            env=server.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.proc.stdout.fileno()
        while True:
            block = os.read(fd, 65536)
            now = time.monotonic_ns()
            if not block:
                return
            self.data += block
            self.blocks.append((len(self.data), now))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.thread.join(timeout=10)

    def arrival(self, pos):
        """Steady-clock ns at which byte pos reached the recorder."""
        for end, arrived in self.blocks:
            if end > pos:
                return arrived
        return None

    def position(self, ns):
        """The first byte that arrived at ns or later."""
        start = 0
        for end, arrived in self.blocks:
            if arrived >= ns:
                return start
            start = end
        return len(self.data)


def smooth(x):
    """Below 5 kHz, where a sound resampled by a ratio a little off 1 (the
    rate control) is still its source sample for sample over a needle."""
    return np.convolve(x, np.ones(8) / 8, mode="same")


def find(hay, needle):
    """Where needle first matches hay about as well as it matches best (a
    looped cue matches each of its turns), and how well (normalised
    correlation, 1 for the same samples); -1 when hay is too short."""
    if len(hay) <= len(needle) or not needle.any():
        return -1, 0.0
    size = 1 << int(np.ceil(np.log2(len(hay) + len(needle))))
    corr = np.fft.irfft(np.fft.rfft(hay, size) * np.conj(np.fft.rfft(needle, size)), size)
    corr = corr[:len(hay) - len(needle)]
    energy = np.cumsum(np.concatenate(([0.0], hay * hay)))
    local = energy[len(needle):len(needle) + len(corr)] - energy[:len(corr)]
    ncc = corr / np.sqrt(np.maximum(local, 1e-9) * float(np.dot(needle, needle)))
    best = int(np.argmax(ncc))
    first = int(np.argmax(ncc >= 0.95 * ncc[best]))
    return first, float(ncc[first])


def sink_latency_us(server):
    """The null sink's configured latency while a stream plays on it."""
    r = subprocess.run(["pactl", "list", "sinks"], env=server.env, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, timeout=10)
    for line in r.stdout.decode(errors="replace").splitlines():
        if "Latency:" in line and "configured" in line:
            return int(line.split("configured")[1].split()[0])
    return 0


def reference(args, work):
    """The capture's mix and its cues: [(frame, object)]."""
    audio = os.path.join(work, "capture.raw")
    logpath = os.path.join(work, "capture.log")
    env = dict(os.environ, MOXU_CAPTURE_AUDIO=audio, MOXU_CAPTURE_LOG=logpath,
               MOXU_CAPTURE_ESCAPE_AT=str(args.frames + 1))
    env.pop("DISPLAY", None)
    subprocess.run([os.path.abspath(args.capture)], cwd=work, env=env, check=True,
                   stdout=subprocess.DEVNULL, timeout=300)
    cues = []
    with open(logpath) as f:
        for line in f:
            parts = line.split()
            if parts[0] == "play" and int(parts[2]) in CUES:
                cues.append((int(parts[1]), int(parts[2])))
    with open(audio, "rb") as f:
        return f.read(), cues


def measure(probe, args, work, server, mix, cues):
    run = os.path.join(work, os.path.basename(probe))
    os.makedirs(run)
    os.symlink(os.path.abspath(args.datafile), os.path.join(run, "moxu_data.dat"))
    log = os.path.join(run, "pace.log")
    recorder = Recorder(server)
    # The null sink renders in blocks of two seconds until a stream asks for
    # less (the recorder does), and a stream that starts meanwhile is pulled
    # at the wrong pace: the demo starts once the sink renders steadily.
    wait_until("the sink", lambda: len(recorder.data) > 0)
    grown = len(recorder.data)
    wait_until("the sink rendering steadily", lambda: len(recorder.data) > grown + RATE * 4 // 10)
    env = dict(server.env, MOXU_PACE_LOG=log, MOXU_PACE_FRAMES=str(args.frames))
    demo = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp",
                             os.path.abspath(probe)], cwd=run, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(5)
    latency_us = sink_latency_us(server)
    demo.wait(timeout=args.frames / 60 + 60)
    time.sleep(0.5)
    recorder.stop()
    with open(log) as f:
        lines = f.read().split("\n")
    frames = int(lines[0].split()[1])
    stamps = [int(l) for l in lines[3:3 + frames]]
    live = np.frombuffer(bytes(recorder.data[:len(recorder.data) // 4 * 4]), dtype="<i2")
    live = smooth(live.astype(np.float64).reshape(-1, 2).sum(axis=1))
    ref = smooth(np.frombuffer(mix, dtype="<i2").astype(np.float64).reshape(-1, 2).sum(axis=1))
    rows = []
    for frame, obj in cues:
        if frame > frames:
            continue
        start = (frame - 1) * CHUNK
        lead = 0
        while start + lead < len(ref) and ref[start + lead] == 0:
            lead += 1
        needle = ref[start + lead:start + lead + NEEDLE]
        lo = recorder.position(stamps[frame - 1] - 500 * 1000000) // 4
        hi = recorder.position(stamps[frame - 1] + 2000 * 1000000) // 4 + NEEDLE
        pos, score = find(live[lo:hi], needle)
        if len(needle) < NEEDLE or pos < 0 or score < 0.8:
            rows.append((frame, obj, None))
            continue
        pos += lo
        heard = recorder.arrival(pos * 4) + latency_us * 1000 - lead * 1e9 / RATE
        rows.append((frame, obj, (heard - stamps[frame - 1]) / 1e6))
    return rows, latency_us


def report(name, measured):
    rows, latency_us = measured
    print("%s: cue offsets from their frames (sink latency %.1f ms counted in)"
          % (name, latency_us / 1000.0))
    found = []
    for frame, obj, ms in rows:
        print("  frame %5d  %-7s %s" % (frame, CUES[obj],
                                        "%+8.1f ms" % ms if ms is not None
                                        else "   (not found)"))
        if ms is not None:
            found.append(ms)
    if not found:
        print("  no cue found")
        return None
    found.sort()
    median = found[len(found) // 2] if len(found) % 2 else \
        (found[len(found) // 2 - 1] + found[len(found) // 2]) / 2
    print("  %d cues: median %+.1f ms, min %+.1f ms, max %+.1f ms" % (
        len(found), median, found[0], found[-1]))
    return median, found[-1]


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--probe-sdl", required=True)
    p.add_argument("--probe")
    p.add_argument("--capture", required=True)
    p.add_argument("--datafile", required=True)
    p.add_argument("--frames", type=int, default=2700)
    args = p.parse_args()

    work = tempfile.mkdtemp(prefix="moxu-latency-")
    server = None
    try:
        os.symlink(os.path.abspath(args.datafile), os.path.join(work, "moxu_data.dat"))
        mix, cues = reference(args, work)
        server = Server(work)
        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print("sound latency through a PulseAudio null sink, %d frames (load average %s on "
              "%d CPUs)" % (args.frames, load, os.cpu_count()))
        sdl = report("SDL layer (SDLA)", measure(args.probe_sdl, args, work, server, mix, cues))
        if args.probe:
            report("library X11 + ALSA", measure(args.probe, args, work, server, mix, cues))
        ok = sdl is not None and sdl[0] <= 40 and sdl[1] <= 50
        print("SDL layer: %s" % ("every target met" if ok else "a target MISSED"))
        return 0 if ok else 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
