"""The served viewer's levels: a recording's samples at random access, and
the exact deep levels of any stretch of its frames, made on demand.

A recording is read where it stands when it holds 16-bit samples in a
regular file (a 16-bit WAV or raw file); anything else is decoded once, in
the background, into a private temporary file (unlinked from the start, so
nothing of it stays however the server ends), 16-bit samples as the
converter takes them (source.Frames reduces them).

Frame k of a pane covers its samples 400 k ... 400 k + 4095 and depends on
those alone: rows first ... first + n - 1 are the converter's first n rows
of the samples from 400 first to the last row's frame end (or the pane's
end, where the converter pads with silence as it does for the whole
recording), the same bytes as the rows of one conversion of the whole.

The overview (the loudest and the quietest of each group of frames and
coefficients, exactly page.overview's) is made segment by segment on every
core, in order of time, and can be read while it grows.
"""

import mmap
import os
import queue
import stat
import subprocess
import threading
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Iterable, Iterator, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

from . import files, npy, processes
from .conversion import Converter, Gain, Signal, workers
from .deep_stream import row_options
from .errors import InputError
from .geometry import COEFFICIENTS, FRAME, HOP, NPY_HEADER
from .page import OVERVIEW_BIN_SHIFT, overview_shift
from .source import Source

Array = npt.NDArray[Any]  # numbers of any kind

SEGMENT_ROWS = 8192  # rows of one conversion of every frame's levels (32 MB)
LOUDEST_SEGMENT_ROWS = 8 * SEGMENT_ROWS  # of one conversion of groups' maxima (a row a group)
DECODE_FRAMES = 1 << 16  # sample frames decoded and written at a time
READ_BYTES = 1 << 24  # bytes of one pread at most


class Recording:
    """A recording's sample frames (frames x channels, int16) at random
    access, from any thread. `length` is known once `done`; until then a
    read waits for the frames it asks for (or the end)."""

    def __init__(self, source: Source) -> None:
        assert source.frames is not None
        self.path = source.path
        self.rate = source.rate
        self.channels = source.frames.channels
        self.frame_bytes = 2 * self.channels
        self.changed = threading.Condition()
        self.failure: Optional[BaseException] = None
        frames = source.frames
        stream = frames.stream
        if _readable_in_place(frames):
            self.fd = stream.fileno()
            self.offset = stream.tell()
            self.length = frames.length or 0
            self.done = True
            return
        self.scratch: BinaryIO = files.scratch()
        self.fd = self.scratch.fileno()
        self.offset = 0
        self.length = 0  # the frames written so far, until done
        self.done = False
        threading.Thread(target=self._decode, args=(frames,), daemon=True).start()

    def _decode(self, frames: Any) -> None:
        """Writes every frame of `frames` to the temporary file, in order."""
        block = np.empty((DECODE_FRAMES, self.channels), dtype=np.int16)
        try:
            while True:
                got = frames.take(block)
                _write_all(self.fd, block[:got].data.cast("B"), self.length * self.frame_bytes)
                with self.changed:
                    self.length += got
                    self.changed.notify_all()
                if got < len(block):
                    break
            if self.length == 0:
                raise InputError(f"{self.path}: the decoder gave no samples")
        except OSError as error:
            self._fail(files.folder_full(f"decoding {self.path}", None, "")
                       if files.is_full(error) else error)
        except BaseException as error:  # a decoder's failure, or the run's end
            self._fail(error)
        else:
            with self.changed:
                self.done = True
                self.changed.notify_all()

    def _fail(self, error: BaseException) -> None:
        with self.changed:
            self.failure = error
            self.done = True
            self.changed.notify_all()

    def wait(self) -> int:
        """The number of frames, once all are there; raises the decoding's
        failure."""
        with self.changed:
            self.changed.wait_for(lambda: self.done)
        if self.failure is not None:
            raise self.failure
        return self.length

    def read(self, first: int, stop: int) -> Array:
        """Frames first ... stop - 1 (fewer where the recording ends)."""
        with self.changed:
            self.changed.wait_for(lambda: self.done or self.length >= stop)
            if self.failure is not None:
                raise self.failure
            stop = min(stop, self.length)
        return self.bytes_at(first, max(first, stop))

    def bytes_at(self, first: int, stop: int) -> Array:
        """Frames first ... stop - 1, all there."""
        data = _read_all(self.fd, (stop - first) * self.frame_bytes,
                         self.offset + first * self.frame_bytes)
        return np.frombuffer(data, dtype="<i2").reshape(-1, self.channels)

    def sample_bytes(self, start: int, count: int) -> bytes:
        """`count` bytes of the samples (interleaved, 16-bit little-endian)
        from byte `start` on, all there."""
        return _read_all(self.fd, count, self.offset + start)


