"""How many bits a recording's samples really hold: a 24-bit or float file
made from 16-bit samples (low bits zero in every sample, or floats on the
16-bit grid), an 8- or 12-bit source in a 16-bit file.

Depth. Every sample is watched as it is read, at the depth the file (or its
decoder) gives it, before the reduction to 16 bits (source.Frames.watch).
Integer samples are ORed together: the low bits zero in that OR are zero
in every sample (a negative sample's two's complement keeps its low zeros,
so the sign needs no care; an 8-bit WAV's offset binary is turned into
two's complement first). Float samples are scaled to FLOAT_GRID_BITS-bit
steps (a power of two: exact), and if every one is then a whole number,
those whole numbers are ORed the same way; a float off that grid (a float
mix, any lossy decoder's output, an over beyond float32's integers)
leaves the float file's depth unmeasured. Nothing is kept but the OR: the
cost is a pass or three over each block, the memory none. Zero samples
set no bit, so silence and digital-zero runs never make a file look
shallow; a file of zeros alone has no depth to tell.

The significant bits are the file's bits down to the lowest bit any
sample sets. A file is `padded` where they are fewer than the bits it
declares, or, for floats, where every sample lies on a grid of
FLOAT_GRID_BITS bits or fewer; only then is a line said.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional

import numpy as np
import numpy.typing as npt

from . import Context, Measure, Report

if TYPE_CHECKING:
    from ..samples import Format
    from ..source import Source

FLOAT_GRID_BITS = 24  # float32's own precision at full scale; a 24-bit source's grid
Block = npt.NDArray[Any]


class Tally:
    """The bits that the samples watched set, ORed together."""

    def __init__(self) -> None:
        self.bits = 0  # every sample's bits ORed, as a two's complement integer
        self.width = 0  # the bits of full scale and sign of the samples watched
        self.off_grid = False  # a float sample is off the FLOAT_GRID_BITS grid
        self.room: tuple[Block, ...] = (np.empty(0),)

    def add(self, block: Block) -> None:
        """Takes one block of samples of any kind source.Frames reads."""
        kind = block.dtype.kind
        if kind == "f":
            self.width = FLOAT_GRID_BITS
            if not self.off_grid:
                self.add_floats(block)
        elif kind == "u":  # 8-bit WAV: offset binary
            self.width = 8
            self.bits |= int(np.bitwise_or.reduce(block ^ np.uint8(0x80), axis=None))
        else:
            self.width = 8 * block.dtype.itemsize
            self.bits |= int(np.bitwise_or.reduce(block, axis=None))

    def add_floats(self, block: Block) -> None:
        steps, whole, back, same = self.buffers(block)
        with np.errstate(invalid="ignore", over="ignore"):  # NaN, overs: off the grid
            np.multiply(block.reshape(-1), block.dtype.type(2.0 ** (FLOAT_GRID_BITS - 1)),
                        out=steps)
            np.copyto(whole, steps, casting="unsafe")
            np.copyto(back, whole, casting="unsafe")
        if not np.equal(back, steps, out=same).all():
            self.off_grid = True
            return
        self.bits |= int(np.bitwise_or.reduce(whole))

    def buffers(self, block: Block) -> tuple[Block, Block, Block, Block]:
        """Room for a block of floats in steps, as whole numbers, back as
        floats, and their equality: kept from block to block (fresh arrays
        of a megabyte each cost more than the arithmetic)."""
        if len(self.room[0]) < block.size or self.room[0].dtype != block.dtype:
            whole_type = np.int32 if block.dtype.itemsize == 4 else np.int64
            self.room = (np.empty(block.size, block.dtype), np.empty(block.size, whole_type),
                         np.empty(block.size, block.dtype), np.empty(block.size, bool))
        steps, whole, back, same = self.room
        return steps[:block.size], whole[:block.size], back[:block.size], same[:block.size]

    def significant_bits(self) -> Optional[int]:
        """The bits down to the lowest any sample sets (None where every
        sample is zero, or a float is off the grid)."""
        if self.off_grid or self.bits == 0:
            return None
        low_zeros = (self.bits & -self.bits).bit_length() - 1
        return max(1, self.width - low_zeros)


def depth_keys(found: Optional[Format], significant: Optional[int]) -> Report:
    """The report's "depth": the bits and encoding the file declares, the
    significant bits found (None: see Tally.significant_bits), and whether
    the file is padded."""
    bits = None if found is None else found.bits
    encoding = None if found is None else found.encoding
    padded = significant is not None and bits is not None and (
        encoding == "float" or significant < bits)
    return {"depth": {"bits": bits, "encoding": encoding, "significant_bits": significant,
                      "padded": padded}}


def sentence(report: Report) -> Optional[str]:
    """What a padded file holds, in words (None for any other)."""
    depth = report.get("depth")
    if not depth or not depth["padded"]:
        return None
    bits, significant = depth["bits"], depth["significant_bits"]
    held = f"holding {significant} significant bit{'s' if significant > 1 else ''}"
    if depth["encoding"] == "float":
        return (f"{bits}-bit float file {held} (every sample is a multiple of "
                f"1/{2 ** (significant - 1)} of full scale)")
    low = bits - significant
    zeros = "the lowest bit is" if low == 1 else f"the low {low} bits are"
    return f"{bits}-bit file {held} ({zeros} zero in every sample)"


def text_lines(report: Report) -> list[str]:
    """The report's line of depth: a padded file's alone."""
    said = sentence(report)
    return [] if said is None else [f"depth: {said}"]


def batch_note(report: Report) -> Optional[str]:
    """The note a batch says of a padded file, naming it."""
    said = sentence(report)
    return None if said is None else f"{report['path']}: {said}"


class Depth(Measure):
    """The depth as a measure: it watches the recording's samples as the
    conversion reads them (Context.extra["source"], a source.Source) and
    takes no rows."""
    takes_rows = False

    def __init__(self, context: Context) -> None:
        super().__init__(context)
        source: Source = context.extra["source"]
        self.declared = source.format
        self.tally = Tally()
        assert source.frames is not None
        source.frames.watch(self.tally.add)

    def report(self) -> Report:
        return depth_keys(self.declared, self.tally.significant_bits())

    def lines(self) -> list[str]:
        return text_lines(self.report())
