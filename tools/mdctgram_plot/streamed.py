"""Recordings converted by one long-lived converter per signal, their rows
read from its deep stream (deep_stream) as they are made: a chunk of rows
of every signal at a time goes to the measures and into the picture's
columns, into buffers made once, and is dropped, so memory stays flat in
the recordings' length and no row is copied on its way.

The recordings are read once, in order, by a thread of its own that feeds
every converter a block at a time in turn; the rows are read in step from
all of them. The rows, the frames they reach and the samples whose
clipping counts are those of a Run of segments over the same frames
(conversion.Run), so the numbers are the same.
"""

import threading
from typing import List, Optional, Sequence

import numpy as np
import numpy.typing as npt

from . import processes
from .axes import Axis
from .conversion import (FEED_FRAMES, FrameSource, Gain, Request, RowsConsumer, Segment,
                         SignalRowsConsumer, _new_cells, _one_signal, _reduce_rows)
from .deep_stream import StreamConverter
from .geometry import COEFFICIENTS, FRAME, HOP

CHUNK_ROWS = 1024  # rows of every signal read and measured at a time (4 MB each)
# Samples' worth of rows read from one converter before the next is read
# (at most: see Streamed.room).
PIECE_SAMPLES = 1 << 16
Levels = npt.NDArray[np.uint16]


