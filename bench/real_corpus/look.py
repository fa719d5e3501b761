#!/usr/bin/python3
"""Draws files' long-term spectra, to check their truth by eye:

    look.py OUT.png CORPUS FILE...     (FILE: a path as in truth.json)

One panel per file: its mean spectrum (white), its 95th-percentile
spectrum (yellow), its source's mean spectrum where it has one (blue), the
16-bit floor (grey) and the truth's cut (red line), 0 to half the rate,
-140 to 0 dB.
"""

from __future__ import annotations

import json
import os
import sys
from typing import Any

import numpy as np
from PIL import Image, ImageDraw


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spectra import Array, smoothed, spectra_of  # noqa: E402

WIDTH, HEIGHT, TOP_DB, RANGE_DB = 900, 220, 0.0, 140.0


def panel(corpus: str, entry: dict[str, Any]) -> Image.Image:
    image = Image.new("RGB", (WIDTH, HEIGHT), "black")
    draw = ImageDraw.Draw(image)
    spectra = spectra_of(os.path.join(corpus, entry["path"]))
    nyquist = spectra.rate / 2
    x = spectra.freqs / nyquist * (WIDTH - 1)

    def y(db: Array | float) -> Array:
        return np.clip((TOP_DB - np.asarray(db) + 40) / RANGE_DB * (HEIGHT - 1), 0, HEIGHT - 1)

    for khz in range(0, int(nyquist // 1000) + 1, 2):
        draw.line([(khz * 1000 / nyquist * (WIDTH - 1), 0),
                   (khz * 1000 / nyquist * (WIDTH - 1), HEIGHT)], fill=(40, 40, 40))
    draw.line([(0, float(y(spectra.floor16_db))), (WIDTH, float(y(spectra.floor16_db)))],
              fill=(110, 110, 110))
    curves = [(spectra.mean_db, (255, 255, 255)), (spectra.p95_db, (255, 220, 0))]
    if "reference" in entry:
        curves.insert(0, (spectra_of(os.path.join(corpus, entry["reference"])).mean_db,
                          (80, 140, 255)))
    for db, colour in curves:
        draw.line(list(zip(x.tolist(), y(smoothed(db, 9)).tolist())), fill=colour)
    if entry["truth_cut_hz"] is not None:
        cx = entry["truth_cut_hz"] / nyquist * (WIDTH - 1)
        draw.line([(cx, 0), (cx, HEIGHT)], fill=(255, 0, 0))
    truth = "kept" if entry["truth_cut_hz"] is None else f"cut {entry['truth_cut_hz']} Hz"
    draw.text((5, 3), f"{entry['path']}  truth: {truth}  (grid 2 kHz)", fill=(0, 255, 0))
    return image


def main() -> int:
    out, corpus, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(os.path.join(corpus, "truth.json")) as f:
        entries = {e["path"]: e for e in json.load(f)}
    panels = [panel(corpus, entries[p]) for p in paths]
    sheet = Image.new("RGB", (WIDTH, HEIGHT * len(panels)))
    for i, p in enumerate(panels):
        sheet.paste(p, (0, i * HEIGHT))
    sheet.save(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
