"""Recordings as they are, and as the converter takes them: the format a
recording holds (from ffprobe, or from a WAV file's header), its reduction
to 16-bit samples with the count of samples clipped, the one line that says
so, and the names of its channels.

Reduction. A sample becomes round(v) of its value v in 16-bit steps
(float: x * 32768, full scale 1.0; 32-bit integer: x / 65536, 24-bit
samples held in the upper three bytes as ffmpeg decodes them; 8-bit
unsigned: (x - 128) * 256), rounded half to even, without dither, then
limited to -32768 ... 32767. A sample beyond full scale (|v| > 32768: a
float "over", or one that a gain pushed out) is clipped and counted. A
sample that rounds to 32768 from within full scale (a float of 1.0, the
loudest 24-bit sample) is held at 32767 and not counted: it loses less than
a step, like any other rounding.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import Any, Literal, Optional

import numpy as np
import numpy.typing as npt

Encoding = Literal["int", "float"]
Block = npt.NDArray[Any]  # samples of a numeric type, any shape
Int16 = npt.NDArray[np.int16]
Floats = npt.NDArray[np.float64]

WAVE_PCM = 0x0001
WAVE_IEEE_FLOAT = 0x0003
WAVE_EXTENSIBLE = 0xFFFE
STEPS = 32768  # 16-bit steps in full scale

# A WAVE_FORMAT_EXTENSIBLE channel mask's bits, lowest first, and the names
# ffmpeg gives them.
MASK_NAMES = ("FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR", "TC",
              "TFL", "TFC", "TFR", "TBL", "TBC", "TBR")

# ffmpeg's channel layouts, their channels in the order the samples hold them.
LAYOUTS = {
    "mono": ("mono",),
    "stereo": ("left", "right"),
    "2.1": ("FL", "FR", "LFE"),
    "3.0": ("FL", "FR", "FC"),
    "3.0(back)": ("FL", "FR", "BC"),
    "4.0": ("FL", "FR", "FC", "BC"),
    "quad": ("FL", "FR", "BL", "BR"),
    "quad(side)": ("FL", "FR", "SL", "SR"),
    "3.1": ("FL", "FR", "FC", "LFE"),
    "5.0": ("FL", "FR", "FC", "BL", "BR"),
    "5.0(side)": ("FL", "FR", "FC", "SL", "SR"),
    "4.1": ("FL", "FR", "FC", "LFE", "BC"),
    "5.1": ("FL", "FR", "FC", "LFE", "BL", "BR"),
    "5.1(side)": ("FL", "FR", "FC", "LFE", "SL", "SR"),
    "6.0": ("FL", "FR", "FC", "BC", "SL", "SR"),
    "6.0(front)": ("FL", "FR", "FLC", "FRC", "SL", "SR"),
    "hexagonal": ("FL", "FR", "FC", "BL", "BR", "BC"),
    "6.1": ("FL", "FR", "FC", "LFE", "BC", "SL", "SR"),
    "6.1(back)": ("FL", "FR", "FC", "LFE", "BL", "BR", "BC"),
    "6.1(front)": ("FL", "FR", "LFE", "FLC", "FRC", "SL", "SR"),
    "7.0": ("FL", "FR", "FC", "BL", "BR", "SL", "SR"),
    "7.0(front)": ("FL", "FR", "FC", "FLC", "FRC", "SL", "SR"),
    "7.1": ("FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"),
    "7.1(wide)": ("FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC"),
    "7.1(wide-side)": ("FL", "FR", "FC", "LFE", "FLC", "FRC", "SL", "SR"),
    "octagonal": ("FL", "FR", "FC", "BL", "BR", "BC", "SL", "SR"),
    "downmix": ("DL", "DR"),
}


class FormatError(ValueError):
    """What a probe said is not a format this module knows."""


@dataclass(frozen=True)
class Format:
    """A recording's samples as its file (or decoder) holds them. `bits`
    counts the bits that mean something: 24 for 24-bit samples held in 32."""
    rate: int
    channels: int
    encoding: Encoding
    bits: int
    layout: Optional[str] = None  # ffmpeg's name ("5.1(side)") or FL+FR+... from a mask

    @property
    def is_16_bit(self) -> bool:
        """Whether the samples are 16-bit integers: the converter's own."""
        return self.encoding == "int" and self.bits == 16

    @property
    def fits_16_bits(self) -> bool:
        """Whether 16-bit samples hold every sample exactly (8 or 16 bits)."""
        return self.encoding == "int" and self.bits <= 16

    def describe(self) -> str:
        """"32-bit float", "24-bit", "16-bit"."""
        return f"{self.bits}-bit float" if self.encoding == "float" else f"{self.bits}-bit"


