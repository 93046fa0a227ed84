#!/usr/bin/env bash
# Installs the build and test tools the project needs, when they are missing (Debian, as root).
set -euo pipefail
pkgs=(cmake g++ make binutils clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev
      libjson-c-dev libmodbus-dev libcli11-dev libvolk2-dev pkg-config iproute2)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
