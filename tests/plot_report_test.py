"""The band-limit report (mdctgram_plot.analysis.band_limit, and --report and
--report-only of mdctgram-plot) on recordings made here with a known
history: a wideband source, its MP3, a sinc low-pass copy, silence and a
copy upsampled from 22,050 Hz. sox and ffmpeg make the copies.

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment; the
helpers it shares with the other front-end suites are plot_support's.
"""

import json
import os
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import CONVERTER, RATE, Fixtures, run  # noqa: E402
from mdctgram_plot import levels  # noqa: E402
from mdctgram_plot.analysis import band_limit  # noqa: E402
from mdctgram_plot.geometry import COEFFICIENTS  # noqa: E402

SECONDS = 6


def wideband(seconds, seed):
    """Plucked notes with harmonics to 21.5 kHz over bursts of noise leaning
    to the highs: every band busy, as a wideband master is."""
    rng = np.random.default_rng(seed)
    length = int(seconds * RATE)
    out = np.zeros(length)
    beat = RATE // 4
    for at in range(0, length, beat):
        t = np.arange(min(4 * beat, length - at)) / RATE
        f0 = 110 * 2 ** (rng.integers(0, 24) / 12)
        note = sum(np.sin(2 * np.pi * f0 * h * t + h) / h ** 0.8
                   for h in range(1, int(21500 // f0) + 1))
        out[at:at + len(t)] += 0.3 * note * np.exp(-1.5 * t)
        burst = rng.standard_normal(min(beat, length - at) + 1)
        out[at:at + len(burst) - 1] += 0.12 * np.diff(burst) * np.exp(
            -np.arange(len(burst) - 1) / (beat / 4))
    return 0.9 * 32767 * out / np.abs(out).max()


class Cases(Fixtures):
    """The recordings of the table, made once per test."""

    def recordings(self):
        source = self.wav("source.wav", wideband(SECONDS, 1), wideband(SECONDS, 2))
        mp3 = self.encode(source, "lame.mp3", "-c:a", "libmp3lame", "-b:a", "128k")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", mp3, self.path("lame.wav")],
                       check=True)
        for name, effects in (("sinc.wav", ["sinc", "-16000"]),
                              ("low.wav", ["rate", "22050"])):
            subprocess.run(["sox", source, self.path(name), *effects], check=True)
        subprocess.run(["sox", self.path("low.wav"), self.path("up.wav"), "rate", str(RATE)],
                       check=True)
        silent = self.wav("silence.wav", np.zeros(SECONDS * RATE))
        return [source, self.path("lame.wav"), self.path("sinc.wav"), silent,
                self.path("up.wav")]


class ReportTest(Cases):
    def test_histories(self):
        """Each history gets its verdict, and its cut-off where it has one;
        holes only where a codec made them; the upsampled copy's rate named.
        One batch run: its lines come in the order given, tab-separated."""
        paths = self.recordings()
        done = run("--report-only", "--report", self.path("all.json"), *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [line.split("\t") for line in done.stdout.splitlines()]
        self.assertEqual([fields[2] for fields in lines], paths)
        with open(self.path("all.json")) as file:
            reports = json.load(file)
        self.assertEqual([r["path"] for r in reports], paths)
        # history: verdict, cut-off range (kHz) or None, holes, upsampled from
        expected = [("full-band", None, False, None),
                    ("band-limited", (16.0, 17.5), True, None),
                    ("band-limited", (15.5, 16.6), False, None),
                    ("cannot-tell", None, False, None),
                    ("band-limited", (9.8, 11.1), False, 22050)]
        for (verdict, cutoff, holes, rate), entry, line in zip(expected, reports, lines):
            with self.subTest(path=os.path.basename(entry["path"])):
                self.assertEqual(entry["verdict"], verdict, entry["sentence"])
                self.assertEqual(line[0], verdict)
                left = entry["channels"][0]
                if cutoff is None:
                    self.assertEqual(line[1], "-")
                    continue
                self.assertTrue(cutoff[0] <= left["cutoff_hz"] / 1000 <= cutoff[1], left)
                self.assertEqual(left["holes_above_hz"] is not None, holes, left["hole_bands"])
                self.assertEqual(left["upsampled"] and left["upsampled"]["near_hz"] * 2,
                                 rate)
                self.assertIn("consistent with", entry["sentence"])
                self.assertNotIn("fake", entry["sentence"])
                chosen = next(c for c in entry["channels"]
                              if c["name"] == entry["verdict_channel"])
                self.assertEqual(int(line[1]), round(chosen["cutoff_hz"]))
        self.assertEqual(reports[0]["channels"][2]["name"], "side (L-R)/2")

    def test_fail_if_and_errors(self):
        """--fail-if band-limited: status 3 where a recording is; a file that
        cannot be read does not stop the batch, and gives status 1."""
        source = self.wav("source.wav", wideband(3, 1))
        low = self.path("low.wav")
        subprocess.run(["sox", source, low, "sinc", "-12000"], check=True)
        missing = self.path("missing.wav")
        for paths, status in (([source], 0), ([source, low], 3), ([missing, low], 1)):
            with self.subTest(paths=[os.path.basename(p) for p in paths]):
                done = run("--report-only", "--fail-if", "band-limited", *paths)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(len(done.stdout.splitlines()), len(paths))
        self.assertTrue(done.stdout.startswith(f"error\t-\t{missing}\n"))
        self.assertEqual(done.stderr.count("\n"), 1)
        self.assertIn("missing.wav", done.stderr)
        single = run(low, "--report", self.path("low.json"), "--fail-if", "band-limited")
        self.assertEqual(single.returncode, 3, single.stderr)
        self.assertTrue(os.path.exists(self.path("low.json")))

    def test_picture_marks_the_cutoff(self):
        """The picture with a report has a light line at the cut-off, where
        the picture alone has the dark floor (OUT.png may follow the
        options)."""
        from PIL import Image
        source = self.wav("source.wav", wideband(3, 1))
        low = self.path("low.wav")
        subprocess.run(["sox", source, low, "sinc", "-12000"], check=True)
        for argv in ((low, self.path("plain.png")),
                     (low, "--report", self.path("low.json"), self.path("marked.png"))):
            self.assertEqual(run(*argv).returncode, 0)
        with open(self.path("low.json")) as file:
            cutoff = json.load(file)["channels"][0]["cutoff_hz"]
        plain, marked = (np.asarray(Image.open(self.path(name)).convert("L"), dtype=int)
                         for name in ("plain.png", "marked.png"))
        # The panel's frequency axis, as render draws it.
        from mdctgram_plot import render
        height = render.panel_height(1)
        y = render.TOP + height - 1 - round(cutoff / (RATE / 2) * (height - 1))
        row = slice(render.LEFT, render.LEFT + 200)
        self.assertGreater(marked[y, row].mean(), plain[y, row].mean() + 60)

    def test_the_same_numbers_beside_a_picture_of_blocks(self):
        """A long recording's report is made beside its picture, whose
        columns are blocks of frames (here a narrow picture), from the
        picture's own read: its numbers are those of the report alone, and
        of every row converted (the whole recording), in segments of 80
        frames, where holes are looked for segment by segment; also between
        --from at a frame that is no multiple of 8 and --to."""
        source = self.wav("source.wav", wideband(SECONDS, 1), wideband(SECONDS, 2))
        lame = self.encode(source, "lame.mp3", "-c:a", "libmp3lame", "-b:a", "128k")
        for start, stop in ((None, None), (0.5, 4.3)):
            with self.subTest(start=start, stop=stop):
                alone, beside, wide = (self.analysed(lame, start, stop, width, drawn)
                                       for width, drawn in ((40, False), (40, True),
                                                            (2000, True)))
                self.assertEqual(beside, alone)
                if start is None:
                    self.assertEqual(wide, alone)
                self.assertGreater(sum(band["holes"]
                                       for band in alone["channels"][0]["hole_bands"]), 0)

    def analysed(self, path, start, stop, width, drawn):
        from mdctgram_plot import conversion, pipeline, source
        opened = source.open_source(path, None, known_length=True)
        try:
            signals = [conversion.Signal(name, lambda frames, c=c: frames[:, c])
                       for c, name in enumerate(("left", "right"))]
            request = conversion.Request(signals, start=start, stop=stop, width=width,
                                         segment_rows=80)
            return pipeline.band_limit_of(opened, request, CONVERTER, drawn)[0]
        finally:
            opened.close()


def fabricated(rows, edge, hole=None):
    """Deep levels: content 60 dB over the 16-bit floor up to coefficient
    `edge`, the floor above it; a hole (group, first row, last row) at the
    floor where given."""
    loud = round(levels.level_of_db(levels.ROUNDING_FLOOR_DB + 60))
    floor = round(band_limit.mean_level_of_db(levels.ROUNDING_FLOOR_DB))  # its noise's mean level
    cells = np.full((rows, COEFFICIENTS), floor, dtype=np.uint16)
    cells[:, :edge + 1] = loud
    if hole is not None:
        group, first, last = hole
        cells[first:last, group * band_limit.GROUP:(group + 1) * band_limit.GROUP] = floor
    return cells


class AnalysisTest(unittest.TestCase):
    def analysed(self, cells):
        numbers = band_limit.BandLimit(["mono"], RATE)
        for start in range(0, len(cells), 1000):  # blocks as segments give them
            numbers.add(0, start, cells[start:start + 1000])
        return numbers.report()["channels"][0]

    def test_cutoff_is_the_highest_content_over_holes(self):
        """The cut-off is the last coefficient with content, not the first
        fall to the floor: a hole under it is a hole, not the edge. A hole
        as long as the recording is no hole (nothing around it in time)."""
        cases = [(None, 0), ((60, 1496, 1512), 2), ((60, 0, 3000), 0)]
        for hole, holes in cases:
            with self.subTest(hole=hole):
                channel = self.analysed(fabricated(3000, 1500, hole))
                self.assertEqual(channel["cutoff_hz"], round(1500.5 * RATE / 4096, 1))
                self.assertEqual(channel["cutoff_share"], 1.0)
                self.assertGreater(channel["shelf_db"], 55)
                self.assertEqual(channel["verdict"], "band-limited")
                self.assertAlmostEqual(channel["residual_over_16bit_db"], 0, delta=0.5)
                self.assertEqual(sum(b["holes"] for b in channel["hole_bands"]), holes)

    def test_top_and_quiet_rows(self):
        """Content to the top is full band; rows too quiet to tell on their
        own (22 dB over the floor) still show a cut together; content 5 dB
        over the floor, under the fall a cut needs, leaves nothing to tell."""
        def quiet(db):
            cells = fabricated(400, 1000)
            cells[:, :1001] = round(levels.level_of_db(levels.ROUNDING_FLOOR_DB + db))
            return cells

        for cells, verdict in ((fabricated(400, COEFFICIENTS - 1), "full-band"),
                               (quiet(22), "band-limited"), (quiet(5), "cannot-tell")):
            with self.subTest(verdict=verdict):
                self.assertEqual(self.analysed(cells)["verdict"], verdict)

    def test_the_floor_is_read_under_the_top(self):
        """A converter's anti-alias roll-off at the top of the band is not
        the recording's floor: content to 97 % of half the rate, silent
        above, has its own level as its floor."""
        channel = self.analysed(fabricated(400, int(COEFFICIENTS * 0.97)))
        self.assertEqual(channel["verdict"], "full-band")
        self.assertGreater(channel["floor_over_16bit_db"], 55)

    def test_a_hole_is_hole_db_deep_to_the_level(self):
        """A group is a hole where its mean level lies HOLE_DB or more under
        its surroundings': the least dip of its summed levels that reaches
        that is one, one level less is none, and a group at either end of
        the band, with nothing on one side, never is one. The same where
        the block is counted after a larger block of another signal (whose
        leftovers must not count)."""
        depth = band_limit.HOLE_DB / levels.DB_PER_LEVEL  # in levels
        group = band_limit.GROUP
        least = next(dip for dip in range(round(depth * group) - 2, round(depth * group) + 3)
                     if dip / group >= depth)
        loud = round(levels.level_of_db(levels.ROUNDING_FLOOR_DB + 80))
        cells = np.full((20, COEFFICIENTS), loud, dtype=np.uint16)

        def dip(row, at, by):
            """Group `at` of row `row` by `by` under the rest, summed."""
            lowered = np.full(group, loud - by // group)
            lowered[:by % group] -= 1
            cells[row, at * group:(at + 1) * group] = lowered

        last = COEFFICIENTS // group - 1
        dip(4, 30, least)  # rows 2 and 6 (HOLE_ROWS frames away) are whole
        dip(8, 30, least - 1)
        dip(12, 0, 2 * least)
        dip(12, last, 2 * least)
        every = band_limit.MEASURED_EVERY
        for larger in (None, np.full((60, COEFFICIENTS), loud // 2, dtype=np.uint16)):
            with self.subTest(after_a_larger_block=larger is not None):
                numbers = band_limit.BandLimit(["other", "mono"], RATE)
                if larger is not None:
                    larger[10:50:8] = 0  # digital silence too
                    numbers.add(0, 0, larger, every)
                numbers.add(1, 0, cells, every)
                holes = [band["holes"] for band in numbers.report()["channels"][1]["hole_bands"]]
                self.assertEqual(sum(holes), 1)
                self.assertEqual(holes.index(1), numbers.widths.band_of_group[30])


if __name__ == "__main__":
    unittest.main()
