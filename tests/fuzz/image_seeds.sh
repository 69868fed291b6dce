#!/usr/bin/env bash
# Makes the image fuzzer's seed corpus (tests/fuzz/corpus/image_fuzzer/)
# with dosfstools and mtools: small volumes of each FAT kind (the FAT16 and
# FAT32 ones cut after their directories; the fuzzer reads the rest as
# zeros) and a partitioned disk. Run it again only to change the seeds.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/image_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC
mkdir -p "$out"
cd "$work"
echo data >f.txt
fill() {
  mmd -i "$1" ::SUB ::SUB/DEEP
  mcopy -i "$1" f.txt "::SUB/Long File Name.txt"
  mcopy -i "$1" f.txt ::IO.SYS
  mcopy -i "$1" f.txt ::GONE.TXT
  mattrib -i "$1" +h +s ::IO.SYS
  mdel -i "$1" ::GONE.TXT
  mlabel -i "$1" ::SEED
}
mkfs.fat -C -F 12 v12.img 64 >/dev/null
fill v12.img
cp v12.img "$out/fat12.img"
mkfs.fat -C -F 16 -s 1 v16.img 2100 >/dev/null
fill v16.img
head -c 65536 v16.img >"$out/fat16-head.img"
mkfs.fat -C -F 32 -s 1 -f 1 v32.img 34000 >/dev/null
fill v32.img
# Boot sectors, FAT and the first clusters: where the directories are.
head -c $((32 * 512 + 70000 * 4 / 512 * 512 + 32768)) v32.img >"$out/fat32-head.img"
# MBR, a primary FAT12 volume at sector 1, an extended partition holding
# one logical FAT12 volume (cut after its directories).
mkfs.fat -C -F 12 p1.img 64 >/dev/null
mmd -i p1.img ::ONE
mkfs.fat -C -F 12 p2.img 64 >/dev/null
mmd -i p2.img ::TWO
python3 - <<'PY'
import struct
p1 = open('p1.img', 'rb').read(); p2 = open('p2.img', 'rb').read()
n1, n2 = len(p1) // 512, len(p2) // 512
def rec(entries):
    b = bytearray(512)
    for i, (t, first, count) in enumerate(entries):
        b[446 + 16 * i + 4] = t
        struct.pack_into('<II', b, 446 + 16 * i + 8, first, count)
    b[510:512] = b'\x55\xaa'
    return bytes(b)
ext = 1 + n1
disk = rec([(0x01, 1, n1), (0x05, ext, 1 + n2)]) + p1 + rec([(0x01, 1, n2)]) + p2[:16384]
open('disk.img', 'wb').write(disk)
PY
cp disk.img "$out/partitioned.img"
ls -l "$out"
