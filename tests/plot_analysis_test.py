"""The measures' interface (mdctgram_plot.analysis): a measure registered
for a mode takes every signal of every recording of a segment together,
gets the signals it asks for beside those drawn, and its lines and JSON
land in the run's output. Run in this process, with a measure registered
here."""

import contextlib
import io
import json
import os
import sys
import unittest
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import CONVERTER, Fixtures, noise_and_tones  # noqa: E402
from mdctgram_plot import analysis, cli, conversion  # noqa: E402
from mdctgram_plot.geometry import COEFFICIENTS, SILENT_LEVEL  # noqa: E402

DIFFERENCE = "left minus right"


class Probe(analysis.Measure):
    """Counts, per segment, the recordings and signals it was handed and
    whether REFERENCE's two channels (the same samples) gave the same rows."""

    def __init__(self, context):
        super().__init__(context)
        self.segments = []

    def add(self, segment):
        shapes = [[rows.shape for rows in each] for each in segment.rows]
        alike = bool(np.array_equal(segment.rows[0][0], segment.rows[0][1]))
        self.segments.append((list(segment.names), shapes, alike))

    def report(self):
        return {"probe_rows": sum(shapes[0][0][0] for _, shapes, _ in self.segments)}

    def lines(self):
        return [f"probe: {len(self.segments)} segments"]


class Silence(analysis.Measure):
    """Asks for a signal that is not drawn: left minus right, digital
    silence where both channels hold the same samples."""

    def __init__(self, context):
        super().__init__(context)
        self.levels = set()
        self.rows = 0

    def extra_signals(self):
        return [conversion.Signal(DIFFERENCE,
                                  lambda frames: frames[:, 0] - frames[:, 1])]

    def add(self, segment):
        rows = segment.of(DIFFERENCE)
        self.levels |= set(np.unique(rows).tolist())
        self.rows += len(rows)

    def report(self):
        return {"difference_levels": sorted(self.levels), "difference_rows": self.rows}


class Registered(Fixtures):
    def run_in_process(self, mode, measure, *argv):
        """cli.main with `measure` attached to `mode` after its own; its
        status, standard output and the measure made for the run."""
        made = []

        def factory(context):
            made.append(measure(context))
            return made[-1]

        out = io.StringIO()
        with mock.patch.dict(analysis.ATTACHED, {mode: analysis.ATTACHED[mode] + [factory]}), \
                contextlib.redirect_stdout(out):
            status = cli.main(list(argv), CONVERTER)
        return status, out.getvalue(), made[0]

    def test_a_measure_takes_both_channels_of_both_recordings_together(self):
        """Each segment: REFERENCE's and AUDIO's rows of both channels, of
        one length; every row of the compared stretch once; the measure's
        line after the comparison's table and its key after the report's."""
        signal = noise_and_tones(3, seed=11)
        stereo = self.wav("stereo.wav", signal, signal)
        other = self.wav("other.wav", signal, 0.5 * signal)
        report = self.path("report.json")
        status, text, probe = self.run_in_process(
            "comparison", Probe, "--compare", stereo, other, self.path("out.png"),
            "--report", report)
        self.assertEqual(status, 0)
        self.assertGreater(len(probe.segments), 0)
        for names, shapes, alike in probe.segments:
            self.assertEqual(len(names), 2)
            self.assertEqual(len(shapes), 2)  # REFERENCE and AUDIO
            self.assertEqual(len({shape for each in shapes for shape in each}), 1, shapes)
            self.assertTrue(alike)
        with open(report, encoding="utf-8") as f:
            numbers = json.load(f)
        self.assertEqual(list(numbers)[-2:], ["channels", "probe_rows"])
        self.assertEqual(numbers["probe_rows"] * COEFFICIENTS,
                         numbers["channels"][0]["cells"])
        self.assertEqual(text.splitlines()[-1], f"probe: {len(probe.segments)} segments")

    def test_a_measure_gets_the_undrawn_signal_it_asks_for(self):
        """Drawn: the left channel alone; measured besides: left minus
        right, silent in every row, however the report is run (with its
        picture, every row converted; alone, only those it reads)."""
        signal = noise_and_tones(3, seed=12)
        stereo = self.wav("stereo.wav", signal, signal)
        for picture in (True, False):
            with self.subTest(picture=picture):
                report = self.path("report.json")
                outputs = [self.path("out.png")] if picture else []
                status, _, silence = self.run_in_process(
                    "band-limit", Silence, stereo, *outputs, "--channel", "left",
                    "--report", report)
                self.assertIn(status, (0, 3))
                self.assertEqual(silence.levels, {SILENT_LEVEL})
                self.assertGreater(silence.rows, 0)
                with open(report, encoding="utf-8") as f:
                    numbers = json.load(f)
                self.assertEqual([c["name"] for c in numbers["channels"]], ["left"])
                self.assertEqual(list(numbers)[-2:], ["difference_levels", "difference_rows"])


if __name__ == "__main__":
    unittest.main()
