#!/bin/sh
# Counts the instructions a run executes, per frame and per function, with
# valgrind's callgrind: unlike times on a shared machine, the counts repeat
# exactly from run to run, so two builds compare to the instruction.
# Valgrind's processor has no AVX-512, so the run takes the AVX2 path.
#
#   bench/callgrind_profile.sh [mdctgram binary]   (default: build/mdctgram)
#
# Input: the first 6,500 frames (5,200,000 bytes) of the end-to-end
# benchmark's generated samples. Needs valgrind.
set -eu
cd "$(dirname "$0")/.."
binary=${1:-build/mdctgram}
if [ "$#" -eq 0 ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target mdctgram make_test_signal -j "$(nproc)" >/dev/null
fi
work=build/bench-run
mkdir -p "$work"
frames=6500
input="$work/profile-input.raw"
bench/make_input.sh $((800 * frames)) "$input"
out="$work/callgrind.out"
valgrind --tool=callgrind --callgrind-out-file="$out" "$binary" - "$work/profile.tga" \
  < "$input" 2>/dev/null
callgrind_annotate --threshold=99 "$out" 2>/dev/null | python3 -c '
import re, sys
frames = int(sys.argv[1])
rows = []
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S+?):(.+?)( \[.*\])?$", line)
    if m:
        rows.append((int(m.group(1).replace(",", "")), m.group(3)))
    m = re.match(r"\s*([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", line)
    if m:
        total = int(m.group(1).replace(",", ""))
print(f"{total / frames:10.0f}  per frame, the whole run")
for count, name in rows:
    if count / frames >= 50:
        print(f"{count / frames:10.0f}  {name}")
' "$frames"
