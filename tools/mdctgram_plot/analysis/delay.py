"""How far AUDIO is late against REFERENCE (or inverted): the delay a
comparison aligns them by, measured on their samples before any row is
made.

Delay. AUDIO's delay is the lag at which the first ALIGN_SECONDS of both
(channels mixed) correlate most, within +-max_delay_s: one product of
Fourier transforms per block, so memory stays bounded. The correlation at
each lag is normalised by the energies of the samples that overlap there,
so a copy reads 1 (or -1 inverted) whatever the lag. The delay is said to
be unreliable when the best correlation is weak (under WEAK_CORRELATION) or
when another peak, outside the best one's own lobe, comes within
AMBIGUOUS_PEAK_RATIO of it: the true lag may then be that one, or lie
outside the search. A negative best correlation is inverted polarity.
"""

from __future__ import annotations

from concurrent.futures import Executor
from dataclasses import dataclass
from typing import Any, Literal, Optional

import numpy as np
import numpy.typing as npt

from ..conversion import FrameSource, worker_pool
from . import Measure, Report

ALIGN_SECONDS = 30.0
MAX_DELAY_SECONDS = 5.0
WEAK_CORRELATION = 0.2
AMBIGUOUS_PEAK_RATIO = 0.8
PEAK_NEIGHBOURHOOD_SECONDS = 0.0025  # at least; the best peak's own lobe if wider
MIN_TRANSFORM = 1 << 16  # the correlation's shortest transform: few blocks for short reaches
NORMALISED_LAGS = 1 << 16  # lags normalised at a time

DelayStatus = Literal["found", "unreliable", "given"]
Samples = npt.NDArray[Any]  # sample frames: 1-D, or frames x channels; any numeric type
Floats = npt.NDArray[np.float64]
Whole = npt.NDArray[np.int64]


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


