"""A folder given to --report-only: walked in the order of the names, the
recordings found by what ffprobe says (not by their names), everything
else counted and skipped without being opened (a FIFO must not hold the
walk up), a link loop walked once.

Run by CTest with MDCTGRAM and MDCTGRAM_PLOT in the environment.
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import LAUNCHER, Fixtures, noise_and_tones  # noqa: E402

# A bound on a run that should take seconds: a walk that opened the FIFO
# would wait on it for ever.
BOUND_SECONDS = 300


def report_only(*argv):
    return subprocess.run([LAUNCHER, "--report-only", *argv], capture_output=True, text=True,
                          check=False, timeout=BOUND_SECONDS)


class LibraryTest(Fixtures):
    def library(self):
        """A folder of recordings named for anything, among things that are
        not, made in an order other than the names'."""
        lib = self.path("lib")
        os.makedirs(os.path.join(lib, "sub"))
        self.wav("source.wav", noise_and_tones(1, 1))
        source = self.path("source.wav")
        made = {}
        for name, how in (("zeta.wav", "wav"), ("sub/inner.mp3", "mp3"),
                          ("Alpha.dat", "wav"), ("notes.wav", "text"), ("pipe", "fifo"),
                          ("sub/loop", "loop"), ("broken", "dangling")):
            path = os.path.join(lib, name)
            if how == "wav":
                subprocess.run(["cp", source, path], check=True)
            elif how == "mp3":
                subprocess.run(["ffmpeg", "-v", "error", "-i", source, "-f", "mp3", path],
                               check=True)
            elif how == "text":
                with open(path, "w") as text:
                    text.write("RIFF and nothing else\n")
            elif how == "fifo":
                os.mkfifo(path)
            elif how == "loop":
                os.symlink("..", path)
            else:
                os.symlink("missing.wav", path)
            made[name] = path
        return lib, made

    def test_the_walk_in_order_with_the_others_counted(self):
        lib, made = self.library()
        expected = [made[name] for name in ("Alpha.dat", "sub/inner.mp3", "zeta.wav")]
        skipped = "skipped 3 entries"  # notes.wav, pipe, broken (the loop is walked once)
        single = self.wav("single.wav", noise_and_tones(1, 2))
        for argv, paths in (([lib], expected), ([single, lib], [single] + expected),
                            ([lib + "/"], expected)):  # no doubled slash
            with self.subTest(argv=argv):
                done = report_only(*argv, "--report", self.path("all.json"))
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.splitlines()
                self.assertEqual([line.split("\t")[2] for line in lines], paths)
                self.assertNotIn("error", done.stdout)
                self.assertEqual(done.stderr.splitlines()[-1],
                                 f"mdctgram-plot: {skipped} of the folders given that are "
                                 "not recordings")
                with open(self.path("all.json")) as reports:
                    self.assertEqual([report["path"] for report in json.load(reports)],
                                     [line.split("\t")[2] for line in lines])

    def test_a_folder_without_recordings_fails_naming_it(self):
        empty = self.path("empty")
        os.makedirs(empty)
        with open(os.path.join(empty, "readme.txt"), "w") as text:
            text.write("nothing to hear\n")
        os.mkfifo(os.path.join(empty, "pipe"))
        done = report_only(empty)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, "")
        self.assertEqual(done.stderr, f"mdctgram-plot: {empty}: no recordings in it "
                                      "(2 entries skipped)\n")


if __name__ == "__main__":
    unittest.main()
