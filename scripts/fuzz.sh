#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them, FUZZ_PARALLEL at a time. Each target
# first runs its regression inputs (fuzz/regressions/<target>/*.hex) once, then fuzzes from its
# seeds (fuzz/seeds/<target>/*.hex, copied into a fresh corpus so that the seeds stay as they
# are) with its dictionary (fuzz/dict/<target>.dict) for FUZZ_RUNS inputs or FUZZ_SECONDS
# seconds, whichever comes first. Inputs are hex text, "#" starting a comment. A target's
# second build for the SDR call library (<target>_sdrtarvo) takes the target's inputs. A finding's
# input lands in build-fuzz/findings/; once fixed, keep it as a regression input:
#   od -An -tx1 -v build-fuzz/findings/<file> > fuzz/regressions/<target>/<what_it_shows>.hex
set -euo pipefail
cd "$(dirname "$0")/.."
export FUZZ_RUNS=${FUZZ_RUNS:-200000}
export FUZZ_SECONDS=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-5}
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DECPRI_BUILD_FUZZ=ON -DECPRI_BUILD_TESTS=OFF \
  -DECPRI_BUILD_BENCH=OFF -DECPRI_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug

# Hex text to the bytes it spells.
hex_to_bin() {
  local hex
  hex=$(sed -e 's/#.*//' "$1" | tr -d ' \t\r\n')
  if [[ $((${#hex} % 2)) -ne 0 || ! $hex =~ ^[0-9A-Fa-f]*$ ]]; then
    echo "$1: not hex bytes" >&2
    return 1
  fi
  printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" >"$2"
}

# Converts every input of a folder (if there is one) into another folder.
inputs_into() {
  local h
  mkdir -p "$2"
  for h in "$1"/*.hex; do
    [[ -e $h ]] || continue
    hex_to_bin "$h" "$2/$(basename "$h" .hex)" || return 1
  done
}

fuzz_target() {
  local f=$1 name work dict=()
  name=$(basename "$f" _sdrtarvo)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  [[ -f fuzz/dict/$name.dict ]] && dict=(-dict="fuzz/dict/$name.dict")
  inputs_into "fuzz/seeds/$name" "$work/corpus" || return 1
  inputs_into "fuzz/regressions/$name" "$work/regressions" || return 1
  local kept=("$work"/regressions/*)
  if [[ -e ${kept[0]} ]] && ! "$f" -timeout=30 "${kept[@]}" >/dev/null 2>"$work/log"; then
    echo "== $(basename "$f"): a regression input fails"; tail -50 "$work/log"; return 1
  fi
  local start=$SECONDS
  if ! "$f" -runs="$FUZZ_RUNS" -max_total_time="$FUZZ_SECONDS" -timeout=30 -max_len=9000 \
      -artifact_prefix="build-fuzz/findings/$(basename "$f")-" "${dict[@]}" "$work/corpus" \
      >/dev/null 2>"$work/log"; then
    echo "== $(basename "$f"): finding (input kept in build-fuzz/findings/)"; tail -50 "$work/log"; return 1
  fi
  echo "fuzzed $(basename "$f"): $(grep -o 'Done [0-9]* runs' "$work/log" | head -1 | cut -d' ' -f2) inputs in $((SECONDS - start)) s"
}
export -f fuzz_target hex_to_bin inputs_into

mkdir -p build-fuzz/findings
shopt -s nullglob
targets=(build-fuzz/bin/fuzz_*)
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'fuzz_target "$1"' _ {}
