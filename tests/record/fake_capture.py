#!/usr/bin/env python3
"""fake_capture.py - a stand-in for moxu-capture that the recorder's contract
tests drive: same environment interface, a few synthetic frames, and
switchable faults.

  MOXU_CAPTURE_VIDEO / _AUDIO / _LOG   as moxu-capture (all optional)
  MOXU_CAPTURE_ESCAPE_AT=N             stop before loop pass N
  FAKE_FRAMES=N                        frames to present (default 30)
  FAKE_FAULT=crash|short|audio|nodata  exit 3 halfway / end on half a frame /
                                       drop one audio block / ignore the
                                       datafile check

Frame n (frame(n) below) is a picture of nine colours whose neighbouring
pixels differ (so a smoothing scaler shows), with n written in its top rows
in black and white (so each frame hashes apart); its audio block is a
constant of n.  The datafile must exist in the current directory, as for
the real program.
"""
import os
import struct
import sys

WIDTH, HEIGHT = 640, 480
FRAME_BYTES = WIDTH * HEIGHT * 2
AUDIO_BYTES = 735 * 4
COLOURS = [0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF, 0x8410]
NUMBER_ROWS = 8             # the frame's number, one bit in each 16 pixels
BASE = b"".join(struct.pack("<H", COLOURS[(x + 3 * y) % len(COLOURS)])
                for y in range(NUMBER_ROWS, HEIGHT) for x in range(WIDTH))


def frame(n):
    row = b"".join(struct.pack("<H", 0xFFFF if n >> (x // 16) & 1 else 0) for x in range(WIDTH))
    return row * NUMBER_ROWS + BASE


def main():
    fault = os.environ.get("FAKE_FAULT", "")
    if fault != "nodata" and not os.path.exists("moxu_data.dat"):
        return 255
    frames = int(os.environ.get("FAKE_FRAMES", "30"))
    escape = os.environ.get("MOXU_CAPTURE_ESCAPE_AT")
    if escape:
        frames = min(frames, int(escape) - 1)

    def open_or_none(var):
        path = os.environ.get(var)
        return open(path, "ab", buffering=0) if path else None

    video = open_or_none("MOXU_CAPTURE_VIDEO")
    audio = open_or_none("MOXU_CAPTURE_AUDIO")
    log = open_or_none("MOXU_CAPTURE_LOG")
    for n in range(1, frames + 1):
        if fault == "crash" and n > frames // 2:
            return 3
        if log:
            if n == 1:
                log.write(b"scene 0 1\nplay 1 12 255 128 44100 0 0\n")
            log.write(b"frame %d\n" % n)
        if video:
            video.write(frame(n))
        if audio and not (fault == "audio" and n == 2):
            audio.write(struct.pack("<h", n) * (AUDIO_BYTES // 2))
    if fault == "short" and video:
        video.write(b"\0" * (FRAME_BYTES // 2))
    sys.stdout.write("Thank you for supporting MOXU!")
    return 0


if __name__ == "__main__":
    sys.exit(main())
