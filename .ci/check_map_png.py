#!/usr/bin/env python3
"""Checks that each PNG file named is a drawing, not a blank page: several
colours that each cover a fair share of it, and a few percent of its pixels
inked (other than the white background). Reads the 8-bit RGB and RGBA files
that headless Chromium writes, with the standard library only.

    check_map_png.py FILE.png...
"""
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
MIN_INKED = 0.03         # of all pixels, not white
MIN_COLOURS = 3          # white among them
MIN_COLOUR_SHARE = 0.002  # a colour counts where it covers this much


def paeth(left, up, upleft):
    guess = left + up - upleft
    near_left, near_up, near_upleft = abs(guess - left), abs(guess - up), abs(guess - upleft)
    if near_left <= near_up and near_left <= near_upleft:
        return left
    return up if near_up <= near_upleft else upleft


def read_png(path):
    """The image's width, height, channels and its rows of bytes, unfiltered."""
    with open(path, "rb") as file:
        data = file.read()
    if not data.startswith(SIGNATURE):
        raise ValueError("not a PNG file")
    at, compressed, header = len(SIGNATURE), b"", None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunk = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            compressed += chunk
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace != 0:
        raise ValueError("not 8-bit RGB or RGBA without interlacing")
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(compressed)
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise ValueError("image data of the wrong size")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        method, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            upleft = previous[i - channels] if i >= channels else 0
            up = previous[i]
            if method == 1:
                line[i] = (line[i] + left) & 0xFF
            elif method == 2:
                line[i] = (line[i] + up) & 0xFF
            elif method == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif method == 4:
                line[i] = (line[i] + paeth(left, up, upleft)) & 0xFF
            elif method != 0:
                raise ValueError("unknown filter %d" % method)
        rows.append(line)
        previous = line
    return width, height, channels, rows


def problem(path):
    """What makes the file blank, or None."""
    width, height, channels, rows = read_png(path)
    counts = {}
    for line in rows:
        for x in range(0, width * channels, channels):
            colour = bytes(line[x:x + 3])
            counts[colour] = counts.get(colour, 0) + 1
    pixels = width * height
    inked = pixels - counts.get(b"\xff\xff\xff", 0)
    colours = sum(1 for count in counts.values() if count >= MIN_COLOUR_SHARE * pixels)
    print("%s: %dx%d, %.1f%% inked, %d colours over %.1f%% each"
          % (path, width, height, 100 * inked / pixels, colours, 100 * MIN_COLOUR_SHARE))
    if inked < MIN_INKED * pixels:
        return "only %.1f%% of the pixels inked" % (100 * inked / pixels)
    if colours < MIN_COLOURS:
        return "only %d colours" % colours
    return None


def main(paths):
    failed = False
    for path in paths:
        try:
            why = problem(path)
        except (OSError, ValueError, zlib.error) as error:
            why = str(error)
        if why is not None:
            print("%s: blank: %s" % (path, why), file=sys.stderr)
            failed = True
    return 1 if failed or not paths else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
