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
# The thread sanitizer slows every thread several times over, and the tests keep many threads
# busy against time-outs of the system's own (100 ms for an Etherbone reply): half as many
# tests at once as there are cores.
jobs=$(nproc)
if [[ $san == thread ]]; then
    jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
fi
cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600 "$@"
