# Sourced by the front-end's benchmarks (plot_speed.sh, report_speed.sh):
# the converter built, their folder build/plot-bench ($work), the
# processor and its load said, and the 10-minute stereo 44.1 kHz WAV of
# bench/make_music.py made once ($work/music600.wav).
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mdctgram -j "$(nproc)" >/dev/null
python=/usr/bin/python3
work=build/plot-bench
mkdir -p "$work"
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f "$work/music600.wav" ] || "$python" bench/make_music.py "$work/music600.wav" --seconds 600
