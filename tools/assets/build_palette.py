#!/usr/bin/env python3
"""Writes the shared palette as an 8-bit BMP whose 256-entry colour table is
data/src/palette.txt in index order (the pixels show every entry once).

usage: build_palette.py out.bmp
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

palette, _ = common.load_palette()
# a 16 x 16 swatch, each entry a 4 x 4 square
size = 64
rows = [[(y // 4) * 16 + (x // 4) for x in range(size)] for y in range(size)]
common.write_bmp8(sys.argv[1], size, size, rows, palette)