@dataclass(frozen=True)
class WavFormat(Format):
    """A WAV file's format and where its samples lie: `container_bits` per
    sample (24-bit samples take 3 bytes), data_size None where the header
    does not say (a stream's or an RF64 file's)."""
    container_bits: int = 16
    data_offset: int = 0
    data_size: Optional[int] = None


# Probing

def ffprobe_command(path: str) -> list[str]:
    """ffprobe printing, as JSON, the first audio stream's format."""
    return ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
            "stream=sample_rate,channels,channel_layout,sample_fmt,bits_per_raw_sample,"
            "bits_per_sample", "-of", "json", path]


SAMPLE_FORMATS: dict[str, tuple[Encoding, int]] = {
    "u8": ("int", 8), "s16": ("int", 16), "s32": ("int", 32), "s64": ("int", 64),
    "flt": ("float", 32), "dbl": ("float", 64),
}


def format_from_ffprobe(said: str) -> Format:
    """The format of ffprobe_command's JSON; FormatError where it names no
    audio stream or a sample format not known here."""
    try:
        streams = json.loads(said).get("streams") or []
        stream = streams[0]
        rate, channels = int(stream["sample_rate"]), int(stream["channels"])
        sample_fmt = str(stream["sample_fmt"])
    except (ValueError, TypeError, KeyError, IndexError, AttributeError):
        raise FormatError("no audio stream") from None
    encoding, bits = SAMPLE_FORMATS.get(sample_fmt.removesuffix("p"), (None, 0))
    if encoding is None or rate < 1 or channels < 1:
        raise FormatError(f"samples of format {sample_fmt}, {rate} Hz, {channels} channels")
    raw_bits = whole(stream.get("bits_per_raw_sample"))
    if encoding == "int" and 0 < raw_bits < bits:
        bits = raw_bits  # 24-bit samples decoded into 32
    layout = stream.get("channel_layout") or None
    return Format(rate, channels, encoding, bits, layout)


def whole(value: object) -> int:
    """ffprobe's number, 0 for "N/A" or none."""
    try:
        return int(str(value))
    except ValueError:
        return 0


def wav_format(head: bytes) -> Optional[WavFormat]:
    """The format of a WAV (or RF64) file that begins with `head`, which
    must reach the data chunk's header; None where it is not a WAV file, or
    holds samples of a kind other than integer PCM of 8 to 32 bits or
    IEEE float of 32 or 64."""
    if len(head) < 12 or head[:4] not in (b"RIFF", b"RF64") or head[8:12] != b"WAVE":
        return None
    fmt, at = None, 12
    while at + 8 <= len(head):
        name, length = head[at:at + 4], int.from_bytes(head[at + 4:at + 8], "little")
        if name == b"data":
            if fmt is None:
                return None
            size = None if length == 0xFFFFFFFF or head[:4] == b"RF64" else length
            return _format_of_chunk(fmt, at + 8, size)
        if name == b"fmt ":
            fmt = head[at + 8:at + 8 + length]
        at += 8 + length + length % 2
    return None


def _format_of_chunk(fmt: bytes, offset: int, size: Optional[int]) -> Optional[WavFormat]:
    if len(fmt) < 16:
        return None
    tag = int.from_bytes(fmt[0:2], "little")
    channels = int.from_bytes(fmt[2:4], "little")
    rate = int.from_bytes(fmt[4:8], "little")
    container = int.from_bytes(fmt[14:16], "little")
    bits, layout = container, None
    if tag == WAVE_EXTENSIBLE:
        if len(fmt) < 40:
            return None
        valid = int.from_bytes(fmt[18:20], "little")
        bits = valid if 0 < valid <= container else container
        layout = _layout_of_mask(int.from_bytes(fmt[20:24], "little"), channels)
        tag = int.from_bytes(fmt[24:26], "little")  # the sub-format's first two bytes
    if channels < 1 or rate < 1:
        return None
    if tag == WAVE_PCM and container in (8, 16, 24, 32):
        encoding: Encoding = "int"
    elif tag == WAVE_IEEE_FLOAT and container in (32, 64):
        encoding = "float"
    else:
        return None
    return WavFormat(rate, channels, encoding, bits, layout, container, offset, size)


