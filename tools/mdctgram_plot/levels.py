"""What deep levels mean in dB relative to full scale (dBFS).

A deep level D stands for a coefficient c with D = 32768 + round(46 ln |c|)
(0 for an exact zero: digital silence). 0 dBFS is the peak coefficient of a
full-scale sine at a coefficient's own frequency (geometry.FULL_SCALE_PEAK,
1843.85); a sine between two coefficients' own frequencies peaks lower, by
2.1 dB midway. The loudest coefficient 16-bit samples can make is +2.2 dBFS
(every sample at full scale, each sign matching a basis function's); their
rounding floor is about -133 dBFS per coefficient (rms): the default colour
bar, 120 dB down from 0 dBFS, holds everything above it.
"""

import math
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from .geometry import FULL_SCALE_PEAK, LEVEL_OF_ONE, LEVELS_PER_NEPER, SILENT_LEVEL

Array = npt.NDArray[Any]  # numbers of any kind

DB_PER_LEVEL = 20 / (LEVELS_PER_NEPER * math.log(10))
FULL_SCALE_DB = 20 * math.log10(FULL_SCALE_PEAK)
DEFAULT_RANGE_DB = 120.0
DEFAULT_CEILING_DB = 0.0
# The rms of a coefficient of 16-bit rounding noise (uniform, 1/12 of a step
# squared per sample, x / 512 in the frame, the sine window's mean square 1/2,
# an orthonormal transform): 1/512 * sqrt(1/12 * 1/2).
ROUNDING_FLOOR_DB = 20 * math.log10(math.sqrt(1 / 24) / 512) - FULL_SCALE_DB

Number = Union[float, Array]


def db_of_level(level: Number, gain_db: float = 0.0) -> Array:
    """dBFS of the input for deep `level` after the user's gain of gain_db;
    -inf for digital silence (numpy arrays or numbers)."""
    level = np.asarray(level, dtype=np.float64)
    with np.errstate(divide="ignore"):
        db = (level - LEVEL_OF_ONE) * DB_PER_LEVEL - FULL_SCALE_DB - gain_db
    return np.where(level == SILENT_LEVEL, -np.inf, db)


def level_of_db(db: float) -> float:
    """The deep level of a coefficient of `db` dBFS (not rounded)."""
    return LEVEL_OF_ONE + (db + FULL_SCALE_DB) / DB_PER_LEVEL
