"""The signals a run converts: a recording's channels, mixes of them, and
the side signal measured beside them."""

from typing import Any

import numpy as np
import numpy.typing as npt

from .conversion import Signal
from .errors import UsageError

CHANNELS = ("all", "mix", "left", "right", "mid", "side")
SIDE = "side (L-R)/2"
Int16 = npt.NDArray[np.int16]
Frames = npt.NDArray[np.int16]  # sample frames x channels


def channels_text(count: int) -> str:
    return "1 channel" if count == 1 else f"{count} channels"


def _stereo_pair(path: str, channels: int) -> tuple[int, int]:
    if channels < 2:
        raise UsageError(f"{path} has 1 channel: there is no left and right")
    return 0, 1


def channel_signals(choice: str, path: str, names: list[str]) -> list[Signal]:
    """The signals drawn for --channel `choice`, one panel each, of a
    recording at `path` whose channels are `names`."""
    channels = len(names)
    if choice == "all":
        return [Signal(name, _channel(c), c) for c, name in enumerate(names)]
    if choice == "mix":
        return [Signal("mix", _mean_of)]
    if choice in ("left", "right"):
        c = _stereo_pair(path, channels)[choice == "right"]
        return [Signal(choice, _channel(c), c)]
    if choice in ("mid", "side"):
        _stereo_pair(path, channels)
        sign = 1 if choice == "mid" else -1
        label = "mid (L+R)/2" if choice == "mid" else SIDE
        return [Signal(label, lambda frames: _half_of(frames[:, 0], sign * frames[:, 1]))]
    number = int(choice)
    if number > channels:
        raise UsageError(f"{path} has {channels_text(channels)}: no channel {number}")
    return [Signal(names[number - 1], _channel(number - 1), number - 1)]


def _channel(index: int) -> Any:
    return lambda frames: frames[:, index]


def _mean_of(frames: Frames) -> Int16:
    mean: Int16 = np.rint(frames.mean(axis=1)).astype(np.int16)
    return mean


def _half_of(a: Any, b: Any) -> Int16:
    half: Int16 = np.rint((a.astype(np.int32) + b) / 2).astype(np.int16)
    return half


def side_signal() -> Signal:
    """The side signal measured beside a stereo recording's channels, in
    32-bit arithmetic throughout."""
    def of(frames: Frames) -> Int16:
        side: Int16 = np.rint((frames[:, 0].astype(np.int32) - frames[:, 1]) / 2).astype(
            np.int16)
        return side

    return Signal(SIDE, of)
