"""What a run leaves, seen without root or a private mount: a run that fails
at its very end (its picture goes to a FIFO whose reader leaves before
reading it) puts none of its outputs in place, and no run leaves a copy of
a stream it read in the temporary folder, whether it succeeds or fails.

A FIFO of the test's own stands where the suite run as root would need a
device node in a namespace of its own; a temporary folder of its own
(TMPDIR) shows every file a run makes there.
"""

import os
import subprocess
import sys
import threading
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import LAUNCHER, Fixtures, as_int16, write_wav  # noqa: E402

RATE = 44100


class Leftovers(Fixtures):
    def setUp(self):
        super().setUp()
        # Noise: a picture of a few megabytes, far more than a pipe holds.
        self.samples = np.random.default_rng(1).normal(0, 3000, 4 * RATE)
        self.wav = self.path("noise.wav")
        write_wav(self.wav, [self.samples])
        self.raw = self.path("noise.raw")
        as_int16(self.samples).astype("<i2").tofile(self.raw)
        self.temporary = self.path("tmp")
        os.makedirs(self.temporary)
        self.env = dict(os.environ, TMPDIR=self.temporary)

    def reader_that_leaves(self):
        """A FIFO whose reader opens it and leaves at once, reading
        nothing: a write to it past the pipe's room fails."""
        fifo = self.path("picture.fifo")
        os.mkfifo(fifo)

        def leave():
            os.close(os.open(fifo, os.O_RDONLY))

        reader = threading.Thread(target=leave, daemon=True)
        reader.start()
        return fifo, reader

    def run_plot(self, *argv, stdin=None):
        return subprocess.run([LAUNCHER, *argv], stdin=stdin, capture_output=True, text=True,
                              env=self.env, check=False)

    def test_a_failure_at_the_end_puts_no_output_in_place(self):
        report = self.path("report.json")
        with open(report, "w", encoding="utf-8") as f:
            f.write("old")
        fifo, reader = self.reader_that_leaves()
        result = self.run_plot(self.wav, fifo, "--report", report)
        reader.join(30)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("its reader has gone", result.stderr)
        with open(report, encoding="utf-8") as f:
            self.assertEqual(f.read(), "old", "the report was put in place before the picture "
                                              "was written")
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["noise.raw", "noise.wav", "picture.fifo", "report.json", "tmp"])

    def test_no_copy_of_standard_input_stays(self):
        for outcome in ("written", "failed"):
            with self.subTest(outcome):
                if outcome == "written":
                    out, reader = self.path("out.png"), None
                else:
                    out, reader = self.reader_that_leaves()
                with open(self.raw, "rb") as stdin:
                    result = self.run_plot("-", out, "--rate", str(RATE), stdin=stdin)
                if reader is not None:
                    reader.join(30)
                self.assertEqual(result.returncode, 0 if outcome == "written" else 1,
                                 result.stderr)
                self.assertEqual(os.listdir(self.temporary), [])
                if os.path.exists(self.path("picture.fifo")):
                    os.unlink(self.path("picture.fifo"))


if __name__ == "__main__":
    unittest.main()
