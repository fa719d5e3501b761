"""The cells of a picture, every one made by mdctgram.

One deep conversion per signal (a channel, or a mix of them) gives every
coefficient of every frame, 0 to half the rate, at its exact deep level.
The recording is converted in segments of Request.segment_rows rows, each
signal on its own: segment s is fed the samples from its first row's start
to its last row's frame end, and keeps its first segment_rows rows, so its
rows are exactly those of one conversion of the whole recording (frame k
covers samples 400 k ... 400 k + 4095), however long it is.

Segments run on every core, their samples read from the recording's
stream in turn (source.Frames), each signal fed to its converter through a
pipe; every segment's rows are reduced to the picture's columns (the
loudest cell per pixel) and dropped at once: memory stays flat in the
recording's length. A comparison sees both recordings' full rows of a
segment side by side, cell by cell, before they are reduced (Run.consume).

A long recording's columns are whole blocks of frames whose maxima the
converter finds (--max-of): a few thousand rows however long it is, so
each signal has one converter for the whole recording (Stream), all fed
from one read of it into buffers made once, with no segments at all, its
deep stream read as the rows are made straight into the picture's cells
(deep_stream.Collector).

A signal that is a channel as it stands of 16-bit samples in a WAV or raw
file read where it is, with no gain, is not fed at all: its converter
reads its channel of the frames itself, from a descriptor of the file of
its own positioned at the first frame (mdctgram --channel K/N --frames
COUNT): the same samples, so the same rows, without their way through
the interpreter and a pipe.
"""
import fcntl
import os
import subprocess
import sys
import threading
from collections import deque
from dataclasses import dataclass, field
from typing import (TYPE_CHECKING, Any, BinaryIO, Callable, Deque, Iterable, Iterator, List,
                    Literal, Optional, Protocol, Sequence, Tuple)

import numpy as np
import numpy.typing as npt

from . import files, levels, npy, processes
from .axes import Axis
from .deep_stream import Collector, StraightInput, row_options
from .errors import InputError
from .geometry import COEFFICIENTS, FRAME, HALF_FRAME, HOP, IMAGE_BINS, LEVEL_OF_ONE, TGA_HEADER

if TYPE_CHECKING:  # the pool's module loads only for a run of segments (a long
    # recording's picture has none)
    from concurrent.futures import Future, ThreadPoolExecutor

Array = npt.NDArray[Any]  # numbers of any kind

SEGMENT_ROWS = 8192
FEED_FRAMES = 1 << 15  # sample frames read, de-interleaved and fed to a converter at a time
# How soon a thread that waits for the interpreter gets it while a long
# recording is fed beside other work (Python's default: 5 ms, in which the
# converters would drain their pipes and wait).
SHARED_SWITCH_S = 1e-4
SEGMENT_TAIL = FRAME - HOP  # samples past the start of a segment's next row
INT16_MIN = -32768
INT16_MAX = 32767
Band = Literal["full", "quarter"]


class FrameSource(Protocol):
    """A recording's sample frames (frames x channels, int16), read in
    order: a read may start again from the previous read's first frame."""
    length: Optional[int]  # None until the end of a stream is reached
    ended: bool

    def read(self, first: int, stop: int) -> Array: ...


class FrameStream(FrameSource, Protocol):
    """A recording's sample frames that can also be taken in order into a
    buffer that the caller reuses (source.Frames)."""
    channels: int

    def take(self, out: Array) -> int: ...

    def straight_from(self) -> Optional[Tuple[str, int]]: ...


SignalOf = Callable[[Array], Array]  # sample frames to one int16 signal


@dataclass
class Signal:
    """One signal drawn: a channel, a mix or a difference of channels."""
    name: str
    of: Optional[SignalOf]  # None for an image's cells
    channel: Optional[int] = None  # the channel (0-based) where it is one as it stands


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
    levels: Array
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

    def bin_frequencies(self) -> Array:
        return (np.arange(self.bins) + 0.5) * self.rate / FRAME

    def shown_levels(self, signal: int) -> Array:
        return self.cells[signal].levels[:, :self.bins]

    def decibels(self, signal: int) -> Array:
        """The loudest cell of each column and bin in dBFS (columns x bins);
        -inf for digital silence."""
        return levels.db_of_level(self.shown_levels(signal), self.gain_db)


