#!/usr/bin/env python3
"""Checks that the demo's texts fit where the program draws them.

usage: check_fit.py [title_font.bmp text_font.bmp]

Lays the glyphs out as Allegro does (each character's box left to right from
the given x, the top of the text at the given y) and reports:
  - the widest caption line of the large font (must fit in 640 px),
  - the worst bubble pixel against the bubble ellipse centred (490, 250),
    radii 100 x 50 (every drawn pixel must be strictly inside),
  - the finale lines of the small font, centred on x = 320.
Exits non-zero when something does not fit.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

CAPTIONS = ["'Dunro'", "Moxu VS World", "part 1", "the clock", "MOXU vs WORLD",
            "1 - 0", "part 2", "friends", "2 - 0", "part 3", "ergonomic furniture",
            "3 - 0", "MOXU"]
BUBBLES = [
    ["I wonder", "if that clock can", "really be good as", "MOXU ?"],
    ["Friends", "can never be as", "   flexible as", "MOXU !"],
    ["Ergonomic", "YES! But how'ld", "she work without", "MOXU ?"],
]
BUBBLE_POS = [(449, 206), (406, 226), (406, 246), (451, 266)]
FINALE = ["is better than the world!", "stood the test!"]
ELLIPSE = (490, 250, 100, 50)
SCREEN_W = 640


def ellipse_value(x, y):
    cx, cy, rx, ry = ELLIPSE
    # a pixel is a unit square at (x, y); test the pixel itself, as drawn
    return ((x - cx) / float(rx)) ** 2 + ((y - cy) / float(ry)) ** 2


def check(title_path, text_path, verbose=True):
    """Returns a list of failure messages (empty when everything fits)."""
    fails = []
    title, _ = common.read_font(title_path)
    text, _ = common.read_font(text_path)
    say = print if verbose else (lambda *a: None)

    widest = max(CAPTIONS, key=lambda s: common.text_length(title, s))
    ww = common.text_length(title, widest)
    th = len(title[0])
    say("title font: cell height %d, widest caption %r is %d px (left margin %d)"
        % (th, widest, ww, 320 - ww // 2))
    if ww > SCREEN_W:
        fails.append("caption %r is %d px wide, more than %d" % (widest, ww, SCREEN_W))
    if th > 70:
        fails.append("title font is %d px tall: the lines at y=160 and y=230 overlap" % th)

    worst = (0.0, None)
    for lines in BUBBLES:
        for s, (x, y) in zip(lines, BUBBLE_POS):
            for px, py, _ in common.text_pixels(text, s, x, y):
                v = ellipse_value(px, py)
                if v > worst[0]:
                    worst = (v, (s, px, py))
                if v >= 1.0:
                    fails.append("bubble line %r: pixel (%d, %d) is outside the bubble (%.3f)"
                                 % (s, px, py, v))
                    break
    v, where = worst
    say("text font: cell height %d; worst bubble pixel %.3f of the ellipse (1.0 = on it) at %r"
        % (len(text[0]), v, where))

    for s in FINALE:
        w = common.text_length(text, s)
        x = 320 - w // 2
        say("finale line %r: %d px wide, x %d..%d" % (s, w, x, x + w - 1))
        if x < 0 or x + w > SCREEN_W:
            fails.append("finale line %r (%d px) does not fit the screen" % (s, w))
    return fails


def main():
    obj = common.OBJ
    title = sys.argv[1] if len(sys.argv) > 2 else os.path.join(obj, "title_font.bmp")
    text = sys.argv[2] if len(sys.argv) > 2 else os.path.join(obj, "text_font.bmp")
    fails = check(title, text)
    for f in fails[:20]:
        print("FAIL: " + f)
    sys.exit(1 if fails else 0)


if __name__ == "__main__":
    main()
