"""mdctgram-plot against recordings made here with known content: which
cells it draws where, at what dBFS, and how it fails. Every conversion is
the real mdctgram's; ffmpeg and sox make the compressed fixtures.

Run by CTest with MDCTGRAM (the converter) and MDCTGRAM_PLOT (the launcher)
in the environment (see plot_support.py).
"""

import os
import re
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import (BIN_HZ, CONVERTER, LAUNCHER, RATE, Fixtures, bin_centre,  # noqa: E402
                          converted, loudest, run, sine, spectrum_of, write_wav)
from mdctgram_plot import conversion, geometry, levels, render  # noqa: E402
from mdctgram_plot.source import open_source  # noqa: E402


class LevelsAndPlaces(Fixtures):
    def test_a_tone_reads_its_level_and_frequency_in_every_format(self):
        tone = sine(3, bin_centre(92), -20)
        wav = self.path("tone.wav")
        write_wav(wav, [tone])
        raw = self.path("tone.raw")
        np.rint(tone).astype("<i2").tofile(raw)
        cases = [("WAV", [wav], 0.1),
                 ("FLAC", [self.encode(wav, "tone.flac")], 0.1),
                 ("MP3", [self.encode(wav, "tone.mp3", "-codec:a", "libmp3lame", "-b:a",
                                      "128k")], 1.0),
                 ("raw", [raw, "--rate", str(RATE)], 0.1)]
        for name, argv, tolerance in cases:
            with self.subTest(name):
                db, hz, _ = loudest(spectrum_of(*argv))
                self.assertAlmostEqual(db, -20, delta=tolerance)
                self.assertAlmostEqual(hz, bin_centre(92), delta=BIN_HZ / 2)
        # Raw samples on standard input make the same picture as their file.
        pictures = []
        for argv, stdin in ((["-"], raw), ([raw], None)):
            out = self.path(f"picture{len(pictures)}.png")
            with open(stdin or os.devnull, "rb") as samples:
                result = subprocess.run([LAUNCHER, *argv, out, "--rate", str(RATE), "--title",
                                         "t"], stdin=samples, capture_output=True, check=False)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, "rb") as picture:
                pictures.append(picture.read())
        self.assertEqual(pictures[0], pictures[1])

    def test_every_level_reads_true_from_full_scale_to_the_noise(self):
        """A full-scale tone, a -20 dBFS tone and a -40 dBFS white noise
        (its rms 40 dB under a full-scale sine's amplitude), whose
        coefficients have an rms of sigma / 512 sqrt(1/2) (the sine window's
        mean square is 1/2, the transform orthonormal): -72.2 dBFS. Their
        mean power over the cells reads that within 2 dB."""
        rng = np.random.default_rng(7)
        sigma = 32768 * 10 ** (-40 / 20)
        noise = self.path("noise.wav")
        write_wav(noise, [rng.normal(0, sigma, 3 * RATE)])
        spectrum = spectrum_of(noise)
        power = np.mean(10 ** (spectrum.decibels(0)[20:-20] / 10))
        expected = 20 * np.log10(sigma / 512 / np.sqrt(2) / geometry.FULL_SCALE_PEAK)
        self.assertAlmostEqual(10 * np.log10(power), expected, delta=2)
        for dbfs in (-0.01, -20):
            with self.subTest(dbfs):
                wav = self.path("tone.wav")
                write_wav(wav, [sine(2, bin_centre(200), dbfs)])
                self.assertAlmostEqual(loudest(spectrum_of(wav))[0], dbfs, delta=0.1)

    def test_the_level_scale_is_pinned_to_its_0_dbfs(self):
        """0 dBFS is the coefficient 64 sqrt(2 * 4096) / pi = 1843.85, deep
        level 32768 + 46 ln 1843.85 = 33114.0; 46 levels per neper. A one
        per cent error in either moves these by more than the tolerance."""
        cases = [(32768 + 46 * np.log(1843.85), 0.0), (32768 + 46 * np.log(184.385), -20.0),
                 (32768, -65.3145), (0, -np.inf)]
        for level, dbfs in cases:
            with self.subTest(level):
                self.assertAlmostEqual(float(levels.db_of_level(level)), dbfs, delta=0.01)
        self.assertAlmostEqual(geometry.FULL_SCALE_PEAK, 1843.85, delta=0.01)

    def test_a_loud_frame_among_quiet_ones_keeps_its_level_in_its_pixel(self):
        """One full-scale click in 40 s of quiet noise, about 4.4 rows per
        picture column: the loudest cell of the picture, and of its pixel
        on the panel, is the loudest cell of one conversion of the whole.
        A mean over the pixel's rows would read far lower."""
        rng = np.random.default_rng(3)
        samples = np.clip(np.rint(rng.normal(0, 30, 40 * RATE)), -32768, 32767)
        samples[17 * RATE + 123] = 32767
        wav = self.path("click.wav")
        write_wav(wav, [samples])
        direct = converted(samples.astype("<i2"), self.dir)
        spectrum = spectrum_of(wav)
        self.assertEqual(spectrum.cells[0].levels.max(), direct.max())
        pixels = render.signal_decibels(spectrum, 0, 300)
        self.assertAlmostEqual(pixels.max(), float(levels.db_of_level(direct.max())),
                               delta=1e-9)

    def test_the_colour_bar_is_chosen_and_the_retired_levels_option_named(self):
        wav = self.path("tone.wav")
        write_wav(wav, [sine(1, bin_centre(92), -20)])
        cases = [([], (-120.0, 0.0)), (["--range", "60", "--ceiling", "-20"], (-80.0, -20.0))]
        for options, expected in cases:
            with self.subTest(options):
                self.assertEqual(render.colour_range(spectrum_of(wav, *options)), expected)
        for options, message in ((["--levels", "wide"], "--range DB"),
                                 (["--levels"], "--ceiling DBFS"),
                                 (["--range", "0"], "is not positive"),
                                 (["--ceiling", "nan"], "not a number of dB")):
            with self.subTest(options):
                result = run(wav, self.path("out.png"), *options)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)

    def test_gain_keeps_the_scale_of_the_recording_and_counts_clipping(self):
        wav = self.path("quiet.wav")
        write_wav(wav, [sine(2, bin_centre(60), -70) + sine(2, bin_centre(300), -30)])
        spectrum = spectrum_of(wav, "--gain", "20")
        db = spectrum.decibels(0)
        low = np.argmin(np.abs(spectrum.bin_frequencies() - bin_centre(60)))
        self.assertAlmostEqual(db[:, low].max(), -70, delta=0.2)  # below the floor without gain
        self.assertEqual(spectrum.clipped, 0)
        self.assertGreater(spectrum_of(wav, "--gain", "40").clipped, 0)
        result = run(wav, self.path("out.png"), "--gain", "40")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"^mdctgram-plot: --gain \+40 dB clipped \d+ of 88200 "
                                        r"samples\n$")

    def test_the_upper_band_puts_a_15_khz_tone_at_15_khz(self):
        wav = self.path("high.wav")
        write_wav(wav, [sine(2, 15000, -20)])
        full = spectrum_of(wav)
        _, hz, _ = loudest(full)
        self.assertLessEqual(abs(hz - 15000), BIN_HZ)
        self.assertEqual(full.bins, 2048)
        quarter = spectrum_of(wav, "--band", "quarter")
        self.assertEqual(quarter.bins, 1024)
        self.assertLess(loudest(quarter)[0], -60)  # nothing of it below 11025 Hz

    def test_rows_are_drawn_at_their_frames_centres(self):
        """A click at 1.000 s is loudest in the row whose frame is centred
        nearest to it; a burst from 1.000 s to 2.000 s shows from about 1 s
        to about 2 s. Drawn at its frame's start, every row would show 46 ms
        (five hops) late."""
        hop = 400 / RATE
        click = np.zeros(3 * RATE)
        click[RATE] = 30000
        wav = self.path("click.wav")
        write_wav(wav, [click])
        spectrum = spectrum_of(wav)
        power = (10 ** (spectrum.decibels(0) / 10)).sum(axis=1)
        self.assertAlmostEqual(spectrum.time_axis.centres[np.argmax(power)], 1.0,
                               delta=hop / 2)

        write_wav(wav, [sine(3, bin_centre(92), -20, start=1.0, stop=2.0)])
        spectrum = spectrum_of(wav)
        # The tone's power over its bins and their neighbours, whatever its
        # phase in each frame. A frame centred on an edge holds half the
        # burst: a quarter of the power, 6 dB down. (The transform's time
        # aliasing moves these crossings by up to two hops: the onset's
        # comes early.)
        power = (10 ** (spectrum.decibels(0)[:, 88:97] / 10)).sum(axis=1)
        times = spectrum.time_axis.centres
        steady = np.median(power[(times > 1.2) & (times < 1.8)])
        shown = times[power >= steady / 4]
        self.assertAlmostEqual(shown[0], 1.0, delta=2 * hop)
        self.assertAlmostEqual(shown[-1], 2.0, delta=2 * hop)


