#!/usr/bin/env python3
"""Draws one of our SVG pictures as a Windows .ico file, or as one PNG.

    make_ico.py [--rsvg-convert PATH] picture.svg out.ico
    make_ico.py [--rsvg-convert PATH] --png SIZE picture.svg out.png

The build makes the window program's icons with the first form. The second
draws the archive kinds' 512-pixel artwork committed beside the pictures
(assets/icons/<kind>.png, which the unit tests embed and check against the
table of kinds): run it after changing one of those SVG files and commit
both.

rsvg-convert renders the picture once per icon size; this script packs the
renderings into one icon file. Below 256 pixels each image is a 32-bit
bitmap with its transparency mask, the form every icon loader of Windows
reads; the 256-pixel image is a PNG, as Windows expects at that size.

The output depends only on the rendered pixels: the PNG is encoded again
here, so nothing of the renderer's file (chunks, compression choices)
reaches the icon, and two builds give the same bytes.

Only the standard library is used, so any build machine with python3 and
rsvg-convert can make the icons.
"""

import argparse
import os
import struct
import subprocess
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def render(rsvg_convert, svg_path, size):
    """Renders the picture at size x size pixels and returns PNG bytes."""
    try:
        done = subprocess.run(
            [rsvg_convert, "--format=png", "-w", str(size), "-h", str(size), svg_path],
            check=False, capture_output=True)
    except OSError as err:
        raise IconError(f"{rsvg_convert}: {err}") from err
    if done.returncode != 0:
        raise IconError(f"{rsvg_convert} failed on {svg_path}: "
                        + done.stderr.decode(errors="replace").strip())
    return done.stdout


def png_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos + 12 <= len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise IconError("PNG chunk runs past the end of the file")
        yield kind, body
        if kind == b"IEND":
            return
        pos += 12 + length
    raise IconError("PNG file ends without IEND")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    """Returns (width, height, rows of RGBA bytes, top row first).

    Only what the renderer writes is accepted: 8-bit RGBA, not interlaced.
    """
    header = None
    compressed = bytearray()
    for kind, body in png_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise IconError("PNG file without IHDR")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise IconError(f"unexpected PNG layout: depth {depth}, colour type {colour}, "
                        f"interlace {interlace} (want 8-bit RGBA, not interlaced)")
    raw = zlib.decompress(bytes(compressed))
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise IconError("PNG pixel data has the wrong length")
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(4, stride):
                line[i] = (line[i] + line[i - 4]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - 4] if i >= 4 else 0
                upper_left = previous[i - 4] if i >= 4 else 0
                line[i] = (line[i] + paeth(left, previous[i], upper_left)) & 0xFF
        elif kind != 0:
            raise IconError(f"unknown PNG filter {kind}")
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def encode_png(width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + row for row in rows)
    return (PNG_SIGNATURE
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon_bitmap(width, height, rows):
    """A 32-bit icon image: header, colour rows bottom-up in BGRA, then the
    one-bit mask (set where the pixel is fully transparent) for loaders
    that ignore alpha."""
    mask_stride = ((width + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def pack_icon(images):
    """images: list of (size, image bytes) in the order they are listed."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = bytearray()
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in a directory entry
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + bytes(entries) + b"".join(image for _, image in images)


def make_icon(rsvg_convert, svg_path):
    images = []
    for size in SIZES:
        width, height, rows = decode_png(render(rsvg_convert, svg_path, size))
        if (width, height) != (size, size):
            raise IconError(f"{svg_path} rendered at {width}x{height}, wanted {size}x{size}")
        if size >= 256:
            images.append((size, encode_png(width, height, rows)))
        else:
            images.append((size, icon_bitmap(width, height, rows)))
    return pack_icon(images)


def make_png(rsvg_convert, svg_path, size):
    width, height, rows = decode_png(render(rsvg_convert, svg_path, size))
    if (width, height) != (size, size):
        raise IconError(f"{svg_path} rendered at {width}x{height}, wanted {size}x{size}")
    return encode_png(width, height, rows)


def main(argv):
    parser = argparse.ArgumentParser(description="Draws an SVG picture as a Windows .ico file or one PNG.")
    parser.add_argument("--rsvg-convert", default="rsvg-convert")
    parser.add_argument("--png", type=int, metavar="SIZE", help="one PNG of SIZE x SIZE pixels instead of an icon")
    parser.add_argument("svg")
    parser.add_argument("out")
    args = parser.parse_args(argv)
    try:
        if args.png is not None:
            data = make_png(args.rsvg_convert, args.svg, args.png)
        else:
            data = make_icon(args.rsvg_convert, args.svg)
    except IconError as err:
        print(f"make_ico: {err}", file=sys.stderr)
        return 1
    # Written in one piece after everything succeeded, so a failed run
    # leaves no half file for the next build to take as up to date.
    temporary = args.out + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
