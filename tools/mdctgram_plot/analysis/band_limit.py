"""Is this recording what it claims? Its band limit and the traces a lossy
codec leaves, measured on the converter's deep levels of one recording.

Levels are read against the 16-bit rounding floor (levels.ROUNDING_FLOOR_DB,
about -133 dBFS per coefficient). A cell is content where it is CONTENT_DB
above that floor, which the floor's own noise (Gaussian, its rms there)
never reaches. Rows are every MEASURED_EVERY-th frame (frames 3200 samples apart,
still overlapping).

Per row:
- its edge: the highest coefficient with content. Above it the row stays
  within CONTENT_DB of the floor, so the edge is the row's cut-off, at the
  coefficients' resolution, unless it lies in the top 1 - TOP_REACH of the
  band: there a converter's own anti-alias roll-off is no evidence, and the
  row reaches the top;
- whether it can tell: a row with a cut-off can where the groups of GROUP
  coefficients in the SHELF_HZ wholly under its edge are TELL_DB above the
  floor (their mean level, as the rms of Gaussian cells), so a fall to the
  floor shows; a row that reaches the top can where the groups in the
  SHELF_HZ under the top (TOP_REACH of the band) are, so that a loud
  tone's skirt, which reaches far up, does not count as the full band.
  Quiet rows, and rows whose highs fade into the floor gradually, cannot;
- groups of GROUP coefficients: their mean level (as the rms of Gaussian
  cells) gives the row's floor (its quietest group under the top, where a
  converter's anti-alias filter may roll off) and its holes: a group
  under the edge HOLE_DB or more under each of its surroundings, the
  loudest group within HOLE_REACH_HZ below it, the loudest within
  HOLE_REACH_HZ above it, and itself HOLE_ROWS frames before and after
  (frames that share no sample). Lossy codecs quantise whole bands to zero;
  a low-pass filter leaves none. In frames of 4096 samples a band zeroed
  for a codec's shorter frame is partly filled by its neighbours, so a hole
  rarely falls to the floor itself: the fall, not the floor, marks it.

Per signal, over the rows that can tell: the share with a cut-off and the
cut-offs' 5th, 50th and 95th percentiles; the rows at the limit, whose
cut-offs lie within SPREAD (a third octave) of the 95th percentile: the
signal's cut-off is their median (rows whose content stops lower, a bass
note between two cymbals, say nothing of the limit); the shelf (the mean
level of the SHELF_HZ under the rows' cut-offs less that of the SHELF_HZ
above them, beyond a margin of EDGE_MARGIN_HZ either side), its steepest
fall over SLOPE_HZ (dB per kHz) and the residual floor above it (the
median of the rows' mean levels over the groups wholly EDGE_MARGIN_HZ or
more above it); the recording's floor (the FLOOR_PERCENTILE-th percentile
of the rows' quietest groups under the top); holes per third octave (the
share of groups under the cut-off that are holes); and a cut-off within
UPSAMPLE_BELOW under a quarter, a third or half of a common rate named.

Verdicts: "band-limited" where at least MIN_TELLING_ROWS rows are at the limit,
they are at least LIMITED_SHARE of those and the rows that reach the top,
their 95th percentile lies within LIMIT_SPREAD of their 5th, the shelf is
at least SHELF_DB and the residual floor at most RESIDUAL_DB over the
16-bit floor; "full-band" where at least MIN_TELLING_ROWS rows reach the top and
they are at least FULL_SHARE of those and the rows at the limit;
otherwise, and with fewer than MIN_TELLING_ROWS rows that can tell, "cannot-tell".
"""

from __future__ import annotations

import math
import threading
from dataclasses import dataclass, field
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
Levels = npt.NDArray[np.uint16]
Floats = npt.NDArray[np.float64]
Whole = npt.NDArray[np.int64]

