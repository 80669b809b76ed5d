#!/usr/bin/env python3
"""The window's banner bitmap as a PNG for the page, pixel for pixel:
    banner_png.py <banner.bmp> <banner.png>

Browsers show a BMP too, but at fifty kilobytes for what PNG stores in a few;
the palette and the 96 dpi stay as they are. The window keeps its BMP.
"""
import pathlib
import struct
import sys

# Nothing is written into the source tree, not even a compiled module.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "resources"))
from make_pictures import write_png  # noqa: E402  (the pictures' own writer)


def read_bmp(path):
    data = pathlib.Path(path).read_bytes()
    magic, _, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    size, width, height, _, bits, compression, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data, 14)
    if magic != b"BM" or size < 40 or bits != 8 or compression != 0:
        sys.exit(f"{path}: not an uncompressed 8-bit bitmap")
    count = used or 256
    table = data[14 + size:14 + size + 4 * count]
    colours = [(table[i + 2], table[i + 1], table[i]) for i in range(0, len(table), 4)]
    stride = (width + 3) & ~3
    rows = [data[offset + y * stride:offset + y * stride + width] for y in range(abs(height))]
    if height > 0:  # stored bottom-up
        rows.reverse()
    return [list(row) for row in rows], colours


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: banner_png.py <banner.bmp> <banner.png>")
    pixels, colours = read_bmp(sys.argv[1])
    write_png(pathlib.Path(sys.argv[2]), pixels, colours)


if __name__ == "__main__":
    main()
