"""The depth in the band-limit report (mdctgram_plot.analysis.depth): the
bits a recording's samples really hold, on real 24-bit drum-kit samples
from Debian's hydrogen-drumkits (recorded by others: ForzeeStereo's WAV,
rumpf_kit's FLAC) and copies made here with sox: reduced to 16 bits
(dithered, as sox does, or not) and padded back, as floats, and 8- and
12-bit sources in 16-bit files. Skipped where the package is absent.

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment.
"""

import json
import os
import subprocess
import sys
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import Fixtures, run  # noqa: E402

KITS = "/usr/share/hydrogen/data/drumkits"
WAV_24 = os.path.join(KITS, "ForzeeStereo", "AgogoHigh-0.wav")  # 24-bit stereo, 48 kHz
FLAC_24 = os.path.join(KITS, "rumpf_kit_z01_h2", "beats_01-10.flac")  # 24-bit mono
WAV_20_IN_24 = os.path.join(KITS, "Audiophob", "116973__cbeeching__hat-light.wav")
WAV_8 = os.path.join(KITS, "Audiophob", "124382__cubix__8bit-snare.wav")  # unsigned 8-bit
ZEROS = os.path.join(KITS, "HardElectro1", "emptySample.flac")  # 16-bit, every sample 0
NEEDED = (WAV_24, FLAC_24, WAV_20_IN_24, WAV_8, ZEROS)


def sox(*argv):
    subprocess.run(["sox", "-V1", *argv], check=True)


def read_16(path):
    """A 16-bit WAV file's frames (int16, frames x channels) and its rate."""
    with wave.open(path) as file:
        data = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return data.reshape(-1, file.getnchannels()), file.getframerate()


def write_16(path, frames, rate):
    with wave.open(path, "wb") as out:
        out.setnchannels(frames.shape[1])
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.astype("<i2").tobytes())


@unittest.skipUnless(all(map(os.path.exists, NEEDED)),
                     "needs the real 24-bit drum kits of Debian's hydrogen-drumkits "
                     "(apt-get install hydrogen-drumkits)")
