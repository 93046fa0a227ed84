#!/usr/bin/env bash
# The soak of the whole site under faults: builds what it needs and runs site_soak for the
# given seconds (default 600; 60 is the CI form). Needs root (namespaces of its own).
#   scripts/soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install_deps.sh >/dev/null
cmake -S . -B build >/dev/null
cmake --build build -j "${JOBS:-5}" --target site_soak emu_service sdrtarvo >/dev/null
exec build/bin/site_soak --duration "$seconds"
