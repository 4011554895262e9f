#!/usr/bin/env python3
"""Draws the module's two bitmaps and writes them as uncompressed, bottom-up .bmp files.

  tool_button.bmp  bitmap 104: 34 x 34, 8 bits per pixel, 256-entry palette. On a grey face,
                   a green half sphere at the left and a black arrow pointing right to a full
                   red sphere.
  logo.bmp         bitmap 105: 127 x 29, 4 bits per pixel, 16-colour palette. The maker's mark
                   and the QUIBRANT lettering in teal on light grey.

Usage: scripts/make_bitmaps.py [output directory]   (default: plugin/resources)
The output is deterministic; running it again gives byte-identical files.
"""

import math
import os
import struct
import sys

FACE_GREY = (192, 192, 192)
TEAL = (0, 128, 128)

# ---- .bmp writer -----------------------------------------------------------------------------


def bmp_bytes(width, height, bits, palette, pixels):
    """Packs rows of palette indices (top row first) into a bottom-up BI_RGB file."""
    assert bits in (4, 8) and len(palette) == 1 << bits
    assert len(pixels) == height and all(len(row) == width for row in pixels)
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for row in reversed(pixels):  # bottom-up: the last picture row is stored first
        if bits == 8:
            packed = bytes(row)
        else:
            padded = list(row) + [0] * (width % 2)
            packed = bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))
        rows.append(packed + b"\0" * (stride - len(packed)))
    image = b"".join(rows)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(image),
                       2835, 2835, len(palette), 0)
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + colours + image


# ---- bitmap 104: the tool button -------------------------------------------------------------

BUTTON_SIZE = 34
SHADES = 64  # entries per sphere colour ramp


def button_palette():
    """0 black, 1 the grey face, 2 white, 3 dark grey, then a green and a red ramp."""
    palette = [(0, 0, 0), FACE_GREY, (255, 255, 255), (128, 128, 128)]
    green = [(int(20 + 40 * t), int(60 + 195 * t), int(20 + 60 * t))
             for t in (i / (SHADES - 1) for i in range(SHADES))]
    red = [(int(70 + 185 * t), int(10 + 70 * t), int(10 + 70 * t))
           for t in (i / (SHADES - 1) for i in range(SHADES))]
    palette += green + red
    palette += [(0, 0, 0)] * (256 - len(palette))
    return palette, 4, 4 + SHADES


def sphere_shade(dx, dy, radius):
    """Brightness 0..1 of a lit sphere point, light from the upper left; None outside."""
    rr = (dx * dx + dy * dy) / (radius * radius)
    if rr > 1.0:
        return None
    nz = math.sqrt(1.0 - rr)
    nx, ny = dx / radius, dy / radius
    lx, ly, lz = -0.45, -0.55, 0.70
    norm = math.sqrt(lx * lx + ly * ly + lz * lz)
    lambert = max(0.0, (nx * lx + ny * ly + nz * lz) / norm)
    return 0.15 + 0.85 * lambert


def draw_button():
    palette, green0, red0 = button_palette()
    size = BUTTON_SIZE
    px = [[1] * size for _ in range(size)]

    def sphere(cx, cy, radius, ramp, keep):
        for y in range(size):
            for x in range(size):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                if not keep(dx):
                    continue
                shade = sphere_shade(dx, dy, radius)
                if shade is not None:
                    px[y][x] = ramp + min(SHADES - 1, int(shade * (SHADES - 1) + 0.5))

    centre_y = 17.0
    # the half sphere: the left half of a sphere cut by the mirror plane
    sphere(9.5, centre_y, 7.0, green0, lambda dx: dx <= 0.0)
    # the full sphere: the half and its reflection
    sphere(25.5, centre_y, 7.0, red0, lambda dx: True)
    # the arrow: shaft and head pointing right
    for x in range(11, 15):
        for y in (16, 17):
            px[y][x] = 0
    for i in range(4):
        for y in range(16 - (3 - i), 18 + (3 - i)):
            px[y][14 + i] = 0
    # the button face: light edge at top and left, dark at bottom and right
    for i in range(size):
        px[0][i] = px[i][0] = 2
        px[size - 1][i] = px[i][size - 1] = 3
    return bmp_bytes(size, size, 8, palette, px)


# ---- bitmap 105: the maker's logo ------------------------------------------------------------

LOGO_WIDTH, LOGO_HEIGHT = 127, 29

# The standard 16-colour palette of the system; teal is 6, light grey 7.
SYSTEM16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
            TEAL, FACE_GREY, (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
            (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
LOGO_INK, LOGO_PAPER = SYSTEM16.index(TEAL), SYSTEM16.index(FACE_GREY)

# 5 x 7 letter shapes, drawn at twice their size.
LETTERS = {
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10101", "10011", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
}


def draw_logo():
    w, h = LOGO_WIDTH, LOGO_HEIGHT
    px = [[LOGO_PAPER] * w for _ in range(h)]

    def dot(x, y):
        if 0 <= x < w and 0 <= y < h:
            px[y][x] = LOGO_INK

    # the mark: a ring split by a vertical bar, a half and its reflection
    cx, cy, outer, inner = 12.5, 14.5, 11.5, 8.5
    for y in range(h):
        for x in range(25):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if inner <= d <= outer or (abs(x + 0.5 - cx) < 1.0 and d <= outer):
                dot(x, y)
    # the lettering, 10 x 14 per letter with a gap of 2, then a rule under it
    left, top = 28, 5
    for n, letter in enumerate("QUIBRANT"):
        for row, bits in enumerate(LETTERS[letter]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    for sy in range(2):
                        for sx in range(2):
                            dot(left + n * 12 + col * 2 + sx, top + row * 2 + sy)
    for x in range(left, left + 8 * 12 - 2):
        dot(x, top + 17)
    return bmp_bytes(w, h, 4, SYSTEM16, px)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "plugin", "resources")
    os.makedirs(out_dir, exist_ok=True)
    for name, data in (("tool_button.bmp", draw_button()), ("logo.bmp", draw_logo())):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
