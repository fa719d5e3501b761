#!/usr/bin/env python3
"""Converts a spectrogram image written by mdctgram (8-bit TGA) to a greyscale PNG.

usage: tga_to_png.py IN.tga OUT.png [--rotate]

With --rotate, time runs left to right and frequency bottom to top.
Uses only the standard library.
"""
import struct
import sys
import zlib


def read_spectrogram(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 18:
        raise SystemExit(f"tga_to_png: {path}: shorter than a header")
    width, height = struct.unpack_from("<HH", data, 12)
    depth, descriptor = data[16], data[17]
    if data[2] != 2 or depth != 8 or descriptor != 0x20:
        raise SystemExit(f"tga_to_png: {path}: not an 8-bit top-left image")
    body = data[18:]
    if len(body) != width * height:
        raise SystemExit(f"tga_to_png: {path}: body holds {len(body)} bytes, header says {width * height}")
    return width, height, [body[r * width:(r + 1) * width] for r in range(height)]


def rotate(width, height, rows):
    """Time left to right, low frequencies at the bottom."""
    out = []
    for col in reversed(range(width)):
        out.append(bytes(rows[r][col] for r in range(height)))
    return height, width, out


def write_png(path, width, height, rows):
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--rotate"):
        raise SystemExit(__doc__.strip())
    width, height, rows = read_spectrogram(argv[1])
    if len(argv) == 4:
        width, height, rows = rotate(width, height, rows)
    write_png(argv[2], width, height, rows)


if __name__ == "__main__":
    main(sys.argv)
