"""The converter's deep levels as a stream (--format stream), read as its
rows arrive through a pipe, and the converter that writes them.

The stream: a header of HEADER_BYTES (the magic "MDCTDEEP", version 1 and
a reserved 0 as little-endian uint16, the cells per row as a little-endian
uint32: COEFFICIENTS), then the rows, COEFFICIENTS little-endian uint16
deep levels each (those of the .npy output), as they are made, then a
trailer of TRAILER_BYTES: "MDCTDONE" (the input ended) or "MDCTSTOP" (the
converter was interrupted) and the rows written as a little-endian uint64.
A stream without its trailer was cut short. So at its end exactly 0 or
TRAILER_BYTES bytes follow the last whole row, and a stream is whole only
where it ends in "MDCTDONE" with the count of the rows read: anything else
is an error naming the stream, never a short result.

The rows are read straight into the caller's array (readinto), a block at
a time: no copy of them is made on the way.
"""

import fcntl
import os
import struct
import subprocess
import threading
from dataclasses import dataclass
from typing import Any, BinaryIO, List, Optional

import numpy as np
import numpy.typing as npt

from . import processes
from .errors import InputError
from .geometry import COEFFICIENTS

Levels = npt.NDArray[np.uint16]  # deep levels: rows x COEFFICIENTS

MAGIC = b"MDCTDEEP"
VERSION = 1
HEADER = struct.Struct("<8sHHI")
HEADER_BYTES = HEADER.size  # 16
DONE = b"MDCTDONE"
STOPPED = b"MDCTSTOP"
TRAILER = struct.Struct("<8sQ")
TRAILER_BYTES = TRAILER.size  # 16
ROW_BYTES = 2 * COEFFICIENTS

PIPE_BYTES = 1 << 20  # each pipe to and from a converter, where the system allows
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)


def widen_pipe(fd: int) -> int:
    """Makes a pipe hold PIPE_BYTES where the system allows; the bytes it
    holds (64 KiB where it cannot tell)."""
    try:
        fcntl.fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES)
    except OSError:
        pass
    try:
        return int(fcntl.fcntl(fd, F_GETPIPE_SZ))
    except OSError:
        return 1 << 16


def _read_fully(stream: BinaryIO, view: memoryview) -> int:
    """Fills `view` from `stream` as far as it reaches; the bytes read."""
    done = 0
    while done < len(view):
        got = stream.readinto(view[done:])  # type: ignore[attr-defined]
        if not got:
            break
        done += got
    return done


def row_options(max_of: int, every: int) -> List[str]:
    """The converter's options for rows of the loudest of max_of frames
    each, or of every every-th frame alone."""
    return ["--max-of", str(max_of)] if every == 1 else ["--every", str(every)]


