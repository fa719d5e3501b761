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
  (the headline: the floor's cells are alike in any two recordings), and
  among all cells;
- a cell can tell where REFERENCE's level is TELL_MARGIN_DB above the
  floor: a fall of LOW_PASS_DB there still lands clear of the floor's
  noise, and whatever AUDIO did, down to the floor, shows;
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
  and the low-pass are counted on every STRIDE-th frame, identical cells
  on all;
- the low-pass, coefficient by coefficient: a coefficient has a say where
  at least MIN_ROWS of its cells can tell, and is removed where AUDIO's
  cell is LOW_PASS_DB under REFERENCE's in at least LOW_PASS_SHARE of them.
  The low-pass is the centre frequency of the lowest coefficient of the
  stretch to the top of the band in which every coefficient with a say is
  removed: "found". Where the highest coefficient with a say was kept:
  "none" if it lies in the top 1 - NONE_REACH of the band (REFERENCE had
  content up there and AUDIO kept it), else "cannot tell" (REFERENCE had
  nothing up there to lose).
"""

from __future__ import annotations

import json
import math
import threading
from concurrent.futures import Executor
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Literal, Optional, Sequence

import numpy as np
import numpy.typing as npt

# The converter's geometry and level scale, from their one home.
from .geometry import COEFFICIENTS, FRAME
from .levels import DB_PER_LEVEL, ROUNDING_FLOOR_DB, level_of_db

# Alignment
ALIGN_SECONDS = 30.0
MAX_DELAY_SECONDS = 5.0
WEAK_CORRELATION = 0.2
AMBIGUOUS_PEAK_RATIO = 0.8
PEAK_NEIGHBOURHOOD_SECONDS = 0.0025  # at least; the best peak's own lobe if wider
MIN_TRANSFORM = 1 << 16  # the correlation's shortest transform: few blocks for short reaches

# Levels and counts
CELL_MARGIN_DB = 10.0
TELL_MARGIN_DB = 30.0
LOW_PASS_DB = 20.0
LOW_PASS_SHARE = 0.9
NONE_REACH = 0.95
MIN_ROWS = 10
MIN_CELLS = 10
HISTOGRAM_REACH_DB = 150.0  # differences beyond are counted at the ends
STRIDE = 4  # every STRIDE-th frame gives the medians and the low-pass
COUNTED_ROWS = 600  # rows of differences counted in one go (2.4 MB of steps at most)
BLOCK_ROWS = 30  # rows worked on at a time: each array of levels under 128 KiB, which
# malloc hands out again rather than mapping fresh pages, and all in the caches

FIRST_BAND_HZ = 50.0
THIRD_OCTAVE = 10 ** 0.1
NOMINAL = (1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0)

DelayStatus = Literal["found", "unreliable", "given"]
LowPassOutcome = Literal["found", "none", "cannot tell"]
Report = dict[str, Any]
Samples = npt.NDArray[Any]  # sample frames: 1-D, or frames x channels; any numeric type
Levels = npt.NDArray[np.uint16]  # deep levels: rows x COEFFICIENTS
Floats = npt.NDArray[np.float64]
Whole = npt.NDArray[np.int64]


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


def estimate_delay(reference: Samples, audio: Samples, rate: float,
                   max_delay_s: float = MAX_DELAY_SECONDS, seconds: float = ALIGN_SECONDS,
                   pool: Optional[Executor] = None) -> DelayEstimate:
    """AUDIO's delay against REFERENCE within +-max_delay_s, from the first
    `seconds` of REFERENCE and the first `seconds` + max_delay_s of AUDIO
    (sample frames: 1-D, or 2-D with channels mixed; any numeric dtype; a
    longer array is cut). `lag` is the best lag found even where it is
    unreliable (0 where one of them is silent). Blocks of the correlation
    run on `pool` if given. Memory grows with the reach: about 100 bytes a
    lag searched (90 MB at 5 s either way and 44.1 kHz)."""
    if max_delay_s < 0 or seconds <= 0:
        raise ValueError(f"a search of {max_delay_s:g} s either way over {seconds:g} s")
    window, needed = samples_needed(rate, max_delay_s, seconds)
    x, y = mixed(reference, window), mixed(audio, needed)
    for signal, name in ((x, "REFERENCE"), (y, "AUDIO")):
        if not signal.any():
            return DelayEstimate(0, None, "unreliable", reason=f"{name} is silent in its first "
                                 f"{seconds:g} s", max_delay_s=max_delay_s)
    reach = int(max_delay_s * rate)
    correlation = normalised(correlation_sums(x, y, reach, pool), x, y, reach)
    return judged(correlation, reach, rate, max_delay_s)


def mixed(frames: Samples, count: int) -> Floats:
    """The first `count` sample frames, channels summed, less their mean."""
    part = np.asarray(frames[:count])
    signal: Floats = (part.sum(axis=1, dtype=np.float64) if part.ndim > 1
                      else part.astype(np.float64))
    if len(signal):
        signal -= signal.mean()
    return signal


def correlation_sums(x: Floats, y: Floats, reach: int,
                     pool: Optional[Executor]) -> Floats:
    """sum over n of x[n] y[n + lag] for lag -reach ... reach (y zero outside
    its samples). Block by block: block j of x against the stretch of y
    that reaches `reach` further either way, each in one transform of
    `length` (a power of two) where no lag wraps round; the blocks'
    products add up to the whole correlation."""
    length = max(MIN_TRANSFORM, 1 << (4 * reach + 1).bit_length())
    block = length - 2 * reach
    tail = max(0, len(x) + block + reach - len(y))
    padded = np.concatenate([np.zeros(reach), y, np.zeros(tail)])

    def product(start: int) -> npt.NDArray[np.complex128]:
        spectrum = np.conj(np.fft.rfft(x[start:start + block], length))
        spectrum *= np.fft.rfft(padded[start:start + block + 2 * reach], length)
        return spectrum

    starts = range(0, len(x), block)
    products = pool.map(product, starts) if pool is not None else map(product, starts)
    total = np.zeros(length // 2 + 1, dtype=np.complex128)
    for spectrum in products:
        total += spectrum
    return np.fft.irfft(total, length)[:2 * reach + 1]


def normalised(sums: Floats, x: Floats, y: Floats, reach: int) -> Floats:
    """The correlation coefficient at each lag -reach ... reach: the sums
    over the energies of the samples that overlap there. Lags where the
    overlap is under half the longest are left 0: too few samples to say."""
    lags = np.arange(-reach, reach + 1)
    first = np.maximum(0, -lags)
    end = np.minimum(len(x), len(y) - lags)
    overlap = end - first
    energy_x = np.concatenate([[0.0], np.cumsum(x * x)])
    energy_y = np.concatenate([[0.0], np.cumsum(y * y)])
    usable = overlap >= max(1, overlap.max() / 2)
    first, end = np.where(usable, first, 0), np.where(usable, end, 0)
    energies = ((energy_x[end] - energy_x[first])
                * (energy_y[np.where(usable, end + lags, 0)]
                   - energy_y[np.where(usable, first + lags, 0)]))
    correlation = np.zeros_like(sums)
    counted = usable & (energies > 0)
    correlation[counted] = sums[counted] / np.sqrt(energies[counted])
    return np.clip(correlation, -1.0, 1.0)


def judged(correlation: Floats, reach: int, rate: float,
           max_delay_s: float) -> DelayEstimate:
    """The best lag and whether it can be trusted: not weak, and no other
    peak outside its own lobe nearly as high."""
    best = int(np.argmax(np.abs(correlation)))
    value = float(correlation[best])
    lag = best - reach
    if abs(value) < WEAK_CORRELATION:
        return DelayEstimate(lag, value, "unreliable", reason=(
            f"the best correlation within {max_delay_s:g} s either way is weak ({value:.2f} "
            f"at {lag} samples)"), max_delay_s=max_delay_s)
    low, high = lobe(correlation, best, int(PEAK_NEIGHBOURHOOD_SECONDS * rate))
    others = np.abs(correlation).copy()
    others[low:high] = 0
    second = int(np.argmax(others))
    if others[second] >= AMBIGUOUS_PEAK_RATIO * abs(value):
        other = float(correlation[second])
        return DelayEstimate(lag, value, "unreliable", reason=(
            f"{second - reach} samples ({milliseconds(second - reach, rate)}) correlates "
            f"nearly as well as {lag} ({other:.2f} against {value:.2f})"),
            max_delay_s=max_delay_s)
    return DelayEstimate(lag, value, "found", inverted=value < 0, max_delay_s=max_delay_s)


def lobe(correlation: Floats, best: int, least: int) -> tuple[int, int]:
    """The lags around `best` where the correlation keeps its sign, and at
    least `least` lags either way: low ... high - 1."""
    sign = np.sign(correlation[best])
    changes = np.flatnonzero(np.sign(correlation) != sign)
    before, after = changes[changes < best], changes[changes > best]
    low = before[-1] + 1 if len(before) else 0
    high = after[0] if len(after) else len(correlation)
    return max(0, min(low, best - least)), min(len(correlation), max(high, best + least + 1))


def milliseconds(lag: int, rate: float) -> str:
    return f"{lag / rate * 1000:.2f} ms"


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


def nominal_of(centre: float) -> float:
    """A band's usual name: 1000 Hz times ten to the n/10, rounded as the
    bands are named (50, 63, 80, 100, 125, 160 ...)."""
    power = math.floor(math.log10(centre) + 1e-9)
    mantissa = min(NOMINAL, key=lambda m: abs(math.log(centre / (m * 10 ** power))))
    return float(mantissa * 10 ** power)


def third_octaves(rate: float, coefficients: int = COEFFICIENTS) -> list[Band]:
    """The third octaves (base ten) from 50 Hz to the top of `coefficients`
    coefficients, coefficient b at (b + 1/2) rate / FRAME. A band holds the
    coefficients whose centres lie in it (none, at a low rate, for some
    of the lowest)."""
    top = coefficients * rate / FRAME
    bands: list[Band] = []
    index = round(10 * math.log10(FIRST_BAND_HZ / 1000))
    while True:
        centre = 1000 * THIRD_OCTAVE ** index
        low, high = centre / THIRD_OCTAVE ** 0.5, centre * THIRD_OCTAVE ** 0.5
        if low >= top:
            return bands
        high = min(high, top)
        first, end = (min(coefficients, math.ceil(hz * FRAME / rate - 0.5))
                      for hz in (low, high))
        bands.append(Band(centre, nominal_of(centre), low, high, first,
                          coefficients if high == top else end))
        index += 1


# Levels

FLOOR_LEVEL = round(level_of_db(ROUNDING_FLOOR_DB))
CELL_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + CELL_MARGIN_DB))
TELL_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + TELL_MARGIN_DB))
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
    told: Whole  # per coefficient: rows where REFERENCE can tell
    fallen: Whole  # per coefficient: of those, rows where AUDIO is LOW_PASS_DB under

    @classmethod
    def zero(cls, bands: int) -> Counts:
        return cls(0, 0, 0, 0, np.zeros((bands, HISTOGRAM_STEPS), dtype=np.int64),
                   np.zeros(COEFFICIENTS, dtype=np.int64),
                   np.zeros(COEFFICIENTS, dtype=np.int64))

    def add(self, other: Counts) -> None:
        self.cells += other.cells
        self.identical += other.identical
        self.above_floor += other.above_floor
        self.identical_above_floor += other.identical_above_floor
        self.differences += other.differences
        self.told += other.told
        self.fallen += other.fallen


Index = npt.NDArray[np.unsignedinteger[Any]]


def band_of_coefficients(bands: Sequence[Band]) -> Index:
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


def identical_counts(counts: Counts, reference: Levels, audio: Levels) -> None:
    """Every cell: the same level in both, and above the floor in either."""
    same = reference == audio
    counts.cells += same.size
    counts.identical += int(np.count_nonzero(same))
    counts.above_floor += int(np.count_nonzero(np.maximum(reference, audio) >= CELL_LEVEL))
    same &= reference >= CELL_LEVEL
    counts.identical_above_floor += int(np.count_nonzero(same))


# Rows of constants: numpy's maximum and minimum of two arrays run on
# vectors, of an array and a number one element at a time.
FLOOR_ROW = np.full(COEFFICIENTS, FLOOR_LEVEL, dtype=np.uint16)
TOP_ROW = np.full(COEFFICIENTS, FLOOR_LEVEL + REACH_LEVELS, dtype=np.uint16)


def difference_steps(counts: Counts, reference: Levels, audio: Levels, offsets: Index,
                     steps: Index) -> None:
    """The cells that can tell, per coefficient: how many, and how many fell
    LOW_PASS_DB; and into `steps`, each cell's step in the bands'
    histograms (len(counts.differences) * HISTOGRAM_STEPS or beyond for
    cells that count nowhere). AUDIO's levels under the floor (digital
    silence too) count as the floor: no difference goes deeper than 16-bit
    samples tell. Both are held under HISTOGRAM_REACH_DB above the floor
    (far above anything 16-bit samples make), so every difference lies
    within the histograms' reach."""
    told = reference >= TELL_LEVEL
    level = np.maximum(audio, FLOOR_ROW)
    np.minimum(level, TOP_ROW, out=level)
    held = np.minimum(reference, TOP_ROW)
    fallen = level + np.uint16(FALL_LEVELS) <= held
    fallen &= told
    counts.told += told.view(np.uint8).sum(axis=0, dtype=np.int64)
    counts.fallen += fallen.view(np.uint8).sum(axis=0, dtype=np.int64)
    # AUDIO - REFERENCE + the band's offset: never negative (the sum may
    # wrap round on the way; the difference is exact).
    np.add(level, offsets, out=steps, casting="unsafe")
    steps -= held
    steps *= told
    steps += (~told) * offsets.dtype.type(counts.differences.size)


