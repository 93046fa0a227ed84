#!/usr/bin/env bash
# Builds everything and runs the demo site against the simulated board on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/build.sh build
cd build && exec ./bin/rru_demo "$@"
