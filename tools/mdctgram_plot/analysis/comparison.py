"""The numbers behind a comparison of two recordings: what AUDIO kept of
REFERENCE, measured on the converter's deep levels of both, aligned by
their delay (delay.py).

Levels. A deep level D stands for a coefficient c: D = LEVEL_OF_ONE +
round(LEVELS_PER_NEPER ln |c|), 0 for an exact zero. The rounding of 16-bit
samples (uniform, 1/12 of a step squared per sample) leaves every
coefficient a noise of ROUNDING_FLOOR_DB (about -133 dBFS) rms: the floor.
Nothing within about 10 dB of it can show a difference.

The numbers, per channel, accumulated block by block (ComparisonNumbers):

- identical cells: cells (row, coefficient) with the same level in both,
  counted among the cells where either is CELL_MARGIN_DB above the floor
  (the headline: the floor's cells are alike in any two recordings), and
  among all cells;
- a cell can tell where REFERENCE's level is TELL_MARGIN_DB above the
  floor: a fall of LOW_PASS_DB there still lands clear of the floor's
  noise, and whatever AUDIO did, down to the floor, shows. Frames that run
  past the end of the compared samples (where both recordings stop, a
  click in each) are left out of everything but the identical cells;
- per third octave (base ten, from 50 Hz to half the rate): the median of
  AUDIO's minus REFERENCE's level over the band's cells that can tell, and
  the share of them where AUDIO is LOW_PASS_DB under. AUDIO's levels under
  the floor (digital silence too) count as the floor: a band removed reads
  how far REFERENCE was above the floor, as deep as 16-bit samples tell. Cell by cell, so a
  band that a cut or a codec's holes removed in most of its cells reads as
  deep as they went, wherever its remaining cells lie. Differences are
  counted in histograms of one level (0.19 dB) per step: memory stays flat
  in the length. A band with fewer than MIN_CELLS cells that can tell has
  no median (None: REFERENCE is too near the floor there to tell). These
  and the low-pass are counted on every COUNTED_EVERY-th frame, identical cells
  on all;
- the low-pass, from every telling row: per coefficient, the cells that
  can tell and those of them where AUDIO is LOW_PASS_DB under REFERENCE
  are counted with REFERENCE at each of TELL_STEPS_DB over the floor; a
  coefficient speaks with the highest step at which at least
  MIN_SAYING_ROWS of its cells tell (the loudest cells: a fall past a
  decoder's dither, which lies far over the 16-bit floor, still shows).
  Against AUDIO's own floor (its mean level where REFERENCE cannot tell):
  a step tells only where REFERENCE's cells lie, on average, LOW_PASS_DB
  over it (or AUDIO's half as far: it kept them), and all its cells fell
  where AUDIO's lie within FLOOR_GAP_DB of it (against_audio_floor).
  Over WINDOW coefficients pooled, a stretch is kept where under half of
  its cells fell. The low-pass is the lowest coefficient above the highest
  kept stretch that fell in LOW_PASS_SHARE of its cells, as did the
  WINDOW coefficients from it pooled and all the cells above it pooled:
  "found" (a few cells that did not fall, above it, decide nothing).
  Otherwise, where the highest coefficient with a say was kept: "none" if
  it lies in the top 1 - NONE_REACH of the band (REFERENCE had content up
  there and AUDIO kept it), else "cannot tell" (REFERENCE had nothing up
  there to lose);
- per third octave, besides the median, the share of its coefficients at
  or above the low-pass: a band straddling a cut reads the part removed,
  which its median need not show.
"""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass
from typing import Any, Literal, Optional, Sequence

import numpy as np
import numpy.typing as npt

# The converter's geometry and level scale, from their one home.
from ..geometry import COEFFICIENTS, FRAME, HOP
from ..levels import DB_PER_LEVEL, ROUNDING_FLOOR_DB, level_of_db
from . import Context, Measure, Report, Segment
from .bands import ThirdOctave, centre_hz, third_octaves
from .delay import DelayEstimate, delay_keys

