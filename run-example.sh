#!/bin/sh
# Builds the converter and turns the built-in test signal (tones, a sweep, a
# noise burst and silence) into example.tga.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_BENCH=OFF >/dev/null
cmake --build build-example --target mdctgram make_test_signal -j "$(nproc)" >/dev/null
build-example/make_test_signal | build-example/mdctgram - example.tga
echo
echo "wrote example.tga; a labelled picture of it, or of your own recording"
echo "(needs python3-numpy and python3-pil; recordings need ffmpeg or sox):"
echo "  build-example/mdctgram-plot example.tga example.png --rate 44100"
echo "  build-example/mdctgram-plot your.wav your.png"
