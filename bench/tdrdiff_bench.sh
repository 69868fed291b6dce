#!/usr/bin/env bash
# A whole run of tdrdiff on a large tree, against a bare metadata walk (the
# floor: no tool can compare a tree without looking at every entry) and
# against an rsync dry run (what a user would otherwise reach for).
#
#   bash bench/tdrdiff_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake and bench_mktree. The disk tree has 100,000
# files in 5,000 directories; the tape snapshot holds 65,536 of them, of
# which 10% have since changed size or time, 1% are gone, and some files are
# new. Each command runs once to warm the page cache, then RUNS times
# (default 5); the best wall time counts. Scratch space: $TMPDIR or /tmp,
# removed at the end.
set -euo pipefail

bin=$(cd "${1:?usage: tdrdiff_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-5}
export TZ=UTC LC_ALL=C
for p in tdrdiff tdrmake bench_mktree; do
  [ -x "$bin/$p" ] || { echo "tdrdiff_bench: $bin/$p is missing" >&2; exit 1; }
done
for p in rsync find /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "tdrdiff_bench: $p is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tdrbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
disk=$work/c/TREE    # the disk tree, C:\TREE\ for tdrdiff
mirror=$work/m/TREE  # the tape's contents, for rsync
mkdir -p "$work/c" "$work/m" "$work/run"

echo "== building the trees in $work"
t0=$(date +%s)
"$bin/bench_mktree" tree "$disk"
cp -a "$disk" "$mirror"
"$bin/bench_mktree" prune "$mirror"
TDRDIFF_DRIVE_C=$work/m "$bin/tdrmake" 'C:\TREE\' "$work/tree.tdr" '\TREE' >/dev/null
expected=$("$bin/bench_mktree" change "$disk")
echo "   $(find "$disk" -type f | wc -l) files and $(find "$disk" -mindepth 1 -type d | wc -l)" \
  "directories on disk, $(find "$mirror" -type f | wc -l) on tape; $(($(date +%s) - t0)) s"

floor() { find "$disk" -printf '%s %T@\n' >/dev/null; }
tdr() {
  (cd "$work/run" && TDRDIFF_DRIVE_C=$work/c "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" \
    '\TREE' "$work/run/out.txt" >/dev/null)
}
peer() { rsync -a -n --delete -i "$disk/" "$mirror/" >/dev/null; }

# Best wall time of $runs runs, in seconds, after one untimed run.
best() {
  "$@"
  local b="" s e d
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@"
    e=$(date +%s%N)
    d=$((e - s))
    if [ -z "$b" ] || [ "$d" -lt "$b" ]; then b=$d; fi
  done
  awk -v ns="$b" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# Peak resident memory in MiB of one run.
peak() {
  local f=$work/time.txt
  /usr/bin/time -v -o "$f" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$f"
}

echo "== checking tdrdiff's answer"
tdr
dels=$(grep -c '^ DEL ' "$work/run/out.txt" || true)
copies=$(grep -c '^copy ' "$work/run/out.txt" || true)
others=$(grep -vc -e '^ DEL ' -e '^copy ' "$work/run/out.txt" || true)
echo "   script: $dels DEL lines, $copies copy lines, $others other lines"
echo "   $expected"
[ -e "$work/run/S Y N C. BT" ] && echo "   FAULT: the index file was left behind"

echo "== timing (best of $runs after a warm-up run)"
tf=$(best floor)
tt=$(best tdr)
tp=$(best peer)
mf=$(peak find "$disk" -printf '%s %T@\n')
mt=$(cd "$work/run" && export TDRDIFF_DRIVE_C=$work/c &&
  peak "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/out.txt")
mp=$(peak rsync -a -n --delete -i "$disk/" "$mirror/")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "100,000 files in 5,000 directories; tape snapshot of 65,536 files, 10% changed."
echo "| command                              | wall s | x floor | peak MiB |"
echo "|--------------------------------------|--------|---------|----------|"
printf '| %-36s | %6s | %7s | %8s |\n' "find -printf '%s %T@' (floor)" "$tf" 1.00 "$mf"
printf '| %-36s | %6s | %7s | %8s |\n' "tdrdiff -s" "$tt" "$(ratio "$tt" "$tf")" "$mt"
printf '| %-36s | %6s | %7s | %8s |\n' "rsync -a -n --delete -i" "$tp" "$(ratio "$tp" "$tf")" "$mp"
echo
echo "tdrdiff / floor = $(ratio "$tt" "$tf") (goal: at most 1.3)," \
  "tdrdiff / rsync = $(ratio "$tt" "$tp") (goal: below 1)"

# System calls of one run: the tape pass should cost about one metadata call
# per tape entry, the disk pass one per disk entry.
if command -v strace >/dev/null; then
  echo
  echo "== system calls of one tdrdiff run (strace -c -f)"
  (cd "$work/run" && TDRDIFF_DRIVE_C=$work/c strace -c -f -o "$work/strace.txt" \
    "$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/out.txt" >/dev/null) || true
  awk 'NR <= 2 || /total/ || ($4 + 0 >= 1000 && $0 !~ /^-/)' "$work/strace.txt" | head -20
  entries=$(($(find "$disk" -mindepth 1 | wc -l) + $(find "$mirror" -mindepth 1 | wc -l)))
  meta=$(awk '/stat|getdents|openat|readlink|access/ && $0 !~ /total/ { n += $4 } END { print n + 0 }' \
    "$work/strace.txt")
  echo "   metadata calls (stat family, getdents, openat, readlink, access): $meta for" \
    "$entries tape + disk entries = $(ratio "$meta" "$entries") per entry"
fi
