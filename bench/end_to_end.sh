#!/bin/sh
# Times the converter on 26,000,000 generated samples (65,000 frames, from a
# regular file to a regular file), fast path against the plain scalar path,
# side by side in one hyperfine run, and prints frames per second and the
# ratio. Needs hyperfine (apt-get install hyperfine) and python3.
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
  while :; do cat "$work/signal.raw"; done 2>/dev/null | head -c $((2 * samples)) > "$input"
fi

hyperfine --warmup 1 --runs "${RUNS:-10}" --export-json "$work/times.json" \
  -n fast "build/mdctgram - $work/fast.tga < $input 2>/dev/null" \
  -n scalar "build/bench/mdctgram_scalar - $work/scalar.tga < $input 2>/dev/null"

cmp "$work/fast.tga" "$work/scalar.tga" && echo "outputs identical"
python3 - "$work/times.json" "$frames" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
for name in ("fast", "scalar"):
    median = results[name]["median"]
    print(f"{name:6s} median {median * 1000:8.1f} ms  {frames / median:12,.0f} frames/s  "
          f"{median / frames * 1e6:6.2f} us/frame")
print(f"fast is {results['scalar']['median'] / results['fast']['median']:.1f} times the scalar path")
PY
