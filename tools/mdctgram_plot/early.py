"""The converters of the plainest picture, started before the interpreter
loads numpy and Pillow, so that they work while it does.

Only `mdctgram-plot FILE.wav OUT.png` (no option) of a 16-bit PCM WAV file
long enough for columns of blocks of frames (conversion.Stream) is
started early: one converter per channel reading its channel from the file
itself, exactly as deep_stream.StreamConverter would start it. The run
takes over a converter whose command and input are those it would start
(adopt); any other is killed and waited for at the exit. Nothing here
decides anything the run sees: a guess that differs from the run's only
costs the converters' work.
"""

import atexit
import os
import struct
import subprocess
from typing import Dict, List, Optional, Sequence, Tuple

from . import processes

WIDTH = 1200  # the picture's default columns (conversion.Request)
MIN_BLOCK = 8  # conversion.MIN_BLOCK
HOP = 400
HEAD_BYTES = 1 << 16
PCM = 1
EXTENSIBLE = 0xFFFE

Key = Tuple[Tuple[str, ...], str, int]  # the command, the file, the first frame's byte
STARTED: Dict[Key, "subprocess.Popen[bytes]"] = {}


def _wav_samples(head: bytes) -> Optional[Tuple[int, int, Optional[int]]]:
    """The channels, the data chunk's offset and its size (None where the
    chunk runs to the end) of a 16-bit PCM WAV file's `head`."""
    if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
        return None
    offset, channels = 12, 0
    while offset + 8 <= len(head):
        name, size = head[offset:offset + 4], struct.unpack_from("<I", head, offset + 4)[0]
        body = offset + 8
        if name == b"fmt " and size >= 16 and body + 16 <= len(head):
            tag, channels, _, _, _, bits = struct.unpack_from("<HHIIHH", head, body)
            if tag == EXTENSIBLE and size >= 40 and body + 26 <= len(head):
                tag = struct.unpack_from("<H", head, body + 24)[0]
            if tag != PCM or bits != 16 or channels < 1:
                return None
        elif name == b"data":
            return (channels, body, None if size == 0xFFFFFFFF else size) if channels else None
        offset = body + size + (size & 1)
    return None


def start(arguments: Sequence[str], program: str) -> None:
    """Starts the converters of `arguments`' picture, where it is the plainest
    (see the module); nothing otherwise, and nothing on any failure."""
    if len(arguments) != 2 or any(each.startswith("-") for each in arguments):
        return
    path, output = arguments
    if not path.lower().endswith(".wav") or not output.lower().endswith(".png"):
        return
    try:
        _start_channels(path, program)
    except (OSError, ValueError, struct.error):
        discard()


def _start_channels(path: str, program: str) -> None:
    if not os.path.isfile(path) or not os.access(program, os.X_OK):
        return  # a FIFO's one read is the run's
    with open(path, "rb") as file:
        found = _wav_samples(file.read(HEAD_BYTES))
        size = os.fstat(file.fileno()).st_size
    if found is None:
        return
    channels, offset, data = found
    frames = max(0, size - offset if data is None else min(size - offset, data)) // (2 * channels)
    block = -(-(-(-frames // HOP)) // WIDTH)
    if block < MIN_BLOCK:
        return
    atexit.register(discard)
    for channel in range(channels):
        command = (program, "--format", "stream", "--max-of", str(block), "--channel",
                   f"{channel + 1}/{channels}", "--frames", str(frames), "-", "-")
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            os.lseek(fd, offset, os.SEEK_SET)
            STARTED[(command, os.path.realpath(path), offset)] = processes.start(
                list(command), stdin=fd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                bufsize=0)
        finally:
            os.close(fd)


def adopt(command: List[str], path: str, offset: int) -> "Optional[subprocess.Popen[bytes]]":
    """The converter started early with `command` on `path` from byte
    `offset` on, now the caller's; None where there is none."""
    if not STARTED:
        return None
    return STARTED.pop((tuple(command), os.path.realpath(path), offset), None)


def discard() -> None:
    """Kills and waits for every converter started early and not adopted."""
    while STARTED:
        processes.ended(STARTED.popitem()[1])
