"""The picture read as a user reads it: where a frame, a block of frames or
a coefficient lands on its axes, which frame a column shows, and what
level its colour stands for against its own colour bar.

Nothing here imports the front-end: each case runs mdctgram-plot and reads
the PNG it wrote. The panel and the colour bar are found by their frames;
the time axis by its tick marks; a colour's level by the row of the bar
that has it (its top the ceiling, its bottom the ceiling less the range).
The expectations come from the picture's documented geometry alone: frame
k covers samples 400 k ... 400 k + 4095 and is drawn at its centre,
(400 k + 2048) / rate; coefficient b at (b + 1/2) rate / 4096; a pixel
shows the loudest row or coefficient whose centre lies in its span, or the
nearest one where none does; a recording of more than 8 frames per column
gets columns of whole blocks of K frames, K the fewest that fit in 1200.
"""

import math
import os
import sys
import unittest

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import Fixtures, run, write_wav  # noqa: E402

HOP, FRAME, HALF, WIDTH = 400, 4096, 2048, 1200
INK = (20, 20, 20)


def tone(count, rate, bin_index, dbfs, phase=np.pi / 4):
    """A sine at coefficient bin_index's own frequency, none of whose
    samples rounds to zero at -20 dBFS and above."""
    t = np.arange(count) / rate
    return 32768 * 10 ** (dbfs / 20) * np.sin(2 * np.pi * (bin_index + 0.5) * rate / FRAME * t
                                              + phase)


def frame_centre(k, rate):
    return (HOP * k + HALF) / rate


class Picture:
    """A PNG of one panel: its pixels, the panel's and the bar's boxes, the
    time axis's ticks."""

    def __init__(self, path, low_db, high_db):
        self.rgb = np.asarray(Image.open(path).convert("RGB")).astype(np.int32)
        ink = np.all(self.rgb == INK, axis=2)
        columns = [x for x in range(self.rgb.shape[1]) if np.diff(longest_run(ink[:, x]))[0] >= 100]
        # Frames: the panel's left and right edges, then the bar's.
        edges = [x for i, x in enumerate(columns) if i == 0 or columns[i - 1] != x - 1]
        self.left, self.right = edges[0] + 1, edges[1]  # panel columns left ... right - 1
        first, stop = longest_run(ink[:, edges[0]])
        self.top, self.bottom = first + 1, stop - 1  # panel rows top ... bottom - 1
        self.bar_x = (edges[2] + edges[3]) // 2
        self.panel = self.rgb[self.top:self.bottom, self.left:self.right]
        bar = self.rgb[self.top:self.bottom, self.bar_x]
        height = len(bar)
        self.bar_db = {}
        for row, colour in enumerate(map(tuple, bar)):
            db = high_db - (high_db - low_db) * row / (height - 1)
            self.bar_db.setdefault(colour, []).append(db)
        # Tick marks: ink in the rows just under the panel's frame.
        under = ink[self.bottom + 2, self.left - 1:self.right + 1]
        self.ticks = [x + self.left - 1 for x in np.flatnonzero(under)]

    @property
    def width(self):
        return self.right - self.left

    @property
    def height(self):
        return self.bottom - self.top

    def db_of(self, colour):
        """The level the bar gives this colour (None: not one of the bar's)."""
        found = self.bar_db.get(tuple(int(c) for c in colour))
        return None if found is None else float(np.mean(found))

    def silent_columns(self, silence):
        """Which panel columns are wholly in the colour `silence`."""
        return np.all(self.panel == silence, axis=(0, 2))

    def key_colours(self):
        """The colours of the title line (the key's swatches among them)."""
        return {tuple(int(c) for c in pixel) for pixel in self.rgb[:self.top - 1].reshape(-1, 3)}


def longest_run(flags):
    """(first, stop) of the longest run of True in `flags`."""
    padded = np.concatenate([[False], flags, [False]]).astype(np.int8)
    starts = np.flatnonzero(np.diff(padded) == 1)
    stops = np.flatnonzero(np.diff(padded) == -1)
    if not len(starts):
        return 0, 0
    best = int(np.argmax(stops - starts))
    return int(starts[best]), int(stops[best])


