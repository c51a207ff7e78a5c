#!/usr/bin/env python3
"""Draws the program's icons: a blue rounded square with a white quill-like "Q".

Run from this folder; writes 32x32.png, 128x128.png and 128x128@2x.png. Pure Python (zlib),
anti-aliased by 4x4 supersampling."""
import math
import struct
import zlib

BLUE = (37, 99, 235)
WHITE = (255, 255, 255)


def coverage(x, y, size):
    """(background alpha, foreground alpha) at a point in unit coordinates."""
    r = 0.18  # corner radius
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    inside = (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    if not inside:
        return 0.0, 0.0
    d = math.hypot(x - 0.5, y - 0.47)
    ring = 0.2 <= d <= 0.3
    # the tail: a stroke from the ring's lower right outwards
    tx, ty = x - 0.6, y - 0.6
    along = (tx + ty) / math.sqrt(2)
    across = abs(tx - ty) / math.sqrt(2)
    tail = 0 <= along <= 0.2 and across <= 0.05
    return 1.0, 1.0 if (ring or tail) else 0.0


def draw(size):
    rows = []
    n = 4
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            bg = fg = 0.0
            for sy in range(n):
                for sx in range(n):
                    b, f = coverage((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size, size)
                    bg += b
                    fg += f
            bg /= n * n
            fg /= n * n
            colour = [round(BLUE[i] * (1 - fg / bg) + WHITE[i] * (fg / bg)) if bg else 0 for i in range(3)]
            row += bytes(colour) + bytes([round(bg * 255)])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
    with open(name, "wb") as f:
        f.write(draw(size))
