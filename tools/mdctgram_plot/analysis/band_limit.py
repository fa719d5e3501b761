"""Is this recording what it claims? Its band limit and the other traces a
lossy codec leaves, measured on the converter's deep levels of one
recording.

Levels are read against the 16-bit rounding floor (levels.ROUNDING_FLOOR_DB,
about -133 dBFS per coefficient). Rows are every MEASURED_EVERY-th frame
(frames 3200 samples apart, still overlapping). Everything is counted in
histograms as the rows come, so memory stays flat in the length.

The band limit is read from statistics over all the rows, so that highs too
quiet to tell in any one row still count:

- the percentile spectrum: per SPECTRUM_GROUP coefficients (86 Hz at 44.1
  kHz), the distribution of their mean level over the rows; its
  SPECTRUM_PERCENTILE-th percentile (the level the group's content reaches
  in the loudest rows) and its median;
- a cut is a fall of this spectrum, from the SHELF_HZ under it (beyond a
  margin of EDGE_MARGIN_HZ) to the SHELF_HZ over it, of at least SHELF_DB,
  STEEP_DB of it within SLOPE_HZ (a recording's own roll-off is
  gentler), onto a floor: every group from the cut to half the rate stays
  PLATEAU_DB under the level just under the cut and, past the skirt that
  loud content leaves in the converter's frames (SKIRT_HZ), is flat (the
  groups' medians within FLAT_DB of their median) and, where that lies
  more than ROUNDING_DB over the 16-bit floor, stationary (the groups'
  percentile over their median, FLOOR_SPREAD_DB at most in the median
  group), as a decoder's dither and its noise-shaped plateau are; music
  is not. The floor is one in the loudest rows too: past the skirt, the
  spectrum's first shelf lies within LAND_DB of its quietest shelf up to
  the top, both in the SPECTRUM_PERCENTILE-th percentile spectrum and in
  the loudest rows' (the LOUDEST_PERCENTILE-th, lowered where fewer than
  LOUDEST_ROWS rows lie over it: the frames across a recording's start
  and end click in every band). An edge falling onto a shelf that still
  holds content, as a recording's own may, is not the cut: the cut is the
  last edge landing on the floor. Where sparse content keeps the
  SPECTRUM_PERCENTILE-th percentile from showing that landing, the
  loudest rows' spectrum's own cut is taken. The cut lies under
  CUT_REACH of half the rate: a converter's anti-alias filter and a
  synthesiser's own roll-off lie above, and so does the top a codec keeps
  when it keeps the band. The highest such cut is the band limit; where
  another fall of SHELF_DB, onto a shelf flat within FLAT_DB and still
  PLATEAU_DB over the floor the cut lands on, lies within CODER_SHELF_HZ
  under it, that shelf is a coder's attenuated shelf and the band ends
  where it starts.
  The cut-off is the last group whose level lies over
  the middle of the fall, to the coefficient: the SPECTRUM_PERCENTILE-th
  percentile of the rows' edges (below) within a group of it;
- how the rows fall across it: each row's edge (the highest coefficient
  CONTENT_DB over the floor; rows reaching the top 1 - TOP_REACH of the
  band reach the top), counted per coefficient. The rows whose edge lies
  within SPREAD (a third octave) under the cut-off, or above it, say how
  the limit moves from frame to frame (limit_p5_hz ... limit_p95_hz and
  limit_spread): a coder moving its cut is band-limited at the cut its rows
  share, its spread reported;
- the residual floor: the spectrum's median above the cut-off, against the
  16-bit floor (rounded decoding: about 0; sox's dither: 5 dB; a decoder's
  shaped dither: more).

Verdicts: "band-limited" where a cut is found; "full-band" where none is
and the top octave shows SHELF_DB of content somewhere over the 16-bit
floor's own spread, so a cut in it would have shown; otherwise
"cannot-tell", saying how far the top octave rises over that floor.

Other traces of lossy coding, reported as evidence with a strength:
holes, groups of GROUP coefficients HOLE_DB or more under each of their
surroundings (the loudest group within HOLE_REACH_HZ below and above, and
themselves HOLE_ROWS frames before and after), counted under each telling
row's edge, per third octave. Groups within TRANSITION under the cut-off
are left out: a filter's or resampler's transition band dips there. The
share of holes over the groups under that gives the strength:
"strong" from STRONG_HOLE_SHARE, "weak" from HOLE_SHARE (and MIN_HOLES
holes), else "none". Only strong holes are called consistent with lossy
coding.
"""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass, field, replace
from typing import Any, Literal, Optional, Sequence

import numpy as np
import numpy.typing as npt

from ..conversion import Signal
from ..geometry import COEFFICIENTS, FRAME, SILENT_LEVEL
from ..levels import DB_PER_LEVEL, ROUNDING_FLOOR_DB, db_of_level, level_of_db
from ..signals import side_signal
from . import Context, Measure, Report, Segment
from .bands import ThirdOctave, centre_hz, third_octaves
from .comparison import NONE_REACH, TELL_MARGIN_DB

Verdict = Literal["full-band", "band-limited", "cannot-tell"]
Strength = Literal["none", "weak", "strong"]
Levels = npt.NDArray[np.uint16]
Floats = npt.NDArray[np.float64]
Whole = npt.NDArray[np.int64]
Sums = npt.NDArray[np.uint32]  # sums of neighbouring levels