class RowReader:
    """The rows of one deep stream, read in order into arrays the caller
    gives; `name` names the stream in every error."""

    def __init__(self, stream: BinaryIO, name: str) -> None:
        self.stream = stream
        self.name = name
        self.rows = 0  # read so far
        self.ended = False  # the trailer read and checked
        self.started = False  # the header read and checked

    def header(self) -> None:
        """Reads and checks the header."""
        data = bytearray(HEADER_BYTES)
        got = _read_fully(self.stream, memoryview(data))
        if got < HEADER_BYTES:
            raise InputError(f"{self.name}: the deep stream ends within its header "
                             f"({got} of {HEADER_BYTES} bytes)")
        magic, version, reserved, cells = HEADER.unpack(data)
        if magic != MAGIC:
            raise InputError(f"{self.name}: not a deep stream of mdctgram")
        if version != VERSION or reserved != 0:
            raise InputError(f"{self.name}: a deep stream of version {version}.{reserved}; "
                             f"this program reads version {VERSION}.0")
        if cells != COEFFICIENTS:
            raise InputError(f"{self.name}: a deep stream of {cells} cells per row, not "
                             f"{COEFFICIENTS}")
        self.started = True

    def read_into(self, out: Levels) -> int:
        """Reads up to len(out) rows into `out` (rows x COEFFICIENTS, uint16,
        C order); the rows read, fewer only at the stream's end (0 once it
        has ended), after its trailer is checked."""
        if not self.started:
            self.header()
        if self.ended or not len(out):
            return 0
        view = memoryview(out.reshape(-1).view(np.uint8))  # type: ignore[arg-type]
        got = _read_fully(self.stream, view)
        whole, left = divmod(got, ROW_BYTES)
        self.rows += whole
        if whole == len(out):
            return whole
        self.finish(bytes(view[whole * ROW_BYTES:got]))
        return whole

    def finish(self, tail: bytes) -> None:
        """Checks what follows the last whole row: the trailer, all of it,
        ending the stream, with the count of the rows read."""
        self.ended = True
        rest = bytearray(TRAILER_BYTES + 1)
        more = _read_fully(self.stream, memoryview(rest)[len(tail):]) if len(tail) < len(
            rest) else 0
        rest[:len(tail)] = tail
        total = len(tail) + more
        if total == 0:
            raise InputError(f"{self.name}: the deep stream was cut short after "
                             f"{self.rows} rows (no trailer)")
        if total != TRAILER_BYTES:
            raise InputError(f"{self.name}: the deep stream ends in {total} bytes that are "
                             f"neither a row nor its trailer, after {self.rows} rows")
        mark, count = TRAILER.unpack(bytes(rest[:TRAILER_BYTES]))
        if mark == STOPPED:
            raise InputError(f"{self.name}: the conversion was interrupted after {count} "
                             "rows")
        if mark != DONE:
            raise InputError(f"{self.name}: the deep stream ends in no trailer after "
                             f"{self.rows} rows")
        if count != self.rows:
            raise InputError(f"{self.name}: the deep stream's trailer counts {count} rows, "
                             f"but {self.rows} came")

    def drain(self, block: int = 64) -> int:
        """Reads the rest of the stream (rows not needed), its trailer checked;
        the rows read."""
        out = np.empty((block, COEFFICIENTS), dtype=np.uint16)
        total = 0
        while True:
            got = self.read_into(out)
            total += got
            if got < block:
                return total


@dataclass(frozen=True)
class StraightInput:
    """A channel that its converter reads itself from the recording's file:
    `frames` sample frames of `channels` interleaved 16-bit channels from
    byte `offset` on, of which it takes channel `channel` (0-based)."""
    path: str
    offset: int
    channel: int
    channels: int
    frames: int

    def options(self) -> List[str]:
        return ["--channel", f"{self.channel + 1}/{self.channels}", "--frames", str(self.frames)]

    def opened(self) -> int:
        """A descriptor of the file of its own (its own position), at the
        first frame."""
        fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            os.lseek(fd, self.offset, os.SEEK_SET)
        except OSError:
            os.close(fd)
            raise
        return fd

    def started(self, command: List[str], **options: Any) -> "subprocess.Popen[bytes]":
        """`command` (a converter's, without its names) started on this
        channel of the file as its standard input; `options` for Popen."""
        try:
            fd = self.opened()
        except OSError as error:
            raise InputError(f"{self.path}: {error.strerror or error}") from None
        try:
            return processes.start([*command, *self.options(), "-", "-"], stdin=fd, **options)
        finally:
            os.close(fd)


