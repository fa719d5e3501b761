"""Where the samples come from: a file that ffmpeg (or sox) decodes, a WAV
file read as it stands, raw 16-bit little-endian samples, or an image that
mdctgram made.

Every recording is read once, from its start, as a stream of sample frames
(Frames): a WAV or raw file straight from the file; anything else from its
decoder's standard output, a pipe, so no decoded copy of it is kept. Only
where the number of frames must be known before the first is converted and
cannot be (standard input, a FIFO, and a short compressed recording whose
picture spreads every frame over the columns) is the stream first copied to
an unlinked temporary file, 16 bits (or 32-bit float) per sample.

Samples of more than 16 bits or of floating point are reduced to 16 bits
for the converter as they are read (samples.to_int16), the samples clipped
counted; the decoder writes them as 32-bit float (which holds 24 bits
exactly). A measure of the samples themselves (their depth) watches them
as they are read, before any reduction (Frames.watch).

A damaged file is drawn as far as its decoder decodes it, with a warning
that says so (sox and ffmpeg themselves go on past damage with a message);
a decoder that fails, or gives no samples, refuses it with its own reason.
"""

import json
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
from dataclasses import dataclass, field
from typing import Any, BinaryIO, Callable, List, Literal, Optional, Tuple, TypeVar, Union, cast

import numpy as np
import numpy.typing as npt

from . import files, processes, samples
from .errors import InputError, UsageError  # noqa: F401 (also the callers' names)
from .samples import Format, WavFormat

Array = npt.NDArray[Any]  # numbers of any kind
T = TypeVar("T")

RAW_SUFFIXES = (".raw", ".pcm", ".s16", ".s16le")
IMAGE_SUFFIX = ".tga"
COPY_BLOCK = 1 << 20  # bytes copied at a time
HEAD_BYTES = 1 << 16  # enough of a WAV file to reach its data chunk
DECODER_PACKAGES = "Debian: apt-get install ffmpeg, or sox"
Kind = Literal["decoded", "wav", "raw", "image"]
RAW_FORMAT = WavFormat(0, 1, "int", 16, None, 16, 0, None)
Watcher = Callable[[Array], None]


