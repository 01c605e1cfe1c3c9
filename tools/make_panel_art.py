#!/usr/bin/env python3
"""Draws the control panel's pictures: the logo (PNG, RGBA, soft transparent
edges) and the program icon (ICO with 16, 32 and 48 pixel images).

    python3 tools/make_panel_art.py [OUTPUT_DIR]   # default: orn6asiocpl/resources

Only the standard library: shapes are sampled 4 x 4 times per pixel, which gives
the edges their partial alpha.
"""
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4

# 5 x 7 glyphs, one string per row, '#' is ink.
GLYPHS = {
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "6": [" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "],
    " ": ["     "] * 7,
}


def inside_rounded_rect(x, y, left, top, right, bottom, radius):
    if x < left or x >= right or y < top or y >= bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


class Text:
    """A line of glyphs placed at (left, top) with square cells of `cell` pixels."""

    def __init__(self, text, left, top, cell):
        self.left, self.top, self.cell = left, top, cell
        self.columns = []
        for glyph in text:
            rows = GLYPHS[glyph]
            for column in range(5):
                self.columns.append([rows[row][column] == "#" for row in range(7)])
            self.columns.append([False] * 7)

    @staticmethod
    def width(text, cell):
        return (len(text) * 6 - 1) * cell

    def ink(self, x, y):
        column = int((x - self.left) // self.cell)
        row = int((y - self.top) // self.cell)
        if column < 0 or row < 0 or row >= 7 or column >= len(self.columns):
            return False
        return self.columns[column][row]


def gradient(t):
    """Deep blue on the left to teal on the right."""
    start, end = (18, 42, 96), (22, 150, 160)
    return tuple(round(a + (b - a) * t) for a, b in zip(start, end))


def render(width, height, shade):
    """Premultiplication is the panel's job: this returns straight RGBA rows."""
    rows = []
    step = 1.0 / SUPERSAMPLE
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r = g = b = a = 0.0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    colour = shade(x + (sx + 0.5) * step, y + (sy + 0.5) * step)
                    if colour is not None:
                        alpha = colour[3] / 255.0
                        r += colour[0] * alpha
                        g += colour[1] * alpha
                        b += colour[2] * alpha
                        a += alpha
            samples = SUPERSAMPLE * SUPERSAMPLE
            if a == 0:
                row += bytes((0, 0, 0, 0))
            else:
                row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / samples)))
        rows.append(bytes(row))
    return rows


def logo_shade(width, height):
    margin, radius = 6, 24
    title = "ORVANE"
    cell = 8
    title_left = 32
    title_top = (height - 7 * cell) // 2
    title_text = Text(title, title_left, title_top, cell)
    badge_left = title_left + Text.width(title, cell) + 24
    badge_right = width - margin - 18
    badge_top, badge_bottom = title_top - 8, title_top + 7 * cell + 8
    badge_cell = 7
    badge_text_left = badge_left + ((badge_right - badge_left) - Text.width("N6", badge_cell)) / 2
    badge_text = Text("N6", badge_text_left, (height - 7 * badge_cell) / 2, badge_cell)

    def shade(x, y):
        if not inside_rounded_rect(x, y, margin, margin, width - margin, height - margin, radius):
            # A soft shadow below and to the right: the partly transparent rim.
            if inside_rounded_rect(x - 3, y - 4, margin, margin, width - margin, height - margin, radius):
                return (0, 0, 0, 70)
            return None
        if inside_rounded_rect(x, y, badge_left, badge_top, badge_right, badge_bottom, 14):
            if badge_text.ink(x, y):
                return (18, 42, 96, 255)
            return (255, 255, 255, 235)
        if title_text.ink(x, y):
            return (255, 255, 255, 255)
        return gradient((x - margin) / (width - 2 * margin)) + (255,)

    return shade


def icon_shade(size):
    inset = max(1, size // 16)
    radius = size / 5
    cell = size / 11.0
    text = Text("6", (size - 5 * cell) / 2, (size - 7 * cell) / 2, cell)

    def shade(x, y):
        if not inside_rounded_rect(x, y, inset, inset, size - inset, size - inset, radius):
            return None
        if text.ink(x, y):
            return (255, 255, 255, 255)
        return gradient((x + y) / (2 * size)) + (255,)

    return shade


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, colour type 6 (RGBA)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icon_image(size):
    """One icon image: BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask."""
    rows = render(size, size, icon_shade(size))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(sizes):
    images = [icon_image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "orn6asiocpl", "resources")
    width, height = 464, 113
    with open(os.path.join(out_dir, "logo.png"), "wb") as file:
        file.write(png(width, height, render(width, height, logo_shade(width, height))))
    with open(os.path.join(out_dir, "orn6asiocpl.ico"), "wb") as file:
        file.write(ico([16, 32, 48]))


if __name__ == "__main__":
    main()