def _apply_gain(signal: Array, factor: float,
                counted: Optional[int] = None) -> Tuple[Array, int]:
    """The signal times `factor`, rounded; returns it and the samples among
    the first `counted` (all by default) that it clipped."""
    scaled = np.rint(signal * factor)
    part = scaled[:counted]
    clipped = int(np.count_nonzero((part < INT16_MIN) | (part > INT16_MAX)))
    return np.clip(scaled, INT16_MIN, INT16_MAX).astype(np.int16), clipped


class Gain:
    """The gain applied to every signal's samples before converting, and
    the count of the samples it clipped."""

    def __init__(self, gain_db: float) -> None:
        self.factor = 10 ** (gain_db / 20)

    def applied(self, samples: Array, counted: int) -> Tuple[Array, int]:
        """The samples after the gain, and how many of the first `counted`
        it clipped (the samples themselves, and 0, at 0 dB)."""
        if self.factor == 1:
            return samples, 0
        return _apply_gain(samples, self.factor, max(0, counted))


def _one_signal(of: SignalOf, frames: Array, buffer: Array) -> Array:
    """One signal of `frames` as int16, de-interleaved into `buffer`."""
    samples = buffer[:len(frames)]
    np.copyto(samples, of(frames), casting="unsafe")
    return samples


PIPE_BYTES = 1 << 20  # the samples' pipe to a converter, where the system allows


