"""Where the samples come from: a file that ffmpeg (or sox) decodes, raw
16-bit little-endian samples, or an image that mdctgram made.

Every recording becomes a file of 16-bit samples that the conversions read
slice by slice: a 16-bit WAV or raw file as it stands, anything else as the
WAV file its decoder writes, standard input as the file it is copied to.
Memory stays flat in the recording's length; the disk holds it once.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import numpy as np

RAW_SUFFIXES = (".raw", ".pcm", ".s16", ".s16le")
IMAGE_SUFFIX = ".tga"
COPY_BLOCK = 1 << 20  # bytes of standard input copied at a time
DECODER_PACKAGES = "Debian: apt-get install ffmpeg, or sox"
WAVE_PCM = 1
WAVE_EXTENSIBLE = 0xFFFE


class InputError(Exception):
    """The input cannot be read: status 1."""


class UsageError(Exception):
    """The command line asks for something impossible: status 2."""


@dataclass
class Source:
    kind: str  # "decoded", "raw" or "image"
    path: str
    rate: float
    channel_names: list = field(default_factory=list)
    frames: object = None  # the samples, read as needed (FileFrames); None for images
    folder: object = None  # a temporary folder holding them, if any
    resampled_from: float = None  # the file's own rate, where the decoder resampled it

    @property
    def channels(self):
        return len(self.channel_names)

    def close(self):
        if self.folder is not None:
            self.folder.cleanup()
            self.folder = None


class FileFrames:
    """16-bit little-endian sample frames of a file, read slice by slice
    when asked for: nothing stays mapped or loaded."""

    def __init__(self, path, offset, end, channels):
        self.path = path
        self.offset = offset
        self.channels = channels
        self.count = max(0, (end - offset) // (2 * channels))

    def __len__(self):
        return self.count

    def __getitem__(self, frames):
        start, stop, _ = frames.indices(self.count)
        count = max(0, stop - start) * self.channels
        samples = np.fromfile(self.path, dtype="<i2", count=count,
                              offset=self.offset + 2 * self.channels * start)
        return samples.astype(np.int16, copy=False).reshape(-1, self.channels)


def channel_names(count):
    if count == 1:
        return ["mono"]
    if count == 2:
        return ["left", "right"]
    return [str(n) for n in range(1, count + 1)]


def kind_of(path):
    lowered = path.lower()
    if path == "-" or lowered.endswith(RAW_SUFFIXES):
        return "raw"
    if lowered.endswith(IMAGE_SUFFIX):
        return "image"
    return "decoded"


def open_source(path, rate, resample_to=None):
    """The source `path` names, with its rate, channels and samples. `rate`
    is the --rate option (None if not given); a file at another rate than
    `resample_to` (if given) is resampled to it by the decoder."""
    kind = kind_of(path)
    if kind != "decoded" and rate is None:
        raise UsageError(f"{path}: --rate is needed for raw samples and images")
    if path != "-" and not os.path.isfile(path):
        raise InputError(f"{path}: no such file")
    if kind == "image":
        return Source(kind, path, rate, ["image"])
    if kind == "raw" and path != "-":
        return Source(kind, path, rate, ["mono"], FileFrames(path, 0, os.path.getsize(path), 1))
    folder = tempfile.TemporaryDirectory(prefix="mdctgram-plot-")
    try:
        if kind == "raw":
            copy = os.path.join(folder.name, "stdin.raw")
            size = copy_stdin(copy)
            return Source(kind, path, rate, ["mono"], FileFrames(copy, 0, size, 1), folder)
        decoded = os.path.join(folder.name, "decoded.wav")
        pcm = pcm_wav(path)
        if pcm is None:
            pcm = pcm_wav(decode(path, decoded))
        if pcm is None:
            raise InputError(f"{path}: the decoder gave no samples")
        found_rate, count, frames = pcm
        check_rate(path, found_rate, rate)
        source = Source(kind, path, found_rate, channel_names(count), frames, folder)
        if resample_to is not None and found_rate != resample_to:
            source.frames = pcm_wav(decode(path, decoded, resample_to))[2]
            source.rate, source.resampled_from = resample_to, found_rate
        return source
    except BaseException:
        folder.cleanup()
        raise


def copy_stdin(path):
    """Copies standard input into `path`; returns the bytes copied."""
    if sys.stdin.isatty():
        raise InputError("standard input is a terminal; pipe raw 16-bit samples into it")
    size = 0
    with open(path, "wb") as copy:
        while True:
            block = sys.stdin.buffer.read(COPY_BLOCK)
            if not block:
                return size
            copy.write(block)
            size += len(block)


def check_rate(path, found, given):
    if given is not None and given != found:
        raise UsageError(f"{path} is sampled at {found:g} Hz; --rate {given:g} would "
                         "put every frequency and time in the wrong place")


def find_decoder():
    if shutil.which("ffmpeg"):
        return "ffmpeg"
    if shutil.which("sox"):
        return "sox"
    raise InputError(f"no decoder: neither ffmpeg nor sox is installed ({DECODER_PACKAGES})")


def decoder_command(name, path, output, rate=None):
    """The decoder writing the first audio stream as a 16-bit WAV file, at
    `rate` if given."""
    if name == "ffmpeg":
        resample = [] if rate is None else ["-ar", f"{rate:g}"]
        return ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                "-acodec", "pcm_s16le", *resample, "-rf64", "auto", "-bitexact", "-f", "wav",
                "-y", output]
    resample = [] if rate is None else ["-r", f"{rate:g}"]
    return ["sox", "-V1", path, "-t", "wav", "-e", "signed", "-b", "16", *resample, output]


def last_line(text, fallback):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else fallback


def about(path, said):
    """A decoder's line about `path`, which it may name itself."""
    return said if said.startswith(path) else f"{path}: {said}"


def decode(path, output, rate=None):
    """Decodes `path` into the WAV file `output` (at `rate` if given) and
    returns its path. A decoder that fails or reports an error raises
    InputError with its last line."""
    name = find_decoder()
    result = subprocess.run(decoder_command(name, path, output, rate), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
    said = result.stderr.decode("utf-8", "replace")
    if result.returncode != 0 or said.strip():
        raise InputError(about(path, last_line(said, f"{name} failed ({result.returncode})")))
    return output


def pcm_wav(path):
    """(rate, channels, frames) of a WAV file of plain 16-bit samples, which
    is read as it stands; None for anything else (a decoder reads those).
    Chunk sizes are trusted only as far as the file reaches (a stream's, or
    an RF64 file's, are not known)."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(12)
        if head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
            return None
        fmt = None
        while True:
            chunk = f.read(8)
            if len(chunk) < 8:
                return None
            length = int.from_bytes(chunk[4:8], "little")
            if chunk[:4] == b"data":
                break
            body = f.read(length + length % 2)
            if chunk[:4] == b"fmt ":
                fmt = body
        offset = f.tell()
    if fmt is None or len(fmt) < 16:
        return None
    tag = int.from_bytes(fmt[0:2], "little")
    if tag == WAVE_EXTENSIBLE and len(fmt) >= 26:
        tag = int.from_bytes(fmt[24:26], "little")  # the sub-format's first two bytes
    channels = int.from_bytes(fmt[2:4], "little")
    rate = int.from_bytes(fmt[4:8], "little")
    bits = int.from_bytes(fmt[14:16], "little")
    if tag != WAVE_PCM or bits != 16 or channels < 1 or rate < 1:
        return None
    end = size if length == 0xFFFFFFFF else min(size, offset + length)
    return float(rate), channels, FileFrames(path, offset, end, channels)
