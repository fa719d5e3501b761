#!/usr/bin/python3
"""Measures the truth of every file of the corpus and writes DIR/truth.json:

    truth.py [DIR]

Measured with numpy on the decoded samples, never with mdctgram-plot:

- a transcode (a codec, a filter, a resampler applied to a source's
  16-bit copy): its long-term mean spectrum against its source's, each
  smoothed over about 100 Hz. Where the source holds content (10 dB over
  a 16-bit floor and over the transcode's lowest level above 15 kHz, so
  that a decoder's dither plateau is not taken for content), the cut is the highest frequency at which the
  transcode still holds more than a tenth of the source's power (-10 dB);
  where that is within 300 Hz of the source's own top, the band was kept
  (truth_cut_hz null). opusdec's copy of an Opus stream takes the cut
  measured on ffmpeg's copy of the same stream: opusdec's dither lies
  over the source's quietest highs. The delay is the lag of the largest
  cross-correlation of the two, over their first 30 s.
- a lossless source: lossless by its history, the band kept (null); its
  top (top_hz: the highest frequency its mean spectrum holds content at)
  and what the percentile rule below would read (p95_cut_hz) are noted,
  as they are for every file.
- a real lossy track of unknown history: its 95th-percentile spectrum
  over all frames, smoothed; the steepest 1 kHz drop, if it falls 15 dB
  or more and the spectrum is back on its floor (its level in the top
  600 Hz, within 10 dB) from 1 kHz above the drop on, is the cut, placed
  where the spectrum crosses half-way, in dB, between the 1 kHz under the
  drop and the floor; else, or where that lies over 96 % of half the rate
  (where converters roll off on their own), the band was kept.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor
from typing import Any, Optional

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build  # noqa: E402
from spectra import Spectra, samples, smoothed, spectra_of  # noqa: E402

SMOOTH_HZ = 100.0
KEPT_DB = -10.0  # a transcode still holds its source's band where over this
CONTENT_DB = 10.0  # a source's content: this far over a 16-bit floor
EDGE_HZ = 300.0
DROP_DB = 15.0
TOP_SHARE = 0.96
# A copy decoded from the same coded stream as another, whose decoder adds
# a dither plateau over the source's quietest highs: its cut is the
# stream's, measured on the other decoder's copy.
SAME_STREAM = {"opus-96k-opusdec": "opus-96k-ffmpeg"}
KIND = {"mp3": "lossy", "aac": "lossy", "vorbis": "lossy", "opus": "lossy",
        "sinc": "filtered", "via": "resampled"}


def _bins(spectra: Spectra, hz: float) -> int:
    return max(1, int(round(hz / (spectra.freqs[1] - spectra.freqs[0]))))


def top_of(spectra: Spectra, over_db: Optional[float] = None) -> float:
    """The highest frequency at which the mean spectrum holds content (is
    over `over_db`, by default CONTENT_DB over a 16-bit floor)."""
    level = smoothed(spectra.mean_db, _bins(spectra, SMOOTH_HZ))
    if over_db is None:
        over_db = spectra.floor16_db + CONTENT_DB
    content = np.nonzero(level > over_db)[0]
    return float(spectra.freqs[content[-1]]) if len(content) else 0.0


def cut_against(source: Spectra, transcode: Spectra) -> Optional[float]:
    """The transcode's cut measured against its source; None where it kept
    the source's band. Only the source's content tells: what lies over a
    16-bit floor and over the transcode's own floor (its lowest level above
    15 kHz: a decoder's dither plateau, where it has one) by CONTENT_DB."""
    width = _bins(source, SMOOTH_HZ)
    s = smoothed(source.mean_db, width)
    t = smoothed(transcode.mean_db, width)
    high = source.freqs > 15000
    floor = max(source.floor16_db, float(t[high][:-width].min()) if high.any() else -np.inf)
    content = s > floor + CONTENT_DB
    kept = np.nonzero(content & (t - s > KEPT_DB))[0]
    if not len(kept):
        return 0.0
    cut = float(source.freqs[kept[-1]])
    return None if cut >= top_of(source, floor + CONTENT_DB) - EDGE_HZ else cut


def percentile_cut(spectra: Spectra) -> Optional[float]:
    """The cut read from the 95th-percentile spectrum's steepest 1 kHz drop
    onto the floor (the spectrum's level in the top 600 Hz): None where the
    drop is under DROP_DB, where the spectrum is not back on that floor
    (within 10 dB) from 1 kHz above the drop on, or where the cut lies over
    TOP_SHARE of half the rate (a converter's own roll-off lies there)."""
    level = smoothed(spectra.p95_db, _bins(spectra, SMOOTH_HZ))
    span = _bins(spectra, 1000.0)
    freqs = spectra.freqs
    nyquist = spectra.rate / 2
    edge = len(level) - _bins(spectra, 50.0)
    floor = float(np.median(level[len(level) - _bins(spectra, 600.0):edge]))
    total = np.concatenate([[0.0], np.cumsum(level)])
    at = np.arange(_bins(spectra, 2000.0), edge)
    ends = np.minimum(at + span, edge)
    drops = (total[at] - total[at - span]) / span - (total[ends] - total[at]) / (ends - at)
    if not len(at) or float(drops.max()) < DROP_DB:
        return None
    i = int(at[np.argmax(drops)])
    if i + span < edge and float(level[i + span:edge].max()) > floor + 10.0:
        return None  # content comes back above the drop: no cut
    below = float(level[i - span:i].mean())
    half = (below + floor) / 2
    over = np.nonzero(level[i - span:min(i + span, edge)] > half)[0]
    cut = float(freqs[i - span + over[-1]]) if len(over) else float(freqs[i])
    return None if cut > TOP_SHARE * nyquist else cut


