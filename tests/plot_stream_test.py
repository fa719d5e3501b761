"""The converter's deep stream as the front-end reads it (deep_stream): the
rows of a whole stream, whatever sizes the pipe hands them in, and an
error naming the stream for every way it can end wrong: cut short, a
wrong count, an interrupted converter, a torn trailer, a foreign header."""

import io
import json
import os
import struct
import subprocess
import sys
import threading
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from mdctgram_plot.deep_stream import RowReader  # noqa: E402
from mdctgram_plot.errors import InputError  # noqa: E402
from mdctgram_plot.geometry import COEFFICIENTS  # noqa: E402

NAME = "song.flac (left)"


def header(magic=b"MDCTDEEP", version=1, reserved=0, cells=COEFFICIENTS):
    return magic + struct.pack("<HHI", version, reserved, cells)


def trailer(count, mark=b"MDCTDONE"):
    return mark + struct.pack("<Q", count)


def rows(count, seed=0):
    """Rows of levels that differ in every cell and row (a row read twice,
    or a byte out of place, shows)."""
    rng = np.random.default_rng(seed)
    return rng.integers(0, 65536, (count, COEFFICIENTS), dtype=np.uint16)


class Trickle(io.RawIOBase):
    """A pipe that hands at most `most` bytes per read."""

    def __init__(self, data, most):
        self.data = memoryview(data)
        self.most = most

    def readable(self):
        return True

    def readinto(self, buffer):
        count = min(len(buffer), self.most, len(self.data))
        buffer[:count] = self.data[:count]
        self.data = self.data[count:]
        return count


def read_all(data, block, most=1 << 20):
    """Every row of a stream, read `block` rows at a time."""
    reader = RowReader(Trickle(data, most), NAME)
    out = np.empty((block, COEFFICIENTS), dtype=np.uint16)
    parts = []
    while True:
        got = reader.read_into(out)
        parts.append(out[:got].copy())
        if got < block:
            return np.concatenate(parts)


class WholeStreams(unittest.TestCase):
    def test_every_row_in_order_whatever_the_reads(self):
        # (rows, rows per read, bytes the pipe hands at a time)
        for count, block, most in ((5, 2, 1 << 20), (5, 5, 1 << 20), (4, 2, 4096),
                                   (3, 8, 7), (0, 4, 3), (6, 3, 4095), (2, 1, 16)):
            with self.subTest(count=count, block=block, most=most):
                made = rows(count)
                data = header() + made.astype("<u2").tobytes() + trailer(count)
                np.testing.assert_array_equal(read_all(data, block, most), made)

    def test_reads_after_the_end_give_nothing(self):
        reader = RowReader(io.BytesIO(header() + rows(1).tobytes() + trailer(1)), NAME)
        out = np.empty((4, COEFFICIENTS), dtype=np.uint16)
        self.assertEqual(reader.read_into(out), 1)
        self.assertEqual(reader.read_into(out), 0)

    def test_rows_left_unread_are_drained_and_counted(self):
        reader = RowReader(io.BytesIO(header() + rows(7).tobytes() + trailer(7)), NAME)
        out = np.empty((2, COEFFICIENTS), dtype=np.uint16)
        reader.read_into(out)
        self.assertEqual(reader.drain(block=3), 5)


class BrokenStreams(unittest.TestCase):
    def test_every_wrong_end_is_an_error_naming_the_stream(self):
        body = rows(3).tobytes()
        cases = (
            ("cut short: no trailer", header() + body, "cut short after 3 rows"),
            ("cut short within a row", header() + body[:-100], "neither a row nor"),
            ("a torn trailer", header() + body + trailer(3)[:9], "neither a row nor"),
            ("bytes after the trailer", header() + body + trailer(3) + b"x",
             "neither a row nor"),
            ("a count too low", header() + body + trailer(2), "counts 2 rows, but 3"),
            ("a count too high", header() + body + trailer(4), "counts 4 rows, but 3"),
            ("interrupted", header() + body + trailer(3, b"MDCTSTOP"), "interrupted"),
            ("a foreign trailer", header() + body + trailer(3, b"MDCTDON!"), "no trailer"),
            ("an empty stream", b"", "within its header"),
            ("a short header", header()[:10], "within its header"),
            ("a foreign magic", header(magic=b"MDCTDEEQ") + body + trailer(3),
             "not a deep stream"),
            ("another version", header(version=2) + body + trailer(3), "version 2"),
            ("another width", header(cells=1024) + body + trailer(3), "1024 cells"),
        )
        for label, data, said in cases:
            for most in (1 << 20, 5):
                with self.subTest(label, most=most):
                    with self.assertRaises(InputError) as caught:
                        read_all(data, 2, most)
                    self.assertIn(NAME, str(caught.exception))
                    self.assertIn(said, str(caught.exception))


