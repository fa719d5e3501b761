#!/usr/bin/env python3
"""Checks mdctgram-plot's band-limit report against files whose history is
known: wideband sources made here (noise-rich music-like material, speech,
a sweep to 22 kHz), each through lossy codecs and back to 16-bit WAV (LAME
at 128, 192 and 320 kbit/s and V0, ffmpeg's AAC at 128 kbit/s, Opus at 96
kbit/s, Vorbis at q5), a sinc low-pass at 16 kHz with no coding, and a copy
resampled to 22,050 Hz and back. Prints one line per file: its history, the
verdict it should get, the cut-off and verdict reported, and whether that
is right ("no answer" for cannot-tell where a verdict was expected).

    bench/band_limit_corpus.py [--seconds 15] [--keep DIR]

Needs the built front-end (build/mdctgram-plot), ffmpeg with libmp3lame,
libopus and libvorbis, sox, and numpy.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PLOT = os.path.join(ROOT, "build", "mdctgram-plot")
RATE = 44100
TOP_HZ = 21500  # the sources' content reaches this far

# (name, ffmpeg's options to encode, the file's suffix)
CODECS = [("mp3-128k", ["-c:a", "libmp3lame", "-b:a", "128k"], "mp3"),
          ("mp3-192k", ["-c:a", "libmp3lame", "-b:a", "192k"], "mp3"),
          ("mp3-320k", ["-c:a", "libmp3lame", "-b:a", "320k"], "mp3"),
          ("mp3-v0", ["-c:a", "libmp3lame", "-q:a", "0"], "mp3"),
          ("aac-128k", ["-c:a", "aac", "-b:a", "128k"], "m4a"),
          ("opus-96k", ["-c:a", "libopus", "-b:a", "96k"], "opus"),
          ("vorbis-q5", ["-c:a", "libvorbis", "-q:a", "5"], "ogg")]


def harmonics(t, f0, decay, slope, phase):
    """A note: harmonics of f0 up to TOP_HZ, falling by `slope` per
    harmonic number, decaying over time."""
    tone = np.zeros_like(t)
    count = int(TOP_HZ // f0)
    for h in range(1, count + 1):
        tone += np.sin(2 * np.pi * f0 * h * t + phase[h % len(phase)]) / h ** slope
    return tone * np.exp(-t * decay)


def noise_burst(random, length, tilt):
    """White noise leaning to the highs (tilt 1: a first difference)."""
    burst = random.standard_normal(length + 1)
    return (burst[1:] - tilt * burst[:-1]) * np.exp(-np.arange(length) / (length / 4))


def music(seconds, random):
    """Plucked chords with harmonics to 21.5 kHz, a hi-hat and snare of
    noise, and a quiet hiss of room noise: every band busy most of the time."""
    length = seconds * RATE
    channels = np.zeros((2, length))
    beat = RATE // 4
    phase = random.uniform(0, 2 * np.pi, 64)
    for step in range(length // beat):
        at = step * beat
        if step % 2 == 0:
            note = np.arange(min(beat * 4, length - at)) / RATE
            f0 = 110 * 2 ** (random.integers(0, 24) / 12)
            side = step // 2 % 2
            channels[side, at:at + len(note)] += 0.3 * harmonics(note, f0, 1.5, 0.8, phase)
            channels[1 - side, at:at + len(note)] += 0.15 * harmonics(note, f0 * 1.5, 2.0, 0.9,
                                                                      phase)
        hat = noise_burst(random, min(beat, length - at), 0.9)
        channels[:, at:at + len(hat)] += 0.12 * hat * np.array([[1.0], [0.7]])
    channels += 10 ** (-62 / 20) * random.standard_normal(channels.shape)
    return channels


def spectrally_shaped(signal, gains_of_hz):
    spectrum = np.fft.rfft(signal)
    spectrum *= gains_of_hz(np.fft.rfftfreq(len(signal), 1 / RATE))
    return np.fft.irfft(spectrum, len(signal))


def speech(seconds, random):
    """Syllables of a buzzing voice (pulses through moving formants) and
    hissing fricatives to 20 kHz, with pauses of room noise between."""
    length = seconds * RATE
    voice = np.zeros(length)
    at = 0
    while at < length - RATE // 4:
        syllable = int(RATE * random.uniform(0.15, 0.35))
        t = np.arange(syllable) / RATE
        f0 = random.uniform(100, 200) * (1 + 0.1 * t / t[-1])
        pulses = np.sign(np.sin(2 * np.pi * np.cumsum(f0) / RATE)) * 0.5
        formants = random.uniform([300, 900, 2200], [900, 2200, 3500])

        def envelope(hz, formants=formants):
            gain = sum(1 / (1 + ((hz - f) / 120) ** 2) for f in formants)
            return 0.05 + gain

        voiced = spectrally_shaped(pulses, envelope) * np.hanning(syllable)
        voice[at:at + syllable] += 0.3 * voiced
        at += syllable
        if random.random() < 0.5:
            hiss = int(RATE * random.uniform(0.06, 0.15))
            noise = spectrally_shaped(random.standard_normal(hiss),
                                      lambda hz: (hz > 3000) * (hz / 8000))
            voice[at:at + hiss] += 0.05 * noise[:length - at] * np.hanning(hiss)[:length - at]
            at += hiss
        at += int(RATE * random.uniform(0.05, 0.3))
    voice += 10 ** (-70 / 20) * random.standard_normal(length)
    return np.stack([voice, voice * 0.9])


def sweep(seconds, _random):
    """A sine swept from 50 Hz to 22 kHz (exponentially) at -6 dBFS."""
    t = np.arange(seconds * RATE) / RATE
    rate = np.log(22000 / 50) / seconds
    tone = 0.5 * np.sin(2 * np.pi * 50 * (np.exp(rate * t) - 1) / rate)
    return np.stack([tone, tone])


def write_wav(path, channels):
    peak = np.abs(channels).max()
    scaled = channels / max(peak, 1e-9) * 0.9 if peak > 0.95 else channels
    samples = np.clip(np.rint(scaled.T * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(samples.tobytes())


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def corpus(folder, seconds):
    """The files and their histories: (path, history, verdict expected)."""
    cases = []
    for name, make in (("music", music), ("speech", speech), ("sweep", sweep)):
        source = os.path.join(folder, f"{name}.wav")
        write_wav(source, make(seconds, np.random.default_rng(26)))
        cases.append((source, f"{name}: source, 16-bit", "full-band"))
        for codec, options, suffix in CODECS:
            coded = os.path.join(folder, f"{name}-{codec}.{suffix}")
            decoded = os.path.join(folder, f"{name}-{codec}.wav")
            run(["ffmpeg", "-v", "error", "-y", "-i", source, *options, coded])
            run(["ffmpeg", "-v", "error", "-y", "-i", coded, "-ar", str(RATE), "-c:a",
                 "pcm_s16le", decoded])
            cases.append((decoded, f"{name}: {codec}", "band-limited"))
        low_passed = os.path.join(folder, f"{name}-sinc16k.wav")
        run(["sox", source, low_passed, "sinc", "-16000"])
        cases.append((low_passed, f"{name}: sinc -16000", "band-limited"))
        down = os.path.join(folder, f"{name}-22k.wav")
        up = os.path.join(folder, f"{name}-from-22050.wav")
        run(["sox", source, "-r", "22050", down])
        run(["sox", down, "-r", str(RATE), up])
        cases.append((up, f"{name}: from 22,050 Hz", "band-limited"))
    return cases


def judged(expected, verdict):
    if verdict == expected:
        return "right"
    return "no answer" if verdict == "cannot-tell" else "wrong"


def kilohertz(hz):
    return "-" if hz is None else f"{hz / 1000:.2f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--keep", metavar="DIR", help="make the files there and keep them")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        folder = args.keep or scratch
        os.makedirs(folder, exist_ok=True)
        cases = corpus(folder, args.seconds)
        report = os.path.join(folder, "report.json")
        done = subprocess.run([PLOT, "--report-only", "--report", report,
                               *[path for path, _, _ in cases]], stdout=subprocess.DEVNULL,
                              check=False)
        if done.returncode not in (0, 3):
            sys.exit(f"mdctgram-plot failed ({done.returncode})")
        with open(report) as file:
            found = {entry["path"]: entry for entry in json.load(file)}
    print("| History | Expected | Cut-off (kHz) | Upsampled from | Holes | Verdict | |")
    print("|---|---|---|---|---|---|---|")
    tally = {}
    for path, history, expected in cases:
        entry = found[path]
        worst = entry.get("verdict_channel")
        channel = next((c for c in entry["channels"] if c["name"] == worst), None) or \
            entry["channels"][0]
        near = (channel.get("upsampled") or {}).get("near_hz")
        rate = None if near is None else 2 * near
        holes = "yes" if channel.get("holes_above_hz") is not None else "-"
        outcome = judged(expected, entry["verdict"])
        tally[outcome] = tally.get(outcome, 0) + 1
        print(f"| {history} | {expected} | {kilohertz(channel['cutoff_hz'])} | "
              f"{'-' if rate is None else f'{rate:g} Hz'} | {holes} | {entry['verdict']} | "
              f"{outcome} |")
    print()
    print(", ".join(f"{count} {outcome}" for outcome, count in sorted(tally.items())))


if __name__ == "__main__":
    main()
