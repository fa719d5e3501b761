"""The cells of a picture, every one made by mdctgram.

The recording is converted in segments of SEGMENT_ROWS rows, each channel
(or mix) on its own: segment s is fed the samples from its first row's start
to its last row's frame end, and keeps its first SEGMENT_ROWS rows, so its
rows are exactly those of one conversion of the whole recording (frame k
covers samples 400 k ... 400 k + 4095), however long it is.

Upper band. The converter keeps the 1024 lowest of 2048 coefficients, 0 to a
quarter of the rate. The samples multiplied by (-1)^n (n counted from the
recording's start) have every frequency f moved to rate/2 - f: their image,
read right to left, is the band from a quarter to half the rate, with the
same frames, window and level scale. Together the two images give 2048 bins
of rate/4096 each, bin b at (b + 1/2) rate / 4096.

Wide levels. Where an image saturates (level 255), the same samples divided
by 256 are converted too, and their cells stand in for the saturated ones.

Segments run on every core, each read from the recording's file when its
turn comes, and every image is reduced to the picture's columns and deleted
at once: memory stays flat in the recording's length.
"""
import os
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from typing import BinaryIO

import numpy as np

from . import files, levels, processes
from .axes import Axis
from .errors import InputError

HOP = 400
FRAME = levels.FRAME
HALF_FRAME = FRAME // 2
BINS = 1024  # bins of one image
HEADER = 18
SEGMENT_ROWS = 16384
SEGMENT_TAIL = FRAME - HOP  # samples past the start of a segment's next row
INT16_MIN = -32768
INT16_MAX = 32767


@dataclass
class Request:
    """What to show."""
    panels: list  # (name, function from sample frames to one int16 signal)
    full_band: bool
    wide_levels: bool
    gain_db: float
    start: float  # seconds, or None
    stop: float
    width: int


@dataclass
class Cells:
    """One panel's cells, reduced to the picture's columns: levels of the
    image and, where it saturated, of the quiet image (0 elsewhere)."""
    name: str
    native: np.ndarray  # columns x bins, uint8
    quiet: np.ndarray


@dataclass
class Spectrum:
    """Everything a picture shows."""
    rate: float
    cells: list
    time_axis: Axis
    bins: int
    gain_db: float
    wide_levels: bool
    clipped: int = 0  # samples that the gain clipped
    samples: int = 0  # sample frames in the recording

    def bin_axis(self, pixels):
        """The frequency axis over `pixels`: bin b at (b + 1/2) rate / 4096,
        from 0 to the top of the band."""
        spacing = self.rate / FRAME
        return Axis(spacing, spacing / 2, 0, self.bins, 0.0, self.top_frequency(), pixels)

    def top_frequency(self):
        return self.bins * self.rate / FRAME

    def bin_frequencies(self):
        return (np.arange(self.bins) + 0.5) * self.rate / FRAME

    def decibels(self, panel):
        """The loudest cell of each column and bin in dBFS (columns x bins)."""
        return decibels(self.cells[panel].native, self.cells[panel].quiet,
                        self.wide_levels, self.gain_db)


def decibels(native, quiet, wide, gain_db):
    """dBFS of reduced cells: a saturated image cell gives way to its quiet
    cell (never read below the saturation it stands for)."""
    db = levels.db_of_level(native.astype(np.float64), 1, gain_db)
    if wide:
        saturated = native == levels.TOP_LEVEL
        stand_in = np.maximum(levels.db_of_level(quiet.astype(np.float64),
                                                 levels.QUIET_DIVISOR, gain_db),
                              levels.native_top_db(gain_db))
        db = np.where(saturated, stand_in, db)
    return db


# Signals made from a segment's samples for a conversion. The segment's
# first sample is the recording's sample 400 k: an even index.

def mirror(samples):
    """Samples times (-1)^n, in place: every frequency f moved to rate/2 - f.
    -32768 has no opposite in 16 bits and becomes 32767."""
    odd = samples[1::2]
    np.negative(odd, out=odd)
    odd[odd == INT16_MIN] = INT16_MAX


