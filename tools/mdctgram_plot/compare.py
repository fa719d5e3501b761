"""Two recordings side by side: a reference and what a codec, a filter or a
transmission made of it.

Alignment. AUDIO's delay against REFERENCE is the lag, within a second
either way, at which their first 30 s (channels mixed) correlate most: one
product of Fourier transforms, long enough that no lag wraps round. AUDIO
sample n + delay is compared with REFERENCE sample n, over the samples both
have.

Every row of both is made by mdctgram, segment by segment as for one
picture, the two recordings' segments converted together so that their
cells can be compared before they are reduced to the picture's columns:

- the share of cells (row and coefficient) whose levels are identical;
- for each third octave from 50 Hz to the top of the band, one level per
  row: its loudest cell in dBFS. Over the rows where REFERENCE's is above
  the floor (level 0), the median of AUDIO's minus REFERENCE's, and the
  share of those rows where AUDIO's is at least 20 dB under. Differences
  are counted in a histogram of 0.01 dB steps, so memory stays flat in the
  recordings' length;
- the low-pass: the lower edge of the lowest band from which on, in every
  band that has such rows, AUDIO stays 20 dB under in most of them.
"""

import json
import math
import threading
from dataclasses import dataclass

import numpy as np

from . import levels
from .conversion import (BINS, FRAME, HOP, Conversions, Spectrum, bins_of, decibels,
                         each_segment, first_row_shown, mirror, rows_needed, segment_signal,
                         time_axis, worker_pool)

ALIGN_SECONDS = 30
MAX_DELAY_SECONDS = 1
WEAK_CORRELATION = 0.2  # below it, the delay found is likely chance
HISTOGRAM_STEP_DB = 0.01
HISTOGRAM_REACH_DB = 100  # differences beyond are counted at the ends
HISTOGRAM_STEPS = int(2 * HISTOGRAM_REACH_DB / HISTOGRAM_STEP_DB) + 1
LOW_PASS_DB = 20
FIRST_BAND_HZ = 50
THIRD_OCTAVE = 10 ** 0.1  # the ratio of neighbouring bands' centres (base ten)
NOMINAL = (1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0)


# Alignment

@dataclass
class Alignment:
    """AUDIO sample n + delay against REFERENCE sample n, over `count`
    samples from REFERENCE's sample reference_start."""
    delay: int
    reference_start: int
    audio_start: int
    count: int
    correlation: float = None  # where the delay was estimated


def align(reference_frames, audio_frames, delay):
    """The overlap of the two recordings when AUDIO is `delay` samples late."""
    reference_start = max(0, -delay)
    end = min(len(reference_frames), len(audio_frames) - delay)
    return Alignment(delay, reference_start, reference_start + delay, end - reference_start)


def mixed(frames, count):
    """The first `count` sample frames, channels summed."""
    return frames[0:count].sum(axis=1, dtype=np.float64)


def estimate_delay(reference_frames, audio_frames, rate, pool):
    """The lag in samples (AUDIO late: positive) at which the two
    recordings' first ALIGN_SECONDS correlate most, within
    MAX_DELAY_SECONDS, and the correlation there (1 for a copy, near 0 for
    unrelated recordings); None where either is silent there. The work is
    shared out on `pool`."""
    reach = int(MAX_DELAY_SECONDS * rate)
    window = int(ALIGN_SECONDS * rate)
    x, y = pool.map(mixed, (reference_frames, audio_frames), (window, window + reach))
    if not x.any() or not y.any():
        return None
    # Block by block: block j of x against the stretch of y that reaches
    # `reach` further either way, each in one transform of `length` (a
    # power of two, quick to plan), where no lag wraps round. The blocks'
    # products add up to the whole correlation.
    length = 1 << (4 * reach - 1).bit_length()
    block = length - 2 * reach
    y = np.concatenate([np.zeros(reach), y, np.zeros(block + reach)])

    def product(start):
        spectrum = np.conj(np.fft.rfft(x[start:start + block], length))
        spectrum *= np.fft.rfft(y[start:start + block + 2 * reach], length)
        return spectrum

    total = sum(pool.map(product, range(0, len(x), block)))
    lags = np.fft.irfft(total, length)[:2 * reach + 1]  # lag -reach ... reach
    best = int(np.argmax(np.abs(lags)))
    strength = abs(lags[best]) / math.sqrt(np.dot(x, x) * np.dot(y, y))
    return best - reach, float(strength)


class Shifted:
    """`count` sample frames of `frames` from `start` on, read as needed."""

    def __init__(self, frames, start, count):
        self.frames = frames
        self.start = start
        self.count = count

    def __len__(self):
        return self.count

    def __getitem__(self, frames):
        first, stop, _ = frames.indices(self.count)
        return self.frames[self.start + first:self.start + max(first, stop)]