class Geometry(unittest.TestCase):
    def test_the_geometry_is_the_converters(self):
        """geometry.py against the C++ constants it repeats."""
        root = os.path.join(os.path.dirname(__file__), "..")
        cases = [("frame/constants.h", "kFrameLog2", geometry.FRAME.bit_length() - 1),
                 ("driver/converter.h", "kHop", geometry.HOP),
                 ("frame/quantiser.h", "kDeepLevelOfOne", geometry.LEVEL_OF_ONE),
                 ("driver/npy_format.h", "kNpyHeaderSize", geometry.NPY_HEADER)]
        for header, name, value in cases:
            with self.subTest(name):
                with open(os.path.join(root, header), encoding="utf-8") as f:
                    found = re.search(rf"constexpr \w+ {name} = (\d+);", f.read())
                self.assertIsNotNone(found)
                self.assertEqual(int(found.group(1)), value)


class Inputs(Fixtures):
    def float_recording(self, name, channels, codec="pcm_f32le", layout=None):
        raw = self.path(name + ".f32")
        np.stack(channels, axis=1).astype("<f4").tofile(raw)
        out = self.path(name)
        options = ["-channel_layout", layout] if layout else []
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "f32le", "-ar", str(RATE), "-ac",
                        str(len(channels)), *options, "-i", raw, "-c:a", codec, out],
                       check=True)
        return out

    def test_float_overs_are_counted_and_the_reduction_said(self):
        """A float sine peaking at 1.5 full scale in its first second of
        90: exactly the samples beyond 1.0 are clipped and counted, in a WAV
        file read as it stands and in a file whose decoder is streamed (long
        enough that its columns are blocks of frames)."""
        t = np.arange(90 * RATE) / RATE
        loud = 1.5 * np.sin(2 * np.pi * bin_centre(92) * t) * (t < 1)
        quiet = 0.01 * np.sin(2 * np.pi * bin_centre(300) * t)
        overs = int(np.count_nonzero(np.abs(loud.astype(np.float32)) > 1.0))
        for suffix, codec in ((".wav", "pcm_f32le"), (".caf", "pcm_f32le")):
            with self.subTest(suffix):
                recording = self.float_recording("float" + suffix, [loud, quiet], codec)
                result = run(recording, self.path("out.png"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr,
                                 f"mdctgram-plot: {recording}: reduced from 32-bit float to 16 "
                                 f"bits; {overs} of {2 * len(t)} samples beyond full scale "
                                 "clipped\n")
                spectrum = spectrum_of(recording, "--channel", "right")
                self.assertAlmostEqual(loudest(spectrum)[0], -40, delta=0.1)
                self.assertEqual(spectrum.samples, len(t))  # every frame, to the end
                self.assertAlmostEqual(spectrum.time_axis.high, len(t) / RATE, delta=0.1)
                self.assertEqual(spectrum.time_axis.pixels, len(spectrum.cells[0].levels))

    def test_channels_are_named_from_the_layout(self):
        tones = [sine(1, bin_centre(50 + 40 * n), -20) / 32768 for n in range(6)]
        cases = [("5.1", ["FL", "FR", "FC", "LFE", "BL", "BR"]),
                 ("5.1(side)", ["FL", "FR", "FC", "LFE", "SL", "SR"])]
        for layout, names in cases:
            with self.subTest(layout):
                flac = self.float_recording("six.flac", tones, "flac", layout)
                spectrum = spectrum_of(flac)
                self.assertEqual([cells.name for cells in spectrum.cells], names)
                # Each channel's own tone in its own panel.
                for n in range(6):
                    _, hz, _ = loudest(spectrum, n)
                    self.assertAlmostEqual(hz, bin_centre(50 + 40 * n), delta=BIN_HZ / 2)


class Channels(Fixtures):
    def test_each_channel_has_its_own_panel_and_the_picks_work(self):
        silent = np.zeros(2 * RATE)
        tone = sine(2, bin_centre(150), -20)
        left_only = self.path("left.wav")
        write_wav(left_only, [tone, silent])
        both = self.path("both.wav")
        write_wav(both, [tone, tone])
        floor = -np.inf  # digital silence
        cases = [  # file, options, panel names, loudest dBFS per panel
            (left_only, [], ["left", "right"], [-20, floor]),
            (left_only, ["--channel", "right"], ["right"], [floor]),
            (left_only, ["--channel", "2"], ["right"], [floor]),
            (left_only, ["--channel", "mix"], ["mix"], [-26.0]),
            (both, ["--channel", "mid"], ["mid (L+R)/2"], [-20]),
            (both, ["--channel", "side"], ["side (L-R)/2"], [floor]),
        ]
        for path, options, names, peaks in cases:
            with self.subTest(path=os.path.basename(path), options=options):
                spectrum = spectrum_of(path, *options)
                self.assertEqual([cells.name for cells in spectrum.cells], names)
                for panel, peak in enumerate(peaks):
                    if peak == floor:
                        self.assertEqual(loudest(spectrum, panel)[0], floor)
                    else:
                        self.assertAlmostEqual(loudest(spectrum, panel)[0], peak, delta=0.2)

    def test_channels_that_are_not_there_are_refused(self):
        mono = self.path("mono.wav")
        write_wav(mono, [sine(1, 1000, -20)])
        for option in ("left", "side", "2"):
            with self.subTest(option):
                result = run(mono, self.path("out.png"), "--channel", option)
                self.assertEqual(result.returncode, 2)
                self.assertIn("has 1 channel", result.stderr)


class Segments(Fixtures):
    def test_segments_join_into_the_rows_of_one_conversion(self):
        """Segments of 50 rows, one picture column per row: the cells are
        those of mdctgram run once over the whole recording."""
        rng = np.random.default_rng(5)
        samples = np.clip(rng.normal(0, 3000, 400 * 173 + 123), -32768, 32767).astype("<i2")
        samples[5000:9000] = 0  # digital silence across a segment's edge
        raw = self.path("noise.raw")
        samples.tofile(raw)
        rows = -(-len(samples) // 400)
        direct = converted(samples, self.dir)
        request = conversion.Request([conversion.Signal("mono", lambda frames: frames[:, 0])],
                                     start=1848 / 8000, stop=(1848 + 400 * rows) / 8000,
                                     width=rows, segment_rows=50)
        source = open_source(raw, 8000.0)
        try:
            spectrum = conversion.convert(source.frames, 8000.0, request, CONVERTER)
        finally:
            source.close()
        np.testing.assert_array_equal(spectrum.cells[0].levels, direct)

    def test_a_streamed_conversion_gives_the_blocks_of_segments(self):
        """One long-lived converter per signal against segments of 80 rows,
        blocks of 8 frames: the same columns, the same frames reached (an
        end at a segment's edge too) and the same samples clipped."""
        rng = np.random.default_rng(7)
        channels = [rng.normal(0, 6000, 400 * 330 + 77) for _ in range(2)]
        channels[1][20000:30000] = 0
        path = self.path("noise.wav")
        write_wav(path, channels, rate=8000)
        signals = [conversion.Signal("left", lambda frames: frames[:, 0]),
                   conversion.Signal("side", lambda frames: (frames[:, 0] // 2
                                                             - frames[:, 1] // 2))]
        cases = [  # first row, end row, gain
            (0, None, 0.0), (0, None, 20.0), (0, 160, 0.0), (5, 165, 20.0), (11, 200, 6.0),
            (0, 400, 0.0)]
        for first_row, end_row, gain in cases:
            with self.subTest(first_row=first_row, end_row=end_row, gain=gain):
                request = conversion.Request(signals, gain_db=gain, segment_rows=80)
                made = [self.blocks(kind, path, request, first_row, end_row)
                        for kind in (conversion.Run, conversion.Stream)]
                self.assertEqual(made[0][:2], made[1][:2])
                if gain == 20.0:
                    self.assertGreater(made[1][1], 0)
                for segments, streamed in zip(made[0][2], made[1][2]):
                    np.testing.assert_array_equal(segments, streamed)

    def test_a_streamed_conversion_reaches_the_last_frame(self):
        """A recording that ends a few frames past a segment's edge: every
        frame is in the columns (segments dropped those last frames)."""
        rng = np.random.default_rng(8)
        samples = rng.normal(0, 3000, 400 * 320 + 2877 + 1200)
        path = self.path("noise.wav")
        write_wav(path, [samples], rate=8000)
        request = conversion.Request([conversion.Signal("mono", lambda frames: frames[:, 0])],
                                     segment_rows=80)
        rows_read, _, (levels,) = self.blocks(conversion.Stream, path, request, 3, None)
        direct = converted(np.clip(np.rint(samples), -32768, 32767).astype("<i2"),
                           self.dir)[3:]
        self.assertEqual(rows_read, len(direct))
        np.testing.assert_array_equal(
            levels, np.maximum.reduceat(direct, np.arange(0, len(direct), 8), axis=0))

    def blocks(self, kind, path, request, first_row, end_row):
        """The frames reached, the samples clipped and every signal's
        columns of blocks of 8 frames, as `kind` converts them."""
        source = open_source(path, None)
        try:
            if kind is conversion.Run:
                run = conversion.Run([source.frames], request, None, first_row, end_row,
                                     CONVERTER, 8, 100)
                clipped, cells = run.run(), run.cells[0]
            else:
                run = conversion.Stream(source.frames, request, first_row, end_row, CONVERTER,
                                        8, 100)
                clipped, cells = run.run(), run.cells
        finally:
            source.close()
        columns = -(-run.rows_read // 8)
        return run.rows_read, clipped, [each.levels[:columns] for each in cells]


class Failures(Fixtures):
    def test_failures_leave_no_picture(self):
        text = self.path("notes.mp3")
        with open(text, "w") as f:
            f.write("this is no audio\n")
        with open(self.path("short.tga"), "wb") as f:
            f.write(b"\0\0\2")
        good = self.path("good.wav")
        write_wav(good, [sine(1, 1000, -20)])
        cases = [  # argv, status, what the message holds
            ([text], 1, "notes.mp3"),
            ([self.path("missing.wav")], 1, "no such file"),
            ([good, "--rate", "22050"], 2, "sampled at 44100 Hz"),
            ([self.path("x.raw")], 2, "--rate is needed"),
            ([text.replace("notes.mp3", "short.tga"), "--rate", "8000"], 1,
             "not an image made by mdctgram"),
            ([good, "--to", "0.5", "--from", "0.7"], 2, "not after --from"),
        ]
        for argv, status, message in cases:
            with self.subTest(argv=argv[1:]):
                out = self.path("out.png")
                result = run(argv[0], out, *argv[1:])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_sox_decodes_where_ffmpeg_is_missing_and_neither_is_named(self):
        wav = self.path("tone.wav")
        write_wav(wav, [sine(2, bin_centre(92), -20)])
        flac = self.encode(wav, "tone.flac")
        only_sox = self.path("only-sox")
        os.makedirs(only_sox)
        os.symlink(subprocess.run(["sh", "-c", "command -v sox"], capture_output=True,
                                  text=True, check=True).stdout.strip(),
                   os.path.join(only_sox, "sox"))
        saved = os.environ["PATH"]
        try:
            os.environ["PATH"] = only_sox
            db, hz, _ = loudest(spectrum_of(flac))
            os.environ["PATH"] = self.path("nothing")
            result = run(flac, self.path("out.png"), env=dict(os.environ))
        finally:
            os.environ["PATH"] = saved
        self.assertAlmostEqual(db, -20, delta=0.1)
        self.assertAlmostEqual(hz, bin_centre(92), delta=BIN_HZ / 2)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "mdctgram-plot: no decoder: neither ffmpeg nor sox is "
                                        "installed (Debian: apt-get install ffmpeg, or sox)\n")

    def test_a_python_without_numpy_is_named_not_a_traceback(self):
        fake = self.path("modules")
        os.makedirs(os.path.join(fake, "numpy"))
        with open(os.path.join(fake, "numpy", "__init__.py"), "w") as f:
            f.write("raise ImportError('no numpy here')\n")
        result = run(self.path("any.wav"), self.path("out.png"),
                     env=dict(os.environ, PYTHONPATH=fake))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "mdctgram-plot: needs Python 3 with numpy and Pillow "
                                        "(Debian: apt-get install python3-numpy python3-pil)\n")

    def test_a_good_run_writes_a_png(self):
        wav = self.path("good.wav")
        write_wav(wav, [sine(1, 1000, -20), sine(1, 3000, -30)])
        out = self.path("out.png")
        result = run(wav, out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(out, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main()