MEASURED_EVERY = 8  # every MEASURED_EVERY-th frame is measured
CONTENT_DB = 20.0
TELL_DB = TELL_MARGIN_DB
TOP_REACH = NONE_REACH
SHELF_HZ = 750.0
EDGE_MARGIN_HZ = 250.0
SLOPE_HZ = 200.0
GROUP = 16
HOLE_DB = 20.0
HOLE_REACH_HZ = 1400.0
HOLE_ROWS = 16  # frames 6400 samples apart: they share no sample
HOLE_SHARE = 0.002  # of a band's groups under the cut-off: holes said to be there
MIN_HOLES = 5
FLOOR_PERCENTILE = 1.0
MIN_TELLING_ROWS = 20
LIMITED_SHARE = 0.8
FULL_SHARE = 0.5
SPREAD = 10 ** 0.1  # a third octave
LIMIT_SPREAD = 0.1  # the cut-offs near the highest: their 95th percentile over their 5th, less 1
RESIDUAL_DB = 10.0  # over the 16-bit floor: decoding to 16 bits, dithered or not, leaves less
SHELF_DB = 20.0
UPSAMPLE_BELOW = 0.12  # a resampler's pass band ends this far under its half rate at most
COMMON_RATES = (8000.0, 11025.0, 16000.0, 22050.0, 24000.0)
FRACTIONS = ((1, 2, "half"), (1, 3, "a third"), (1, 4, "a quarter"))
# A Gaussian cell's mean log magnitude lies (gamma + ln 2) / 2 nepers under its rms.
LOG_MEAN_BIAS_DB = (0.5772156649 + math.log(2)) / 2 * 20 / math.log(10)

CONTENT_LEVEL = math.ceil(level_of_db(ROUNDING_FLOOR_DB + CONTENT_DB))


def mean_level_of_db(db: float) -> float:
    """The mean deep level of Gaussian cells whose rms is `db` dBFS."""
    return level_of_db(db - LOG_MEAN_BIAS_DB)


def _rms_db(mean_level: Any) -> Floats:
    """The rms in dBFS of Gaussian cells whose mean deep level is given."""
    return db_of_level(mean_level) + LOG_MEAN_BIAS_DB


TELL_MEAN = mean_level_of_db(ROUNDING_FLOOR_DB + TELL_DB)
SILENT_AS = round(level_of_db(ROUNDING_FLOOR_DB - LOG_MEAN_BIAS_DB))


