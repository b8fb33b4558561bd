#!/usr/bin/env python3
"""Turns an X window dump (xwd, 24-bit TrueColor as Xvfb makes it) into a PNG."""
import struct
import sys

from PIL import Image


def main(source: str, target: str) -> None:
    data = open(source, "rb").read()
    # The header: 25 unsigned 32-bit fields, big-endian, then the window's name.
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    colormap_entries = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        sys.exit(f"xwd_to_png: {source}: not a 32-bit ZPixmap dump (version {version}, "
                 f"format {pixmap_format}, {bits_per_pixel} bits per pixel)")
    pixels = data[header_size + 12 * colormap_entries:]
    raw = "BGRX" if byte_order == 0 else "XRGB"
    Image.frombuffer("RGB", (width, height), pixels, "raw", raw, bytes_per_line, 1).save(target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
