#!/bin/sh
# The band-limit report of a 10-minute stereo 44.1 kHz WAV (bench/make_music.py)
# against the picture of the same file, side by side in rounds (ROUNDS,
# default 5, one run of each per round, alternating), medians over all
# runs; also the report with its picture, and the batch of two such files.
# Needs hyperfine and Python with numpy and Pillow.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mdctgram -j "$(nproc)" >/dev/null
python=/usr/bin/python3
work=build/plot-bench
mkdir -p "$work"
rm -f "$work"/report-times-*.json
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores; load: $(cut -d' ' -f1-3 /proc/loadavg)"
[ -f "$work/music600.wav" ] || "$python" bench/make_music.py "$work/music600.wav" --seconds 600
[ -f "$work/music600-copy.wav" ] || cp "$work/music600.wav" "$work/music600-copy.wav"

rounds=${ROUNDS:-5}
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --style none --warmup 1 --runs 1 --export-json "$work/report-times-$round.json" \
    -n picture "build/mdctgram-plot $work/music600.wav $work/plot.png" \
    -n report "build/mdctgram-plot $work/music600.wav --report $work/report.json" \
    -n "report + picture" "build/mdctgram-plot $work/music600.wav $work/marked.png --report $work/report.json" \
    -n "batch of 2" "build/mdctgram-plot --report-only $work/music600.wav $work/music600-copy.wav" \
    >/dev/null
  round=$((round + 1))
done
"$python" - "$work"/report-times-*.json <<'PY'
import json, statistics, sys
times, cpu = {}, {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
for name, t in times.items():
    print(f"{name:18s} median {statistics.median(t):6.3f} s (min {min(t):.3f}, {len(t)} runs), "
          f"processor time {statistics.median(cpu[name]):.3f} s")
median = {name: statistics.median(t) for name, t in times.items()}
print(f"the report takes {median['report'] / median['picture']:.2f} times the picture's time")
PY
