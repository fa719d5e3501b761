#!/bin/sh
# Writes BYTES bytes of deterministic samples to FILE: the built-in test
# signal (build/make_test_signal) repeated to length. Leaves FILE alone if it
# already has that length. Used by the benchmark scripts.
#
#   bench/make_input.sh BYTES FILE
set -eu
bytes=$1
file=$2
if [ -f "$file" ] && [ "$(stat -c %s "$file")" -eq "$bytes" ]; then exit 0; fi
signal="$file.signal"
build/make_test_signal > "$signal"
size=$(stat -c %s "$signal")
copies=$(( (bytes + size - 1) / size ))
i=0
while [ "$i" -lt "$copies" ]; do
  cat "$signal"
  i=$((i + 1))
done | head -c "$bytes" > "$file"
rm -f "$signal"
