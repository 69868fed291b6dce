#!/usr/bin/env bash
# A whole run of tdrdiff, against a bare metadata walk (the floor: no tool
# can compare a tree without looking at every entry) and against an rsync dry
# run (what a user would otherwise reach for).
#
#   bash bench/tdrdiff_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake and bench_mktree. Three trees (BENCH_TREES,
# default "1 10000 100000" files): the large one has 100,000 files in 5,000
# directories, its tape snapshot 65,536 of them, of which 10% have since
# changed size or time, 1% are gone, and some files are new; the 10,000-file
# tree is the same at a tenth; the one-file tree is a file on tape and disk
# alike. tdrdiff runs with each listing-thread count of BENCH_THREADS
# (default "1 2 4 8", set through TDRDIFF_THREADS). Warm: each command once
# to fill the page cache, then RUNS times (default 10). Cold (the large tree
# only): the page cache dropped before each of BENCH_COLD_RUNS runs (default
# 5); this needs root, and is skipped with a note otherwise. Times are the
# median and the best wall time, from hyperfine when it is installed, else a
# loop of its own; each thread count is timed in one hyperfine call with the
# floor, and its ratio is to that floor. Peak memory comes from
# /usr/bin/time -v; memory per entry is the peak above the one-file tree's,
# over the tape and disk entries. Scratch space: $TMPDIR or /tmp, removed at
# the end; BENCH_WORK=DIR builds the trees in DIR instead and keeps them, and
# a later run with the same DIR reuses them (for profiling).
set -euo pipefail

bin=$(cd "${1:?usage: tdrdiff_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
coldRuns=${BENCH_COLD_RUNS:-5}
read -r -a trees <<<"${BENCH_TREES:-1 10000 100000}"
read -r -a threads <<<"${BENCH_THREADS:-1 2 4 8}"
export TZ=UTC LC_ALL=C
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
benchNeed tdrdiff_bench "$bin" tdrdiff tdrmake bench_mktree -- rsync find /usr/bin/time
top=$(benchWork tdrbench)
if benchWorkMade; then trap 'rm -rf "$top"' EXIT; fi

cold=0
if [ "$(id -u)" -eq 0 ] && [ -w /proc/sys/vm/drop_caches ]; then cold=1; fi
dropCaches='sync; echo 3 > /proc/sys/vm/drop_caches'

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Peak resident memory in MiB of one run.
peak() {
  local f=$work/time.txt
  /usr/bin/time -v -o "$f" "$@" >/dev/null 2>&1 || true
  awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$f"
}

# "MEDIAN BEST" wall seconds of each command given as one quoted string
# (words split shell-style), one line per command, in order. $1: runs, $2:
# 1 to drop the page cache before each run (no warm-up run then).
timeCmds() {
  local n=$1 drop=$2
  shift 2
  if command -v hyperfine >/dev/null; then
    local how=(--warmup 1)
    [ "$drop" -eq 1 ] && how=(--prepare "sh -c '$dropCaches'")
    hyperfine -N "${how[@]}" --runs "$n" --output=null --style=basic \
      --export-csv "$work/times.csv" "$@" >"$work/hyperfine.txt" 2>&1 ||
      { cat "$work/hyperfine.txt" >&2; exit 1; }
    # Median and min counted from the end of the line, as a command may
    # hold commas.
    awk -F, 'NR > 1 { printf "%.4f %.4f\n", $(NF - 4), $(NF - 1) }' "$work/times.csv"
    return
  fi
  local c i s e
  for c in "$@"; do
    eval "set -- $c"
    [ "$drop" -eq 1 ] || "$@" >/dev/null
    : >"$work/loop.txt"
    for ((i = 0; i < n; i++)); do
      [ "$drop" -eq 1 ] && sh -c "$dropCaches"
      s=$(date +%s%N)
      "$@" >/dev/null
      e=$(date +%s%N)
      echo $((e - s)) >>"$work/loop.txt"
    done
    sort -n "$work/loop.txt" |
      awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
             printf "%.4f %.4f\n", m / 1e9, v[1] / 1e9 }'
  done
}

