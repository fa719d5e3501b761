"""The interactive page's readout and axes, read as a user reads them, with
no browser: the script of a page mdctgram-plot wrote runs under Node
(tests/page_in_node.js), reads out plot pixels and draws the axes of views
zoomed to single cells and out to many.

The expectations come from the documented geometry alone: frame k is read
and labelled at its centre, (400 k + 2048) / rate, coefficient b at
(b + 1/2) rate / 4096, and the frame a pixel shows is the one whose span
of the plot holds it. The recording is digital silence up to a tone, so
the first frame that holds the tone's first sample says which frame a
label stands on.
"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import Fixtures, run, write_wav  # noqa: E402

HARNESS = os.path.join(os.path.dirname(__file__), "page_in_node.js")
RATE = 44100
HOP, FRAME, HALF = 400, 4096, 2048
TONE_BIN = 300
ONSET = 50000  # the tone's first sample
FIRST_LOUD = -(-(ONSET - FRAME + 1) // HOP)  # the first frame holding it
READING = re.compile(r"frame (\d+) at ([0-9.]+) s · coefficient (\d+) at ([0-9.]+) Hz · "
                     r"(digital silence|−?[0-9.]+ dBFS)$")


def centre_time(k):
    return (HOP * k + HALF) / RATE


def centre_hz(b):
    return (b + 0.5) * RATE / FRAME


def seconds_of(label):
    return float(label.removesuffix(" s"))


def hz_of(label):
    number, unit = label.split(" ")
    return float(number) * (1000 if unit == "kHz" else 1)


@unittest.skipUnless(shutil.which("node"), "needs node to run the page's script")
class PageReadout(Fixtures):
    @classmethod
    def setUpClass(cls):
        cls.shared = Fixtures()
        cls.shared.setUp()
        samples = np.zeros(3 * RATE)
        t = np.arange(len(samples) - ONSET) / RATE
        samples[ONSET:] = 3277 * np.sin(2 * np.pi * centre_hz(TONE_BIN) * t + np.pi / 4)
        wav = cls.shared.path("tone.wav")
        write_wav(wav, [samples])
        cls.page = cls.shared.path("tone.html")
        result = run(wav, cls.page)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        cls.shared.tearDown()

    def views(self, *views):
        path = self.path("views.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(views, f)
        result = subprocess.run(["node", HARNESS, self.page, path], capture_output=True,
                                text=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_single_cells_read_and_labelled_at_their_centres(self):
        """20 pixels a frame and a coefficient: every readout and label
        names the frame and coefficient under it at its centre."""
        width, height = 600, 400
        u0, v0 = FIRST_LOUD - 3, TONE_BIN - 2
        rows, bins = width // 20, height // 20
        points = [[20 * i + 10, 20 * j + 10] for i in range(0, rows, 3) for j in range(0, bins, 3)]
        zoomed = {"width": width, "height": height, "u0": u0, "u1": u0 + rows, "v0": v0,
                  "v1": v0 + bins, "points": points}
        few = dict(zoomed, u1=u0 + 5, v1=v0 + 5, points=[])  # few enough for a tick each
        read, labelled = self.views(zoomed, few)
        for (x, y), text in zip(points, read["readouts"]):
            with self.subTest(x=x, y=y):
                frame, seconds, coefficient, hz, level = READING.search(text).groups()
                k, b = u0 + x // 20, v0 + (height - 1 - y) // 20
                self.assertEqual((int(frame), int(coefficient)), (k, b), text)
                self.assertAlmostEqual(float(seconds), centre_time(k), delta=0.00005)
                self.assertAlmostEqual(float(hz), centre_hz(b), delta=0.05)
                self.assertEqual(level == "digital silence", k < FIRST_LOUD, text)
        self.assertEqual(len(labelled["time"]), 5)
        self.assertEqual(len(labelled["frequency"]), 5)
        for label, x in labelled["time"]:
            k = u0 + math.floor(x / width * 5)
            self.assertAlmostEqual(seconds_of(label), centre_time(k), delta=0.00005, msg=label)
        for label, y in labelled["frequency"]:
            b = v0 + math.floor((height - y) / height * 5)
            self.assertAlmostEqual(hz_of(label), centre_hz(b), delta=0.05, msg=label)

    def test_whole_recording_labelled_at_the_frames_under_the_ticks(self):
        """Zoomed out, a tick's time is that of its place on the rows' axis,
        within the half pixel its tick is rounded to."""
        width, height = 600, 400
        rows = -(-3 * RATE // HOP)
        whole = {"width": width, "height": height, "u0": 0, "u1": rows, "v0": 0, "v1": 2048,
                 "points": []}
        labelled = self.views(whole)[0]
        self.assertGreaterEqual(len(labelled["time"]), 3)
        for label, x in labelled["time"]:
            frame = x / width * rows - 0.5  # the frame whose centre is at x, fractional
            self.assertLessEqual(abs(seconds_of(label) - centre_time(frame)),
                                 (0.5 * rows / width * HOP + 1) / RATE, label)


if __name__ == "__main__":
    unittest.main()
