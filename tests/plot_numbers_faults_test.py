"""The numbers mdctgram-plot prints and writes, each limit tried with a case
just inside it and one just outside: the comparison's low-pass, third
octaves, delay and inverted polarity, the band-limit report's verdict
limits and side signal, and the 16-bit floor they all stand on, measured
here on the converter's own output.

Nothing here imports the front-end: each case runs mdctgram-plot and reads
the JSON it wrote. Signals are white noise shaped in the frequency domain
(a gain above or between frequencies), so a cell's level changes by
exactly the gain wherever the noise is far above the floor.
"""

import json
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import Fixtures, converted, run, write_wav  # noqa: E402

RATE = 44100
FRAME = 4096


def noise(seconds, seed, rms=0.1 * 32768, channels=1):
    rng = np.random.default_rng(seed)
    return rng.normal(0, rms, (int(seconds * RATE), channels)).squeeze()


def shaped(samples, low_hz, high_hz, gain_db):
    """The samples with their content from low_hz up to high_hz scaled by
    gain_db (a whole-signal transform: the gain is sharp to a fraction of a
    coefficient)."""
    spectrum = np.fft.rfft(samples, axis=0)
    hz = np.fft.rfftfreq(len(samples), 1 / RATE)
    spectrum[(hz >= low_hz) & (hz < high_hz)] *= 10 ** (gain_db / 20)
    return np.fft.irfft(spectrum, len(samples), axis=0)


def third_octave(nominal_index):
    """Base-ten third octave 1000 Hz x 10^(n/10): (centre, low, high)."""
    centre = 1000 * 10 ** (nominal_index / 10)
    return centre, centre * 10 ** -0.05, centre * 10 ** 0.05


class Fixture(Fixtures):
    def compare(self, reference, audio, *options):
        ref, other = self.path("ref.wav"), self.path("audio.wav")
        write_wav(ref, [reference])
        write_wav(other, [audio])
        report = self.path("compare.json")
        result = run("--compare", ref, other, self.path("c.png"), "--report", report, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report, encoding="utf-8") as f:
            return json.load(f), result.stdout

    def band_report(self, *channels, name="in.wav"):
        wav = self.path(name)
        write_wav(wav, list(channels))
        report = self.path("report.json")
        result = run(wav, "--report", report)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(report, encoding="utf-8") as f:
            return json.load(f)


class Floor(Fixture):
    def test_the_16_bit_floor_is_that_of_rounding_noise(self):
        """The rms coefficient of noise of one step squared over 12 per
        sample, against the loudest coefficient of a full-scale sine at its
        coefficient's own frequency, both measured on the converter's own
        output (noise of a known variance, scaled down to rounding's)."""
        sigma = 1000.0
        rows = converted(noise(3, 5, sigma), self.dir)[10:-10]
        rms = math.sqrt(np.mean(np.exp(2 * (rows.astype(np.float64) - 32768) / 46)))
        t = np.arange(3 * RATE) / RATE
        sine = converted(32767 * np.sin(2 * np.pi * 300.5 * RATE / FRAME * t), self.dir)
        peak = math.exp((int(sine.max()) - 32768) / 46) * 32768 / 32767
        variance = sigma ** 2 + 1 / 12  # the samples were rounded to whole steps
        floor_db = 20 * math.log10(rms * math.sqrt(1 / 12 / variance) / peak)
        # Documented as about -133 dBFS.
        self.assertAlmostEqual(floor_db, -133.3, delta=0.5)
        compared, _ = self.compare(noise(2, 1), noise(2, 1), "--delay", "0")
        reported = self.band_report(noise(2, 1))
        for name, value in (("comparison floor_dbfs", compared["floor_dbfs"]),
                            ("report floor_16bit_dbfs", reported["floor_16bit_dbfs"])):
            self.assertAlmostEqual(value, floor_db, delta=0.2, msg=name)


