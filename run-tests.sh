#!/bin/sh
# Builds everything, the benchmarks included (so that they keep compiling),
# and runs the whole test suite.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMDCTGRAM_TESTS=ON -DMDCTGRAM_BENCH=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
