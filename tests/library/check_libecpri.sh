#!/usr/bin/env bash
# A shared library of ours needs nothing but glibc's libraries and exports exactly its C names.
set -euo pipefail
lib=$1
exports=$2
fail=0

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
  case "$n" in
    libc.so.*|libm.so.*|libpthread.so.*|libdl.so.*|librt.so.*|ld-linux-x86-64.so.*) ;;
    *) echo "needs a library beyond glibc: $n"; fail=1 ;;
  esac
done

# The C++ runtime inside must unwind with the system's unwinder, the one glibc's thread
# cancellation uses: a second, private unwinder aborts a thread cancelled in a library frame.
if nm "$lib" | grep -qE ' (_Unwind_Find_FDE|__register_frame_info)$'; then
  echo "carries an unwinder of its own"
  fail=1
fi

defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
while read -r name; do
  [ -z "$name" ] && continue
  grep -qx "$name" <<<"$defined" || { echo "not exported: $name"; fail=1; }
done <"$exports"
while read -r name; do
  [ -z "$name" ] && continue
  grep -qx "$name" "$exports" || { echo "exported but not listed: $name"; fail=1; }
  case "$name" in _Z*) echo "C++ symbol exported: $name"; fail=1 ;; esac
done <<<"$defined"

[ "$fail" = 0 ] && echo "$(basename "$lib"): glibc only, $(wc -l <"$exports") names exported"
exit "$fail"
