"""Two recordings converted side by side, aligned: a reference and what a
codec, a filter or a transmission made of it.

AUDIO sample n + delay is converted against REFERENCE sample n (the delay
found or given: analysis.delay), over the samples both have; AUDIO found
inverted is converted inverted. Every row of both is made by mdctgram,
segment by segment as for one picture (the same Run), the two recordings'
segments converted together, so that a measure sees their rows side by
side, cell by cell, before they are reduced to the picture's columns.
"""

from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .analysis.delay import Alignment
from .conversion import (FrameSource, Request, RowsConsumer, Run, SignalRowsConsumer, Spectrum,
                         bins_of, plan)
from .streamed import Streamed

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
        streamed = Streamed(recordings, request, axis, planned.first_row, axis.end, program,
                            paths, consume, each_signal)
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

