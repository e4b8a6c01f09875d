#!/usr/bin/env python3
"""windows_bench.py --bin build/windows --native build/moxu-capture
                    --probe windows-probe.exe --work DIR [--runs N] [--seconds S]

Figures of the Windows build under wine, side by side for the backend's own
drivers and the library's DirectX ones (a benchmark that prints, not a
test; the tests are tests/windows/wine_cases.py, whose session this uses):

  start   seconds from starting `wine64 moxu.exe` to its first frame on the
          screen (the window's pixels read from the X server as fast as it
          answers), median and range of N runs on a warm wineserver, for
          each graphics driver; beside them, wine itself: moxu-capture.exe
          ending at once (Escape before the first frame)
  sound   the demo plays S seconds into a private PulseAudio null sink
          (wine's pulse driver) recorded by parec, for each sound driver;
          each half second of moxu-capture's mix of the same frames looked
          up in the recording: how many are there sample for sample
          (normalised correlation > 0.99), the correlation's median, and the
          spread of the offsets (0: the sound keeps one distance from the
          frames; more: it drifts, has gaps or lost chunks)
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tests", "windows"))
import wine_cases as harness  # noqa: E402

RATE = 44100
CHUNK = 735

GFX = [("WINW", "the backend's window, 2x, GDI"),
       ("WINW/0", "the same without sound (digi_card = 0)"),
       ("WINF", "the backend's fullscreen, 2x, GDI"),
       ("DXWN", "the library's DirectDraw window, 1x"),
       ("DXAC", "the library's DirectDraw fullscreen, a mode switch")]
DIGI = [("WINA", "the backend's: a chunk a frame, WASAPI"),
        ("AXA", "the library's: its mixer on a DirectSound stream"),
        ("DXA", "the library's: DirectSound voices")]


def xwd_nonblack(session, wid):
    out = session.x(["xwd", "-silent", "-id", wid]).stdout
    if len(out) < 100:
        return False
    header = int.from_bytes(out[0:4], "big")
    ncolors = int.from_bytes(out[76:80], "big")
    return bool(out[header + ncolors * 12:].strip(b"\0"))


def window_id(session):
    out = session.x(["xwininfo", "-root", "-children"]).stdout.decode(errors="replace")
    for line in out.splitlines():
        if '"%s"' % harness.TITLE in line:
            return line.split()[0]
    return None


def folder_with(session, name, config):
    folder = os.path.join(session.dir, name)
    os.makedirs(folder, exist_ok=True)
    for f in ("moxu.exe", "moxu_data.dat"):
        dest = os.path.join(folder, f)
        if not os.path.exists(dest):
            os.symlink(os.path.join(os.path.abspath(ARGS.bin), f), dest)
    with open(os.path.join(folder, "allegro.cfg"), "w") as f:
        f.write(config)
    return folder


def start_time(session, gfx):
    card, _, digi = gfx.partition("/")
    config = "[graphics]\r\ngfx_card = %s\r\n" % card
    if digi:
        config += "[sound]\r\ndigi_card = %s\r\n" % digi
    folder = folder_with(session, "start-%s" % gfx.replace("/", "-"), config)
    times, hung = [], 0
    for _ in range(ARGS.runs):
        t0 = time.monotonic()
        proc = session.start([os.path.join(folder, "moxu.exe")], cwd=folder)
        shown = None
        while proc.poll() is None and time.monotonic() - t0 < 60:
            wid = window_id(session)
            if wid and xwd_nonblack(session, wid):
                shown = time.monotonic() - t0
                break
        if shown is None:
            hung += 1
            proc.kill()
            continue
        session.x(["xdotool", "windowfocus", "--sync", wid])
        session.x(["xdotool", "key", "--window", wid, "Escape"])
        proc.finish()
        times.append(shown)
    return times, hung


def wine_floor(session):
    times = []
    exe = os.path.join(os.path.abspath(ARGS.bin), "moxu-capture.exe")
    env = dict(session.env, MOXU_CAPTURE_ESCAPE_AT="1")
    for _ in range(ARGS.runs):
        t0 = time.monotonic()
        session.start([exe], cwd=os.path.abspath(ARGS.bin), env=env).finish()
        times.append(time.monotonic() - t0)
    return times


def figures(times, hung=0):
    text = "no frame seen" if not times else "median %.3f s (%.3f-%.3f, %d runs)" % (
        statistics.median(times), min(times), max(times), len(times))
    return text + ("; %d showed no frame within 60 s" % hung if hung else "")


class Pulse:
    def __init__(self, session):
        runtime = os.path.join(session.dir, "pulse")
        os.makedirs(runtime, mode=0o700)
        socket = os.path.join(runtime, "native")
        session.env.update(PULSE_RUNTIME_PATH=runtime, PULSE_SERVER="unix:" + socket)
        self.env = session.env
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--system=no",
             "-L", "module-null-sink sink_name=moxu rate=%d" % RATE,
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=harness.die_with_parent)
        session.children.append(self.proc)
        while subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            time.sleep(0.05)

    def record(self, seconds, play):
        """Records the sink while play(seconds) runs; the demo starts only
        once the recorder delivers, so the recording holds all its sound."""
        rec = subprocess.Popen(["parec", "-d", "moxu.monitor", "--format=s16le",
                                "--rate=%d" % RATE, "--channels=2", "--raw"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        data = bytearray()

        def read():
            while True:
                block = os.read(rec.stdout.fileno(), 65536)
                if not block:
                    return
                data.extend(block)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        while len(data) < RATE * 4 // 5 and rec.poll() is None:
            time.sleep(0.02)
        play(seconds)
        rec.terminate()
        rec.wait()
        reader.join()
        return bytes(data)


def mono(raw):
    a = numpy.frombuffer(raw[:len(raw) // 4 * 4], "<i2").astype(numpy.float64)
    return (a[0::2] + a[1::2]) / 2


def find(rec, ref):
    """Where ref is in rec (sample), and their normalised correlation there."""
    n = 1 << int(numpy.ceil(numpy.log2(len(rec) + len(ref))))
    corr = numpy.fft.irfft(numpy.fft.rfft(rec, n) * numpy.conj(numpy.fft.rfft(ref, n)), n)
    at = int(numpy.argmax(corr[:len(rec) - len(ref)]))
    part = rec[at:at + len(ref)]
    d = numpy.sqrt(numpy.dot(ref, ref) * numpy.dot(part, part))
    return at, float(corr[at] / d) if d else 0.0


def sound(session, pulse, digi, mix):
    folder = folder_with(session, "sound-%s" % digi, "[sound]\r\ndigi_card = %s\r\n" % digi)

    def play(seconds):
        proc = session.start([os.path.join(folder, "moxu.exe")], cwd=folder)
        t0 = time.monotonic()
        while proc.poll() is None and time.monotonic() - t0 < seconds:
            time.sleep(0.1)
        wid = window_id(session)
        if wid:
            session.x(["xdotool", "windowfocus", "--sync", wid])
            session.x(["xdotool", "key", "--window", wid, "Escape"])
        proc.finish()
        time.sleep(0.5)

    raw = pulse.record(ARGS.seconds, play)
    if ARGS.keep:
        with open(os.path.join(ARGS.keep, "recording-%s.raw" % digi), "wb") as f:
            f.write(raw)
    rec = mono(raw)
    if not rec.any():
        return "silent (the driver did not start)"
    # Each half second of the mix with sound in it, looked up in the whole
    # recording.  The cards' cues recur, so a piece may be found at a later
    # copy: the offsets' spread is taken between their 10th and 90th
    # percentiles.  The demo's sound starts a second or so into the
    # recording (wine's start): the mix's last seconds are not in it.
    piece_len = RATE // 2
    found = []
    for w in range(0, min(len(mix), len(rec) - 3 * RATE) - piece_len, RATE):
        piece = mix[w:w + piece_len]
        if numpy.sqrt(numpy.mean(piece ** 2)) < 100:
            continue
        at, corr = find(rec, piece)
        found.append(((at - w) * 1000.0 / RATE, corr))
    if not found:
        return "no sound of the mix found"
    corrs = [c for _, c in found]
    whole = sorted(o for o, c in found if c > 0.99)
    text = "%d of %d pieces the same samples (> 0.99), correlation median %.3f" % (
        len(whole), len(found), statistics.median(corrs))
    if len(whole) >= 2:
        p10, p90 = numpy.percentile(whole, [10, 90])
        text += "; offset %.0f ms, spread %.1f ms" % (statistics.median(whole), p90 - p10)
    return text


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=24)
    parser.add_argument("--keep", help="a folder for the recordings (s16le stereo 44.1 kHz)")
    ARGS = parser.parse_args()
    harness.ARGS = ARGS
    with harness.Session("bench") as session:
        subprocess.Popen([session.wineserver, "-p", "120"], env=session.env).wait()
        print("start, wine64 to the first frame on screen (Xvfb 1920x1080, warm wineserver):")
        print("  %-58s %s" % ("wine itself: moxu-capture.exe, Escape at once, to its end",
                              figures(wine_floor(session))))
        for gfx, what in GFX:
            print("  %-58s %s" % ("%s (%s)" % (what, gfx),
                                  figures(*start_time(session, gfx))), flush=True)

        frames = ARGS.seconds * 60
        mixfile = os.path.join(session.dir, "mix.raw")
        env = {k: v for k, v in os.environ.items() if not k.startswith("MOXU_CAPTURE_")}
        env.update(MOXU_CAPTURE_AUDIO=mixfile, MOXU_CAPTURE_ESCAPE_AT=str(frames))
        subprocess.run([os.path.abspath(ARGS.native)], cwd=os.path.abspath(ARGS.bin), env=env,
                       stdout=subprocess.DEVNULL, check=True)
        with open(mixfile, "rb") as f:
            mix = mono(f.read())
        pulse = Pulse(session)
        print("sound, %d s into a PulseAudio null sink, against moxu-capture's mix:" % ARGS.seconds)
        for digi, what in DIGI:
            print("  %-52s %s" % ("%s (%s)" % (what, digi), sound(session, pulse, digi, mix)),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
