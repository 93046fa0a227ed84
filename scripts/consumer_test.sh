#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as a caller outside the source tree does:
# every installed header compiles alone, the libraries are versioned and need only glibc, the
# programs find the installed library, and a C caller of libecpri and a C++ caller of
# libsdrtarvo (tests/consumer) are built through pkg-config, through find_package(ecpri) and
# with the project added by add_subdirectory(), each run against the installed rru_boardsim.
#   scripts/consumer_test.sh [BUILD_FOLDER]
# Without a folder it configures and builds build-consumer without tests and benchmarks.
# Loopback pairs 127.200.<n>.1 (host) and 127.200.<n>.2 (board), one per consumer run.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
if [ $# -gt 0 ]; then
  build=$(realpath "$1")
  cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
else
  build=$src/build-consumer
  scripts/build.sh "$build" -DECPRI_BUILD_TESTS=OFF -DECPRI_BUILD_BENCH=OFF >/dev/null
fi

work=$(mktemp -d /tmp/ecpri_consumer.XXXXXX)
board_pid=
cleanup() {
  if [ -n "$board_pid" ]; then kill "$board_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "consumer test: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
echo "installed into a temporary prefix"

# ---- What the prefix holds ----

libdir=$prefix/lib
include=$prefix/include/ecpri
major=$(sed -n 's/^#define ECPRI_VERSION_MAJOR \([0-9]*\)$/\1/p' "$include/ecpri_version.h")
[ -n "$major" ] || fail "ecpri_version.h has no ECPRI_VERSION_MAJOR"
for lib in ecpri sdrtarvo; do
  real=$(readlink -f "$libdir/lib$lib.so")
  soname=$(readelf -d "$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib: SONAME '$soname', not lib$lib.so.$major"
  [ "$(readlink -f "$libdir/$soname")" = "$real" ] || fail "no $soname link to $real"
  tests/library/check_libecpri.sh "$real" "$build/lib$lib.exports"
done
tests/library/check_objects.sh "$libdir"/ecpri/objects/*.o >/dev/null

expected=(
  sbin/emu_service sbin/emu_service_linked bin/rru_boardsim bin/sdr_host_standin
  lib/pkgconfig/ecpri.pc lib/pkgconfig/sdrtarvo.pc
  lib/cmake/ecpri/ecpriConfig.cmake lib/cmake/ecpri/ecpriConfigVersion.cmake
  lib/systemd/system/emu_service.service lib/systemd/system/emu_service_linked.service
  share/doc/rru_site/examples/conf_profile1.json share/doc/rru_site/examples/conf_profile2.json
  share/doc/rru_site/examples/README
  share/man/man8/emu_service.8 share/man/man8/emu_service_linked.8
  share/man/man1/rru_boardsim.1 share/man/man1/sdr_host_standin.1)
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
strays=$(find "$prefix" -name '*_test' -o -name '*_bench' -o -name RRU -o -name rru_demo)
[ -z "$strays" ] || fail "test programs installed: $strays"

# No installed program or library looks into the build or source folder; the daemon that links
# libsdrtarvo finds the installed one.
while IFS= read -r f; do
  if readelf -d "$f" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF -e "$src" -e "$build"; then
    fail "$f has a run path into the build tree"
  fi
done < <(find "$prefix/bin" "$prefix/sbin" "$libdir" -maxdepth 1 -type f)
ldd "$prefix/sbin/emu_service_linked" | grep -q "=> $prefix/sbin/../lib/libsdrtarvo.so.$major " ||
  fail "emu_service_linked does not load the installed libsdrtarvo"
# The units load (their programs exist) and the man pages render without warnings, where the
# machine has the tools.
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$prefix"/lib/systemd/system/*.service ||
    fail "a systemd unit does not verify"
fi
if command -v groff >/dev/null; then
  for page in "$prefix"/share/man/man*/*; do
    out=$(cd "$prefix/share/man" && groff -man -ww -z "${page#"$prefix"/share/man/}" 2>&1)
    [ -z "$out" ] || fail "man page ${page##*/}: $out"
  done
fi
echo "layout, SONAMEs, run paths, units and man pages checked"

# ---- Every installed header compiles alone, as C and as C++, with only the package's flags ----

export PKG_CONFIG_PATH=$libdir/pkgconfig
for h in "$include"/*.h; do
  name=$(basename "$h")
  for pc in ecpri sdrtarvo; do
    # shellcheck disable=SC2046
    echo "#include <$name>" | cc -std=c11 -Wall -Werror -fsyntax-only -x c - \
      $(pkg-config --cflags $pc) || fail "$name does not compile alone as C ($pc)"
    # shellcheck disable=SC2046
    echo "#include <$name>" | c++ -std=c++17 -Wall -Werror -fsyntax-only -x c++ - \
      $(pkg-config --cflags $pc) || fail "$name does not compile alone as C++ ($pc)"
  done
done
echo "installed headers compile alone"

# ---- The consumers, built three ways ----

consumers=$src/tests/consumer
mkdir -p "$work/pkg-config"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$work/pkg-config/ecpri_consumer" \
  "$consumers/ecpri_consumer.c" $(pkg-config --cflags --libs ecpri) \
  -Wl,-rpath,"$(pkg-config --variable=libdir ecpri)"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pkg-config/sdrtarvo_consumer" \
  "$consumers/sdrtarvo_consumer.cpp" $(pkg-config --cflags --libs sdrtarvo) \
  -Wl,-rpath,"$(pkg-config --variable=libdir sdrtarvo)"
echo "built through pkg-config"

cmake -S "$consumers/project" -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/find_package" -j "${JOBS:-$(nproc)}" >/dev/null
echo "built through find_package(ecpri)"

cmake -S "$consumers/project" -B "$work/add_subdirectory" -DECPRI_SOURCE_DIR="$src" \
  >"$work/add_subdirectory.log"
cmake --build "$work/add_subdirectory" -j "${JOBS:-$(nproc)}" >>"$work/add_subdirectory.log"
echo "built with add_subdirectory()"

# ---- Each consumer against the installed simulated board ----

# run_against_board <pair index> <program>
run_against_board() {
  local host=127.200.$1.1 board=127.200.$1.2 log=$work/run$1
  mkdir -p "$log"
  "$prefix/bin/rru_boardsim" --host "$host" --board "$board" --radio --uart --run-time 120 \
    >"$log/board.txt" 2>&1 &
  board_pid=$!
  for _ in $(seq 100); do
    grep -q '^rru_boardsim: board' "$log/board.txt" && break
    sleep 0.1
  done
  if ! (cd "$log" && timeout 60 "$2" "$host" "$board" >"$log/out.txt" 2>&1); then
    cat "$log/out.txt" "$log/board.txt" >&2
    fail "$2 failed against the simulated board"
  fi
  kill "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
  board_pid=
  echo "$(tail -n 1 "$log/out.txt") ($(basename "$(dirname "$2")"))"
}

n=1
for way in pkg-config find_package add_subdirectory; do
  for program in ecpri_consumer sdrtarvo_consumer; do
    run_against_board $n "$work/$way/$program"
    n=$((n + 1))
  done
done
echo "consumer test: ok"
