"""Third octaves (base ten) over the converter's coefficients: the bands
that the comparison's medians and the band-limit report's holes are
counted in."""

from __future__ import annotations

import math
from dataclasses import dataclass

from ..geometry import COEFFICIENTS, FRAME

FIRST_BAND_HZ = 50.0
THIRD_OCTAVE = 10 ** 0.1
NOMINAL = (1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0)


@dataclass(frozen=True)
class ThirdOctave:
    """A third octave: coefficients first_bin ... end_bin - 1 have their
    frequencies in low ... high (Hz; the last band ends at half the rate)."""
    centre: float
    nominal: float
    low: float
    high: float
    first_bin: int
    end_bin: int


def _nominal_of(centre: float) -> float:
    """A band's usual name: 1000 Hz times ten to the n/10, rounded as the
    bands are named (50, 63, 80, 100, 125, 160 ...)."""
    power = math.floor(math.log10(centre) + 1e-9)
    mantissa = min(NOMINAL, key=lambda m: abs(math.log(centre / (m * 10 ** power))))
    return float(mantissa * 10 ** power)


def third_octaves(rate: float, coefficients: int = COEFFICIENTS) -> list[ThirdOctave]:
    """The third octaves (base ten) from 50 Hz to the top of `coefficients`
    coefficients, coefficient b at (b + 1/2) rate / FRAME. A band holds the
    coefficients whose centres lie in it (none, at a low rate, for some
    of the lowest)."""
    top = coefficients * rate / FRAME
    bands: list[ThirdOctave] = []
    index = round(10 * math.log10(FIRST_BAND_HZ / 1000))
    while True:
        centre = 1000 * THIRD_OCTAVE ** index
        low, high = centre / THIRD_OCTAVE ** 0.5, centre * THIRD_OCTAVE ** 0.5
        if low >= top:
            return bands
        high = min(high, top)
        first, end = (min(coefficients, math.ceil(hz * FRAME / rate - 0.5))
                      for hz in (low, high))
        bands.append(ThirdOctave(centre, _nominal_of(centre), low, high, first,
                                 coefficients if high == top else end))
        index += 1


def centre_hz(coefficient: int, rate: float) -> float:
    """Coefficient b's centre, (b + 1/2) rate / FRAME, to 0.1 Hz."""
    return round((coefficient + 0.5) * rate / FRAME, 1)
