"""mdctgram-plot --compare on pairs of recordings made here: the delay it
finds, the numbers it reports, the difference it draws, and how it refuses
what cannot be compared. Every conversion is the real mdctgram's; ffmpeg
and sox make the altered copies.

Run by CTest like plot_test.py (MDCTGRAM_PLOT in the environment). The
measures themselves are tested on their own (plot_measures_test.py); these
tests hold the comparison's wiring: conversions, alignment, report.
"""

import json
import os
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import RATE, Fixtures, delayed, noise_and_tones, run, sine  # noqa: E402
from mdctgram_plot import colormaps, render  # noqa: E402

THIRD_OCTAVE = 2 ** (1 / 3)


class Comparing(Fixtures):
    def compare(self, reference, audio, *options):
        """Runs a comparison; returns its result and its JSON report."""
        out, report = self.path("out.png"), self.path("report.json")
        result = run("--compare", reference, audio, out, "--report", report, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as picture:
            self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")
        with open(report, encoding="utf-8") as f:
            return result, json.load(f)


class Alignment(Comparing):
    def test_identical_recordings_have_no_delay_no_difference_and_no_low_pass(self):
        signal = noise_and_tones(4, seed=1)
        reference = self.wav("reference.wav", signal)
        _, report = self.compare(reference, self.wav("copy.wav", signal))
        self.assertEqual(report["delay_samples"], 0)
        channel = report["channels"][0]
        self.assertEqual(channel["identical_share"], 1.0)
        self.assertEqual(channel["identical_share_above_floor"], 1.0)
        self.assertEqual(channel["low_pass"], "none")
        self.assertEqual({band["median_difference_db"] for band in channel["bands"]}, {0.0})

    def test_the_delay_is_found_with_its_sign_and_the_overlap_is_compared(self):
        """AUDIO padded with zeros is that many samples late; compared after
        the shift, every cell is identical (a shift the wrong way, or none,
        leaves few). 1.5 s lies within the search's default reach of 5 s."""
        signal = noise_and_tones(6, seed=2)
        original = self.wav("original.wav", signal)
        padded = self.wav("padded.wav", delayed(signal, 1234))
        late = self.wav("late.wav", delayed(signal, int(1.5 * RATE)))
        cases = [  # reference, audio, options, delay, identical share
            (original, padded, [], 1234, 1.0),
            (padded, original, [], -1234, 1.0),
            (original, late, [], int(1.5 * RATE), 1.0),
            (original, padded, ["--delay", "1234"], 1234, 1.0),
            (original, padded, ["--delay", "0"], 0, None),
        ]
        for reference, audio, options, delay, share in cases:
            with self.subTest(audio=os.path.basename(audio), options=options):
                result, report = self.compare(reference, audio, *options)
                self.assertEqual(report["delay_samples"], delay)
                self.assertIn(str(delay), result.stdout.splitlines()[0])
                identical = report["channels"][0]["identical_share"]
                if share is None:
                    self.assertLess(identical, 0.5)
                else:
                    self.assertEqual(identical, share)

    def test_an_inverted_copy_is_said_inverted_and_unrelated_ones_unreliable(self):
        noises = [np.random.default_rng(seed).normal(0, 3000, 2 * RATE) for seed in (4, 5)]
        one = self.wav("one.wav", noises[0])
        result, report = self.compare(one, self.wav("inverted.wav", -noises[0]))
        self.assertTrue(report["inverted_polarity"])
        self.assertIn("invert", result.stdout.splitlines()[0])
        self.assertGreater(report["channels"][0]["identical_share"], 0.99)
        result, report = self.compare(one, self.wav("other.wav", noises[1]))
        self.assertEqual(report["delay_status"], "unreliable")
        self.assertIn("unreliable", result.stdout.splitlines()[0])


class Numbers(Comparing):
    def test_a_steep_low_pass_at_8_khz_is_found_and_measured(self):
        reference = self.wav("noise.wav", noise_and_tones(4, seed=6))
        filtered = self.path("filtered.wav")
        subprocess.run(["sox", reference, filtered, "sinc", "-8000"], check=True)
        _, report = self.compare(reference, filtered)
        channel = report["channels"][0]
        self.assertEqual(channel["low_pass"], "found")
        self.assertGreaterEqual(channel["low_pass_hz"], 8000 / THIRD_OCTAVE)
        self.assertLessEqual(channel["low_pass_hz"], 8000 * THIRD_OCTAVE)
        for band in channel["bands"]:
            with self.subTest(band=band["nominal_hz"]):
                if band["low_hz"] >= 8000 * THIRD_OCTAVE:
                    self.assertLessEqual(band["median_difference_db"], -40)
                elif 100 <= band["nominal_hz"] <= 5000:
                    self.assertLessEqual(abs(band["median_difference_db"]), 1.0)

    def test_an_mp3_at_96_kbits_shows_its_low_pass_per_channel(self):
        left, right = noise_and_tones(6, seed=7), noise_and_tones(6, seed=8)
        reference = self.wav("stereo.wav", left, right)
        mp3 = self.encode(reference, "stereo.mp3", "-codec:a", "libmp3lame", "-b:a", "96k")
        _, report = self.compare(reference, mp3)
        self.assertEqual([c["name"] for c in report["channels"]], ["left", "right"])
        for channel in report["channels"]:
            with self.subTest(channel["name"]):
                self.assertEqual(channel["low_pass"], "found")
                self.assertGreaterEqual(channel["low_pass_hz"], 10000)
                self.assertLessEqual(channel["low_pass_hz"], 17000)


class Picture(Comparing):
    def test_the_difference_is_coloured_around_zero_and_silence_is_neutral(self):
        floor = -120.0  # the bottom of the colour bar
        # One column of pixels, lowest frequency first: AUDIO minus
        # REFERENCE is silent, 0, +30, -30 and +25.3 dB.
        reference = np.array([[-np.inf, -20.0, -20.0, -20.0, floor - 10]])
        audio = np.array([[floor + 9, -20.0, 10.0, -50.0, -94.7]])
        table = colormaps.lookup_table(colormaps.DIFFERENCE)
        pixels = np.asarray(render.difference_pixels(reference, audio, floor, 30, table))
        self.assertEqual([tuple(p) for p in pixels[::-1, 0]],
                         [render.SILENT, tuple(table[128]), tuple(table[255]), tuple(table[0]),
                          tuple(table[235])])

    def test_a_good_comparison_draws_three_panels_per_channel(self):
        signal = noise_and_tones(2, seed=10)
        reference = self.wav("reference.wav", signal, signal)
        out = self.path("two.png")
        result = run("--compare", reference, reference, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        single = self.path("one.png")
        self.assertEqual(run(reference, single).returncode, 0)
        from PIL import Image
        with Image.open(out) as two, Image.open(single) as one:
            self.assertEqual(two.width, one.width)
            self.assertGreater(two.height, one.height)


class Refusals(Comparing):
    def test_what_cannot_be_compared_is_refused_with_one_line(self):
        stereo = self.wav("stereo.wav", sine(1, 1000, -20), sine(1, 2000, -20))
        mono = self.wav("mono.wav", sine(1, 1000, -20))
        text = self.path("notes.mp3")
        with open(text, "w") as f:
            f.write("this is no audio\n")
        cases = [  # argv, status, what the message holds
            (["--compare", stereo, mono], 1, "stereo.wav has 2 channels and "),
            (["--compare", stereo, mono, "--channel", "right"], 2, "has 1 channel"),
            (["--compare", stereo, text], 1, "notes.mp3"),
            (["--compare", "-", "-", "--rate", "8000"], 2, "not both"),
            ([stereo, "--delay", "5"], 2, "--delay belongs to --compare"),
        ]
        for argv, status, message in cases:
            with self.subTest(argv=argv):
                out, report = self.path("out.png"), self.path("r.json")
                positional = argv[:3] if argv[0] == "--compare" else argv[:1]
                result = run(*positional, out, *argv[len(positional):])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(report))
        result = run("--compare", stereo, mono, self.path("out.png"), "--delay", "later")
        self.assertEqual(result.returncode, 2)
        self.assertTrue(result.stderr.endswith("argument --delay: 'later' is neither auto nor "
                                               "a whole number of samples\n"), result.stderr)

    def test_comparable_channels_of_different_files_and_rates_are_compared(self):
        signal = noise_and_tones(3, seed=11)
        stereo = self.wav("stereo.wav", signal, signal)
        mono = self.path("mono48k.wav")
        subprocess.run(["sox", stereo, "-r", "48000", "-c", "1", mono], check=True)
        result, report = self.compare(stereo, mono, "--channel", "mix")
        self.assertIn("resampled from 48000 Hz to 44100 Hz", result.stderr)
        self.assertEqual(report["rate_hz"], RATE)
        self.assertLessEqual(abs(report["delay_samples"]), 2)
        middle = [b for b in report["channels"][0]["bands"] if 200 <= b["nominal_hz"] <= 5000]
        for band in middle:
            self.assertLessEqual(abs(band["median_difference_db"]), 1.0, band)


if __name__ == "__main__":
    unittest.main()
