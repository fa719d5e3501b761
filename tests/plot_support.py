"""What the front-end's test suites share: the converter and launcher they
run, recordings made here with known content, and a folder per test.

Run by CTest with MDCTGRAM (the converter) and MDCTGRAM_PLOT (the launcher)
in the environment; tools/ goes on the module path here.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from mdctgram_plot import cli, conversion, pipeline  # noqa: E402

CONVERTER = os.environ.get("MDCTGRAM", "build/mdctgram")
LAUNCHER = os.environ.get("MDCTGRAM_PLOT", "build/mdctgram-plot")
RATE = 44100
BIN_HZ = RATE / 4096


def bin_centre(index, rate=RATE):
    """A frequency on a coefficient's own: its sine reads its level."""
    return (index + 0.5) * rate / 4096


def sine(seconds, hz, dbfs, rate=RATE, start=0.0, stop=None):
    t = np.arange(int(seconds * rate)) / rate
    wave_ = 32768 * 10 ** (dbfs / 20) * np.sin(2 * np.pi * hz * t)
    stop = seconds if stop is None else stop
    wave_[(t < start) | (t >= stop)] = 0
    return wave_


def noise_and_tones(seconds, seed, rate=RATE):
    """White noise at -20 dBFS RMS under three tones: every band busy."""
    rng = np.random.default_rng(seed)
    noise = rng.normal(0, 0.1 * 32768, int(seconds * rate))
    return noise + sum(sine(seconds, hz, -20, rate) for hz in (440, 3000, 12000))


def delayed(samples, delay):
    """The samples (or sample frames) `delay` later (zeros first), or
    earlier (cut)."""
    if delay >= 0:
        return np.concatenate([np.zeros((delay,) + np.shape(samples)[1:]), samples])
    return samples[-delay:]


def as_int16(samples):
    """Samples rounded to 16-bit steps and clipped at full scale."""
    return np.clip(np.rint(samples), -32768, 32767).astype(np.int16)


def write_wav(path, channels, rate=RATE):
    samples = as_int16(np.stack(channels, axis=1)).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(len(channels))
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


def read_wav(path):
    """A 16-bit WAV file's sample frames (frames x channels, float64)."""
    with wave.open(path) as file:
        data = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return data.reshape(-1, file.getnchannels()).astype(np.float64)


class Frames:
    """Mono samples in memory, read as the conversions read a file."""

    def __init__(self, samples):
        self.samples = np.asarray(samples, dtype=np.int16)

    def __len__(self):
        return len(self.samples)

    def __getitem__(self, frames):
        return self.samples[frames][:, None]


def converted(samples, folder):
    """mdctgram's deep levels of `samples`, run once over all of them."""
    path = os.path.join(folder, "direct.raw")
    as_int16(samples).astype("<i2").tofile(path)
    with open(path, "rb") as stdin:
        subprocess.run([CONVERTER, "-", path + ".npy"], stdin=stdin, check=True,
                       stderr=subprocess.DEVNULL)
    return np.load(path + ".npy")


def spectrum_of(*argv):
    """The cells that `mdctgram-plot ARGV` would draw."""
    args = cli.parser().parse_args(list(argv) + ["unused.png"] if len(argv) == 1 else
                                   [argv[0], "unused.png"] + list(argv[1:]))
    source = pipeline.picture_source(args)
    try:
        request = pipeline.request_of(args, source)
        if source.kind == "image":
            return conversion.image_spectrum(source.path, source.rate, request)
        return conversion.convert(source.frames, source.rate, request, CONVERTER,
                                  source.estimated_frames)
    finally:
        source.close()


def loudest(spectrum, panel=0):
    """(dBFS, frequency, time) of the loudest cell."""
    db = spectrum.decibels(panel)
    column, index = np.unravel_index(np.argmax(db), db.shape)
    return db[column, index], spectrum.bin_frequencies()[index], spectrum.time_axis.centres[column]


def processes():
    """(pid, parent, group, state) of every process."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        found.append((int(pid), int(fields[1]), int(fields[2]), fields[0]))
    return found


def until(condition, what, bound):
    """condition()'s first true value, asked until `bound` seconds pass."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"not within {bound} s: {what}")


def run(*argv, env=None):
    return subprocess.run([LAUNCHER, *argv], capture_output=True, text=True, env=env,
                          check=False)


class Fixtures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name

    def tearDown(self):
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def wav(self, name, *channels, rate=RATE):
        """A 16-bit WAV file of the channels (samples), in the test's folder."""
        path = self.path(name)
        write_wav(path, list(channels), rate)
        return path

    def encode(self, wav, name, *options):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, *options, self.path(name)],
                       check=True)
        return self.path(name)
