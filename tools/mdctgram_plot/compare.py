"""Two recordings side by side: a reference and what a codec, a filter or a
transmission made of it.

Alignment. AUDIO's delay against REFERENCE is found by measures (the lag,
within --max-delay either way, at which their first seconds correlate most)
or given. AUDIO sample n + delay is compared with REFERENCE sample n, over
the samples both have; AUDIO found inverted is compared inverted.

Every row of both is made by mdctgram, segment by segment as for one
picture (the same Run), the two recordings' segments converted together so
that their rows are compared cell by cell (measures.ComparisonNumbers)
before they are reduced to the picture's columns.
"""

from dataclasses import dataclass
from typing import List, Optional, Tuple

import numpy as np

from . import measures
from .conversion import (FrameSource, Request, Run, RowsConsumer, Spectrum, bins_of,
                         first_row_shown, rows_needed, time_axis)


@dataclass
class Alignment:
    """AUDIO sample n + delay against REFERENCE sample n, over `count`
    samples from REFERENCE's sample reference_start."""
    estimate: measures.DelayEstimate
    reference_start: int
    audio_start: int
    count: int

    @property
    def delay(self) -> int:
        return self.estimate.lag


def align(reference_length: int, audio_length: int,
          estimate: measures.DelayEstimate) -> Alignment:
    """The overlap of the two recordings when AUDIO is estimate.lag samples late."""
    delay = estimate.lag
    reference_start = max(0, -delay)
    end = min(reference_length, audio_length - delay)
    return Alignment(estimate, reference_start, reference_start + delay, end - reference_start)


def mixed(frames: FrameSource, count: int) -> np.ndarray:
    """The first `count` sample frames, channels summed."""
    return frames.read(0, count).sum(axis=1, dtype=np.float64)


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

    def read(self, first: int, stop: int) -> np.ndarray:
        assert self.length is not None
        stop = min(stop, self.length)
        part = self.frames.read(self.start + first, self.start + max(first, stop))
        self.ended = len(part) < stop - first
        if not self.inverted:
            return part
        return np.clip(-part.astype(np.int32), -32768, 32767).astype(np.int16)


@dataclass
class Comparison:
    reference: Spectrum  # one signal per compared channel
    audio: Spectrum
    alignment: Alignment
    report: dict
    paths: Tuple[str, str]  # REFERENCE's and AUDIO's


def compare(reference: FrameSource, audio: FrameSource, rate: float, alignment: Alignment,
            request: Request, program: str, paths: Tuple[str, str],
            keep: Optional[RowsConsumer] = None) -> Comparison:
    """Both recordings' cells for the picture, and the numbers behind it;
    `keep` sees every segment's rows of both too."""
    origin = alignment.reference_start
    recordings: List[FrameSource] = [
        Shifted(reference, alignment.reference_start, alignment.count),
        Shifted(audio, alignment.audio_start, alignment.count, alignment.estimate.inverted)]
    first_row = first_row_shown(request, rate, origin)
    axis = time_axis(request, rate, alignment.count, first_row,
                     rows_needed(request, rate, origin), origin)
    numbers = measures.ComparisonNumbers(len(request.signals), rate)

    def count(signal: int, _first_row: int, rows: List[np.ndarray]) -> None:
        numbers.add(signal, rows[0], rows[1])
        if keep is not None:
            keep(signal, _first_row, rows)

    run = Run(recordings, request, axis, first_row, axis.end, program, consume=count)
    clipped = run.run()
    names = [signal.name for signal in request.signals]
    spectra = [Spectrum(rate, cells, axis, bins_of(request), request.gain_db, request.range_db,
                        request.ceiling_db, 0, alignment.count) for cells in run.cells]
    spectra[0].clipped = clipped
    report = numbers.report(names, alignment.estimate, alignment.count)
    return Comparison(spectra[0], spectra[1], alignment, report, paths)


def estimate(reference: FrameSource, audio: FrameSource, rate: float,
             max_delay_s: Optional[float], pool) -> measures.DelayEstimate:
    """AUDIO's delay against REFERENCE, estimated by measures."""
    reach = measures.MAX_DELAY_SECONDS if max_delay_s is None else max_delay_s
    needed = measures.samples_needed(rate, reach)
    x, y = pool.map(mixed, (reference, audio), needed)
    return measures.estimate_delay(x, y, rate, reach, pool=pool)
