#!/bin/sh
# Regenerates the README's pictures: the built-in test signal and a spoken
# sentence, each converted and plotted with its axes. Needs what the build
# needs, plus espeak-ng, sox, and Python 3 with numpy and matplotlib
# (Debian: espeak-ng sox python3-numpy python3-matplotlib).
set -eu
cd "$(dirname "$0")/.."
out=build-example
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_BENCH=OFF >/dev/null
cmake --build "$out" --target mdctgram make_test_signal -j "$(nproc)" >/dev/null
python=/usr/bin/python3
[ -x "$python" ] || python=python3

"$out/make_test_signal" | "$out/mdctgram" - "$out/example.tga" 2>/dev/null
"$python" tools/plot_spectrogram.py "$out/example.tga" docs/example.png --rate 44100 \
  --title "Built-in test signal: tones, a sweep, a noise burst, silence and a click"

# espeak-ng speaks at 22050 samples per second: the picture spans 0 to 5512 Hz.
espeak-ng -v en-us -s 140 -w "$out/speech.wav" \
  "The quick brown fox jumps over the lazy dog, and the spectrogram shows every vowel."
sox "$out/speech.wav" -t raw -e signed -b 16 -L -c 1 - |
  "$out/mdctgram" - "$out/speech.tga" 2>/dev/null
"$python" tools/plot_spectrogram.py "$out/speech.tga" docs/speech.png --rate 22050 \
  --title "A spoken sentence (espeak-ng, 22050 Hz)"
echo "wrote docs/example.png and docs/speech.png"