MEASURED_EVERY = 8  # every MEASURED_EVERY-th frame is measured
CONTENT_DB = 20.0
TELL_DB = TELL_MARGIN_DB
TOP_REACH = NONE_REACH
CUT_REACH = 0.94  # of half the rate: a cut lies under it (a source's own roll-off lies above)
SHELF_HZ = 750.0
EDGE_MARGIN_HZ = 250.0
SLOPE_HZ = 400.0
SKIRT_HZ = 1000.0  # over a cut, loud content's skirt in the converter's frames
STEEP_DB = 12.0  # a cut's fall over SLOPE_HZ at least: a recording's own roll-off is gentler
GROUP = 16
SPECTRUM_GROUP = 8
SPECTRUM_PERCENTILE = 95.0
LOUDEST_PERCENTILE = 99.0  # the loudest rows: a floor is a floor there too
LOUDEST_ROWS = 5  # over that percentile at least (else it is lowered)
SHELF_DB = 12.0  # the percentile spectrum's fall at a cut
PLATEAU_DB = 8.0  # everything above a cut lies this far under the level just under it
FLAT_DB = 6.0  # a floor: the loudest of its groups' medians over their median at most
ROUNDING_DB = 3.0  # a floor's median within this of the 16-bit floor's: the rounding itself
FLOOR_SPREAD_DB = 8.0  # a higher floor is stationary: its groups' percentile over median,
# their median at most (noise's is 5.6 dB)
CODER_SHELF_HZ = 1200.0  # a coder's attenuated shelf under its cut spans this at most
LAND_DB = 6.0  # a floor's shelf within this of the quietest shelf above it
MIN_CUT_HZ = 1000.0  # no cut is looked for under this
LEVEL_STEP = 2  # levels per step of the spectrum's histograms (0.38 dB)
HOLE_DB = 20.0
HOLE_REACH_HZ = 1400.0
HOLE_ROWS = 16  # frames 6400 samples apart: they share no sample
HOLE_SHARE = 0.002  # of a band's groups under the cut-off: holes said to be there
STRONG_HOLE_SHARE = 0.01
TRANSITION = 0.1  # under the cut-off: a filter's or resampler's transition band
MIN_HOLES = 5
CHUNK_ROWS = 128  # rows whose levels are summed at once
FLOOR_PERCENTILE = 1.0
SPREAD = 10 ** 0.1  # a third octave
UPSAMPLE_BELOW = 0.12  # a resampler's pass band ends this far under its half rate at most
COMMON_RATES = (8000.0, 11025.0, 16000.0, 22050.0, 24000.0)
FRACTIONS = ((1, 2, "half"), (1, 3, "a third"), (1, 4, "a quarter"))
# A Gaussian cell's mean log magnitude lies (gamma + ln 2) / 2 nepers under its rms.
LOG_MEAN_BIAS_DB = (0.5772156649 + math.log(2)) / 2 * 20 / math.log(10)

SIDE_NAME = side_signal().name
CONTENT_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + CONTENT_DB))
COUNTED_FROM_1 = np.arange(1, COEFFICIENTS + 1, dtype=np.uint16)  # each coefficient's number + 1
# A hole's depth in a group's sum of levels: the least whole number whose
# mean over GROUP levels reaches HOLE_DB (sums are whole numbers).
HOLE_SUM = math.ceil(HOLE_DB / DB_PER_LEVEL * GROUP)


def mean_level_of_db(db: float) -> float:
    """The mean deep level of Gaussian cells whose rms is `db` dBFS."""
    return level_of_db(db - LOG_MEAN_BIAS_DB)


def _rms_db(mean_level: Any) -> Floats:
    """The rms in dBFS of Gaussian cells whose mean deep level is given."""
    return db_of_level(mean_level) + LOG_MEAN_BIAS_DB


TELL_MEAN = mean_level_of_db(ROUNDING_FLOOR_DB + TELL_DB)
SILENT_AS = round(level_of_db(ROUNDING_FLOOR_DB - LOG_MEAN_BIAS_DB))
# The histograms of mean levels: from 30 dB under the 16-bit floor, one step
# of LEVEL_STEP levels each, to 190 dB over it (past anything 16 bits make).
HISTOGRAM_BASE = math.floor(mean_level_of_db(ROUNDING_FLOOR_DB - 30))
HISTOGRAM_STEPS = math.ceil(220 / DB_PER_LEVEL / LEVEL_STEP)
# The 16-bit floor's own percentile over its median in the percentile
# spectrum: the mean of SPECTRUM_GROUP Gaussian cells' log magnitudes
# spreads by pi / (2 sqrt 2) nepers over the square root of their number.
FLOOR_STD_DB = math.pi / (2 * math.sqrt(2)) * 20 / math.log(10) / math.sqrt(SPECTRUM_GROUP)
FLOOR_PERCENTILE_OVER_DB = 1.645 * FLOOR_STD_DB


