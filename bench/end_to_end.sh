#!/bin/sh
# Times the converter on 26,000,000 generated samples (65,000 frames), as
# users run it: from a regular file to a regular file, and through a pipe
# from cat. Side by side: the fastest path, the definition's own path
# (mdctgram_definition), and, if BASELINE names another mdctgram binary (an
# earlier build, say), that one too; the anchor, the same frame pipeline on
# FFTW (bench/fftw_pipeline.cpp), where libfftw3-dev is installed; and with
# PATHS="avx128 avx2 ..." the converter forced onto each of those frame
# paths (mdctgram_on_path), file to file. The machine's speed drifts, so the
# commands take turns: ROUNDS rounds (default 10) of one hyperfine run each
# of two runs per command, and the medians are over all rounds. Prints frames
# per second and the ratios. Needs hyperfine (apt-get install hyperfine) and
# python3.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build build --target mdctgram mdctgram_definition mdctgram_on_path make_test_signal -j "$(nproc)" >/dev/null
cmake --build build --target fftw_pipeline >/dev/null 2>&1 || true

samples=26000000
frames=$(( (samples + 399) / 400 ))
work=build/bench-run
mkdir -p "$work"
rm -f "$work"/times-*.json
input="$work/input.raw"
bench/make_input.sh $((2 * samples)) "$input"

set -- -n file "build/mdctgram - $work/file.tga < $input 2>/dev/null" \
  -n pipe "cat $input | build/mdctgram - $work/pipe.tga 2>/dev/null" \
  -n definition "build/bench/mdctgram_definition - $work/definition.tga < $input 2>/dev/null"
if [ -n "${BASELINE:-}" ]; then
  set -- "$@" -n baseline-file "$BASELINE - $work/baseline-file.tga < $input 2>/dev/null" \
    -n baseline-pipe "cat $input | $BASELINE - $work/baseline-pipe.tga 2>/dev/null"
fi
if [ -x build/bench/fftw_pipeline ]; then
  # The anchor's plan, once, kept as wisdom: no timed run plans.
  build/bench/fftw_pipeline --wisdom "$work/fftw.wisdom" /dev/null "$work/fftw-plan.rows"
  set -- "$@" -n fftw "build/bench/fftw_pipeline --wisdom $work/fftw.wisdom $input $work/fftw.rows"
fi
for path in ${PATHS:-}; do
  set -- "$@" -n "path-$path" "build/bench/mdctgram_on_path $path - $work/path-$path.tga < $input 2>/dev/null"
done
rounds=${ROUNDS:-10}
round=1
while [ "$round" -le "$rounds" ]; do
  hyperfine --style none --warmup 1 --runs 2 --export-json "$work/times-$round.json" "$@" >/dev/null
  round=$((round + 1))
done

for image in "$work"/pipe.tga "$work"/definition.tga "$work"/baseline-*.tga "$work"/path-*.tga; do
  [ -f "$image" ] || continue
  cmp "$work/file.tga" "$image"
done
echo "outputs identical"
python3 - "$frames" "$work"/times-*.json <<'PY'
import json, statistics, sys
frames = int(sys.argv[1])
times = {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
median = {name: statistics.median(t) for name, t in times.items()}
for name, t in times.items():
    print(f"{name:14s} median {median[name] * 1000:8.1f} ms (min {min(t) * 1000:6.1f}, {len(t)} runs)  "
          f"{frames / median[name]:10,.0f} frames/s  {median[name] / frames * 1e6:6.2f} us/frame")
print(f"file is {median['definition'] / median['file']:.1f} times as fast as the definition's path")
if "fftw" in median:
    for name in median:
        if name in ("file", "pipe") or name.startswith(("path-", "baseline-")):
            print(f"{name}: {median[name] / median['fftw']:.2f} times the FFTW pipeline")
for kind in ("file", "pipe"):
    if f"baseline-{kind}" in median:
        print(f"{kind}: {median[f'baseline-{kind}'] / median[kind]:.2f} times the baseline")
PY
