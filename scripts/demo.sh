#!/usr/bin/env bash
# Builds the demo's programs and runs the demo site against the simulated board on loopback.
# Arguments go to rru_demo (see rru_demo --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
TARGETS="rru_demo rru_site_demo" scripts/build.sh build
cd build
status=0
./bin/rru_demo "$@" || status=$?
# The site daemon's demo runs in namespaces of its own, which needs root.
if [ "$(id -u)" -eq 0 ]; then
  ./bin/rru_site_demo || status=$?
else
  echo "== site demo skipped: it needs root for its network and PID namespaces"
fi
exit "$status"
