"""frames.py - frames decoded from recordings, in the capture's own form
(640x480 RGB565 little-endian), for comparing by hash.  ffmpeg's own
conversion to RGB565 dithers, so 24-bit pictures are brought back here, by
truncation: the recorder widens by bit replication, which truncating
undoes exactly.  Standard library only, a few milliseconds a frame."""
import hashlib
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


def widen(px565):
    """RGB565 little-endian bytes -> RGB24, by bit replication (as the
    recorder's encoders widen)."""
    out = bytearray(3 * (len(px565) // 2))
    for i in range(len(px565) // 2):
        v = px565[2 * i] | px565[2 * i + 1] << 8
        r, g, b = v >> 11, (v >> 5) & 63, v & 31
        out[3 * i:3 * i + 3] = bytes((r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2))
    return bytes(out)


def decode(path, size=(640, 480), reader=None):
    """Every frame of a video or an animated picture, as RGB24 bytes each.
    reader: the command that writes its frames as raw RGB24 (default
    ffmpeg; ImageMagick for animated WebP, which ffmpeg cannot read)."""
    cmd = reader or ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "rawvideo",
                     "-pix_fmt", "rgb24", "-"]
    raw = subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout
    n = size[0] * size[1] * 3
    return [raw[i:i + n] for i in range(0, len(raw) - n + 1, n)]


def webp_reader(path):
    return ["convert", path, "-coalesce", "-depth", "8", "rgb:-"]


def sha1(data):
    return hashlib.sha1(data).hexdigest()