# Levels and counts
CELL_MARGIN_DB = 10.0
TELL_MARGIN_DB = 30.0
LOW_PASS_DB = 20.0
LOW_PASS_SHARE = 0.9
NONE_REACH = 0.95
MIN_SAYING_ROWS = 10  # cells that can tell, for a coefficient to have a say
TELL_STEPS_DB = (TELL_MARGIN_DB, 40.0, 50.0, 60.0)  # REFERENCE over the floor
WINDOW = 8  # coefficients pooled
FLOOR_GAP_DB = 3.0  # AUDIO's mean level over its floor at most: removed to it
MIN_CELLS = 10
HISTOGRAM_REACH_DB = 150.0  # differences beyond are counted at the ends
COUNTED_EVERY = 4  # every COUNTED_EVERY-th frame gives the medians and the low-pass
COUNTED_ROWS = 600  # rows of differences counted in one go (2.4 MB of steps at most)
BLOCK_ROWS = 30  # rows worked on at a time: the working arrays (Blocks) all in the
# caches, each under 128 KiB, and a block's sums in 16 bits

LowPassOutcome = Literal["found", "none", "cannot tell"]
Levels = npt.NDArray[np.uint16]  # deep levels: rows x COEFFICIENTS
Floats = npt.NDArray[np.float64]
Whole = npt.NDArray[np.int64]


# Levels

FLOOR_LEVEL = round(level_of_db(ROUNDING_FLOOR_DB))
CELL_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + CELL_MARGIN_DB))
TELL_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + TELL_MARGIN_DB))
TELL_STEP_LEVELS = [math.ceil(level_of_db(ROUNDING_FLOOR_DB + db)) for db in TELL_STEPS_DB]
FALL_LEVELS = math.ceil(LOW_PASS_DB / DB_PER_LEVEL)
REACH_LEVELS = round(HISTOGRAM_REACH_DB / DB_PER_LEVEL)
HISTOGRAM_STEPS = 2 * REACH_LEVELS + 1


# Counting

@dataclass
class Counts:
    """One channel's counts, or one block's (the same shapes: they add)."""
    cells: int
    identical: int
    above_floor: int
    identical_above_floor: int
    differences: Whole  # bands x HISTOGRAM_STEPS: AUDIO - REFERENCE in levels
    told: Whole  # per step and coefficient: rows where REFERENCE is that far over the floor
    fallen: Whole  # per step and coefficient: of those, rows where AUDIO is LOW_PASS_DB under
    reference_sum: Whole  # per step and coefficient: REFERENCE's levels summed over those rows
    audio_sum: Whole  # and AUDIO's
    quiet: Whole  # per coefficient: rows where REFERENCE cannot tell
    quiet_audio_sum: Whole  # AUDIO's levels summed over them: its own floor

    @classmethod
    def zero(cls, bands: int) -> Counts:
        def per_step() -> Whole:
            return np.zeros((len(TELL_STEPS_DB), COEFFICIENTS), dtype=np.int64)

        return cls(0, 0, 0, 0, np.zeros((bands, HISTOGRAM_STEPS), dtype=np.int64),
                   per_step(), per_step(), per_step(), per_step(),
                   np.zeros(COEFFICIENTS, dtype=np.int64), np.zeros(COEFFICIENTS, dtype=np.int64))

    def add(self, other: Counts) -> None:
        self.cells += other.cells
        self.identical += other.identical
        self.above_floor += other.above_floor
        self.identical_above_floor += other.identical_above_floor
        self.differences += other.differences
        self.told += other.told
        self.fallen += other.fallen
        self.reference_sum += other.reference_sum
        self.audio_sum += other.audio_sum
        self.quiet += other.quiet
        self.quiet_audio_sum += other.quiet_audio_sum


Index = npt.NDArray[np.unsignedinteger[Any]]


