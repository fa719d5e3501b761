"""The comparison's numbers (mdctgram_plot.analysis: delay and comparison) on recordings made
here: the delay and its reliability, the low-pass, the third octaves'
medians and the identical cells. Rows are the real mdctgram's deep output;
sox and ffmpeg make the filtered and encoded copies.

Run by CTest with MDCTGRAM (the converter) in the environment; the
helpers it shares with the other front-end suites are plot_support's.
"""

import os
import subprocess
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import RATE, Fixtures, converted, delayed, read_wav  # noqa: E402
from mdctgram_plot import levels  # noqa: E402
from mdctgram_plot.analysis import comparison, delay as delays  # noqa: E402
from mdctgram_plot.analysis import bands as third_octave_bands  # noqa: E402

THIRD_OCTAVE = 10 ** 0.1
# White noise of this rms (16-bit steps) gives coefficients of -70 dBFS rms:
# 62.51 dB under full scale for an rms of 1000.
NOISE_RMS_AT_MINUS_70 = 1000 * 10 ** ((-70 + 62.51) / 20)


def music_like(seconds, seed, rate=RATE):
    """Noise whose coefficients lie 70 dB under full scale, as music's
    quiet parts do, under notes of a quarter second at -20 dBFS, each at
    another frequency (100 Hz to 6 kHz): no lag but the true one lines the
    notes up."""
    rng = np.random.default_rng(seed)
    count = int(seconds * rate)
    note = rate // 4
    t = np.arange(note) / rate
    envelope = np.sin(np.pi * np.arange(note) / note) ** 2
    notes = np.concatenate([envelope * np.sin(2 * np.pi * hz * t)
                            for hz in rng.uniform(100, 6000, count // note + 1)])
    return rng.normal(0, NOISE_RMS_AT_MINUS_70, count) + 3277 * notes[:count]


class Folder(Fixtures):
    def compare(self, reference, audio, delay=None):
        """The report on two recordings (sample frames) as the front-end
        makes it: AUDIO aligned by the delay found (inverted where it says
        so), each channel's rows added in blocks from two threads."""
        if delay is None:
            delay = delays.estimate_delay(reference, audio, RATE)
        audio = delayed(audio, -delay.lag) * (-1 if delay.inverted else 1)
        count = min(len(reference), len(audio))
        numbers = comparison.ComparisonNumbers(reference.shape[1], RATE)
        with ThreadPoolExecutor(2) as pool:
            for channel in range(reference.shape[1]):
                rows = [converted(r[:count, channel], self.dir) for r in (reference, audio)]
                starts = range(0, len(rows[0]), 99)
                list(pool.map(lambda s: numbers.add(channel, rows[0][s:s + 99],
                                                    rows[1][s:s + 99], s), starts))
        names = ["left", "right"][:reference.shape[1]]
        return numbers.report(names, delay, count)


class Delay(unittest.TestCase):
    def test_the_delay_its_polarity_and_whether_it_can_be_trusted(self):
        """Delays beyond the old search of a second, both ways; inversion;
        and the cases where the best lag is no delay at all: one outside
        the search, unrelated noise, a loop that repeats every half second
        (every repeat correlates as well), silence."""
        signal = music_like(4, seed=1)
        noise = np.random.default_rng(2).normal(0, 3000, 4 * RATE)
        loop = np.tile(noise[:RATE // 2], 8)
        cases = [  # name, reference, audio, status, lag (None: any), inverted
            ("1.5 s late", signal, delayed(signal, 66150), "found", 66150, False),
            ("0.7 s early", signal, delayed(signal, -30870), "found", -30870, False),
            ("inverted", signal, -delayed(signal, 1234), "found", 1234, True),
            ("7 s late", signal, delayed(signal, 7 * RATE), "unreliable", None, False),
            ("unrelated", signal, noise, "unreliable", None, False),
            ("a loop", loop, delayed(loop, 1234), "unreliable", None, False),
            ("silent", signal, np.zeros(RATE), "unreliable", 0, False),
        ]
        for name, reference, audio, status, lag, inverted in cases:
            with self.subTest(name):
                found = delays.estimate_delay(reference, audio, RATE)
                self.assertEqual((found.status, found.inverted), (status, inverted), found)
                if lag is not None:
                    self.assertEqual(found.lag, lag)
                if status == "found":
                    self.assertGreater(abs(found.correlation), 0.95)
                else:
                    self.assertTrue(found.reason)

    def test_the_search_reaches_as_far_as_asked_and_no_further(self):
        signal = music_like(3, seed=3)
        audio = delayed(signal, 2 * RATE)
        for reach, status in ((1.0, "unreliable"), (2.5, "found")):
            with self.subTest(max_delay_s=reach):
                found = delays.estimate_delay(signal[:, None], audio[:, None], RATE, reach)
                self.assertEqual(found.status, status)

    def test_lines_say_what_was_found(self):
        cases = [
            (delays.DelayEstimate(1234, 0.98, "found", max_delay_s=5.0),
             "delay: 1234 samples (27.98 ms)"),
            (delays.DelayEstimate.given(-441), "delay: -441 samples (-10.00 ms)"),
            (delays.DelayEstimate(1234, -0.97, "found", inverted=True, max_delay_s=5.0),
             "delay: 1234 samples (27.98 ms), inverted polarity (correlation -0.97): AUDIO "
             "compared inverted"),
            (delays.DelayEstimate(7, 0.05, "unreliable", reason="weak", max_delay_s=5.0),
             "delay unreliable: weak; compared at 7 samples (0.16 ms); set it with --delay N"),
        ]
        for delay, line in cases:
            with self.subTest(delay.status):
                self.assertEqual(delays.delay_line(delay, RATE), line)


class Numbers(Folder):
    def test_a_steep_low_pass_at_8_khz_and_the_bands_it_removed(self):
        """The cut is found at a coefficient within a third octave of 8 kHz
        (not a band's edge), the bands above it read how deep they went
        (about 60 dB: the noise's height above the floor, sox's dither
        included), not how far REFERENCE was above a shallower floor."""
        reference = self.wav("noise.wav", music_like(4, seed=4))
        filtered = self.path("filtered.wav")
        subprocess.run(["sox", reference, filtered, "sinc", "-8000"], check=True)
        report = self.compare(read_wav(reference), read_wav(filtered))
        self.assertEqual(report["delay_status"], "found")
        channel = report["channels"][0]
        self.assertEqual(channel["low_pass"], "found")
        self.assertGreaterEqual(channel["low_pass_hz"], 8000 / THIRD_OCTAVE)
        self.assertLessEqual(channel["low_pass_hz"], 8000 * THIRD_OCTAVE)
        self.assertNotIn(channel["low_pass_hz"], [round(b["low_hz"], 1)
                                                  for b in channel["bands"]])
        for band in channel["bands"]:
            with self.subTest(band=band["nominal_hz"]):
                if band["low_hz"] >= 8000 * THIRD_OCTAVE:
                    self.assertLessEqual(band["median_difference_db"], -50)
                    self.assertGreater(band["share_20db_under"], 0.99)
                elif 100 <= band["nominal_hz"] <= 5000:
                    self.assertLessEqual(abs(band["median_difference_db"]), 0.5)

    def test_an_mp3_at_96_kbits_shows_its_low_pass(self):
        left, right = music_like(4, seed=5), music_like(4, seed=6)
        reference = self.wav("stereo.wav", left, right)
        mp3, decoded = self.path("stereo.mp3"), self.path("decoded.wav")
        for command in (["-i", reference, "-codec:a", "libmp3lame", "-b:a", "96k", mp3],
                        ["-i", mp3, "-acodec", "pcm_s16le", decoded]):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *command], check=True)
        report = self.compare(read_wav(reference), read_wav(decoded))
        self.assertEqual(report["delay_status"], "found")
        for channel in report["channels"]:
            with self.subTest(channel["name"]):
                self.assertEqual(channel["low_pass"], "found")
                self.assertGreaterEqual(channel["low_pass_hz"], 10000)
                self.assertLessEqual(channel["low_pass_hz"], 17000)
                sixteen = [b for b in channel["bands"] if b["nominal_hz"] == 16000][0]
                self.assertLessEqual(sixteen["median_difference_db"], -30)

    def test_none_only_where_reference_had_something_to_lose(self):
        """A copy of a full-band recording: no low-pass, every band 0 dB.
        A recording with nothing above 10 kHz (but the floor) against itself:
        the low-pass cannot be told, and the bands up there have no median
        (None, not 0)."""
        full = music_like(3, seed=7)
        reference = self.wav("full.wav", full)
        narrow = self.path("narrow.wav")
        subprocess.run(["sox", reference, narrow, "sinc", "-9000"], check=True)
        for name, path, outcome in (("full band", reference, "none"),
                                    ("nothing above 10 kHz", narrow, "cannot tell")):
            with self.subTest(name):
                samples = read_wav(path)
                report = self.compare(samples, samples.copy(),
                                      delays.DelayEstimate.given(0))
                channel = report["channels"][0]
                self.assertEqual((channel["low_pass"], channel["low_pass_hz"]), (outcome, None))
                self.assertEqual(channel["identical_share_above_floor"], 1.0)
                for band in channel["bands"]:
                    told = band["low_hz"] < 9000 or outcome == "none"
                    self.assertEqual(band["median_difference_db"], 0.0 if told else None,
                                     band)
                table = "\n".join(comparison.summary(report))
                self.assertIn(f"low-pass{' ' * 20}", table)
                self.assertIn(outcome, table.splitlines()[3])

    def test_identical_cells_are_counted_above_the_floor(self):
        """Rows at the floor alike in both, ten loud cells of which AUDIO
        changed four: the headline share is 6 of 10, not nearly all."""
        floor = round(levels.level_of_db(comparison.ROUNDING_FLOOR_DB))
        loud = round(levels.level_of_db(-40))
        reference = np.full((20, comparison.COEFFICIENTS), floor, dtype=np.uint16)
        reference[3, 100:110] = loud
        audio = reference.copy()
        audio[3, 100:104] = loud - 1
        numbers = comparison.ComparisonNumbers(1, RATE)
        numbers.add(0, reference, audio)
        channel = numbers.report(["mono"], delays.DelayEstimate.given(0), 8000)["channels"][0]
        self.assertEqual((channel["identical_above_floor"], channel["cells_above_floor"]), (6, 10))
        self.assertEqual(channel["identical_cells"], reference.size - 4)

    def test_digital_silence_reads_as_deep_as_the_floor(self):
        """AUDIO all exact zeros against cells at -70 dBFS: every band
        63.3 dB down (where the floor lies), not the histograms' end."""
        reference = np.full((40, comparison.COEFFICIENTS), round(levels.level_of_db(-70)),
                            dtype=np.uint16)
        numbers = comparison.ComparisonNumbers(1, RATE)
        numbers.add(0, reference, np.zeros_like(reference))
        channel = numbers.report(["mono"], delays.DelayEstimate.given(0),
                                 16000)["channels"][0]
        for band in channel["bands"]:
            self.assertAlmostEqual(band["median_difference_db"],
                                   comparison.ROUNDING_FLOOR_DB + 70, delta=0.2)
            self.assertEqual(band["share_20db_under"], 1.0)

    def test_cells_under_the_floor_never_tell_whatever_audio_holds(self):
        """Counts per coefficient over 160 rows (40 counted, in two blocks
        and more), where REFERENCE is digital silence or just under the
        floor and AUDIO loud or at the top of the scale: those cells are
        quiet (AUDIO's level, held at the histograms' top, is its floor
        there), never told; cells over every step whose AUDIO is silent
        fell at every step; cells at the second step tell at two."""
        floor = comparison.FLOOR_LEVEL
        top = floor + comparison.REACH_LEVELS
        loud = round(levels.level_of_db(-40))
        second = comparison.TELL_STEP_LEVELS[1]
        cases = [  # REFERENCE, AUDIO, told per step, fell per step, quiet AUDIO level
            (0, loud, [0, 0, 0, 0], [0, 0, 0, 0], loud),
            (floor - 1, 65535, [0, 0, 0, 0], [0, 0, 0, 0], top),
            (loud, 0, [1, 1, 1, 1], [1, 1, 1, 1], None),
            (second, second, [1, 1, 0, 0], [0, 0, 0, 0], None),
        ]
        rows, counted = 160, 40
        width = comparison.COEFFICIENTS // len(cases)
        reference = np.empty((rows, comparison.COEFFICIENTS), dtype=np.uint16)
        audio = np.empty_like(reference)
        for index, (ref, aud, _, _, _) in enumerate(cases):
            reference[:, index * width:(index + 1) * width] = ref
            audio[:, index * width:(index + 1) * width] = aud
        numbers = comparison.ComparisonNumbers(1, RATE)
        numbers.add(0, reference, audio)
        counts = numbers.totals[0]
        for index, (ref, aud, told, fell, quiet_level) in enumerate(cases):
            column = index * width
            with self.subTest(reference=ref, audio=aud):
                self.assertEqual(list(counts.told[:, column]), [counted * t for t in told])
                self.assertEqual(list(counts.fallen[:, column]), [counted * f for f in fell])
                held = min(ref, top)
                level = min(max(aud, floor), top)
                self.assertEqual(list(counts.reference_sum[:, column]),
                                 [counted * t * held for t in told])
                self.assertEqual(list(counts.audio_sum[:, column]),
                                 [counted * t * level for t in told])
                quiet = 0 if quiet_level is None else counted
                self.assertEqual((counts.quiet[column], counts.quiet_audio_sum[column]),
                                 (quiet, quiet * (quiet_level or 0)))
        told_cells = counted * width * 2  # the last two cases' columns, all in bands
        self.assertEqual(int(counts.differences.sum()), told_cells)
        self.assertEqual(counts.identical, rows * width)


class LowPass(unittest.TestCase):
    def test_the_stretch_to_the_top_in_which_every_coefficient_with_a_say_fell(self):
        def counts(*spans):
            """Cells that can tell, and fell, per coefficient: (first, end,
            told, fell) spans over all 2048."""
            told = np.zeros(comparison.COEFFICIENTS, dtype=np.int64)
            fell = told.copy()
            for first, end, can, fallen in spans:
                told[first:end], fell[first:end] = can, fallen
            return told, fell

        def hz(coefficient):
            return round((coefficient + 0.5) * RATE / 4096, 1)

        cases = [  # spans, outcome, low-pass, kept up to
            ([(0, 1400, 50, 0), (1400, 2048, 50, 50)], "found", hz(1400), hz(1399)),
            ([(0, 1400, 50, 0), (1400, 1500, 50, 48), (1500, 2048, 50, 50)],
             "found", hz(1400), hz(1399)),  # 96 % fell: removed
            ([(0, 1400, 50, 0), (1400, 1500, 50, 40), (1500, 2048, 50, 50)],
             "found", hz(1500), hz(1499)),  # 80 %: kept
            ([(0, 1400, 50, 0), (1400, 1500, 5, 0), (1500, 2048, 50, 50)],
             "found", hz(1500), hz(1399)),  # too few cells to say
            ([(0, 1000, 50, 0), (1000, 1500, 50, 50), (1500, 2048, 50, 0)],
             "none", None, hz(2047)),  # a hole lower down is no low-pass
            ([(0, 929, 50, 0)], "cannot tell", None, hz(928)),  # nothing above 10 kHz
            ([], "cannot tell", None, None),
            ([(0, 2048, 50, 50)], "found", hz(0), None),
        ]
        for spans, outcome, low_pass_hz, kept_hz in cases:
            with self.subTest(spans=spans):
                self.assertEqual(comparison.low_pass(*counts(*spans), RATE),
                                 (outcome, low_pass_hz, kept_hz))

    def test_frames_past_the_recordings_end_are_left_out(self):
        """AUDIO removed everything above coefficient 1500 in every frame
        inside the compared samples; the 12 frames that run past their end
        (a click in both) are alike. Counted, they would outvote the
        removal (11 of 14 cells fell: not 90 %), and the low-pass would be
        "none"; left out, it is found, from the compared length alone."""
        from mdctgram_plot import analysis, conversion
        loud = round(levels.level_of_db(-40))
        floor = round(levels.level_of_db(comparison.ROUNDING_FLOOR_DB))
        inside, past = 44, 12
        reference = np.full((inside + past, comparison.COEFFICIENTS), loud, dtype=np.uint16)
        audio = reference.copy()
        audio[:inside, 1500:] = floor
        context = analysis.Context(RATE, [conversion.Signal("mono", lambda frames: frames)],
                                   ("ref.wav", "audio.wav"),
                                   compared_samples=(inside - 1) * 400 + 4096)
        measure = comparison.Comparison(context)
        measure.add(conversion.Segment(0, 1, ["mono"], [[reference], [audio]]))
        channel = measure.report()["channels"][0]
        self.assertEqual((channel["low_pass"], channel["low_pass_hz"]),
                         ("found", round(1500.5 * RATE / 4096, 1)))

    def test_third_octaves_hold_the_coefficients_of_their_frequencies(self):
        for rate in (8000, RATE, 96000):
            bands = third_octave_bands.third_octaves(rate)
            centres = (np.arange(2048) + 0.5) * rate / 4096
            with self.subTest(rate=rate):
                self.assertEqual([b.nominal for b in bands][:3], [50, 63, 80])
                self.assertEqual(bands[-1].end_bin, 2048)
                self.assertLess(bands[-1].low, rate / 2)
                for band in bands:
                    inside = np.flatnonzero((centres >= band.low) & (centres < band.high))
                    if band is bands[-1]:
                        inside = np.flatnonzero(centres >= band.low)
                    expected = ((inside[0], inside[-1] + 1) if len(inside) else
                                (band.first_bin, band.first_bin))
                    self.assertEqual((band.first_bin, band.end_bin), expected, band)


if __name__ == "__main__":
    unittest.main()