class ComparisonNumbers:
    """The counts behind the report, per channel, added block by block from
    any thread; memory stays flat in the recordings' length.

    Identical cells are counted in every row. The rest (medians, low-pass)
    are taken on every STRIDE-th frame (frames 1600 samples apart, still
    overlapping by more than half): a quarter of the work, the same
    statistics. Rows are counted by their index in the recording, so the
    numbers do not depend on how the rows are cut into blocks."""

    def __init__(self, channels: int, rate: float) -> None:
        self.rate = rate
        self.bands = third_octaves(rate)
        self.offsets = band_of_coefficients(self.bands)
        self.totals = [Counts.zero(len(self.bands)) for _ in range(channels)]
        self.lock = threading.Lock()

    def add(self, channel: int, reference: Levels, audio: Levels,
            first_row: int = 0) -> None:
        """Adds aligned rows of deep levels (uint16, rows x COEFFICIENTS) of
        both recordings, row k of each holding frame first_row + k of the
        compared stretch. Extra rows of the longer are ignored."""
        rows = min(len(reference), len(audio))
        counts = Counts.zero(len(self.bands))
        for start in range(0, rows, BLOCK_ROWS):
            identical_counts(counts, reference[start:start + BLOCK_ROWS],
                             audio[start:start + BLOCK_ROWS])
        sampled = slice((-first_row) % STRIDE, rows, STRIDE)
        reference, audio = reference[sampled], audio[sampled]
        for first in range(0, len(reference), COUNTED_ROWS):
            self.add_differences(counts, reference[first:first + COUNTED_ROWS],
                                 audio[first:first + COUNTED_ROWS])
        with self.lock:
            self.totals[channel].add(counts)

    def add_differences(self, counts: Counts, reference: Levels, audio: Levels) -> None:
        """Adds the differences of rows that can tell, counted in one go."""
        steps = np.empty(reference.shape, dtype=self.offsets.dtype)
        for start in range(0, len(steps), BLOCK_ROWS):
            part = slice(start, start + BLOCK_ROWS)
            difference_steps(counts, reference[part], audio[part], self.offsets, steps[part])
        histograms = counts.differences.size
        counts.differences += np.bincount(steps.ravel(), minlength=histograms + HISTOGRAM_STEPS)[
            :histograms].reshape(counts.differences.shape)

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
        with self.lock:
            channels = [self.channel_report(name, counts)
                        for name, counts in zip(names, self.totals)]
        return {"delay_samples": delay.lag,
                "delay_ms": delay.lag / self.rate * 1000,
                "delay_status": delay.status,
                "delay_correlation": delay.correlation,
                "delay_reason": delay.reason,
                "inverted_polarity": delay.inverted,
                "max_delay_s": delay.max_delay_s,
                "rate_hz": self.rate,
                "compared_samples": compared_samples,
                "difference": "AUDIO minus REFERENCE, dB",
                "floor_dbfs": round(ROUNDING_FLOOR_DB, 2),
                "channels": channels}

    def channel_report(self, name: str, counts: Counts) -> Report:
        outcome, low_pass_hz, kept_hz = low_pass(counts.told, counts.fallen, self.rate)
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
                "bands": [band_report(band, histogram)
                          for band, histogram in zip(self.bands, counts.differences)]}


