#!/usr/bin/env python3
"""Draws the program's icon and writes it as an .ico: a white barcode with a magnifier on a blue
rounded square, at 16, 32, 48 and 256 pixels. Drawn here rather than kept as a binary in the tree,
so a change to it is a reviewable change of this file. Usage: draw_icon.py OUT.ico"""
import struct
import sys
import zlib

BLUE = (26, 115, 232, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)
ORANGE = (249, 168, 37, 255)
# Bar widths across the code (1 = thin bar or gap), alternating bar, gap, bar, ...
BARS = [1, 1, 2, 1, 1, 2, 3, 1, 1, 1, 2, 2, 1, 1, 3, 1, 1, 2, 1]


def pixel(x, y):
    """The colour at (x, y) in a unit square, sampled at a pixel's centre."""
    r = 0.16  # corner radius
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return CLEAR
    # Magnifier: a ring at the lower right and its handle.
    mx, my, mr = 0.66, 0.64, 0.17
    d = ((x - mx) ** 2 + (y - my) ** 2) ** 0.5
    if mr - 0.05 <= d <= mr:
        return ORANGE
    hx, hy = x - mx, y - my
    if 0.12 < hx < 0.30 and abs(hx - hy) < 0.05 and hy > 0.12:
        return ORANGE
    # Barcode in the upper left part.
    if 0.16 <= y <= 0.62 and 0.14 <= x <= 0.80 and not d < mr:
        unit = (0.80 - 0.14) / sum(BARS)
        pos, bar = 0.14, True
        for w in BARS:
            if pos <= x < pos + w * unit:
                return WHITE if bar else BLUE
            pos += w * unit
            bar = not bar
    return BLUE


def png(size):
    rows = b""
    for j in range(size):
        rows += b"\0" + b"".join(
            bytes(pixel((i + 0.5) / size, (j + 0.5) / size)) for i in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico([16, 32, 48, 256]))
