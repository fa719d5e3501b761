"""The cells of a picture, every one made by mdctgram.

One deep conversion per signal (a channel, or a mix of them) gives every
coefficient of every frame, 0 to half the rate, at its exact deep level.
The recording is converted in segments of Request.segment_rows rows, each
signal on its own: segment s is fed the samples from its first row's start
to its last row's frame end, and keeps its first segment_rows rows, so its
rows are exactly those of one conversion of the whole recording (frame k
covers samples 400 k ... 400 k + 4095), however long it is.

Segments run on every core, each read from the recording's file when its
turn comes; every segment's rows are reduced to the picture's columns (the
loudest cell per pixel) and dropped at once: memory stays flat in the
recording's length. A comparison sees both recordings' rows of a segment
side by side, cell by cell, before they are reduced.
"""
import os
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import BinaryIO, Callable, List, Literal, Optional, Protocol, Sequence, Tuple

import numpy as np

from . import files, levels, npy, processes
from .axes import Axis
from .errors import InputError
from .geometry import COEFFICIENTS, FRAME, HALF_FRAME, HOP, IMAGE_BINS, LEVEL_OF_ONE, TGA_HEADER

SEGMENT_ROWS = 16384
SEGMENT_TAIL = FRAME - HOP  # samples past the start of a segment's next row
INT16_MIN = -32768
INT16_MAX = 32767
Band = Literal["full", "quarter"]


class FrameSource(Protocol):
    """Sample frames (samples x channels, int16) read as they are asked for."""

    def __len__(self) -> int: ...

    def __getitem__(self, frames: slice) -> np.ndarray: ...


SignalOf = Callable[[np.ndarray], np.ndarray]  # sample frames to one int16 signal


@dataclass
class Signal:
    """One signal drawn: a channel, a mix or a difference of channels."""
    name: str
    of: Optional[SignalOf]  # None for an image's cells


@dataclass
class Request:
    """What to show."""
    signals: List[Signal]
    band: Band = "full"
    gain_db: float = 0.0
    start: Optional[float] = None  # seconds
    stop: Optional[float] = None
    width: int = 1200  # picture columns
    range_db: float = levels.DEFAULT_RANGE_DB
    ceiling_db: float = levels.DEFAULT_CEILING_DB
    segment_rows: int = SEGMENT_ROWS


@dataclass
class Cells:
    """One signal's deep levels reduced to the picture's columns (columns x
    COEFFICIENTS, uint16): the loudest cell of each column and coefficient."""
    name: str
    levels: np.ndarray
    lock: threading.Lock = field(default_factory=threading.Lock, repr=False)


@dataclass
class Spectrum:
    """Everything a picture shows."""
    rate: float
    cells: List[Cells]
    time_axis: Axis
    bins: int  # coefficients shown, from the lowest
    gain_db: float
    range_db: float = levels.DEFAULT_RANGE_DB
    ceiling_db: float = levels.DEFAULT_CEILING_DB
    clipped: int = 0  # samples that the gain clipped
    samples: int = 0  # sample frames in the recording

    def bin_axis(self, pixels: int) -> Axis:
        """The frequency axis over `pixels`: bin b at (b + 1/2) rate / 4096,
        from 0 to the top of the band."""
        spacing = self.rate / FRAME
        return Axis(spacing, spacing / 2, 0, self.bins, 0.0, self.top_frequency(), pixels)

    def top_frequency(self) -> float:
        return self.bins * self.rate / FRAME

    def bin_frequencies(self) -> np.ndarray:
        return (np.arange(self.bins) + 0.5) * self.rate / FRAME

    def shown_levels(self, signal: int) -> np.ndarray:
        return self.cells[signal].levels[:, :self.bins]

    def decibels(self, signal: int) -> np.ndarray:
        """The loudest cell of each column and bin in dBFS (columns x bins);
        -inf for digital silence."""
        return levels.db_of_level(self.shown_levels(signal), self.gain_db)


def apply_gain(signal: np.ndarray, factor: float,
               counted: Optional[int] = None) -> Tuple[np.ndarray, int]:
    """The signal times `factor`, rounded; returns it and the samples among
    the first `counted` (all by default) that it clipped."""
    scaled = np.rint(signal * factor)
    part = scaled[:counted]
    clipped = int(np.count_nonzero((part < INT16_MIN) | (part > INT16_MAX)))
    return np.clip(scaled, INT16_MIN, INT16_MAX).astype(np.int16), clipped


