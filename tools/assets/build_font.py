#!/usr/bin/env python3
"""Builds an Allegro colour-font image (8-bit paletted BMP) from a typeface.

usage: build_font.py style.json out.bmp

Each printable ASCII character 32..126 is rendered by FreeType in 1-bit
hinted mode (no anti-aliasing), coloured with a vertical ramp of palette
entries, ringed by an outline and optionally given a drop to the lower right.
The glyphs go into boxes on a grid, 16 to a row, every box bordered by
palette index 255 as Allegro's bitmap-font importer expects; index 0 is the
transparent part of a glyph.  Every box has the same height.
"""
import json
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

FIRST, LAST = 32, 126
PER_ROW = 16


def dilate(mask, w, h, r):
    """Square-ish dilation (corners cut for r > 1) of a set of (x, y)."""
    out = set()
    for (x, y) in mask:
        for dy in range(-r, r + 1):
            for dx in range(-r, r + 1):
                if r > 1 and abs(dx) == r and abs(dy) == r:
                    continue
                nx, ny = x + dx, y + dy
                if 0 <= nx < w and 0 <= ny < h:
                    out.add((nx, ny))
    return out


def render_glyphs(style, size, names):
    font = ImageFont.truetype(style["face"], size)
    ascent, descent = font.getmetrics()
    r = style.get("outline_radius", 0)
    d = style.get("drop", 0)
    top = r + style.get("pad_top", 0)
    cell_h = top + ascent + descent + r + d
    baseline = top + ascent
    # the ramp spans the capital height, from the top of 'H' to the baseline
    hb = font.getbbox("H", anchor="ls")
    ramp_top, ramp_bot = baseline + hb[1], baseline
    ramp = [names[n] for n in style["ramp"]]
    line = names[style["outline"]] if style.get("outline") else None
    deep = names[style["drop_colour"]] if d else None
    glyphs = []
    for code in range(FIRST, LAST + 1):
        ch = chr(code)
        adv = int(round(font.getlength(ch)))
        pad = size
        canvas = Image.new("L", (adv + 2 * pad, cell_h), 0)
        dr = ImageDraw.Draw(canvas)
        dr.fontmode = "1"
        dr.text((pad, baseline), ch, font=font, fill=255, anchor="ls")
        cp = canvas.load()
        ink = [(x, y) for y in range(cell_h) for x in range(canvas.size[0]) if cp[x, y] >= 128]
        # the box spans the advance and the outlined ink: outlines sit in the
        # side bearings where there is room, so letters keep the typeface's
        # own spacing
        left = min([x - r for x, _ in ink] + [pad]) - pad
        right = max([x + 1 + r for x, _ in ink] + [pad + adv]) - pad
        w = (right - left) + d + style.get("spacing", 0)
        ox = -left  # canvas x (minus pad) -> box x
        core = set((x - pad + ox, y) for x, y in ink)
        box = [[0] * w for _ in range(cell_h)]
        shape = dilate(core, w, cell_h, r) if r else set(core)
        if d:
            for k in range(1, d + 1):
                for (x, y) in shape:
                    if x + k < w and y + k < cell_h:
                        box[y + k][x + k] = deep
        for (x, y) in shape:
            box[y][x] = line
        span = max(1, ramp_bot - ramp_top)
        for (x, y) in core:
            t = (y - ramp_top) / float(span)
            i = int(t * len(ramp))
            box[y][x] = ramp[max(0, min(len(ramp) - 1, i))]
        glyphs.append(box)
    # trim the rows no glyph uses (the typeface's line gap), keeping one
    # blank row above and below
    used = [y for g in glyphs for y in range(cell_h) if any(g[y])]
    y0, y1 = max(0, min(used) - 1), min(cell_h, max(used) + 2)
    glyphs = [g[y0:y1] for g in glyphs]
    return glyphs, y1 - y0


def layout(glyphs, cell_h):
    rows = [glyphs[i:i + PER_ROW] for i in range(0, len(glyphs), PER_ROW)]
    width = max(1 + sum(len(g[0]) + 1 for g in row) for row in rows)
    height = 1 + len(rows) * (cell_h + 1)
    img = [[common.GAP] * width for _ in range(height)]
    y0 = 1
    for row in rows:
        x0 = 1
        for g in row:
            for y in range(cell_h):
                img[y0 + y][x0:x0 + len(g[0])] = g[y]
            x0 += len(g[0]) + 1
        y0 += cell_h + 1
    return img, width, height


def text_width(glyphs, text):
    return sum(len(glyphs[ord(c) - FIRST][0]) for c in text)


def main():
    style_path, out = sys.argv[1], sys.argv[2]
    with open(style_path) as f:
        style = json.load(f)
    palette, names = common.load_palette()
    size = style["size"]
    fit = style.get("fit")
    while True:
        glyphs, cell_h = render_glyphs(style, size, names)
        if not fit:
            break
        wide = text_width(glyphs, fit["text"])
        if (wide <= fit["max_width"] and cell_h <= fit["max_height"]) or size <= 8:
            break
        size -= 1
    img, w, h = layout(glyphs, cell_h)
    common.write_bmp8(out, w, h, img, palette)
    print("%s: %s at %d px, cell height %d, image %dx%d" % (
        os.path.basename(out), os.path.basename(style["face"]), size, cell_h, w, h))


if __name__ == "__main__":
    main()
