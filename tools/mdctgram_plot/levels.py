"""What the converter's levels mean in dB relative to full scale (dBFS).

A level is round(46 ln |c|) of a coefficient c, clamped to 0...255. The
samples reach the frame as x / 512 times the sine window w, so a full-scale
sine (amplitude 32768) has amplitude 64 there. The transform's basis
functions are not windowed again: a sine of amplitude a at a coefficient's
own frequency gives, in the frame where its phase matches that basis
function,

    c = sqrt(2/N) * a * sum(w[n]) / 2 = a * sqrt(2/N) * N / pi = a * sqrt(2 N) / pi

(the sine window sums to 2N/pi), with N = 4096: 28.81 a. 0 dBFS is the peak
coefficient of a full-scale sine, 64 * 28.81 = 1843.9, level 346: out of one
conversion's reach (255 at most). A sine between two coefficients' own
frequencies peaks lower: by 2.1 dB midway (the window's response there is
pi/4 of its peak). One conversion shows about 48 dB, from level 0 (|c|
about 1, -65.3 dBFS) to 255 (-17.2 dBFS). A second conversion of the samples
divided by 256 (-48.2 dB) reaches from there to +31.0 dBFS, more than any
16-bit input can make (+2.2 dBFS at most: every sample at full scale, each
sign matching a basis function's). The wide colour scale spans 90 dB from
the floor, to +24.7 dBFS.
"""

import math

FRAME = 4096
LEVELS_PER_E = 46
TOP_LEVEL = 255
FULL_SCALE_FRAME_AMPLITUDE = 32768 / 512
FULL_SCALE_PEAK = FULL_SCALE_FRAME_AMPLITUDE * math.sqrt(2 * FRAME) / math.pi
QUIET_DIVISOR = 256  # the second conversion's samples: x / 256, rounded
QUIET_DB = 20 * math.log10(QUIET_DIVISOR)
WIDE_RANGE_DB = 90
DB_PER_LEVEL = 20 / (LEVELS_PER_E * math.log(10))
FULL_SCALE_DB = 20 * math.log10(FULL_SCALE_PEAK)


def db_of_level(level, divisor=1, gain_db=0.0):
    """dBFS of the input for `level` of a conversion of its samples / divisor,
    after the user's gain of gain_db (numpy arrays or numbers)."""
    return level * DB_PER_LEVEL - FULL_SCALE_DB + 20 * math.log10(divisor) - gain_db


def floor_db(gain_db=0.0):
    """The lowest level a conversion shows (0), in dBFS of the input."""
    return db_of_level(0, 1, gain_db)


def native_top_db(gain_db=0.0):
    return db_of_level(TOP_LEVEL, 1, gain_db)


def wide_top_db(gain_db=0.0):
    return floor_db(gain_db) + WIDE_RANGE_DB
