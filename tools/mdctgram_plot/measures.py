"""The numbers behind a comparison of two recordings: how far AUDIO is late
(or inverted), and what it kept of REFERENCE, measured on the converter's
deep levels.

Delay. AUDIO's delay is the lag at which the first ALIGN_SECONDS of both
(channels mixed) correlate most, within +-max_delay_s: one product of
Fourier transforms per block, so memory stays bounded. The correlation at
each lag is normalised by the energies of the samples that overlap there,
so a copy reads 1 (or -1 inverted) whatever the lag. The delay is said to
be unreliable when the best correlation is weak (under WEAK_CORRELATION) or
when another peak, outside the best one's own lobe, comes within
AMBIGUOUS_PEAK_RATIO of it: the true lag may then be that one, or lie
outside the search. A negative best correlation is inverted polarity.

Levels. A deep level D stands for a coefficient c: D = LEVEL_OF_ONE +
round(LEVELS_PER_NEPER ln |c|), 0 for an exact zero. The rounding of 16-bit
samples (uniform, 1/12 of a step squared per sample) leaves every
coefficient a noise of ROUNDING_FLOOR_DB (about -133 dBFS) rms: the floor.
Nothing within about 10 dB of it can show a difference.

The numbers, per channel, accumulated block by block (ComparisonNumbers):

- identical cells: cells (row, coefficient) with the same level in both,
  counted among the cells where either is CELL_MARGIN_DB above the floor
  (the headline), and among all cells;
- per third octave (base ten, from 50 Hz to half the rate), each row's band
  level is the mean power of the band's coefficients. Over the rows where
  REFERENCE's band level is BAND_MARGIN_DB above the floor, the median of
  AUDIO's minus REFERENCE's level, counted in histograms of
  HISTOGRAM_STEP_DB steps (memory flat in the length). A band with fewer
  than MIN_ROWS such rows has no median (None: it cannot tell);
- the low-pass, coefficient by coefficient: a coefficient can tell in the
  rows where REFERENCE's cell is LOW_PASS_REACH_DB above the floor, and
  is removed when AUDIO's cell is LOW_PASS_DB under REFERENCE's in at
  least LOW_PASS_SHARE of them. The low-pass is the centre of the lowest
  coefficient of the stretch to the top of the band in which every
  coefficient that can tell (MIN_ROWS rows) is removed: "found". None
  removed at the top: "none" if REFERENCE could tell up to NONE_REACH of
  half the rate, else "cannot tell".
"""

from __future__ import annotations

import json
import math
import threading
from concurrent.futures import Executor
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Literal, Optional, Sequence

import numpy as np

# The converter's geometry and level scale.
HOP = 400
FRAME = 4096
COEFFICIENTS = FRAME // 2
LEVELS_PER_NEPER = 46
LEVEL_OF_ONE = 32768
SILENT_LEVEL = 0
FULL_SCALE_PEAK = 32768 / 512 * math.sqrt(2 * FRAME) / math.pi
FULL_SCALE_DB = 20 * math.log10(FULL_SCALE_PEAK)
DB_PER_LEVEL = 20 / (LEVELS_PER_NEPER * math.log(10))
# A coefficient of 16-bit rounding noise: x / 512 in the frame, the sine
# window's mean square 1/2, an orthonormal transform.
ROUNDING_FLOOR_DB = 20 * math.log10(math.sqrt(1 / 12 / 2) / 512) - FULL_SCALE_DB

# Alignment
ALIGN_SECONDS = 30.0
MAX_DELAY_SECONDS = 5.0
WEAK_CORRELATION = 0.2
AMBIGUOUS_PEAK_RATIO = 0.8
PEAK_NEIGHBOURHOOD_SECONDS = 0.0025  # at least; the best peak's own lobe if wider

# Levels and counts
CELL_MARGIN_DB = 10.0
BAND_MARGIN_DB = 20.0
LOW_PASS_DB = 20.0
LOW_PASS_REACH_DB = 30.0
LOW_PASS_SHARE = 0.9
NONE_REACH = 0.95
MIN_ROWS = 10
HISTOGRAM_STEP_DB = 0.02
HISTOGRAM_REACH_DB = 150.0  # differences beyond are counted at the ends

FIRST_BAND_HZ = 50.0
THIRD_OCTAVE = 10 ** 0.1
NOMINAL = (1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0)

DelayStatus = Literal["found", "unreliable", "given"]
LowPassOutcome = Literal["found", "none", "cannot tell"]
Report = dict[str, Any]


# Alignment