def _band_of_coefficients(bands: Sequence[ThirdOctave]) -> Index:
    """Each coefficient's place in the bands' histograms laid end to end:
    the step of a difference of 0 in its band's. Coefficients below the
    first band have one more histogram after the last, counted nowhere.
    As 16-bit numbers where they fit (every rate up to 768 kHz)."""
    end = (len(bands) + 1) * HISTOGRAM_STEPS
    offsets = np.full(COEFFICIENTS, end - HISTOGRAM_STEPS + REACH_LEVELS,
                      dtype=np.uint16 if end <= 1 << 16 else np.uint32)
    for index, band in enumerate(bands):
        offsets[band.first_bin:band.end_bin] = index * HISTOGRAM_STEPS + REACH_LEVELS
    return offsets


# Rows of constants: numpy's maximum and minimum of two arrays run on
# vectors, of an array and a number one element at a time.
FLOOR_ROW = np.full(COEFFICIENTS, FLOOR_LEVEL, dtype=np.uint16)
TOP_ROW = np.full(COEFFICIENTS, FLOOR_LEVEL + REACH_LEVELS, dtype=np.uint16)
FLOOR = np.uint16(FLOOR_LEVEL)
STEPS = len(TELL_STEP_LEVELS)
# A block's levels over the floor, summed per coefficient, fit in 16 bits,
# and its counts in 8.
assert BLOCK_ROWS * REACH_LEVELS < 1 << 16 and BLOCK_ROWS < 1 << 8


class Blocks:
    """One caller's working arrays, made once and used block after block
    (BLOCK_ROWS rows at a time, in the caches), and the differences'
    counts per coefficient added up since the last `counted`: the
    differences take levels over the floor, so that a block's sums fit
    in 16 bits."""

    def __init__(self) -> None:
        shape = (BLOCK_ROWS, COEFFICIENTS)
        self.held = np.empty(shape, dtype=np.uint16)
        self.level = np.empty(shape, dtype=np.uint16)
        self.work = np.empty(shape, dtype=np.uint16)
        self.louder = np.empty(shape, dtype=np.bool_)
        self.fallen = np.empty(shape, dtype=np.bool_)
        # A block's cells per step and coefficient that tell and that fell;
        # REFERENCE's and AUDIO's levels summed over those that tell, then
        # AUDIO's over every row.
        self.block_counts = np.empty((2, STEPS, COEFFICIENTS), dtype=np.uint8)
        self.block_sums = np.empty((2 * STEPS + 1, COEFFICIENTS), dtype=np.uint16)
        self.counts = np.zeros(self.block_counts.shape, dtype=np.int64)
        self.sums = np.zeros(self.block_sums.shape, dtype=np.int64)
        self.rows = 0

    def identical(self, counts: Counts, reference: Levels, audio: Levels) -> None:
        """Every cell: the same level in both, and above the floor in either
        (where both are the same, the louder is REFERENCE's)."""
        rows = len(reference)
        same = np.equal(reference, audio, out=self.fallen[:rows])
        louder = np.maximum(reference, audio, out=self.work[:rows])
        above = np.greater_equal(louder, CELL_LEVEL, out=self.louder[:rows])
        counts.cells += same.size
        counts.identical += int(np.count_nonzero(same))
        counts.above_floor += int(np.count_nonzero(above))
        same &= above
        counts.identical_above_floor += int(np.count_nonzero(same))

    def differences(self, reference: Levels, audio: Levels, offsets: Index,
                    steps: Index) -> None:
        """The cells that can tell, per step and coefficient: how many, how
        many fell LOW_PASS_DB, and both levels summed; and into `steps`,
        each cell's step in the bands' histograms, counted from 1 (`offsets`:
        each coefficient's plus 1), 0 for cells that cannot tell. AUDIO's
        levels under the floor (digital silence too) count as the floor:
        no difference goes deeper than 16-bit samples tell. Both are held
        under HISTOGRAM_REACH_DB above the floor (far above anything 16-bit
        samples make), so every difference lies within the histograms'
        reach."""
        rows = len(reference)
        held = np.minimum(reference, TOP_ROW, out=self.held[:rows])
        held -= FLOOR  # wraps round under the floor, where no cell tells
        level = np.maximum(audio, FLOOR_ROW, out=self.level[:rows])
        np.minimum(level, TOP_ROW, out=level)
        level -= FLOOR
        work, louder = self.work[:rows], self.louder[:rows]
        fallen = np.less_equal(np.add(level, np.uint16(FALL_LEVELS), out=work), held,
                               out=self.fallen[:rows])
        counted, summed = self.block_counts, self.block_sums
        np.add.reduce(level, axis=0, out=summed[2 * STEPS])
        for step, tell_level in enumerate(TELL_STEP_LEVELS):
            np.greater_equal(reference, tell_level, out=louder)
            if step == 0:
                _steps(level, held, louder, offsets, steps)
            np.add.reduce(louder.view(np.uint8), axis=0, out=counted[0, step])
            np.add.reduce(np.multiply(held, louder, out=work), axis=0, out=summed[step])
            np.add.reduce(np.multiply(level, louder, out=work), axis=0,
                          out=summed[STEPS + step])
            louder &= fallen
            np.add.reduce(louder.view(np.uint8), axis=0, out=counted[1, step])
        self.counts += counted
        self.sums += summed
        self.rows += rows

    def counted(self, counts: Counts) -> None:
        """Adds the differences' counts since the last call to `counts`,
        the levels' sums back on their scale."""
        told, fallen = self.counts
        sums = self.sums
        quiet = self.rows - told[0]
        counts.told += told
        counts.fallen += fallen
        counts.reference_sum += sums[:STEPS] + told * FLOOR_LEVEL
        counts.audio_sum += sums[STEPS:2 * STEPS] + told * FLOOR_LEVEL
        counts.quiet += quiet
        counts.quiet_audio_sum += sums[2 * STEPS] - sums[STEPS] + quiet * FLOOR_LEVEL
        self.counts[:] = 0
        self.sums[:] = 0
        self.rows = 0