def _readable_in_place(frames: Any) -> bool:
    """Whether a source's frames are 16-bit samples in a regular file of
    known length, which are read where they stand."""
    wav = frames.format
    if not wav.is_16_bit or wav.container_bits != 16 or frames.length is None:
        return False
    try:
        return stat.S_ISREG(os.fstat(frames.stream.fileno()).st_mode)
    except (AttributeError, OSError, ValueError):
        return False


def _write_all(fd: int, data: memoryview, offset: int) -> None:
    while len(data):
        written = os.pwrite(fd, data, offset)
        data, offset = data[written:], offset + written


def _read_all(fd: int, count: int, offset: int) -> bytes:
    parts, got = [], 0
    while got < count:
        part = os.pread(fd, min(READ_BYTES, count - got), offset + got)
        if not part:
            break
        parts.append(part)
        got += len(part)
    return b"".join(parts)


@dataclass
class PaneSamples:
    """The samples of one pane: `count` sample frames of `recording` from
    frame `start` on (upside down where `inverted`), as `signal`, after the
    gain."""
    recording: Recording
    start: int
    count: int
    inverted: bool
    signal: Signal
    gain_db: float

    @property
    def rows(self) -> int:
        """Its frames: one every HOP samples, the last padded with silence."""
        return max(1, -(-self.count // HOP))

    def pieces(self, first_row: int, rows: int) -> Iterator[Array]:
        """The same samples as samples(first_row, rows), in pieces of
        SEGMENT_ROWS rows' samples at most (memory stays that of a piece)."""
        first = HOP * first_row
        stop = min(self.count, HOP * (first_row + rows - 1) + FRAME)
        for start in range(first, max(first, stop), HOP * SEGMENT_ROWS):
            yield self.stretch(start, min(stop, start + HOP * SEGMENT_ROWS))

    def samples(self, first_row: int, rows: int) -> Array:
        """The signal's samples that rows first_row ... + rows - 1 cover
        (int16, contiguous)."""
        first = HOP * first_row
        return self.stretch(first, min(self.count, HOP * (first_row + rows - 1) + FRAME))

    def stretch(self, first: int, stop: int) -> Array:
        """The signal's samples first ... stop - 1 of the pane (int16,
        contiguous)."""
        frames = self.recording.read(self.start + first, self.start + max(first, stop))
        if self.inverted:
            frames = np.clip(-frames.astype(np.int32), -32768, 32767).astype(np.int16)
        assert self.signal.of is not None
        signal = np.ascontiguousarray(self.signal.of(frames), dtype=np.int16)
        return Gain(self.gain_db).applied(signal, 0)[0]


class Output:
    """The deep output of one thread's conversions, one after another, in
    one file in memory mapped once: its pages are made and mapped by the
    first conversion and written over by the next, so a long run of them
    (the overview's) costs the converter's work and little else. The rows
    of a conversion are read before the next starts."""

    def __init__(self) -> None:
        self.file = os.fdopen(os.memfd_create("mdctgram-overview", os.MFD_CLOEXEC), "w+b")
        self.mapped: Optional[mmap.mmap] = None

    def rows_of(self, pieces: Iterable[Array], program: str, max_of: int = 1) -> Array:
        """The deep levels of every frame of the samples in `pieces` (int16,
        contiguous), or the loudest of every max_of frames'."""
        os.lseek(self.file.fileno(), 0, os.SEEK_SET)
        command = [program, "--format", "npy", *row_options(max_of, 1), "-", "-"]
        process = processes.start(command, stdin=subprocess.PIPE, stdout=self.file,
                                  stderr=subprocess.PIPE)
        try:
            assert process.stdin is not None and process.stderr is not None
            fed = 0
            try:
                for piece in pieces:
                    process.stdin.write(piece.data.cast("B"))
                    fed += len(piece)
                process.stdin.close()
            except BrokenPipeError:
                pass
            said = process.stderr.read().decode("utf-8", "replace")
            if process.wait() != 0:
                raise Converter(program, 1).failure(said, process.returncode, fed)
        finally:
            processes.ended(process)
        header = os.pread(self.file.fileno(), NPY_HEADER, 0)
        rows = npy.rows_in_header(header, "the converter's output")
        needed = NPY_HEADER + 2 * COEFFICIENTS * rows
        if self.mapped is None or len(self.mapped) < needed:
            if self.mapped is not None:
                self.mapped.close()
            size = os.fstat(self.file.fileno()).st_size
            self.mapped = mmap.mmap(self.file.fileno(), size, flags=mmap.MAP_SHARED,
                                    prot=mmap.PROT_READ)
        levels: Array = np.frombuffer(self.mapped, dtype="<u2", count=rows * COEFFICIENTS,
                                      offset=NPY_HEADER).reshape(rows, COEFFICIENTS)
        return levels


def deep_rows(pane: PaneSamples, first_row: int, rows: int, program: str,
              output: Optional[Output] = None) -> Array:
    """The exact deep levels of rows first_row ... + rows - 1 of a pane (as
    far as it reaches): rows x COEFFICIENTS, uint16; made in `output` where
    given (valid until its next conversion)."""
    rows = min(rows, pane.rows - first_row)
    samples = pane.samples(first_row, rows)
    if len(samples) == 0:  # an empty pane's one row
        return np.zeros((rows, COEFFICIENTS), dtype=np.uint16)
    if output is not None:
        return output.rows_of([samples], program)[:rows]
    levels: Array = Converter(program, 1).rows_of([samples])[:rows]
    return levels


def grouped(levels: Array, row_shift: int, bin_shift: int = 0) -> Tuple[Array, Array]:
    """The loudest and the quietest level of each group of 2^row_shift rows
    x 2^bin_shift coefficients (the last group of rows may be short)."""
    return (reduced(np.maximum, levels, row_shift, bin_shift),
            reduced(np.minimum, levels, row_shift, bin_shift))


def reduced(by: Any, levels: Array, row_shift: int, bin_shift: int) -> Array:
    """`by` (np.maximum or np.minimum) of each group of 2^row_shift rows x
    2^bin_shift coefficients (the last group of rows may be short)."""
    size = 1 << row_shift
    whole = len(levels) // size * size
    parts = [levels[:whole].reshape(-1, size, levels.shape[1])]
    if whole < len(levels):
        parts.append(levels[whole:][None])
    rows: Array = np.concatenate([by.reduce(part, axis=1) for part in parts])
    if bin_shift:
        rows = by.reduce(rows.reshape(len(rows), -1, 1 << bin_shift), axis=2)
    return rows


class Priority:
    """Tiles before the overview: while a tile is made, no segment of an
    overview starts (those under way finish), so a zoom is answered at
    the cores' full speed."""

    def __init__(self) -> None:
        self.tiles = 0
        self.changed = threading.Condition()

    @contextmanager
    def tile(self) -> Iterator[None]:
        with self.changed:
            self.tiles += 1
        try:
            yield
        finally:
            with self.changed:
                self.tiles -= 1
                self.changed.notify_all()

    def wait_for_tiles(self) -> None:
        with self.changed:
            self.changed.wait_for(lambda: self.tiles == 0)


PRIORITY = Priority()


def tile(pane: PaneSamples, first_row: int, count: int, shift: int,
         program: str) -> memoryview:
    """The tile of `count` rows from first_row (a multiple of 2^shift) on:
    the deep levels at shift 0, else the loudest of each group of 2^shift
    frames then the quietest (every coefficient), as uint16 little-endian."""
    with PRIORITY.tile():
        return _tile(pane, first_row, count, shift, program)


def _tile(pane: PaneSamples, first_row: int, count: int, shift: int,
          program: str) -> memoryview:
    frames = min(count << shift, pane.rows - first_row)
    if shift == 0:  # the converter's own bytes, little-endian
        return deep_rows(pane, first_row, frames, program).data.cast("B")
    parts = []
    step = max(SEGMENT_ROWS >> shift << shift, 1 << shift)
    for start in range(first_row, first_row + frames, step):
        levels = deep_rows(pane, start, min(step, first_row + frames - start), program)
        parts.append(grouped(levels, shift))
    loudest = np.concatenate([part[0] for part in parts]).astype("<u2")
    quietest = np.concatenate([part[1] for part in parts]).astype("<u2")
    return memoryview(loudest.tobytes() + quietest.tobytes())


LOUDEST, BOTH = 0, 1  # an overview's passes


class Overview:
    """One pane's overview, made in segments of LOUDEST_SEGMENT_ROWS and of
    SEGMENT_ROWS rows (or of a group, where groups are longer), in any
    order, in two passes: the
    loudest of each group first, which the converter finds itself
    (--max-of: it writes a row per group), then the quietest from every
    frame's levels. `final(BOTH)` counts the groups from
    the first on that are final in both halves, `final(LOUDEST)` those
    final in the loudest."""

    def __init__(self, pane: PaneSamples) -> None:
        self.pane = pane
        self.shift = overview_shift(pane.rows)
        self.groups = -(-pane.rows // (1 << self.shift))
        # Per pass: the rows of a segment and the segments.
        self.segment_rows = [max(rows, 1 << self.shift)
                             for rows in (LOUDEST_SEGMENT_ROWS, SEGMENT_ROWS)]
        self.segments = [-(-pane.rows // rows) for rows in self.segment_rows]
        bins = COEFFICIENTS >> OVERVIEW_BIN_SHIFT
        self.loudest = np.zeros((self.groups, bins), dtype=np.uint16)
        self.quietest = np.zeros((self.groups, bins), dtype=np.uint16)
        self.done = [[False] * count for count in self.segments]
        self.prefix = [0, 0]  # segments done from the first on, per pass
        self.lock = threading.Lock()

    @property
    def complete(self) -> bool:
        return self.prefix == self.segments

    def final(self, done: int) -> int:
        """The groups from the first on that pass `done` has made."""
        rows = min(self.pane.rows, self.prefix[done] * self.segment_rows[done])
        return self.groups if rows == self.pane.rows else rows >> self.shift

    def make(self, segment: int, done: int, program: str, output: Output) -> None:
        """Converts (in `output`) and reduces one segment, for pass `done`."""
        first = segment * self.segment_rows[done]
        if done == LOUDEST:
            rows = min(self.segment_rows[done], self.pane.rows - first)
            groups = -(-rows // (1 << self.shift))
            blocks = (output.rows_of(self.pane.pieces(first, rows), program,
                                     1 << self.shift)[:groups]
                      if self.pane.count else np.zeros((groups, COEFFICIENTS), np.uint16))
            made = reduced(np.maximum, blocks, 0, OVERVIEW_BIN_SHIFT)
            into = self.loudest
        else:  # the quietest alone: the loudest pass made the rest
            levels = deep_rows(self.pane, first, self.segment_rows[done], program, output)
            made = reduced(np.minimum, levels, self.shift, OVERVIEW_BIN_SHIFT)
            into = self.quietest
        at = first >> self.shift
        with self.lock:
            into[at:at + len(made)] = made
            self.done[done][segment] = True
            while (self.prefix[done] < self.segments[done]
                   and self.done[done][self.prefix[done]]):
                self.prefix[done] += 1

    def data(self) -> Tuple[bytes, int, int]:
        """The overview as the page reads it (the loudest groups, then the
        quietest; groups not yet final are 0), the groups final in both
        halves and those final in the loudest."""
        with self.lock:
            loud = self.final(LOUDEST)
            both = min(loud, self.final(BOTH))
            loudest = np.zeros_like(self.loudest)
            quietest = np.zeros_like(self.quietest)
            loudest[:loud] = self.loudest[:loud]
            quietest[:both] = self.quietest[:both]
        return (loudest.astype("<u2").tobytes() + quietest.astype("<u2").tobytes(), both,
                loud)


def make_overviews(overviews: List[Overview], program: str,
                   failed: Callable[[BaseException], None]) -> None:
    """Makes every overview on every core in daemon threads: the loudest
    pass of every pane, then the other, the panes' segments in turn, in
    order of time; `failed` hears of a failure (the rest stops)."""
    work: "queue.Queue[Tuple[Overview, int, int]]" = queue.Queue()
    for done in (LOUDEST, BOTH):
        longest = max((overview.segments[done] for overview in overviews), default=0)
        for segment in range(longest):
            for overview in overviews:
                if segment < overview.segments[done]:
                    work.put((overview, segment, done))
    stop = threading.Event()

    def worker() -> None:
        output = Output()
        while not stop.is_set():
            PRIORITY.wait_for_tiles()
            try:
                overview, segment, done = work.get_nowait()
            except queue.Empty:
                return
            try:
                overview.make(segment, done, program, output)
            except BaseException as error:  # the run's end, or the converter's failure
                stop.set()
                failed(error)
                return

    for _ in range(workers()):
        threading.Thread(target=worker, daemon=True).start()