class Streamed:
    """The recordings' signals converted from first_row to end_row, every
    every-th frame (rows of frames first_row, first_row + every, ...):
    `chunk_rows` rows of every signal of every recording at a time go to
    `consume` together (and each signal's to `each_signal`), and, where
    `drawn`, into the picture's columns (`axis`, of every frame)."""

    def __init__(self, recordings: Sequence[FrameSource], request: Request, axis: Axis,
                 first_row: int, end_row: int, program: str, paths: Sequence[str],
                 consume: Optional[RowsConsumer],
                 each_signal: Optional[SignalRowsConsumer] = None, every: int = 1,
                 chunk_rows: int = CHUNK_ROWS, drawn: bool = True) -> None:
        self.recordings = recordings
        self.request = request
        self.axis = axis
        self.first_row = first_row
        self.end_row = end_row
        self.every = every
        self.chunk_rows = chunk_rows
        self.drawn = drawn
        self.program = program
        self.paths = paths
        self.consume = consume
        self.each_signal = each_signal
        names = [signal.name for signal in request.signals]
        self.cells = [_new_cells(names, axis.pixels) for _ in recordings]
        self.converters: List[List[StreamConverter]] = []
        self.stop = threading.Event()  # the feed ends early
        self.clipped = 0
        self.failure: Optional[BaseException] = None

    def run(self) -> int:
        """Every row of every signal into the columns and to `consume`; the
        samples the gain clipped."""
        try:
            with processes.stopping_all_on_failure():
                return self.streamed()
        finally:
            self.stop.set()
            for each in self.converters:
                for converter in each:
                    converter.close()

    def streamed(self) -> int:
        for path, _ in zip(self.paths, self.recordings):
            self.converters.append([])
            for signal in self.request.signals:  # one at a time: each one started is closed
                self.converters[-1].append(StreamConverter(
                    self.program, f"{path} ({signal.name})", every=self.every))
        feeder = threading.Thread(target=self.feed_all, name="feed", daemon=True)
        feeder.start()
        try:
            self.take_rows()
        except BaseException:
            self.stop.set()
            for each in self.converters:  # the feed may wait on a converter: ended first
                for converter in each:
                    converter.close()
            raise
        finally:
            self.stop.set()
            feeder.join()
        if self.failure is not None:
            raise self.failure
        for each in self.converters:
            for converter in each:
                converter.end()
        return self.clipped

    def take_rows(self) -> None:
        """Reads every converter's rows in step, chunk_rows at a time, to the
        end row; the rest of each stream read to its end, its trailer
        checked."""
        names = [signal.name for signal in self.request.signals]
        buffers = [[np.empty((self.chunk_rows, COEFFICIENTS), dtype=np.uint16) for _ in each]
                   for each in self.converters]
        row = self.first_row
        left = -(-(self.end_row - self.first_row) // self.every)  # rows to the end row
        while left > 0:
            wanted = min(self.chunk_rows, left)
            got = self.filled([buffer[:wanted] for kept in buffers for buffer in kept])
            if got:
                self.take(row, names, [[buffer[:got] for buffer in kept] for kept in buffers])
            row += got * self.every
            left -= got
            if got < wanted:
                break
        for each in self.converters:
            for converter in each:
                converter.reader.drain()

    def filled(self, buffers: List[Levels]) -> int:
        """Fills each converter's buffer (in order) with its next rows, a
        piece of each in turn, so that no converter waits on a full pipe
        while another is read (the feed gives each a block in turn);
        the rows every buffer got (fewer at the streams' end)."""
        converters = [converter for each in self.converters for converter in each]
        piece = max(1, min(PIECE_SAMPLES, self.room() // 8) // (self.every * HOP))
        counts = [0] * len(buffers)
        ended = [False] * len(buffers)
        while True:
            waiting = [index for index, buffer in enumerate(buffers)
                       if counts[index] < len(buffer) and not ended[index]]
            if not waiting:
                return min(counts)
            for index in waiting:
                stop = min(len(buffers[index]), counts[index] + piece)
                got = converters[index].read_into(buffers[index][counts[index]:stop])
                ended[index] = got < stop - counts[index]
                counts[index] += got

    def room(self) -> int:
        """The bytes the smallest of the converters' input pipes holds: the
        feed's blocks and the pieces read are a quarter of its samples at
        most, so that the converters never wait on each other."""
        return min(converter.input_bytes for each in self.converters for converter in each)

    def take(self, row: int, names: List[str], rows: List[List[Levels]]) -> None:
        """One chunk's rows (rows[recording][signal], of frames row, row +
        every, ...) into the columns and to the measures."""
        if self.drawn:
            for cells, made in zip(self.cells, rows):
                for each, part in zip(cells, made):
                    _reduce_rows(each, self.axis, part, row)
        if self.each_signal is not None:
            for signal in range(len(names)):
                self.each_signal(signal, row, [made[signal] for made in rows])
        if self.consume is not None:
            self.consume(Segment(row, self.every, names, rows))

    def feed_all(self) -> None:
        """The feed's thread: a failure is kept for the run to raise, and
        ends every converter's input."""
        try:
            self.feed()
        except BaseException as error:  # raised by run() once the rows stop
            self.failure = error
        finally:
            for each in self.converters:
                for converter in each:
                    converter.close_input()

    def feed(self) -> None:
        """Every recording's frames from first_row's to end_row's last
        frame's end (or the recording's end) fed to its signals'
        converters, block by block in turn."""
        first = self.first_row * HOP
        stop = (self.end_row - 1) * HOP + FRAME
        segment_rows = self.request.segment_rows
        segments = -(-(self.end_row - self.first_row) // segment_rows)
        counted = segments * segment_rows * HOP  # as a run of segments counts them
        block = max(HOP, min(FEED_FRAMES, self.room() // 8))
        gain = Gain(self.request.gain_db)
        signal = np.empty(block, dtype=np.int16)
        position = first
        while position < stop and not self.stop.is_set():
            end = min(stop, position + block)
            parts = [recording.read(position, end) for recording in self.recordings]
            got = min(len(part) for part in parts)
            for part, converters in zip(parts, self.converters):
                for each, converter in zip(self.request.signals, converters):
                    assert each.of is not None
                    samples = _one_signal(each.of, part[:got], signal)
                    samples, count = gain.applied(samples, counted - (position - first))
                    self.clipped += count
                    converter.write(samples)
            if got < end - position:
                break
            position = end
