#!/bin/sh
# Counts the instructions one frame's stages execute on aarch64, each path
# against the others, where the speed cannot be timed: runs stage_once
# under qemu-aarch64 one instruction per block and counts the blocks
# executed, 10 repetitions minus none, divided by 10. Needs the aarch64
# cross compiler and qemu-user (as run-platforms.sh installs them).
set -eu
cd "$(dirname "$0")/.."
dir=build-aarch64-count
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build "$dir" --target stage_once -j "$(nproc)" >/dev/null
log=$(mktemp)
count() {
  qemu-aarch64 -L /usr/aarch64-linux-gnu -singlestep -d nochain,exec -D "$log" \
    "$dir/bench/stage_once" "$1" "$2" "$3" >/dev/null
  grep -c '^Trace' "$log"
}
printf '%-10s %10s %10s %10s\n' path window mdct quantise
for path in definition scalar neon; do
  line=$(printf '%-10s' "$path")
  for stage in window mdct quantise; do
    none=$(count "$path" "$stage" 0)
    ten=$(count "$path" "$stage" 10)
    line="$line $(printf '%10d' $(( (ten - none) / 10 )))"
  done
  echo "$line"
done
rm -f "$log"
