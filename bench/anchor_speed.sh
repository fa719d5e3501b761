#!/bin/sh
# The converter against the anchor (bench/fftw_pipeline.cpp: the same frame
# pipeline on FFTW, planned patiently once and kept as wisdom, its own loops
# vectorised by the compiler), on 26,000,000 generated samples (65,000
# frames), file to file and through a pipe from cat, on each frame path in
# PATHS (default "avx512 avx2"; the ones this processor runs). The anchor's
# wisdom is made before the rounds (build/bench-run/fftw.wisdom), so no
# timed run plans. The machine's speed drifts and it is shared, so the
# commands take turns: ROUNDS rounds (default 7) of one hyperfine run each of
# two runs per command; medians over all rounds. Prints each command's
# median, frames per second, and each path's ratio to the anchor, file to
# file and piped. Needs hyperfine and python3.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build build --target mdctgram make_test_signal fftw_pipeline -j 2 >/dev/null

samples=26000000
frames=$(( (samples + 399) / 400 ))
work=build/bench-run
mkdir -p "$work"
rm -f "$work"/anchor-times-*.json
input="$work/input.raw"
bench/make_input.sh $((2 * samples)) "$input"
wisdom="$work/fftw.wisdom"
anchor="build/bench/fftw_pipeline --wisdom $wisdom"
# The plan, once: measured and kept (a run with the wisdom plans at once).
$anchor /dev/null "$work/anchor-plan.rows"

set -- -n anchor-file "$anchor $input $work/anchor-file.rows" \
  -n anchor-pipe "cat $input | $anchor - $work/anchor-pipe.rows"
for path in ${PATHS:-avx512 avx2}; do
  build/mdctgram --path "$path" --version >/dev/null 2>&1 || continue
  set -- "$@" -n "$path-file" "build/mdctgram --path $path - $work/$path-file.tga < $input 2>/dev/null" \
    -n "$path-pipe" "cat $input | build/mdctgram --path $path - $work/$path-pipe.tga 2>/dev/null"
done
rounds=${ROUNDS:-7}
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --style none --warmup 1 --runs 2 --export-json "$work/anchor-times-$round.json" "$@" >/dev/null
  round=$((round + 1))
done

for image in "$work"/*-file.tga "$work"/*-pipe.tga; do
  cmp "$work/$(ls "$work" | grep -m1 -- '-file.tga$')" "$image"
done
echo "the converter's outputs are identical on every path, file and pipe"
cmp "$work/anchor-file.rows" "$work/anchor-pipe.rows" && echo "the anchor's too"
grep -m1 "model name" /proc/cpuinfo
printf "family %s model %s, load average %s\n" "$(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')" \
  "$(grep -m1 '^model[[:space:]]' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')" "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$frames" "$work"/anchor-times-*.json <<'PY'
import json, statistics, sys
frames = int(sys.argv[1])
times, cpu = {}, {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        # hyperfine gives each round's mean processor time (user + system).
        cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
median = {name: statistics.median(t) for name, t in times.items()}
median_cpu = {name: statistics.median(t) for name, t in cpu.items()}
for name, t in times.items():
    print(f"{name:12s} wall median {median[name] * 1000:7.1f} ms (min {min(t) * 1000:6.1f}, "
          f"{len(t)} runs), processor {median_cpu[name] * 1000:6.1f} ms; "
          f"{frames / median[name]:9,.0f} frames/s")
for name in median:
    if name.startswith("anchor-"):
        continue
    kind = name.rsplit("-", 1)[1]
    anchor = "anchor-" + kind
    print(f"{name}: {median[name] / median[anchor]:.2f} times the anchor's wall time, "
          f"{median_cpu[name] / median_cpu[anchor]:.2f} its processor time ({kind})")
PY
