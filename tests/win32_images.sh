#!/usr/bin/env bash
# Disk images for the Windows tests, made on the build machine before Wine
# runs them (dosfstools and mtools are Unix programs):
#   win32_images.sh DIR    DIR/card.img, a FAT12 volume (a floppy) as DOS fills one
set -euo pipefail
dir=${1:?usage: win32_images.sh DIR}
mkdir -p "$dir"
img=$dir/card.img
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC
# mkfs.fat is in /usr/sbin, which a Debian user's PATH does not hold.
export PATH=$PATH:/usr/sbin:/sbin
rm -f "$img"
mkfs.fat -C -F 12 "$img" 1440 >/dev/null
put() {  # put PATH SIZE: a file of SIZE bytes, stamped 2020-05-06 07:08:10
  head -c "$2" /dev/zero >"$stage/f"
  touch -d '2020-05-06 07:08:10' "$stage/f"
  mcopy -m -o -i "$img" "$stage/f" "::/$1"
}
mmd -i "$img" ::/DATA ::/DATA/SUB
put "DATA/KEEP.TXT" 3
put "DATA/Long File Name.txt" 5
put "DATA/SUB/HID.DAT" 7
mattrib -i "$img" +h ::/DATA/SUB/HID.DAT
