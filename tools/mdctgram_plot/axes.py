"""Honest pixels: the items of an axis (rows of frames in time, coefficient
bins in frequency) that each pixel of a picture covers.

Item i sits at offset + spacing * i: a row at the centre of its frame, a bin
at its own frequency. A pixel covers the span [low, high) of the axis; it
shows the loudest item whose position lies in its span, never an average,
or, where no item lies in it (fewer items than pixels), the nearest item.
"""

from dataclasses import dataclass
from typing import Any, Union

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[Any]  # numbers of any kind


@dataclass
class Axis:
    spacing: float  # axis units between items
    offset: float  # the position of item 0
    first: int  # the items shown: first ... end - 1
    end: int
    low: float  # the span the pixels cover
    high: float
    pixels: int

    def __post_init__(self) -> None:
        edges = self.low + (self.high - self.low) * np.arange(self.pixels + 1) / self.pixels
        item_edges = np.clip(np.ceil((edges - self.offset) / self.spacing), self.first,
                             self.end).astype(np.int64)
        self.starts = item_edges[:-1]  # the first item of each pixel
        self.stops = item_edges[1:]
        self.centres = (edges[:-1] + edges[1:]) / 2
        nearest = np.rint((self.centres - self.offset) / self.spacing)
        self.nearest = np.clip(nearest, self.first, self.end - 1).astype(np.int64)
        self.empty = self.starts >= self.stops

    def reduce_into(self, accumulator: Array, values: Array, first_item: int, axis: int) -> None:
        """Raises `accumulator`'s pixels (along `axis`) to the loudest of
        `values`, which holds items first_item ... along `axis`."""
        last = first_item + values.shape[axis]
        covering = ~self.empty & (self.starts < last) & (self.stops > first_item)
        # One maximum over a contiguous block per pixel: ten times faster
        # here than np.maximum.reduceat over the same blocks.
        for pixel in np.nonzero(covering)[0]:
            start = max(int(self.starts[pixel]), first_item) - first_item
            stop = min(int(self.stops[pixel]), last) - first_item
            loudest = np.max(_along(values, axis, slice(start, stop)), axis=axis)
            target = _along(accumulator, axis, pixel)
            np.maximum(target, loudest, out=target)
        near = self.empty & (self.nearest >= first_item) & (self.nearest < last)
        pixels = np.nonzero(near)[0]
        if len(pixels):
            nearest = np.take(values, self.nearest[pixels] - first_item, axis=axis)
            self.raise_pixels(accumulator, pixels, nearest, axis)

    @staticmethod
    def raise_pixels(accumulator: Array, pixels: Array, values: Array, axis: int) -> None:
        index = _along_index(accumulator.ndim, axis, pixels)
        accumulator[index] = np.maximum(accumulator[index], values)


def _along_index(ndim: int, axis: int, selection: Union[int, slice, Array]) -> tuple[Any, ...]:
    index: list[Any] = [slice(None)] * ndim
    index[axis] = selection
    return tuple(index)


def _along(array: Array, axis: int, selection: Union[int, slice, Array]) -> Array:
    """array[..., selection, ...] with the selection on `axis`."""
    part: Array = array[_along_index(array.ndim, axis, selection)]
    return part
