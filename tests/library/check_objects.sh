#!/usr/bin/env bash
# Every delivered driver object is a relocatable x86-64 ELF object.
set -euo pipefail
for obj in "$@"; do
  readelf -h "$obj" | grep -q 'REL (Relocatable file)' || { echo "not relocatable: $obj"; exit 1; }
  echo "ok $(basename "$obj")"
done
