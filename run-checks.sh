#!/bin/sh
# The checked runs that CI adds to the test suite, after mypy over
# mdctgram-plot's modules (tools/mdctgram_plot), which takes a second, and
# eslint over its page's script (tools/mdctgram_plot/view; eslint pinned in
# tools/package-lock.json, installed by npm ci on the first run), and the
# front-end's fault check (tests/front_end_faults.py, two minutes): a score
# of slips planted one at a time in a scratch copy of the front-end, each of
# which its tests must fail on:
#  1. the whole test suite built with AddressSanitizer and
#     UndefinedBehaviorSanitizer (any report fails it);
#  2. the libFuzzer target (clang) for FUZZ_SECONDS seconds, default 60,
#     starting from the seed corpus in tests/fuzz/corpus;
#  3. the converter under valgrind on a short input: no errors, no leaks.
#     valgrind hides AVX-512 from the program, so this run takes the AVX2
#     kernels where the machine has AVX-512, and its image is compared byte
#     for byte with the native run's; there --path avx512 must be refused;
#  4. each instruction set sealed in its own code: Debug builds (nothing
#     inlined) with g++ and with clang++, in which no symbol that a set's
#     kernels object defines is defined by another object
#     (tests/check_sealed_sets.sh);
# Needs clang, libclang-rt-14-dev, valgrind, mypy, nodejs and npm besides what
# run-tests.sh needs.
set -eu
cd "$(dirname "$0")"
jobs=$(nproc)

echo "== mypy"
mypy --strict --ignore-missing-imports --no-error-summary tools/mdctgram_plot
echo "mypy: clean"

echo "== the interactive page's script"
[ -d tools/node_modules ] || (cd tools && npm ci --no-audit --no-fund --loglevel=error)
(cd tools && node_modules/.bin/eslint --max-warnings 0 .)
echo "eslint: clean"

echo "== the front-end's planted faults"
cmake --build build --target mdctgram -j "$jobs" >/dev/null
# Run by the Python the launcher runs, which has numpy and Pillow.
"$(sed -n '1s/^#!//p' build/mdctgram-plot)" tests/front_end_faults.py build

echo "== sanitizers"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMDCTGRAM_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== fuzzing for ${FUZZ_SECONDS:-60} s"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMDCTGRAM_TESTS=OFF -DMDCTGRAM_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target convert_fuzzer >/dev/null
rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
build-fuzz/tests/convert_fuzzer -max_total_time="${FUZZ_SECONDS:-60}" -rss_limit_mb=4096 \
  -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus tests/fuzz/corpus 2>&1 |
  grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)|ERROR|SUMMARY|==[0-9]+==" || true
# grep hides the fuzzer's chatter; a crash leaves a crash-* file behind.
if ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* build-fuzz/oom-* >/dev/null 2>&1; then
  echo "fuzzing found a failing input:" build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* build-fuzz/oom-* 2>/dev/null
  exit 1
fi

echo "== valgrind"
cmake --build build --target mdctgram make_test_signal -j "$jobs" >/dev/null
build/make_test_signal | head -c 300001 > build/valgrind-input.raw
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/mdctgram - build/valgrind.tga < build/valgrind-input.raw 2>build/valgrind.log ||
  { cat build/valgrind.log; exit 1; }
build/mdctgram - build/native.tga < build/valgrind-input.raw 2>/dev/null
cmp build/valgrind.tga build/native.tga
echo "valgrind: clean; same bytes as the native run"
# valgrind's processor lacks AVX-512: forcing that path there is refused.
if build/mdctgram --path avx512 --version >/dev/null 2>&1; then
  status=0
  valgrind -q build/mdctgram --path avx512 --version >/dev/null 2>build/valgrind-path.log ||
    status=$?
  if [ "$status" -ne 2 ] || ! grep -q "cannot run the avx512 path" build/valgrind-path.log; then
    echo "--path avx512 without AVX-512: status $status, not 2 with the reason"
    cat build/valgrind-path.log
    exit 1
  fi
  echo "valgrind: --path avx512 refused where the processor lacks it"
fi

echo "== sealed instruction sets"
for compiler in g++ clang++; do
  dir=build-sealed-$compiler
  CXX=$compiler cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g -fno-inline" \
    -DMDCTGRAM_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target mdctgram >/dev/null
  printf '%s: ' "$compiler"
  tests/check_sealed_sets.sh "$dir"
done