# Third octaves

@dataclass
class Band:
    centre: float  # Hz, the exact centre
    nominal: float  # Hz, its usual name
    low: float  # Hz, within the picture's band
    high: float
    first_bin: int  # the coefficients whose frequencies lie in low ... high
    end_bin: int


def nominal_of(centre):
    power = math.floor(math.log10(centre) + 1e-9)
    mantissa = min(NOMINAL, key=lambda m: abs(math.log(centre / (m * 10 ** power))))
    return mantissa * 10 ** power


def third_octaves(rate, bins):
    """The third octaves from 50 Hz to the top of `bins` coefficients
    (coefficient b at (b + 1/2) rate / 4096)."""
    top = bins * rate / FRAME
    bands = []
    index = round(10 * math.log10(FIRST_BAND_HZ / 1000))
    while True:
        centre = 1000 * THIRD_OCTAVE ** index
        low, high = centre / THIRD_OCTAVE ** 0.5, centre * THIRD_OCTAVE ** 0.5
        if low >= top:
            return bands
        high = min(high, top)
        first, end = (min(bins, math.ceil(hz * FRAME / rate - 0.5)) for hz in (low, high))
        bands.append(Band(centre, nominal_of(centre), low, high, first,
                          bins if high == top else end))
        index += 1


# Statistics

def band_maxima(rows, first_bin, bands, reversed_bins=False):
    """Each row's loudest level in each band, for an image holding the
    coefficients first_bin ... in rising order, or from its last column to
    its first where reversed_bins (0 where a band has none there)."""
    width = rows.shape[1]
    edges = np.clip([[b.first_bin - first_bin, b.end_bin - first_bin] for b in bands],
                    0, width)
    if reversed_bins:
        edges = width - edges[:, ::-1]
    present = np.nonzero(edges[:, 0] < edges[:, 1])[0]
    maxima = np.zeros((rows.shape[0], len(bands)), dtype=np.uint8)
    if len(present):
        # Present bands are neighbours and the last in column order ends at
        # the image's edge: one reduction over consecutive column blocks.
        order = present[np.argsort(edges[present, 0])]
        maxima[:, order] = np.maximum.reduceat(rows, edges[order, 0], axis=1)
    return maxima


NO_ROWS = np.zeros(0, dtype=np.int64)


class BandLevels:
    """One recording's loudest level per row and band, over both images."""

    def __init__(self, rows, bands):
        self.native = np.zeros((rows, len(bands)), dtype=np.uint8)
        self.quiet = np.zeros_like(self.native)

    def add(self, image, band_image, bands):
        """Adds the images of band_image 0 (the coefficients in order) or 1
        (of the mirrored samples: the upper band, read right to left);
        returns the rows where it saturates."""
        count = self.native.shape[0]
        rows, quiet = image
        first_bin, reversed_bins = band_image * BINS, band_image == 1
        maxima = band_maxima(rows[:count], first_bin, bands, reversed_bins)
        np.maximum(self.native, maxima, out=self.native)
        if quiet is None:
            return NO_ROWS
        # Quiet levels count only where the image saturates: its rows
        # (found over all its columns, below the first band too).
        saturated = np.flatnonzero(rows[:count].max(axis=1) == levels.TOP_LEVEL)
        maxima = band_maxima(quiet[saturated], first_bin, bands, reversed_bins)
        np.maximum(self.quiet[saturated], maxima, out=maxima)
        self.quiet[saturated] = maxima
        return saturated


SCRATCH = threading.local()  # an image-sized buffer, kept by each thread


def scratch(shape):
    size = shape[0] * shape[1]
    buffer = getattr(SCRATCH, "buffer", None)
    if buffer is None or buffer.size < size:
        buffer = SCRATCH.buffer = np.empty(size, dtype=np.uint8)
    return buffer[:size].reshape(shape)


def identical_cells(reference, audio, count, saturated_rows):
    """Of the first `count` rows: the cells with the same level in both
    images (and the same quiet level where both saturate, which they do
    only in `saturated_rows`), and the cells at the floor (level 0) in
    both."""
    (ref_rows, ref_quiet), (audio_rows, audio_quiet) = reference, audio
    ref_rows, audio_rows = ref_rows[:count], audio_rows[:count]
    # Into a buffer kept for the purpose: no temporaries the size of an image.
    work = scratch(ref_rows.shape)
    identical = work.size - np.count_nonzero(np.bitwise_xor(ref_rows, audio_rows, out=work))
    silent = work.size - np.count_nonzero(np.bitwise_or(ref_rows, audio_rows, out=work))
    if len(saturated_rows):
        saturated = (ref_rows[saturated_rows] & audio_rows[saturated_rows]) == levels.TOP_LEVEL
        differs = ref_quiet[saturated_rows] != audio_quiet[saturated_rows]
        identical -= np.count_nonzero(saturated & differs)
    return int(identical), int(silent)