def _steps(level: Levels, held: Levels, told: npt.NDArray[np.bool_], offsets: Index,
           steps: Index) -> None:
    """Each cell's step in the bands' histograms, counted from 1: AUDIO -
    REFERENCE + its band's offset + 1, never under 1 (the sum may wrap
    round on the way; the difference is exact); 0 (nowhere) where
    REFERENCE cannot tell."""
    np.add(level, offsets, out=steps, casting="unsafe")
    steps -= held
    steps *= told


class ComparisonNumbers:
    """The counts behind the report, per channel, added block by block from
    any thread; memory stays flat in the recordings' length.

    Identical cells are counted in every row. The rest (medians, low-pass)
    are taken on every COUNTED_EVERY-th frame (frames 1600 samples apart, still
    overlapping by more than half): a quarter of the work, the same
    statistics. Rows are counted by their index in the recording, so the
    numbers do not depend on how the rows are cut into blocks."""

    def __init__(self, channels: int, rate: float) -> None:
        self.rate = rate
        self.bands = third_octaves(rate)
        self.offsets = _band_of_coefficients(self.bands)
        self.steps_from_one = self.offsets + self.offsets.dtype.type(1)  # 0: nowhere
        self.totals = [Counts.zero(len(self.bands)) for _ in range(channels)]
        self.lock = threading.Lock()

    def add(self, channel: int, reference: Levels, audio: Levels,
            first_row: int = 0, full_rows: Optional[int] = None) -> None:
        """Adds aligned rows of deep levels (uint16, rows x COEFFICIENTS) of
        both recordings, row k of each holding frame first_row + k of the
        compared stretch. Extra rows of the longer are ignored; so are, but
        for identical cells, frames from full_rows on (None: none), which
        run past the end of the compared samples."""
        rows = min(len(reference), len(audio))
        counts = Counts.zero(len(self.bands))
        blocks = Blocks()
        for start in range(0, rows, BLOCK_ROWS):
            blocks.identical(counts, reference[start:start + BLOCK_ROWS],
                             audio[start:start + BLOCK_ROWS])
        inside = rows if full_rows is None else max(0, min(rows, full_rows - first_row))
        sampled = slice((-first_row) % COUNTED_EVERY, inside, COUNTED_EVERY)
        reference, audio = reference[sampled], audio[sampled]
        for first in range(0, len(reference), COUNTED_ROWS):
            self.add_differences(counts, blocks, reference[first:first + COUNTED_ROWS],
                                 audio[first:first + COUNTED_ROWS])
        blocks.counted(counts)
        with self.lock:
            self.totals[channel].add(counts)

    def add_differences(self, counts: Counts, blocks: Blocks, reference: Levels,
                        audio: Levels) -> None:
        """Adds the differences of rows that can tell, counted in one go."""
        steps = np.empty(reference.shape, dtype=self.offsets.dtype)
        for start in range(0, len(steps), BLOCK_ROWS):
            part = slice(start, start + BLOCK_ROWS)
            blocks.differences(reference[part], audio[part], self.steps_from_one, steps[part])
        histograms = counts.differences.size
        counts.differences += np.bincount(steps.ravel(), minlength=histograms + 1)[
            1:histograms + 1].reshape(counts.differences.shape)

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
        low_pass_hz (None unless found), kept_up_to_hz (the highest
        coefficient where REFERENCE could tell and AUDIO kept it, None if
        none), and bands: one dict per third octave with nominal_hz,
        centre_hz, low_hz, high_hz, cells_told (cells where REFERENCE is
        far enough above the floor to tell), median_difference_db (the
        median over those; None where fewer than MIN_CELLS) and
        share_20db_under (of those, the share where AUDIO is LOW_PASS_DB
        under; None likewise)."""
        return {**delay_keys(delay, self.rate), **self.numbers(names, compared_samples)}

    def numbers(self, names: Sequence[str], compared_samples: int) -> Report:
        """The report's keys after the delay's (see report)."""
        with self.lock:
            channels = [self.channel_report(name, counts)
                        for name, counts in zip(names, self.totals)]
        return {"rate_hz": self.rate,
                "compared_samples": compared_samples,
                "difference": "AUDIO minus REFERENCE, dB",
                "floor_dbfs": round(ROUNDING_FLOOR_DB, 2),
                "channels": channels}

    def channel_report(self, name: str, counts: Counts) -> Report:
        told, fallen = decisive_counts(*against_audio_floor(counts))
        outcome, low_pass_hz, kept_hz = low_pass(told, fallen, self.rate)
        first_removed = None if low_pass_hz is None else round(
            low_pass_hz * FRAME / self.rate - 0.5)
        return {"name": name,
                "cells": counts.cells,
                "identical_cells": counts.identical,
                "identical_share": share(counts.identical, counts.cells),
                "cells_above_floor": counts.above_floor,
                "identical_above_floor": counts.identical_above_floor,
                "identical_share_above_floor": share(counts.identical_above_floor,
                                                     counts.above_floor),
                "low_pass": outcome,
                "low_pass_hz": low_pass_hz,
                "kept_up_to_hz": kept_hz,
                "bands": [_band_report(band, histogram, first_removed)
                          for band, histogram in zip(self.bands, counts.differences)]}


def _band_report(band: ThirdOctave, histogram: Whole, first_removed: Optional[int]) -> Report:
    told = int(histogram.sum())
    enough = told >= MIN_CELLS
    fallen = int(histogram[:REACH_LEVELS - FALL_LEVELS + 1].sum())
    width = band.end_bin - band.first_bin
    above = 0 if first_removed is None else min(width, max(0, band.end_bin - first_removed))
    return {"nominal_hz": band.nominal, "centre_hz": round(band.centre, 1),
            "low_hz": round(band.low, 1), "high_hz": round(band.high, 1),
            "cells_told": told,
            "median_difference_db": _median_db(histogram) if enough else None,
            "share_20db_under": fallen / told if enough else None,
            "share_above_low_pass": round(above / width, 4) if width else None}


def _median_db(histogram: Whole) -> float:
    """The median of a histogram of level differences, in dB (the lower
    middle value of an even count)."""
    step = int(np.searchsorted(np.cumsum(histogram), (int(histogram.sum()) + 1) // 2))
    return round((step - REACH_LEVELS) * DB_PER_LEVEL, 2)


def share(part: int, whole: int) -> Optional[float]:
    return part / whole if whole else None


def against_audio_floor(counts: Counts) -> tuple[Whole, Whole]:
    """The cells that tell and those that fell, per step and coefficient,
    against AUDIO's own floor there (its mean level where REFERENCE cannot
    tell: a decoder's dither, say), where known: none tell where
    REFERENCE's mean over them lies under LOW_PASS_DB over it (no fall
    could show) unless AUDIO's lies half as far over it (it kept them);
    all fell where AUDIO's lies within FLOOR_GAP_DB of it
    (AUDIO removed them to its floor, however high that is)."""
    told = np.maximum(counts.told, 1)
    known = counts.quiet >= MIN_SAYING_ROWS
    floor = counts.quiet_audio_sum / np.maximum(counts.quiet, 1)
    audio_gap = (counts.audio_sum / told - floor) * DB_PER_LEVEL
    reference_gap = (counts.reference_sum / told - floor) * DB_PER_LEVEL
    telling = ~known | (reference_gap >= LOW_PASS_DB) | (audio_gap >= LOW_PASS_DB / 2)
    at_floor = known & (audio_gap <= FLOOR_GAP_DB)
    fallen: Whole = np.where(at_floor, counts.told, counts.fallen) * telling
    told_here: Whole = counts.told * telling
    return told_here, fallen


def decisive_counts(told: Whole, fallen: Whole) -> tuple[Whole, Whole]:
    """Per coefficient, the cells that can tell and that fell at the
    highest step of TELL_STEPS_DB at which at least MIN_SAYING_ROWS tell
    (the lowest where none does)."""
    enough = told >= MIN_SAYING_ROWS
    step = np.where(enough.any(axis=0),
                    len(told) - 1 - np.argmax(enough[::-1], axis=0), 0)
    columns = np.arange(told.shape[1])
    decisive: tuple[Whole, Whole] = (told[step, columns], fallen[step, columns])
    return decisive


def low_pass(told: Whole, fallen: Whole,
             rate: float) -> tuple[LowPassOutcome, Optional[float], Optional[float]]:
    """The low-pass from the counts per coefficient (see the module's
    description): its outcome, the centre of its lowest removed
    coefficient (where found) and the centre of the highest coefficient
    under it that could tell and was kept (None if none)."""
    saying = told >= MIN_SAYING_ROWS
    said_told = np.where(saying, told, 0)
    said_fallen = np.where(saying, fallen, 0)
    pooled_told = _window_sums(said_told)
    pooled_fallen = _window_sums(said_fallen)
    pooled = pooled_told >= MIN_SAYING_ROWS
    kept_stretch = np.flatnonzero(pooled & (2 * pooled_fallen < pooled_told))
    above_told = np.cumsum(said_told[::-1])[::-1]
    above_fallen = np.cumsum(said_fallen[::-1])[::-1]
    removed = saying & (fallen >= LOW_PASS_SHARE * told)
    start = kept_stretch[-1] + 1 if len(kept_stretch) else 0
    candidates = np.flatnonzero(removed & (pooled_fallen >= LOW_PASS_SHARE * pooled_told)
                                & (above_fallen >= LOW_PASS_SHARE * above_told))
    candidates = candidates[candidates >= start]
    kept = np.flatnonzero(saying & ~removed)
    if len(candidates):
        first = int(candidates[0])
        under = kept[kept < first]
        return ("found", centre_hz(first, rate),
                centre_hz(int(under[-1]), rate) if len(under) else None)
    kept_hz = centre_hz(int(kept[-1]), rate) if len(kept) else None
    if len(kept) and kept[-1] >= NONE_REACH * len(told):
        return "none", None, kept_hz
    return "cannot tell", None, kept_hz


def _window_sums(counts: Whole) -> Whole:
    """The sum of counts[c:c + WINDOW] for every c (cut at the top)."""
    sums = np.concatenate([np.zeros(1, dtype=np.int64), np.cumsum(counts)])
    ends = np.minimum(np.arange(len(counts)) + WINDOW, len(counts))
    window: Whole = sums[ends] - sums[:len(counts)]
    return window



# Text and JSON

def summary(report: Report) -> list[str]:
    """The report as a table (lines of text): one column per channel."""
    channels = report["channels"]
    low_passes = [_low_pass_text(c) for c in channels]
    width = max([12] + [len(text) + 2 for text in low_passes + [c["name"] for c in channels]])

    def row(label: str, cells: Sequence[str]) -> str:
        return f"{label:<30}" + "".join(f"{cell:>{width}}" for cell in cells)

    lines = [row("", [c["name"] for c in channels]),
             row("identical cells above floor", [_percent(c["identical_share_above_floor"])
                                                 for c in channels]),
             row("  of all cells", [_percent(c["identical_share"]) for c in channels]),
             row("low-pass", low_passes),
             row("  kept up to", [frequency(c["kept_up_to_hz"]) for c in channels]),
             "median level difference (AUDIO - REFERENCE, dB) per third octave:"]
    for index, band in enumerate(channels[0]["bands"]):
        cells = [signed(c["bands"][index]["median_difference_db"]) for c in channels]
        lines.append(row(f"  {frequency(band['nominal_hz'])}", cells))
    # A band the low-pass lies inside: how much of it is above.
    for index, band in enumerate(channels[0]["bands"]):
        shares = [c["bands"][index]["share_above_low_pass"] for c in channels]
        if any(share is not None and 0 < share < 1 for share in shares):
            lines.append(row(f"{frequency(band['nominal_hz'])} band above low-pass",
                             [_percent(share) for share in shares]))
    return lines


def _low_pass_text(channel: Report) -> str:
    if channel["low_pass"] == "found":
        return frequency(channel["low_pass_hz"])
    return str(channel["low_pass"])


def _percent(part: Optional[float]) -> str:
    return "-" if part is None else f"{100 * part:.1f} %"


def frequency(hz: Optional[float]) -> str:
    if hz is None:
        return "-"
    return f"{hz / 1000:.3g} kHz" if hz >= 1000 else f"{hz:.3g} Hz"


def signed(db: Optional[float]) -> str:
    return "-" if db is None else f"{db:+.1f}"


class Comparison(Measure):
    """The comparison's numbers as a measure: each drawn signal's rows of
    REFERENCE and AUDIO, cell by cell, one signal at a time; the summary
    table its lines."""
    together = False

    def __init__(self, context: Context) -> None:
        super().__init__(context)
        self.numbers = ComparisonNumbers(len(context.signals), context.rate)
        self._names = [signal.name for signal in context.signals]
        self._report: Optional[Report] = None

    def add(self, segment: Segment) -> None:
        # Frames that end past the compared samples: a click in both.
        full_rows = (self.context.compared_samples - FRAME) // HOP + 1
        for name in segment.names:
            self.numbers.add(self._names.index(name), segment.of(name, 0), segment.of(name, 1),
                             segment.first_row, full_rows)

    def report(self) -> Report:
        if self._report is None:
            names = [signal.name for signal in self.context.signals]
            self._report = self.numbers.numbers(names, self.context.compared_samples)
        return self._report

    def lines(self) -> list[str]:
        return summary(self.report())