@dataclass
class Widths:
    """The report's widths in coefficients and groups at one rate."""
    rate: float
    bands: list[ThirdOctave] = field(init=False)

    def __post_init__(self) -> None:
        spacing = self.rate / FRAME
        self.shelf = max(4, round(SHELF_HZ / spacing))
        self.shelf_groups = max(1, round(SHELF_HZ / spacing / GROUP))
        self.margin = max(1, round(EDGE_MARGIN_HZ / spacing))
        self.slope = max(1, round(SLOPE_HZ / spacing / 2))
        self.reach = max(1, round(HOLE_REACH_HZ / spacing / GROUP))
        self.top = math.ceil(TOP_REACH * COEFFICIENTS)
        self.profile = self.margin + self.shelf  # either side of the edge
        self.bands = third_octaves(self.rate)
        group_centres = np.arange(COEFFICIENTS // GROUP) * GROUP + GROUP // 2
        self.band_of_group = np.searchsorted([band.end_bin for band in self.bands],
                                             group_centres, side="right")


@dataclass
class Tally:
    """One signal's counts, row by row and over its rows."""
    bands: int
    profile_width: int
    rows: int = 0
    edges: list[npt.NDArray[np.int32]] = field(default_factory=list)  # telling rows
    residuals: list[Floats] = field(default_factory=list)  # telling rows with a cut-off
    floors: list[Floats] = field(default_factory=list)  # telling rows
    profile: Whole = field(init=False)
    profile_rows: int = 0
    holes: Whole = field(init=False)
    candidates: Whole = field(init=False)

    def __post_init__(self) -> None:
        self.profile = np.zeros(self.profile_width, dtype=np.int64)
        self.holes = np.zeros(self.bands, dtype=np.int64)
        self.candidates = np.zeros(self.bands, dtype=np.int64)


class BandLimit:
    """The band-limit numbers of a recording's signals, accumulated from
    their rows of deep levels segment by segment (threads may add at once)."""

    def __init__(self, names: Sequence[str], rate: float) -> None:
        self.names = list(names)
        self.widths = Widths(rate)
        width = 2 * self.widths.profile + 1
        self.tallies = [Tally(len(self.widths.bands), width) for _ in names]
        self.lock = threading.Lock()

    def add(self, signal: int, first_row: int, rows: Levels, every: int = 1) -> None:
        """Adds rows of deep levels (uint16, rows x COEFFICIENTS), row k
        being frame first_row + k every of the recording (every divides
        MEASURED_EVERY, and first_row is a multiple of it); those of every
        MEASURED_EVERY-th frame are measured."""
        assert MEASURED_EVERY % every == 0 and first_row % every == 0
        picked = rows[(-first_row) % MEASURED_EVERY // every::MEASURED_EVERY // every]
        if not len(picked):
            return
        # Exact zeros (digital silence) count as the floor's noise.
        picked = np.where(picked == SILENT_LEVEL, np.uint16(SILENT_AS), picked)
        part = measured(picked, self.widths)
        tally = self.tallies[signal]
        with self.lock:
            tally.rows += len(picked)
            tally.edges.append(part.edges)
            tally.residuals.append(part.residuals)
            tally.floors.append(part.floors)
            tally.profile += part.profile
            tally.profile_rows += part.profile_rows
            tally.holes += part.holes
            tally.candidates += part.candidates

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
    """One block of rows measured."""
    edges: npt.NDArray[np.int32]
    residuals: Floats
    floors: Floats
    profile: Whole
    profile_rows: int
    holes: Whole
    candidates: Whole


def _edges_of(rows: Levels) -> npt.NDArray[np.int32]:
    """Each row's highest coefficient with content; -1 where it has none."""
    content = rows >= CONTENT_LEVEL
    last = COEFFICIENTS - 1 - np.argmax(content[:, ::-1], axis=1)
    found = content[np.arange(len(rows)), last]
    return np.where(found, last, -1).astype(np.int32)


def measured(rows: Levels, widths: Widths) -> Part:
    """The numbers of a block of rows (every MEASURED_EVERY-th frame, in order)."""
    edges = _edges_of(rows)
    groups = rows.reshape(len(rows), -1, GROUP).sum(axis=2, dtype=np.uint32) / GROUP
    sums = np.zeros((len(rows), groups.shape[1] + 1))
    np.cumsum(groups, axis=1, out=sums[:, 1:])
    index = np.arange(len(rows))
    limited = (edges >= 0) & (edges < widths.top)
    end = (edges + 1) // GROUP  # the groups wholly under the edge
    start = np.maximum(end - widths.shelf_groups, 0)
    under = (sums[index, end] - sums[index, start]) / np.maximum(end - start, 1)
    # The top's last groups loud too: not a loud tone's skirt reaching up.
    top_end = widths.top // GROUP
    top_start = top_end - widths.shelf_groups
    loud_top = (sums[:, top_end] - sums[:, top_start]) / widths.shelf_groups >= TELL_MEAN
    telling = ((edges >= widths.top) & loud_top) | (
        limited & (end - start == widths.shelf_groups) & (under >= TELL_MEAN))
    holes, candidates = _holes_of(groups, edges, telling, widths)
    cut = np.flatnonzero(telling & limited)
    return Part(edges=np.where(limited, edges, COEFFICIENTS)[telling].astype(np.int32),
                residuals=_residuals_of(sums[cut], edges[cut], widths),
                floors=groups[telling, :widths.top // GROUP].min(axis=1),
                profile=_profile_sum(rows[cut], edges[cut], widths),
                profile_rows=len(cut), holes=holes, candidates=candidates)


def _residuals_of(sums: Floats, edges: npt.NDArray[np.int32], widths: Widths) -> Floats:
    """Each row's mean level over the groups wholly EDGE_MARGIN_HZ or more
    above its edge (none where no group is)."""
    start = -(-(edges + widths.margin + 1) // GROUP)
    groups = sums.shape[1] - 1
    kept = start < groups
    index = np.arange(len(edges))[kept]
    residuals: Floats = (sums[index, groups] - sums[index, start[kept]]) / (groups - start[kept])
    return residuals


def _profile_sum(rows: Levels, edges: npt.NDArray[np.int32], widths: Widths) -> Whole:
    """The sum over rows of the levels around each row's edge (offsets
    -profile ... profile; past the band's ends, its end's level)."""
    offsets = np.arange(-widths.profile, widths.profile + 1)
    index = np.clip(edges[:, None] + offsets, 0, COEFFICIENTS - 1)
    summed: Whole = np.take_along_axis(rows, index, axis=1).sum(axis=0, dtype=np.int64)
    return summed


def _shifted_max(groups: Floats, reach: int, direction: int) -> Floats:
    """The loudest of the `reach` groups on one side of each (-1: lower,
    1: higher); -inf where there are none."""
    out = np.full(groups.shape, -np.inf)
    for step in range(1, reach + 1):
        if direction < 0:
            np.maximum(out[:, step:], groups[:, :-step], out=out[:, step:])
        else:
            np.maximum(out[:, :-step], groups[:, step:], out=out[:, :-step])
    return out


def _holes_of(groups: Floats, edges: npt.NDArray[np.int32], telling: npt.NDArray[np.bool_],
              widths: Widths) -> tuple[Whole, Whole]:
    """Holes and the groups that could have been one (under the edge of a
    row that can tell, with rows HOLE_ROWS frames either side), per third
    octave."""
    bands = len(widths.bands)
    gap = HOLE_ROWS // MEASURED_EVERY
    if len(groups) <= 2 * gap:
        return np.zeros(bands, dtype=np.int64), np.zeros(bands, dtype=np.int64)
    middle = groups[gap:-gap]
    top_group = (edges[gap:-gap] + 1) // GROUP  # groups wholly under the edge
    under = np.arange(groups.shape[1])[None, :] < top_group[:, None]
    candidate = under & telling[gap:-gap, None]
    surroundings = np.minimum.reduce([_shifted_max(middle, widths.reach, -1),
                                      _shifted_max(middle, widths.reach, 1),
                                      groups[:-2 * gap], groups[2 * gap:]])
    hole = candidate & (surroundings - middle >= HOLE_DB / DB_PER_LEVEL)
    per_band = np.minimum(widths.band_of_group, bands - 1)
    return (np.bincount(per_band, hole.sum(axis=0), bands).astype(np.int64),
            np.bincount(per_band, candidate.sum(axis=0), bands).astype(np.int64))


# The numbers of a signal

def _hz_of(coefficient: float, rate: float) -> float:
    return centre_hz(int(coefficient), rate)


def rounded(value: Optional[float], digits: int = 1) -> Optional[float]:
    return None if value is None or not math.isfinite(value) else round(float(value), digits)


def joined(parts: list[Any], dtype: Any) -> Any:
    return np.concatenate(parts) if parts else np.zeros(0, dtype=dtype)


def _signal_report(name: str, tally: Tally, widths: Widths) -> Report:
    """One signal's numbers and verdict:

    name; rows (analysed), rows_telling (loud enough to tell), rows_full_band
    (of those, reaching the top), cutoff_share (of those, the share with a
    cut-off); cutoff_p5_hz, cutoff_p50_hz, cutoff_p95_hz (the percentiles
    of their cut-offs); rows_at_limit (those whose cut-off lies within a
    third octave of the 95th percentile), limit_share (their share of them
    and the rows reaching the top), limit_p5_hz, limit_p50_hz, limit_p95_hz
    and limit_spread (their 95th percentile over their 5th, less 1);
    cutoff_hz (the band limit: limit_p50_hz); shelf_db, slope_db_per_khz,
    residual_floor_dbfs and residual_over_16bit_db (the floor above the
    cut-off); floor_dbfs and floor_over_16bit_db (the recording's floor);
    holes_share (of the groups under the cut-off), holes_above_hz (the
    lowest third octave from which on holes are found; None: none) and
    hole_bands (per third octave: nominal_hz, groups, holes, share);
    upsampled (fraction, rate_hz, near_hz: the cut-off lies just under
    that fraction of that rate, near_hz, where the signal is band-limited;
    None); verdict, sentence.
    Numbers that the rows cannot give are None."""
    rate = widths.rate
    edges = joined(tally.edges, np.int32)
    telling = len(edges)
    cut = edges[edges < COEFFICIENTS]
    report: Report = {"name": name, "rows": tally.rows, "rows_telling": telling,
                      "rows_full_band": int(telling - len(cut)),
                      "cutoff_share": rounded(len(cut) / telling, 4) if telling else None}
    report.update(_percentiles_hz(cut, rate, "cutoff_p{}_hz"))
    # The rows whose content stops within a third octave of the highest
    # cut-offs, or goes on to the top: where a band limit shows, if any.
    at_limit = cut[cut + 0.5 >= (np.percentile(cut, 95) + 0.5) / SPREAD] if len(cut) else cut
    reaching = len(at_limit) + telling - len(cut)
    limit = _percentiles_hz(at_limit, rate, "limit_p{}_hz")
    report.update(limit)
    report.update({"rows_at_limit": len(at_limit),
                   "limit_share": rounded(len(at_limit) / reaching, 4) if reaching else None,
                   "cutoff_hz": limit["limit_p50_hz"],
                   "limit_spread": rounded(limit["limit_p95_hz"] / limit["limit_p5_hz"] - 1, 4)
                   if len(at_limit) else None})
    report.update(_shelf_of(tally, widths))
    residuals = joined(tally.residuals, np.float64)
    residual = float(_rms_db(np.median(residuals))) if len(residuals) else None
    floors = joined(tally.floors, np.float64)
    floor = float(_rms_db(np.percentile(floors, FLOOR_PERCENTILE))) if len(floors) else None
    report.update({"residual_floor_dbfs": rounded(residual),
                   "residual_over_16bit_db": rounded(_over_floor(residual)),
                   "floor_dbfs": rounded(floor),
                   "floor_over_16bit_db": rounded(_over_floor(floor))})
    report.update(_holes_report(tally, widths))
    report["upsampled"] = upsampled(report["cutoff_hz"])
    verdict, sentence = _signal_verdict(report, rate)
    if verdict != "band-limited":
        report["upsampled"] = None  # a rate is named for a band limit only
    report["verdict"] = verdict
    report["sentence"] = sentence
    return report


def _percentiles_hz(cut: npt.NDArray[np.int32], rate: float, key: str) -> Report:
    """The 5th, 50th and 95th percentiles of cut-offs (coefficients) in Hz,
    under the keys key.format(5) ...; None where there are none."""
    values: list[Optional[float]] = (
        [float(v) for v in np.percentile(cut, (5, 50, 95))] if len(cut) else [None] * 3)
    return {key.format(p): None if value is None else _hz_of(round(value), rate)
            for p, value in zip((5, 50, 95), values)}


def _over_floor(db: Optional[float]) -> Optional[float]:
    return None if db is None else db - ROUNDING_FLOOR_DB


def _shelf_of(tally: Tally, widths: Widths) -> Report:
    """The shelf and its steepest slope, from the mean levels around the
    rows' edges."""
    if not tally.profile_rows:
        return {"shelf_db": None, "slope_db_per_khz": None}
    profile = tally.profile / tally.profile_rows * DB_PER_LEVEL  # dB, up to a constant
    middle, margin, shelf = widths.profile, widths.margin, widths.shelf
    under = profile[middle - margin - shelf:middle - margin].mean()
    above = profile[middle + margin + 1:middle + margin + 1 + shelf].mean()
    step = widths.slope
    falls = profile[:-2 * step] - profile[2 * step:]
    spacing_khz = widths.rate / FRAME / 1000
    return {"shelf_db": rounded(under - above),
            "slope_db_per_khz": rounded(falls.max() / (2 * step * spacing_khz), 0)}


def _holes_report(tally: Tally, widths: Widths) -> Report:
    bands = []
    above: Optional[float] = None
    for band, holes, groups in zip(widths.bands, tally.holes, tally.candidates):
        share = holes / groups if groups else None
        bands.append({"nominal_hz": band.nominal, "groups": int(groups), "holes": int(holes),
                      "share": rounded(share, 5)})
        if above is None and share is not None and share >= HOLE_SHARE and holes >= MIN_HOLES:
            above = band.low
    total = int(tally.candidates.sum())
    return {"holes_share": rounded(int(tally.holes.sum()) / total, 5) if total else None,
            "holes_above_hz": rounded(above, 0),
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
    telling, rows = report["rows_telling"], report["rows"]
    if telling < MIN_TELLING_ROWS:
        return "cannot-tell", (f"cannot tell: {telling} of {rows} rows are loud enough to "
                               "tell a band limit")
    if _undecided(report) is None:
        return "band-limited", _limited_sentence(report)
    full = report["rows_full_band"]
    top = full / (full + report["rows_at_limit"])
    if full >= MIN_TELLING_ROWS and top >= FULL_SHARE:
        sentence = (f"full-band: content reaches the top ({TOP_REACH:.0%} of half the rate, "
                    f"{TOP_REACH * rate / 2000:.1f} kHz) in {top:.0%} of the loud rows that "
                    "reach so high")
        if report["holes_above_hz"] is not None:
            sentence += (f"; holes above {_khz(report['holes_above_hz'])} are consistent with "
                         "lossy coding that kept the full band")
        return "full-band", sentence
    return "cannot-tell", f"cannot tell: {_undecided(report)}"


def _undecided(report: Report) -> Optional[str]:
    """Why a signal whose rows tell is not band-limited; None where it is."""
    cutoff, rows, shelf = report["cutoff_hz"], report["rows_at_limit"], report["shelf_db"]
    residual = report["residual_over_16bit_db"]
    if rows < MIN_TELLING_ROWS:
        return f"only {rows} loud rows have a cut-off near the highest"
    if report["limit_spread"] > LIMIT_SPREAD:
        return (f"the highest cut-offs spread from {_khz(report['limit_p5_hz'])} to "
                f"{_khz(report['limit_p95_hz'])}: consistent with the recording's own "
                "spectrum rather than a band limit")
    if report["limit_share"] < LIMITED_SHARE:
        return (f"a cut-off near {_khz(cutoff)} in {report['limit_share']:.0%} of the loud rows "
                "that reach so high, while the others reach the top")
    if shelf is None or shelf < SHELF_DB:
        return f"a cut-off near {_khz(cutoff)} with a shelf of only {shelf or 0:.0f} dB"
    if residual is not None and residual > RESIDUAL_DB:
        return (f"content stops near {_khz(cutoff)}, but the floor above it lies "
                f"{residual:.0f} dB over that of 16-bit audio: consistent with the "
                "recording's own noise and roll-off rather than a band limit")
    return None


def _khz(hz: float) -> str:
    return f"{hz / 1000:.1f} kHz"


def _limited_sentence(report: Report) -> str:
    """The sentence of a band-limited signal."""
    text = (f"band-limited at {_khz(report['cutoff_hz'])} in {report['limit_share']:.0%} of "
            f"the loud rows that reach so high, with a {report['shelf_db']:.0f} dB shelf")
    holes = report["holes_above_hz"]
    if holes is not None:
        text += f" and holes above {_khz(holes)}"
    if holes is not None:
        return text + (": consistent with lossy coding; a low-pass filter alone would not "
                       "leave holes")
    near = report["upsampled"]
    if near is not None:
        return text + (f": near {near['fraction']} of {near['rate_hz'] / 1000:g} kHz, "
                       f"consistent with a recording made at {2 * near['near_hz']:,.0f} Hz "
                       "and upsampled")
    return text + (": consistent with a low-pass filter, resampling, or lossy coding that "
                   "left no holes")


def _recording_verdict(signals: list[Report]) -> tuple[Verdict, str, Optional[str]]:
    """The recording's verdict from its signals': band-limited where any is
    (one with holes first, then the lowest cut-off), full-band where every signal that can tell is,
    else cannot tell. Returns the verdict, its sentence and the signal it
    comes from."""
    limited = [s for s in signals if s["verdict"] == "band-limited"]
    if limited:
        # Holes are the stronger evidence: a signal with them speaks first.
        chosen = min(limited, key=lambda s: (s["holes_above_hz"] is None, s["cutoff_hz"]))
    else:
        full = [s for s in signals if s["verdict"] == "full-band"]
        unsure = [s for s in signals if s["verdict"] == "cannot-tell"
                  and s["rows_telling"] >= MIN_TELLING_ROWS]
        chosen = full[0] if full and not unsure else (unsure or signals)[0]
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
