"""mdctgram-plot --compare on pairs of recordings made here: the delay it
finds, the numbers it reports, the difference it draws, and how it refuses
what cannot be compared. Every conversion is the real mdctgram's; ffmpeg
and sox make the altered copies.

Run by CTest like plot_test.py (MDCTGRAM_PLOT in the environment).
"""

import json
import os
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import RATE, Fixtures, run, sine, write_wav  # noqa: E402
from mdctgram_plot import colormaps, compare, render  # noqa: E402

THIRD_OCTAVE = 2 ** (1 / 3)


def noise_and_tones(seconds, seed, rate=RATE):
    """White noise at -20 dBFS RMS under three tones: every band busy."""
    rng = np.random.default_rng(seed)
    noise = rng.normal(0, 0.1 * 32768, int(seconds * rate))
    return noise + sum(sine(seconds, hz, -20, rate) for hz in (440, 3000, 12000))


class Frames:
    """Mono samples in memory, read as the comparison reads a file."""

    def __init__(self, samples):
        self.samples = np.asarray(samples, dtype=np.int16)

    def __len__(self):
        return len(self.samples)

    def __getitem__(self, frames):
        return self.samples[frames][:, None]


def delayed(samples, delay):
    """The samples `delay` later (zeros first), or earlier (cut)."""
    if delay >= 0:
        return np.concatenate([np.zeros(delay), samples])
    return samples[-delay:]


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

    def wav(self, name, *channels, rate=RATE):
        path = self.path(name)
        write_wav(path, list(channels), rate)
        return path


class Alignment(Comparing):
    def test_identical_recordings_have_no_delay_no_difference_and_no_low_pass(self):
        signal = noise_and_tones(4, seed=1)
        reference = self.wav("reference.wav", signal)
        result, report = self.compare(reference, self.wav("copy.wav", signal))
        self.assertEqual(result.stdout.splitlines()[0], "delay: 0 samples (0.00 ms)")
        channel = report["channels"][0]
        self.assertEqual(channel["identical_share"], 1.0)
        self.assertIsNone(channel["low_pass_hz"])
        self.assertEqual({band["median_difference_db"] for band in channel["bands"]}, {0.0})

    def test_the_delay_is_found_with_its_sign_and_the_overlap_is_compared(self):
        """AUDIO padded with 1,234 zeros is 1,234 samples late; compared
        after the shift, every cell is identical (a shift the wrong way,
        or none, leaves few)."""
        signal = noise_and_tones(4, seed=2)
        original = self.wav("original.wav", signal)
        padded = self.wav("padded.wav", delayed(signal, 1234))
        cases = [  # reference, audio, options, delay line, identical share
            (original, padded, [], "delay: 1234 samples (27.98 ms)", 1.0),
            (padded, original, [], "delay: -1234 samples (-27.98 ms)", 1.0),
            (original, padded, ["--delay", "1234"], "delay: 1234 samples (27.98 ms)", 1.0),
            (original, padded, ["--delay", "0"], "delay: 0 samples (0.00 ms)", None),
        ]
        for reference, audio, options, line, share in cases:
            with self.subTest(reference=os.path.basename(reference), options=options):
                result, report = self.compare(reference, audio, *options)
                self.assertEqual(result.stdout.splitlines()[0], line)
                identical = report["channels"][0]["identical_share"]
                if share is None:
                    self.assertLess(identical, 0.5)
                else:
                    self.assertEqual(identical, share)

    def test_the_estimate_reaches_a_second_either_way_and_gives_up_on_silence(self):
        signal = np.random.default_rng(3).normal(0, 1000, 3 * RATE)
        with ThreadPoolExecutor(2) as pool:
            for delay in (-RATE, -1, 0, 1, 777, RATE):
                with self.subTest(delay=delay):
                    found, strength = compare.estimate_delay(
                        Frames(signal), Frames(delayed(signal, delay)), RATE, pool)
                    self.assertEqual(found, delay)
                    self.assertGreater(strength, 0.5)
            self.assertIsNone(compare.estimate_delay(Frames(signal), Frames(np.zeros(RATE)),
                                                     RATE, pool))

    def test_unrelated_recordings_are_said_to_hardly_correlate(self):
        noises = [np.random.default_rng(seed).normal(0, 3000, 2 * RATE) for seed in (4, 5)]
        result, _ = self.compare(self.wav("one.wav", noises[0]), self.wav("other.wav", noises[1]))
        self.assertIn("hardly correlate", result.stderr)


