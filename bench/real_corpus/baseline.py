#!/usr/bin/python3
"""The simplest band-limit test worth beating: Hann windows of 4096, each
bin's 95th percentile over all frames, the steepest 1 kHz drop. One line
per file, as mdctgram-plot --report-only prints: VERDICT, CUT-OFF, PATH.

    baseline.py FILE...
"""

from __future__ import annotations

import subprocess
import sys

import numpy as np

DROP_DB = 20.0  # a drop this deep, with nothing as loud above it, is a cut


def verdict(path: str) -> tuple[str, float | None]:
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-c", "1", "-"], check=True,
                         capture_output=True).stdout
    rate = int(subprocess.run(["soxi", "-r", path], capture_output=True, text=True).stdout)
    x = np.frombuffer(raw, dtype="<f4").astype(np.float64)
    starts = np.arange(0, max(1, len(x) - 4096), 2048)
    frames = np.pad(x, (0, 4096))[starts[:, None] + np.arange(4096)] * np.hanning(4096)
    power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    level = np.percentile(10 * np.log10(power + 1e-30), 95, axis=0)
    span = int(round(1000 / (rate / 4096)))  # bins in 1 kHz
    cumulative = np.concatenate([[0.0], np.cumsum(level)])
    i = np.arange(span, len(level) - span)
    drop = (cumulative[i] - cumulative[i - span] - cumulative[i + span] + cumulative[i]) / span
    best = int(np.argmax(drop))
    cut = int(i[best])
    if drop[best] >= DROP_DB and level[cut + span // 4:].max() < level[cut - span:cut].mean():
        return "band-limited", float(cut * rate / 4096)
    return "full-band", None


def main() -> int:
    for path in sys.argv[1:]:
        name, cut = verdict(path)
        print(f"{name}\t{'-' if cut is None else round(cut)}\t{path}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
