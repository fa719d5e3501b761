"""mdctgram-plot in hostile surroundings, run as a user runs it: every kind
of output, every failure, signals, full folders and copies of the launcher.
After each run, what must hold: the output kept its kind, nothing that was
not the run's was replaced, nothing is left running or lying around.

Cases that need root (device nodes, a small file system) run in a private
mount namespace (`unshare -m`) on a tmpfs of their own, or are skipped.
"""

import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(__file__))
from plot_support import LAUNCHER, Fixtures, processes, run, sine, write_wav  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
JPEG = b"\xff\xd8\xff"


def listing(folder):
    return sorted(os.listdir(folder))


def children_of(pid):
    """`pid`'s children, and the process groups they lead or share that
    are not this test's own."""
    found = {(child, group) for child, parent, group, _ in processes() if parent == pid}
    return {child for child, _ in found}, {group for _, group in found} - {os.getpgid(0)}


def command_of(pid):
    """A process's command name ("" once it has gone)."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def live(children, groups):
    """Which of `children`, or of the processes in `groups`, have not ended
    (zombies, waiting for a parent that reaps them, have)."""
    return [pid for pid, _, group, state in processes()
            if state != "Z" and (pid in children or group in groups)]


def namespace_available():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True,
                          check=False).returncode == 0


class Surroundings(Fixtures):
    def setUp(self):
        super().setUp()
        self.tone = self.path("tone.wav")
        write_wav(self.tone, [sine(1, 1000, -20)])

    def test_each_kind_of_output_gets_the_picture_and_keeps_its_kind(self):
        out = self.path("out")
        os.makedirs(out)

        def fifo_with_reader():
            os.mkfifo(os.path.join(out, "fifo"))
            received = {}

            def read():
                with open(os.path.join(out, "fifo"), "rb") as fifo:
                    received["data"] = fifo.read()

            reader = threading.Thread(target=read, daemon=True)
            reader.start()
            return received, reader

        def existing(name, mode):
            path = os.path.join(out, name)
            with open(path, "w") as f:
                f.write("old")
            os.chmod(path, mode)

        target = os.path.join(out, "target.png")
        cases = [  # name, argv after AUDIO, setup, check(result, stdout)
            ("a new file", ["new.png"], None,
             lambda r, o: self.assertStartsWith(self.read("new.png", out), PNG)),
            ("an existing file, its mode kept", ["old.png"], lambda: existing("old.png", 0o640),
             lambda r, o: (self.assertStartsWith(self.read("old.png", out), PNG),
                           self.assertEqual(stat.S_IMODE(os.stat(os.path.join(out, "old.png"))
                                                         .st_mode), 0o640))),
            ("a link: its target replaced, the link kept", ["link.png"],
             lambda: (existing("target.png", 0o644),
                      os.symlink("target.png", os.path.join(out, "link.png"))),
             lambda r, o: (self.assertTrue(os.path.islink(os.path.join(out, "link.png"))),
                           self.assertStartsWith(self.read(target, out), PNG))),
            ("standard output", ["-"], None, lambda r, o: self.assertStartsWith(o, PNG)),
            ("a JPEG by its name", ["photo.jpg"], None,
             lambda r, o: self.assertStartsWith(self.read("photo.jpg", out), JPEG)),
        ]
        for name, argv, setup, check in cases:
            with self.subTest(name):
                before = set(listing(out))
                if setup:
                    setup()
                    before = set(listing(out))
                result = subprocess.run([LAUNCHER, self.tone, *argv], cwd=out,
                                        capture_output=True, check=False)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                check(result, result.stdout)
                new = set(listing(out)) - before - {argv[0]}
                self.assertEqual(new, set(), "files left beside the output")
        with self.subTest("a FIFO with a reader"):
            received, reader = fifo_with_reader()
            result = run(self.tone, os.path.join(out, "fifo"))
            reader.join(10)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertStartsWith(received["data"], PNG)
            self.assertTrue(stat.S_ISFIFO(os.stat(os.path.join(out, "fifo")).st_mode))

    def test_the_report_goes_to_standard_output_and_the_summary_aside(self):
        out = self.path("c.png")
        # A steady tone correlates as well at every whole number of its
        # periods: the delay is given.
        result = subprocess.run([LAUNCHER, "--compare", self.tone, self.tone, out, "--report",
                                 "-", "--delay", "0"], capture_output=True, text=True,
                                check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout)["delay_samples"], 0)
        self.assertTrue(result.stderr.startswith("delay: 0 samples"), result.stderr)
        result = run("--compare", self.tone, self.tone, "-", "--report", "-")
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot both be standard output", result.stderr)

    def test_a_damaged_mp3_is_drawn_with_a_warning(self):
        long_tone = self.path("long.wav")
        write_wav(long_tone, [sine(6, 1000, -20)])
        mp3 = self.encode(long_tone, "tone.mp3", "-codec:a", "libmp3lame", "-b:a", "128k")
        with open(mp3, "r+b") as f:
            f.seek(os.path.getsize(mp3) // 2)
            f.write(bytes(400))
        out = self.path("damaged.png")
        result = run(mp3, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, r"^mdctgram-plot: warning: .*tone\.mp3 is damaged: "
                                        r"drawn as far as ffmpeg decodes it, which said: "
                                        r"[^\n]+\nmdctgram-plot: .*tone\.mp3: reduced from "
                                        r"32-bit float to 16 bits\n$")
        with open(out, "rb") as f:
            self.assertStartsWith(f.read(), PNG)

    def test_every_failure_is_one_line_and_leaves_nothing(self):
        folder = self.path("folder")
        os.makedirs(folder)
        video = self.path("video.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=duration=1:size=64x48", video], check=True)
        text = self.path("notes.mp3")
        with open(text, "w") as f:
            f.write("this is no audio\n")
        from PIL import Image
        grey = self.path("grey.tga")
        Image.new("L", (1024, 4)).save(grey)
        lonely = self.path("copy")
        os.makedirs(lonely)
        shutil.copy(LAUNCHER, lonely)
        with open(os.path.join(lonely, "mdctgram"), "w") as f:
            f.write("not a program\n")
        out = self.path("out.png")
        cases = [  # argv, status, what the line holds
            ([folder, out], 1, "folder: is a folder, not a recording"),
            ([video, out], 1, "video.mp4: has no audio stream"),
            ([text, out], 1, "notes.mp3: "),
            ([grey, out, "--rate", "8000"], 1, "grey.tga: not an image made by mdctgram"),
            ([self.tone, folder], 1, f"cannot write {folder}: it is a folder"),
            ([self.tone, self.path("none/out.png")], 1, "there is no folder"),
            ([self.tone, self.path("tone.wav/out.png")], 1, "a part of its path is not a folder"),
            ([self.tone, self.path("out.gif")], 2, "cannot write a picture as .gif"),
            ([self.tone, out, "--report", self.tone], 2, "tone.wav itself"),
        ]
        for argv, status, message in cases:
            with self.subTest(argv=argv[1:]):
                result = run(*argv)
                self.check_failure(result, status, message)
                self.assertFalse(os.path.exists(out))
        with self.subTest("the converter is there but cannot run"):
            result = subprocess.run([os.path.join(lonely, "mdctgram-plot"), self.tone, out],
                                    capture_output=True, text=True, check=False)
            self.check_failure(result, 1, f"the converter {lonely}/mdctgram is not executable")
        with self.subTest("standard output is full"):
            with open("/dev/full", "wb") as full:
                result = subprocess.run([LAUNCHER, self.tone, "-"], stdout=full,
                                        stderr=subprocess.PIPE, text=True, check=False)
            self.check_failure(result, 1, "cannot write standard output: No space left")
        with self.subTest("the decoder's own reason, not its trailer"):
            result = run(video, out)
            self.assertNotIn("trailing '?'", result.stderr)
        self.assertEqual(listing(self.dir), sorted(["tone.wav", "folder", "video.mp4",
                                                    "notes.mp3", "grey.tga", "copy"]))

    def test_an_output_that_the_user_may_not_write_is_refused_before_any_work(self):
        """As another user than root (setpriv when run as root): a read-only
        file in a writable folder, and a device without write permission."""
        os.chmod(self.dir, 0o777)
        readonly = self.path("readonly.png")
        with open(readonly, "w") as f:
            f.write("keep")
        os.chmod(readonly, 0o444)
        prefix = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("no setpriv to run as another user")
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            if subprocess.run([*prefix, LAUNCHER, "--help"], capture_output=True,
                              check=False).returncode != 0:
                self.skipTest("another user cannot run the build")
        cases = [(readonly, "cannot write " + readonly + ": the file is read-only (its folder "
                            "is writable)")]
        if os.path.exists("/dev/mem"):
            cases.append(("/dev/mem", "cannot write /dev/mem: no permission to write to it"))
        for output, message in cases:
            with self.subTest(output):
                result = subprocess.run([*prefix, LAUNCHER, self.tone, output],
                                        capture_output=True, text=True, check=False)
                self.check_failure(result, 1, message)
        with open(readonly) as f:
            self.assertEqual(f.read(), "keep")

    def test_a_copied_launcher_runs(self):
        copy = self.path("bin")
        os.makedirs(copy)
        shutil.copy(LAUNCHER, copy)
        out = self.path("out.png")
        result = subprocess.run([os.path.join(copy, "mdctgram-plot"), self.tone, out],
                                capture_output=True, text=True, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(out, "rb") as f:
            self.assertStartsWith(f.read(), PNG)

    def check_failure(self, result, status, message):
        stderr = result.stderr if isinstance(result.stderr, str) else result.stderr.decode()
        self.assertEqual(result.returncode, status, stderr)
        self.assertIn(message, stderr)
        self.assertEqual(stderr.count("\n"), 1, stderr)
        self.assertTrue(stderr.startswith("mdctgram-plot: "), stderr)

    def read(self, name, folder):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    def assertStartsWith(self, data, prefix):  # noqa: N802 (unittest's style)
        self.assertEqual(data[:len(prefix)], prefix)


@unittest.skipUnless(namespace_available(), "needs root and a private mount namespace")
class PrivateMounts(Fixtures):
    """Runs in a mount namespace of its own, on a small tmpfs: device nodes
    made there are the only ones a faulty run could replace."""

    def test_devices_and_full_folders(self):
        script = r"""
