#!/bin/sh
# Regenerates the pictures of the README and band-limit.md with
# mdctgram-plot: a music-like stereo file (both channels, the full band,
# 120 dB of levels), its right channel against its MP3 (libmp3lame at
# 48 kbit/s), its left channel against its MP3 at 96 kbit/s (what a floor
# at -65 dBFS hid) and its interactive page, its MP3 at 128 kbit/s with the
# band-limit report's cut-offs marked, a spoken sentence (the full band of
# 22,050 Hz speech), and the built-in test signal. Needs what the build needs, plus espeak-ng, sox, ffmpeg,
# chromium, and Python 3 with numpy and Pillow (Debian: espeak-ng sox
# ffmpeg chromium python3-numpy python3-pil).
set -eu
cd "$(dirname "$0")/.."
out=build-example
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_BENCH=OFF >/dev/null
cmake --build "$out" --target mdctgram make_test_signal -j "$(nproc)" >/dev/null
python=/usr/bin/python3
[ -x "$python" ] || python=python3

"$python" bench/make_music.py "$out/music.wav" --seconds 20
"$out/mdctgram-plot" "$out/music.wav" docs/music.png \
  --title "A music-like stereo file: bass on the left, chords on the right, a hi-hat on both"

ffmpeg -v error -y -i "$out/music.wav" -t 10 -codec:a libmp3lame -b:a 48k "$out/music.mp3"
"$out/mdctgram-plot" --compare "$out/music.wav" "$out/music.mp3" docs/compare.png \
  --channel right --to 10 >/dev/null \
  --title "The right channel against its MP3 at 48 kbit/s: all above 7.5 kHz cut (blue), noise added to the chords (red)"

ffmpeg -v error -y -i "$out/music.wav" -t 10 -codec:a libmp3lame -b:a 96k "$out/music96.mp3"
"$out/mdctgram-plot" --compare "$out/music.wav" "$out/music96.mp3" docs/mp3-96k.png \
  --channel left --to 10 >/dev/null \
  --title "The left channel against its MP3 at 96 kbit/s: the shelf above 15 kHz and the holes under it"

# The interactive page of the same comparison, a little zoomed in, as
# headless Chromium shows it (needs chromium).
"$out/mdctgram-plot" --compare "$out/music.wav" "$out/music96.mp3" "$out/view.html" \
  --channel left --to 10 >/dev/null
"$python" bench/page_speed.py "$out/view.html" --rounds 1 --keys "++" --screenshot docs/view.png

ffmpeg -v error -y -i "$out/music.wav" -t 10 -codec:a libmp3lame -b:a 128k "$out/music128.mp3"
"$out/mdctgram-plot" "$out/music128.mp3" docs/report.png --report "$out/music128.json" \
  --title "Its MP3 at 128 kbit/s with --report: each channel's cut-off marked" >/dev/null

espeak-ng -v en-us -s 140 -w "$out/speech.wav" \
  "The quick brown fox jumps over the lazy dog, and the spectrogram shows every vowel."
"$out/mdctgram-plot" "$out/speech.wav" docs/speech.png \
  --title "A spoken sentence (espeak-ng, 22050 Hz): the full band, to 11025 Hz"

"$out/make_test_signal" > "$out/example.raw"
"$out/mdctgram-plot" "$out/example.raw" docs/example.png --rate 44100 \
  --title "Built-in test signal: tones, a sweep, a noise burst, silence and a click"
echo "wrote docs/music.png, docs/compare.png, docs/mp3-96k.png, docs/view.png, docs/report.png, docs/speech.png and docs/example.png"