class StreamedRuns(unittest.TestCase):
    """Runs whose rows stream from the converters give the numbers that
    runs of segments give, and never wait on each other's pipes."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(__file__))
        import plot_support
        self.support = plot_support
        self.folder = plot_support.tempfile.TemporaryDirectory()
        self.path = lambda name: os.path.join(self.folder.name, name)

    def tearDown(self):
        self.folder.cleanup()

    def run_plot(self, *argv):
        # Bounded: a run whose converters wait on each other never ends.
        done = subprocess.run([self.support.LAUNCHER, *argv], capture_output=True, text=True,
                              check=False, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_the_report_alone_has_the_numbers_of_the_report_beside_a_picture(self):
        # 70 s of stereo: each converter's rows of a segment of the measured
        # frames (--every 8) stand for more samples than its pipes hold.
        seconds = 70
        left = self.support.noise_and_tones(seconds, 1)
        right = self.support.sine(seconds, 5000, -10) + left / 4
        wav = self.path("long.wav")
        self.support.write_wav(wav, [left, right])
        self.run_plot("--report-only", wav, "--report", self.path("alone.json"))
        self.run_plot(wav, self.path("marked.png"), "--report", self.path("beside.json"))
        with open(self.path("alone.json")) as alone, open(self.path("beside.json")) as beside:
            self.assertEqual(json.load(alone)[0], json.load(beside))


class FeedBeside(unittest.TestCase):
    """A long recording's picture feeds its converters from a thread while
    the run loads its drawing: the same cells, and a failure of that work
    ends the feed and every converter before it goes on."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(__file__))
        import plot_support
        self.support = plot_support
        self.folder = plot_support.tempfile.TemporaryDirectory()
        self.wav = os.path.join(self.folder.name, "song.wav")
        plot_support.write_wav(self.wav, [plot_support.noise_and_tones(3, 1),
                                          plot_support.sine(3, 5000, -10)])

    def tearDown(self):
        self.folder.cleanup()

    def converted(self, meanwhile):
        """The cells of a 10-column picture (columns of blocks of frames)."""
        from mdctgram_plot.conversion import Request, convert
        from mdctgram_plot.signals import channel_signals
        from mdctgram_plot.source import open_source
        source = open_source(self.wav, None)
        try:
            request = Request(channel_signals("all", self.wav, source.channel_names), width=10)
            return convert(source.frames, source.rate, request, self.support.CONVERTER,
                           meanwhile=meanwhile)
        finally:
            source.close()

    def test_the_same_cells_with_work_meanwhile(self):
        ran = []
        beside = self.converted(lambda: ran.append(True))
        alone = self.converted(None)
        self.assertEqual(ran, [True])
        self.assertEqual(beside.time_axis, alone.time_axis)
        for each, other in zip(beside.cells, alone.cells):
            np.testing.assert_array_equal(each.levels, other.levels)

    def test_a_failure_meanwhile_ends_the_feed_and_every_converter(self):
        from unittest import mock
        from mdctgram_plot import processes
        started = []
        start = processes.start

        def recorded(command, **options):
            started.append(start(command, **options))
            return started[-1]

        def failing():
            raise RuntimeError("the drawing cannot load")

        interval = sys.getswitchinterval()
        with mock.patch.object(processes, "start", recorded):
            with self.assertRaisesRegex(RuntimeError, "the drawing cannot load"):
                self.converted(failing)
        self.assertEqual(len(started), 2)
        self.assertEqual([process.poll() is None for process in started], [False, False])
        self.assertEqual([thread.name for thread in threading.enumerate()
                          if thread.name == "feed"], [])
        self.assertEqual(sys.getswitchinterval(), interval)