QUIET_BLOCK = 1 << 20  # samples scaled at a time: a small temporary
QUIET_SHIFT = levels.QUIET_DIVISOR.bit_length() - 1  # the divisor is 2^QUIET_SHIFT
QUIET_HALF = 1 << (QUIET_SHIFT - 1)


def quietened(samples):
    """Samples / 256, rounded to the nearest, ties to even, in integers:
    floor((x + 127 + b) / 256) with b the parity of floor(x / 256), which
    lifts a half onto the next quotient only when that one is even."""
    out = np.empty_like(samples)
    for first in range(0, len(samples), QUIET_BLOCK):
        x = samples[first:first + QUIET_BLOCK].astype(np.int32)
        parity = (x >> QUIET_SHIFT) & 1
        x += QUIET_HALF - 1
        x += parity
        x >>= QUIET_SHIFT
        out[first:first + QUIET_BLOCK] = x
    return out


def apply_gain(signal, factor, counted=None):
    """The signal times `factor`, rounded; returns it and the samples among
    the first `counted` (all by default) that it clipped."""
    scaled = np.rint(signal * factor)
    part = scaled[:counted]
    clipped = int(np.count_nonzero((part < INT16_MIN) | (part > INT16_MAX)))
    return np.clip(scaled, INT16_MIN, INT16_MAX).astype(np.int16), clipped


