#!/usr/bin/env python3
"""Draws the virtual camera's icon: a rounded square with a warm gradient and a lens, on a
transparent background. Writes a 256x256 RGBA PNG with the standard library only.

Usage: gen_camera_icon.py OUTPUT.png
"""
import math
import struct
import sys
import zlib

SIZE = 256


def coverage(distance):
    """Anti-aliased coverage of a pixel whose centre is `distance` inside an edge (negative: outside)."""
    return max(0.0, min(1.0, distance + 0.5))


def rounded_square_inside(x, y, lo, hi, radius):
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return radius - math.hypot(x - cx, y - cy)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def pixel(px, py):
    x, y = px + 0.5, py + 0.5
    body = coverage(rounded_square_inside(x, y, 16, SIZE - 16, 52))
    if body <= 0:
        return (0, 0, 0, 0)
    t = (x + y) / (2 * SIZE)
    colour = mix((214, 92, 88), (236, 150, 120), t)
    r = math.hypot(x - SIZE / 2, y - SIZE / 2)
    ring = coverage(62 - r) - coverage(44 - r)    # pale ring of the lens
    lens = coverage(44 - r)                        # dark glass
    glint = coverage(12 - math.hypot(x - 112, y - 112))
    colour = mix(colour, (252, 236, 228), ring)
    colour = mix(colour, (70, 46, 44), lens)
    colour = mix(colour, (255, 255, 255), glint * 0.8)
    return tuple(int(round(c)) for c in colour) + (int(round(255 * body)),)


def main():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
