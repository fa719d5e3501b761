"""The converter's geometry and level scale, in one place for every module.

The C++ side keeps these in frame/constants.h, driver/converter.h,
frame/quantiser.h and driver/npy_format.h; a test reads those headers and
fails when the two disagree.

Frame k covers samples HOP k ... HOP k + FRAME - 1; a row holds the
COEFFICIENTS coefficients of one frame, coefficient b at (b + 1/2) rate /
FRAME. A deep level is 0 for an exact zero coefficient, otherwise
LEVEL_OF_ONE + round(LEVELS_PER_NEPER ln |c|).
"""

import math

HOP = 400  # samples between frame starts
FRAME = 4096  # samples per frame
HALF_FRAME = FRAME // 2
COEFFICIENTS = FRAME // 2  # deep levels per row: every coefficient
IMAGE_BINS = COEFFICIENTS // 2  # bytes per row of the 8-bit image: 0 to a quarter of the rate
LEVELS_PER_NEPER = 46
LEVEL_OF_ONE = 32768  # |c| = 1
SILENT_LEVEL = 0  # an exact zero coefficient
NPY_HEADER = 128
TGA_HEADER = 18
MAX_FRAMES_PER_ROW = 65536  # --max-of K's largest K
# The samples reach the frame as x / 512 times the sine window: a full-scale
# sine (amplitude 32768) has amplitude 64 there. At a coefficient's own
# frequency, in the frame where its phase matches that basis function, it
# gives c = 64 sqrt(2/N) N / pi = 64 sqrt(2 N) / pi: 0 dBFS.
FULL_SCALE_PEAK = 32768 / 512 * math.sqrt(2 * FRAME) / math.pi