class SegmentCounts:
    """What one segment's images of both recordings show, band image by
    band image, of which at most the first `rows` rows count."""

    def __init__(self, bands, rows):
        self.bands = bands
        self.rows = rows
        self.reference = self.audio = None  # BandLevels
        self.identical = self.silent = self.cells = 0

    def add(self, band_image, ref_image, audio_image):
        """Adds the images (rows, quiet rows or None) of band_image 0 or 1."""
        count = min(self.rows, ref_image[0].shape[0], audio_image[0].shape[0])
        if self.reference is None:
            self.reference = BandLevels(count, self.bands)
            self.audio = BandLevels(count, self.bands)
        saturated = np.intersect1d(self.reference.add(ref_image, band_image, self.bands),
                                   self.audio.add(audio_image, band_image, self.bands))
        identical, silent = identical_cells(ref_image, audio_image, count, saturated)
        self.identical += identical
        self.silent += silent
        self.cells += count * BINS


class Statistics:
    """The numbers behind a comparison, per panel, accumulated segment by
    segment."""

    def __init__(self, panels, bands, wide, gain_db):
        self.bands = bands
        self.wide = wide
        self.gain_db = gain_db
        self.histograms = np.zeros((panels, len(bands), HISTOGRAM_STEPS), dtype=np.int64)
        self.loud_rows = np.zeros((panels, len(bands)), dtype=np.int64)
        self.loud_rows_under = np.zeros((panels, len(bands)), dtype=np.int64)
        self.identical = np.zeros(panels, dtype=np.int64)
        self.silent = np.zeros(panels, dtype=np.int64)
        self.cells = np.zeros(panels, dtype=np.int64)
        self.lock = threading.Lock()

    def add_segment(self, panel, segment):
        """Adds one segment's counts (SegmentCounts) to a panel's."""
        ref_db = decibels(segment.reference.native, segment.reference.quiet, self.wide,
                          self.gain_db)
        audio_db = decibels(segment.audio.native, segment.audio.quiet, self.wide, self.gain_db)
        histogram = self.histogram(ref_db, audio_db, segment.reference.native > 0)
        # Rows where a fall of 20 dB stays above the floor, and where it happened.
        loud = ref_db >= levels.floor_db(self.gain_db) + LOW_PASS_DB
        under = loud & (audio_db <= ref_db - LOW_PASS_DB)
        with self.lock:
            self.histograms[panel] += histogram
            self.loud_rows[panel] += np.count_nonzero(loud, axis=0)
            self.loud_rows_under[panel] += np.count_nonzero(under, axis=0)
            self.identical[panel] += segment.identical
            self.silent[panel] += segment.silent
            self.cells[panel] += segment.cells

    def histogram(self, ref_db, audio_db, counted):
        """Per band, the differences of the rows `counted`, in steps."""
        steps = np.rint((audio_db - ref_db) / HISTOGRAM_STEP_DB) + HISTOGRAM_STEPS // 2
        steps = np.clip(steps, 0, HISTOGRAM_STEPS - 1).astype(np.int64)
        band = np.broadcast_to(np.arange(len(self.bands)), steps.shape)
        index = band[counted] * HISTOGRAM_STEPS + steps[counted]
        return np.bincount(index, minlength=len(self.bands) * HISTOGRAM_STEPS).reshape(
            len(self.bands), HISTOGRAM_STEPS)

    def band_report(self, panel):
        steps = (np.arange(HISTOGRAM_STEPS) - HISTOGRAM_STEPS // 2) * HISTOGRAM_STEP_DB
        report = []
        for index, (band, histogram) in enumerate(zip(self.bands, self.histograms[panel])):
            rows = int(histogram.sum())
            median = None
            if rows:
                median = float(steps[np.searchsorted(np.cumsum(histogram), (rows + 1) // 2)])
            report.append({"nominal_hz": band.nominal, "centre_hz": round(band.centre, 1),
                           "low_hz": round(band.low, 1), "high_hz": round(band.high, 1),
                           "rows": rows, "median_difference_db": median,
                           "rows_20db_above_floor": int(self.loud_rows[panel, index]),
                           "of_those_20db_under": int(self.loud_rows_under[panel, index])})
        return report


def low_pass(bands):
    """The lower edge of the lowest band from which on AUDIO stays 20 dB
    under REFERENCE in most rows, in every band with rows where REFERENCE
    is 20 dB above the floor (elsewhere a fall of 20 dB cannot show);
    None if the highest such band does not."""
    found = None
    for band in reversed(bands):
        if not band["rows_20db_above_floor"]:
            continue
        if 2 * band["of_those_20db_under"] <= band["rows_20db_above_floor"]:
            break
        found = band["low_hz"]
    return found


# The conversions

@dataclass
class Comparison:
    reference: Spectrum  # one panel per compared channel
    audio: Spectrum
    alignment: Alignment
    report: dict
    paths: tuple  # REFERENCE's and AUDIO's


def compare(reference, audio, alignment, request, program):
    """Both recordings' cells for the picture, and the numbers behind it."""
    rate = reference.rate
    origin = alignment.reference_start
    frames = (Shifted(reference.frames, alignment.reference_start, alignment.count),
              Shifted(audio.frames, alignment.audio_start, alignment.count))
    first_row = first_row_shown(request, rate, origin)
    axis = time_axis(request, rate, alignment.count, first_row,
                     rows_needed(request, rate, origin), origin)
    end_sample = min(alignment.count, (axis.end - 1) * HOP + FRAME)
    bands = third_octaves(rate, bins_of(request))
    statistics = Statistics(len(request.panels), bands, request.wide_levels, request.gain_db)
    with worker_pool() as pool:
        works = [Conversions(request, program, axis) for _ in range(2)]

        def compare_part(first, panel):
            signals, clipped = [], 0
            for recording in frames:
                signal, count = segment_signal(recording, first, end_sample, request, panel)
                signals.append(signal)
                clipped += count
            segment = SegmentCounts(bands, max(0, axis.end - first // HOP))
            for band in range(works[0].bands):
                if band:
                    for signal in signals:
                        mirror(signal)
                # One band's images of both at a time: each is dropped before
                # the next are made.
                segment.add(band, *(work.convert_band(signal, first // HOP, panel, band)
                                    for work, signal in zip(works, signals)))
            statistics.add_segment(panel, segment)
            return clipped

        clipped = sum(each_segment(pool, first_row, end_sample, len(request.panels),
                                   compare_part))
    names = [name for name, _ in request.panels]
    spectra = [Spectrum(rate, work.cells(names), axis, bins_of(request), request.gain_db,
                        request.wide_levels, 0, alignment.count) for work in works]
    spectra[0].clipped = clipped
    return Comparison(spectra[0], spectra[1], alignment,
                      report_of(statistics, names, alignment, rate),
                      (reference.path, audio.path))


# The report

def report_of(statistics, names, alignment, rate):
    channels = []
    for panel, name in enumerate(names):
        bands = statistics.band_report(panel)
        cells = int(statistics.cells[panel])
        identical, silent = int(statistics.identical[panel]), int(statistics.silent[panel])
        channels.append({"name": name,
                         "cells": cells,
                         "identical_cells": identical,
                         "identical_share": share(identical, cells),
                         "cells_above_floor": cells - silent,
                         "identical_share_above_floor": share(identical - silent,
                                                              cells - silent),
                         "low_pass_hz": low_pass(bands),
                         "bands": bands})
    return {"delay_samples": alignment.delay,
            "delay_ms": alignment.delay / rate * 1000,
            "delay_estimated": alignment.correlation is not None,
            "delay_correlation": alignment.correlation,
            "rate_hz": rate,
            "compared_samples": alignment.count,
            "difference": "AUDIO minus REFERENCE, dB",
            "channels": channels}


def share(part, whole):
    return part / whole if whole else None


def delay_line(alignment, rate):
    return f"delay: {alignment.delay} samples ({alignment.delay / rate * 1000:.2f} ms)"


def summary(report):
    """The report as lines of text: one column per channel."""
    channels = report["channels"]
    names = [channel["name"] for channel in channels]

    def row(label, cells):
        return f"{label:<22}" + "".join(f"{cell:>12}" for cell in cells)

    lines = [row("", names),
             row("identical cells", [percent(c["identical_share"]) for c in channels]),
             row("  above the floor", [percent(c["identical_share_above_floor"])
                                       for c in channels]),
             row("low-pass", [frequency(c["low_pass_hz"]) for c in channels]),
             "median level difference (AUDIO - REFERENCE, dB) per third octave:"]
    for index, band in enumerate(channels[0]["bands"]):
        cells = [signed(c["bands"][index]["median_difference_db"]) for c in channels]
        lines.append(row(f"  {frequency(band['nominal_hz'])}", cells))
    return lines


def percent(share):
    return "-" if share is None else f"{100 * share:.1f} %"


def frequency(hz):
    if hz is None:
        return "none"
    return f"{hz / 1000:.3g} kHz" if hz >= 1000 else f"{hz:.3g} Hz"


def signed(db):
    return "-" if db is None else f"{db:+.1f}"


def report_writer(report):
    """A function writing the JSON report to a binary file."""
    def write(out):
        out.write(json.dumps(report, indent=1).encode("utf-8") + b"\n")

    return write
