#!/bin/sh
# The deep output (.npy, all 2048 coefficients as 16-bit deep levels)
# against the image (.tga, 1024 bytes) on 26,000,000 generated samples
# (65,000 frames), on every frame path this processor runs, side by side:
#   - to /dev/null: the computation alone (and the writes' system calls);
#   - file to file: what a user waits for, 266 MB of deep levels against
#     67 MB of image, and the deep levels with --max-of 32 (8.3 MB).
# The machine's speed drifts, so the commands take turns: ROUNDS rounds
# (default 5) of one hyperfine run of two runs per command; medians over
# all rounds. Prints each path's times and the deep output's ratio to the
# image. PATHS="avx2 scalar" picks paths. Needs hyperfine and python3.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build build --target mdctgram_on_path make_test_signal -j "$(nproc)" >/dev/null

samples=26000000
work=build/bench-deep
mkdir -p "$work"
rm -f "$work"/times-*.json
input="$work/input.raw"
bench/make_input.sh $((2 * samples)) "$input"
run=build/bench/mdctgram_on_path

paths=${PATHS:-}
if [ -z "$paths" ]; then
  for path in avx512 avx2 avx128 neon scalar; do
    if "$run" "$path" --version >/dev/null 2>&1; then paths="$paths $path"; fi
  done
fi
set --
for path in $paths; do
  set -- "$@" \
    -n "$path image null" "$run $path - /dev/null --format tga < $input 2>/dev/null" \
    -n "$path deep null" "$run $path - /dev/null --format npy < $input 2>/dev/null" \
    -n "$path image file" "$run $path - $work/$path.tga < $input 2>/dev/null" \
    -n "$path deep file" "$run $path - $work/$path.npy < $input 2>/dev/null" \
    -n "$path deep/32 file" "$run $path - $work/$path-32.npy --max-of 32 < $input 2>/dev/null"
done
rounds=${ROUNDS:-5}
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --style none --warmup 1 --runs 2 --export-json "$work/times-$round.json" "$@" >/dev/null
  round=$((round + 1))
done

first=""
for path in $paths; do
  if [ -z "$first" ]; then first=$path; continue; fi
  cmp "$work/$first.tga" "$work/$path.tga"
  cmp "$work/$first.npy" "$work/$path.npy"
  cmp "$work/$first-32.npy" "$work/$path-32.npy"
done
echo "outputs identical on every path:$paths"
python3 - "$work"/times-*.json <<'PY'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
median = {name: statistics.median(t) for name, t in times.items()}
paths = list(dict.fromkeys(name.split()[0] for name in median))
print(f"{'path':8s} {'to':5s} {'image':>9s} {'deep':>9s} {'deep/image':>11s}")
for path in paths:
    for to in ("null", "file"):
        image = median[f"{path} image {to}"]
        deep = median[f"{path} deep {to}"]
        print(f"{path:8s} {to:5s} {image * 1000:7.0f} ms {deep * 1000:7.0f} ms {deep / image:10.2f}x")
    grouped = median[f"{path} deep/32 file"]
    print(f"{path:8s} file, deep --max-of 32: {grouped * 1000:.0f} ms, {grouped / image:.2f}x the image")
PY
