#!/bin/sh
# Times the converter on 26,000,000 generated samples (65,000 frames), as
# users run it: from a regular file to a regular file, and through a pipe
# from cat. Side by side in one hyperfine run: the fastest path, the
# definition's own path (mdctgram_scalar), and, if BASELINE names another
# mdctgram binary (an earlier build, say), that one too. Prints frames per
# second and the ratios. Needs hyperfine (apt-get install hyperfine) and
# python3.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build build --target mdctgram mdctgram_scalar make_test_signal -j "$(nproc)" >/dev/null

samples=26000000
frames=$(( (samples + 399) / 400 ))
work=build/bench-run
mkdir -p "$work"
input="$work/input.raw"
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" -ne $((2 * samples)) ]; then
  # The built-in test signal, repeated to length: deterministic.
  build/make_test_signal > "$work/signal.raw"
  size=$(stat -c %s "$work/signal.raw")
  copies=$(( (2 * samples + size - 1) / size ))
  i=0
  while [ "$i" -lt "$copies" ]; do
    cat "$work/signal.raw"
    i=$((i + 1))
  done | head -c $((2 * samples)) > "$input"
fi

set -- -n file "build/mdctgram - $work/file.tga < $input 2>/dev/null" \
  -n pipe "cat $input | build/mdctgram - $work/pipe.tga 2>/dev/null" \
  -n scalar "build/bench/mdctgram_scalar - $work/scalar.tga < $input 2>/dev/null"
if [ -n "${BASELINE:-}" ]; then
  set -- "$@" -n baseline-file "$BASELINE - $work/baseline-file.tga < $input 2>/dev/null" \
    -n baseline-pipe "cat $input | $BASELINE - $work/baseline-pipe.tga 2>/dev/null"
fi
hyperfine --warmup 1 --runs "${RUNS:-10}" --export-json "$work/times.json" "$@"

for image in "$work"/pipe.tga "$work"/scalar.tga "$work"/baseline-*.tga; do
  [ -f "$image" ] || continue
  cmp "$work/file.tga" "$image"
done
echo "outputs identical"
python3 - "$work/times.json" "$frames" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
for name, r in results.items():
    median = r["median"]
    print(f"{name:14s} median {median * 1000:8.1f} ms  {frames / median:12,.0f} frames/s  "
          f"{median / frames * 1e6:6.2f} us/frame")
print(f"file is {results['scalar']['median'] / results['file']['median']:.1f} times the scalar path")
for kind in ("file", "pipe"):
    if f"baseline-{kind}" in results:
        ratio = results[f"baseline-{kind}"]["median"] / results[kind]["median"]
        print(f"{kind}: {ratio:.2f} times the baseline")
PY
