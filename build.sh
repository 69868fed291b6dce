#!/usr/bin/env bash
# One entry point for a fresh Debian machine: installs what is missing,
# builds into build/ (programs in build/bin/), then does what was asked.
#   ./build.sh example    build, then run tdrdiff on the bundled example
#   ./build.sh test       build, then run every test
#   ./build.sh sanitize   build into build-asan/ with ASan+UBSan, run every test
#   ./build.sh bench      build with the benchmarks, run them (see bench/)
set -euo pipefail
cd "$(dirname "$0")"
what=${1:-test}

need=(cmake g++ make libgtest-dev libgmock-dev)
[ "$what" = bench ] && need+=(libbenchmark-dev libsqlite3-dev liblmdb-dev rsync time findutils hyperfine)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
werror=${TDRDIFF_WERROR:-ON}
case "$what" in
  example)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=OFF >/dev/null
    cmake --build build -j"$jobs"
    bash examples/run-example.sh build/bin
    ;;
  test)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" >/dev/null
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  sanitize)
    cmake -S . -B build-asan -DTDRDIFF_WERROR="$werror" -DTDRDIFF_SANITIZE=ON \
      -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j"$jobs"
    ;;
  bench)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" -DTDRDIFF_BENCH=ON \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$jobs"
    bash bench/run-all.sh build/bin
    ;;
  *)
    echo "usage: $0 example|test|sanitize|bench" >&2
    exit 2
    ;;
esac
