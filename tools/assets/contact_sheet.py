#!/usr/bin/env python3
"""Makes data/contact_sheet.png: every datafile object at a glance.

usage: contact_sheet.py [out.png]

  - the pictures on a checkerboard (the mask shows as transparent), at 2x,
  - two mock frames laid out as the demo draws them (a caption card, a
    dialogue with its thought bubble, the finale's first verdict),
  - both fonts, every character and sample lines, drawn glyph box by glyph
    box as Allegro draws them,
  - the palette, and a waveform strip of every sample with its figures.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_fit  # noqa: E402
import common  # noqa: E402

OBJ = common.OBJ
BG = (34, 34, 44)
LABEL = (220, 220, 230)
LABEL_FONT = ImageFont.truetype("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 13)


def checker(w, h, s=8):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (70, 70, 84) if ((x // s) + (y // s)) % 2 else (100, 100, 116)
    return img


def sprite(name):
    img = Image.open(os.path.join(OBJ, name + ".bmp")).convert("RGB")
    mask = Image.new("L", img.size, 0)
    mp = mask.load()
    ip = img.load()
    for y in range(img.size[1]):
        for x in range(img.size[0]):
            if ip[x, y] != common.MASK:
                mp[x, y] = 255
    return img, mask


def paste_sprite(dst, name, x, y, scale=1, size=None):
    img, mask = sprite(name)
    if size is None:
        size = (img.size[0] * scale, img.size[1] * scale)
    dst.paste(img.resize(size, Image.NEAREST), (x, y), mask.resize(size, Image.NEAREST))


class Font:
    def __init__(self, name):
        self.glyphs, self.pal = common.read_font(os.path.join(OBJ, name + ".bmp"))

    def draw(self, dst, text, x, y, centre=False):
        if centre:
            x -= common.text_length(self.glyphs, text) // 2
        px = dst.load()
        w, h = dst.size
        for gx, gy, v in common.text_pixels(self.glyphs, text, x, y):
            if 0 <= gx < w and 0 <= gy < h:
                px[gx, gy] = self.pal[v]


def label(draw, x, y, text):
    draw.text((x, y), text, font=LABEL_FONT, fill=LABEL)


def frame_caption(title, a, b):
    f = Image.new("RGB", (640, 480), (0, 0, 0))
    title.draw(f, a, 320, 160, centre=True)
    title.draw(f, b, 320, 230, centre=True)
    return f


def frame_title(title):
    f = Image.new("RGB", (640, 480), (0, 0, 0))
    title.draw(f, "'Dunro'", 320, 160, centre=True)
    title.draw(f, "Moxu VS World", 320, 230, centre=True)
    hero, _ = sprite("hero")
    paste_sprite(f, "hero", 320 - hero.size[0] // 2, 60)
    return f


def frame_dialogue(text, picture, lines, hero_y=381):
    f = Image.new("RGB", (640, 480), (0, 0, 0))
    d = ImageDraw.Draw(f)
    for (cx, cy, r) in ((470, 370, 9), (450, 340, 10), (480, 320, 6)):
        d.ellipse((cx - r, cy - r, cx + r, cy + r), outline=(255, 255, 255))
    d.ellipse((390, 200, 590, 300), outline=(255, 255, 255))
    for s, (x, y) in zip(lines, check_fit.BUBBLE_POS):
        text.draw(f, s, x, y)
    paste_sprite(f, picture, 200, 60)
    paste_sprite(f, "hero", 430, hero_y)
    return f


def frame_finale(title, text, size):
    f = Image.new("RGB", (640, 480), (0, 0, 0))
    paste_sprite(f, "hero", 0, 0, size=(size, size))
    title.draw(f, "MOXU", 320, 200, centre=True)
    text.draw(f, "is better than the world!", 320, 280, centre=True)
    return f


# Moments the demo gives a sample, marked on its waveform: seconds into the
# sample, label.  The fly-by plays at 0.8 speed (the mixer's 204/256).
MARKS = {
    "finale": [(399 / 60.0, "score cue, step 400"), (4599 / 60.0, "black step 4600")],
    "flyby": [(2.2 * 0.796875, "both fly-bys: hero in the middle third"), (3.08 * 0.796875, "")],
}


def waveform(name, w=620, h=56):
    rate, ch, sw, s = common.read_wav(os.path.join(OBJ, name + ".wav"))
    img = Image.new("RGB", (w, h), (16, 16, 24))
    d = ImageDraw.Draw(img)
    d.line((0, h // 2, w, h // 2), fill=(50, 50, 70))
    n = len(s)
    for x in range(w):
        chunk = s[x * n // w:max(x * n // w + 1, (x + 1) * n // w)]
        lo, hi = min(chunk), max(chunk)
        d.line((x, int(h / 2 - hi * h / 2), x, int(h / 2 - lo * h / 2)), fill=(120, 220, 140))
    for secs, text in MARKS.get(name, []):
        x = int(secs * rate * w / n)
        d.line((x, 0, x, h), fill=(240, 200, 80))
        if text:
            d.rectangle(d.textbbox((x + 3, 1), text, font=LABEL_FONT), fill=(16, 16, 24))
            d.text((x + 3, 1), text, font=LABEL_FONT, fill=(240, 200, 80))
    peak = max(abs(v) for v in s)
    rms = math.sqrt(sum(v * v for v in s) / n)
    info = "%s.wav  %.3f s  peak %.1f dBFS  rms %.1f dBFS" % (
        name, n / float(rate), 20 * math.log10(peak), 20 * math.log10(rms))
    return img, info


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(common.ROOT, "data", "contact_sheet.png")
    title, text = Font("title_font"), Font("text_font")
    W = 1320
    sheet = Image.new("RGB", (W, 3600), BG)
    d = ImageDraw.Draw(sheet)

    # pictures, 2x on a checkerboard
    x, y = 20, 30
    label(d, 20, 8, "pictures (2x, checkerboard = mask)")
    for name in ("hero", "clock", "friends", "furniture"):
        img, _ = sprite(name)
        w, h = img.size[0] * 2, img.size[1] * 2
        sheet.paste(checker(w, h), (x, y))
        paste_sprite(sheet, name, x, y, scale=2)
        label(d, x, y + h + 4, "%s.bmp %dx%d" % (name, img.size[0], img.size[1]))
        x += w + 30
    y = 420

    # mock frames at 1x
    label(d, 20, y - 20, "mock frames, 1x, as the demo lays them out")
    frames = [frame_title(title),
              frame_caption(title, "part 3", "ergonomic furniture"),
              frame_dialogue(text, "clock", check_fit.BUBBLES[0]),
              frame_dialogue(text, "friends", check_fit.BUBBLES[1]),
              frame_dialogue(text, "furniture", check_fit.BUBBLES[2]),
              frame_finale(title, text, 900)]
    for i, f in enumerate(frames):
        fx, fy = 20 + (i % 2) * 660, y + (i // 2) * 500
        sheet.paste(f, (fx, fy))
    y += 3 * 500

    # the finale's zoom into the hero's top-left corner, at half size
    label(d, 20, y - 18, "finale zoom: hero stretched to 300, 640, 1000, 1800, 3000, 4599 px (half size)")
    for i, size in enumerate((300, 640, 1000, 1800, 3000, 4599)):
        f = frame_finale(title, text, size).resize((320, 240), Image.BOX)
        sheet.paste(f, (20 + (i % 4) * 325, y + (i // 4) * 245))
    y += 2 * 245 + 24

    # fonts: every character
    label(d, 20, y - 14, "title_font / text_font, characters 32..126")
    chars = "".join(chr(c) for c in range(32, 127))
    fy = y + 6
    for row in (chars[:32], chars[32:64], chars[64:]):
        title.draw(sheet, row, 20, fy)
        fy += len(title.glyphs[0]) + 2
    text.draw(sheet, chars, 20, fy + 4)
    y = fy + 40

    # palette and waveforms
    _, _, _, pal = common.read_bmp8(os.path.join(OBJ, "palette.bmp"))
    label(d, 20, y, "palette.bmp")
    for i, c in enumerate(pal):
        px, py = 20 + (i % 32) * 12, y + 20 + (i // 32) * 12
        d.rectangle((px, py, px + 10, py + 10), fill=c)
    wy = y
    for name in ("swing", "rise", "part", "score", "bubble", "flyby", "finale"):
        img, info = waveform(name, w=W - 440 - 20, h=34)
        sheet.paste(img, (440, wy + 16))
        label(d, 440, wy, info)
        wy += 54
    sheet = sheet.crop((0, 0, W, max(wy, y + 130) + 10))
    sheet.save(out, optimize=True)


if __name__ == "__main__":
    main()
