#!/usr/bin/env bash
# The whole run of tdrdiff on a FAT32 disk image of the benchmark tree,
# against the same run on the host tree (tdrdiff_bench.sh's trees and tape).
#
#   bash bench/image_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake and bench_mktree. The image is a 1 GiB
# FAT32 volume (4 KiB clusters) made with mkfs.fat, the changed tree copied
# in with mcopy keeping its times; both runs must give the same lines. The
# goal: the image is no slower than the host directory. Timed with
# hyperfine (best and mean of RUNS runs after a warm-up). Scratch space:
# $TMPDIR or /tmp, or BENCH_WORK=DIR to keep it and reuse it.
set -euo pipefail

bin=$(cd "${1:?usage: image_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
export TZ=UTC LC_ALL=C MTOOLS_SKIP_CHECK=1
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
benchNeed image_bench "$bin" tdrdiff tdrmake bench_mktree -- mkfs.fat mcopy hyperfine /usr/bin/time
work=$(benchWork tdrimg)
if benchWorkMade; then trap 'rm -rf "$work"' EXIT; fi
disk=$work/c/TREE
img=$work/disk.img
mkdir -p "$work/c" "$work/m" "$work/run"

if [ -f "$work/image-ready" ]; then
  echo "== reusing the trees and the image in $work"
else
  echo "== building the trees and the image in $work"
  t0=$(date +%s)
  rm -f "$img"
  benchTrees "$bin" "$work" >/dev/null
  mkfs.fat -C -F 32 -s 8 "$img" $((1 << 20)) >/dev/null
  mcopy -s -m -i "$img" "$disk" ::/
  touch "$work/image-ready"
  echo "   built in $(($(date +%s) - t0)) s"
fi
echo "   image: $(du -h --apparent-size "$img" | cut -f1) apparent," \
  "$(du -h "$img" | cut -f1) on disk"

cd "$work/run"
# shellcheck disable=SC1003
hostCmd=(env "TDRDIFF_DRIVE_C=$work/c" "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE'
  "$work/run/host.txt")
# shellcheck disable=SC1003
imgCmd=(env "TDRDIFF_DRIVE_C=$img" "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE'
  "$work/run/image.txt")

# The copy lines of one directory come in its listing's order: byte order
# on the host, directory order on the image. The lines are the same.
echo "== checking that both runs give the same lines"
"${hostCmd[@]}" >/dev/null
"${imgCmd[@]}" >/dev/null
if cmp -s <(sort host.txt) <(sort image.txt); then
  echo "   the same $(wc -l <host.txt) lines"
else
  echo "   FAULT: the scripts differ ($(wc -l <host.txt) host lines, $(wc -l <image.txt) image lines)"
  diff <(sort host.txt) <(sort image.txt) | head -5 || true
fi

peak() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$work/time.txt"
}

echo "== timing: hyperfine, $runs runs each after a warm-up run"
q() { printf "%q " "$@"; }
hyperfine -N --warmup 1 --runs "$runs" --output=null --style=basic \
  --export-csv "$work/times.csv" "$(q "${hostCmd[@]}")" "$(q "${imgCmd[@]}")" \
  >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt"; exit 1; }
# Rows in command order: min and mean, counted from the end of the line.
read -r th mh < <(awk -F, 'NR == 2 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
read -r ti mi < <(awk -F, 'NR == 3 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
ph=$(peak "${hostCmd[@]}")
pi=$(peak "${imgCmd[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "The benchmark tree as a host directory and as a FAT32 image (4 KiB clusters)."
echo "| tdrdiff -s on          | best s | mean s | best x host | peak MiB |"
echo "|------------------------|--------|--------|-------------|----------|"
printf '| %-22s | %6s | %6s | %11s | %8s |\n' "the host tree" "$th" "$mh" 1.00 "$ph"
printf '| %-22s | %6s | %6s | %11s | %8s |\n' "the FAT32 image" "$ti" "$mi" "$(ratio "$ti" "$th")" "$pi"
echo
echo "image / host = $(ratio "$ti" "$th") (goal: at most 1), best times"
