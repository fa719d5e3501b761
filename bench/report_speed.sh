#!/bin/sh
# The band-limit report of a 10-minute stereo 44.1 kHz WAV of real music
# against the picture of the same file, side by side in rounds (ROUNDS,
# default 5, one run of each per round, alternating), medians over all
# runs; also the report with its picture, and the batch of two such files.
# Needs hyperfine and Python with numpy and Pillow.
. "$(dirname "$0")/plot_bench_setup.sh"
rm -f "$work"/report-times-*.json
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
runs = [r for path in sys.argv[1:] for r in json.load(open(path))["results"]]
median = {}
for name in dict.fromkeys(r["command"] for r in runs):
    mine = [r for r in runs if r["command"] == name]
    walls = [t for r in mine for t in r["times"]]
    median[name] = statistics.median(walls)
    processor = statistics.median(r["user"] + r["system"] for r in mine)
    print(f"{name:18s} median {median[name]:6.3f} s (min {min(walls):.3f}, {len(walls)} runs), "
          f"processor time {processor:.3f} s")
print(f"the report takes {median['report'] / median['picture']:.2f} times the picture's time")
PY
