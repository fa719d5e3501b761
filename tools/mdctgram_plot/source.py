"""Where the samples come from: a file that ffmpeg (or sox) decodes, raw
16-bit little-endian samples, or an image that mdctgram made.

Every recording becomes a file of 16-bit samples that the conversions read
slice by slice: a 16-bit WAV or raw file as it stands, anything else as the
WAV file its decoder writes, standard input (or a FIFO) as the file it is
copied to. Those two are unlinked temporary files. Memory stays flat in the
recording's length; the disk holds it once.

A damaged file is drawn as far as its decoder decodes it, with a warning
that says so (sox and ffmpeg themselves go on past damage with a message);
a decoder that fails, or gives no samples, refuses it with its own reason.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
from dataclasses import dataclass, field
from typing import BinaryIO, Optional

import numpy as np

from . import files, processes
from .errors import InputError, UsageError  # noqa: F401 (also the callers' names)

RAW_SUFFIXES = (".raw", ".pcm", ".s16", ".s16le")
IMAGE_SUFFIX = ".tga"
COPY_BLOCK = 1 << 20  # bytes of standard input copied at a time
DECODER_PACKAGES = "Debian: apt-get install ffmpeg, or sox"
WAVE_PCM = 1
WAVE_EXTENSIBLE = 0xFFFE


@dataclass
class Source:
    kind: str  # "decoded", "raw" or "image"
    path: str
    rate: float
    channel_names: list = field(default_factory=list)
    frames: object = None  # the samples, read as needed (FileFrames); None for images
    opened: list = field(default_factory=list)  # files to close at the end
    resampled_from: float = None  # the file's own rate, where the decoder resampled it

    @property
    def channels(self):
        return len(self.channel_names)

    def close(self):
        for opened in self.opened:
            opened.close()
        self.opened = []


class FileFrames:
    """16-bit little-endian sample frames of an open file, read slice by
    slice when asked for (by any thread): nothing stays mapped or loaded."""

    def __init__(self, file: BinaryIO, offset: int, end: int, channels: int) -> None:
        self.fd = file.fileno()
        self.offset = offset
        self.channels = channels
        self.count = max(0, (end - offset) // (2 * channels))

    def __len__(self):
        return self.count

    def __getitem__(self, frames):
        start, stop, _ = frames.indices(self.count)
        samples = np.empty(max(0, stop - start) * self.channels, dtype="<i2")
        got = read_at(self.fd, memoryview(samples).cast("B"),
                      self.offset + 2 * self.channels * start)
        samples = samples[:got // (2 * self.channels) * self.channels]
        return samples.astype(np.int16, copy=False).reshape(-1, self.channels)


def read_at(fd: int, buffer: memoryview, offset: int) -> int:
    """Fills `buffer` from `offset` on, less only where the file ends;
    returns the bytes read."""
    done = 0
    while done < len(buffer):
        count = os.preadv(fd, [buffer[done:]], offset + done)
        if count == 0:
            break
        done += count
    return done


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


def check_input(path: str) -> bool:
    """Refuses what is no recording at all; returns whether it is a regular
    file (a FIFO or a device is read once, from its start)."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise InputError(f"{path}: no such file") from None
    except OSError as error:
        raise InputError(f"{path}: {error.strerror or error}") from None
    if stat.S_ISDIR(mode):
        raise InputError(f"{path}: is a folder, not a recording")
    if not os.access(path, os.R_OK):
        raise InputError(f"{path}: no permission to read it")
    if stat.S_ISREG(mode):
        return True
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISSOCK(mode):
        return False
    raise InputError(f"{path}: is neither a file, a FIFO nor a device")


