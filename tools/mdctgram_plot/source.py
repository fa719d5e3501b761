"""Where the samples come from: a file that ffmpeg (or sox) decodes, raw
16-bit little-endian samples, or an image that mdctgram made."""

import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import numpy as np

RAW_SUFFIXES = (".raw", ".pcm", ".s16", ".s16le")
IMAGE_SUFFIX = ".tga"
FRAMES_PER_READ = 1 << 18  # sample frames (one sample per channel) per read
DECODER_PACKAGES = "Debian: apt-get install ffmpeg, or sox"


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
    decoder: object = None  # the running Decoder of a decoded file
    frames: object = None  # or the file's samples, read as needed (FileFrames)

    @property
    def channels(self):
        return len(self.channel_names)

    def close(self):
        if self.decoder is not None:
            self.decoder.close()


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


def open_source(path, rate):
    """The source `path` names, with its rate and channels. `rate` is the
    --rate option (None if not given). A file to decode has its decoder
    started: its output's header tells the rate and channels."""
    kind = kind_of(path)
    if kind != "decoded":
        if rate is None:
            raise UsageError(f"{path}: --rate is needed for raw samples and images")
        if path != "-" and not os.path.isfile(path):
            raise InputError(f"{path}: no such file")
        if kind == "image":
            return Source(kind, path, rate, ["image"])
        frames = None if path == "-" else mapped(path, os.path.getsize(path) // 2 * 2, 0, 1)
        return Source(kind, path, rate, ["mono"], frames=frames)
    if not os.path.exists(path):
        raise InputError(f"{path}: no such file")
    pcm = pcm_wav(path)
    if pcm is not None:
        found_rate, count, frames = pcm
        check_rate(path, found_rate, rate)
        return Source(kind, path, found_rate, channel_names(count), frames=frames)
    decoder = Decoder(path, find_decoder())
    try:
        check_rate(path, decoder.rate, rate)
    except UsageError:
        decoder.close()
        raise
    return Source(kind, path, decoder.rate, channel_names(decoder.channels), decoder)


def check_rate(path, found, given):
    if given is not None and given != found:
        raise UsageError(f"{path} is sampled at {found:g} Hz; --rate {given:g} would "
                         "put every frequency and time in the wrong place")


class FileFrames:
    """16-bit little-endian sample frames of a file, read slice by slice
    when asked for: nothing stays mapped or loaded."""

    def __init__(self, path, offset, end, channels):
        self.path = path
        self.offset = offset
        self.channels = channels
        self.count = (end - offset) // (2 * channels)

    def __len__(self):
        return self.count

    def __getitem__(self, frames):
        start, stop, _ = frames.indices(self.count)
        count = max(0, stop - start) * self.channels
        samples = np.fromfile(self.path, dtype="<i2", count=count,
                              offset=self.offset + 2 * self.channels * start)
        return samples.astype(np.int16).reshape(-1, self.channels)


def mapped(path, end, offset, channels):
    """The 16-bit little-endian samples from offset to end, as frames."""
    return FileFrames(path, offset, end, channels)


WAVE_PCM = 1
WAVE_EXTENSIBLE = 0xFFFE


def pcm_wav(path):
    """(rate, channels, frames) of a WAV file of plain 16-bit samples, which
    is read as it stands; None for anything else (a decoder reads those)."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(12)
        if head[:4] != b"RIFF" or head[8:12] != b"WAVE":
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
    end = min(size, offset + length)
    return float(rate), channels, mapped(path, end, offset, channels)


def find_decoder():
    if shutil.which("ffmpeg"):
        return "ffmpeg"
    if shutil.which("sox"):
        return "sox"
    raise InputError(f"no decoder: neither ffmpeg nor sox is installed ({DECODER_PACKAGES})")


def last_line(text, fallback):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else fallback


def about(path, said):
    """A decoder's line about `path`, which it may name itself."""
    return said if said.startswith(path) else f"{path}: {said}"


def decoder_command(name, path):
    """The decoder writing the first audio stream as 16-bit WAV to its output."""
    if name == "ffmpeg":
        return ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                "-f", "wav", "-acodec", "pcm_s16le", "-bitexact", "-"]
    return ["sox", "-V1", path, "-t", "wav", "-e", "signed", "-b", "16", "-"]


def read_full(stream, buffer):
    """Fills `buffer` from `stream`; returns the bytes read (fewer only at the end)."""
    view = memoryview(buffer)
    done = 0
    while done < len(buffer):
        n = stream.readinto(view[done:])
        if not n:
            break
        done += n
    return done


def read_exactly(stream, size):
    buffer = bytearray(size)
    if read_full(stream, buffer) < size:
        raise EOFError
    return bytes(buffer)


def wav_format(stream):
    """The rate and channels from the header of a WAV stream, read up to the
    start of its samples. Sizes are not trusted: a stream's are unknown."""
    if read_exactly(stream, 12)[8:12] != b"WAVE":
        raise EOFError
    rate = channels = None
    while True:
        chunk = read_exactly(stream, 8)
        size = int.from_bytes(chunk[4:8], "little")
        if chunk[:4] == b"data":
            if rate is None:
                raise EOFError
            return rate, channels
        body = read_exactly(stream, size + size % 2)
        if chunk[:4] == b"fmt ":
            channels = int.from_bytes(body[2:4], "little")
            rate = float(int.from_bytes(body[4:8], "little"))


def chunks_of(stream, channels):
    """int16 arrays of whole sample frames (frames x channels) from a stream
    of little-endian samples. A part of a frame at the end is dropped."""
    frame_bytes = 2 * channels
    buffer = bytearray(FRAMES_PER_READ * frame_bytes)
    while True:
        got = read_full(stream, buffer)
        whole = got // frame_bytes
        if whole:
            yield np.frombuffer(buffer, dtype="<i2", count=whole * channels).reshape(
                whole, channels).astype(np.int16)
        if got < len(buffer):
            return


class Decoder:
    """A decoder process writing the samples as WAV. One that fails or
    reports an error raises InputError with its last line."""

    def __init__(self, path, name):
        self.path = path
        self.name = name
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(decoder_command(name, path), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=self.errors)
        try:
            self.rate, self.channels = wav_format(self.process.stdout)
        except EOFError:
            self.check()
            self.close()
            raise InputError(f"{path}: {name} gave no samples") from None

    def chunks(self):
        yield from chunks_of(self.process.stdout, self.channels)
        self.check()
        self.close()

    def check(self):
        status = self.process.wait()
        self.errors.seek(0)
        said = self.errors.read().decode("utf-8", "replace")
        if status != 0 or said.strip():
            self.close()
            raise InputError(about(self.path, last_line(said, f"{self.name} failed ({status})")))

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.errors.close()


def sample_chunks(source):
    """The sample frames of a source, in chunks (frames x channels)."""
    if source.kind == "decoded":
        yield from source.decoder.chunks()
    elif source.path == "-":
        yield from chunks_of(sys.stdin.buffer, 1)
    else:
        with open(source.path, "rb") as stream:
            yield from chunks_of(stream, 1)