class DepthTest(Fixtures):
    def copies(self):
        """(name, path, bits, encoding, significant bits, padded) of every
        case, the files made in the test's folder."""
        p = self.path
        sox(WAV_24, "-b", "16", p("16.wav"))  # sox's own reduction to 16 bits: dithered
        sox(p("16.wav"), "-b", "24", p("16in24.wav"))
        sox("-D", WAV_24, "-b", "16", p("16plain.wav"))  # rounded, no dither
        sox(p("16plain.wav"), "-b", "24", p("16plainin24.wav"))
        sox(FLAC_24, "-b", "16", p("16.flac"))
        sox(p("16.flac"), "-b", "24", p("16in24.flac"))
        sox(p("16.wav"), "-e", "floating-point", "-b", "32", p("16float.wav"))
        sox(WAV_24, "-e", "floating-point", "-b", "32", p("24float.wav"))
        subprocess.run(["ffmpeg", "-v", "error", "-i", WAV_24, "-af", "volume=0.7", "-c:a",
                        "pcm_f32le", p("mixfloat.wav")], check=True)
        # Ten seconds of digital zero before genuine samples, and after
        # 16-bit ones: a head read alone, or a share of samples with low
        # zeros, would call either shallow.
        sox(WAV_24, p("silence24.wav"), "pad", "10", "10")
        sox(p("16in24.wav"), p("silence16in24.wav"), "pad", "10", "10")
        # Quiet: 40 dB down, its peak well under 16 bits' worth of steps.
        sox(WAV_24, p("quiet24.wav"), "vol", "-40dB")
        sox(WAV_8, "-b", "16", p("8in16.wav"))
        frames, rate = read_16(p("16plain.wav"))
        write_16(p("12in16.wav"), np.clip(np.rint(frames / 16), -2048, 2047) * 16, rate)
        # Low bits set only in negative samples (positive ones on the
        # 8-bit grid): a measure of the positive samples, or of their
        # peak, calls it 8 bits.
        lopsided = np.where(frames > 0, frames // 256 * 256, frames)
        write_16(p("negative.wav"), lopsided, rate)
        return [
            ("genuine 24-bit WAV", WAV_24, 24, "int", 24, False),
            ("genuine 24-bit FLAC (decoded as floats)", FLAC_24, 24, "int", 24, False),
            ("real 24-bit WAV holding 20 bits", WAV_20_IN_24, 24, "int", 20, True),
            ("dithered 16 bits padded to 24", p("16in24.wav"), 24, "int", 16, True),
            ("16 bits without dither padded to 24", p("16plainin24.wav"), 24, "int", 16, True),
            ("16 bits padded to 24, FLAC", p("16in24.flac"), 24, "int", 16, True),
            ("16-bit floats", p("16float.wav"), 32, "float", 16, True),
            ("24-bit floats", p("24float.wav"), 32, "float", 24, True),
            ("floats of a float gain", p("mixfloat.wav"), 32, "float", None, False),
            ("genuine 24-bit after silence", p("silence24.wav"), 24, "int", 24, False),
            ("16 in 24 between silences", p("silence16in24.wav"), 24, "int", 16, True),
            ("genuine 24-bit, 40 dB down", p("quiet24.wav"), 24, "int", 24, False),
            ("genuine 16-bit", p("16.wav"), 16, "int", 16, False),
            ("real 8-bit WAV", WAV_8, 8, "int", 8, False),
            ("8-bit source in 16 bits", p("8in16.wav"), 16, "int", 8, True),
            ("12-bit source in 16 bits", p("12in16.wav"), 16, "int", 12, True),
            ("low bits in negative samples alone", p("negative.wav"), 16, "int", 16, False),
            ("every sample zero", ZEROS, 16, "int", None, False),
        ]

    def test_depths(self):
        """Each file's depth in the batch's JSON, and a note naming each
        padded file, in the order given, and none for any other."""
        cases = self.copies()
        paths = [case[1] for case in cases]
        done = run("--report-only", "--report", self.path("all.json"), *paths)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("all.json")) as file:
            reports = json.load(file)
        notes = [line for line in done.stderr.splitlines() if "significant bit" in line]
        said = iter(notes)
        for (name, path, bits, encoding, significant, padded), report in zip(cases, reports):
            with self.subTest(name):
                self.assertEqual(report["depth"], {"bits": bits, "encoding": encoding,
                                                   "significant_bits": significant,
                                                   "padded": padded})
                if padded:
                    self.assertTrue(next(said).startswith(f"mdctgram-plot: {path}: {bits}-bit"))
        self.assertEqual(len(notes), sum(case[5] for case in cases), notes)

    def test_lines(self):
        """The report's line says what a padded file holds; a genuine file
        says nothing of its depth."""
        p = self.path
        sox(WAV_24, "-b", "16", p("16.wav"))
        sox(p("16.wav"), "-b", "24", p("16in24.wav"))
        sox(p("16.wav"), "-e", "floating-point", "-b", "32", p("16float.wav"))
        frames, rate = read_16(p("16.wav"))
        write_16(p("12in16.wav"), np.clip(np.rint(frames / 16), -2048, 2047) * 16, rate)
        for path, line in (
                (p("16in24.wav"),
                 "depth: 24-bit file holding 16 significant bits "
                 "(the low 8 bits are zero in every sample)"),
                (p("16float.wav"),
                 "depth: 32-bit float file holding 16 significant bits "
                 "(every sample is a multiple of 1/32768 of full scale)"),
                (p("12in16.wav"),
                 "depth: 16-bit file holding 12 significant bits "
                 "(the low 4 bits are zero in every sample)"),
                (WAV_24, None)):
            with self.subTest(os.path.basename(path)):
                done = run(path, "--report", p("one.json"))
                self.assertEqual(done.returncode, 0, done.stderr)
                depth = [each for each in done.stdout.splitlines() if each.startswith("depth")]
                self.assertEqual(depth, [line] if line else [])


if __name__ == "__main__":
    unittest.main()