def delay_of(source: str, transcode: str) -> int:
    """The transcode's delay in samples against its source (positive: later)."""
    a, rate = samples(source)
    b, _ = samples(transcode)
    n = min(len(a), len(b), 30 * rate)
    a, b = a[:n], b[:n]
    size = 1 << int(np.ceil(np.log2(2 * n)))
    corr = np.fft.irfft(np.fft.rfft(b, size) * np.conj(np.fft.rfft(a, size)), size)
    lag = int(np.argmax(np.abs(corr)))
    return lag if lag < size // 2 else lag - size


def _entry(folder: str, path: str, spectra: Spectra, **fields: Any) -> dict[str, Any]:
    entry = {"path": os.path.relpath(path, folder), "rate": spectra.rate, **fields}
    entry["p95_cut_hz"] = _hz(percentile_cut(spectra))
    entry["top_hz"] = _hz(top_of(spectra))
    return entry


def _seconds(path: str) -> float:
    return round(float(subprocess.run(["soxi", "-D", path], check=True, capture_output=True,
                                      text=True).stdout), 1)


def _hz(value: Optional[float]) -> Optional[int]:
    return None if value is None else int(round(value))


def source_truths(folder: str, source: build.Source) -> list[dict[str, Any]]:
    """The truth of a source's files: the source's and its transcodes'."""
    base = os.path.join(folder, source.name)
    sixteen = os.path.join(base, source.name + ".16bit.wav")
    if not os.path.exists(sixteen):
        return []
    original = spectra_of(sixteen)
    entries = []
    for path in sorted(os.listdir(base)):
        full = os.path.join(base, path)
        if ".part" in path or not path.endswith(".wav"):
            continue
        history = path[len(source.name) + 1:-len(".wav")]
        common = {"source": source.name, "history": history, "split": source.split}
        if history.endswith("bit"):
            entry = _entry(folder, full, spectra_of(full), kind="lossless", truth_cut_hz=None,
                           band="kept", **common)
        else:
            spectra = spectra_of(full)
            cut = cut_against(original, spectra)
            twin = SAME_STREAM.get(history)
            if twin is not None:
                cut = cut_against(original, spectra_of(full.replace(history, twin)))
            entry = _entry(folder, full, spectra, kind=KIND[history.split("-")[0]],
                           truth_cut_hz=_hz(cut), band="kept" if cut is None else "limited",
                           reference=os.path.relpath(sixteen, folder),
                           truth_delay=delay_of(sixteen, full), **common)
        entry["seconds"] = _seconds(full)
        entries.append(entry)
    return entries


def game_truths(folder: str, games: build.Games) -> list[dict[str, Any]]:
    """The truth of a game package's tracks, read from their own spectra."""
    base = os.path.join(folder, "games", games.package)
    entries: list[dict[str, Any]] = []
    if not os.path.isdir(base):
        return entries
    for path in sorted(os.listdir(base)):
        if ".part" in path or not path.endswith(".wav"):
            continue
        full = os.path.join(base, path)
        spectra = spectra_of(full)
        cut = percentile_cut(spectra)
        entry = _entry(folder, full, spectra, source=games.package, history="shipped lossy",
                       kind="unknown-real", truth_cut_hz=_hz(cut),
                       band="kept" if cut is None else "limited", split=games.split)
        entry["seconds"] = _seconds(full)
        entries.append(entry)
    return entries


def truths(folder: str, jobs: int = 2) -> list[dict[str, Any]]:
    """Every file's truth, in the order of build.SOURCES and build.GAMES."""
    with ProcessPoolExecutor(jobs) as pool:
        parts = [pool.submit(source_truths, folder, s) for s in build.SOURCES]
        parts += [pool.submit(game_truths, folder, g) for g in build.GAMES]
        return [entry for part in parts for entry in part.result()]


def main() -> int:
    folder = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "/work/corpus")
    entries = truths(folder)
    with open(os.path.join(folder, "truth.json.part"), "w") as out:
        json.dump(entries, out, indent=1)
    os.replace(os.path.join(folder, "truth.json.part"), os.path.join(folder, "truth.json"))
    print(f"truth.py: {len(entries)} files in {folder}/truth.json", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
