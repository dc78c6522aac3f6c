#!/usr/bin/env python3
"""Draws icon 110, a key, as a 32 x 32 pixel, 16-colour (4 bits per pixel) .ico.

Run it to regenerate key.ico: python3 make_key_icon.py key.ico
The key lies diagonally: a round bow at the upper left with a hole, a shaft
to the lower right and two teeth. Pixels outside the key are transparent.
"""
import math
import struct
import sys

SIZE = 32
# The standard 16-colour palette, as (blue, green, red, 0) quads.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]  # given as (red, green, blue)
BLACK, OLIVE, GREY, YELLOW, WHITE = 0, 3, 8, 11, 15


def key_pixels():
    """Returns a SIZE x SIZE grid of palette indices, None for transparent."""
    grid = [[None] * SIZE for _ in range(SIZE)]
    cx, cy, outer, hole = 9.5, 9.5, 7.5, 3.0
    for y in range(SIZE):
        for x in range(SIZE):
            d = math.hypot(x - cx, y - cy)
            if d <= outer:
                grid[y][x] = BLACK if d > outer - 1.2 or d < hole + 1.0 else YELLOW
            if d < hole:
                grid[y][x] = None
    # The shaft: a band along the diagonal from the bow to the lower right.
    for t in range(0, 40):
        px = 14 + t * 0.4
        py = 14 + t * 0.4
        for dx in range(-2, 3):
            for dy in range(-2, 3):
                if abs(dx - dy) > 2:
                    continue
                x, y = int(round(px + dx)), int(round(py + dy))
                if 0 <= x < SIZE and 0 <= y < SIZE:
                    edge = abs(dx - dy) == 2
                    grid[y][x] = BLACK if edge else YELLOW
    # Two teeth, pointing down-left from the shaft near its end.
    for base in (22, 26):
        for k in range(0, 5):
            for w in range(0, 3):
                x, y = base - k + w, base + k + 1
                if 0 <= x < SIZE and 0 <= y < SIZE:
                    grid[y][x] = BLACK if k == 4 or w != 1 else OLIVE
    # A highlight on the bow.
    for x, y in ((6, 5), (5, 6), (7, 4)):
        grid[y][x] = WHITE
    return grid


def ico_bytes(grid):
    row_bytes = SIZE // 2  # 4 bits per pixel, rows already a multiple of 4 bytes
    mask_row_bytes = 4     # 32 bits, one per pixel
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        row = bytearray(row_bytes)
        bits = 0
        for x in range(SIZE):
            index = grid[y][x]
            if index is None:
                bits |= 1 << (31 - x)
                index = 0
            row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += row
        mask += bits.to_bytes(mask_row_bytes, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "key.ico"
    with open(out, "wb") as f:
        f.write(ico_bytes(key_pixels()))
