"""Recordings as they are (mdctgram_plot.samples): formats that ffprobe and
WAV headers say, the reduction to 16 bits with its clipped samples, the
line that says so, and channel names from a layout. ffmpeg makes the
multichannel, 24-bit and float files.

Run by CTest like the other plot suites.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from mdctgram_plot import samples  # noqa: E402
from mdctgram_plot.samples import Format  # noqa: E402


def wav_header(tag, channels, bits, rate=44100, valid=None, mask=None, sub_tag=None,
               data_size=1000):
    """A WAV file's header up to its data chunk; WAVE_FORMAT_EXTENSIBLE
    where `sub_tag` is given."""
    align = channels * bits // 8
    fmt = (tag.to_bytes(2, "little") + channels.to_bytes(2, "little")
           + rate.to_bytes(4, "little") + (rate * align).to_bytes(4, "little")
           + align.to_bytes(2, "little") + bits.to_bytes(2, "little"))
    if sub_tag is not None:
        fmt += ((22).to_bytes(2, "little") + (valid or bits).to_bytes(2, "little")
                + (mask or 0).to_bytes(4, "little") + sub_tag.to_bytes(2, "little")
                + bytes.fromhex("000000001000800000aa00389b71"))
    chunks = (b"fmt " + len(fmt).to_bytes(4, "little") + fmt
              + b"LIST" + (3).to_bytes(4, "little") + b"abc\0"  # odd: padded
              + b"data" + data_size.to_bytes(4, "little"))
    return b"RIFF" + (4 + len(chunks) + data_size).to_bytes(4, "little") + b"WAVE" + chunks


class Formats(unittest.TestCase):
    def test_wav_headers(self):
        pcm, floating, extensible = 1, 3, 0xFFFE
        cases = [  # header, (encoding, bits, container, channels, layout) or None
            (wav_header(pcm, 2, 16), ("int", 16, 16, 2, None)),
            (wav_header(pcm, 1, 24), ("int", 24, 24, 1, None)),
            (wav_header(pcm, 1, 32), ("int", 32, 32, 1, None)),
            (wav_header(floating, 2, 32), ("float", 32, 32, 2, None)),
            (wav_header(floating, 1, 64), ("float", 64, 64, 1, None)),
            (wav_header(extensible, 6, 32, valid=24, mask=0x3F, sub_tag=pcm),
             ("int", 24, 32, 6, "FL+FR+FC+LFE+BL+BR")),
            (wav_header(extensible, 6, 24, mask=0x60F, sub_tag=pcm),
             ("int", 24, 24, 6, "FL+FR+FC+LFE+SL+SR")),
            (wav_header(extensible, 2, 32, mask=0x3, sub_tag=floating),
             ("float", 32, 32, 2, "FL+FR")),
            (wav_header(extensible, 4, 16, mask=0x3, sub_tag=pcm),
             ("int", 16, 16, 4, None)),  # a mask of fewer channels says nothing
            (wav_header(extensible, 2, 16, mask=0x80000003, sub_tag=pcm),
             ("int", 16, 16, 2, None)),  # nor one with bits of no known speaker
            (wav_header(2, 2, 4), None),  # ADPCM
            (wav_header(floating, 1, 16), None),
            (b"RIFF\0\0\0\0AVI LIST", None),
            (wav_header(pcm, 2, 16)[:30], None),  # ends before the data chunk
        ]
        for header, expected in cases:
            with self.subTest(header=header[12:40].hex()):
                found = samples.wav_format(header)
                if expected is None:
                    self.assertIsNone(found)
                    continue
                self.assertEqual((found.encoding, found.bits, found.container_bits,
                                  found.channels, found.layout), expected)
                self.assertEqual((found.rate, found.data_offset, found.data_size),
                                 (44100, len(header), 1000))

    def test_ffprobe_says_rate_channels_layout_and_meaningful_bits(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [  # ffmpeg's output options, name, expected format
                (["-ac", "6", "-channel_layout", "5.1(side)", "-c:a", "pcm_s24le"],
                 "six.wav", Format(48000, 6, "int", 24, "5.1(side)")),
                (["-ac", "2", "-c:a", "pcm_f32le"], "float.wav",
                 Format(48000, 2, "float", 32, "stereo")),
                (["-ac", "1", "-c:a", "flac", "-sample_fmt", "s32"], "deep.flac",
                 Format(48000, 1, "int", 24, "mono")),
                (["-ac", "2", "-c:a", "pcm_s16le"], "plain.wav",
                 Format(48000, 2, "int", 16, None)),  # a plain header: no mask
            ]
            for options, name, expected in cases:
                with self.subTest(name):
                    path = os.path.join(folder, name)
                    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=1000:duration=0.1:sample_rate=48000",
                                    *options, path], check=True)
                    said = subprocess.run(samples.ffprobe_command(path), capture_output=True,
                                          text=True, check=True).stdout
                    self.assertEqual(samples.format_from_ffprobe(said), expected)
        for said in ('{"streams": []}', "{}", "not json",
                     '{"streams": [{"sample_rate": "8000", "channels": 1, '
                     '"sample_fmt": "s24"}]}'):
            with self.subTest(said=said), self.assertRaises(samples.FormatError):
                samples.format_from_ffprobe(said)

    def test_channel_names_from_a_layout(self):
        cases = [
            ("mono", 1, ["mono"]),
            ("stereo", 2, ["left", "right"]),
            ("FL+FR", 2, ["left", "right"]),
            ("5.1", 6, ["FL", "FR", "FC", "LFE", "BL", "BR"]),
            ("5.1(side)", 6, ["FL", "FR", "FC", "LFE", "SL", "SR"]),
            ("7.1", 8, ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"]),
            ("FL+FR+LFE", 3, ["FL", "FR", "LFE"]),
            ("5.1", 2, ["left", "right"]),  # a layout of other channels: no say
            ("6 channels", 6, ["1", "2", "3", "4", "5", "6"]),
            ("FL+FL+FR", 3, ["1", "2", "3"]),
            (None, 3, ["1", "2", "3"]),
            (None, 1, ["mono"]),
        ]
        for layout, count, names in cases:
            with self.subTest(layout=layout, count=count):
                self.assertEqual(samples.channel_names(layout, count), names)


class Reduction(unittest.TestCase):
    def test_samples_become_16_bit_steps_rounded_half_to_even_overs_counted(self):
        step = 1 / 32768
        cases = [  # input, gain dB, output, clipped
            (np.array([0.5, -0.25, 1.0, -1.0, 0.5 * step, 1.5 * step, 2.5 * step],
                      dtype=np.float32), 0, [16384, -8192, 32767, -32768, 0, 2, 2], 0),
            (np.array([1.0001, -1.5, 0.999, np.nan, np.inf], dtype=np.float64), 0,
             [32767, -32768, 32735, 0, 32767], 4),
            (np.array([0x7FFFFF00, -0x80000000, 0x8000, 0x18000, 0x17FFF], dtype=np.int32), 0,
             [32767, -32768, 0, 2, 1], 0),
            (np.array([20000, -20000, 10000], dtype=np.int16), 6.0206, [32767, -32768, 20000],
             2),
            (np.array([0, 128, 255], dtype=np.uint8), 0, [-32768, 0, 32512], 0),
            (np.array([[0.5, -0.5], [2.0, 0.0]], dtype=np.float32), 0,
             [[16384, -16384], [32767, 0]], 1),
        ]
        for block, gain_db, expected, clipped in cases:
            with self.subTest(dtype=block.dtype, gain_db=gain_db):
                reduced, count = samples.to_int16(block, gain_db)
                self.assertEqual(reduced.dtype, np.int16)
                np.testing.assert_array_equal(reduced, expected)
                self.assertEqual(count, clipped)
        with self.assertRaises(TypeError):
            samples.to_int16(np.zeros(3, dtype=np.complex64))

    def test_packed_24_bit_samples_keep_their_sign_and_scale(self):
        packed = bytes.fromhex("ffff7f" "000080" "010000" "ffffff")
        np.testing.assert_array_equal(samples.unpack_24(packed),
                                      [0x7FFFFF00, -0x80000000, 0x100, -0x100])

    def test_one_line_says_what_was_reduced_and_clipped(self):
        floating = Format(44100, 2, "float", 32)
        cases = [
            (floating, 0, "x.wav: reduced from 32-bit float to 16 bits"),
            (floating, 1234, "x.wav: reduced from 32-bit float to 16 bits; 1234 of 88200 "
                             "samples beyond full scale clipped"),
            (Format(44100, 6, "int", 24), 0, "x.wav: reduced from 24-bit to 16 bits"),
            (Format(44100, 1, "int", 16), 5, "x.wav: 5 of 88200 samples beyond full scale "
                                             "clipped"),
            (Format(44100, 1, "int", 16), 0, None),
            (Format(44100, 1, "int", 8), 0, None),
        ]
        for source, clipped, line in cases:
            with self.subTest(source=source.describe(), clipped=clipped):
                self.assertEqual(samples.reduction_notice("x.wav", source, clipped, 88200),
                                 line)


if __name__ == "__main__":
    unittest.main()
