#!/usr/bin/env bash
# The bundled example: a small disk tree is copied to "tape" (tdrmake writes
# the tape's TDR file), then changed; tdrdiff writes the commands that bring
# the tape in line again, and tdrapply says what they will do to the tape
# before they are run.
#
#   bash examples/run-example.sh [BIN-DIR]   (BIN-DIR holds tdrdiff, tdrmake,
#                                             tdrdump, tdrapply; without it,
#                                             from PATH)
#
# With WINE set (the path of wine64), BIN-DIR holds the Windows programs
# (tdrdiff.exe, ...) and they run under Wine, which sees the host's / as Z:.
set -euo pipefail
bin=
[ $# -eq 0 ] || bin=$(cd "$1" && pwd)/
scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT

export TZ=UTC
# Drive C: of the DOS paths is this host directory.
export TDRDIFF_DRIVE_C="$scratch/c"
[ -z "${WINE:-}" ] || TDRDIFF_DRIVE_C="Z:$scratch/c"
prog() {  # prog NAME ARGS...: a program of BIN-DIR, its console line ends made LF
  local p=$1
  shift
  if [ -z "${WINE:-}" ]; then
    "${bin}$p" "$@"
  else
    "$WINE" "${bin}$p.exe" "$@" | sed 's/\r$//'
    return "${PIPESTATUS[0]}"
  fi
}
data="$scratch/c/data"
mkdir -p "$data/src" "$data/docs" "$data/old" "$data/tmp" "$scratch/work"
cd "$scratch/work"

put() {  # put FILE TEXT: write a file with a fixed time stamp
  mkdir -p "$(dirname "$1")"
  printf '%s\n' "$2" >"$1"
  touch -d '2024-03-01 10:00:00' "$1"
}
put "$data/readme.txt" "About this project"
put "$data/notes.txt" "First notes"
put "$data/src/main.c" "int main(void) { return 0; }"
put "$data/src/util.c" "int twice(int x) { return 2 * x; }"
put "$data/docs/guide.txt" "How to use it"
put "$data/old/draft.txt" "An old draft"
put "$data/tmp/scratch.tmp" "temporary"
touch -d '2024-03-01 10:00:00' "$data"/*/

echo "== The disk tree, copied to the tape as \\BACKUP:"
(cd "$data" && find . -type f | sort | sed 's|^\./|  |')
prog tdrmake 'C:\DATA' tape.tdr '\BACKUP'
echo
echo "== The tape's directory file (tdrdump tape.tdr):"
prog tdrdump tape.tdr | sed 's/^/  /'

echo
echo "== Then on disk: notes.txt edited, src/new.c added, docs/guide.txt and"
echo "   old/ removed, a new directory pics/ made; tmp/ is excluded with -xTMP."
put "$data/notes.txt" "First notes, and more"
touch -d '2024-04-02 09:30:00' "$data/notes.txt"
put "$data/src/new.c" "int thrice(int x) { return 3 * x; }"
rm "$data/docs/guide.txt"
rm -r "$data/old"
put "$data/pics/cover.bmp" "BM"
put "$data/pics/logo.bmp" "BM"
put "$data/tmp/other.tmp" "more temporary"

echo
echo "== tdrdiff -xTMP C:\\DATA\\ tape.tdr \\BACKUP script.txt"
# The progress line ends in a carriage return; shown here on lines of its own.
set +e
prog tdrdiff -xTMP 'C:\DATA\' tape.tdr '\BACKUP' script.txt | tr '\r' '\n' | sed 's/ *$//' |
  grep -v '^$' | sed 's/^/  /'
rc=${PIPESTATUS[0]}
set -e
echo "(exit code $rc)"
echo
echo "== The command script (script.txt, CR LF line ends):"
tr -d '\r' <script.txt | sed 's/^/  |/'
echo
echo "== What the script will do to the tape (tdrapply -l script.txt tape.tdr):"
prog tdrapply -l script.txt tape.tdr | sed 's/^/  /; s/ *$//'
echo
echo "== Kept: tape files still on disk unchanged, so the script leaves them be:"
rd=$(tr -d '\r' <script.txt | sed -n 's|^ RD tp:\(.*\) /C/R/H$|\1|p')
prog tdrdump tape.tdr | awk '$1 !~ /^D/ { print $5 }' | while read -r p; do
  case "$p" in \\BACKUP\\TMP\\*) continue ;; esac  # excluded
  tr -d '\r' <script.txt | grep -qF "tp:$p" && continue
  for d in $rd; do case "$p" in "$d"\\*) continue 2 ;; esac; done
  echo "  $p"
done
[ ! -e "S Y N C. BT" ] || { echo "kept-files index left behind" >&2; exit 1; }
exit "$rc"
