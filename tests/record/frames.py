"""frames.py - frames decoded from recordings, in the capture's own form
(640x480 RGB565 little-endian), for comparing by hash.  ffmpeg's own
conversion to RGB565 dithers, so 24-bit pictures are brought back here, by
truncation: the recorder widens by bit replication, which truncating
undoes exactly.  Standard library only, a few milliseconds a frame."""
import hashlib
import struct
import subprocess

# Each byte of a 16-bit pixel from two of the three 8-bit channels.
HI_R = bytes(v & 0xF8 for v in range(256))
HI_G = bytes(v >> 5 for v in range(256))
LO_G = bytes(((v >> 2) & 7) << 5 for v in range(256))
LO_B = bytes(v >> 3 for v in range(256))


def _or(a, b):
    return (int.from_bytes(a, "big") | int.from_bytes(b, "big")).to_bytes(len(a), "big")


def to_565(rgb):
    """RGB24 bytes -> RGB565 little-endian bytes."""
    r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
    out = bytearray(2 * len(r))
    out[0::2] = _or(g.translate(LO_G), b.translate(LO_B))
    out[1::2] = _or(r.translate(HI_R), g.translate(HI_G))
    return bytes(out)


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
    """The 640x480 RGB24 picture inside a frame of the given size that holds
    it enlarged n times and centred on black; None if the frame is not
    that (a block of n x n not one colour, or the border not black)."""
    width, height = size
    x0, y0 = (width - 640 * n) // 2, (height - 480 * n) // 2
    stride = width * 3
    rows = [rgb[y * stride:(y + 1) * stride] for y in range(height)]
    black = bytes(stride)
    if any(r != black for r in rows[:y0] + rows[y0 + 480 * n:]):
        return None
    picture = []
    for y in range(480):
        block = rows[y0 + y * n:y0 + (y + 1) * n]
        if any(r != block[0] for r in block[1:]):
            return None
        row = block[0]
        if row[:x0 * 3].count(0) != x0 * 3 or row[(x0 + 640 * n) * 3:].count(0) != x0 * 3:
            return None
        mid = row[x0 * 3:(x0 + 640 * n) * 3]
        small = bytearray(640 * 3)
        for c in range(3):
            small[c::3] = mid[c::3 * n]
        for k in range(1, n):
            for c in range(3):
                if mid[3 * k + c::3 * n] != small[c::3]:
                    return None
        picture.append(bytes(small))
    return b"".join(picture)
