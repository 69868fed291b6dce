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
# (default 10), all three in this one script run: with hyperfine when it is
# installed, else with a loop of its own; the best and the mean wall time
# are shown. Peak memory comes from /usr/bin/time -v. Scratch space: $TMPDIR
# or /tmp, removed at the end; BENCH_WORK=DIR builds the trees in DIR
# instead and keeps them, and a later run with the same DIR reuses them
# (for profiling).
set -euo pipefail

bin=$(cd "${1:?usage: tdrdiff_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
export TZ=UTC LC_ALL=C
for p in tdrdiff tdrmake bench_mktree; do
  [ -x "$bin/$p" ] || { echo "tdrdiff_bench: $bin/$p is missing" >&2; exit 1; }
done
for p in rsync find /usr/bin/time; do
  command -v "$p" >/dev/null || { echo "tdrdiff_bench: $p is not installed" >&2; exit 1; }
done

if [ -n "${BENCH_WORK:-}" ]; then
  mkdir -p "$BENCH_WORK"
  work=$(cd "$BENCH_WORK" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tdrbench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
disk=$work/c/TREE    # the disk tree, C:\TREE\ for tdrdiff
mirror=$work/m/TREE  # the tape's contents, for rsync
mkdir -p "$work/c" "$work/m" "$work/run"

if [ -f "$work/expected.txt" ]; then
  echo "== reusing the trees in $work"
else
  echo "== building the trees in $work"
  t0=$(date +%s)
  rm -rf "$disk" "$mirror"
  "$bin/bench_mktree" tree "$disk"
  cp -a "$disk" "$mirror"
  "$bin/bench_mktree" prune "$mirror"
  # shellcheck disable=SC1003  # DOS paths end in a backslash
  TDRDIFF_DRIVE_C=$work/m "$bin/tdrmake" 'C:\TREE\' "$work/tree.tdr" '\TREE' >/dev/null
  "$bin/bench_mktree" change "$disk" >"$work/expected.txt.new"
  mv "$work/expected.txt.new" "$work/expected.txt"
  echo "   built in $(($(date +%s) - t0)) s"
fi
echo "   $(find "$disk" -type f | wc -l) files and $(find "$disk" -mindepth 1 -type d | wc -l)" \
  "directories on disk, $(find "$mirror" -type f | wc -l) files on tape"

# The three commands, run from the run directory (tdrdiff makes its index
# file in the working directory) with drive C: on the scratch tree.
cd "$work/run"
export TDRDIFF_DRIVE_C=$work/c
floorCmd=(find "$disk" -printf '%s %T@\n')
# shellcheck disable=SC1003
tdrCmd=("$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/out.txt")
peerCmd=(rsync -a -n --delete -i "$disk/" "$mirror/")

# "BEST MEAN" wall seconds of $runs runs of a command, after one untimed run.
timeLoop() {
  "$@" >/dev/null
  local b="" sum=0 s e d
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    d=$((e - s))
    sum=$((sum + d))
    if [ -z "$b" ] || [ "$d" -lt "$b" ]; then b=$d; fi
  done
  awk -v b="$b" -v s="$sum" -v n="$runs" 'BEGIN { printf "%.3f %.3f", b / 1e9, s / n / 1e9 }'
}

# Peak resident memory in MiB of one run.
peak() {
  local f=$work/time.txt
  /usr/bin/time -v -o "$f" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$f"
}

echo "== checking tdrdiff's answer"
rc=0
"${tdrCmd[@]}" >/dev/null || rc=$?
dels=$(grep -c '^ DEL ' "$work/run/out.txt" || true)
copies=$(grep -c '^copy ' "$work/run/out.txt" || true)
rds=$(grep -c '^ RD ' "$work/run/out.txt" || true)
copydirs=$(grep -c '^copydir ' "$work/run/out.txt" || true)
got="expected: $dels DEL lines, $copies copy lines, $rds RD, $copydirs copydir"
others=$(grep -vc -e '^ DEL ' -e '^copy ' "$work/run/out.txt" || true)
echo "   exit code $rc; script: $dels DEL lines, $copies copy lines, $others other lines"
echo "   $(cat "$work/expected.txt")"
[ "$rc" -eq 0 ] || echo "   FAULT: tdrdiff exited with $rc"
[ "$got" = "$(cat "$work/expected.txt")" ] || echo "   FAULT: the script does not hold the expected lines"
[ -e "$work/run/S Y N C. BT" ] && echo "   FAULT: the index file was left behind"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
if command -v hyperfine >/dev/null; then
  echo "== timing: hyperfine, $runs runs each after a warm-up run"
  # -N: no shell between hyperfine and the command; the words are split
  # shell-style, so each is quoted here.
  q() { printf "%q " "$@"; }
  hyperfine -N --warmup 1 --runs "$runs" --output=null --style=basic \
    --export-csv "$work/times.csv" "$(q "${floorCmd[@]}")" "$(q "${tdrCmd[@]}")" \
    "$(q "${peerCmd[@]}")" >"$work/hyperfine.txt" 2>&1 ||
    { cat "$work/hyperfine.txt"; exit 1; }
  # Rows in command order; min and mean counted from the end of the line, as
  # a command may hold commas.
  times=$(awk -F, 'NR > 1 { printf "%.3f %.3f\n", $(NF - 1), $(NF - 6) }' "$work/times.csv")
  read -r tf mf_ < <(sed -n 1p <<<"$times")
  read -r tt mt_ < <(sed -n 2p <<<"$times")
  read -r tp mp_ < <(sed -n 3p <<<"$times")
else
  echo "== timing: $runs runs each after a warm-up run (hyperfine is not installed)"
  read -r tf mf_ < <(timeLoop "${floorCmd[@]}")
  read -r tt mt_ < <(timeLoop "${tdrCmd[@]}")
  read -r tp mp_ < <(timeLoop "${peerCmd[@]}")
fi
mf=$(peak "${floorCmd[@]}")
mt=$(peak "${tdrCmd[@]}")
mp=$(peak "${peerCmd[@]}")

echo
echo "100,000 files in 5,000 directories; tape snapshot of 65,536 files, 10% changed."
echo "| command                       | best s | mean s | best x floor | peak MiB |"
echo "|-------------------------------|--------|--------|--------------|----------|"
printf '| %-29s | %6s | %6s | %12s | %8s |\n' "find -printf '%s %T@' (floor)" "$tf" "$mf_" 1.00 "$mf"
printf '| %-29s | %6s | %6s | %12s | %8s |\n' "tdrdiff -s" "$tt" "$mt_" "$(ratio "$tt" "$tf")" "$mt"
printf '| %-29s | %6s | %6s | %12s | %8s |\n' "rsync -a -n --delete -i" "$tp" "$mp_" \
  "$(ratio "$tp" "$tf")" "$mp"
echo
echo "tdrdiff / floor = $(ratio "$tt" "$tf") (goal: at most 1.3)," \
  "tdrdiff / rsync = $(ratio "$tt" "$tp") (goal: below 1), best times"

# System calls of one run: the tape pass should cost about one metadata call
# per tape entry, the disk pass one per disk entry.
if command -v strace >/dev/null; then
  echo
  echo "== system calls of one tdrdiff run (strace -c -f)"
  strace -c -f -o "$work/strace.txt" "${tdrCmd[@]}" >/dev/null || true
  awk 'NR <= 2 || /total/ || ($4 + 0 >= 1000 && $0 !~ /^-/)' "$work/strace.txt" | head -20
  entries=$(($(find "$disk" -mindepth 1 | wc -l) + $(find "$mirror" -mindepth 1 | wc -l)))
  meta=$(awk '/stat|getdents|openat|readlink|access/ && $0 !~ /total/ { n += $4 } END { print n + 0 }' \
    "$work/strace.txt")
  echo "   metadata calls (stat family, getdents, openat, readlink, access): $meta for" \
    "$entries tape + disk entries = $(ratio "$meta" "$entries") per entry"
fi
