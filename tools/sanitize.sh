#!/usr/bin/env bash
# The unit tests under sanitizers, built with clang:
#   AddressSanitizer + UndefinedBehaviorSanitizer: every test binary
#   ThreadSanitizer: the tests labelled "concurrency"
#
#   tools/sanitize.sh [BUILD-PREFIX] [JOBS] [all|engine]
# "engine" builds and tests only the neural engine (fast, no framework).
set -euo pipefail
prefix=${1:-build-sanitize}
jobs=${2:-2}
scope=${3:-all}

engine_only=OFF
[[ "$scope" == engine ]] && engine_only=ON

configure() {
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVQ6_SANITIZER="$2" -DVQ6_ENGINE_ONLY=$engine_only \
    -DVQ6_BUILD_BENCH=OFF >/dev/null
}

export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"

configure "$prefix-asan" address
cmake --build "$prefix-asan" -j "$jobs" --target vq6_all_tests
# The hosts we did not write are not built with sanitizers. The editor's
# tests open windows: a virtual screen like the main run's.
xvfb-run -a -s "-screen 0 1600x1400x24" \
  ctest --test-dir "$prefix-asan" --output-on-failure -j "$jobs" -LE hosts --timeout 900

configure "$prefix-tsan" thread
cmake --build "$prefix-tsan" -j "$jobs" --target vq6_concurrency_tests
ctest --test-dir "$prefix-tsan" --output-on-failure -j "$jobs" -L concurrency --timeout 900
