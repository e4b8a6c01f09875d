#!/usr/bin/env python3
"""Renders an SVG drawing into a crisp, masked 24-bit sprite BMP.

usage: render_sprite.py drawing.svg out.bmp WIDTH HEIGHT

The drawing is rasterised by rsvg-convert at SCALE times the target size.
Each target pixel then takes the colour that covers most of its SCALE x SCALE
block, counting only exact palette colours (so anti-aliased blends never
survive), and becomes the mask colour (255, 0, 255) when less than half of
the block is opaque.  The result is hard-edged pixel art in the shared
palette: no pink fringe, nothing near the mask colour.
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

SCALE = 8


def nearest(rgb, colours):
    return min(colours, key=lambda c: (c[0] - rgb[0]) ** 2 + (c[1] - rgb[1]) ** 2 + (c[2] - rgb[2]) ** 2)


def main():
    svg, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    palette, names = common.load_palette()
    art = [palette[i] for i in sorted(set(names.values())) if i not in (0, common.GAP)]
    allowed = set(art)
    lum = {c: 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] for c in art}
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "big.png")
        subprocess.run(["rsvg-convert", "-w", str(w * SCALE), "-h", str(h * SCALE),
                        "-o", png, svg], check=True)
        big = Image.open(png).convert("RGBA")
    bp = big.load()
    img = Image.new("RGB", (w, h), common.MASK)
    px = img.load()
    half = SCALE * SCALE // 2
    strays = set()
    for y in range(h):
        for x in range(w):
            counts = {}
            opaque = 0
            acc = [0, 0, 0]
            for yy in range(y * SCALE, (y + 1) * SCALE):
                for xx in range(x * SCALE, (x + 1) * SCALE):
                    r, g, b, a = bp[xx, yy]
                    if a < 128:
                        continue
                    opaque += 1
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    c = (r, g, b)
                    if c in allowed:
                        counts[c] = counts.get(c, 0) + 1
            if opaque <= half:
                continue
            if counts:
                # most coverage wins; on a tie the darker colour (outlines stay whole)
                c = max(counts, key=lambda k: (counts[k], -lum[k]))
            else:
                avg = tuple(v // opaque for v in acc)
                c = nearest(avg, art)
                strays.add(avg)
            px[x, y] = c
    if strays:
        print("%s: %d blocks had no exact palette colour (snapped)" % (svg, len(strays)))
    common.write_bmp24(out, img)


if __name__ == "__main__":
    main()
