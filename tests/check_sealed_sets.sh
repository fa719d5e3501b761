#!/bin/sh
# check_sealed_sets.sh BUILD_DIR: each instruction set's kernels object
# (frame/<set>/kernels.cpp, every folder but scalar/) must define no
# external symbol, weak or not, that any other object of the build also
# defines. Otherwise the linker keeps one copy of that function for every
# caller, and a plain path may run code compiled for a set its processor
# lacks. Meant for a Debug build, where nothing is inlined and every inline
# function that a kernel calls is emitted. Prints each shared symbol with
# the objects that define it; exits 1 if there is any.
set -eu
dir=$1
objects=$(mktemp)
own=$(mktemp)
trap 'rm -f "$objects" "$own"' EXIT
find "$dir" -name '*.o' | sort > "$objects"
kernels=$(grep '/frame/[^/]*/kernels\.cpp\.o$' "$objects" | grep -v '/frame/scalar/' || true)
if [ -z "$kernels" ]; then
  echo "no instruction set's kernels object under $dir"
  exit 1
fi
# defined NAME: the external symbols an object defines, mangled, one a line.
defined() {
  nm --defined-only --extern-only "$1" | awk 'NF >= 3 { print $3 }' | sort -u
}
shared=0
for kernel in $kernels; do
  defined "$kernel" > "$own"
  while read -r other; do
    [ "$other" = "$kernel" ] && continue
    common=$(defined "$other" | comm -12 "$own" -)
    [ -z "$common" ] && continue
    shared=1
    echo "$common" | c++filt | while read -r symbol; do
      echo "shared: $symbol  (${kernel#"$dir"/} and ${other#"$dir"/})"
    done
  done < "$objects"
done
if [ "$shared" -ne 0 ]; then
  echo "instruction sets not sealed: the symbols above are defined in a set's kernels and elsewhere"
  exit 1
fi
echo "sealed: $(echo "$kernels" | wc -l) instruction sets' kernels define nothing that another object defines"
