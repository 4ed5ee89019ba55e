#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a
# bounded time over its seed corpus. Crashes are kept under the build folder.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-2}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVQ6_ENGINE_ONLY=ON -DVQ6_BUILD_FUZZ=ON -DVQ6_BUILD_TESTS=OFF \
  -DVQ6_BUILD_BENCH=OFF -DVQ6_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs"
shopt -s nullglob
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="$build/corpus-$name"
  mkdir -p "$work" "$build/crashes"
  echo "fuzz: $name for ${seconds}s"
  "$fuzzer" "$work" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 2>&1 | tail -n 12
done
