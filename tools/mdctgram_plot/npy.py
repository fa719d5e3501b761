"""The converter's deep output: a .npy v1.0 file of little-endian unsigned
16-bit deep levels, C order, shape (rows, COEFFICIENTS), after a header of
NPY_HEADER bytes that the converter rewrites as it goes."""

import ast
import mmap
import os
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt

from .errors import InputError
from .geometry import COEFFICIENTS, NPY_HEADER

Array = npt.NDArray[Any]  # numbers of any kind

MAGIC = b"\x93NUMPY\x01\x00"
POPULATE = getattr(mmap, "MAP_POPULATE", 0)  # Linux's


def rows_in_header(header: bytes, name: str) -> int:
    """The rows a deep output's header counts, after checking that it holds
    what the converter writes."""
    if len(header) < NPY_HEADER or not header.startswith(MAGIC):
        raise InputError(f"{name}: not a deep output of mdctgram")
    length = int.from_bytes(header[8:10], "little")
    try:
        fields = ast.literal_eval(header[10:10 + length].decode("latin-1").strip())
        rows, width = fields["shape"]
    except (ValueError, SyntaxError, KeyError, TypeError):
        raise InputError(f"{name}: not a deep output of mdctgram") from None
    if (10 + length != NPY_HEADER or fields.get("descr") != "<u2"
            or fields.get("fortran_order") or width != COEFFICIENTS):
        raise InputError(f"{name}: not a deep output of mdctgram")
    return int(rows)


def read_rows(file: BinaryIO, name: str) -> Array:
    """Every row of a whole deep output (rows x COEFFICIENTS, uint16),
    mapped from the file rather than copied (the mapping outlives the
    file's closing)."""
    file.seek(0)
    rows = rows_in_header(file.read(NPY_HEADER), name)
    size = os.fstat(file.fileno()).st_size
    if size < NPY_HEADER + 2 * COEFFICIENTS * rows:
        raise InputError(f"{name}: shorter than its header says")
    if rows == 0:
        return np.zeros((0, COEFFICIENTS), dtype=np.uint16)
    # Every page mapped at once: a third of the time of a fault per page.
    mapped = mmap.mmap(file.fileno(), NPY_HEADER + 2 * COEFFICIENTS * rows,
                       flags=mmap.MAP_SHARED | POPULATE, prot=mmap.PROT_READ)
    levels = np.frombuffer(mapped, dtype="<u2", count=rows * COEFFICIENTS,
                           offset=NPY_HEADER)
    return levels.astype(np.uint16, copy=False).reshape(rows, COEFFICIENTS)
