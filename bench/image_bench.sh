#!/usr/bin/env bash
# The whole run of tdrdiff on a FAT32 disk image of the benchmark tree,
# against the same run on the host tree (tdrdiff_bench.sh's trees and tape),
# and on the same image inside a qcow2 file (qemu-img convert).
#
#   bash bench/image_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake and bench_mktree. The image is a 1 GiB
# FAT32 volume (4 KiB clusters) made with mkfs.fat, the changed tree copied
# in with mcopy keeping its times; every run must give the same lines. The
# goals: the image is no slower than the host directory, the qcow2 file
# within 1.3 times the raw image (read through libqcow). Timed with
# hyperfine (best and mean of RUNS runs after a warm-up). Scratch space:
# $TMPDIR or /tmp, or BENCH_WORK=DIR to keep it and reuse it.
set -euo pipefail

bin=$(cd "${1:?usage: image_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
export TZ=UTC LC_ALL=C MTOOLS_SKIP_CHECK=1
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
benchNeed image_bench "$bin" tdrdiff tdrmake bench_mktree -- mkfs.fat mcopy qemu-img hyperfine \
  /usr/bin/time
work=$(benchWork tdrimg)
if benchWorkMade; then trap 'rm -rf "$work"' EXIT; fi
disk=$work/c/TREE
img=$work/disk.img
qcow=$work/disk.qcow2
mkdir -p "$work/c" "$work/m" "$work/run"

if [ -f "$work/image-ready" ]; then
  echo "== reusing the trees and the image in $work"
else
  echo "== building the trees and the image in $work"
  t0=$(date +%s)
  rm -f "$img" "$qcow"
  benchTrees "$bin" "$work" >/dev/null
  mkfs.fat -C -F 32 -s 8 "$img" $((1 << 20)) >/dev/null
  mcopy -s -m -i "$img" "$disk" ::/
  touch "$work/image-ready"
  echo "   built in $(($(date +%s) - t0)) s"
fi
[ -f "$qcow" ] || qemu-img convert -O qcow2 "$img" "$qcow"
echo "   image: $(du -h --apparent-size "$img" | cut -f1) apparent," \
  "$(du -h "$img" | cut -f1) on disk; qcow2: $(du -h "$qcow" | cut -f1)"

cd "$work/run"
# shellcheck disable=SC1003
hostCmd=(env "TDRDIFF_DRIVE_C=$work/c" "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE'
  "$work/run/host.txt")
# shellcheck disable=SC1003
imgCmd=(env "TDRDIFF_DRIVE_C=$img" "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE'
  "$work/run/image.txt")
# shellcheck disable=SC1003
qcowCmd=(env "TDRDIFF_DRIVE_C=$qcow" "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE'
  "$work/run/qcow.txt")

# The copy lines of one directory come in its listing's order: byte order
# on the host, directory order on the image. The lines are the same.
echo "== checking that the runs give the same lines"
"${hostCmd[@]}" >/dev/null
"${imgCmd[@]}" >/dev/null
"${qcowCmd[@]}" >/dev/null
if cmp -s image.txt qcow.txt; then
  echo "   the qcow2 file: the raw image's script, byte for byte"
else
  echo "   FAULT: the qcow2 file's script is not the raw image's"
fi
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
  "$(q "${qcowCmd[@]}")" \
  >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt"; exit 1; }
# Rows in command order: min and mean, counted from the end of the line.
read -r th mh < <(awk -F, 'NR == 2 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
read -r ti mi < <(awk -F, 'NR == 3 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
read -r tq mq < <(awk -F, 'NR == 4 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
ph=$(peak "${hostCmd[@]}")
pi=$(peak "${imgCmd[@]}")
pq=$(peak "${qcowCmd[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "The benchmark tree as a host directory, as a FAT32 image (4 KiB clusters), and as"
echo "that image in a qcow2 file."
echo "| tdrdiff -s on          | best s | mean s | best x host | peak MiB |"
echo "|------------------------|--------|--------|-------------|----------|"
printf '| %-22s | %6s | %6s | %11s | %8s |\n' "the host tree" "$th" "$mh" 1.00 "$ph"
printf '| %-22s | %6s | %6s | %11s | %8s |\n' "the FAT32 image" "$ti" "$mi" "$(ratio "$ti" "$th")" "$pi"
printf '| %-22s | %6s | %6s | %11s | %8s |\n' "the image as qcow2" "$tq" "$mq" "$(ratio "$tq" "$th")" "$pq"
echo
echo "image / host = $(ratio "$ti" "$th") (goal: at most 1), best times"
echo "qcow2 / image = $(ratio "$tq" "$ti") (goal: at most 1.3), best times"
