#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan, the engine instrumented
# for coverage) and runs each for a bounded time over its seed corpus. A crash
# fails the run; its input is kept under the build folder's crashes/.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
jobs=${3:-2}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DVQ6_ENGINE_ONLY=ON -DVQ6_BUILD_FUZZ=ON -DVQ6_BUILD_TESTS=ON \
  -DVQ6_BUILD_BENCH=OFF -DVQ6_BUILD_TOOLS=OFF >/dev/null
# Only the fuzzers: the unit tests run in the other builds.
cmake --build "$build" -j "$jobs" --target vq6_fuzzers
shopt -s nullglob
ran=0
for fuzzer in "$build"/tests/fuzz/fuzz_*; do
  [[ -x "$fuzzer" ]] || continue
  name=$(basename "$fuzzer")
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  work="$build/corpus-$name"
  dict=()
  [[ -f "tests/fuzz/${name#fuzz_}.dict" ]] && dict=(-dict="tests/fuzz/${name#fuzz_}.dict")
  mkdir -p "$work" "$build/crashes"
  echo "fuzz: $name for ${seconds}s"
  "$fuzzer" "$work" "$corpus" "${dict[@]}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/crashes/" -print_final_stats=1 2>&1 | tail -n 12
  ran=$((ran + 1))
done
if ((ran == 0)); then
  echo "fuzz: no fuzz targets were built" >&2
  exit 1
fi