def _layout_of_mask(mask: int, channels: int) -> Optional[str]:
    """The layout a channel mask gives `channels` channels, as FL+FR+...;
    None where the mask names none (or fewer than the channels)."""
    names = [name for bit, name in enumerate(MASK_NAMES) if mask >> bit & 1]
    if len(names) < channels or channels == 0 or mask >> len(MASK_NAMES):
        return None
    return "+".join(names[:channels])


def channel_names(layout: Optional[str], count: int) -> list[str]:
    """Names for `count` channels of the layout ffprobe (or a WAV file's
    mask) gives: "5.1" -> FL FR FC LFE BL BR, one channel "mono", two of a
    stereo or unknown layout "left" and "right"; unknown layouts 1 ... n."""
    if layout:
        base = layout.split(" ")[0]  # ffmpeg may add " (channels)"
        names = LAYOUTS.get(base) or tuple(name for name in base.split("+") if name)
        if len(names) == count and (base in LAYOUTS or "+" in base) and len(set(names)) == count:
            if names == ("FL", "FR"):
                return ["left", "right"]
            return list(names)
    if count == 1:
        return ["mono"]
    if count == 2:
        return ["left", "right"]
    return [str(n) for n in range(1, count + 1)]


# Reduction to 16 bits

def _steps_of(block: Block) -> Floats:
    """The samples' values in 16-bit steps (float64)."""
    kind, size = block.dtype.kind, block.dtype.itemsize
    if kind == "f":
        return block.astype(np.float64) * STEPS
    if kind == "i" and size in (2, 4, 8):
        return block.astype(np.float64) * (STEPS / 2.0 ** (8 * size - 1))
    if kind == "u" and size == 1:
        return (block.astype(np.float64) - 128) * 256
    raise TypeError(f"samples of type {block.dtype} cannot be reduced to 16 bits")


def unpack_24(data: bytes) -> npt.NDArray[np.int32]:
    """Packed little-endian 24-bit samples as int32 held in the upper three
    bytes (as ffmpeg decodes them): full scale 2**31."""
    triples = np.frombuffer(data, dtype=np.uint8, count=len(data) // 3 * 3).reshape(-1, 3)
    words = np.zeros((len(triples), 4), dtype=np.uint8)
    words[:, 1:] = triples
    return words.view("<i4").reshape(-1).astype(np.int32)


def to_int16(block: Block, gain_db: float = 0.0) -> tuple[Int16, int]:
    """The samples of `block` (float, full scale 1.0; int32, 2**31; int16;
    uint8, 8-bit WAV), times the gain, as int16, and how many were beyond
    full scale and clipped. NaN counts as clipped and becomes 0."""
    steps = _steps_of(block)
    if gain_db:
        steps *= 10 ** (gain_db / 20)
    finite = np.isfinite(steps)
    over = np.count_nonzero(~finite) + np.count_nonzero(np.abs(steps[finite]) > STEPS)
    np.nan_to_num(steps, copy=False, nan=0.0, posinf=STEPS, neginf=-STEPS)
    np.rint(steps, out=steps)
    np.clip(steps, -STEPS, STEPS - 1, out=steps)
    return steps.astype(np.int16), int(over)


def reduction_notice(path: str, source: Format, clipped: int, total: int) -> Optional[str]:
    """The one line that says `path` was reduced to 16 bits (None for 8- or
    16-bit samples, which lose nothing), and how many of its `total`
    samples were clipped."""
    said = [] if source.fits_16_bits else [f"reduced from {source.describe()} to 16 bits"]
    if clipped:
        said.append(f"{clipped} of {total} samples beyond full scale clipped")
    return f"{path}: {'; '.join(said)}" if said else None