@dataclass(frozen=True)
class DelayEstimate:
    """AUDIO sample n + lag stands against REFERENCE sample n (AUDIO late:
    lag positive). `correlation` is the normalised correlation at lag
    (signed; None where the lag was given, or one of them is silent);
    `status` "unreliable" comes with the reason, in words that follow
    "delay unreliable: "; `inverted`: AUDIO is REFERENCE upside down, and is
    to be compared inverted."""
    lag: int
    correlation: Optional[float]
    status: DelayStatus
    inverted: bool = False
    reason: Optional[str] = None
    max_delay_s: Optional[float] = None  # the search's reach; None where given

    @property
    def reliable(self) -> bool:
        return self.status != "unreliable"

    @classmethod
    def given(cls, lag: int) -> DelayEstimate:
        """A delay set by the user (--delay N): no search, no polarity."""
        return cls(lag, None, "given")


def samples_needed(rate: float, max_delay_s: float = MAX_DELAY_SECONDS,
                   seconds: float = ALIGN_SECONDS) -> tuple[int, int]:
    """How many sample frames estimate_delay reads of REFERENCE and of
    AUDIO (fewer where a recording is shorter)."""
    window = int(seconds * rate)
    return window, window + int(max_delay_s * rate)


def estimate_delay(reference: np.ndarray, audio: np.ndarray, rate: float,
                   max_delay_s: float = MAX_DELAY_SECONDS, seconds: float = ALIGN_SECONDS,
                   pool: Optional[Executor] = None) -> DelayEstimate:
    """AUDIO's delay against REFERENCE within +-max_delay_s, from the first
    `seconds` of REFERENCE and the first `seconds` + max_delay_s of AUDIO
    (sample frames: 1-D, or 2-D with channels mixed; any numeric dtype; a
    longer array is cut). Blocks of the correlation run on `pool` if given."""
    raise NotImplementedError


# Third octaves

@dataclass(frozen=True)
class Band:
    """A third octave: coefficients first_bin ... end_bin - 1 have their
    frequencies in low ... high (Hz; the last band ends at half the rate)."""
    centre: float
    nominal: float
    low: float
    high: float
    first_bin: int
    end_bin: int


def third_octaves(rate: float, coefficients: int = COEFFICIENTS) -> list[Band]:
    """The third octaves (base ten) from 50 Hz to the top of `coefficients`
    coefficients, coefficient b at (b + 1/2) rate / FRAME."""
    raise NotImplementedError


# Counting

class ComparisonNumbers:
    """The counts behind the report, per channel, added block by block from
    any thread; memory stays flat in the recordings' length."""

    def __init__(self, channels: int, rate: float) -> None:
        raise NotImplementedError

    def add(self, channel: int, reference: np.ndarray, audio: np.ndarray) -> None:
        """Adds aligned rows of deep levels (uint16, rows x COEFFICIENTS) of
        both recordings: row k of `reference` and of `audio` hold the same
        frame. Extra rows of the longer are ignored."""
        raise NotImplementedError

    def report(self, names: Sequence[str], delay: DelayEstimate,
               compared_samples: int) -> Report:
        """The numbers as a JSON-ready dict:

        delay_samples, delay_ms, delay_status ("found", "unreliable",
        "given"), delay_correlation (or None), delay_reason (or None),
        inverted_polarity, max_delay_s, rate_hz, compared_samples,
        difference ("AUDIO minus REFERENCE, dB"), floor_dbfs, and
        channels: one dict per channel (named `names`, in order) with name,
        cells, identical_cells, identical_share, cells_above_floor,
        identical_above_floor, identical_share_above_floor (None where no
        cell is above the floor), low_pass ("found", "none", "cannot tell"),
        low_pass_hz (None unless found), told_up_to_hz (the highest
        coefficient where REFERENCE could tell, None if none), and bands:
        one dict per third octave with nominal_hz, centre_hz, low_hz,
        high_hz, rows (counted), rows_told (REFERENCE far enough above the
        floor), median_difference_db and reference_above_floor_db (medians
        over those rows; None where fewer than MIN_ROWS), share_20db_under
        (of those rows, AUDIO at least LOW_PASS_DB under; None likewise)."""
        raise NotImplementedError


# Text and JSON

def delay_line(delay: DelayEstimate, rate: float) -> str:
    """One line: the delay found or given, or why it is unreliable, and
    inverted polarity."""
    raise NotImplementedError


def summary(report: Report) -> list[str]:
    """The report as a table (lines of text): one column per channel."""
    raise NotImplementedError


def report_writer(report: Report) -> Callable[[BinaryIO], None]:
    """A function writing the report as JSON to a binary file."""
    def write(out: BinaryIO) -> None:
        out.write(json.dumps(report, indent=1).encode("utf-8") + b"\n")

    return write

