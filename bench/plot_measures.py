#!/usr/bin/env python3
"""What the comparison's numbers (tools/mdctgram_plot/analysis/) cost:
the delay estimate on 35 s of stereo (the default search, +-5 s), and the
counts per row of deep levels, on one thread and on two, projected to a
10-minute stereo comparison. Rows are mdctgram's deep output of a
music-like file (bench/make_music.py) and of its MP3 at 128 kbit/s; the
MP3's numbers are printed too.

    bench/plot_measures.py [--seconds 40] [--rounds 5]

Needs the converter built (build/mdctgram), ffmpeg and numpy.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
import wave
from concurrent.futures import ThreadPoolExecutor

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from mdctgram_plot import geometry  # noqa: E402
from mdctgram_plot.analysis import comparison, delay as delays  # noqa: E402

WORK = os.path.join(ROOT, "build", "plot-bench")
CONVERTER = os.path.join(ROOT, "build", "mdctgram")
TEN_MINUTES_ROWS = 600 * 44100 // geometry.HOP
BLOCK_ROWS = 1024


def read_wav(path):
    with wave.open(path) as file:
        data = np.frombuffer(file.readframes(file.getnframes()), dtype="<i2")
        return data.reshape(-1, file.getnchannels()), file.getframerate()


def deep_levels(samples, name):
    raw, out = os.path.join(WORK, name + ".raw"), os.path.join(WORK, name + ".npy")
    np.ascontiguousarray(samples, dtype="<i2").tofile(raw)
    with open(raw, "rb") as stdin:
        subprocess.run([CONVERTER, "--format", "npy", "-", out], stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    os.unlink(raw)
    return np.load(out)


def recordings(seconds):
    music = os.path.join(WORK, f"music{seconds}.wav")
    mp3, decoded = music[:-4] + ".mp3", music[:-4] + "-mp3.wav"
    if not os.path.exists(decoded):
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "make_music.py"), music,
                        "--seconds", str(seconds)], check=True)
        for command in (["-i", music, "-codec:a", "libmp3lame", "-b:a", "128k", mp3],
                        ["-i", mp3, decoded]):
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *command], check=True)
    (reference, rate), (audio, _) = read_wav(music), read_wav(decoded)
    return reference, audio, rate


def median_seconds(action, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def count_all(rows, rate, pool):
    numbers = comparison.ComparisonNumbers(len(rows), rate)
    blocks = [(channel, start) for channel in range(len(rows))
              for start in range(0, len(rows[channel][0]), BLOCK_ROWS)]

    def add(block):
        channel, start = block
        reference, audio = rows[channel]
        numbers.add(channel, reference[start:start + BLOCK_ROWS],
                    audio[start:start + BLOCK_ROWS], start)

    list(pool.map(add, blocks))
    return numbers


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=40)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    os.makedirs(WORK, exist_ok=True)
    reference, audio, rate = recordings(args.seconds)
    delay = delays.estimate_delay(reference, audio, rate)
    estimate = median_seconds(lambda: delays.estimate_delay(reference, audio, rate),
                              args.rounds)
    print(f"delay estimate, {min(len(reference) / rate, 35):.0f} s of stereo, +-5 s: "
          f"{estimate:.3f} s ({delays.delay_line(delay, rate)})")
    shifted = audio[delay.lag:] if delay.lag >= 0 else audio
    count = min(len(reference), len(shifted))
    rows = [tuple(deep_levels(recording[:count, channel], f"bench-{name}-{channel}")
                  for name, recording in (("reference", reference), ("audio", shifted)))
            for channel in range(reference.shape[1])]
    total_rows = sum(len(pair[0]) for pair in rows)
    for workers in (1, 2):
        # Threads that last, as the front-end's do: their memory is warm.
        with ThreadPoolExecutor(workers) as pool:
            count_all(rows, rate, pool)
            seconds = median_seconds(lambda: count_all(rows, rate, pool), args.rounds)
        per_row = seconds / total_rows
        print(f"counts, {workers} thread{'s' if workers > 1 else ''}: "
              f"{per_row * 1e6:.2f} us a row of both; 10 minutes of stereo "
              f"({2 * TEN_MINUTES_ROWS} rows): {per_row * 2 * TEN_MINUTES_ROWS:.2f} s")
    with ThreadPoolExecutor(2) as pool:
        numbers = count_all(rows, rate, pool)
    report = numbers.report(["left", "right"], delay, count)
    print("\n".join(comparison.summary(report)))


if __name__ == "__main__":
    main()