class Frames:
    """A recording's sample frames (frames x channels, int16), read once in
    order from a byte stream of samples in `wav`'s encoding. Reads may ask
    again for frames from the start of the previous read on (segments
    overlap by a frame's tail); frames before it are dropped. Reads come
    from one thread at a time (the segments take turns)."""

    def __init__(self, stream: BinaryIO, wav: WavFormat, length: Optional[int],
                 leftover: bytes = b"", decoder: Optional["Decoder"] = None) -> None:
        self.stream = stream
        self.format = wav
        self.channels = wav.channels
        self.frame_bytes = wav.channels * wav.container_bits // 8
        self.length = length  # None: until the stream ends (then known)
        self.pending = leftover  # bytes read, not yet a whole frame
        self.buffer = np.zeros((0, self.channels), dtype=np.int16)
        self.base = 0  # the frame index of buffer[0]
        self.ended = False
        self.clipped = 0  # samples beyond full scale, over every frame read
        self.read_frames = 0
        self.decoder = decoder
        self.watchers: List[Watcher] = []
        self.path: Optional[str] = None  # the regular file read where it stands, if one
        # The sample bytes the stream still holds, where the file says (a
        # WAV file's data chunk, which other chunks may follow); None: all
        # it holds.
        self.left_bytes: Optional[int] = None

    def straight_from(self) -> Optional[Tuple[str, int]]:
        """Where a converter may read these frames itself: the file and the
        byte offset of the first frame not yet read, for 16-bit samples of
        a file read where it stands, of which nothing has been read (or
        watched) yet; None where they must be fed."""
        if (self.path is None or not self.format.is_16_bit or self.decoder is not None
                or self.base or len(self.buffer) or self.pending or self.watchers
                or self.read_frames or self.ended or self.length is None):
            return None
        try:
            if not os.path.samestat(os.fstat(self.stream.fileno()), os.stat(self.path)):
                return None
            return self.path, self.stream.tell()
        except (OSError, ValueError, AttributeError):
            return None

    def watch(self, watcher: Watcher) -> None:
        """Hands every sample read from now on to `watcher`, block by block
        in order, as the stream holds it: int16, int32 (24-bit samples in
        its upper three bytes), uint8 (8-bit WAV) or float. The block is
        the reader's own: a watcher reads it and keeps nothing of it."""
        self.watchers.append(watcher)

    def watched(self, block: Array) -> None:
        for watcher in self.watchers:
            watcher(block)

    def read(self, first: int, stop: int) -> Array:
        """Frames first ... stop - 1 (fewer where the recording ends)."""
        if first < self.base:
            raise AssertionError("frames read out of order")
        self.fill(stop)
        drop = min(first - self.base, len(self.buffer))
        self.buffer = self.buffer[drop:]
        self.base += drop
        return self.buffer[:max(0, stop - self.base)]  # the buffer is replaced, never changed

    def take(self, out: Array) -> int:
        """The frames from `base` on (the first that the last read asked
        for, or the first not yet taken), into `out` (frames x channels,
        int16) as far as it reaches; returns how many (fewer where the
        recording ends). 16-bit samples are read straight into it, so a
        caller that reuses `out` makes no fresh arrays."""
        if len(self.buffer) or self.pending or not self.format.is_16_bit or self.ended:
            part = self.read(self.base, self.base + len(out))
            count = len(part)
            out[:count] = part
            self.buffer = self.buffer[count:]
            self.base += count
            return count
        view = out.data.cast("B")
        got = self.fill_view(view)
        whole = got // self.frame_bytes
        self.watched(out[:whole])
        self.base += whole
        if got < len(view):
            self.end_of_stream()
        return whole

    def fill(self, stop: int) -> None:
        """Reads on until the buffer reaches frame `stop` or the stream ends."""
        end = self.base + len(self.buffer)
        if end >= stop or self.ended:
            return
        if self.format.is_16_bit and not self.pending:
            self.read_straight(stop - end)
            return
        blocks = [self.buffer]
        while end < stop and not self.ended:
            block = self.next_block(min(stop - end, COPY_BLOCK // self.frame_bytes + 1))
            blocks.append(block)
            end += len(block)
        self.buffer = np.concatenate(blocks)

    def fill_view(self, view: memoryview) -> int:
        """Reads the stream into `view` until it is full or the stream
        ends; returns the bytes read. A part of a frame at the end waits in
        `pending`; the whole frames count as read."""
        got = 0
        end = self._readable(len(view))
        while got < end:
            read = self.stream.readinto(view[got:end])  # type: ignore[attr-defined]
            if not read:
                break
            got += read
        self._count_read(got)
        whole = got // self.frame_bytes
        self.pending = bytes(view[whole * self.frame_bytes:got])
        self.read_frames += whole
        return got

    def _readable(self, count: int) -> int:
        """Of `count` bytes wanted, those the samples still hold."""
        return count if self.left_bytes is None else min(count, self.left_bytes)

    def _count_read(self, count: int) -> None:
        if self.left_bytes is not None:
            self.left_bytes -= count

    def read_straight(self, count: int) -> None:
        """`count` more frames of 16-bit samples read straight into the
        buffer (fewer where the stream ends)."""
        kept = len(self.buffer)
        buffer = np.empty((kept + count, self.channels), dtype="<i2")
        buffer[:kept] = self.buffer
        view = buffer[kept:].data.cast("B")
        got = self.fill_view(view)
        whole = got // self.frame_bytes
        self.buffer = buffer[:kept + whole].view(np.int16)
        self.watched(self.buffer[kept:])
        if got < len(view):
            self.end_of_stream()

    def next_block(self, count: int) -> Array:
        """Up to `count` more frames; fewer where the stream ends."""
        wanted = count * self.frame_bytes - len(self.pending)
        read = _read_fully(self.stream, self._readable(max(0, wanted)))
        self._count_read(len(read))
        data = self.pending + read
        whole = len(data) // self.frame_bytes * self.frame_bytes
        self.pending = data[whole:]
        native = samples_of(data[:whole], self.format)
        self.watched(native)
        block, clipped = ((native.astype(np.int16), 0) if self.format.is_16_bit
                          else samples.to_int16(native))
        self.clipped += clipped
        self.read_frames += len(block) // self.channels
        if len(data) < count * self.frame_bytes:
            self.end_of_stream()
        return block.reshape(-1, self.channels)

    def end_of_stream(self) -> None:
        self.ended = True
        if self.length is None or self.length > self.read_frames:
            self.length = self.read_frames + len(self.pending) // self.frame_bytes
        if self.decoder is not None:
            self.decoder.finish()

    def __len__(self) -> int:
        return self.length if self.length is not None else 0


def _read_fully(stream: BinaryIO, count: int) -> bytes:
    """`count` bytes of `stream`, fewer only where it ends."""
    parts, got = [], 0
    while got < count:
        part = stream.read(count - got)
        if not part:
            break
        parts.append(part)
        got += len(part)
    return b"".join(parts)


def samples_of(data: bytes, wav: WavFormat) -> Array:
    """Samples in `wav`'s encoding as an array of their own kind (24-bit
    samples as int32, in its upper three bytes)."""
    if wav.encoding == "int" and wav.container_bits == 24:
        return samples.unpack_24(data)
    kind = {("float", 32): "<f4", ("float", 64): "<f8", ("int", 32): "<i4", ("int", 16): "<i2",
            ("int", 8): "u1"}[(wav.encoding, wav.container_bits)]
    return np.frombuffer(data, dtype=kind)


@dataclass
class Source:
    kind: Kind
    path: str
    rate: float
    channel_names: List[str] = field(default_factory=list)
    frames: Optional[Frames] = None  # None for images
    format: Optional[Format] = None  # what the file holds (None for images)
    estimated_frames: Optional[int] = None  # where the count is not known before reading
    opened: List[Any] = field(default_factory=list)  # files and decoders to close at the end
    resampled_from: Optional[float] = None  # the file's own rate, where the decoder resamples

    @property
    def channels(self) -> int:
        return len(self.channel_names)

    def close(self) -> None:
        for opened in reversed(self.opened):
            opened.close()
        self.opened = []

    def notice(self) -> Optional[str]:
        """The line that says the samples were reduced to 16 bits, and how
        many were clipped (None for 16-bit samples none of which clipped)."""
        if self.frames is None or self.format is None:
            return None
        total = self.frames.read_frames * self.frames.channels
        return samples.reduction_notice(self.path, self.format, self.frames.clipped, total)


def _kind_of(path: str) -> Kind:
    lowered = path.lower()
    if path == "-" or lowered.endswith(RAW_SUFFIXES):
        return "raw"
    if lowered.endswith(IMAGE_SUFFIX):
        return "image"
    return "decoded"


def _check_input(path: str) -> bool:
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


LengthNeeded = Callable[[Optional[int], float], bool]


def open_source(path: str, rate: Optional[float], resample_to: Optional[float] = None,
                known_length: Union[bool, LengthNeeded] = False) -> Source:
    """The source `path` names, with its rate, channels and samples. `rate`
    is the --rate option (None if not given); a file at another rate than
    `resample_to` (if given) is resampled to it by the decoder. With
    known_length (or where known_length(estimated frames or None, rate)
    says so), the number of frames is known before the first is read: a
    decoder's stream is copied first."""
    kind = _kind_of(path)
    if kind != "decoded" and rate is None:
        raise UsageError(f"{path}: --rate is needed for raw samples and images")
    regular = path == "-" or _check_input(path)
    if kind == "image":
        if not regular:
            raise InputError(f"{path}: an image is read from a file, not a stream")
        return Source(kind, path, rate or 0.0, ["image"])
    source = Source(kind, path, rate or 0.0)
    try:
        if kind == "raw":
            _open_raw(source, regular)
        else:
            _open_recording(source, regular, rate, resample_to, known_length)
        return source
    except BaseException:
        source.close()
        raise


def _open_raw(source: Source, regular: bool) -> None:
    path = source.path
    file = opened(source, copied(path) if path == "-" or not regular else open(path, "rb"))
    size = os.fstat(file.fileno()).st_size
    source.channel_names = ["mono"]
    source.format = RAW_FORMAT
    source.frames = Frames(file, RAW_FORMAT, size // 2)
    if path != "-" and regular:
        source.frames.path = path


def _open_recording(source: Source, regular: bool, rate: Optional[float],
                    resample_to: Optional[float],
                    known_length: Union[bool, LengthNeeded]) -> None:
    """A WAV file as it stands where it is at the rate wanted, else its
    decoder's output."""
    path = source.path
    wav = _wav_file(opened(source, open(path, "rb"))) if regular else None
    if wav is not None and (resample_to is None or wav[0].rate == resample_to):
        _take_format(source, wav[0], rate)
        length = _frames_in(wav[0], wav[1])
        source.frames = Frames(wav[1], wav[0], length)
        source.frames.path = path
        source.frames.left_bytes = length * source.frames.frame_bytes
        return
    decoder = opened(source, Decoder(path, find_decoder(), resample_to))
    found = decoder.probe() if regular else None  # a stream is read once, by the decoder
    _check_rate(path, found.rate if found else None, rate)
    estimated = decoder.estimated_frames(found)
    if callable(known_length):
        rate_read = resample_to or (found.rate if found is not None else 0) or 1
        known_length = known_length(estimated, float(rate_read))
    if not regular or known_length:
        decoded = opened(source, files.scratch())
        decoder.copy_to(decoded, found)
        wav = _wav_file(decoded)
        if wav is None:
            raise InputError(f"{path}: the decoder gave no samples")
        _take_format(source, found or wav[0], rate, wav[0])
        source.frames = Frames(wav[1], wav[0], _frames_in(wav[0], wav[1], False))
    else:
        stream = decoder.start(found)
        head, wav_found = _stream_head(stream.stdout)
        if wav_found is None:
            decoder.finish()
            raise InputError(f"{path}: the decoder gave no samples")
        _take_format(source, found or wav_found, rate, wav_found)
        source.estimated_frames = estimated
        source.frames = Frames(stream.stdout, wav_found, None, head, decoder)
    if resample_to is not None and found is not None and found.rate != resample_to:
        source.resampled_from = float(found.rate)


def _take_format(source: Source, found: Format, rate: Optional[float],
                 read: Optional[WavFormat] = None) -> None:
    """The source's rate and channel names from the format found (the file's
    own), its rate from the samples read (`read`, resampled perhaps)."""
    _check_rate(source.path, found.rate, rate)
    source.format = found
    source.rate = float((read or found).rate)
    source.channel_names = samples.channel_names(found.layout or (read.layout if read else None),
                                                 found.channels)


def _frames_in(wav: WavFormat, file: BinaryIO, sized: bool = True) -> int:
    """The frames a WAV file holds: as far as the file reaches, and no
    further than its data chunk's size where `sized` (a decoder writing to
    a pipe can only guess it)."""
    size = os.fstat(file.fileno()).st_size - wav.data_offset
    if sized and wav.data_size is not None:
        size = min(size, wav.data_size)
    return max(0, size) // (wav.channels * wav.container_bits // 8)


def _wav_file(file: BinaryIO) -> Optional[Tuple[WavFormat, BinaryIO]]:
    """A WAV file's format, the file positioned at its samples; None for
    anything else (a decoder reads those)."""
    file.seek(0)
    wav = samples.wav_format(file.read(HEAD_BYTES))
    if wav is None:
        return None
    file.seek(wav.data_offset)
    return wav, file


def _stream_head(stream: BinaryIO) -> Tuple[bytes, Optional[WavFormat]]:
    """A WAV stream's format, read from its start, and the bytes read past
    its header (the first samples)."""
    head = b""
    while len(head) < HEAD_BYTES:
        part = stream.read(HEAD_BYTES - len(head))
        if not part:
            break
        head += part
        wav = samples.wav_format(head)
        if wav is not None:
            return head[wav.data_offset:], wav
    return b"", None


def opened(source: Source, thing: T) -> T:
    """`thing` (a file, a decoder), closed with the source."""
    source.opened.append(thing)
    return thing


def copied(path: str) -> BinaryIO:
    """A temporary copy of standard input (`-`) or of a FIFO or device."""
    if path == "-" and sys.stdin.isatty():
        raise InputError("standard input is a terminal; pipe raw 16-bit samples into it")
    name = "standard input" if path == "-" else path
    with (open(path, "rb", buffering=0) if path != "-" else
          open(sys.stdin.fileno(), "rb", buffering=0, closefd=False)) as stream:
        return _copy_stream(stream, f"the copy of {name}")


def _copy_stream(stream: BinaryIO, what: str) -> BinaryIO:
    """An unlinked temporary file holding the rest of `stream`."""
    copy = files.scratch()
    try:
        _copy_into(stream, copy, what, None)
    except BaseException:
        copy.close()
        raise
    return copy


def _copy_into(stream: BinaryIO, copy: BinaryIO, what: str, needed: Optional[float]) -> None:
    """The rest of `stream` written to the temporary file `copy`, about
    `needed` bytes where known; `copy` left at its start."""
    size = 0
    try:
        while True:
            block = stream.read(COPY_BLOCK)
            if not block:
                break
            copy.write(block)
            size += len(block)
        copy.flush()
        copy.seek(0)
    except OSError as error:
        if files.is_full(error):
            raise files.folder_full(what, needed, f"more than {files.megabytes(size)}") from None
        raise


def _check_rate(path: str, found: Optional[float], given: Optional[float]) -> None:
    if given is not None and found is not None and given != found:
        raise UsageError(f"{path} is sampled at {found:g} Hz; --rate {given:g} would "
                         "put every frequency and time in the wrong place")


def find_decoder() -> str:
    if shutil.which("ffmpeg"):
        return "ffmpeg"
    if shutil.which("sox"):
        return "sox"
    raise InputError(f"no decoder: neither ffmpeg nor sox is installed ({DECODER_PACKAGES})")


# ffmpeg's lines that follow an error and say nothing of their own.
TRAILERS = ("Conversion failed!", "To ignore this, add a trailing '?' to the map.",
            "Error opening output file", "Error opening output files",
            "Nothing was written into output file", "Error while decoding stream",
            "Error while opening decoder", "Error initializing output stream",
            "Error writing trailer", "Error closing file", "av_interleaved_write_frame()")
ADDRESS = re.compile(r" @ 0x[0-9a-f]+\]")
NO_AUDIO = ("matches no streams", "no audio stream")
WARNED = set()  # the recordings whose damage has been reported
OUTPUT = "pipe:1"


class Decoder:
    """ffmpeg (or sox) writing a recording's first audio stream as a WAV
    stream on its standard output: 16-bit samples where the recording's
    are, else 32-bit float; at `rate` if given."""

    def __init__(self, path: str, name: str, rate: Optional[float]) -> None:
        self.path = path
        self.name = name
        self.rate = rate
        self.process: Optional[subprocess.Popen[bytes]] = None
        self.said: List[bytes] = []
        self.listener: Optional[threading.Thread] = None
        self.finished = False
        self.duration: Optional[float] = None

    def probe(self) -> Optional[Format]:
        """The recording's format and duration as ffprobe says them (None
        where there is no ffprobe or it cannot say)."""
        if self.name != "ffmpeg" or not shutil.which("ffprobe"):
            return None
        command = samples.ffprobe_command(self.path)
        at = command.index("-show_entries") + 1
        command[at] += ":format=duration"
        try:
            process = processes.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
            with process:
                said = cast(BinaryIO, process.stdout).read().decode("utf-8", "replace")
            found = samples.format_from_ffprobe(said)
        except (OSError, samples.FormatError):
            return None
        try:
            self.duration = float(json.loads(said)["format"]["duration"])
        except (ValueError, KeyError, TypeError):
            self.duration = None
        return found

    def estimated_frames(self, found: Optional[Format]) -> Optional[int]:
        if self.duration is None or found is None:
            return None
        return int(self.duration * (self.rate or found.rate))

    def command(self, found: Optional[Format]) -> List[str]:
        wide = found is not None and not found.is_16_bit
        if self.name == "ffmpeg":
            resample = [] if self.rate is None else ["-ar", f"{self.rate:g}"]
            codec = "pcm_f32le" if wide else "pcm_s16le"
            return ["ffmpeg", "-nostdin", "-v", "error", "-i", self.path, "-map", "0:a:0",
                    "-acodec", codec, *resample, "-bitexact", "-f", "wav", OUTPUT]
        resample = [] if self.rate is None else ["-r", f"{self.rate:g}"]
        return ["sox", "-V2", self.path, "-t", "wav", "-e", "signed", "-b", "16", *resample, "-"]

    def start(self, found: Optional[Format]) -> "Decoder":
        self.process = processes.start(self.command(found), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stdout = cast(BinaryIO, self.process.stdout)
        listener = threading.Thread(target=self.listen, daemon=True)
        listener.start()
        # Kept (and so joined) only once started: a stop signal can end the
        # run inside start(), and a thread not started cannot be joined.
        self.listener = listener
        return self

    def listen(self) -> None:
        """Collects what the decoder says (so that its pipe never fills),
        until its end or until close() closes the pipe under it."""
        assert self.process is not None and self.process.stderr is not None
        try:
            for line in self.process.stderr:
                self.said.append(line)
        except (OSError, ValueError):
            pass

    def copy_to(self, output: BinaryIO, found: Optional[Format]) -> None:
        """Decodes the whole recording into `output` (a temporary file)."""
        self.start(found)
        try:
            estimated = self.estimated_frames(found)
            needed = None
            if estimated is not None and found is not None:
                needed = 44 + estimated * found.channels * (2 if found.is_16_bit else 4)
            with self.stdout as stream:
                _copy_into(stream, output, f"decoding {self.path}", needed)
        except BaseException:
            self.close()
            raise
        self.finish()

    def finish(self) -> None:
        """Waits for the decoder's end after the last sample; its failure
        raises InputError with its reason, damage it went past a warning."""
        if self.finished or self.process is None:
            return
        self.finished = True
        status = self.process.wait()
        if self.listener is not None:
            self.listener.join()
        said = b"".join(self.said).decode("utf-8", "replace")
        # sox's warnings of samples it clipped are no damage.
        lines = [line for line in _decoder_lines(said)
                 if not (self.name == "sox" and "clipped" in line)]
        if status != 0:
            if status < 0 and processes.CHILDREN.stopped:
                raise InputError("the decoding was stopped")
            raise self.failure(lines, status)
        if lines and self.path not in WARNED:  # said once
            WARNED.add(self.path)
            _warn_damaged(self.name, self.path, lines, OUTPUT)

    def failure(self, lines: List[str], status: int) -> InputError:
        text = " ".join(lines)
        if any(words in text for words in NO_AUDIO):
            return InputError(f"{self.path}: has no audio stream")
        line = _relevant_line(lines, OUTPUT)
        return InputError(about(self.path, line or f"{self.name} failed ({status})"))

    def close(self) -> None:
        """Ends the decoder, finished or not (a run that stops early)."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                stream.close()
        if self.listener is not None:
            self.listener.join()
        self.finished = True


def _decoder_lines(said: str) -> List[str]:
    """The decoder's lines, without memory addresses (`[mp3 @ 0x55...]`)."""
    return [ADDRESS.sub("]", line.strip()) for line in said.replace("\r", "\n").splitlines()
            if line.strip()]


def _relevant_line(lines: List[str], output: str) -> Optional[str]:
    """The line that says what went wrong: the first that is not a trailer
    of another, nor about the output."""
    for line in lines:
        if not line.startswith(TRAILERS) and output not in line:
            return line
    return lines[0] if lines else None


def about(path: str, said: str) -> str:
    """A decoder's line about `path`, which it may name itself."""
    return said if said.startswith(path) else f"{path}: {said}"


def _warn_damaged(name: str, path: str, lines: List[str], target: str) -> None:
    errors = [line for line in lines if not line.startswith(TRAILERS) and target not in line]
    first = _relevant_line(lines, target)
    more = len(errors) - 1
    more_text = f" (and {more} more error{'s' if more > 1 else ''})" if more > 0 else ""
    print(f"mdctgram-plot: warning: {path} is damaged: drawn as far as {name} decodes it, "
          f"which said: {first}{more_text}", file=sys.stderr)
