"""mdctgram-plot stopped mid-decode by each stop signal and by SIGKILL,
while its decoder waits on a FIFO that this test holds open and never
finishes writing: the decoder can end only if mdctgram-plot ends it. After
the stop, no process of the group its children run in is left (judged by
the processes themselves, not by files), within a bound that a loaded
machine keeps, and nothing of the stream's copy stays in the temporary
folder."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import LAUNCHER, Fixtures, processes, sine, write_wav  # noqa: E402
from plot_support import until as until_within  # noqa: E402

BOUND = 30  # seconds: how long anything this waits for may take on a loaded machine


def process_table():
    """{pid: (parent, group, state)} of every process."""
    return {pid: (parent, group, state) for pid, parent, group, state in processes()}


def holding(path):
    """The processes that have `path` open."""
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    found.add(int(pid))
        except OSError:
            continue
    return found


def live_in(group):
    """The processes of `group` that have not ended (zombies have)."""
    return [pid for pid, (_, each, state) in process_table().items()
            if each == group and state != "Z"]


def until(condition, what):
    return until_within(condition, what, BOUND)


class Stops(Fixtures):
    def setUp(self):
        super().setUp()
        wav = self.path("song.wav")
        write_wav(wav, [sine(4, 1000, -20), sine(4, 3000, -20)])
        with open(self.encode(wav, "song.flac"), "rb") as f:
            self.head = f.read(16384)  # a part: the decoder starts, then waits for the rest
        self.fifo = os.path.realpath(self.path("stream.flac"))
        os.mkfifo(self.fifo)
        self.temporary = self.path("tmp")  # where the stream's copy is made
        os.makedirs(self.temporary)
        self.groups = set()

    def tearDown(self):
        for group in self.groups:  # whatever a faulty run left
            for pid in live_in(group):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        super().tearDown()

    def stopped_mid_decode(self, number):
        """Runs mdctgram-plot on the FIFO, stops it by signal `number` once
        its decoder has the FIFO open; returns its status, its standard
        error and the group of its children."""
        # SIGINT as a terminal's Ctrl-C finds it, even where this runs with
        # SIGINT ignored (a background job).
        process = subprocess.Popen(
            [LAUNCHER, self.fifo, self.path("out.png")], stderr=subprocess.PIPE,
            text=True, env=dict(os.environ, TMPDIR=self.temporary),
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        try:
            decoder = until(lambda: [pid for pid in holding(self.fifo)
                                     if process_table().get(pid, (0,))[0] == process.pid],
                            "the decoder opens the FIFO")[0]
            group = process_table()[decoder][1]
            self.assertNotEqual(group, os.getpgid(0))
            self.groups.add(group)
            process.send_signal(number)
            said = process.communicate(timeout=BOUND)[1]
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, said, group

    def test_every_stop_ends_the_decoder_waiting_on_its_input(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
            name = signal.Signals(number).name
            with self.subTest(name):
                # Held open from before the run to after the check: the
                # decoder never sees the stream's end, so only the run's
                # own ending can end it.
                writer = os.open(self.fifo, os.O_RDWR)
                try:
                    os.write(writer, self.head)
                    status, said, group = self.stopped_mid_decode(number)
                    self.assertEqual(status, -number, said)
                    if number != signal.SIGKILL:
                        self.assertEqual(said, f"mdctgram-plot: interrupted by {name}: "
                                               "nothing written\n")
                    until(lambda: not live_in(group), f"the group's end after {name}")
                finally:
                    os.close(writer)
                self.assertFalse(os.path.exists(self.path("out.png")))
                self.assertEqual(os.listdir(self.temporary), [])


if __name__ == "__main__":
    unittest.main()