class Comparison(Fixture):
    def test_the_low_pass_is_a_fall_of_20_db(self):
        """Everything above 8 kHz 23 dB down is a low-pass there; 17 dB
        down is not."""
        reference = noise(6, 2)
        for gain, outcome in ((-23, "found"), (-17, "none")):
            with self.subTest(gain=gain):
                report, _ = self.compare(reference, shaped(reference, 8000, RATE, gain),
                                         "--delay", "0")
                channel = report["channels"][0]
                self.assertEqual(channel["low_pass"], outcome)
                if outcome == "found":
                    # The first few coefficients above hold the leakage of those under.
                    self.assertLessEqual(abs(channel["low_pass_hz"] - 8000), 6 * RATE / FRAME)

    def test_third_octaves_are_centred_on_their_frequencies(self):
        """One third octave 30 dB down, edge to edge: its median difference
        is -30 dB, its neighbours' 0."""
        reference = noise(6, 3)
        centre, low, high = third_octave(6)  # the 4 kHz band
        report, _ = self.compare(reference, shaped(reference, low, high, -30), "--delay", "0")
        bands = {band["nominal_hz"]: band for band in report["channels"][0]["bands"]}
        band = bands[4000]
        self.assertAlmostEqual(band["low_hz"], low, delta=1)
        self.assertAlmostEqual(band["high_hz"], high, delta=1)
        self.assertAlmostEqual(band["centre_hz"], centre, delta=1)
        self.assertAlmostEqual(band["median_difference_db"], -30, delta=1.5)
        for neighbour in (3150, 5000):
            self.assertAlmostEqual(bands[neighbour]["median_difference_db"], 0, delta=1,
                                   msg=f"{neighbour} Hz")

    def test_the_delay_is_found_by_the_normalised_correlation(self):
        """A copy 3 s late correlates 1 there, however little of it
        overlaps; a copy under noise correlates as much as its share, and
        is trusted above 0.2, not under."""
        reference = noise(12, 4)
        other = noise(12, 6)
        cases = [  # AUDIO, status, delay, correlation
            (np.concatenate([np.zeros(3 * RATE), reference[:-3 * RATE]]), "found", 3 * RATE,
             1.0),
            (0.25 * reference + math.sqrt(1 - 0.25 ** 2) * other, "found", 0, 0.25),
            (0.15 * reference + math.sqrt(1 - 0.15 ** 2) * other, "unreliable", 0, 0.15),
        ]
        for audio, status, delay, correlation in cases:
            with self.subTest(status=status, correlation=correlation, delay=delay):
                report, stdout = self.compare(reference, audio)
                self.assertEqual(report["delay_status"], status, stdout)
                self.assertEqual(report["delay_samples"], delay)
                self.assertAlmostEqual(report["delay_correlation"], correlation, delta=0.02)

    def test_an_inverted_master_clipped_at_both_rails_compares_identical(self):
        """AUDIO the master upside down, clipped at both rails as REFERENCE
        is: compared inverted, its -32768 becomes 32767."""
        master = noise(6, 7, rms=20000)
        report, _ = self.compare(master, -master)
        self.assertTrue(report["inverted_polarity"])
        self.assertGreater(report["channels"][0]["identical_share_above_floor"], 0.95)


class BandLimit(Fixture):
    """Noise low-passed at a frequency, with one thing changed on either
    side of a verdict's limit."""

    def test_a_floor_over_the_16_bit_floor_is_one_where_it_is_stationary(self):
        """Above a 20 kHz low-pass, white noise 12 dB over the 16-bit floor
        (a decoder's dither, say) is a floor: band-limited, the floor read.
        The same noise 9 dB up and down second by second is no floor (its
        loudest rows 8 dB or more over its median): the recording's own
        highs, full band."""
        content = shaped(noise(30, 8), 20000, RATE, -200)
        step = math.sqrt(1 / 12)
        seconds = np.arange(len(content)) // RATE
        for swing, verdict in ((0, "band-limited"), (9, "full-band")):
            with self.subTest(swing=swing):
                rng = np.random.default_rng(swing)
                # The rounding of the samples adds one step squared over 12.
                residual = step * math.sqrt(10 ** (12 / 10) - 1)
                level = 10 ** (np.where(seconds % 2, swing, -swing) / 20)
                report = self.band_report(content + level * rng.normal(0, residual,
                                                                       len(content)))
                channel = report["channels"][0]
                self.assertEqual(channel["verdict"], verdict, channel["sentence"])
                if swing == 0:
                    self.assertAlmostEqual(channel["residual_over_16bit_db"], 12, delta=1.5)
                    self.assertLessEqual(abs(channel["cutoff_hz"] - 20000), 200)

    def test_the_loudest_5_percent_of_rows_show_the_band(self):
        """A recording low-passed at 16 kHz for 9.9 s of every 10 is band-
        limited: the loudest 5 % of its rows stop there; for 9 s, the
        full band the rest, the loudest 5 % reach the top: full-band."""
        full = noise(30, 9)
        limited = shaped(full, 16000, RATE, -200)
        period = 10 * RATE
        for seconds, verdict in ((9.9, "band-limited"), (9, "full-band")):
            with self.subTest(seconds=seconds):
                cut = np.arange(len(full)) % period < seconds * RATE
                report = self.band_report(np.where(cut, limited, full))
                channel = report["channels"][0]
                self.assertEqual(channel["verdict"], verdict, channel["sentence"])

    def test_the_side_signal_is_half_the_difference(self):
        """Mid full-band, side low-passed at 11 kHz: the side signal is
        band-limited there, the channels are not."""
        mid = noise(20, 10, rms=0.05 * 32768)
        side = shaped(noise(20, 11, rms=0.05 * 32768), 11000, RATE, -200)
        report = self.band_report(mid + side, mid - side, name="stereo.wav")
        channels = {channel["name"]: channel for channel in report["channels"]}
        side_report = channels["side (L-R)/2"]
        self.assertEqual(side_report["verdict"], "band-limited", side_report["sentence"])
        self.assertLessEqual(abs(side_report["cutoff_hz"] - 11000), 200)
        for name in ("left", "right"):
            self.assertEqual(channels[name]["verdict"], "full-band", name)


if __name__ == "__main__":
    unittest.main()
