#!/bin/sh
# Builds the converter and turns the built-in test signal (tones, a sweep, a
# noise burst and silence) into example.tga.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_BENCH=OFF >/dev/null
cmake --build build-example --target mdctgram make_test_signal -j "$(nproc)" >/dev/null
build-example/make_test_signal | build-example/mdctgram - example.tga
echo
echo "wrote example.tga; plot it with axes (needs numpy and matplotlib):"
echo "  python3 tools/plot_spectrogram.py example.tga example.png --rate 44100"
