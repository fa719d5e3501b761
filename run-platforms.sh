#!/bin/sh
# The other platforms, proven on this machine: cross-builds for aarch64,
# s390x (big-endian) and 32-bit x86 Linux and for 64-bit Windows, runs the
# unit tests and the published digests under qemu-user or wine, and compares
# the converter's image and deep output (.npy, little-endian on every
# platform, s390x's big-endian included) of a fixed set of inputs with the
# native build's, byte for byte. Prints one line per platform; any
# difference fails.
#
# Left out of the emulated unit tests: ConvertSamples.HeightNeverWraps (three
# conversions of 26 million samples on the definition's path) and
# DeepOutput.GoesPastTheImagesRowLimit (65,835 deep rows) and
# ConvertSamples.RowLimitCountsRowsNotFrames (131,071 frames): minutes under
# an emulator; the native suite runs them.
#
# Needs Debian's cross compilers, MinGW-w64, qemu-user and wine; installs
# what is missing. PLATFORMS="aarch64 s390x i686 windows" picks some.
set -eu
cd "$(dirname "$0")"
jobs=$(nproc)

missing=""
for package in g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
               g++-mingw-w64-x86-64-posix qemu-user wine wine64 libgtest-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# The native converter and the inputs: the built-in example, the noise input
# (odd length), the lengths around the first refill passes, and the ends.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target mdctgram make_test_signal -j "$jobs" >/dev/null
inputs=build/platform-inputs
rm -rf "$inputs" && mkdir -p "$inputs"
build/make_test_signal > "$inputs/example.raw"
build/make_test_signal --noise > "$inputs/noise.raw"
for length in 0 1 2 799 800 802 131072 131073 254272; do
  head -c "$length" "$inputs/noise.raw" > "$inputs/noise-$length.raw"
done
for input in "$inputs"/*.raw; do
  for format in tga npy; do
    build/mdctgram - "${input%.raw}.native.$format" < "$input" 2>/dev/null
  done
done

export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wine-prefix}"

# One wine server for every Windows run, started before them: the tests run
# two at a time, and two programs that each start a server for a new
# prefix, or meet one that is shutting down, can lose their connection to it
# ("wine client error"). The server is started (after any left running),
# then the prefix is made, alone; the server is ended when this script ends.
start_wine() {
  mkdir -p "$WINEPREFIX"
  wineserver -k 2>/dev/null || true
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wineboot -i >/dev/null 2>&1 || true
}

# run_converter PLATFORM DIR INPUT OUTPUT: the platform's converter on one input.
run_converter() {
  case "$1" in
    windows) wine "$2/mdctgram.exe" - "$4" < "$3" 2>/dev/null ;;
    i686) qemu-i386 -L /usr/i686-linux-gnu "$2/mdctgram" - "$4" < "$3" 2>/dev/null ;;
    *) "qemu-$1" -L "/usr/$1-linux-gnu" "$2/mdctgram" - "$4" < "$3" 2>/dev/null ;;
  esac
}

failed=0
for platform in ${PLATFORMS:-aarch64 s390x i686 windows}; do
  case "$platform" in
    windows) toolchain=x86_64-w64-mingw32 ;;
    *) toolchain=$platform-linux-gnu ;;
  esac
  dir=build-$platform
  cmake --no-warn-unused-cli -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_BENCH=OFF >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    tail -20 "$dir/build.log"
    echo "$platform: BUILD FAILED"
    failed=1
    continue
  fi
  if [ "$platform" = windows ]; then
    start_wine
  fi
  tests="unit tests pass"
  if ! ctest --test-dir "$dir" -j "$jobs" -E "HeightNeverWraps|GoesPastTheImagesRowLimit|RowLimitCountsRowsNotFrames" --output-on-failure \
      >"$dir/tests.log" 2>&1; then
    grep -E "Failed|\*\*\*|FAILED" "$dir/tests.log" | head -20
    tests="UNIT TESTS FAIL"
    failed=1
  fi
  compared=0
  differing=""
  for input in "$inputs"/*.raw; do
    for format in tga npy; do
      output="$dir/$(basename "${input%.raw}").$format"
      rm -f "$output"
      run_converter "$platform" "$dir" "$input" "$output" || true
      if cmp -s "$output" "${input%.raw}.native.$format"; then
        compared=$((compared + 1))
      else
        differing="$differing $(basename "${input%.raw}").$format"
      fi
    done
  done
  cases=""
  if [ "$platform" = windows ]; then
    if tests/windows_cases.sh "$dir" "$inputs" >"$dir/cases.log" 2>&1; then
      cases=", $(tail -1 "$dir/cases.log")"
    else
      cat "$dir/cases.log"
      cases=", WINDOWS CASES FAIL"
      failed=1
    fi
  fi
  if [ -n "$differing" ]; then
    echo "$platform: $tests; outputs DIFFER from the native build's:$differing$cases"
    failed=1
  else
    echo "$platform: $tests; $compared images and deep outputs the same bytes as the native" \
      "build's$cases"
  fi
done
exit "$failed"