q() { printf "%q " "$@"; }
report=()
basePeak=""
for n in "${trees[@]}"; do
  work=$top/t$n
  disk=$work/c/TREE    # the disk tree, C:\TREE\ for tdrdiff
  mirror=$work/m/TREE  # the tape's contents, for rsync
  mkdir -p "$work/c" "$work/m" "$work/run"
  if [ -f "$work/expected.txt" ]; then
    echo "== $n files: reusing the trees in $work"
  else
    echo "== $n files: building the trees in $work"
    benchTrees "$bin" "$work" "$n" >"$work/expected.txt.new"
    mv "$work/expected.txt.new" "$work/expected.txt"
  fi
  entries=$(($(find "$disk" -mindepth 1 | wc -l) + $(find "$mirror" -mindepth 1 | wc -l)))
  echo "   $(find "$disk" -type f | wc -l) files and $(find "$disk" -mindepth 1 -type d | wc -l)" \
    "directories on disk, $(find "$mirror" -type f | wc -l) files on tape"

  # Run from the run directory (tdrdiff makes its index file in the working
  # directory) with drive C: on the scratch tree.
  cd "$work/run"
  export TDRDIFF_DRIVE_C=$work/c
  floorCmd=(find "$disk" -printf '%s %T@\n')
  # shellcheck disable=SC1003
  tdrCmd=("$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/out.txt")
  peerCmd=(rsync -a -n --delete -i "$disk/" "$mirror/")

  echo "== $n files: checking tdrdiff's answer with each thread count"
  for t in "${threads[@]}"; do
    rc=0
    TDRDIFF_THREADS=$t "${tdrCmd[@]}" >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
    dels=$(grep -c '^ DEL ' "$work/run/out.txt" || true)
    copies=$(grep -c '^copy ' "$work/run/out.txt" || true)
    rds=$(grep -c '^ RD ' "$work/run/out.txt" || true)
    copydirs=$(grep -c '^copydir ' "$work/run/out.txt" || true)
    got="expected: $dels DEL lines, $copies copy lines, $rds RD, $copydirs copydir"
    [ "$rc" -eq 0 ] || echo "   FAULT: tdrdiff exited with $rc ($t threads)"
    [ "$got" = "$(cat "$work/expected.txt")" ] ||
      echo "   FAULT: the script does not hold the expected lines ($t threads): $got"
    [ -e "$work/run/S Y N C. BT" ] && echo "   FAULT: the index file was left behind"
    if [ "$t" = "${threads[0]}" ]; then
      echo "   $got; $(cat "$work/expected.txt")"
      cp out.txt first.txt
      cp "$work/stderr.txt" first.err
    else
      cmp -s out.txt first.txt || echo "   FAULT: the script with $t threads differs"
      cmp -s "$work/stderr.txt" first.err || echo "   FAULT: the messages with $t threads differ"
    fi
  done

  echo "== $n files: timing, warm, $runs runs each after a warm-up run"
  read -r fm fb < <(timeCmds "$runs" 0 "$(q "${floorCmd[@]}")")
  read -r pm pb < <(timeCmds "$runs" 0 "$(q "${peerCmd[@]}")")
  mf=$(peak "${floorCmd[@]}")
  report+=("" "$n files ($entries tape and disk entries), warm, $runs runs:"
    "| command | threads | median s | best s | median x floor | peak MiB | bytes/entry |"
    "|---|---|---|---|---|---|---|"
    "| find -printf '%s %T@' (floor) | | $fm | $fb | 1.00 | $mf | |")
  for t in "${threads[@]}"; do
    export TDRDIFF_THREADS=$t
    { read -r f2 _; read -r tm tb; } < <(timeCmds "$runs" 0 "$(q "${floorCmd[@]}")" \
      "$(q "${tdrCmd[@]}")")
    mt=$(peak "${tdrCmd[@]}")
    [ "$n" = 1 ] && [ -z "$basePeak" ] && basePeak=$mt
    per=""
    [ -n "$basePeak" ] && [ "$n" != 1 ] &&
      per=$(awk -v a="$mt" -v b="$basePeak" -v e="$entries" 'BEGIN { printf "%.0f", (a - b) * 1048576 / e }')
    report+=("| tdrdiff -s | $t | $tm | $tb | $(ratio "$tm" "$f2") | $mt | $per |")
  done
  unset TDRDIFF_THREADS
  report+=("| rsync -a -n --delete -i | | $pm | $pb | $(ratio "$pm" "$fm") | $(peak "${peerCmd[@]}") | |")

  if [ "$n" = 100000 ]; then
    if [ "$cold" -eq 1 ]; then
      echo "== $n files: timing, cold, $coldRuns runs each, page cache dropped before each"
      report+=("" "$n files, cold (page cache dropped before each run), $coldRuns runs:"
        "| command | threads | median s | best s | median x floor |" "|---|---|---|---|---|")
      read -r cfm cfb < <(timeCmds "$coldRuns" 1 "$(q "${floorCmd[@]}")")
      report+=("| find -printf '%s %T@' (floor) | | $cfm | $cfb | 1.00 |")
      for t in "${threads[@]}"; do
        export TDRDIFF_THREADS=$t
        read -r ctm ctb < <(timeCmds "$coldRuns" 1 "$(q "${tdrCmd[@]}")")
        unset TDRDIFF_THREADS
        report+=("| tdrdiff -s | $t | $ctm | $ctb | $(ratio "$ctm" "$cfm") |")
      done
      read -r cpm cpb < <(timeCmds "$coldRuns" 1 "$(q "${peerCmd[@]}")")
      report+=("| rsync -a -n --delete -i | | $cpm | $cpb | $(ratio "$cpm" "$cfm") |")
    else
      report+=("" "$n files, cold: skipped (dropping the page cache needs root)")
    fi
  fi
  cd "$top"
done

echo
printf '%s\n' "${report[@]}"
echo
echo "Goals: 100,000 files at most 0.5x the floor warm and cold, and below rsync;" \
  "10,000 files at most 1.0x; one file within 2 ms of the floor."