class Fixture(Fixtures):
    def picture(self, samples, rate, *options, low=-120.0, high=0.0, name="in.wav"):
        wav = self.path(name)
        write_wav(wav, [samples], rate)
        out = self.path("out.png")
        result = run(wav, out, "--range", f"{high - low:g}", "--ceiling", f"{high:g}",
                     *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        return Picture(out, low, high)

    def silence_colour(self, picture):
        """The colour of a wholly silent column: digital silence's own."""
        silent = picture.panel[:, 0]
        self.assertTrue(np.all(silent == silent[0]), "the first column is not silent")
        return silent[0]


class Times(Fixture):
    """A tone between stretches of digital silence: the first and last
    columns that show it are those of the first and last frames holding any
    of its samples, and the axis says their time."""

    def check_onset(self, rate, seconds, n0, n1, column_of_frame, options=()):
        samples = np.zeros(int(seconds * rate))
        samples[n0:n1] = tone(n1 - n0, rate, 300, -20)
        picture = self.picture(samples, rate, *options)
        silence = self.silence_colour(picture)
        loud = np.flatnonzero(~picture.silent_columns(silence))
        first_frame = -(-(n0 - FRAME + 1) // HOP)  # the first frame reaching sample n0
        last_frame = (n1 - 1) // HOP  # the last starting before the tone's end
        expected = (column_of_frame(first_frame, "first"), column_of_frame(last_frame, "last"))
        self.assertEqual((loud[0], loud[-1]), expected,
                         f"frames {first_frame} ... {last_frame} drawn in columns "
                         f"{loud[0]} ... {loud[-1]}")
        return picture

    def test_zoomed_in_each_frame_at_its_centre(self):
        """--from 1 --to 1.5: 0.42 ms a column, 22 columns a frame; each
        column shows the frame whose centre is nearest its own."""
        rate, start, stop = 44100, 1.0, 1.5

        def column(k, side):
            # Columns nearest frame k's centre: from halfway to the one
            # before to halfway to the one after.
            edge = frame_centre(k - 0.5 if side == "first" else k + 0.5, rate)
            at = (edge - start) / (stop - start) * WIDTH - 0.5
            return math.ceil(at) if side == "first" else math.floor(at)

        for n0, n1 in ((50000, 60000), (51234, 59876)):
            with self.subTest(n0=n0, n1=n1):
                self.check_onset(rate, 2.5, n0, n1, column,
                                 ("--from", f"{start:g}", "--to", f"{stop:g}"))

    def test_several_frames_a_column_the_loudest_shows(self):
        """40 s: 4410 frames on 1200 columns, 3 or 4 each; the tone's first
        and last frames lie inside their columns, not at their starts."""
        rate, seconds = 44100, 40.0
        rows = -(-int(seconds * rate) // HOP)
        span = seconds / WIDTH  # the time axis runs from 0 to the recording's end

        def column(k, _side):
            return math.floor(frame_centre(k, rate) / span)

        def first_of_its_column(k):
            return column(k - 1, "") != column(k, "")

        # Tone edges whose frames are neither first nor last of their columns.
        n0 = next(n for n in range(400000, 500000, 400)
                  if not first_of_its_column(-(-(n - FRAME + 1) // HOP)))
        n1 = next(n for n in range(1200001, 1300000, 400)
                  if not first_of_its_column((n - 1) // HOP))
        self.assertLess(rows, 8 * WIDTH)
        self.check_onset(rate, seconds, n0, n1, column)

    def test_long_recording_each_block_column_at_its_frames_centre(self):
        """10 minutes at 11025 Hz: 16538 frames in columns of K = 14. The
        tone starts and ends inside a block; the ticks of the time axis
        stand at their times on columns centred on their blocks' frames (at
        this rate some ticks would round to the next column were the
        columns half a block off)."""
        rate, seconds = 11025, 600.0
        rows = -(-int(seconds * rate) // HOP)
        block = -(-rows // WIDTH)
        self.assertGreaterEqual(block, 8)
        n0 = HOP * (block * 300 + block // 2) + FRAME - 1  # frame 300 K + K/2 first
        n1 = HOP * (block * 900 + block // 2) + 1  # frame 900 K + K/2 last
        picture = self.check_onset(rate, seconds, n0, n1, lambda k, _: k // block)
        self.assertEqual(picture.width, -(-rows // block))
        # Column j spans block j's frames' centres: from half a hop before
        # its first to half a hop after its last.
        low = (frame_centre(0, rate) - HOP / 2 / rate)
        span = block * HOP / rate
        ticks = [x - picture.left for x in picture.ticks if x > picture.left]
        self.assertGreaterEqual(len(ticks), 4)
        spacing = (ticks[-1] - ticks[0]) / (len(ticks) - 1) * span
        step = float(f"{spacing:.2g}")  # ticks at whole steps of a round number of seconds
        for x in ticks:
            seconds_at = round((low + (x + 0.5) * span) / step) * step
            place = (seconds_at - low) / span  # in columns from the panel's left edge
            self.assertLessEqual(abs(place - x), 0.5,
                                 f"the tick of {seconds_at:g} s at column {x}, not {place:.2f}")


class Levels(Fixture):
    """Colours read against the picture's own bar."""

    def test_a_coefficient_at_its_own_frequency(self):
        """Bins whose own frequency lies just under a pixel's edge, so that
        half a coefficient higher it would be drawn a pixel higher."""
        rate = 44100
        picture = None
        for b in (150, 451, 752):
            with self.subTest(coefficient=b):
                picture = self.picture(tone(rate, rate, b, -10), rate, name=f"b{b}.wav")
                height = picture.height
                db = np.array([[-999 if d is None else d for d in map(picture.db_of, row)]
                               for row in picture.panel[:, ::10]])
                loudest = int(np.argmax(db.max(axis=1)))
                pixel = math.floor((b + 0.5) / (FRAME // 2) * height)  # from the bottom
                self.assertEqual(height - 1 - loudest, pixel)

    def test_levels_against_the_bar_with_a_gain(self):
        """A -40 dBFS tone at its coefficient's own frequency reads -40
        dBFS on the bar whatever the gain (the bar is in dBFS of the
        recording); digital silence has the key's colour, none of the
        bar's."""
        rate = 44100
        samples = np.zeros(2 * rate)
        samples[rate:] = tone(rate, rate, 300, -40)
        for gain in (0, 20, -10):
            with self.subTest(gain=gain):
                picture = self.picture(samples, rate, "--gain", f"{gain:g}", low=-60, high=-20)
                # Over every column of the tone: each shows one frame, whose
                # phase may not match the coefficient's basis function.
                colours = np.unique(picture.panel[:, picture.width // 2 + 10:].reshape(-1, 3),
                                    axis=0)
                db = [picture.db_of(c) for c in colours]
                self.assertAlmostEqual(max(d for d in db if d is not None), -40, delta=0.25)
                silence = self.silence_colour(picture)
                self.assertIsNone(picture.db_of(silence), "silence in a colour of the bar")
                self.assertIn(tuple(int(c) for c in silence), picture.key_colours())


if __name__ == "__main__":
    unittest.main()