class StraightRead(unittest.TestCase):
    """A long picture whose signals are channels of a 16-bit WAV or raw file
    as it stands, with no gain, has each converter read its channel from
    the file itself; everything else is fed. Either way the cells are those
    of the feed, and the read ends at the recording's last sample frame
    however the file goes on."""

    def setUp(self):
        sys.path.insert(0, os.path.dirname(__file__))
        import plot_support
        self.support = plot_support
        self.folder = plot_support.tempfile.TemporaryDirectory()
        self.channels = [plot_support.noise_and_tones(3.01, 1), plot_support.sine(3.01, 5000, -10),
                         plot_support.noise_and_tones(3.01, 2)]

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def wav(self, name, channels, trailing=b""):
        """A WAV file of `channels`, with `trailing` (whole chunks) after its
        samples."""
        path = self.path(name)
        self.support.write_wav(path, channels)
        if trailing:
            with open(path, "r+b") as file:
                file.seek(0, os.SEEK_END)
                file.write(trailing)
                size = file.tell()
                file.seek(4)
                file.write(struct.pack("<I", size - 8))
        return path

    def raw(self, name, samples):
        path = self.path(name)
        with open(path, "wb") as file:
            file.write(self.support.as_int16(samples).astype("<i2").tobytes())
        return path

    def converted(self, path, choice, gain_db=0.0, start=None, stop=None, straight=True,
                  program=None, width=10):
        """The spectrum of a picture of `width` columns (10: columns of
        blocks of frames, one converter per signal; 1200: a column for each
        few frames, converted in segments), and the converters' commands;
        `straight` False makes the frames refuse to be read by the
        converters."""
        from unittest import mock
        from mdctgram_plot import processes
        from mdctgram_plot.conversion import Request, convert
        from mdctgram_plot.signals import channel_signals
        from mdctgram_plot.source import Frames, open_source
        commands = []
        start_process = processes.start

        def recorded(command, **options):
            commands.append(command)
            return start_process(command, **options)

        source = open_source(path, None if path.endswith(".wav") else self.support.RATE)
        try:
            request = Request(channel_signals(choice, path, source.channel_names),
                              gain_db=gain_db, start=start, stop=stop, width=width,
                              segment_rows=128 if width == 1200 else 8192)
            with mock.patch.object(processes, "start", recorded):
                if straight:
                    spectrum = convert(source.frames, source.rate, request,
                                       program or self.support.CONVERTER)
                else:
                    with mock.patch.object(Frames, "straight_from", lambda _: None):
                        spectrum = convert(source.frames, source.rate, request,
                                           program or self.support.CONVERTER)
            return spectrum, commands
        finally:
            source.close()

    def assert_same(self, spectrum, fed):
        self.assertEqual(spectrum.time_axis, fed.time_axis)
        self.assertEqual((spectrum.clipped, spectrum.samples), (fed.clipped, fed.samples))
        self.assertEqual(len(spectrum.cells), len(fed.cells))
        for each, other in zip(spectrum.cells, fed.cells):
            self.assertEqual(each.name, other.name)
            np.testing.assert_array_equal(each.levels, other.levels)

    def test_which_runs_read_the_file_and_the_same_cells_either_way(self):
        chunk = b"LIST" + struct.pack("<I", 4000) + bytes(range(200)) * 20
        stereo = self.wav("stereo.wav", self.channels[:2])
        three = self.wav("three.wav", self.channels)
        chunked = self.wav("chunked.wav", self.channels[:2], chunk)
        mono = self.raw("mono.raw", self.channels[0])
        cases = [  # file, --channel, gain, from, to, read straight
            (stereo, "all", 0.0, None, None, ["1/2", "2/2"]),
            (stereo, "right", 0.0, None, None, ["2/2"]),
            (three, "3", 0.0, None, None, ["3/3"]),
            (three, "all", 0.0, 0.7, 2.1, ["1/3", "2/3", "3/3"]),
            (chunked, "left", 0.0, None, None, ["1/2"]),
            (chunked, "all", 0.0, 1.3, None, ["1/2", "2/2"]),
            (mono, "all", 0.0, None, 2.5, ["1/1"]),
            (stereo, "all", 6.0, None, None, []),
            (stereo, "mid", 0.0, None, None, []),
            (stereo, "side", 0.0, None, None, []),
            (stereo, "mix", 0.0, None, None, []),
            (mono, "mix", 0.0, None, None, []),
        ]
        short = [  # width 1200: in segments (of 128 rows here, so several)
            (stereo, "all", 0.0, None, None, ["1/2", "2/2"] * 3),
            (three, "2", 0.0, 0.7, 2.9, ["2/3"] * 2),
            (chunked, "right", 0.0, None, None, ["2/2"] * 3),
            (mono, "all", 0.0, 1.2, None, ["1/1"] * 2),
            (stereo, "all", -3.0, None, None, []),
            (stereo, "side", 0.0, None, None, []),
        ]
        for (path, choice, gain_db, start, stop, straight), width in (
                [(case, 10) for case in cases] + [(case, 1200) for case in short]):
            with self.subTest(path=os.path.basename(path), choice=choice, gain_db=gain_db,
                              start=start, stop=stop, width=width):
                spectrum, commands = self.converted(path, choice, gain_db, start, stop,
                                                    width=width)
                fed, fed_commands = self.converted(path, choice, gain_db, start, stop, False,
                                                   width=width)
                self.assertEqual([command[command.index("--channel") + 1]
                                  for command in commands if "--channel" in command], straight)
                self.assertEqual(len(commands), len(fed_commands))
                self.assertTrue(all("--channel" not in command for command in fed_commands))
                self.assert_same(spectrum, fed)

    def test_a_chunk_after_the_samples_is_never_read_as_samples(self):
        loud = b"LIST" + struct.pack("<I", 1 << 16) + b"\xff\x7f" * (1 << 15)
        plain = self.wav("plain.wav", self.channels[:2])
        chunked = self.wav("chunked.wav", self.channels[:2], loud)
        cases = [  # the columns (blocks of frames, or segments), read by the converters
            (10, True), (10, False), (1200, True), (1200, False)]
        for width, straight in cases:
            with self.subTest(width=width, straight=straight):
                spectrum, commands = self.converted(chunked, "all", straight=straight,
                                                    width=width)
                self.assertEqual(any("--channel" in command for command in commands), straight)
                self.assert_same(spectrum, self.converted(plain, "all", width=width)[0])

    def test_the_report_never_reads_a_chunk_after_the_samples(self):
        loud = b"LIST" + struct.pack("<I", 1 << 16) + b"\xff\x7f" * (1 << 15)
        reports = []
        for name, trailing in [("plain", b""), ("chunked", loud)]:
            os.mkdir(self.path(name))
            path = self.wav(os.path.join(name, "x.wav"), self.channels[:2], trailing)
            result = self.support.run("--report-only", path, "--report", path + ".json")
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(path + ".json") as kept:
                reports.append(kept.read().replace(f"/{name}/", "/"))
        self.assertEqual(reports[1], reports[0])

    def test_a_converter_that_dies_is_an_error_naming_the_signal(self):
        stereo = self.wav("stereo.wav", self.channels[:2])
        cases = [  # how it dies, the columns, the error
            ("echo 'mdctgram: broken disk' >&2; exit 1", 10, "\\(right\\): mdctgram: broken disk"),
            ("kill -KILL $$", 10, "\\(right\\): mdctgram was ended by signal 9"),
            ("echo 'mdctgram: broken disk' >&2; exit 1", 1200, "^mdctgram: broken disk$"),
            ("kill -KILL $$", 1200, "^mdctgram failed \\(-9\\)$")]
        for dying, width, message in cases:
            with self.subTest(dying=dying, width=width):
                program = self.path("dies")
                with open(program, "w") as script:  # the right channel's converter dies
                    script.write(f"#!/bin/sh\ncase \"$*\" in *2/2*) {dying};; esac\n"
                                 f"exec '{os.path.abspath(self.support.CONVERTER)}' \"$@\"\n")
                os.chmod(program, 0o755)
                from mdctgram_plot.errors import InputError
                with self.assertRaisesRegex(InputError, message):
                    self.converted(stereo, "all", program=program, width=width)


if __name__ == "__main__":
    unittest.main()