set -u
cd "$1"; shift
mount -t tmpfs -o size=64m tmpfs nodes
mknod nodes/full c 1 7
mknod nodes/disk b 7 0
mknod nodes/null c 1 3
ln -s /proc/self/fd/1 nodes/stdout
mount -t tmpfs -o size=1m tmpfs small
echo old > report.json
run() { "$@" >/dev/null 2>stderr; echo "$? $(cat stderr)"; }
run "$LAUNCHER" tone.wav nodes/full
[ -c nodes/full ] && echo "still a device"
run "$LAUNCHER" tone.wav nodes/disk
[ -b nodes/disk ] && echo "still a device"
run "$LAUNCHER" tone.wav nodes/null
[ -c nodes/null ] && echo "still a device"
"$LAUNCHER" tone.wav nodes/stdout | { head -c 4 | od -An -c | tr -d ' '; cat >/dev/null; }
[ -L nodes/stdout ] && echo "still a link"
run "$LAUNCHER" --compare tone.wav tone.wav nodes/full --report report.json
cat report.json
TMPDIR=$PWD/small run "$LAUNCHER" song.flac out.png
ls -A small; ls out.png 2>&1
"""
        write_wav(self.path("tone.wav"), [sine(1, 1000, -20)])
        write_wav(self.path("song.wav"), [sine(10, 1000, -20), sine(10, 500, -20)])
        self.encode(self.path("song.wav"), "song.flac")
        for name in ("nodes", "small"):
            os.makedirs(self.path(name))
        result = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", self.dir],
                                capture_output=True, text=True, check=False,
                                env=dict(os.environ, LAUNCHER=LAUNCHER))
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        small = self.path("small")
        self.assertEqual(lines, [
            "1 mdctgram-plot: cannot write nodes/full: No space left on device",
            "still a device",
            "1 mdctgram-plot: cannot write nodes/disk: it is a block device (a disk), not a file",
            "still a device",
            "0 ",
            "still a device",
            "211PNG",
            "still a link",
            "1 mdctgram-plot: cannot write nodes/full: No space left on device",
            "old",
            f"1 mdctgram-plot: the temporary folder {small} is full: decoding song.flac needs "
            "about 1.7 MB there, 1.0 MB is free (set TMPDIR to a folder with room)",
            "ls: cannot access 'out.png': No such file or directory"])


class Signals(Fixtures):
    """Stopped mid-run, by a signal it handles or by SIGKILL: no child goes
    on, no temporary file stays, nothing is written."""

    def setUp(self):
        super().setUp()
        song = self.path("song.wav")
        write_wav(song, [sine(240, 1000, -20), sine(240, 3000, -20)])
        self.flac = self.encode(song, "song.flac")
        os.unlink(song)
        self.temporary = self.path("tmp")
        os.makedirs(self.temporary)

    def stopped(self, number):
        out = self.path("out.png")
        # SIGINT as a terminal's Ctrl-C finds it, even where this runs with
        # SIGINT ignored (a background job).
        process = subprocess.Popen([LAUNCHER, self.flac, out], stderr=subprocess.PIPE,
                                   text=True, env=dict(os.environ, TMPDIR=self.temporary),
                                   preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                    signal.SIG_DFL))
        children, groups = set(), set()
        deadline = time.monotonic() + 20
        while not children and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.05)
            children, groups = children_of(process.pid)
        # Mid-run: the converters started beside the decoder.
        while (time.monotonic() < deadline and process.poll() is None
               and "mdctgram" not in map(command_of, children_of(process.pid)[0])):
            time.sleep(0.05)
        more = children_of(process.pid)
        process.send_signal(number)
        said = process.communicate(timeout=20)[1]
        self.assertTrue(children, "no child seen")
        return process.returncode, said, (children | more[0], groups | more[1]), out

    def test_stop_signals_end_the_run_and_everything_it_started(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                status, said, groups, out = self.stopped(number)
                self.assertEqual(live(*groups), [])
                self.assertEqual(listing(self.temporary), [])
                self.assertEqual(listing(self.dir), ["song.flac", "tmp"])
                self.assertEqual(status, -number, said)
                self.assertEqual(said, f"mdctgram-plot: interrupted by "
                                       f"{signal.Signals(number).name}: nothing written\n")

    def test_a_stop_inside_the_decoders_start_leaves_it_to_be_closed(self):
        # The signal's exception can come from inside Thread.start, before
        # the decoder's listener has started; the run's cleanup then closes
        # the decoder, which must not try to join that thread.
        from mdctgram_plot import processes as plot_processes
        from mdctgram_plot import source

        def stop_inside_start(_thread):
            raise plot_processes.Interrupted(signal.SIGTERM)

        decoder = source.Decoder(self.flac, source.find_decoder(), None)
        with mock.patch.object(threading.Thread, "start", stop_inside_start):
            with self.assertRaises(plot_processes.Interrupted):
                decoder.start(None)
        decoder.close()
        self.assertIsNotNone(decoder.process.poll())

    def test_sigkill_leaves_no_child_running(self):
        status, _, groups, out = self.stopped(signal.SIGKILL)
        self.assertEqual(status, -signal.SIGKILL)
        deadline = time.monotonic() + 20  # a bound that a loaded machine keeps
        while live(*groups) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(live(*groups), [])
        self.assertEqual(listing(self.temporary), [])
        self.assertEqual(listing(self.dir), ["song.flac", "tmp"])


if __name__ == "__main__":
    unittest.main()