def open_source(path, rate, resample_to=None):
    """The source `path` names, with its rate, channels and samples. `rate`
    is the --rate option (None if not given); a file at another rate than
    `resample_to` (if given) is resampled to it by the decoder."""
    kind = kind_of(path)
    if kind != "decoded" and rate is None:
        raise UsageError(f"{path}: --rate is needed for raw samples and images")
    regular = path == "-" or check_input(path)
    if kind == "image":
        if not regular:
            raise InputError(f"{path}: an image is read from a file, not a stream")
        return Source(kind, path, rate, ["image"])
    source = Source(kind, path, rate)
    try:
        if kind == "raw":
            samples = opened(source, copied(path) if path == "-" or not regular
                             else open(path, "rb"))
            size = os.fstat(samples.fileno()).st_size
            source.channel_names = ["mono"]
            source.frames = FileFrames(samples, 0, size, 1)
            return source
        pcm = pcm_wav(opened(source, open(path, "rb"))) if regular else None
        if pcm is None:
            pcm = pcm_wav(decode(path, opened(source, files.scratch())))
        if pcm is None:
            raise InputError(f"{path}: the decoder gave no samples")
        found_rate, count, frames = pcm
        check_rate(path, found_rate, rate)
        source.rate, source.channel_names, source.frames = found_rate, channel_names(count), frames
        if resample_to is not None and found_rate != resample_to:
            if not regular:
                raise InputError(f"{path}: a stream is read once: it cannot be resampled to "
                                 f"{resample_to:g} Hz")
            resampled = opened(source, files.scratch())
            source.frames = pcm_wav(decode(path, resampled, resample_to))[2]
            source.rate, source.resampled_from = resample_to, found_rate
        return source
    except BaseException:
        source.close()
        raise


def opened(source: Source, file: BinaryIO) -> BinaryIO:
    """`file`, closed with the source."""
    source.opened.append(file)
    return file


def copied(path: str) -> BinaryIO:
    """A temporary copy of standard input (`-`) or of a FIFO or device."""
    if path == "-" and sys.stdin.isatty():
        raise InputError("standard input is a terminal; pipe raw 16-bit samples into it")
    copy = files.scratch()
    size = 0
    try:
        with (open(path, "rb", buffering=0) if path != "-" else
              open(sys.stdin.fileno(), "rb", buffering=0, closefd=False)) as stream:
            while True:
                block = stream.read(COPY_BLOCK)
                if not block:
                    break
                copy.write(block)
                size += len(block)
        copy.flush()
    except OSError as error:
        copy.close()
        if files.is_full(error):
            name = "standard input" if path == "-" else path
            raise files.folder_full(f"the copy of {name}", None,
                                    f"more than {files.megabytes(size)}") from None
        raise
    return copy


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
    `rate` if given; it reports errors, and sox its warnings (of damage)."""
    if name == "ffmpeg":
        resample = [] if rate is None else ["-ar", f"{rate:g}"]
        return ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                "-acodec", "pcm_s16le", *resample, "-rf64", "auto", "-bitexact", "-f", "wav",
                "-y", output]
    resample = [] if rate is None else ["-r", f"{rate:g}"]
    return ["sox", "-V2", path, "-t", "wav", "-e", "signed", "-b", "16", *resample, output]


# ffmpeg's lines that follow an error and say nothing of their own.
TRAILERS = ("Conversion failed!", "To ignore this, add a trailing '?' to the map.",
            "Error opening output file", "Error opening output files",
            "Nothing was written into output file", "Error while decoding stream",
            "Error while opening decoder", "Error initializing output stream",
            "Error writing trailer", "Error closing file", "av_interleaved_write_frame()")
ADDRESS = re.compile(r" @ 0x[0-9a-f]+\]")
NO_AUDIO = ("matches no streams", "no audio stream")
WARNED = set()  # the recordings whose damage has been reported


def decoder_lines(said: str) -> list:
    """The decoder's lines, without memory addresses (`[mp3 @ 0x55...]`)."""
    return [ADDRESS.sub("]", line.strip()) for line in said.replace("\r", "\n").splitlines()
            if line.strip()]


