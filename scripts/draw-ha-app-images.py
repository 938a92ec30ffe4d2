#!/usr/bin/python3
"""Draws the app's icon (128x128) and logo (250x100) for ha-app/irbeam/: an
infrared LED sending its beam to an air conditioner. Pure Python, no image
library: each pixel is decided by geometry, then written as a PNG."""
import math
import struct
import sys
import zlib

BLUE = (30, 96, 160)
WHITE = (255, 255, 255)
RED = (214, 40, 40)
GREY = (220, 226, 232)


def png(width, height, pixel):
    rows = b"".join(
        b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def beam(x, y, ox, oy, radii, width):
    """Arcs opening to the right from (ox, oy)."""
    d = math.hypot(x - ox, y - oy)
    angle = abs(math.atan2(y - oy, x - ox))
    return angle < 0.75 and any(abs(d - r) < width for r in radii)


def icon(x, y):
    if not rounded(x, y, 0, 0, 127, 127, 24):
        return (0, 0, 0, 0)
    if (x - 34) ** 2 + (y - 64) ** 2 <= 15 ** 2:
        return RED + (255,)
    if 26 <= x <= 42 and 64 <= y <= 92:
        return RED + (255,)
    if beam(x, y, 34, 64, (36, 56, 76), 4.5):
        return WHITE + (255,)
    return BLUE + (255,)


def logo(x, y):
    # The LED and its beam on the left, the unit on the right.
    if (x - 30) ** 2 + (y - 50) ** 2 <= 13 ** 2 or (23 <= x <= 37 and 50 <= y <= 76):
        return RED + (255,)
    if beam(x, y, 30, 50, (32, 50, 68), 4):
        return BLUE + (255,)
    if rounded(x, y, 120, 22, 244, 72, 12):
        if 132 <= x <= 232 and 58 <= y <= 62:
            return BLUE + (255,)
        return GREY + (255,)
    return (0, 0, 0, 0)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "ha-app/irbeam"
    with open(folder + "/icon.png", "wb") as out:
        out.write(png(128, 128, icon))
    with open(folder + "/logo.png", "wb") as out:
        out.write(png(250, 100, logo))
