#!/usr/bin/env python3
"""Packs PNG files (one per size, each square) into a Windows icon: usage OUT.ico PNG..."""
import struct
import sys

out, pngs = sys.argv[1], sys.argv[2:]
images = []
for name in pngs:
    data = open(name, "rb").read()
    width, height = struct.unpack(">II", data[16:24])
    if data[:8] != b"\x89PNG\r\n\x1a\n" or width != height or width > 256:
        sys.exit(f"{name}: not a square PNG of at most 256 pixels")
    images.append((width, data))
offset = 6 + 16 * len(images)
header = struct.pack("<HHH", 0, 1, len(images))
entries = b""
for width, data in images:
    side = width % 256  # 0 stands for 256
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(header + entries + b"".join(data for _, data in images))
