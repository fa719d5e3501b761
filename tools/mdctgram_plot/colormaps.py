"""Colour maps as 256-entry lookup tables, from 17 evenly spaced colours of
each (the perceptually uniform maps of matplotlib, and grey)."""

import numpy as np
import numpy.typing as npt

ANCHORS = {
    "magma": [(0, 0, 4), (10, 8, 34), (29, 17, 71), (54, 16, 107), (81, 18, 124),
              (106, 28, 129), (131, 38, 129), (156, 46, 127), (183, 55, 121),
              (208, 65, 111), (231, 82, 99), (245, 107, 92), (252, 137, 97),
              (254, 167, 114), (254, 196, 136), (253, 226, 163), (252, 253, 191)],
    "inferno": [(0, 0, 4), (11, 7, 36), (33, 12, 74), (61, 9, 101), (87, 16, 110),
                (113, 25, 110), (138, 34, 106), (163, 44, 97), (188, 55, 84),
                (210, 70, 68), (228, 90, 49), (241, 115, 29), (249, 142, 9),
                (252, 172, 17), (249, 203, 53), (242, 234, 105), (252, 255, 164)],
    "viridis": [(68, 1, 84), (72, 24, 106), (71, 45, 123), (66, 64, 134), (59, 82, 139),
                (51, 99, 141), (44, 114, 142), (38, 130, 142), (33, 145, 140),
                (31, 160, 136), (40, 174, 128), (63, 188, 115), (94, 201, 98),
                (132, 212, 75), (173, 220, 48), (216, 226, 25), (253, 231, 37)],
    "gray": [(0, 0, 0), (255, 255, 255)],
}
# Differences: blue where AUDIO is quieter, white where equal, red where
# louder (the diverging red-blue map of ColorBrewer, reversed).
DIFFERENCE = "difference"
DIFFERENCE_ANCHORS = [(5, 48, 97), (33, 102, 172), (67, 147, 195), (146, 197, 222),
                      (209, 229, 240), (247, 247, 247), (253, 219, 199), (244, 165, 130),
                      (214, 96, 77), (178, 24, 43), (103, 0, 31)]
NAMES = sorted(ANCHORS)
ANCHORS[DIFFERENCE] = DIFFERENCE_ANCHORS


def lookup_table(name: str) -> npt.NDArray[np.uint8]:
    """256 RGB colours, darkest first."""
    anchors = np.array(ANCHORS[name], dtype=np.float64)
    at = np.linspace(0, 1, len(anchors))
    steps = np.linspace(0, 1, 256)
    table = np.stack([np.interp(steps, at, anchors[:, c]) for c in range(3)], axis=1)
    colours: npt.NDArray[np.uint8] = np.rint(table).astype(np.uint8)
    return colours
