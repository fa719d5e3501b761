"""The plotting tool on a small image: the PNG's size and the axes' ranges."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import plot_spectrogram  # noqa: E402


def write_image(path, rows):
    header = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                    rows & 0xff, rows >> 8, 8, 0x20])
    body = bytes((row * 7 + column) % 256 for row in range(rows) for column in range(1024))
    with open(path, "wb") as f:
        f.write(header + body)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class PlotSpectrogramTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.image = os.path.join(self.dir.name, "in.tga")
        self.png = os.path.join(self.dir.name, "out.png")
        write_image(self.image, 300)  # 300 rows: 120000 samples

    def tearDown(self):
        self.dir.cleanup()

    def test_axes_follow_the_rate(self):
        for rate in (8000.0, 44100.0):
            with self.subTest(rate=rate):
                fig = plot_spectrogram.plot(self.image, self.png, rate)
                ax = fig.axes[0]
                self.assertEqual(ax.get_ylim(), (0.0, rate / 4))
                self.assertAlmostEqual(ax.get_xlim()[0], 0.0)
                self.assertAlmostEqual(ax.get_xlim()[1], 300 * 400 / rate)
                self.assertEqual(png_size(self.png), (1000, 500))

    def test_time_range_selects_the_rows(self):
        fig = plot_spectrogram.plot(self.image, self.png, 8000.0, start=3.0, stop=9.0)
        self.assertEqual(fig.axes[0].get_xlim(), (3.0, 9.0))  # rows 60 to 180

    def test_damaged_images_are_refused(self):
        with open(self.image, "r+b") as f:
            f.truncate(18 + 1024 * 299)
        self.assertEqual(plot_spectrogram.main([self.image, self.png, "--rate", "8000"]), 1)
        self.assertFalse(os.path.exists(self.png))


if __name__ == "__main__":
    unittest.main()
