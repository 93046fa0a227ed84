#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [cmake options...]
# TARGETS="a b" builds only those targets and what they need (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" "$@" >/dev/null
read -r -a targets <<<"${TARGETS:-}"
cmake --build "$dir" -j "${JOBS:-$(nproc)}" ${targets[@]+--target "${targets[@]}"}