class Converter:
    """Runs mdctgram on samples in memory. They go to it as a file (read
    without waiting, faster than a pipe), and it writes the image to a file
    of its own as standard output (it rewrites the header there); both are
    unlinked temporary files, which nothing can leave behind."""

    def __init__(self, program: str, workers: int) -> None:
        self.program = program
        self.workers = workers

    def image_of(self, samples: np.ndarray) -> BinaryIO:
        """An open file holding the image of `samples`."""
        image = files.scratch()
        try:
            with files.scratch() as stdin:
                self.write_samples(samples, stdin)
                process = processes.start([self.program, "-", "-"], stdin=stdin,
                                          stdout=image, stderr=subprocess.PIPE)
            said = process.stderr.read().decode("utf-8", "replace")
            process.stderr.close()
            if process.wait() != 0:
                raise self.failure(said, process.returncode, len(samples))
            return image
        except BaseException:
            image.close()
            raise

    def write_samples(self, samples: np.ndarray, stdin: BinaryIO) -> None:
        try:
            samples.astype("<i2", copy=False).tofile(stdin)
            stdin.seek(0)
        except OSError as error:
            if files.is_full(error):
                raise self.full(len(samples)) from None
            raise

    def full(self, samples: int) -> InputError:
        """The line for a temporary folder too full for the conversions that
        run at once, each of `samples` samples and their image."""
        rows = -(-samples // HOP)
        return files.folder_full("the conversion",
                                 self.workers * (2 * samples + HEADER + BINS * rows))

    def failure(self, said: str, status: int, samples: int) -> InputError:
        lines = [line for line in said.replace("\r", "\n").splitlines()
                 if line.startswith("mdctgram:")]
        if status < 0 and processes.CHILDREN.stopped:
            return InputError("the conversion was stopped")
        if any("space" in line for line in lines) or files.free_space() < BINS * samples // HOP:
            return self.full(samples)
        return InputError(lines[-1] if lines else f"mdctgram failed ({status})")


def header_of(image: BinaryIO, name: str) -> tuple:
    """An image's header, and the rows it counts."""
    image.seek(0)
    header = image.read(HEADER)
    if len(header) < HEADER:
        raise InputError(f"{name}: not an image made by mdctgram")
    return header, header[14] | header[15] << 8


def read_rows(image: BinaryIO, keep_rows: int) -> np.ndarray:
    """The first keep_rows rows of an image (all rows if it has fewer). One
    read of the whole is faster here than mapping it page by page."""
    count = min(header_of(image, "the converter's image")[1], keep_rows)
    if count == 0:
        return np.zeros((0, BINS), dtype=np.uint8)
    rows = np.fromfile(image, dtype=np.uint8, count=count * BINS)
    if len(rows) < count * BINS:
        raise InputError("the converter's image is shorter than its header says")
    return rows.reshape(count, BINS)


class Panel:
    """The reduced cells of one panel and band: the images' levels, and the
    quiet images' where those saturated. Segments may reach it at once."""

    def __init__(self, width):
        self.native = np.zeros((width, BINS), dtype=np.uint8)
        self.quiet = np.zeros((width, BINS), dtype=np.uint8)
        self.lock = threading.Lock()


class Conversions:
    """The conversions of one picture and the panels they are reduced into."""

    def __init__(self, request, program, time_axis):
        self.request = request
        self.converter = Converter(program, workers())
        self.time_axis = time_axis
        self.bands = 2 if request.full_band else 1
        self.panels = [[Panel(request.width) for _ in range(self.bands)]
                       for _ in request.panels]

    def convert_samples(self, samples, first_row, panel):
        """Every conversion of one panel's samples from row first_row on
        (mirrored in place for the upper band)."""
        for band in range(self.bands):
            if band:
                mirror(samples)
            self.convert_band(samples, first_row, panel, band)

    def convert_band(self, samples, first_row, panel, band):
        """Converts one panel's samples for one band (the caller mirrors
        them for the upper band) and reduces the images into the panel;
        returns their rows: (rows, quiet rows or None)."""
        cells = self.panels[panel][band]
        rows = self.reduced_rows(self.converter.image_of(samples), first_row, cells.native,
                                 cells.lock)
        quiet = None
        if self.request.wide_levels and rows.max(initial=0) == levels.TOP_LEVEL:
            quiet = self.reduced_rows(self.converter.image_of(quietened(samples)), first_row,
                                      cells.quiet, cells.lock)
        return rows, quiet

    def reduced_rows(self, image, first_row, accumulator, lock):
        """Reads an image, closes it (which frees it) and reduces its rows
        into a panel; returns the rows."""
        with image:
            rows = read_rows(image, SEGMENT_ROWS)
        with lock:
            self.time_axis.reduce_into(accumulator, rows, first_row, axis=0)
        return rows

    def cells(self, names):
        # The mirrored image's bin b is the recording's bin 2047 - b.
        return [Cells(name, join_bands([band.native for band in bands]),
                      join_bands([band.quiet for band in bands]))
                for name, bands in zip(names, self.panels)]


def join_bands(images):
    if len(images) == 1:
        return images[0]
    return np.concatenate([images[0], images[1][:, ::-1]], axis=1)


def time_axis(request, rate, samples, first_row, complete_rows=None, origin=0):
    """The picture's columns over the rows shown: the rows of `samples`
    samples (a frame starts at every 400th), or only the first
    `complete_rows` where reading stopped early. The first sample is at
    `origin` samples of the time axis."""
    rows = -(-samples // HOP)
    if complete_rows is not None:
        rows = min(rows, complete_rows)
    start = origin / rate if request.start is None else request.start
    stop = (origin + samples) / rate if request.stop is None else request.stop
    if stop <= start:
        raise InputError(f"nothing to show between {start:g} s and {stop:g} s "
                         f"(the recording lasts {(origin + samples) / rate:.3f} s)")
    end_row = max(first_row + 1, rows)
    return Axis(HOP / rate, (HALF_FRAME + origin) / rate, first_row, end_row, start, stop,
                request.width)


def first_row_shown(request, rate, origin=0):
    if request.start is None:
        return 0
    return max(0, int((request.start * rate - origin - HALF_FRAME) // HOP))


def rows_needed(request, rate, origin=0):
    """The rows up to the last one shown (None: every row)."""
    if request.stop is None:
        return None
    return max(1, int(np.ceil((request.stop * rate - origin - HALF_FRAME) / HOP)) + 2)


def segment_stride():
    """Samples from one segment's first row to the next's."""
    return HOP * SEGMENT_ROWS


def segment_signal(frames, first, end_sample, request, panel):
    """One panel's signal for the segment from sample `first`, after the
    gain; returns it and the samples of its own stretch (not the next
    segment's) that the gain clipped."""
    part = frames[first:min(end_sample, first + segment_stride() + SEGMENT_TAIL)]
    signal = np.array(request.panels[panel][1](part), dtype=np.int16)
    del part  # all channels: only the signal is kept
    factor = 10 ** (request.gain_db / 20)
    if factor == 1:
        return signal, 0
    return apply_gain(signal, factor, segment_stride())


def each_segment(pool, first_row, end_sample, panels, task):
    """task(first sample, panel) for every segment and panel, on the pool;
    the list of their results."""
    futures = [pool.submit(task, first, panel)
               for first in range(first_row * HOP, end_sample, segment_stride())
               for panel in range(panels)]
    try:
        return [future.result() for future in futures]
    except BaseException:
        # No segment starts after a failure, and those running end at once.
        processes.CHILDREN.stop()
        pool.shutdown(wait=True, cancel_futures=True)
        processes.CHILDREN.resume()
        raise


def workers():
    return os.cpu_count() or 2


def worker_pool():
    return ThreadPoolExecutor(max_workers=workers())


def convert(source, request, program):
    """The cells of the picture of `source`, its samples read segment by
    segment from its file."""
    frames = source.frames
    first_row = first_row_shown(request, source.rate)
    axis = time_axis(request, source.rate, len(frames), first_row,
                     rows_needed(request, source.rate))
    end_sample = min(len(frames), (axis.end - 1) * HOP + FRAME)
    with worker_pool() as pool:
        work = Conversions(request, program, axis)

        def convert_part(first, panel):
            signal, clipped = segment_signal(frames, first, end_sample, request, panel)
            work.convert_samples(signal, first // HOP, panel)
            return clipped

        clipped = sum(each_segment(pool, first_row, end_sample, len(request.panels),
                                   convert_part))
        names = [name for name, _ in request.panels]
        return Spectrum(source.rate, work.cells(names), axis, bins_of(request),
                        request.gain_db, request.wide_levels, clipped, len(frames))


def bins_of(request):
    return BINS * (2 if request.full_band else 1)


def image_spectrum(source, request):
    """The cells of an image mdctgram made, as they stand."""
    height = image_height(source.path)
    rows = np.memmap(source.path, dtype=np.uint8, mode="r", offset=HEADER,
                     shape=(height, BINS))
    axis = time_axis(request, source.rate, height * HOP, 0)
    native = np.zeros((request.width, BINS), dtype=np.uint8)
    for first in range(0, height, SEGMENT_ROWS):
        axis.reduce_into(native, np.asarray(rows[first:first + SEGMENT_ROWS]), first, axis=0)
    cells = [Cells(request.panels[0][0], native, np.zeros_like(native))]
    return Spectrum(source.rate, cells, axis, BINS, 0.0, False, 0, height * HOP)


def image_height(path):
    """The rows of an image of mdctgram's, after checking its layout: no
    identification field or colour map, type 2, 1024 pixels of 8 bits."""
    with open(path, "rb") as image:
        header, height = header_of(image, path)
        size = os.fstat(image.fileno()).st_size
    if header[0:3] != b"\x00\x00\x02" or header[12:14] != b"\x00\x04" or header[16] != 8:
        raise InputError(f"{path}: not an image made by mdctgram")
    if size != HEADER + BINS * height:
        raise InputError(f"{path}: its header says {height} rows, but the file holds "
                         f"{(size - HEADER) / BINS:g}")
    if height == 0:
        raise InputError(f"{path}: the image has no rows")
    return height