class StreamConverter:
    """One converter run on samples fed through a pipe (or reading its
    channel from the recording's file itself: `straight`), its deep stream
    read through another as the rows are made; every error names `name`
    (the recording's signal converted)."""

    def __init__(self, program: str, name: str, max_of: int = 1, every: int = 1,
                 straight: Optional[StraightInput] = None) -> None:
        self.name = name
        self.samples = 0  # fed so far
        self.broken = False  # the converter stopped reading
        command = [program, "--format", "stream", *row_options(max_of, every)]
        if straight is None:
            self.process = processes.start([*command, "-", "-"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           bufsize=0)
            assert self.process.stdin is not None
            self.input_bytes = widen_pipe(self.process.stdin.fileno())
        else:
            self.process = straight.started(command, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE, bufsize=0)
            self.input_bytes = PIPE_BYTES
        assert self.process.stdout is not None
        widen_pipe(self.process.stdout.fileno())
        self.reader = RowReader(self.process.stdout, name)  # type: ignore[arg-type]

    def write(self, samples: npt.NDArray[Any]) -> None:
        """Feeds int16 samples (contiguous); nothing once the converter has
        stopped reading (end() tells why)."""
        assert self.process.stdin is not None
        self.samples += len(samples)
        if self.broken:
            return
        data = samples.data.cast("B")
        try:
            done = 0
            while done < len(data):  # unbuffered: a write may take part
                done += self.process.stdin.write(data[done:]) or 0
        except BrokenPipeError:
            self.broken = True

    def close_input(self) -> None:
        """The samples' end (a converter that reads the file itself has no
        input to end)."""
        if self.process.stdin is None:
            return
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def read_into(self, out: Levels) -> int:
        """The next rows into `out` (see RowReader.read_into); a converter
        that failed says why, in its own words."""
        try:
            return self.reader.read_into(out)
        except InputError:
            self.check()
            raise

    def check(self) -> None:
        """Raises the converter's own failure, once it has ended with one."""
        assert self.process.stderr is not None
        status = self.process.wait()
        if status == 0:
            return
        said = self.process.stderr.read().decode("utf-8", "replace")
        lines = [line for line in said.replace("\r", "\n").splitlines()
                 if line.startswith("mdctgram:")]
        if status < 0 and processes.CHILDREN.stopped:
            raise InputError("the conversion was stopped")
        reason = lines[-1] if lines else (f"mdctgram was ended by signal {-status}"
                                          if status < 0 else f"mdctgram failed ({status})")
        raise InputError(f"{self.name}: {reason}")

    def end(self) -> None:
        """After the last row: the converter's end, its status checked."""
        self.close_input()
        self.check()

    def close(self) -> None:
        """Ends the converter, finished or not."""
        processes.ended(self.process)


class Collector:
    """A converter whose rows a thread of its own reads, as they are made,
    straight into one array (made for `expected` rows, grown where the
    stream is longer): for a few thousand rows kept whole (a long
    picture's blocks)."""

    def __init__(self, program: str, name: str, expected: int, max_of: int = 1,
                 every: int = 1, straight: Optional[StraightInput] = None) -> None:
        self.converter = StreamConverter(program, name, max_of, every, straight)
        self.levels: Levels = np.zeros((max(1, expected), COEFFICIENTS), dtype=np.uint16)
        self.count = 0
        self.error: Optional[BaseException] = None
        self.thread = threading.Thread(target=self.collect, name="rows", daemon=True)
        self.thread.start()

    @property
    def broken(self) -> bool:
        return self.converter.broken

    def write(self, samples: npt.NDArray[Any]) -> None:
        self.converter.write(samples)

    def collect(self) -> None:
        try:
            while True:
                if self.count == len(self.levels):
                    grown = np.zeros((2 * len(self.levels), COEFFICIENTS), dtype=np.uint16)
                    grown[:self.count] = self.levels
                    self.levels = grown
                got = self.converter.read_into(self.levels[self.count:])
                self.count += got
                if self.count < len(self.levels):
                    return
        except BaseException as error:  # raised by finish()
            self.error = error

    def finish(self) -> Levels:
        """Every row, after the converter's end (rows of self.levels)."""
        self.converter.close_input()
        self.thread.join()
        if self.error is not None:
            raise self.error
        self.converter.end()
        return self.levels[:self.count]

    def close(self) -> None:
        """Ends the converter, finished or not."""
        self.converter.close()
        self.thread.join()
