"""Two recordings converted side by side, aligned: a reference and what a
codec, a filter or a transmission made of it.

AUDIO sample n + delay is converted against REFERENCE sample n (the delay
found or given: analysis.delay), over the samples both have; AUDIO found
inverted is converted inverted. Every row of both is made by mdctgram,
segment by segment as for one picture (the same Run), the two recordings'
segments converted together, so that a measure sees their rows side by
side, cell by cell, before they are reduced to the picture's columns.
"""

import threading
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

from . import processes
from .analysis.delay import Alignment
from .axes import Axis
from .conversion import (FEED_FRAMES, FrameSource, Gain, Request, RowsConsumer, Run, Segment,
                         SignalRowsConsumer, Spectrum, _new_cells, _one_signal, _reduce_rows,
                         bins_of, plan)
from .deep_stream import StreamConverter
from .geometry import COEFFICIENTS, FRAME, HOP

Array = npt.NDArray[Any]  # numbers of any kind


class Shifted:
    """`count` sample frames of `frames` from `start` on, read in order,
    upside down where `inverted` (-32768 becomes 32767)."""

    def __init__(self, frames: FrameSource, start: int, count: int,
                 inverted: bool = False) -> None:
        self.frames = frames
        self.start = start
        self.length: Optional[int] = count
        self.ended = False
        self.inverted = inverted

    def read(self, first: int, stop: int) -> Array:
        assert self.length is not None
        stop = min(stop, self.length)
        part = self.frames.read(self.start + first, self.start + max(first, stop))
        self.ended = len(part) < stop - first
        if not self.inverted:
            return part
        return np.clip(-part.astype(np.int32), -32768, 32767).astype(np.int16)


@dataclass
class Compared:
    """Both recordings' cells for the picture, as aligned."""
    reference: Spectrum  # one signal per compared channel
    audio: Spectrum
    alignment: Alignment
    paths: Tuple[str, str]  # REFERENCE's and AUDIO's


def convert_aligned(reference: FrameSource, audio: FrameSource, rate: float,
                    alignment: Alignment, request: Request, program: str,
                    paths: Tuple[str, str], consume: Optional[RowsConsumer],
                    each_signal: Optional[SignalRowsConsumer] = None,
                    kept: bool = False) -> Compared:
    """Both recordings' cells for the picture; `consume` sees every
    segment's rows of both, `each_signal` each signal's (see Run). Where
    the rows are not `kept` (a page keeps them all), they stream from one
    converter per signal (Streamed), in flat memory."""
    origin = alignment.reference_start
    recordings: List[FrameSource] = [
        Shifted(reference, alignment.reference_start, alignment.count),
        Shifted(audio, alignment.audio_start, alignment.count, alignment.estimate.inverted)]
    planned = plan(request, rate, alignment.count, origin)
    axis = planned.axis
    if not kept:
        streamed = Streamed(recordings, request, axis, planned.first_row, program, paths,
                            consume, each_signal)
        clipped = streamed.run()
        cells = streamed.cells
    else:  # a page keeps every row anyway: the segments' run
        run = Run(recordings, request, axis, planned.first_row, axis.end, program,
                  consume=consume, each_signal=each_signal)
        clipped = run.run()
        cells = run.cells
    spectra = [Spectrum(rate, each, axis, bins_of(request), request.gain_db, request.range_db,
                        request.ceiling_db, 0, alignment.count) for each in cells]
    spectra[0].clipped = clipped
    return Compared(spectra[0], spectra[1], alignment, paths)


CHUNK_ROWS = 256  # rows of every signal read from the converters and measured at a time


class Streamed:
    """Both recordings converted by one long-lived converter per signal,
    fed from one read of each (a thread of its own) as their rows stream
    back: CHUNK_ROWS rows of every signal at a time go to `consume` (and
    each signal's to `each_signal`) and into the picture's columns, into buffers made once, and are dropped.
    The rows, and the samples whose clipping counts, are those of a Run of
    segments of Request.segment_rows rows over the same frames."""

    def __init__(self, recordings: Sequence[FrameSource], request: Request, axis: Axis,
                 first_row: int, program: str, paths: Tuple[str, str],
                 consume: Optional[RowsConsumer],
                 each_signal: Optional[SignalRowsConsumer] = None) -> None:
        self.recordings = recordings
        self.request = request
        self.axis = axis
        self.first_row = first_row
        self.end_row = axis.end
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
                self.converters[-1].append(
                    StreamConverter(self.program, f"{path} ({signal.name})"))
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
        """Reads every converter's rows in step, CHUNK_ROWS at a time, to the
        end row; the rest of each stream read to its end, its trailer
        checked."""
        names = [signal.name for signal in self.request.signals]
        buffers = [[np.empty((CHUNK_ROWS, COEFFICIENTS), dtype=np.uint16) for _ in each]
                   for each in self.converters]
        row = self.first_row
        while row < self.end_row:
            wanted = min(CHUNK_ROWS, self.end_row - row)
            counts = [converter.read_into(buffer[:wanted])
                      for each, kept in zip(self.converters, buffers)
                      for converter, buffer in zip(each, kept)]
            got = min(counts)
            if got:
                rows = [[buffer[:got] for buffer in kept] for kept in buffers]
                for cells, made in zip(self.cells, rows):
                    for signal, part in zip(cells, made):
                        _reduce_rows(signal, self.axis, part, row)
                if self.each_signal is not None:
                    for signal in range(len(names)):
                        self.each_signal(signal, row, [made[signal] for made in rows])
                if self.consume is not None:
                    self.consume(Segment(row, 1, names, rows))
            row += got
            if got < wanted:
                break
        for each in self.converters:
            for converter in each:
                converter.reader.drain()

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
        room = min(converter.input_bytes for each in self.converters for converter in each)
        block = max(HOP, min(FEED_FRAMES, room // 2 // 4))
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