@dataclass
class Widths:
    """The report's widths in coefficients and groups at one rate."""
    rate: float
    bands: list[ThirdOctave] = field(init=False)

    def __post_init__(self) -> None:
        spacing = self.rate / FRAME
        self.shelf_groups = max(1, round(SHELF_HZ / spacing / GROUP))
        self.margin = max(1, round(EDGE_MARGIN_HZ / spacing))
        self.reach = max(1, round(HOLE_REACH_HZ / spacing / GROUP))
        self.top = math.ceil(TOP_REACH * COEFFICIENTS)
        self.bands = third_octaves(self.rate)
        group_centres = np.arange(COEFFICIENTS // GROUP) * GROUP + GROUP // 2
        self.band_of_group = np.searchsorted([band.end_bin for band in self.bands],
                                             group_centres, side="right")
        # The percentile spectrum's groups.
        width = spacing * SPECTRUM_GROUP
        self.spectrum_groups = COEFFICIENTS // SPECTRUM_GROUP
        self.spectrum_top = self.top // SPECTRUM_GROUP
        self.cut_top = math.floor(CUT_REACH * COEFFICIENTS) // SPECTRUM_GROUP
        self.spectrum_shelf = max(2, round(SHELF_HZ / width))
        self.spectrum_margin = max(1, round(EDGE_MARGIN_HZ / width))
        self.spectrum_first = max(self.spectrum_shelf + self.spectrum_margin,
                                  math.ceil(MIN_CUT_HZ / width))
        self.octave_first = self.spectrum_groups // 2
        self.spectrum_slope = max(1, round(SLOPE_HZ / width))
        self.spectrum_skirt = round(SKIRT_HZ / width)
        self.spectrum_shelf_reach = round(CODER_SHELF_HZ / width)


@dataclass
class Tally:
    """One signal's counts, added block by block: histograms only."""
    bands: int
    rows: int = 0
    spectrum: Whole = field(init=False)  # spectrum groups x HISTOGRAM_STEPS of mean levels
    edges: Whole = field(init=False)  # telling rows per edge (COEFFICIENTS: the top)
    all_edges: Whole = field(init=False)  # every row with content per edge
    residuals: Whole = field(init=False)  # levels above telling rows' edges, per level
    floors: Whole = field(init=False)  # the quietest groups of telling rows, per level
    holes: Whole = field(init=False)  # per group of GROUP coefficients
    candidates: Whole = field(init=False)

    def __post_init__(self) -> None:
        self.spectrum = np.zeros((COEFFICIENTS // SPECTRUM_GROUP, HISTOGRAM_STEPS),
                                 dtype=np.int64)
        self.edges = np.zeros(COEFFICIENTS + 1, dtype=np.int64)
        self.all_edges = np.zeros(COEFFICIENTS + 1, dtype=np.int64)
        self.residuals = np.zeros(HISTOGRAM_STEPS, dtype=np.int64)
        self.floors = np.zeros(HISTOGRAM_STEPS, dtype=np.int64)
        self.holes = np.zeros(COEFFICIENTS // GROUP, dtype=np.int64)
        self.candidates = np.zeros(COEFFICIENTS // GROUP, dtype=np.int64)

    def add(self, part: Part) -> None:
        self.rows += part.rows
        self.spectrum += part.spectrum
        self.edges += part.edges
        self.all_edges += part.all_edges
        self.residuals += part.residuals
        self.floors += part.floors
        self.holes += part.holes
        self.candidates += part.candidates


class BandLimit:
    """The band-limit numbers of a recording's signals, accumulated from
    their rows of deep levels segment by segment (threads may add at once)."""

    def __init__(self, names: Sequence[str], rate: float) -> None:
        self.names = list(names)
        self.widths = Widths(rate)
        self.tallies = [Tally(len(self.widths.bands)) for _ in names]
        self.lock = threading.Lock()
        self._rooms = threading.local()  # each thread's Room

    def add(self, signal: int, first_row: int, rows: Levels, every: int = 1) -> None:
        """Adds rows of deep levels (uint16, rows x COEFFICIENTS), row k
        being frame first_row + k every of the recording (every divides
        MEASURED_EVERY, and first_row is a multiple of it); those of every
        MEASURED_EVERY-th frame are measured."""
        assert MEASURED_EVERY % every == 0 and first_row % every == 0
        picked = rows[(-first_row) % MEASURED_EVERY // every::MEASURED_EVERY // every]
        if not len(picked):
            return
        part = measured(picked, self.widths, self._room())
        with self.lock:
            self.tallies[signal].add(part)

    def _room(self) -> Room:
        """The calling thread's room to count in."""
        room: Optional[Room] = getattr(self._rooms, "room", None)
        if room is None:
            room = self._rooms.room = Room()
        return room

    def report(self) -> Report:
        """The numbers and the verdict as a JSON-ready dict (see
        _signal_report and _recording_verdict)."""
        with self.lock:
            signals = [_signal_report(name, tally, self.widths)
                       for name, tally in zip(self.names, self.tallies)]
        verdict, sentence, chosen = _recording_verdict(signals)
        return {"rate_hz": self.widths.rate,
                "floor_16bit_dbfs": round(ROUNDING_FLOOR_DB, 2),
                "verdict": verdict,
                "verdict_channel": chosen,
                "sentence": sentence,
                "channels": signals}


@dataclass
class Part:
    """One block of rows measured: its counts."""
    rows: int
    spectrum: Whole
    edges: Whole
    all_edges: Whole
    residuals: Whole
    floors: Whole
    holes: Whole
    candidates: Whole


class Room:
    """The arrays one thread counts a block of rows in, kept from block to
    block and grown to the largest: fresh arrays of megabytes a block cost
    more to map and fault in than the arithmetic on them. Each is named;
    "scratch" serves steps one after the other. Their values are left
    over from the block before."""

    def __init__(self) -> None:
        self._kept: dict[str, npt.NDArray[np.uint8]] = {}

    def of(self, name: str, shape: tuple[int, ...], dtype: type[Any]) -> npt.NDArray[Any]:
        """The array `name`, of this shape and type."""
        size = math.prod(shape) * np.dtype(dtype).itemsize
        kept = self._kept.get(name)
        if kept is None or len(kept) < size:
            kept = self._kept[name] = np.empty(size, dtype=np.uint8)
        array: npt.NDArray[Any] = kept[:size].view(dtype).reshape(shape)
        return array


def _silence_as_floor(rows: Levels, room: Room) -> Levels:
    """The rows with exact zeros (digital silence) as the floor's noise:
    the rows themselves where they have none (no level lies under it)."""
    if rows.min() != SILENT_LEVEL:
        return rows
    silent = room.of("silent", rows.shape, np.bool_)
    levels: Levels = room.of("levels", rows.shape, np.uint16)
    np.equal(rows, SILENT_LEVEL, out=silent)
    np.copyto(levels, rows)
    np.copyto(levels, np.uint16(SILENT_AS), where=silent)
    return levels


def _edges_of(rows: Levels, room: Room) -> npt.NDArray[np.int32]:
    """Each row's highest coefficient with content; -1 where it has none
    (the highest of the coefficients with content, counted from 1, less 1)."""
    counted = room.of("scratch", rows.shape, np.uint16)
    np.greater_equal(rows, CONTENT_LEVEL, out=counted, casting="unsafe")  # 1 where content
    counted *= COUNTED_FROM_1
    edges: npt.NDArray[np.int32] = counted.max(axis=1).astype(np.int32) - 1
    return edges


def _pair_sums(rows: Levels, room: Room) -> Sums:
    """Each row's levels summed in neighbouring pairs, exact in uint32: a
    pair read as one 32-bit word is its two halves, whichever order the
    machine keeps them in."""
    words = np.ascontiguousarray(rows).view(np.uint32)
    sums: Sums = room.of("pairs", words.shape, np.uint32)
    low = room.of("scratch", words.shape, np.uint32)
    np.right_shift(words, 16, out=sums)
    np.bitwise_and(words, 0xFFFF, out=low)
    sums += low
    return sums


def _summed(sums: Sums, size: int, room: Room) -> Sums:
    """The sums of every `size` (a power of two) neighbouring sums of each
    row, halving their number size times over."""
    assert size & (size - 1) == 0
    while size > 1:
        halves = sums.shape[1] // 2
        summed: Sums = room.of(f"sums by {halves}", (len(sums), halves), np.uint32)
        np.add(sums[:, 0::2], sums[:, 1::2], out=summed)
        sums, size = summed, size // 2
    return sums


def _edges_and_sums(rows: Levels, room: Room) -> tuple[npt.NDArray[np.int32], Sums]:
    """Each row's edge and its spectrum groups' sums of levels, digital
    silence counted as the floor's noise, worked out CHUNK_ROWS rows at a
    time: the levels are read from memory once, and the arrays made of
    them stay in a core's cache."""
    edges = np.empty(len(rows), dtype=np.int32)
    sums: Sums = room.of("spectrum sums", (len(rows), COEFFICIENTS // SPECTRUM_GROUP),
                         np.uint32)
    for first in range(0, len(rows), CHUNK_ROWS):
        chunk = slice(first, first + CHUNK_ROWS)
        levels = _silence_as_floor(rows[chunk], room)
        edges[chunk] = _edges_of(levels, room)
        sums[chunk] = _summed(_pair_sums(levels, room), SPECTRUM_GROUP // 2, room)
    return edges, sums


def _steps_of(mean_levels: Floats) -> Whole:
    """Mean levels as steps of the histograms (held within them)."""
    steps = ((mean_levels - HISTOGRAM_BASE) / LEVEL_STEP).astype(np.int64)
    return np.clip(steps, 0, HISTOGRAM_STEPS - 1)


def _level_histogram(mean_levels: Floats) -> Whole:
    counted: Whole = np.bincount(_steps_of(mean_levels), minlength=HISTOGRAM_STEPS)
    return counted


def _spectrum_histograms(spectrum_sums: Sums, room: Room) -> Whole:
    """Per spectrum group, how many rows have each step of mean level,
    from the groups' sums of levels: the steps of _steps_of, in integers
    (a sum under the histograms' base is the first step)."""
    groups = spectrum_sums.shape[1]
    base = SPECTRUM_GROUP * HISTOGRAM_BASE
    steps = room.of("steps", spectrum_sums.shape, np.intp)
    np.maximum(spectrum_sums, base, out=steps)
    steps -= base
    steps //= SPECTRUM_GROUP * LEVEL_STEP
    np.minimum(steps, HISTOGRAM_STEPS - 1, out=steps)
    steps += np.arange(groups) * HISTOGRAM_STEPS  # each group's histogram after the last
    counted: Whole = np.bincount(steps.ravel(), minlength=groups * HISTOGRAM_STEPS).reshape(
        groups, HISTOGRAM_STEPS)
    return counted


def _edge_counts(edges: npt.NDArray[np.int32], widths: Widths) -> Whole:
    """Rows per edge; those reaching the top counted at COEFFICIENTS."""
    counted: Whole = np.bincount(np.where(edges >= widths.top, COEFFICIENTS, edges),
                                 minlength=COEFFICIENTS + 1)
    return counted


def _running_totals(sums: Sums, room: Room) -> Whole:
    """Each row's running totals of its sums, from 0 (one more column)."""
    totals: Whole = room.of("totals", (len(sums), sums.shape[1] + 1), np.int64)
    totals[:, 0] = 0
    np.cumsum(sums, axis=1, out=totals[:, 1:])
    return totals


def _group_means(totals: Whole, index: Any, start: Any, end: Any) -> Floats:
    """The mean of the groups' mean levels from group start to group end
    (not included) of rows `index`, from the running totals of the groups'
    sums (exact: only the division by their number rounds)."""
    means: Floats = (totals[index, end] - totals[index, start]) / GROUP / np.maximum(
        end - start, 1)
    return means


def measured(rows: Levels, widths: Widths, room: Room) -> Part:
    """The counts of a block of rows (every MEASURED_EVERY-th frame, in
    order; exact zeros are digital silence), counted in `room`."""
    edges, spectrum_sums = _edges_and_sums(rows, room)
    group_sums = _summed(spectrum_sums, GROUP // SPECTRUM_GROUP, room)
    totals = _running_totals(group_sums, room)
    index = np.arange(len(rows))
    limited = (edges >= 0) & (edges < widths.top)
    end = (edges + 1) // GROUP  # the groups wholly under the edge
    start = np.maximum(end - widths.shelf_groups, 0)
    under = _group_means(totals, index, start, end)
    # The top's last groups loud too: not a loud tone's skirt reaching up.
    top_end = widths.top // GROUP
    loud_top = _group_means(totals, slice(None), top_end - widths.shelf_groups,
                            top_end) >= TELL_MEAN
    telling = ((edges >= widths.top) & loud_top) | (
        limited & (end - start == widths.shelf_groups) & (under >= TELL_MEAN))
    holes, candidates = _holes_of(group_sums, edges, telling, widths, room)
    cut = np.flatnonzero(telling & limited)
    floors = group_sums[:, :top_end].min(axis=1)[telling] / GROUP
    return Part(rows=len(rows), spectrum=_spectrum_histograms(spectrum_sums, room),
                edges=_edge_counts(edges[telling], widths),
                all_edges=_edge_counts(edges[edges >= 0], widths),
                residuals=_level_histogram(_residuals_of(totals[cut], edges[cut], widths)),
                floors=_level_histogram(floors), holes=holes, candidates=candidates)


def _residuals_of(totals: Whole, edges: npt.NDArray[np.int32], widths: Widths) -> Floats:
    """Each row's mean level over the groups wholly EDGE_MARGIN_HZ or more
    above its edge (none where no group is), from the running totals of
    its groups' sums."""
    start = -(-(edges + widths.margin + 1) // GROUP)
    groups = totals.shape[1] - 1
    kept = start < groups
    return _group_means(totals, np.flatnonzero(kept), start[kept], groups)


def _window_max(sums: Sums, reach: int, room: Room) -> Sums:
    """The largest of every `reach` neighbouring sums of each row (len -
    reach + 1 of them), from windows doubled in width."""
    width = 1
    while 2 * width <= reach:
        wider: Sums = room.of(f"largest of {2 * width}",
                              (len(sums), sums.shape[1] - width), np.uint32)
        np.maximum(sums[:, :-width], sums[:, width:], out=wider)
        sums, width = wider, 2 * width
    if width < reach:  # two windows of `width` overlapping to cover `reach`
        covered: Sums = room.of(f"largest of {reach}",
                                (len(sums), sums.shape[1] - (reach - width)), np.uint32)
        np.maximum(sums[:, :width - reach], sums[:, reach - width:], out=covered)
        sums = covered
    return sums


def _holes_of(group_sums: Sums, edges: npt.NDArray[np.int32], telling: npt.NDArray[np.bool_],
              widths: Widths, room: Room) -> tuple[Whole, Whole]:
    """Holes and the groups that could have been one (under the edge of a
    row that can tell, with rows HOLE_ROWS frames either side), per group,
    from the groups' sums of levels."""
    gap = HOLE_ROWS // MEASURED_EVERY
    rows, groups = group_sums.shape
    if rows <= 2 * gap:
        return np.zeros(groups, dtype=np.int64), np.zeros(groups, dtype=np.int64)
    middle = group_sums[gap:-gap]
    shape = middle.shape
    candidate = room.of("candidate", shape, np.bool_)
    top_group = (edges[gap:-gap] + 1) // GROUP  # groups wholly under the edge
    np.less(np.arange(groups)[None, :], top_group[:, None], out=candidate)
    candidate &= telling[gap:-gap, None]
    # The loudest of the `reach` groups under and over each (none past the
    # band's ends: a sum of 0, which no group lies a hole's depth under).
    reach = widths.reach
    padded = room.of("padded", (len(middle), groups + 2 * reach), np.uint32)
    padded[:, :reach] = 0
    padded[:, reach:reach + groups] = middle
    padded[:, reach + groups:] = 0
    loudest = _window_max(padded, reach, room)
    surroundings = room.of("surroundings", shape, np.uint32)
    np.minimum(loudest[:, :groups], loudest[:, reach + 1:], out=surroundings)
    np.minimum(surroundings, group_sums[:-2 * gap], out=surroundings)
    np.minimum(surroundings, group_sums[2 * gap:], out=surroundings)
    least = room.of("least surroundings", shape, np.uint32)  # of a hole there
    np.add(middle, HOLE_SUM, out=least)
    hole = room.of("hole", shape, np.bool_)
    np.greater_equal(surroundings, least, out=hole)
    hole &= candidate
    return (hole.sum(axis=0, dtype=np.int64), candidate.sum(axis=0, dtype=np.int64))


# The numbers of a signal

def _hz_of(coefficient: float, rate: float) -> float:
    return centre_hz(int(coefficient), rate)


def rounded(value: Optional[float], digits: int = 1) -> Optional[float]:
    return None if value is None or not math.isfinite(value) else round(float(value), digits)


def _percentile_steps(histograms: Whole, percentile: float) -> Floats:
    """The given percentile of each histogram (the last axis), as a step:
    the first step whose count reaches it, plus a half (the step's middle)."""
    totals = histograms.sum(axis=-1, keepdims=True)
    below = np.cumsum(histograms, axis=-1) < np.maximum(totals, 1) * percentile / 100
    steps: Floats = below.sum(axis=-1) + 0.5
    return steps


def _db_over_floor(steps: Floats) -> Floats:
    """Histogram steps of mean levels as the rms they stand for, in dB
    over the 16-bit floor."""
    over: Floats = _rms_db(HISTOGRAM_BASE + steps * LEVEL_STEP) - ROUNDING_FLOOR_DB
    return over


@dataclass
class Cut:
    """A fall of the percentile spectrum onto a floor."""
    group: int  # the last group over the middle of the fall
    under_db: float  # the spectrum's mean over the shelf under it (over the 16-bit floor)
    above_db: float  # and over the shelf above it
    floor_db: float  # the median over the groups above it
    percentile: float = SPECTRUM_PERCENTILE  # that of the spectrum it was read on


def _moving_mean(values: Floats, width: int) -> Floats:
    """The mean of values[i:i + width] for every i (len - width + 1)."""
    sums = np.concatenate([[0.0], np.cumsum(values)])
    means: Floats = (sums[width:] - sums[:-width]) / width
    return means


def find_cut(high: Floats, median: Floats, widths: Widths,
             loudest_rows: Optional[Floats] = None) -> Optional[Cut]:
    """The highest cut of the percentile spectrum (dB over the 16-bit
    floor per spectrum group): a fall of SHELF_DB from the shelf under a
    group boundary under the top to the shelf over it (EDGE_MARGIN_HZ
    either side), falling STEEP_DB over SLOPE_HZ somewhere between them;
    from there to half the rate every group PLATEAU_DB under the shelf
    under the boundary, and past SKIRT_HZ more a floor: the groups'
    medians within FLAT_DB of their median and, where that lies over the
    rounding, stationary (its groups' percentile within FLOOR_SPREAD_DB
    of their median, in the median group), and landed: the first shelf
    there within LAND_DB of the quietest above it, in `high` and in
    `loudest_rows` (the loudest rows' percentile spectrum) where given.
    Where a coder's attenuated shelf lies under it (a fall of SHELF_DB
    within CODER_SHELF_HZ under it onto a flat stretch PLATEAU_DB over
    the landing), the cut is that lower fall. None where there is none."""
    shelf, margin = widths.spectrum_shelf, widths.spectrum_margin
    groups = len(high)
    boundaries = np.arange(widths.spectrum_first, widths.cut_top)
    if not len(boundaries):
        return None
    under = _moving_mean(high, shelf)[boundaries - margin - shelf]
    above_start = boundaries + margin
    above = _above_means(high, above_start, shelf, groups)
    # From each boundary's margin to half the rate: the loudest group, the
    # widest spread and the median level.
    loudest = np.maximum.accumulate(high[::-1])[::-1][above_start]
    # Past the skirt that loud content leaves over a cut in the converter's
    # frames, the floor: flat and, above the rounding, stationary.
    # (at least a shelf of it: a skirt reaching half the rate is no floor).
    floor_start = np.maximum(np.minimum(above_start + widths.spectrum_skirt, groups - shelf),
                             above_start)
    typical = np.maximum.accumulate(median[::-1])[::-1][floor_start]
    level = np.array([np.median(median[start:]) for start in floor_start])
    fall = under - above
    spread = np.array([np.median((high - median)[start:]) for start in floor_start])
    stationary = (level <= ROUNDING_DB) | (spread <= FLOOR_SPREAD_DB)
    landed = _lands(high, floor_start, shelf, widths.spectrum_top)
    if loudest_rows is not None:
        landed &= _lands(loudest_rows, floor_start, shelf, widths.spectrum_top)
    # The steepest fall over SLOPE_HZ within the margins either side.
    step = widths.spectrum_slope
    falls = np.concatenate([high[:-step] - high[step:], np.full(step, -np.inf)])
    steepest = np.array([falls[b - margin:b + margin].max() for b in boundaries])
    cut = ((fall >= SHELF_DB) & (steepest >= STEEP_DB) & (loudest <= under - PLATEAU_DB)
           & (typical <= level + FLAT_DB) & stationary & landed)
    found = np.flatnonzero(cut)
    if not len(found):
        return None
    # The highest stretch of boundaries that are cuts; in it, the steepest.
    last = found[-1]
    first = last
    while first - 1 >= 0 and cut[first - 1]:
        first -= 1
    best = first + int(np.argmax(fall[first:last + 1]))
    boundary = int(boundaries[best])
    if _middle_group(high, boundary, under[best], above[best], widths) >= widths.cut_top:
        return None  # a roll-off at the top of the band
    floor = float(np.median(median[boundary + margin:]))
    # A coder's attenuated shelf just under the landing: its band ends
    # where the shelf starts.
    shelved = ((fall >= SHELF_DB) & (steepest >= STEEP_DB)
               & (above >= above[best] + PLATEAU_DB)
               & (boundaries >= boundary - widths.spectrum_shelf_reach)
               & (boundaries < boundary - shelf))
    start = best
    lower = [b for b in np.flatnonzero(shelved)
             if _flat(high[boundaries[b] + margin:boundary - margin])]
    if lower:
        start = max(lower, key=lambda b: float(fall[b]))
    group = _middle_group(high, int(boundaries[start]), under[start], above[start], widths)
    return Cut(group, float(under[start]), float(above[best]), floor)


def _flat(shelf: Floats) -> bool:
    """Whether a stretch of the spectrum is a shelf: within FLAT_DB."""
    return len(shelf) > 1 and float(shelf.max() - shelf.min()) <= FLAT_DB


def _middle_group(high: Floats, boundary: int, under: float, above: float,
                  widths: Widths) -> int:
    """The last group over the middle of a fall at a boundary, within a
    shelf and a margin either side."""
    shelf, margin = widths.spectrum_shelf, widths.spectrum_margin
    low = boundary - margin - shelf
    over = np.flatnonzero(high[low:boundary + margin + shelf] >= (under + above) / 2)
    return low + int(over[-1]) if len(over) else boundary - 1


def _lands(high: Floats, starts: Whole, shelf: int, top: int) -> npt.NDArray[np.bool_]:
    """Whether the percentile spectrum, from each start on, lies on the
    floor: its first shelf within LAND_DB of its quietest shelf up to top
    (a shelf that still holds content in the loudest rows is no floor)."""
    means = _moving_mean(high[:top], shelf)
    quietest = np.minimum.accumulate(means[::-1])[::-1]
    at = np.minimum(starts, len(means) - 1)
    landed: npt.NDArray[np.bool_] = means[at] <= quietest[at] + LAND_DB
    return landed


def _above_means(high: Floats, starts: Whole, shelf: int, top: int) -> Floats:
    """The mean of high over starts ... starts + shelf - 1, cut at top."""
    sums = np.concatenate([[0.0], np.cumsum(high[:top])])
    ends = np.minimum(starts + shelf, top)
    means: Floats = (sums[ends] - sums[starts]) / np.maximum(ends - starts, 1)
    return means


def _signal_report(name: str, tally: Tally, widths: Widths) -> Report:
    """One signal's numbers and verdict:

    name; rows (analysed); spectrum_percentile; top_octave_over_floor_db
    (the highest of the percentile spectrum over the top octave, less the
    16-bit floor's own percentile: what a cut there could fall by);
    cutoff_hz (the band limit, or None), cut_percentile (the percentile
    of the spectrum the cut was read on: SPECTRUM_PERCENTILE, or that of
    the loudest rows (loudest_percentile) where only they show it; None
    without a cut), shelf_db (the percentile
    spectrum's fall there), slope_db_per_khz (its steepest fall),
    residual_floor_dbfs and residual_over_16bit_db (the floor above it: the
    median spectrum there); rows_at_limit (rows whose content stops within
    a third octave under the cut-off), rows_over_limit (rows with content
    above it), cutoff_share (the first's share of both), limit_p5_hz,
    limit_p50_hz, limit_p95_hz and limit_spread (the percentiles of the
    first's edges, and their 95th over their 5th, less 1); rows_telling
    (rows loud enough to tell on their own), rows_full_band (of those,
    reaching the top); floor_dbfs and floor_over_16bit_db (the
    recording's floor); holes_share (of the groups under the bands left
    out near the cut-off), holes_above_hz (the lowest third octave from
    which on holes are found; None: none), holes_strength ("none", "weak",
    "strong") and hole_bands (per third octave: nominal_hz, groups, holes,
    share); upsampled (fraction, rate_hz, near_hz: the cut-off lies just
    under that fraction of that rate, near_hz, where the signal is
    band-limited; None); verdict, sentence.
    Numbers that the rows cannot give are None."""
    rate = widths.rate
    high = _db_over_floor(_percentile_steps(tally.spectrum, SPECTRUM_PERCENTILE))
    median = _db_over_floor(_percentile_steps(tally.spectrum, 50.0))
    percentile = loudest_percentile(tally.rows)
    loudest = _db_over_floor(_percentile_steps(tally.spectrum, percentile))
    cut = _cut_of(high, median, loudest, percentile, widths) if tally.rows else None
    octave = high[widths.octave_first:widths.spectrum_top]
    top_octave = float(octave.max()) - FLOOR_PERCENTILE_OVER_DB if tally.rows else None
    cutoff = None if cut is None else _refined(cut.group, tally.all_edges)
    report: Report = {"name": name, "rows": tally.rows,
                      "spectrum_percentile": SPECTRUM_PERCENTILE,
                      "top_octave_over_floor_db": rounded(top_octave),
                      "cutoff_hz": None if cutoff is None else _hz_of(cutoff, rate),
                      "cut_percentile": None if cut is None else rounded(cut.percentile, 2)}
    report.update(_shelf_of(cut, loudest if cut and cut.percentile != SPECTRUM_PERCENTILE
                            else high, widths))
    report.update(_rows_report(tally, cutoff, rate))
    floor = _histogram_percentile(tally.floors, FLOOR_PERCENTILE)
    report.update({"floor_dbfs": rounded(floor),
                   "floor_over_16bit_db": rounded(_over_floor(floor))})
    report.update(_holes_report(tally, widths, report["cutoff_hz"]))
    report["upsampled"] = upsampled(report["cutoff_hz"])
    verdict, sentence = _signal_verdict(report, rate)
    report["verdict"] = verdict
    report["sentence"] = sentence
    return report


def loudest_percentile(rows: int) -> float:
    """The percentile the loudest rows are read at: LOUDEST_PERCENTILE,
    lower where that leaves fewer than LOUDEST_ROWS rows over it (the
    frames across a recording's start and end click in every band), down
    to SPECTRUM_PERCENTILE."""
    few = 100 * (1 - LOUDEST_ROWS / rows) if rows else SPECTRUM_PERCENTILE
    return max(SPECTRUM_PERCENTILE, min(LOUDEST_PERCENTILE, few))


def _cut_of(high: Floats, median: Floats, loudest: Floats, percentile: float,
            widths: Widths) -> Optional[Cut]:
    """The band limit: the percentile spectrum's cut landing on a floor in
    the loudest rows too; where it shows none (content too sparse for the
    percentile to see it fall), the loudest rows' own cut."""
    cut = find_cut(high, median, widths, loudest)
    if cut is not None:
        return cut
    cut = find_cut(loudest, median, widths, loudest)
    return None if cut is None else replace(cut, percentile=percentile)


def _refined(group: int, edges: Whole) -> int:
    """The cut-off to a coefficient: the SPECTRUM_PERCENTILE-th percentile
    of the rows' edges from a spectrum group under the cut's to one over
    it; the cut's group's last coefficient where no row's edge lies there."""
    first = max(0, (group - 1) * SPECTRUM_GROUP)
    near = edges[first:min(COEFFICIENTS, (group + 2) * SPECTRUM_GROUP)]
    if not near.sum():
        return (group + 1) * SPECTRUM_GROUP - 1
    reach = math.ceil(SPECTRUM_PERCENTILE / 100 * int(near.sum()))
    return first + int(np.searchsorted(np.cumsum(near), reach))


def _histogram_percentile(histogram: Whole, percentile: float) -> Optional[float]:
    """A histogram of mean levels' percentile as an rms in dBFS; None if empty."""
    if not histogram.sum():
        return None
    step = _percentile_steps(histogram, percentile)
    return float(_rms_db(HISTOGRAM_BASE + step * LEVEL_STEP))


def _shelf_of(cut: Optional[Cut], high: Floats, widths: Widths) -> Report:
    """The fall at the cut, its steepest slope and the floor above it."""
    if cut is None:
        return {"shelf_db": None, "slope_db_per_khz": None, "residual_floor_dbfs": None,
                "residual_over_16bit_db": None}
    width_khz = widths.rate / FRAME * SPECTRUM_GROUP / 1000
    near = high[max(cut.group - widths.spectrum_shelf, 0):
                cut.group + widths.spectrum_shelf + 1]
    falls = near[:-2] - near[2:] if len(near) > 2 else np.zeros(1)
    return {"shelf_db": rounded(cut.under_db - cut.above_db),
            "slope_db_per_khz": rounded(float(falls.max()) / (2 * width_khz), 0),
            "residual_floor_dbfs": rounded(cut.floor_db + ROUNDING_FLOOR_DB),
            "residual_over_16bit_db": rounded(cut.floor_db)}


def _edge_percentiles(counts: Whole, first: int, rate: float) -> list[Optional[float]]:
    """The 5th, 50th and 95th percentiles of edges counted from `first` on, in Hz."""
    total = int(counts.sum())
    if not total:
        return [None, None, None]
    cumulative = np.cumsum(counts)
    return [_hz_of(first + int(np.searchsorted(cumulative, max(1, math.ceil(p / 100 * total)))),
                   rate) for p in (5, 50, 95)]


def _rows_report(tally: Tally, cutoff: Optional[int], rate: float) -> Report:
    """How the rows fall across the cut-off, and which rows tell alone."""
    telling = int(tally.edges.sum())
    report: Report = {"rows_telling": telling, "rows_full_band": int(tally.edges[-1])}
    if cutoff is None:
        report.update({"rows_at_limit": 0, "rows_over_limit": 0, "cutoff_share": None,
                       "limit_p5_hz": None, "limit_p50_hz": None, "limit_p95_hz": None,
                       "limit_spread": None})
        return report
    low = math.floor((cutoff + 0.5) / SPREAD)
    above = cutoff + math.ceil(0.02 * cutoff)  # a row's edge wanders a little past the cut
    at_limit = tally.all_edges[low:above + 1]
    over = int(tally.all_edges[above + 1:].sum())
    rows = int(at_limit.sum())
    p5, p50, p95 = _edge_percentiles(at_limit, low, rate)
    report.update({"rows_at_limit": rows, "rows_over_limit": over,
                   "cutoff_share": rounded(rows / (rows + over), 4) if rows + over else 0.0,
                   "limit_p5_hz": p5, "limit_p50_hz": p50, "limit_p95_hz": p95,
                   "limit_spread": rounded(p95 / p5 - 1, 4) if p5 and p95 else None})
    return report


def _over_floor(db: Optional[float]) -> Optional[float]:
    return None if db is None else db - ROUNDING_FLOOR_DB


def _holes_report(tally: Tally, widths: Widths, cutoff_hz: Optional[float]) -> Report:
    """Holes per third octave (hole_bands: every group), and as evidence
    (share, the band they start in, strength) in the groups wholly
    TRANSITION under the cut-off (all, without one)."""
    limit = COEFFICIENTS if cutoff_hz is None else math.floor(
        (1 - TRANSITION) * cutoff_hz * FRAME / widths.rate)
    counted = np.arange(COEFFICIENTS // GROUP) * GROUP + GROUP <= limit
    per_band = np.minimum(widths.band_of_group, len(widths.bands) - 1)

    def per_third_octave(values: Whole) -> Whole:
        summed: Whole = np.bincount(per_band, values, len(widths.bands)).astype(np.int64)
        return summed

    holes, groups = per_third_octave(tally.holes), per_third_octave(tally.candidates)
    told_holes = per_third_octave(tally.holes * counted)
    told_groups = per_third_octave(tally.candidates * counted)
    bands = [{"nominal_hz": band.nominal, "groups": int(band_groups), "holes": int(band_holes),
              "share": rounded(band_holes / band_groups, 5) if band_groups else None}
             for band, band_holes, band_groups in zip(widths.bands, holes, groups)]
    above: Optional[float] = None
    for band, band_holes, band_groups in zip(widths.bands, told_holes, told_groups):
        if band_groups and band_holes / band_groups >= HOLE_SHARE and band_holes >= MIN_HOLES:
            above = band.low
            break
    total = int(told_groups.sum())
    share = int(told_holes.sum()) / total if total else None
    strength: Strength = "none"
    if above is not None and share is not None:
        strength = "strong" if share >= STRONG_HOLE_SHARE else "weak"
    return {"holes_share": rounded(share, 5),
            "holes_above_hz": rounded(above, 0) if strength != "none" else None,
            "holes_strength": strength,
            "hole_bands": bands}


def upsampled(cutoff_hz: Optional[float]) -> Optional[Report]:
    """The common rate and fraction whose frequency the cut-off lies just
    under (within UPSAMPLE_BELOW), the nearest first; None if none."""
    if cutoff_hz is None:
        return None
    found = []
    for numerator, denominator, words in FRACTIONS:
        for rate in COMMON_RATES:
            near = rate * numerator / denominator
            if (1 - UPSAMPLE_BELOW) * near <= cutoff_hz <= 1.01 * near:
                found.append((abs(1 - cutoff_hz / near), words, rate, near))
    if not found:
        return None
    _, words, rate, near = min(found)
    return {"fraction": words, "rate_hz": rate, "near_hz": round(near, 1)}


# Verdicts

def _signal_verdict(report: Report, rate: float) -> tuple[Verdict, str]:
    """One signal's verdict and the sentence a person reads, hedged as the
    evidence allows."""
    if report["cutoff_hz"] is not None:
        return "band-limited", _limited_sentence(report)
    top_octave = report["top_octave_over_floor_db"]
    if top_octave is None or top_octave < SHELF_DB:
        return "cannot-tell", (
            f"cannot tell: its top octave ({rate / 4000:.1f} to "
            f"{TOP_REACH * rate / 2000:.1f} kHz) rises at most {max(top_octave or 0, 0):.0f} dB "
            f"over the floor of 16-bit audio in the loudest {100 - SPECTRUM_PERCENTILE:.0f} % "
            "of the rows: too little to show a cut")
    sentence = ("full-band: no cut to a floor below the top "
                f"({TOP_REACH:.0%} of half the rate, {TOP_REACH * rate / 2000:.1f} kHz); the top "
                f"octave rises {top_octave:.0f} dB over the floor of 16-bit audio")
    if report["holes_strength"] == "strong":
        sentence += (f"; holes above {_khz(report['holes_above_hz'])} are consistent with "
                     "lossy coding that kept the full band")
    elif report["holes_strength"] == "weak":
        sentence += f"; a few holes above {_khz(report['holes_above_hz'])} (weak evidence)"
    return "full-band", sentence


def _khz(hz: float) -> str:
    return f"{hz / 1000:.1f} kHz"


def _limited_sentence(report: Report) -> str:
    """The sentence of a band-limited signal."""
    text = (f"band-limited at {_khz(report['cutoff_hz'])}: the loudest "
            f"{100 - report['cut_percentile']:.0f} % of the rows fall {report['shelf_db']:.0f} dB "
            f"there onto a floor {report['residual_over_16bit_db']:.0f} dB over that of "
            "16-bit audio")
    if report["limit_spread"] is not None and report["rows_at_limit"]:
        text += (f"; {report['rows_at_limit']} rows stop between "
                 f"{_khz(report['limit_p5_hz'])} and {_khz(report['limit_p95_hz'])}")
    strength = report["holes_strength"]
    if strength == "strong":
        return text + (f", with holes above {_khz(report['holes_above_hz'])}: consistent with "
                       "lossy coding; a low-pass filter alone would not leave holes")
    if strength == "weak":
        text += f", a few holes above {_khz(report['holes_above_hz'])} (weak evidence)"
    near = report["upsampled"]
    if near is not None:
        return text + (f": near {near['fraction']} of {near['rate_hz'] / 1000:g} kHz, "
                       f"consistent with a recording made at {2 * near['near_hz']:,.0f} Hz "
                       "and upsampled")
    return text + (": consistent with a low-pass filter, resampling, or lossy coding")


def _recording_verdict(signals: list[Report]) -> tuple[Verdict, str, Optional[str]]:
    """The recording's verdict from its signals': band-limited where any is
    (one with strong holes first, then the lowest cut-off), full-band where
    every signal that can tell is, else cannot tell. Returns the verdict,
    its sentence and the signal it comes from."""
    limited = [s for s in signals if s["verdict"] == "band-limited"]
    if limited:
        # Holes are the stronger evidence: a signal with them speaks first.
        # A channel speaks before the side signal, which codecs cut first.
        chosen = min(limited, key=lambda s: (s["name"] == SIDE_NAME,
                                             s["holes_strength"] != "strong", -s["cutoff_hz"]))
    else:
        full = [s for s in signals if s["verdict"] == "full-band"]
        chosen = full[0] if full else signals[0]
    return chosen["verdict"], f"{chosen['name']}: {chosen['sentence']}", chosen["name"]


# Text

def text_lines(report: Report) -> list[str]:
    """The report for a person: one line per signal, then the verdict."""
    lines = [f"{channel['name']}: {channel['sentence']}" for channel in report["channels"]]
    return lines + [f"verdict: {report['verdict']}"]


def batch_line(report: Report) -> str:
    """The line a script reads of a batch (VERDICT, CUTOFF_HZ, PATH,
    tab-separated; see batch.py)."""
    if "error" in report:
        return f"error\t-\t{report['path']}"
    chosen = next((c for c in report["channels"] if c["name"] == report["verdict_channel"]),
                  None)
    cutoff = None if chosen is None else chosen["cutoff_hz"]
    return f"{report['verdict']}\t{'-' if cutoff is None else round(cutoff)}\t{report['path']}"


class BandLimitReport(Measure):
    """The band-limit report as a measure: every signal converted (a stereo
    recording's side signal (L-R)/2 too, measured, not drawn: codecs working
    on mid and side cut the side first), every MEASURED_EVERY-th frame; the
    report names the recording."""
    stride = MEASURED_EVERY

    def __init__(self, context: Context) -> None:
        super().__init__(context)
        self._side = ([side_signal()] if context.choice == "all" and context.channels == 2
                      else [])
        names = [signal.name for signal in list(context.signals) + self._side]
        self.numbers = BandLimit(names, context.rate)
        self._report: Optional[Report] = None

    def extra_signals(self) -> Sequence[Signal]:
        return self._side

    def add(self, segment: Segment) -> None:
        for signal, name in enumerate(self.numbers.names):
            self.numbers.add(signal, segment.first_row, segment.of(name), segment.every)

    def report(self) -> Report:
        if self._report is None:
            self._report = self.numbers.report()
            self._report["path"] = self.context.paths[0]
        return self._report

    def lines(self) -> list[str]:
        return text_lines(self.report())
