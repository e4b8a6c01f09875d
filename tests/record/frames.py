"""frames.py - frames decoded from recordings, to compare by hash with the
capture's own (640x480 RGB565 little-endian).  ffmpeg's own conversion to
RGB565 dithers, so the 24-bit pictures decoded here are brought back by
the harness's to_565() and shown_frame(), by truncation: the recorder
widens by bit replication, which truncating undoes exactly.  A few
milliseconds a frame.  A script puts tests/ on sys.path first."""
import hashlib
import struct
import subprocess

from harness.pictures import centred, masked, shown_frame


def decode(path, size=(640, 480)):
    """Every frame of a video or a GIF, as RGB24 bytes each."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, stdout=subprocess.PIPE).stdout
    n = size[0] * size[1] * 3
    return [raw[i:i + n] for i in range(0, len(raw) - n + 1, n)]


# ffmpeg cannot read an animated WebP, and ImageMagick's limits stop short
# of a few hundred frames: Debian's python3 with python3-pil decodes it.
WEBP_DUMP = """
import struct, sys
from PIL import Image
im = Image.open(sys.argv[1])
for k in range(im.n_frames):
    im.seek(k)
    rgb = im.convert("RGB").tobytes()
    sys.stdout.buffer.write(struct.pack("<I", im.info["duration"]) + rgb)
"""


def decode_webp(path, size=(640, 480)):
    """[(duration in ms, RGB24 bytes)] of each frame of an animated WebP."""
    python = "python3"
    if subprocess.run([python, "-c", "import PIL"], capture_output=True).returncode != 0:
        python = "/usr/bin/python3"
    raw = subprocess.run([python, "-c", WEBP_DUMP, path], check=True,
                         stdout=subprocess.PIPE).stdout
    n = 4 + size[0] * size[1] * 3
    return [(struct.unpack_from("<I", raw, i)[0], raw[i + 4:i + n])
            for i in range(0, len(raw) - n + 1, n)]


def gif_info(path):
    """(delay of each frame in 1/100 s, loop count or None) from a GIF's
    blocks."""
    d = open(path, "rb").read()
    pos = 13
    if d[10] & 0x80:
        pos += 3 << ((d[10] & 7) + 1)
    delays, loops = [], None

    def sub_blocks(pos):
        while d[pos]:
            pos += d[pos] + 1
        return pos + 1
    while d[pos] != 0x3B:
        if d[pos] == 0x21:
            label = d[pos + 1]
            if label == 0xF9:
                delays.append(struct.unpack_from("<H", d, pos + 4)[0])
            elif label == 0xFF and d[pos + 3:pos + 14] == b"NETSCAPE2.0":
                loops = struct.unpack_from("<H", d, pos + 16)[0]
            pos = sub_blocks(pos + 2)
        elif d[pos] == 0x2C:
            flags = d[pos + 9]
            pos += 10
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            pos = sub_blocks(pos + 1)
        else:
            raise ValueError("%s: not a GIF block at byte %d" % (path, pos))
    return delays, loops


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def unscale(rgb, n, size):
    """The capture's frame (RGB565) that an RGB24 picture of the given size
    holds enlarged n times and centred on black; None if it holds none (a
    block of n x n not one colour, light outside the frame, or all black)."""
    w, h = size
    return shown_frame(w, h, masked(rgb), *centred(n)(w, h))[0]
