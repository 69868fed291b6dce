#!/usr/bin/env bash
# Makes the disk file fuzzer's seed corpus (tests/fuzz/corpus/vdisk_fuzzer/)
# with dosfstools, mtools and qemu-img: one small FAT12 volume in each
# container, cut where the container allows (a dynamic VHD's one block
# after the volume's bytes, a VHDX after its headers). Run it again only
# to change the seeds.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/vdisk_fuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC
mkdir -p "$out"
cd "$work"
echo data >f.txt
mkfs.fat -C -F 12 v.img 64 >/dev/null
mmd -i v.img ::SUB ::SUB/DEEP
mcopy -i v.img f.txt "::SUB/Long File Name.txt"
mcopy -i v.img f.txt ::IO.SYS
mattrib -i v.img +h +s ::IO.SYS
qemu-img convert -O qcow2 -o cluster_size=4096 v.img "$out/qcow2"
qemu-img convert -O qcow v.img "$out/qcow"
qemu-img convert -O vmdk v.img "$out/vmdk"
qemu-img convert -O vpc -o subformat=fixed v.img "$out/vhd-fixed"
qemu-img convert -O vpc v.img dyn.vhd
qemu-img convert -O vhdx v.img v.vhdx
head -c $((320 * 1024)) v.vhdx >"$out/vhdx-head"
python3 - "$out/vhd-dynamic" <<'PY'
import struct, sys
d = open('dyn.vhd', 'rb').read()
dyn = struct.unpack('>Q', d[16:24])[0]
bat = struct.unpack('>Q', d[dyn + 16:dyn + 24])[0]
blk = struct.unpack('>I', d[bat:bat + 4])[0] * 512
# The block's bitmap and the volume's 64 KiB, then the footer.
open(sys.argv[1], 'wb').write(d[:blk + 512 + 65536] + d[-512:])
PY
ls -l "$out"
