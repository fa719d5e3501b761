#!/usr/bin/env python3
"""Plots a spectrogram image made by mdctgram with axes a person can read.

    plot_spectrogram.py IMAGE.tga OUT.png --rate 44100 [--colormap magma]
                        [--from SECONDS] [--to SECONDS] [--title TEXT]

Time runs left to right in seconds (row k starts at sample 400 k), frequency
bottom to top in Hz (the 1024 columns span 0 to a quarter of the rate), and
the colour bar is in the image's own units: level = round(46 ln |c|), 46
steps per factor e, about 32 per doubling.

The image is read through a memory map and reduced block by block (the
loudest value of each block of rows), so a 65,535-row image plots without
being loaded whole. Needs numpy and matplotlib (Debian: python3-numpy,
python3-matplotlib).
"""

import argparse
import math
import os
import sys

import numpy as np

HEADER_BYTES = 18
COLUMNS = 1024
HOP = 400
LEVELS_PER_E = 46
# Time columns drawn at most: one per pixel of the plot's width.
MAX_TIME_COLUMNS = 2000
ROWS_PER_READ = 4096


class ImageError(Exception):
    pass


def read_height(path):
    """The row count from the header, after checking that this is our layout."""
    with open(path, "rb") as f:
        header = f.read(HEADER_BYTES)
    if len(header) < HEADER_BYTES:
        raise ImageError(f"{path}: shorter than a TGA header")
    image_type, width, height, depth = header[2], header[12] | header[13] << 8, \
        header[14] | header[15] << 8, header[16]
    if image_type != 2 or width != COLUMNS or depth != 8:
        raise ImageError(f"{path}: not a spectrogram (type {image_type}, width {width}, "
                         f"{depth} bits per pixel)")
    size = os.path.getsize(path)
    if size != HEADER_BYTES + COLUMNS * height:
        raise ImageError(f"{path}: header says {height} rows, but the file is {size} bytes")
    return height


def reduced_rows(rows, first, last, columns):
    """Rows first..last-1 in `columns` blocks, each block its maximum."""
    edges = np.linspace(first, last, columns + 1).round().astype(np.int64)
    out = np.empty((columns, COLUMNS), dtype=np.uint8)
    for i in range(columns):
        start, stop = edges[i], max(edges[i + 1], edges[i] + 1)
        block = np.zeros(COLUMNS, dtype=np.uint8)
        for chunk in range(start, stop, ROWS_PER_READ):
            part = rows[chunk:min(stop, chunk + ROWS_PER_READ)]
            np.maximum(block, part.max(axis=0), out=block)
        out[i] = block
    return out


def plot(path, out_path, rate, colormap="magma", start=None, stop=None, title=None):
    """Writes the plot to out_path and returns the matplotlib figure."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    height = read_height(path)
    if height == 0:
        raise ImageError(f"{path}: the image has no rows")
    rows = np.memmap(path, dtype=np.uint8, mode="r", offset=HEADER_BYTES,
                     shape=(height, COLUMNS))
    seconds_per_row = HOP / rate
    first = 0 if start is None else min(height - 1, max(0, int(start / seconds_per_row)))
    last = height if stop is None else min(height, math.ceil(stop / seconds_per_row))
    if last <= first:
        raise ImageError(f"{path}: nothing between {start} and {stop} s "
                         f"(the image covers {height * seconds_per_row:.3f} s)")
    columns = min(last - first, MAX_TIME_COLUMNS)
    picture = reduced_rows(rows, first, last, columns).T  # frequency up, time across

    fig, ax = plt.subplots(figsize=(10, 5), dpi=100, constrained_layout=True)
    shown = ax.imshow(picture, origin="lower", aspect="auto", cmap=colormap,
                      vmin=0, vmax=255, interpolation="antialiased",
                      extent=(first * seconds_per_row, last * seconds_per_row, 0, rate / 4))
    ax.set_xlabel("time (s)")
    ax.set_ylabel("frequency (Hz)")
    ax.set_title(title if title is not None else
                 f"{os.path.basename(path)}: {height} rows at {rate:g} Hz")
    bar = fig.colorbar(shown, ax=ax)
    bar.set_label("level = round(46 ln |c|): 46 per factor e, ~32 per doubling")
    fig.savefig(out_path)
    return fig


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", help="spectrogram image (TGA) made by mdctgram")
    parser.add_argument("output", help="PNG file to write")
    parser.add_argument("--rate", type=float, required=True,
                        help="sampling rate of the samples, in Hz")
    parser.add_argument("--colormap", default="magma", help="matplotlib colour map")
    parser.add_argument("--from", dest="start", type=float, help="first second shown")
    parser.add_argument("--to", dest="stop", type=float, help="last second shown")
    parser.add_argument("--title", help="title above the plot")
    args = parser.parse_args(argv)
    if args.rate <= 0:
        parser.error("--rate must be positive")
    try:
        plot(args.image, args.output, args.rate, args.colormap, args.start, args.stop,
             args.title)
    except (OSError, ImageError, ValueError) as error:
        print(f"plot_spectrogram: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