class Converter:
    """Runs mdctgram on samples in memory. They go to it as a file (read
    without waiting, faster than a pipe), and it writes its deep output to a
    file of its own as standard output (it rewrites the header there); both
    are unlinked temporary files, which nothing can leave behind."""

    def __init__(self, program: str, workers: int) -> None:
        self.program = program
        self.workers = workers

    def rows_of(self, samples: np.ndarray, max_of: int = 1) -> np.ndarray:
        """The deep levels of every frame of `samples` (rows x COEFFICIENTS),
        or the loudest of every max_of consecutive frames'."""
        command = [self.program, "--format", "npy", "--max-of", str(max_of), "-", "-"]
        with files.scratch() as output:
            with files.scratch() as stdin:
                self.write_samples(samples, stdin)
                process = processes.start(command,
                                          stdin=stdin, stdout=output, stderr=subprocess.PIPE)
            said = process.stderr.read().decode("utf-8", "replace")
            process.stderr.close()
            if process.wait() != 0:
                raise self.failure(said, process.returncode, len(samples))
            return npy.read_rows(output, "the converter's output")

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
        run at once, each of `samples` samples and their rows."""
        rows = -(-samples // HOP)
        return files.folder_full("the conversion", self.workers * (
            2 * samples + 2 * COEFFICIENTS * rows))

    def failure(self, said: str, status: int, samples: int) -> InputError:
        lines = [line for line in said.replace("\r", "\n").splitlines()
                 if line.startswith("mdctgram:")]
        if status < 0 and processes.CHILDREN.stopped:
            return InputError("the conversion was stopped")
        if (any("space" in line for line in lines)
                or files.free_space() < 2 * COEFFICIENTS * samples // HOP):
            return self.full(samples)
        return InputError(lines[-1] if lines else f"mdctgram failed ({status})")


def new_cells(names: Sequence[str], width: int) -> List[Cells]:
    return [Cells(name, np.zeros((width, COEFFICIENTS), dtype=np.uint16)) for name in names]


def reduce_rows(cells: Cells, axis: Axis, rows: np.ndarray, first_row: int) -> None:
    """Raises `cells` to the loudest of `rows` (rows first_row ...) per column."""
    with cells.lock:
        axis.reduce_into(cells.levels, rows, first_row, axis=0)


def time_axis(request: Request, rate: float, samples: int, first_row: int,
              complete_rows: Optional[int] = None, origin: int = 0) -> Axis:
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


def first_row_shown(request: Request, rate: float, origin: int = 0) -> int:
    if request.start is None:
        return 0
    return max(0, int((request.start * rate - origin - HALF_FRAME) // HOP))


def rows_needed(request: Request, rate: float, origin: int = 0) -> Optional[int]:
    """The rows up to the last one shown (None: every row)."""
    if request.stop is None:
        return None
    return max(1, int(np.ceil((request.stop * rate - origin - HALF_FRAME) / HOP)) + 2)


RowsConsumer = Callable[[int, int, List[np.ndarray]], None]


@dataclass
class Run:
    """One run of the segments of one or more aligned recordings: every
    signal of each converted segment by segment, reduced into its cells.

    With max_of K > 1 the converter gives the loudest cells of K frames per
    row, and the time axis's items are those rows: blocks of K frames from
    first_row on, one per picture column."""
    recordings: Sequence[FrameSource]
    request: Request
    axis: Axis
    first_row: int  # the frames converted: first_row ... end_row - 1
    end_row: int
    end_sample: int  # samples converted, from the recordings' first
    program: str
    max_of: int = 1
    consume: Optional[RowsConsumer] = None  # sees every segment's rows of all recordings

    def __post_init__(self) -> None:
        names = [signal.name for signal in self.request.signals]
        self.cells = [new_cells(names, self.axis.pixels) for _ in self.recordings]
        self.converter = Converter(self.program, workers())
        # Segments hold whole blocks.
        self.segment_rows = self.max_of * max(1, self.request.segment_rows // self.max_of)

    def segment_signal(self, recording: FrameSource, first: int,
                       signal: int) -> Tuple[np.ndarray, int]:
        """One signal's samples for the segment from sample `first`, after
        the gain; returns them and the samples of its own stretch (not the
        next segment's) that the gain clipped."""
        stride = HOP * self.segment_rows
        part = recording[first:min(self.end_sample, first + stride + SEGMENT_TAIL)]
        of = self.request.signals[signal].of
        assert of is not None
        samples = np.array(of(part), dtype=np.int16)
        del part  # all channels: only the signal is kept
        factor = 10 ** (self.request.gain_db / 20)
        if factor == 1:
            return samples, 0
        return apply_gain(samples, factor, stride)

    def segment(self, first: int, signal: int) -> int:
        """Converts one segment of one signal of every recording; returns
        the samples the gain clipped."""
        first_row = first // HOP
        keep = -(-min(self.segment_rows, max(0, self.end_row - first_row)) // self.max_of)
        item = first_row if self.max_of == 1 else (first_row - self.first_row) // self.max_of
        clipped = 0
        rows_of_all = []
        for recording, cells in zip(self.recordings, self.cells):
            samples, count = self.segment_signal(recording, first, signal)
            clipped += count
            rows = self.converter.rows_of(samples, self.max_of)[:keep]
            del samples
            reduce_rows(cells[signal], self.axis, rows, item)
            rows_of_all.append(rows)
        if self.consume is not None:
            self.consume(signal, first_row, rows_of_all)
        return clipped

    def run(self) -> int:
        """Every segment of every signal, on every core; the samples the
        gain clipped."""
        stride = HOP * self.segment_rows
        with worker_pool() as pool:
            futures = [pool.submit(self.segment, first, signal)
                       for first in range(self.first_row * HOP, self.end_sample, stride)
                       for signal in range(len(self.request.signals))]
            try:
                return sum(future.result() for future in futures)
            except BaseException:
                # No segment starts after a failure, and those running end at once.
                processes.CHILDREN.stop()
                pool.shutdown(wait=True, cancel_futures=True)
                processes.CHILDREN.resume()
                raise


def workers() -> int:
    return os.cpu_count() or 2


def worker_pool() -> ThreadPoolExecutor:
    return ThreadPoolExecutor(max_workers=workers())


def bins_of(request: Request) -> int:
    return COEFFICIENTS if request.band == "full" else COEFFICIENTS // 2


def end_sample_of(end_row: int, samples: int) -> int:
    return min(samples, (end_row - 1) * HOP + FRAME)


MIN_BLOCK = 8  # frames per column from which on the converter takes the maxima


def block_axis(rate: float, first_row: int, rows: int, block: int) -> Axis:
    """A time axis of one column per block of `block` frames from first_row
    on, each column spanning exactly its frames' centres."""
    spacing = block * HOP / rate
    offset = (HALF_FRAME + first_row * HOP + (block - 1) * HOP / 2) / rate
    columns = -(-rows // block)
    return Axis(spacing, offset, 0, columns, offset - spacing / 2,
                offset - spacing / 2 + columns * spacing, columns)


def convert(frames: FrameSource, rate: float, request: Request, program: str) -> Spectrum:
    """The cells of the picture of `frames`, read segment by segment. Where
    a column would hold MIN_BLOCK frames or more, the columns are blocks of
    a whole number of frames (as many columns as that allows, up to the
    width asked for), whose maxima the converter finds."""
    first_row = first_row_shown(request, rate)
    axis = time_axis(request, rate, len(frames), first_row, rows_needed(request, rate))
    end_row = axis.end
    block = -(-(end_row - first_row) // request.width)
    if block >= MIN_BLOCK:
        axis = block_axis(rate, first_row, end_row - first_row, block)
    else:
        block = 1
    run = Run([frames], request, axis, first_row, end_row, end_sample_of(end_row, len(frames)),
              program, block)
    clipped = run.run()
    return Spectrum(rate, run.cells[0], axis, bins_of(request), request.gain_db,
                    request.range_db, request.ceiling_db, clipped, len(frames))


def image_spectrum(path: str, rate: float, request: Request) -> Spectrum:
    """The cells of an 8-bit image mdctgram made: level L as the deep level
    32768 + L (L = 0 stands for |c| = 1 and below, silence included)."""
    height = image_height(path)
    rows = np.memmap(path, dtype=np.uint8, mode="r", offset=TGA_HEADER,
                     shape=(height, IMAGE_BINS))
    axis = time_axis(request, rate, height * HOP, 0)
    image = np.zeros((request.width, IMAGE_BINS), dtype=np.uint8)
    for first in range(0, height, request.segment_rows):
        axis.reduce_into(image, np.asarray(rows[first:first + request.segment_rows]), first,
                         axis=0)
    cells = new_cells([request.signals[0].name], request.width)
    cells[0].levels[:, :IMAGE_BINS] = image.astype(np.uint16) + LEVEL_OF_ONE
    return Spectrum(rate, cells, axis, IMAGE_BINS, 0.0, request.range_db, request.ceiling_db,
                    0, height * HOP)


def image_height(path: str) -> int:
    """The rows of an image of mdctgram's, after checking its layout: no
    identification field or colour map, type 2, 1024 pixels of 8 bits."""
    with open(path, "rb") as image:
        header = image.read(TGA_HEADER)
        size = os.fstat(image.fileno()).st_size
    if (len(header) < TGA_HEADER or header[0:3] != b"\x00\x00\x02"
            or header[12:14] != b"\x00\x04" or header[16] != 8):
        raise InputError(f"{path}: not an image made by mdctgram")
    height = header[14] | header[15] << 8
    if size != TGA_HEADER + IMAGE_BINS * height:
        raise InputError(f"{path}: its header says {height} rows, but the file holds "
                         f"{(size - TGA_HEADER) / IMAGE_BINS:g}")
    if height == 0:
        raise InputError(f"{path}: the image has no rows")
    return height
