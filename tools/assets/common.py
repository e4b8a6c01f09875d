"""Shared helpers of the asset tools: the palette, plain BMP and WAV writers.

Everything here writes bytes that depend only on the inputs (no dates, no
paths), so a second run of make_assets.sh gives identical files.
"""
import os
import struct
import wave

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SRC = os.path.join(ROOT, "data", "src")
OBJ = os.path.join(ROOT, "data", "objects")

MASK = (255, 0, 255)
GAP = 255  # palette index between glyph boxes of a font image


def load_palette(path=None):
    """Returns (colours, names): a list of 256 (r, g, b) and a name -> index map."""
    path = path or os.path.join(SRC, "palette.txt")
    entries = {}
    names = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            idx, r, g, b = (int(v) for v in line[:4])
            if idx in entries:
                raise SystemExit("palette.txt: index %d listed twice" % idx)
            entries[idx] = (r, g, b)
            if len(line) > 4:
                names[line[4]] = idx
    colours = []
    free = [i for i in range(256) if i not in entries]
    for i in range(256):
        if i in entries:
            colours.append(entries[i])
        else:
            # unused entries: an even grey ramp, so the palette looks tidy
            k = free.index(i)
            v = int(round(k * 255.0 / max(1, len(free) - 1)))
            colours.append((v, v, v))
    if colours[0] != (0, 0, 0):
        raise SystemExit("palette.txt: entry 0 must be black")
    return colours, names


def _bmp_headers(w, h, bpp, ncolours, row_bytes):
    data_size = row_bytes * h
    offset = 14 + 40 + 4 * ncolours
    fh = struct.pack("<2sIHHI", b"BM", offset + data_size, 0, 0, offset)
    ih = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, 0, data_size,
                     2835, 2835, ncolours, 0)
    return fh + ih


def write_bmp8(path, w, h, pixels, palette):
    """pixels: list of rows of palette indices; palette: 256 (r, g, b)."""
    row_bytes = (w + 3) & ~3
    out = [_bmp_headers(w, h, 8, 256, row_bytes)]
    out.append(b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette))
    pad = b"\0" * (row_bytes - w)
    for y in range(h - 1, -1, -1):
        out.append(bytes(pixels[y]) + pad)
    with open(path, "wb") as f:
        f.write(b"".join(out))


def write_bmp24(path, img):
    """img: a PIL RGB image, written as an uncompressed 24-bit BMP."""
    w, h = img.size
    row_bytes = (w * 3 + 3) & ~3
    out = [_bmp_headers(w, h, 24, 0, row_bytes)]
    px = img.load()
    pad = b"\0" * (row_bytes - w * 3)
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = px[x, y][:3]
            row += bytes((b, g, r))
        out.append(bytes(row) + pad)
    with open(path, "wb") as f:
        f.write(b"".join(out))


def read_bmp8(path):
    """Reads an uncompressed 8-bit BMP: (w, h, rows of indices, palette)."""
    with open(path, "rb") as f:
        d = f.read()
    if d[:2] != b"BM":
        raise ValueError(path + ": not a BMP")
    offset = struct.unpack_from("<I", d, 10)[0]
    hsize, w, h, _, bpp, comp = struct.unpack_from("<IiiHHI", d, 14)
    ncol = struct.unpack_from("<I", d, 46)[0] or 256
    if bpp != 8 or comp != 0:
        raise ValueError(path + ": not an uncompressed 8-bit BMP")
    pal = []
    for i in range(ncol):
        b, g, r, _ = struct.unpack_from("BBBB", d, 14 + hsize + 4 * i)
        pal.append((r, g, b))
    row_bytes = (w + 3) & ~3
    rows = []
    for y in range(abs(h)):
        src = (abs(h) - 1 - y) if h > 0 else y
        start = offset + src * row_bytes
        rows.append(list(d[start:start + w]))
    return w, abs(h), rows, pal


def write_wav(path, samples, rate=44100):
    """samples: floats in -1..1, written as 16-bit mono PCM."""
    frames = bytearray()
    for s in samples:
        v = int(round(s * 32767.0))
        v = max(-32767, min(32767, v))
        frames += struct.pack("<h", v)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def read_wav(path):
    """Returns (rate, channels, sample width, list of floats of channel 0)."""
    with wave.open(path, "rb") as w:
        rate, ch, sw, n = w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes()
        raw = w.readframes(n)
    if sw != 2:
        return rate, ch, sw, []
    vals = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return rate, ch, sw, [v / 32768.0 for v in vals[::ch]]


def read_font(path):
    """Splits a font image into glyphs the way Allegro's bitmap-font importer
    does: boxes whose top-left corner is index 255 with 255 to the right and
    below and a non-255 pixel diagonally inside, read left to right, top to
    bottom.  Returns (glyphs, palette); each glyph is a list of rows of
    palette indices, glyph 0 being character 32."""
    w, h, px, pal = read_bmp8(path)

    def get(x, y):
        return px[y][x] if 0 <= x < w and 0 <= y < h else -1

    glyphs = []
    x = y = 0
    while True:
        while not (get(x, y) == GAP and get(x + 1, y) == GAP and get(x, y + 1) == GAP
                   and get(x + 1, y + 1) != GAP):
            x += 1
            if x >= w:
                x = 0
                y += 1
                if y >= h:
                    return glyphs, pal
        gw = 0
        while get(x + gw + 1, y) == GAP and get(x + gw + 1, y + 1) != GAP and x + gw + 1 <= w:
            gw += 1
        gh = 0
        while get(x, y + gh + 1) == GAP and get(x + 1, y + gh + 1) != GAP and y + gh + 1 <= h:
            gh += 1
        glyphs.append([row[x + 1:x + 1 + gw] for row in px[y + 1:y + 1 + gh]])
        x += gw


def text_pixels(glyphs, text, x, y):
    """Yields (px, py, index) of every drawn (non-0) pixel of text placed as
    Allegro places it: each character's box left to right from x, top at y."""
    for c in text:
        g = glyphs[ord(c) - 32]
        for gy, row in enumerate(g):
            for gx, v in enumerate(row):
                if v:
                    yield x + gx, y + gy, v
        x += len(g[0]) if g else 0


def text_length(glyphs, text):
    return sum(len(glyphs[ord(c) - 32][0]) for c in text)