def band_report(band: Band, histogram: Whole) -> Report:
    told = int(histogram.sum())
    enough = told >= MIN_CELLS
    fallen = int(histogram[:REACH_LEVELS - FALL_LEVELS + 1].sum())
    return {"nominal_hz": band.nominal, "centre_hz": round(band.centre, 1),
            "low_hz": round(band.low, 1), "high_hz": round(band.high, 1),
            "cells_told": told,
            "median_difference_db": median_db(histogram) if enough else None,
            "share_20db_under": fallen / told if enough else None}


def median_db(histogram: Whole) -> float:
    """The median of a histogram of level differences, in dB (the lower
    middle value of an even count)."""
    step = int(np.searchsorted(np.cumsum(histogram), (int(histogram.sum()) + 1) // 2))
    return round((step - REACH_LEVELS) * DB_PER_LEVEL, 2)


def share(part: int, whole: int) -> Optional[float]:
    return part / whole if whole else None


def low_pass(told: Whole, fallen: Whole,
             rate: float) -> tuple[LowPassOutcome, Optional[float], Optional[float]]:
    """The low-pass from the counts per coefficient: its outcome, the
    centre of the lowest removed coefficient of the stretch to the top
    (where found) and the centre of the highest coefficient that could tell
    and was kept (None if none)."""
    saying = np.flatnonzero(told >= MIN_ROWS)
    removed = fallen[saying] >= LOW_PASS_SHARE * told[saying]
    kept = saying[~removed]
    kept_hz = centre_hz(int(kept[-1]), rate) if len(kept) else None
    stretch = saying[saying > kept[-1]] if len(kept) else saying
    if len(stretch):
        return "found", centre_hz(int(stretch[0]), rate), kept_hz
    if len(kept) and kept[-1] >= NONE_REACH * len(told):
        return "none", None, kept_hz
    return "cannot tell", None, kept_hz


def centre_hz(coefficient: int, rate: float) -> float:
    return round((coefficient + 0.5) * rate / FRAME, 1)


# Text and JSON

def delay_line(delay: DelayEstimate, rate: float) -> str:
    """One line: the delay found or given, or why it is unreliable (and the
    lag compared at), and inverted polarity."""
    at = f"{delay.lag} samples ({milliseconds(delay.lag, rate)})"
    if delay.status == "unreliable":
        return f"delay unreliable: {delay.reason}; compared at {at}; set it with --delay N"
    if delay.inverted:
        return (f"delay: {at}, inverted polarity (correlation {delay.correlation:.2f}): "
                "AUDIO compared inverted")
    return f"delay: {at}"


def summary(report: Report) -> list[str]:
    """The report as a table (lines of text): one column per channel."""
    channels = report["channels"]
    low_passes = [low_pass_text(c) for c in channels]
    width = max([12] + [len(text) + 2 for text in low_passes + [c["name"] for c in channels]])

    def row(label: str, cells: Sequence[str]) -> str:
        return f"{label:<30}" + "".join(f"{cell:>{width}}" for cell in cells)

    lines = [row("", [c["name"] for c in channels]),
             row("identical cells above floor", [percent(c["identical_share_above_floor"])
                                                 for c in channels]),
             row("  of all cells", [percent(c["identical_share"]) for c in channels]),
             row("low-pass", low_passes),
             row("  kept up to", [frequency(c["kept_up_to_hz"]) for c in channels]),
             "median level difference (AUDIO - REFERENCE, dB) per third octave:"]
    for index, band in enumerate(channels[0]["bands"]):
        cells = [signed(c["bands"][index]["median_difference_db"]) for c in channels]
        lines.append(row(f"  {frequency(band['nominal_hz'])}", cells))
    return lines


def low_pass_text(channel: Report) -> str:
    if channel["low_pass"] == "found":
        return frequency(channel["low_pass_hz"])
    return str(channel["low_pass"])


def percent(part: Optional[float]) -> str:
    return "-" if part is None else f"{100 * part:.1f} %"


def frequency(hz: Optional[float]) -> str:
    if hz is None:
        return "-"
    return f"{hz / 1000:.3g} kHz" if hz >= 1000 else f"{hz:.3g} Hz"


def signed(db: Optional[float]) -> str:
    return "-" if db is None else f"{db:+.1f}"


def report_writer(report: Report) -> Callable[[BinaryIO], None]:
    """A function writing the report as JSON to a binary file."""
    def write(out: BinaryIO) -> None:
        out.write(json.dumps(report, indent=1).encode("utf-8") + b"\n")

    return write
