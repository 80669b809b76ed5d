#!/usr/bin/env python3
"""Draws the tool's own pictures with nothing but the standard library.

banner.bmp   550 x 89, 8 bits per pixel with a 256-colour palette,
             uncompressed, 96 dpi. Only its top-left 297 x 73 pixels show in
             the window, so everything that matters is drawn there.
velqor.png   32 x 32, 8 bits per pixel with a 256-colour palette: the window
             icon and the desktop menu icon.
velqor.ico   the same 32 x 32 picture as a Windows icon (one image, 8 bits
             per pixel, 256 colours): the Windows window's and installer's.
icons/velqor-N.png  the same icon drawn at N x N for N in 16, 32, 48, 64, 128
             and 256, so menus and software centres show it sharp.

Run it from anywhere; it writes next to itself. The output is deterministic.
"""
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent

# 5 x 7 capital letters, enough for the banner's words.
GLYPHS = {
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    " ": ["00000"] * 7,
}

# Palette: 0..191 a gradient from deep blue to teal, 192..223 greys, then
# white, the text shadow and a few spare entries, 256 in all.
GRADIENT = 192


def palette():
    colours = []
    for i in range(GRADIENT):
        t = i / (GRADIENT - 1)
        colours.append((int(12 + 20 * t), int(40 + 120 * t), int(110 + 60 * t)))
    for i in range(32):
        g = int(255 * i / 31)
        colours.append((g, g, g))
    colours.append((255, 255, 255))  # 224: text
    colours.append((6, 20, 60))  # 225: shadow
    colours.append((255, 196, 64))  # 226: accent
    while len(colours) < 256:
        colours.append((0, 0, 0))
    return colours


WHITE, SHADOW, ACCENT = 224, 225, 226


def canvas(width, height, fill):
    return [[fill(x, y) for x in range(width)] for y in range(height)]


def text(pixels, words, left, top, scale, colour):
    x0 = left
    for ch in words:
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            y = top + gy * scale + dy
                            x = x0 + gx * scale + dx
                            if 0 <= y < len(pixels) and 0 <= x < len(pixels[0]):
                                pixels[y][x] = colour
        x0 += 6 * scale


def write_bmp(path, pixels, colours):
    height, width = len(pixels), len(pixels[0])
    stride = (width + 3) & ~3
    image = bytearray()
    for row in reversed(pixels):  # bottom-up
        image += bytes(row) + bytes(stride - width)
    ppm = 3780  # 96 dpi in pixels per metre
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(image), ppm, ppm, 256, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    path.write_bytes(header + info + table + image)


def write_png(path, pixels, colours):
    height, width = len(pixels), len(pixels[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(row) for row in pixels)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    png += chunk(b"pHYs", struct.pack(">IIB", 3780, 3780, 1))
    png += chunk(b"PLTE", b"".join(bytes(c) for c in colours))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    path.write_bytes(png)


def write_ico(path, pixels, colours):
    # One image: a bottom-up 8-bit DIB of twice the height (the colours, then
    # an AND mask of 1 bit per pixel, all 0: every pixel opaque).
    height, width = len(pixels), len(pixels[0])
    stride = (width + 3) & ~3
    image = b"".join(bytes(row) + bytes(stride - width) for row in reversed(pixels))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytes(mask_stride * height)
    info = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 8, 0, len(image) + len(mask), 0, 0,
                       256, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    body = info + table + image + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 8, len(body), 6 + 16)
    path.write_bytes(header + entry + body)


def banner():
    width, height = 550, 89

    def shade(x, y):
        # Diagonal gradient across the part that shows (297 x 73).
        t = min(1.0, (x / 297) * 0.8 + (y / 73) * 0.2)
        return int(t * (GRADIENT - 1))

    pixels = canvas(width, height, shade)
    text(pixels, "VELQOR", 14 + 2, 8 + 2, 6, SHADOW)
    text(pixels, "VELQOR", 14, 8, 6, WHITE)
    for x in range(14, 14 + 6 * 36 - 6):
        pixels[54][x] = ACCENT
    text(pixels, "HTML PAGE COMPACTOR", 14, 58, 2, WHITE)
    return pixels


def icon(size=32):
    # Drawn on a 32-pixel grid and scaled by whole steps, so every size is
    # sharp: 16 px halves it, 256 px multiplies it by 8.
    f = size / 32

    def shade(x, y):
        # A rounded tile with the gradient; the corners stay grey.
        cx = min(x, size - 1 - x)
        cy = min(y, size - 1 - y)
        r = 3 * f
        if cx < r and cy < r and (r - cx) ** 2 + (r - cy) ** 2 > 10 * f * f:
            return 192 + 24
        return int(((x + y) / (2 * size - 2)) * (GRADIENT - 1))

    pixels = canvas(size, size, shade)
    scale = max(1, round(4 * f))
    shadow = max(1, round(f))
    left, top = round(6 * f), round(2 * f)
    text(pixels, "V", left + shadow, top + shadow, scale, SHADOW)
    text(pixels, "V", left, top, scale, WHITE)
    return pixels


ICON_SIZES = (16, 32, 48, 64, 128, 256)


def main():
    colours = palette()
    write_bmp(HERE / "banner.bmp", banner(), colours)
    write_png(HERE / "velqor.png", icon(), colours)
    write_ico(HERE / "velqor.ico", icon(), colours)
    (HERE / "icons").mkdir(exist_ok=True)
    for size in ICON_SIZES:
        write_png(HERE / "icons" / f"velqor-{size}.png", icon(size), colours)


if __name__ == "__main__":
    main()