class Numbers(Comparing):
    def test_a_steep_low_pass_at_8_khz_is_found_and_measured(self):
        reference = self.wav("noise.wav", noise_and_tones(4, seed=6))
        filtered = self.path("filtered.wav")
        subprocess.run(["sox", reference, filtered, "sinc", "-8000"], check=True)
        _, report = self.compare(reference, filtered)
        channel = report["channels"][0]
        self.assertGreaterEqual(channel["low_pass_hz"], 8000 / THIRD_OCTAVE)
        self.assertLessEqual(channel["low_pass_hz"], 8000 * THIRD_OCTAVE)
        for band in channel["bands"]:
            with self.subTest(band=band["nominal_hz"]):
                if band["low_hz"] >= 8000 * THIRD_OCTAVE:
                    self.assertLessEqual(band["median_difference_db"], -20)
                elif 100 <= band["nominal_hz"] <= 5000:
                    self.assertLessEqual(abs(band["median_difference_db"]), 1.0)

    def test_an_mp3_at_96_kbits_shows_its_low_pass_and_its_delay(self):
        left, right = noise_and_tones(6, seed=7), noise_and_tones(6, seed=8)
        reference = self.wav("stereo.wav", left, right)
        mp3 = self.encode(reference, "stereo.mp3", "-codec:a", "libmp3lame", "-b:a", "96k")
        result, report = self.compare(reference, mp3)
        delay = report["delay_samples"]
        self.assertEqual(result.stdout.splitlines()[0],
                         f"delay: {delay} samples ({delay / RATE * 1000:.2f} ms)")
        self.assertEqual([c["name"] for c in report["channels"]], ["left", "right"])
        for channel in report["channels"]:
            with self.subTest(channel["name"]):
                self.assertIsNotNone(channel["low_pass_hz"])
                self.assertGreaterEqual(channel["low_pass_hz"], 10000)
                self.assertLessEqual(channel["low_pass_hz"], 20000)

    def test_third_octaves_hold_the_coefficients_of_their_frequencies(self):
        bands = compare.third_octaves(RATE, 2048)
        self.assertEqual([b.nominal for b in bands][:3], [50, 63, 80])
        self.assertEqual(bands[-1].nominal, 20000)
        self.assertEqual(bands[-1].end_bin, 2048)
        centres = (np.arange(2048) + 0.5) * RATE / 4096
        for band in bands:
            inside = np.nonzero((centres >= band.low) & (centres < band.high))[0]
            if band is bands[-1]:
                inside = np.nonzero(centres >= band.low)[0]
            with self.subTest(band=band.nominal):
                self.assertEqual((band.first_bin, band.end_bin),
                                 (inside[0], inside[-1] + 1) if len(inside) else
                                 (band.first_bin, band.first_bin))

    def test_band_maxima_of_the_mirrored_image_match_the_whole_rows(self):
        """The upper band's image holds coefficient 2047 - j in column j:
        its bands, read right to left, give the same maxima as the rows of
        all 2048 coefficients in order."""
        rows = np.random.default_rng(9).integers(0, 256, (40, 2048), dtype=np.uint8)
        bands = compare.third_octaves(RATE, 2048)
        levels = compare.BandLevels(40, bands)
        levels.add((rows[:, :1024], None), 0, bands)
        levels.add((rows[:, 1024:][:, ::-1].copy(), None), 1, bands)
        expected = np.stack([rows[:, b.first_bin:b.end_bin].max(axis=1, initial=0)
                             for b in bands], axis=1)
        np.testing.assert_array_equal(levels.native, expected)

    def test_saturated_cells_are_identical_only_where_their_quiet_levels_are(self):
        """Both images saturate in coefficient 0 of a row (below the first
        band) and in coefficient 700 of another; their quiet images differ
        in the first of these cells, and in one where neither saturates."""
        native = np.full((8, 1024), 40, dtype=np.uint8)
        native[3, 0] = native[6, 700] = 255
        ref_quiet = np.full_like(native, 9)
        audio_quiet = ref_quiet.copy()
        audio_quiet[3, 0] = 10
        audio_quiet[5, 5] = 10  # not saturated: no say
        bands = compare.third_octaves(RATE, 1024)
        statistics = compare.Statistics(1, bands, True, 0.0)
        segment = compare.SegmentCounts(bands, 8)
        segment.add(0, (native, ref_quiet), (native.copy(), audio_quiet))
        statistics.add_segment(0, segment)
        self.assertEqual((statistics.identical[0], statistics.cells[0]), (8 * 1024 - 1, 8 * 1024))

    def test_the_low_pass_is_the_lowest_band_from_which_on_all_fall_20_db(self):
        def bands(*counts):  # (rows 20 dB above the floor, of those 20 dB under)
            return [{"low_hz": 1000.0 * (n + 1), "rows_20db_above_floor": loud,
                     "of_those_20db_under": under} for n, (loud, under) in enumerate(counts)]

        cases = [
            (bands((10, 0), (10, 9), (10, 10)), 2000.0),
            (bands((10, 9), (10, 0), (10, 10)), 3000.0),  # a band passes again: not below it
            (bands((10, 0), (10, 9), (0, 0)), 2000.0),  # a band with nothing loud: no say
            (bands((10, 9), (10, 5)), None),  # half is not most
            (bands((10, 9), (0, 0)), 1000.0),
            (bands((0, 0), (0, 0)), None),
        ]
        for counts, expected in cases:
            with self.subTest(counts=counts):
                self.assertEqual(compare.low_pass(counts), expected)


class Picture(Comparing):
    def test_the_difference_is_coloured_around_zero_and_silence_is_neutral(self):
        floor = -65.3
        # One column of pixels, lowest frequency first: AUDIO minus
        # REFERENCE is silent, 0, +30, -30 and +25.3 dB.
        reference = np.array([[floor, -20.0, -20.0, -20.0, floor]])
        audio = np.array([[floor, -20.0, 10.0, -50.0, -40.0]])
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
            ([stereo, "--report", self.path("r.json")], 2, "--report belongs to --compare"),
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
