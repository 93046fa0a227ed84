#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded number of inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${FUZZ_RUNS:-200000}
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DECPRI_BUILD_FUZZ=ON -DECPRI_BUILD_TESTS=OFF \
  -DECPRI_BUILD_BENCH=OFF -DECPRI_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
shopt -s nullglob
for f in build-fuzz/bin/fuzz_*; do
  corpus=$(mktemp -d)
  echo "fuzzing $(basename "$f") for $runs inputs"
  "$f" -runs="$runs" -max_len=9000 "$corpus" >/dev/null 2>"$corpus.log" || { tail -50 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