class Converter:
    """Runs mdctgram on samples in memory (Feed: they go to it through a
    pipe, and it writes its deep output to a file in memory as standard
    output, where it rewrites the header, which nothing can leave behind)."""

    def __init__(self, program: str, workers: int) -> None:
        self.program = program
        self.workers = workers

    def rows_of(self, chunks: Iterable[Array], max_of: int = 1,
                every: int = 1) -> Array:
        """The deep levels of every frame of the samples given in `chunks`
        (int16, contiguous) (rows x COEFFICIENTS), or the loudest of every
        max_of consecutive frames', or those of every every-th frame only
        (frames 0, every, 2 every, ...; the others are not computed)."""
        feed = Feed(self, max_of, every)
        try:
            for chunk in chunks:
                feed.write(chunk)
            return feed.finish()
        finally:
            feed.close()

    def full(self, samples: int) -> InputError:
        """The line for a temporary folder too full for the conversions that
        run at once, each of `samples` samples and their rows."""
        rows = -(-samples // HOP)
        return files.folder_full("the conversion", self.workers * 2 * COEFFICIENTS * rows)

    def failure(self, said: str, status: int, samples: int) -> InputError:
        lines = [line for line in said.replace("\r", "\n").splitlines()
                 if line.startswith("mdctgram:")]
        if status < 0 and processes.CHILDREN.stopped:
            return InputError("the conversion was stopped")
        if any("space" in line for line in lines):
            return self.full(samples)
        return InputError(lines[-1] if lines else f"mdctgram failed ({status})")


F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def _in_memory() -> BinaryIO:
    """A file in memory (an unlinked temporary file where there are none)."""
    try:
        return os.fdopen(os.memfd_create("mdctgram-rows", os.MFD_CLOEXEC), "w+b")
    except (AttributeError, OSError):
        return files.scratch()


def _new_cells(names: Sequence[str], width: int) -> List[Cells]:
    return [Cells(name, np.zeros((width, COEFFICIENTS), dtype=np.uint16)) for name in names]


def _reduce_rows(cells: Cells, axis: Axis, rows: Array, first_row: int) -> None:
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


def _first_row_shown(request: Request, rate: float, origin: int = 0) -> int:
    if request.start is None:
        return 0
    return max(0, int((request.start * rate - origin - HALF_FRAME) // HOP))


def _rows_needed(request: Request, rate: float, origin: int = 0) -> Optional[int]:
    """The rows up to the last one shown (None: every row)."""
    if request.stop is None:
        return None
    return max(1, int(np.ceil((request.stop * rate - origin - HALF_FRAME) / HOP)) + 2)


Levels = npt.NDArray[np.uint16]  # deep levels: rows x COEFFICIENTS


@dataclass(frozen=True)
class Segment:
    """The rows of one stretch of frames: rows[recording][signal] holds
    frames first_row, first_row + every, ... of that signal (rows x
    COEFFICIENTS, uint16); `names` are the signals', in order."""
    first_row: int
    every: int
    names: Sequence[str]
    rows: Sequence[Sequence[Levels]]

    def of(self, name: str, recording: int = 0) -> Levels:
        """The rows of the signal named `name`."""
        return self.rows[recording][list(self.names).index(name)]


RowsConsumer = Callable[[Segment], None]
SignalRowsConsumer = Callable[[int, int, List[Levels]], None]  # signal, first row, rows of each


@dataclass
class Plan:
    """The frames a run converts and the picture's columns over them."""
    first_row: int
    axis: Axis


def plan(request: Request, rate: float, samples: int, origin: int = 0) -> Plan:
    """The rows shown of `samples` sample frames, from --from to --to, and
    the picture's columns over them; the first sample at `origin` samples
    of the time axis."""
    first_row = _first_row_shown(request, rate, origin)
    return Plan(first_row, time_axis(request, rate, samples, first_row,
                                     _rows_needed(request, rate, origin), origin))


@dataclass
class Run:
    """One run of the segments of one or more aligned recordings: every
    signal of each converted segment by segment, reduced into its cells.

    The recordings are read in order, each segment's samples by one thread
    at a time (the segments take turns); their conversions run side by
    side. With max_of K > 1 the converter gives the loudest cells of K
    frames per row, and the picture's columns are those rows, blocks of K
    frames from first_row on; their number follows the recordings' length,
    which a stream tells only at its end. With every S > 1 it gives the
    rows of frames first_row, first_row + S, ... only (for consume; the
    columns are those rows as with max_of).

    `consume` (the measures) sees every signal of every recording of a
    segment together, once all are converted: of every consume_every-th
    frame only, where it reads no more (copied, so that the rows it does
    not read are freed at once). `each_signal` (a page's keeper) sees each
    signal's rows of every recording as soon as they are made."""
    recordings: Sequence[FrameSource]
    request: Request
    axis: Optional[Axis]  # None: one column per block of max_of frames
    first_row: int  # the frames converted: first_row ... end_row - 1
    end_row: Optional[int]  # None: to the end of the recordings
    program: str
    max_of: int = 1
    columns: int = 1200  # columns of blocks first made room for
    consume: Optional[RowsConsumer] = None  # sees every segment's rows of all recordings
    every: int = 1  # the stride between the frames converted (with max_of 1)
    each_signal: Optional[SignalRowsConsumer] = None
    consume_every: int = 1  # the stride of the frames consume reads

    def __post_init__(self) -> None:
        names = [signal.name for signal in self.request.signals]
        width = self.axis.pixels if self.axis is not None else self.columns
        self.cells = [_new_cells(names, width) for _ in self.recordings]
        self.converter = Converter(self.program, workers())
        # Segments hold whole blocks, or whole strides.
        assert self.max_of == 1 or self.every == 1
        assert self.consume_every == 1 or self.every == 1
        self.frames_per_row = self.max_of * self.every
        self.segment_rows = self.frames_per_row * max(
            1, self.request.segment_rows // self.frames_per_row)
        # Where the converters may read their channels from the file itself.
        self.straight_start = self.straight_start_of()
        self.turn = 0  # the next segment to read its samples
        self.turns = threading.Condition()
        self.ended = False  # a recording ended within a segment read
        self.rows_read = 0  # rows from first_row on, as far as the recordings reach

    def straight_start_of(self) -> Optional[Tuple[str, int]]:
        """The file and the byte of its first frame, where one recording's
        16-bit samples are read as they stand, nothing read or watched yet,
        with no gain: its channels' converters read them themselves (the
        segments' reads still take every frame, as the bookkeeping needs);
        None: every signal is fed."""
        if len(self.recordings) != 1 or self.request.gain_db != 0:
            return None
        straight_from = getattr(self.recordings[0], "straight_from", None)
        if straight_from is None:
            return None
        where: Optional[Tuple[str, int]] = straight_from()
        return where

    def straight_input(self, signal: int, first: int, count: int) -> Optional[StraightInput]:
        """The converter's own read of `signal`'s `count` sample frames from
        frame `first` on, where it is a channel as it stands of a file the
        converters may read (straight_start); else None: it is fed."""
        channel = self.request.signals[signal].channel
        if self.straight_start is None or channel is None or count <= 0:
            return None
        path, offset = self.straight_start
        channels = self.recordings[0].channels  # type: ignore[attr-defined]
        return StraightInput(path, offset + first * channels * 2, channel, channels, count)

    def samples_of(self, index: int, first: int) -> List[Array]:
        """Segment `index`'s sample frames of every recording, read in turn."""
        stop = first + HOP * self.segment_rows + SEGMENT_TAIL
        if self.end_row is not None:
            stop = min(stop, (self.end_row - 1) * HOP + FRAME)
        with self.turns:
            while self.turn != index:
                self.turns.wait()
            try:
                parts = [recording.read(first, stop) for recording in self.recordings]
                count = min(len(part) for part in parts)
                if count < stop - first:
                    self.ended = True
                if count:  # a segment past the end reads nothing
                    self.rows_read = max(self.rows_read, first // HOP - self.first_row
                                         + min(-(-count // HOP), self.segment_rows))
            finally:
                self.turn += 1
                self.turns.notify_all()
        return [part[:count] for part in parts]

    def signal_of(self, part: Array, signal: int, clipped: List[int]) -> Iterator[Array]:
        """One signal's samples of a segment's frames, after the gain,
        FEED_FRAMES at a time in one buffer (no fresh pages for each
        segment); adds to clipped[0] the samples of the segment's own
        stretch (not the next one's) that the gain clipped."""
        of = self.request.signals[signal].of
        assert of is not None
        gain = Gain(self.request.gain_db)
        buffer = np.empty(FEED_FRAMES, dtype=np.int16)
        for start in range(0, len(part), FEED_FRAMES):
            samples = _one_signal(of, part[start:start + FEED_FRAMES], buffer)
            samples, count = gain.applied(samples, HOP * self.segment_rows - start)
            clipped[0] += count
            yield samples

    def segment(self, index: int) -> int:
        """Converts one segment of every signal of every recording; returns
        the samples the gain clipped."""
        first_row = self.first_row + index * self.segment_rows
        parts = self.samples_of(index, first_row * HOP)
        rows_left = self.segment_rows
        if self.end_row is not None:
            rows_left = min(rows_left, self.end_row - first_row)
        keep = -(-max(0, rows_left) // self.frames_per_row)
        item = first_row if self.frames_per_row == 1 else \
            (first_row - self.first_row) // self.frames_per_row
        signals = range(len(self.request.signals))
        held: List[List[Levels]] = [[] for _ in parts]  # for consume
        # The signals that read the file themselves all start at once.
        straight = [self.straight_input(signal, first_row * HOP, len(parts[0]))
                    for signal in signals]
        started: List[Optional[Feed]] = []
        try:
            for each in straight:
                started.append(None if each is None else
                               Feed(self.converter, self.max_of, self.every, each))
            return self.segment_of_signals(first_row, parts, keep, item, started, held)
        finally:
            for feed in started:
                if feed is not None:
                    feed.close()

    def segment_of_signals(self, first_row: int, parts: List[Array], keep: int, item: int,
                           started: List[Optional["Feed"]], held: List[List[Levels]]) -> int:
        """segment()'s conversions, those of `started` (the signals that
        read the file themselves) running already; the samples the gain
        clipped."""
        clipped = [0]
        signals = range(len(self.request.signals))
        for signal in signals:
            made = []
            for part, cells in zip(parts, self.cells):
                if not len(part):
                    break
                feed = started[signal]
                rows = (feed.finish() if feed is not None else self.converter.rows_of(
                    self.signal_of(part, signal, clipped), self.max_of, self.every))[:keep]
                self.reduce(cells[signal], rows, item)
                made.append(rows)
            if len(made) < len(parts):
                continue
            if self.each_signal is not None:
                self.each_signal(signal, first_row, made)
            if self.consume is not None:
                step = self.consume_every
                for kept, rows in zip(held, made):
                    kept.append(rows if step == 1 else rows[(-first_row) % step::step].copy())
        if self.consume is not None and all(len(kept) == len(signals) for kept in held):
            names = [signal.name for signal in self.request.signals]
            step = self.consume_every
            self.consume(Segment(first_row + (-first_row) % step, self.every * step, names,
                                 held))
        return clipped[0]

    def reduce(self, cells: Cells, rows: Array, item: int) -> None:
        if self.axis is not None:
            _reduce_rows(cells, self.axis, rows, item)
            return
        with cells.lock:  # one column per row: room made as they come
            end = item + len(rows)
            if end > len(cells.levels):
                grown = np.zeros((max(end, 2 * len(cells.levels)), COEFFICIENTS), np.uint16)
                grown[:len(cells.levels)] = cells.levels
                cells.levels = grown
            np.maximum(cells.levels[item:end], rows, out=cells.levels[item:end])

    def run(self) -> int:
        """Every segment of every signal, a few at a time on every core, to
        the end row or the recordings' end; the samples the gain clipped."""
        clipped = 0
        with worker_pool() as pool:
            pending: Deque[Future[int]] = deque()
            index = 0
            # No segment starts after a failure, and those running end at once.
            with processes.stopping_all_on_failure(pool, self.no_more_turns):
                while True:
                    while not self.ended and len(pending) < 2 * workers() and (
                            self.end_row is None
                            or self.first_row + index * self.segment_rows < self.end_row):
                        pending.append(pool.submit(self.segment, index))
                        index += 1
                    if not pending:
                        return clipped
                    clipped += pending.popleft().result()

    def no_more_turns(self) -> None:
        """No segment waits for its turn to read any more."""
        with self.turns:
            self.turn = -1
            self.turns.notify_all()


class Feed:
    """One signal's conversion of a stretch of samples by one converter:
    its samples go through a pipe as they are read (or it reads its channel
    of them from the file itself: `straight`), its rows (or rows of blocks
    of max_of frames, or of every every-th frame) to a file in memory (a
    segment's, Converter.rows_of)."""

    def __init__(self, converter: Converter, max_of: int, every: int = 1,
                 straight: Optional[StraightInput] = None) -> None:
        self.converter = converter
        self.samples = 0 if straight is None else straight.frames  # fed so far
        self.broken = False  # the converter stopped reading
        self.output = _in_memory()
        command = [converter.program, "--format", "npy", *row_options(max_of, every)]
        try:
            if straight is None:
                self.process = processes.start([*command, "-", "-"], stdin=subprocess.PIPE,
                                               stdout=self.output, stderr=subprocess.PIPE)
            else:
                self.process = straight.started(command, stdout=self.output,
                                                stderr=subprocess.PIPE)
        except BaseException:
            self.output.close()
            raise
        if self.process.stdin is None:
            return
        try:
            fcntl.fcntl(self.process.stdin.fileno(), F_SETPIPE_SZ, PIPE_BYTES)
        except OSError:
            pass

    def write(self, samples: Array) -> None:
        """Feeds int16 samples (contiguous); nothing once the converter has
        stopped reading (finish() tells why)."""
        assert self.process.stdin is not None
        self.samples += len(samples)
        if self.broken:
            return
        try:
            self.process.stdin.write(samples.data.cast("B"))
        except BrokenPipeError:
            self.broken = True

    def finish(self) -> Array:
        """Every row, after the converter's end (mapped from memory)."""
        assert self.process.stderr is not None
        try:
            if self.process.stdin is not None:
                self.process.stdin.close()
        except BrokenPipeError:
            pass
        said = self.process.stderr.read().decode("utf-8", "replace")
        if self.process.wait() != 0:
            raise self.converter.failure(said, self.process.returncode, self.samples)
        try:
            return npy.read_rows(self.output, "the converter's output")
        except OSError as error:
            raise self.converter.failure(str(error), 1, self.samples) from None

    def close(self) -> None:
        """Ends the converter, finished or not."""
        processes.ended(self.process)
        self.output.close()


@dataclass
class Beside:
    """Signals converted beside a long recording's picture, from the same
    read of it, for measures: the rows of every every-th frame only,
    from frame `first` on (a multiple of every), to the picture's last
    frame; Stream.run leaves them in `rows`, one array per signal."""
    signals: Sequence[Signal]
    every: int
    first: int
    rows: List[Array] = field(default_factory=list)


@dataclass
class Stream:
    """The conversion of a long recording whose picture's columns are
    blocks of max_of frames from first_row on: one long-lived converter per
    signal (they run side by side), fed from one read of the recording in
    blocks of FEED_FRAMES frames, into buffers made once. Its rows, and
    which frames they reach and which samples the gain clipped, are those of
    a Run of segments of Run.segment_rows rows over the same frames."""
    frames: FrameStream
    request: Request
    first_row: int
    end_row: Optional[int]  # None: to the recording's end
    program: str
    max_of: int
    columns: int  # columns of blocks made room for at least
    beside: Optional[Beside] = None
    path: str = "the recording"  # named in the converters' errors
    meanwhile: Optional[Callable[[], None]] = None  # work of the caller's while feeding

    def __post_init__(self) -> None:
        self.segment_rows = self.max_of * max(1, self.request.segment_rows // self.max_of)
        self.rows_read = 0
        self.cells: List[Cells] = []

    def run(self) -> int:
        """Every signal's rows into its cells; the samples the gain clipped."""
        feeds: List[Collector] = []
        try:
            with processes.stopping_all_on_failure():  # any converter still running ends at once
                return self.converted(feeds)
        finally:
            for feed in feeds:
                feed.close()

    def converted(self, feeds: List[Collector]) -> int:
        """run's work, with the converters it starts put in `feeds`: their
        rows streamed straight into the cells."""
        straight = self.straight_inputs()
        for index, signal in enumerate(self.request.signals):  # each one started is closed
            feeds.append(Collector(self.program, f"{self.path} ({signal.name})", self.columns,
                                   self.max_of,
                                   straight=None if straight is None else straight[index]))
        if self.beside is not None:
            measured = -(-self.columns * self.max_of // self.beside.every) + 1
            for signal in self.beside.signals:
                feeds.append(Collector(self.program, f"{self.path} ({signal.name})", measured,
                                       1, self.beside.every))
        if straight:
            if self.meanwhile is not None:
                self.meanwhile()  # while the converters read the file
            fed, clipped = straight[0].frames, 0
        else:
            fed, clipped = self.feed_beside(feeds)
        self.rows_read = self.rows_reached(fed)
        shown = len(self.request.signals)
        self.cells = [self.cells_of(signal.name, feed)
                      for signal, feed in zip(self.request.signals, feeds)]
        if self.beside is not None:
            self.beside.rows = [feed.finish() for feed in feeds[shown:]]
        return clipped

    def frames_to_feed(self) -> Optional[int]:
        """The sample frames from first_row's on: to end_row's last frame's
        end, and no further than the recording's frames where their number
        is known (a WAV file's chunks after its samples are no samples);
        None: to the end of the stream."""
        first = self.first_row * HOP
        stop = None if self.end_row is None else (self.end_row - 1) * HOP + FRAME - first
        if self.frames.length is not None:
            left = max(0, self.frames.length - first)
            stop = left if stop is None else min(stop, left)
        return stop

    def straight_inputs(self) -> Optional[List[StraightInput]]:
        """Where every signal is a channel as it stands of 16-bit samples in
        a file read where it is, with no gain and nothing measured beside
        them, each converter's own read of its channel of the frames fed
        (the same samples, so the same rows); else None: they are fed."""
        if self.beside is not None or self.request.gain_db != 0:
            return None
        if any(signal.channel is None for signal in self.request.signals):
            return None
        where = self.frames.straight_from()
        if where is None or self.frames.length is None:
            return None
        path, offset = where
        count = self.frames_to_feed()
        assert count is not None
        channels = self.frames.channels
        start = offset + self.first_row * HOP * channels * 2
        return [StraightInput(path, start, signal.channel, channels, count)
                for signal in self.request.signals if signal.channel is not None]

    def feed_beside(self, feeds: Sequence[Collector]) -> Tuple[int, int]:
        """feed(), from a thread of its own while `meanwhile` runs here (the
        feed waits mostly in the kernel, the interpreter free for other
        work; handed over every SHARED_SWITCH_S while both need it); on any
        failure of either, every converter ends, so the feed does too,
        before the failure goes on."""
        if self.meanwhile is None:
            return self.feed(feeds)
        fed: List[Tuple[int, int]] = []
        failed: List[BaseException] = []

        def feeding() -> None:
            try:
                fed.append(self.feed(feeds))
            except BaseException as error:  # raised here once the feed has ended
                failed.append(error)

        thread = threading.Thread(target=feeding, name="feed", daemon=True)
        try:
            interval = sys.getswitchinterval()
            sys.setswitchinterval(SHARED_SWITCH_S)
            try:
                thread.start()
                self.meanwhile()
            finally:
                sys.setswitchinterval(interval)
            thread.join()
        except BaseException:
            processes.CHILDREN.stop()  # the feed ends at its next block
            if thread.ident is not None:  # a thread not started cannot be joined
                thread.join()
            raise
        if failed:
            raise failed[0]
        return fed[0]

    def feed(self, feeds: Sequence[Collector]) -> Tuple[int, int]:
        """The recording's frames from first_row's on, to end_row's last
        frame's end or the recording's end, fed to every signal's converter;
        returns the sample frames fed and the samples the gain clipped."""
        first = self.first_row * HOP
        self.frames.read(first, first)  # the frames before are dropped
        stop = self.frames_to_feed()
        counted = self.clip_counted()
        gain = Gain(self.request.gain_db)
        block = np.empty((FEED_FRAMES, self.frames.channels), dtype=np.int16)
        signal = np.empty(FEED_FRAMES, dtype=np.int16)
        fed = clipped = 0
        # The measured signals start at their first frame.
        skip = 0 if self.beside is None else (self.beside.first - self.first_row) * HOP
        shown = len(self.request.signals)
        while stop is None or fed < stop:
            wanted = FEED_FRAMES if stop is None else min(FEED_FRAMES, stop - fed)
            got = self.frames.take(block[:wanted])
            for index, (each, feed) in enumerate(zip(self.signals(), feeds)):
                assert each.of is not None
                start = 0 if index < shown else min(got, max(0, skip - fed))
                samples = _one_signal(each.of, block[start:got], signal)
                samples, count = gain.applied(samples, counted - fed)
                clipped += count if index < shown else 0
                feed.write(samples)
            fed += got
            if got < wanted or any(feed.broken for feed in feeds):
                break
        return fed, clipped

    def signals(self) -> List[Signal]:
        """The picture's signals, then the measured ones."""
        measured = () if self.beside is None else self.beside.signals
        return list(self.request.signals) + list(measured)

    def clip_counted(self) -> int:
        """The samples (from the first fed) whose clipping counts: those of
        the segments from first_row up to end_row."""
        if self.end_row is None:
            return 1 << 62
        segments = -(-(self.end_row - self.first_row) // self.segment_rows)
        return segments * self.segment_rows * HOP

    def rows_reached(self, fed: int) -> int:
        """The rows from first_row on that `fed` sample frames reach, as a
        run of segments counts them: the last segment's rows, to the frame
        that starts before its samples' end, at most a segment's."""
        if fed <= 0:
            return 0
        span = self.segment_rows * HOP
        last = (fed - 1) // span
        if self.end_row is not None:
            last = min(last, -(-(self.end_row - self.first_row) // self.segment_rows) - 1)
        count = min(fed - last * span, span + SEGMENT_TAIL)
        return last * self.segment_rows + min(-(-count // HOP), self.segment_rows)

    def cells_of(self, name: str, feed: Collector) -> Cells:
        """A signal's columns: its rows of blocks up to end_row's, read into
        the array that holds them (at least `columns` rows), rows past
        end_row's block cleared."""
        count = len(feed.finish())
        if self.end_row is not None:
            kept = min(count, -(-(self.end_row - self.first_row) // self.max_of))
            feed.levels[kept:count] = 0
            count = kept
        return Cells(name, feed.levels[:max(self.columns, count)])


def workers() -> int:
    return os.cpu_count() or 2


def worker_pool() -> "ThreadPoolExecutor":
    from concurrent.futures import ThreadPoolExecutor
    return ThreadPoolExecutor(max_workers=workers())


def bins_of(request: Request) -> int:
    return COEFFICIENTS if request.band == "full" else COEFFICIENTS // 2


MIN_BLOCK = 8  # frames per column from which on the converter takes the maxima


def _block_axis(rate: float, first_row: int, rows: int, block: int) -> Axis:
    """A time axis of one column per block of `block` frames from first_row
    on, each column spanning exactly its frames' centres."""
    spacing = block * HOP / rate
    offset = (HALF_FRAME + first_row * HOP + (block - 1) * HOP / 2) / rate
    columns = -(-rows // block)
    return Axis(spacing, offset, 0, columns, offset - spacing / 2,
                offset - spacing / 2 + columns * spacing, columns)


def block_of(request: Request, rows: Optional[int]) -> int:
    """Frames per column: 1 (every column over the frames its span holds)
    where fewer than MIN_BLOCK would share one, or where `rows` (the frames
    shown, perhaps estimated) is not known."""
    if rows is None:
        return 1
    block = -(-rows // request.width)
    return block if block >= MIN_BLOCK else 1


def blocks_to_show(request: Request, rate: float, frames: Optional[int]) -> Optional[int]:
    """The frames the picture shows of a recording of `frames` frames (known
    or estimated; None: not known)."""
    first_row = _first_row_shown(request, rate)
    needed = _rows_needed(request, rate)
    if frames is None:
        return None if needed is None else needed - first_row
    rows = -(-frames // HOP)
    return (rows if needed is None else min(rows, needed)) - first_row


def needs_length(request: Request, rate: float, estimated: Optional[int]) -> bool:
    """Whether the picture needs the recording's exact length before its
    first frame is converted: where every column spans frames of its own
    (short recordings) and no --to says where they end."""
    if request.stop is not None:
        return False
    return block_of(request, blocks_to_show(request, rate, estimated)) == 1 or (
        estimated is None)


def _merged(levels: Array, factor: int) -> Array:
    """The loudest of every `factor` consecutive columns."""
    return np.maximum.reduceat(levels, np.arange(0, len(levels), factor), axis=0)


def convert(frames: FrameStream, rate: float, request: Request, program: str,
            estimated: Optional[int] = None, beside: Optional[Beside] = None,
            path: str = "the recording",
            meanwhile: Optional[Callable[[], None]] = None) -> Spectrum:
    """The cells of the picture of `frames`, read segment by segment, whose
    number of frames is known (frames.length) or estimated. Where a column
    would hold MIN_BLOCK frames or more, the columns are blocks of a whole
    number of frames, whose maxima the converter finds: as many columns as
    the width asked for (where a stream is longer than its estimate, up to
    that many more before neighbouring columns are joined). Where the
    columns are blocks, `beside`'s signals are converted too (see
    Beside); elsewhere it is left as it is. `meanwhile` (the caller's
    work that needs no rows) runs while the converters work, where they
    are fed from a thread (a long recording's blocks), else first."""
    first_row = _first_row_shown(request, rate)
    rows = blocks_to_show(request, rate, frames.length if frames.length is not None
                          else estimated)
    block = block_of(request, rows)
    if block == 1:
        if frames.length is None and request.stop is None:
            raise AssertionError("a recording's length is needed before it is converted")
        if meanwhile is not None:
            meanwhile()
        length = frames.length if frames.length is not None else 1 << 62
        axis = plan(request, rate, length).axis
        run = Run([frames], request, axis, first_row, axis.end, program)
        clipped = run.run()
        cells = run.cells[0]
    else:
        end_row = None if request.stop is None else _rows_needed(request, rate)
        stream = Stream(frames, request, first_row, end_row, program, block,
                        -(-(rows or 0) // block) + 1, beside, path, meanwhile)
        clipped = stream.run()
        columns = max(1, -(-stream.rows_read // block))
        cells = stream.cells
        factor = -(-columns // request.width) if 4 * columns > 5 * request.width else 1
        for each in cells:
            each.levels = _merged(each.levels[:columns], factor) if factor > 1 else \
                each.levels[:columns]
        axis = _block_axis(rate, first_row, stream.rows_read, block * factor)
    return Spectrum(rate, cells, axis, bins_of(request), request.gain_db,
                    request.range_db, request.ceiling_db, clipped, frames.length or 0)


def image_spectrum(path: str, rate: float, request: Request) -> Spectrum:
    """The cells of an 8-bit image mdctgram made: level L as the deep level
    32768 + L (L = 0 stands for |c| = 1 and below, silence included)."""
    height = _image_height(path)
    rows = np.memmap(path, dtype=np.uint8, mode="r", offset=TGA_HEADER,
                     shape=(height, IMAGE_BINS))
    axis = time_axis(request, rate, height * HOP, 0)
    image = np.zeros((request.width, IMAGE_BINS), dtype=np.uint8)
    for first in range(0, height, request.segment_rows):
        axis.reduce_into(image, np.asarray(rows[first:first + request.segment_rows]), first,
                         axis=0)
    cells = _new_cells([request.signals[0].name], request.width)
    cells[0].levels[:, :IMAGE_BINS] = image.astype(np.uint16) + LEVEL_OF_ONE
    return Spectrum(rate, cells, axis, IMAGE_BINS, 0.0, request.range_db, request.ceiling_db,
                    0, height * HOP)


def _image_height(path: str) -> int:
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
