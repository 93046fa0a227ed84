#!/usr/bin/env bash
# Builds everything and runs the demo site against the simulated board on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/build.sh build
cd build
./bin/rru_demo "$@"
# The site daemon's demo runs in namespaces of its own, which needs root.
if [ "$(id -u)" -eq 0 ]; then
  exec ./bin/rru_site_demo
fi
echo "== site demo skipped: it needs root for its network and PID namespaces"