def relevant_line(lines: list, output: str) -> Optional[str]:
    """The line that says what went wrong: the first that is not a trailer
    of another, nor about the temporary output."""
    for line in lines:
        if not line.startswith(TRAILERS) and output not in line:
            return line
    return lines[0] if lines else None


def about(path, said):
    """A decoder's line about `path`, which it may name itself."""
    return said if said.startswith(path) else f"{path}: {said}"


def decode(path: str, output: BinaryIO, rate: Optional[float] = None) -> BinaryIO:
    """Decodes `path` into the open temporary file `output` (at `rate` if
    given) and returns it. A decoder that fails raises InputError with its
    reason; one that goes on past damage gives a warning."""
    name = find_decoder()
    fd = output.fileno()
    target = f"/dev/fd/{fd}"
    process = processes.start(decoder_command(name, path, target, rate),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, pass_fds=(fd,))
    with process:
        said = process.stderr.read().decode("utf-8", "replace")
    # sox's warnings of samples it clipped are no damage.
    lines = [line for line in decoder_lines(said) if not (name == "sox" and "clipped" in line)]
    if process.returncode != 0:
        raise decoder_failure(name, path, output, lines, process.returncode, rate)
    if lines and path not in WARNED:  # said once, not again for a resampled copy
        WARNED.add(path)
        warn_damaged(name, path, lines, target)
    output.seek(0)
    return output


def decoder_failure(name, path, output, lines, status, rate) -> InputError:
    text = " ".join(lines)
    if (any(words in text for words in ("No space left", "Disk quota", "File too large"))
            or files.free_space() < files.MB):
        written = os.fstat(output.fileno()).st_size
        return files.folder_full(f"decoding {path}", decoded_size(path, rate),
                                 f"more than {files.megabytes(written)}")
    if any(words in text for words in NO_AUDIO):
        return InputError(f"{path}: has no audio stream")
    line = relevant_line(lines, f"/dev/fd/{output.fileno()}")
    return InputError(about(path, line or f"{name} failed ({status})"))


def warn_damaged(name: str, path: str, lines: list, target: str) -> None:
    errors = [line for line in lines if not line.startswith(TRAILERS) and target not in line]
    first = relevant_line(lines, target)
    more = len(errors) - 1
    more = f" (and {more} more error{'s' if more > 1 else ''})" if more > 0 else ""
    print(f"mdctgram-plot: warning: {path} is damaged: drawn as far as {name} decodes it, "
          f"which said: {first}{more}", file=sys.stderr)


def decoded_size(path: str, rate: Optional[float]) -> Optional[float]:
    """About how many bytes `path` decodes to as 16-bit WAV (None where
    ffprobe cannot say)."""
    if not shutil.which("ffprobe"):
        return None
    command = ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=sample_rate,channels:format=duration", "-of", "default=nw=1", path]
    try:
        process = processes.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        with process:
            said = process.stdout.read().decode("utf-8", "replace")
        fields = dict(line.split("=", 1) for line in said.splitlines() if "=" in line)
        return (float(fields["duration"]) * (rate or float(fields["sample_rate"]))
                * int(fields["channels"]) * 2)
    except (OSError, KeyError, ValueError):
        return None


def pcm_wav(file: BinaryIO):
    """(rate, channels, frames) of a WAV file of plain 16-bit samples, which
    is read as it stands; None for anything else (a decoder reads those).
    Chunk sizes are trusted only as far as the file reaches (a stream's, or
    an RF64 file's, are not known)."""
    size = os.fstat(file.fileno()).st_size
    file.seek(0)
    head = file.read(12)
    if head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
        return None
    fmt = None
    while True:
        chunk = file.read(8)
        if len(chunk) < 8:
            return None
        length = int.from_bytes(chunk[4:8], "little")
        if chunk[:4] == b"data":
            break
        body = file.read(length + length % 2)
        if chunk[:4] == b"fmt ":
            fmt = body
    offset = file.tell()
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
    return float(rate), channels, FileFrames(file, offset, end, channels)
