#!/usr/bin/env bash
# The install and package checks of `./build.sh package` (and CI), on a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr:
#   1. cmake --install into a scratch prefix: every man page renders with
#      man -l without a warning; examples/btree-consumer builds against the
#      prefix with find_package, and with pkg-config, and runs;
#   2. cpack -G DEB; tdrdiff's package depends on the emulator disk
#      libraries the build reads, which tdrdiff does not link; lintian finds
#      no error; dpkg -i installs both packages; tdrdiff runs from PATH on
#      the bundled example and loads libqcow for a QCOW2 file, the consumer
#      builds against /usr; dpkg -r removes them again.
#
#   bash packaging/check.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:?usage: check.sh BUILD-DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo

fail() {
  echo "packaging/check.sh: $*" >&2
  exit 1
}

# The consumer's whole output: two keys found, one missing.
consumer_out=$'apple: red\npear: green\nplum: missing'
consumer() {  # consumer NAME CMAKE-ARGS...: build the example, run it
  cmake -S examples/btree-consumer -B "$scratch/$1" "${@:2}" >/dev/null
  cmake --build "$scratch/$1" >/dev/null
  local out
  out=$(cd "$scratch" && "$scratch/$1/btree-consumer")
  [ "$out" = "$consumer_out" ] || fail "btree-consumer ($1) printed: $out"
}

echo "== cmake --install into a scratch prefix"
pfx=$scratch/prefix
cmake --install "$build" --prefix "$pfx" >/dev/null
for p in tdrdiff tdrmake tdrdump tdrapply bttool; do
  [ -x "$pfx/bin/$p" ] || fail "bin/$p not installed"
  page=$pfx/share/man/man1/$p.1.gz
  [ -f "$page" ] || fail "share/man/man1/$p.1.gz not installed"
  msgs=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $p.1.gz failed"
  [ -z "$msgs" ] || fail "man -l $p.1.gz warns: $msgs"
done
consumer consumer-cmake -DCMAKE_PREFIX_PATH="$pfx"
pcdir=$(dirname "$(find "$pfx" -name tdrdiff-btree.pc)")
read -ra pcflags <<<"$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs tdrdiff-btree)"
mkdir -p "$scratch/consumer-pc"
g++ -std=c++17 examples/btree-consumer/main.cc "${pcflags[@]}" -o "$scratch/consumer-pc/btree-consumer"
out=$(cd "$scratch" && "$scratch/consumer-pc/btree-consumer")
[ "$out" = "$consumer_out" ] || fail "btree-consumer (pkg-config) printed: $out"
echo "   programs, man pages, library: find_package and pkg-config consumers ran"

echo "== cpack -G DEB"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tdrdiff_*.deb "$build"/tdrdiff-dev_*.deb)
for d in "${debs[@]}"; do
  [ -f "$d" ] || fail "no package $d"
  dep=$(dpkg-deb -f "$d" Depends)
  echo "   $(basename "$d"): depends on ${dep:-nothing}"
done

# The emulator disk libraries the build reads are loaded when a run opens
# such a file, never linked: the package must name them itself.
vdisk=()
for f in VHDI:libvhdi QCOW:libqcow VMDK:libvmdk; do
  grep -q "^${f%%:*}_FOUND:INTERNAL=1" "$build/CMakeCache.txt" && vdisk+=("${f#*:}")
done
dep=$(dpkg-deb -f "$build"/tdrdiff_*.deb Depends)
needed=$(readelf -d "$build/bin/tdrdiff")
for l in "${vdisk[@]}"; do
  [[ ", $dep" == *", ${l}1 "* ]] || fail "the tdrdiff package does not depend on ${l}1"
  [[ "$needed" != *"[$l.so"* ]] || fail "tdrdiff is linked with $l"
done

echo "== lintian"
lintian --fail-on error "${debs[@]}"

echo "== dpkg -i"
# The check removes what it installs: it must not take away a real install.
for p in tdrdiff tdrdiff-dev; do
  ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    fail "$p is installed already; this check installs and removes it: dpkg -r it first"
done
# Another apt or dpkg run may hold the lock for a while.
dpkg_retry() {
  local i err
  for i in $(seq 60); do
    if err=$($sudo dpkg "$@" 2>&1); then return 0; fi
    case "$err" in *lock*) sleep 5 ;; *) echo "$err" >&2; return 1 ;; esac
  done
  echo "$err" >&2
  return 1
}
dpkg_retry -i "${debs[@]}"
trap 'dpkg_retry -r tdrdiff-dev tdrdiff || true; rm -rf "$scratch"' EXIT
hash -r
[ "$(command -v tdrdiff)" = /usr/bin/tdrdiff ] || fail "tdrdiff is not /usr/bin/tdrdiff on PATH"
# The example without BIN-DIR takes the programs from PATH. Phase times are
# whole seconds and may differ.
ours=$(bash examples/run-example.sh "$build/bin" | grep -vi 'execution time:')
theirs=$(bash examples/run-example.sh | grep -vi 'execution time:') || fail "the example from PATH failed"
[ "$ours" = "$theirs" ] || fail "the example from PATH differs from the build's"
echo "   tdrdiff from PATH: the bundled example ran, as with build/bin"
# A container with its signature alone: the library loads, and finds it
# damaged.
if [[ " ${vdisk[*]} " == *" libqcow "* ]]; then
  img=$scratch/disk.qcow2
  { printf 'QFI\373\0\0\0\2'; head -c 8184 /dev/zero; } >"$img"
  err=$(cd "$scratch" && TDRDIFF_DRIVE_C=$img tdrdiff -s 'C:\' none.tdr '\' out.txt 2>&1 >/dev/null) &&
    fail "tdrdiff from PATH ran on a damaged QCOW2 file"
  [[ "$err" == *"image '$img': damaged or unsupported QCOW2 file"* ]] ||
    fail "tdrdiff from PATH on a QCOW2 file said: $err"
  echo "   tdrdiff from PATH: libqcow loaded for a QCOW2 file"
fi
consumer consumer-usr
echo "   btree-consumer built against /usr and ran"

echo "== dpkg -r"
dpkg_retry -r tdrdiff-dev tdrdiff
trap 'rm -rf "$scratch"' EXIT
hash -r
! command -v tdrdiff >/dev/null || fail "tdrdiff still on PATH after dpkg -r"
[ ! -e /usr/include/tdrdiff ] || fail "/usr/include/tdrdiff left after dpkg -r"
echo "   removed"
