#!/usr/bin/env bash
# Builds and runs the test suite under sanitizers:
#   scripts/sanitized_tests.sh address,undefined      the whole suite
#   scripts/sanitized_tests.sh thread [ctest -L label]  the threaded tests
set -euo pipefail
cd "$(dirname "$0")/.."
san=$1
shift
dir=build-$(echo "$san" | tr ',' '-')
scripts/build.sh "$dir" -DECPRI_SANITIZE="$san" -DECPRI_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cd "$dir" && ctest -j "$(nproc)" --output-on-failure --timeout 600 "$@"