def _samples_needed(rate: float, max_delay_s: float = MAX_DELAY_SECONDS,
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
    window, needed = _samples_needed(rate, max_delay_s, seconds)
    return _estimate(_centred_mix(reference, window), _centred_mix(audio, needed), rate,
                     max_delay_s, seconds, pool)


def _estimate(x: Floats, y: Floats, rate: float, max_delay_s: float, seconds: float,
              pool: Optional[Executor]) -> DelayEstimate:
    """estimate_delay's search on its signals, centred (and cut)."""
    for signal, name in ((x, "REFERENCE"), (y, "AUDIO")):
        if not signal.any():
            return DelayEstimate(0, None, "unreliable", reason=f"{name} is silent in its first "
                                 f"{seconds:g} s", max_delay_s=max_delay_s)
    reach = int(max_delay_s * rate)
    correlation = _normalised(_correlation_sums(x, y, reach, pool), x, y, reach)
    return _judged(correlation, reach, rate, max_delay_s)


def _centred_mix(frames: Samples, count: int) -> Floats:
    """The first `count` sample frames, channels summed, less their mean."""
    return _centred(_mixed(np.asarray(frames[:count])))


def _mixed(frames: Samples) -> Floats:
    """Sample frames (1-D, or frames x channels) with their channels summed
    in float64, one channel after another, as numpy's sum along the
    channels adds them: a channel at a time runs on vectors, numpy's sum
    across a row of a few channels one sample at a time."""
    if frames.ndim == 1:
        return frames.astype(np.float64)
    mixed: Floats = frames[:, 0].astype(np.float64)
    for channel in range(1, frames.shape[1]):
        mixed += frames[:, channel]
    return mixed


def _centred(signal: Floats) -> Floats:
    """`signal` less its mean, in place."""
    if len(signal):
        signal -= signal.mean()
    return signal


def _correlation_sums(x: Floats, y: Floats, reach: int,
                      pool: Optional[Executor]) -> Floats:
    """sum over n of x[n] y[n + lag] for lag -reach ... reach (y zero outside
    its samples). Block by block: block j of x against the stretch of y
    that reaches `reach` further either way, each in one transform of
    `length` (a power of two) where no lag wraps round; the blocks'
    products add up to the whole correlation."""
    length = max(MIN_TRANSFORM, 1 << (4 * reach + 1).bit_length())
    block = length - 2 * reach

    def product(start: int) -> npt.NDArray[np.complex128]:
        spectrum = np.fft.rfft(x[start:start + block], length)
        np.conjugate(spectrum, out=spectrum)
        spectrum *= np.fft.rfft(_stretch(y, start - reach, block + 2 * reach), length)
        return spectrum

    starts = range(0, len(x), block)
    products = pool.map(product, starts) if pool is not None else map(product, starts)
    total = np.zeros(length // 2 + 1, dtype=np.complex128)
    for spectrum in products:
        total += spectrum
    return np.fft.irfft(total, length)[:2 * reach + 1]


def _stretch(y: Floats, first: int, count: int) -> Floats:
    """y[first:first + count], zero outside its samples (first may be
    negative): a view where it lies within them."""
    if first >= 0 and first + count <= len(y):
        return y[first:first + count]
    stretch = np.zeros(count)
    low, high = max(0, first), min(len(y), first + count)
    if high > low:
        stretch[low - first:high - first] = y[low:high]
    return stretch


def _energies(signal: Floats) -> Floats:
    """0, then the running sums of the squared samples."""
    energy = np.empty(len(signal) + 1)
    energy[0] = 0.0
    np.multiply(signal, signal, out=energy[1:])
    np.cumsum(energy[1:], out=energy[1:])
    return energy


def _normalised(sums: Floats, x: Floats, y: Floats, reach: int) -> Floats:
    """The correlation coefficient at each lag -reach ... reach: the sums
    over the energies of the samples that overlap there. Lags where the
    overlap is under half the longest are left 0: too few samples to say."""
    lags = np.arange(-reach, reach + 1)
    longest = int((np.minimum(len(x), len(y) - lags) - np.maximum(0, -lags)).max())
    energy_x, energy_y = _energies(x), _energies(y)
    correlation = np.zeros_like(sums)
    for start in range(0, len(lags), NORMALISED_LAGS):  # a few MB of indices at a time
        part = slice(start, start + NORMALISED_LAGS)
        correlation[part] = _normalised_part(sums[part], lags[part], len(x), len(y), longest,
                                             energy_x, energy_y)
    return np.clip(correlation, -1.0, 1.0)


def _normalised_part(sums: Floats, lags: Whole, x_length: int, y_length: int, longest: int,
                     energy_x: Floats, energy_y: Floats) -> Floats:
    """_normalised over some of the lags (`longest`: the longest overlap of
    any lag)."""
    first = np.maximum(0, -lags)
    end = np.minimum(x_length, y_length - lags)
    overlap = end - first
    usable = overlap >= max(1, longest / 2)
    first, end = np.where(usable, first, 0), np.where(usable, end, 0)
    energies = ((energy_x[end] - energy_x[first])
                * (energy_y[np.where(usable, end + lags, 0)]
                   - energy_y[np.where(usable, first + lags, 0)]))
    correlation = np.zeros_like(sums)
    counted = usable & (energies > 0)
    correlation[counted] = sums[counted] / np.sqrt(energies[counted])
    return correlation


def _judged(correlation: Floats, reach: int, rate: float,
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
    low, high = _lobe(correlation, best, int(PEAK_NEIGHBOURHOOD_SECONDS * rate))
    others = np.abs(correlation).copy()
    others[low:high] = 0
    second = int(np.argmax(others))
    if others[second] >= AMBIGUOUS_PEAK_RATIO * abs(value):
        other = float(correlation[second])
        return DelayEstimate(lag, value, "unreliable", reason=(
            f"{second - reach} samples ({_milliseconds(second - reach, rate)}) correlates "
            f"nearly as well as {lag} ({other:.2f} against {value:.2f})"),
            max_delay_s=max_delay_s)
    return DelayEstimate(lag, value, "found", inverted=value < 0, max_delay_s=max_delay_s)


def _lobe(correlation: Floats, best: int, least: int) -> tuple[int, int]:
    """The lags around `best` where the correlation keeps its sign, and at
    least `least` lags either way: low ... high - 1."""
    sign = np.sign(correlation[best])
    changes = np.flatnonzero(np.sign(correlation) != sign)
    before, after = changes[changes < best], changes[changes > best]
    low = before[-1] + 1 if len(before) else 0
    high = after[0] if len(after) else len(correlation)
    return max(0, min(low, best - least)), min(len(correlation), max(high, best + least + 1))


def _milliseconds(lag: int, rate: float) -> str:
    return f"{lag / rate * 1000:.2f} ms"


def delay_line(delay: DelayEstimate, rate: float) -> str:
    """One line: the delay found or given, or why it is unreliable (and the
    lag compared at), and inverted polarity."""
    at = f"{delay.lag} samples ({_milliseconds(delay.lag, rate)})"
    if delay.status == "unreliable":
        return f"delay unreliable: {delay.reason}; compared at {at}; set it with --delay N"
    if delay.inverted:
        return (f"delay: {at}, inverted polarity (correlation {delay.correlation:.2f}): "
                "AUDIO compared inverted")
    return f"delay: {at}"



def delay_keys(delay: DelayEstimate, rate: float) -> Report:
    """The delay's keys of a comparison's report: delay_samples, delay_ms,
    delay_status ("found", "unreliable", "given"), delay_correlation (or
    None), delay_reason (or None), inverted_polarity, max_delay_s."""
    return {"delay_samples": delay.lag,
            "delay_ms": delay.lag / rate * 1000,
            "delay_status": delay.status,
            "delay_correlation": delay.correlation,
            "delay_reason": delay.reason,
            "inverted_polarity": delay.inverted,
            "max_delay_s": delay.max_delay_s}


def _summed_head(frames: FrameSource, count: int) -> Floats:
    """The first `count` sample frames, channels summed."""
    return _mixed(frames.read(0, count))


def _recordings_delay(reference: FrameSource, audio: FrameSource, rate: float,
                      max_delay_s: Optional[float], pool: Executor) -> DelayEstimate:
    """AUDIO's delay against REFERENCE, from the first seconds of both."""
    reach = MAX_DELAY_SECONDS if max_delay_s is None else max_delay_s
    needed = _samples_needed(rate, reach)
    x, y = pool.map(_summed_head, (reference, audio), needed)
    # Centred in place: the same numbers as estimate_delay's, without a copy.
    # The blocks' transforms one at a time: as fast here as two threads'
    # (numpy's transform plans afresh on each call, in memory), 40 MB less.
    return _estimate(_centred(x), _centred(y), rate, reach, ALIGN_SECONDS, None)


@dataclass
class Alignment:
    """AUDIO sample n + delay against REFERENCE sample n, over `count`
    samples from REFERENCE's sample reference_start."""
    estimate: DelayEstimate
    reference_start: int
    audio_start: int
    count: int

    @property
    def delay(self) -> int:
        return self.estimate.lag


def align(reference_length: int, audio_length: int, estimate: DelayEstimate) -> Alignment:
    """The overlap of the two recordings when AUDIO is estimate.lag samples late."""
    delay = estimate.lag
    reference_start = max(0, -delay)
    end = min(reference_length, audio_length - delay)
    return Alignment(estimate, reference_start, reference_start + delay, end - reference_start)


class Delay(Measure):
    """The delay as a measure: found (or given, --delay N) before the rows,
    said at once; its keys lead the comparison's report."""
    takes_rows = False

    def before(self) -> None:
        context = self.context
        if context.given_delay is not None:
            self.estimate = DelayEstimate.given(context.given_delay)
        else:
            reference, audio = context.recordings
            with worker_pool() as pool:
                self.estimate = _recordings_delay(reference, audio, context.rate,
                                                  context.max_delay_s, pool)
        context.delay = self.estimate

    def report(self) -> Report:
        return delay_keys(self.estimate, self.context.rate)

    def lines(self) -> list[str]:
        return [delay_line(self.estimate, self.context.rate)]
