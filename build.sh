#!/usr/bin/env bash
# One entry point for a fresh Debian machine: installs what is missing,
# builds into build/ (programs in build/bin/), then does what was asked.
#   ./build.sh example    build, then run tdrdiff on the bundled example
#   ./build.sh test       build, then run every test
#   ./build.sh sanitize   build into build-asan/ with ASan+UBSan, run every test
#   ./build.sh tsan       build into build-tsan/ with ThreadSanitizer, run every test
#                         (the listing threads' among them)
#   ./build.sh bench      build with the benchmarks, run them (see bench/)
#   ./build.sh fuzz       build the libFuzzer targets into build-fuzz/ (clang), run
#                         each for FUZZ_SECONDS (default 60) on its seed corpus
#   ./build.sh package    build into build-pkg/ for /usr, then check cmake --install
#                         (and the library's consumer), make the .deb packages,
#                         lintian them, install, run and remove them (root or sudo)
#   ./build.sh windows    cross-build for Windows into build-win/ (mingw-w64,
#                         programs in build-win/bin/*.exe), run every test under Wine
set -euo pipefail
cd "$(dirname "$0")"
what=${1:-test}
# dosfstools' mkfs.fat is in /usr/sbin, which a Debian user's PATH does not
# hold; the benchmarks and the Windows tests' images call it by name.
export PATH=$PATH:/usr/sbin:/sbin

need=(cmake g++ make libgtest-dev libgmock-dev)
# The disk image tests make their FAT volumes with these.
case "$what" in test | sanitize | tsan | bench) need+=(mtools dosfstools) ;; esac
# Emulator disk files are read through these libraries (found with
# pkg-config); the tests make such files with qemu-img.
case "$what" in
  test | sanitize | tsan | bench) need+=(pkgconf libvhdi-dev libqcow-dev libvmdk-dev qemu-utils) ;;
  fuzz | package) need+=(pkgconf libvhdi-dev libqcow-dev libvmdk-dev) ;;
esac
[ "$what" = fuzz ] && need+=(clang libclang-rt-14-dev)
[ "$what" = tsan ] && need+=(libtsan2)
[ "$what" = windows ] && need+=(g++-mingw-w64-x86-64-posix wine64 googletest mtools dosfstools)
[ "$what" = bench ] && need+=(libbenchmark-dev libsqlite3-dev liblmdb-dev liburing-dev rsync time findutils
  hyperfine gnuplot-nox)
