"""Long-term spectra of decoded recordings, with numpy alone: what the
corpus's truth is measured with, independently of mdctgram-plot."""

from __future__ import annotations

import subprocess
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

Array = npt.NDArray[Any]


FFT_SIZE = 4096
HOP = 2048
MAX_FRAMES = 4000  # evenly spread over a long file: enough for any percentile


@dataclass
class Spectra:
    """Per-bin statistics over a recording's frames, in dB (full scale
    sine = 0 dB per bin peak is not aimed at: only differences matter)."""

    rate: int
    freqs: Array  # Hz, one per bin
    mean_db: Array  # 10 log10 of the mean power over all frames
    p95_db: Array  # the 95th percentile of each bin's level over frames
    floor16_db: float  # a 16-bit TPDF-dithered floor in the same units


def samples(path: str) -> tuple[Array, int]:
    """The recording's samples, channels mixed to one, as float64 in [-1, 1),
    and its rate (sox decodes)."""
    rate = int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True,
                              text=True).stdout.strip())
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-e", "floating-point", "-c", "1",
                          "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64), rate


def frame_powers(x: Array) -> Array:
    """Hann-windowed power spectra of frames HOP apart (at most MAX_FRAMES)."""
    if len(x) < FFT_SIZE:
        x = np.pad(x, (0, FFT_SIZE - len(x)))
    starts = np.arange(0, len(x) - FFT_SIZE + 1, HOP)
    if len(starts) > MAX_FRAMES:
        starts = starts[np.linspace(0, len(starts) - 1, MAX_FRAMES).astype(int)]
    window = np.hanning(FFT_SIZE)
    frames = x[starts[:, None] + np.arange(FFT_SIZE)] * window
    power: Array = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    return power


def spectra_of(path: str) -> Spectra:
    x, rate = samples(path)
    power = frame_powers(x)
    # Frames of digital silence say nothing about the band: left out.
    loud = power.sum(axis=1) > 0
    if loud.any():
        power = power[loud]
    db = 10 * np.log10(power + 1e-30)
    window = np.hanning(FFT_SIZE)
    lsb = 2.0 / 65536
    floor = 10 * np.log10(3 * lsb * lsb / 12 * float(np.sum(window ** 2)))
    return Spectra(rate, np.fft.rfftfreq(FFT_SIZE, 1 / rate),
                   10 * np.log10(power.mean(axis=0) + 1e-30),
                   np.percentile(db, 95, axis=0), floor)


def smoothed(db: Array, bins: int) -> Array:
    """A running mean over `bins` bins (edges use what there is)."""
    kernel = np.ones(bins)
    total = np.convolve(db, kernel, mode="same")
    count = np.convolve(np.ones_like(db), kernel, mode="same")
    result: Array = total / count
    return result
