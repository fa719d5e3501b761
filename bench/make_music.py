#!/usr/bin/env python3
"""Writes a music-like stereo WAV: a 20-second phrase (plucked notes with
harmonics up to 16 kHz, a bass line on the left, chords on the right, a
hi-hat of filtered noise on both) repeated to the length asked for.

    make_music.py OUT.wav [--seconds 600] [--rate 44100]

The same arguments give the same bytes. Needs numpy.
"""

import argparse
import wave

import numpy as np

PHRASE_SECONDS = 20
PEAK = 0.9  # of full scale, the louder channel's highest sample
A4 = 440.0


def note_frequency(semitones_from_a4):
    return A4 * 2 ** (semitones_from_a4 / 12)


def pluck(rate, seconds, frequency, harmonics, decay):
    """A decaying note with harmonics falling as 1/h, none above 16 kHz."""
    t = np.arange(int(seconds * rate)) / rate
    tone = np.zeros_like(t)
    for h in range(1, harmonics + 1):
        if frequency * h > 16000:
            break
        tone += np.sin(2 * np.pi * frequency * h * t) / h * np.exp(-t * decay * h)
    return tone


def place(track, sound, at):
    end = min(len(track), at + len(sound))
    track[at:end] += sound[:end - at]


def phrase(rate, random):
    length = PHRASE_SECONDS * rate
    left = np.zeros(length)
    right = np.zeros(length)
    scale = [0, 2, 3, 5, 7, 8, 10]
    beat = rate // 2
    for step in range(PHRASE_SECONDS * 2):
        degree = scale[random.integers(len(scale))]
        place(left, 0.9 * pluck(rate, 0.5, note_frequency(degree - 24), 8, 3.0), step * beat)
        if step % 4 == 0:
            for third in (0, 3, 7):
                place(right, 0.4 * pluck(rate, 2.0, note_frequency(degree + third - 12), 12,
                                         1.2), step * beat)
        hat = random.standard_normal(beat // 8) * np.exp(-np.arange(beat // 8) / (rate / 200))
        hat = np.diff(hat, prepend=0.0)  # leaning to the highs
        place(left, 0.15 * hat, step * beat + beat // 2)
        place(right, 0.15 * hat, step * beat + beat // 2)
    top = max(np.abs(left).max(), np.abs(right).max())
    return left / top * PEAK, right / top * PEAK


def write(path, rate, seconds, left, right):
    repeats = -(-seconds // PHRASE_SECONDS)
    frames = np.stack([np.tile(left, repeats), np.tile(right, repeats)], axis=1)
    frames = frames[:seconds * rate]
    samples = np.clip(np.rint(frames * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seconds", type=int, default=600)
    parser.add_argument("--rate", type=int, default=44100)
    args = parser.parse_args()
    left, right = phrase(args.rate, np.random.default_rng(2026))
    write(args.output, args.rate, args.seconds, left, right)


if __name__ == "__main__":
    main()