need+=(scdoc groff-base)  # the man pages, and the test that renders them
[ "$what" = package ] && need+=(dpkg-dev lintian file man-db pkgconf)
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
# Each mode sets every option it relies on: the build directories keep
# their cache, so a mode run after another must not inherit its choices.
# A run of no tests is a failure.
case "$what" in
  example)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=OFF -DTDRDIFF_BENCH=OFF \
      -DTDRDIFF_SANITIZE=OFF -DTDRDIFF_FUZZ=OFF -DTDRDIFF_TSAN=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    bash examples/run-example.sh build/bin
    ;;
  test)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=ON -DTDRDIFF_BENCH=OFF \
      -DTDRDIFF_SANITIZE=OFF -DTDRDIFF_FUZZ=OFF -DTDRDIFF_TSAN=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j"$jobs"
    ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"
    ;;
  sanitize)
    cmake -S . -B build-asan -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=ON -DTDRDIFF_BENCH=OFF \
      -DTDRDIFF_SANITIZE=ON -DTDRDIFF_FUZZ=OFF -DTDRDIFF_TSAN=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-asan -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
    ;;
  tsan)
    cmake -S . -B build-tsan -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=ON -DTDRDIFF_BENCH=OFF \
      -DTDRDIFF_SANITIZE=OFF -DTDRDIFF_FUZZ=OFF -DTDRDIFF_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-tsan -j"$jobs"
    # A race report fails the test it shows up in (tdrdiff's own runs too:
    # their standard error is compared).
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir build-tsan --output-on-failure --no-tests=error -j"$jobs"
    ;;
  bench)
    cmake -S . -B build -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=ON -DTDRDIFF_BENCH=ON \
      -DTDRDIFF_SANITIZE=OFF -DTDRDIFF_FUZZ=OFF -DTDRDIFF_TSAN=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j"$jobs"
    bash bench/run-all.sh build/bin
    ;;
  fuzz)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTDRDIFF_WERROR="$werror" -DTDRDIFF_FUZZ=ON \
      -DTDRDIFF_TESTS=OFF -DTDRDIFF_BENCH=OFF -DTDRDIFF_SANITIZE=OFF -DTDRDIFF_TSAN=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-fuzz -j"$jobs"
    secs=${FUZZ_SECONDS:-60}
    shopt -s nullglob
    for f in build-fuzz/fuzz/*; do
      [ -x "$f" ] || continue
      name=$(basename "$f")
      work=$(mktemp -d)
      mkdir -p "build-fuzz/artifacts/$name"
      seeds=()
      [ -d "tests/fuzz/corpus/$name" ] && seeds=("$PWD/tests/fuzz/corpus/$name")
      echo "== fuzz $name for ${secs}s"
      # A crash, leak, sanitizer report or a run over 10 s fails the mode.
      # Paths are absolute (a target may change its working directory);
      # the target's own output is dropped, the fuzzer's and the
      # sanitizers' reports are not.
      set +e
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -close_fd_mask=3 -artifact_prefix="$PWD/build-fuzz/artifacts/$name/" "$work" \
        "${seeds[@]}" 2>&1 | tail -n 25
      rc=${PIPESTATUS[0]}
      set -e
      rm -rf "$work"
      if [ "$rc" -ne 0 ]; then
        # The input that failed, printed so that a run on another machine
        # (CI keeps no files) can be reproduced: base64 -d >f; "$f" f.
        for a in "build-fuzz/artifacts/$name"/*; do
          [ -f "$a" ] && [ "$(stat -c %s "$a")" -le 65536 ] || continue
          echo "== $(basename "$a"), base64:"
          base64 -w 76 "$a"
        done
        echo "fuzz $name failed (exit $rc)" >&2
        exit 1
      fi
    done
    ;;
  windows)
    cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DTDRDIFF_WERROR="$werror" -DTDRDIFF_GTEST_SRC=/usr/src/googletest >/dev/null
    cmake --build build-win -j"$jobs"
    # One scratch Wine prefix and one wineserver kept up for the whole run:
    # starting Wine is slow. The zone is fixed before Wine starts, so every
    # Windows program of the run sees the same system time zone.
    export WINEPREFIX
    WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tdrwine.XXXXXX")
    export WINEDEBUG=-all TZ=EST5
    wine=$(sed -n 's/^WINE64:[A-Z]*=//p' build-win/CMakeCache.txt)
    # The server beside the loader (libwine's); /usr/bin's comes with wine.
    ws=$(dirname "$wine")/wineserver
    [ -x "$ws" ] || ws=wineserver
    stop() {
      "$ws" -k 2>/dev/null || true
      "$ws" -w 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    }
    trap stop EXIT
    "$ws" -p
    "$wine" wineboot --init >/dev/null 2>&1 || true
    ctest --test-dir build-win --output-on-failure -j"$jobs"
    # The bundled example says the same on both hosts (timings aside: the
    # seconds, and the progress lines, one each time the clock's second
    # turns during the tape pass, so a slower host may show one more).
    cmake -S . -B build-win/posix -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=OFF >/dev/null
    cmake --build build-win/posix -j"$jobs"
    secs='s/[0-9][0-9]* seconds/N seconds/; /^  [.A-Z]\{6\} \\/d'
    bash examples/run-example.sh build-win/posix/bin | sed "$secs" >build-win/example-posix.txt
    WINE=$wine bash examples/run-example.sh build-win/bin | sed "$secs" >build-win/example-win.txt
    diff -u build-win/example-posix.txt build-win/example-win.txt
    echo "The bundled example: the same output on both hosts."
    ;;
  package)
    # Debian's build flags (hardening); file dates from the last commit.
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
    flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
    cmake -S . -B build-pkg -DTDRDIFF_WERROR="$werror" -DTDRDIFF_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
    cmake --build build-pkg -j"$jobs"
    bash packaging/check.sh build-pkg
    ;;
  *)
    echo "usage: $0 example|test|sanitize|tsan|bench|fuzz|package|windows" >&2
    exit 2
    ;;
esac
