#!/usr/bin/env bash
# A whole run of tdrdiff, against the floor -- a bare parallel metadata walk
# (bench_barewalk: no tool can compare a tree without looking at every
# entry) -- and against find and an rsync dry run (what a user would
# otherwise reach for).
#
#   bash bench/tdrdiff_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake, bench_mktree and bench_barewalk. Four trees
# (BENCH_TREES, default "1 10000 100000 1000000" files): the 100,000-file one
# has 5,000 directories, its tape snapshot 65,536 of the files, of which 10%
# have since changed size or time, 1% are gone, and some files are new; the
# 10,000-file tree is the same at a tenth; the 1,000,000-file tree the same
# at ten times, in 100,000 directories, but its tape holds 65,536 files, all
# one TDR file can index (so most of its files get copy lines); the one-file
# tree is a file on tape and disk alike. tdrdiff runs with each listing-thread count of
# BENCH_THREADS (default "1 2 4 8 15 default", set through TDRDIFF_THREADS;
# "default" leaves it unset), each in one hyperfine call with find and with
# the bare walk at the same thread count (at the host's core count for
# "default"); ratios are within that call. Warm: each command once to fill
# the page cache, then RUNS times (default 10; BENCH_LARGE_RUNS, default 3,
# for the 1,000,000-file tree). Cold (the trees of 100,000 files and more):
# the page cache dropped before each of BENCH_COLD_RUNS runs (default 3),
# thread counts BENCH_COLD_THREADS (default "1 4 8 default"; for the
# 1,000,000-file tree BENCH_LARGE_COLD_THREADS, "8 default"); this needs
# root and a writable /proc/sys/vm/drop_caches, and is skipped with a note
# otherwise. rsync runs on the trees below 1,000,000 files only (it takes
# tens of seconds there). Times are the median and the best wall time, from
# hyperfine when it is installed, else a loop of its own. Peak memory comes
# from /usr/bin/time -v; bytes per entry is the peak above the one-file
# tree's, over the tape and disk entries. With gnuplot installed, the warm
# medians of the 100,000- and 1,000,000-file trees are drawn against the
# thread count into BENCH_PLOT (default bench/whole-run.svg). Scratch space:
# $TMPDIR or /tmp, removed at the end; BENCH_WORK=DIR builds the trees in DIR
# instead and keeps them, and a later run with the same DIR reuses them (for
# profiling).
set -euo pipefail

bin=$(cd "${1:?usage: tdrdiff_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
largeRuns=${BENCH_LARGE_RUNS:-3}
coldRuns=${BENCH_COLD_RUNS:-3}
read -r -a trees <<<"${BENCH_TREES:-1 10000 100000 1000000}"
read -r -a threads <<<"${BENCH_THREADS:-1 2 4 8 15 default}"
read -r -a coldThreads <<<"${BENCH_COLD_THREADS:-1 4 8 default}"
read -r -a largeColdThreads <<<"${BENCH_LARGE_COLD_THREADS:-8 default}"
here=$(cd "$(dirname "$0")" && pwd)
plot=${BENCH_PLOT:-$here/whole-run.svg}
export TZ=UTC LC_ALL=C
# shellcheck source=bench/common.sh
. "$here/common.sh"
benchNeed tdrdiff_bench "$bin" tdrdiff tdrmake bench_mktree bench_barewalk -- rsync find \
  /usr/bin/time
top=$(benchWork tdrbench)
if benchWorkMade; then trap 'rm -rf "$top"' EXIT; fi
cores=$(nproc 2>/dev/null || echo 1)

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

# Sets TDRDIFF_THREADS for thread count $1 ("default": unset) and walkT to
# the bare walk's count beside it.
useThreads() {
  if [ "$1" = default ]; then
    unset TDRDIFF_THREADS
    walkT=$cores
  else
    export TDRDIFF_THREADS=$1
    walkT=$1
  fi
}

# timeRows N DROP T...: one hyperfine call per thread count of find, the
# bare walk and tdrdiff; appends a table row for each to report, and the
# warm medians to $top/plot-$n.dat.
timeRows() {
  local n=$1 drop=$2 t fm wm tm tb mt per walkCmd
  shift 2
  for t in "$@"; do
    useThreads "$t"
    walkCmd=("$bin/bench_barewalk" "$disk" "$walkT")
    { read -r fm _; read -r wm _; read -r tm tb; } < <(timeCmds "$n" "$drop" \
      "$(q "${findCmd[@]}")" "$(q "${walkCmd[@]}")" "$(q "${tdrCmd[@]}")")
    if [ "$drop" -eq 1 ]; then
      report+=("| $t | $fm | $wm | $tm | $tb | $(ratio "$tm" "$wm") | $(ratio "$tm" "$fm") |")
    else
      mt=$(peak "${tdrCmd[@]}")
      [ "$nf" = 1 ] && [ -z "$basePeak" ] && basePeak=$mt
      per=""
      [ -n "$basePeak" ] && [ "$nf" != 1 ] &&
        per=$(awk -v a="$mt" -v b="$basePeak" -v e="$entries" \
          'BEGIN { printf "%.0f", (a - b) * 1048576 / e }')
      report+=("| $t | $fm | $wm | $tm | $tb | $(ratio "$tm" "$wm") | $(ratio "$tm" "$fm") | $mt | $per |")
      [ "$t" != default ] && echo "$t $fm $wm $tm" >>"$top/plot-$nf.dat"
    fi
  done
  unset TDRDIFF_THREADS
}

report=()
basePeak=""
for nf in "${trees[@]}"; do
  work=$top/t$nf
  disk=$work/c/TREE    # the disk tree, C:\TREE\ for tdrdiff
  mirror=$work/m/TREE  # the tape's contents, for rsync
  mkdir -p "$work/c" "$work/m" "$work/run"
  if [ -f "$work/expected.txt" ]; then
    echo "== $nf files: reusing the trees in $work"
  else
    echo "== $nf files: building the trees in $work"
    t0=$(date +%s)
    benchTrees "$bin" "$work" "$nf" >"$work/expected.txt.new"
    mv "$work/expected.txt.new" "$work/expected.txt"
    echo "   built in $(($(date +%s) - t0)) s"
  fi
  entries=$(($(find "$disk" -mindepth 1 | wc -l) + $(find "$mirror" -mindepth 1 | wc -l)))
  echo "   $(find "$disk" -type f | wc -l) files and $(find "$disk" -mindepth 1 -type d | wc -l)" \
    "directories on disk, $(find "$mirror" -type f | wc -l) files on tape"

  # Run from the run directory (tdrdiff makes its index file in the working
  # directory) with drive C: on the scratch tree.
  cd "$work/run" || exit 1
  export TDRDIFF_DRIVE_C=$work/c
  findCmd=(find "$disk" -printf '%s %T@\n')
  # shellcheck disable=SC1003
  tdrCmd=("$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/out.txt")
  peerCmd=(rsync -a -n --delete -i "$disk/" "$mirror/")

  echo "== $nf files: checking tdrdiff's answer with each thread count"
  for t in "${threads[@]}"; do
    useThreads "$t"
    rc=0
    "${tdrCmd[@]}" >"$work/stdout.txt" 2>"$work/stderr.txt" || rc=$?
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
  unset TDRDIFF_THREADS

  n=$runs
  [ "$nf" -ge 1000000 ] && n=$largeRuns
  echo "== $nf files: timing, warm, $n runs each after a warm-up run"
  : >"$top/plot-$nf.dat"
  report+=("" "$nf files ($entries tape and disk entries), warm, $n runs; medians in s:"
    "| threads | find | bare walk | tdrdiff -s | best | x walk | x find | peak MiB | bytes/entry |"
    "|---|---|---|---|---|---|---|---|---|")
  timeRows "$n" 0 "${threads[@]}"
  if [ "$nf" -lt 1000000 ]; then
    read -r pm pb < <(timeCmds "$n" 0 "$(q "${peerCmd[@]}")")
    report+=("" "rsync -a -n --delete -i: median $pm s, best $pb s, peak $(peak "${peerCmd[@]}") MiB;\
 find: peak $(peak "${findCmd[@]}") MiB")
  fi

  if [ "$nf" -ge 100000 ]; then
    if [ "$cold" -eq 1 ]; then
      echo "== $nf files: timing, cold, $coldRuns runs each, page cache dropped before each"
      report+=("" "$nf files, cold (page cache dropped before each run), $coldRuns runs; medians in s:"
        "| threads | find | bare walk | tdrdiff -s | best | x walk | x find |"
        "|---|---|---|---|---|---|---|")
      if [ "$nf" -ge 1000000 ]; then
        timeRows "$coldRuns" 1 "${largeColdThreads[@]}"
      else
        timeRows "$coldRuns" 1 "${coldThreads[@]}"
      fi
    else
      report+=("" "$nf files, cold: skipped (dropping the page cache needs root and a writable\
 /proc/sys/vm/drop_caches)")
    fi
  fi
  cd "$top" || exit 1
done

echo
printf '%s\n' "${report[@]}"
echo
echo "Goals: 100,000 files, warm and cold, at most 2x the bare walk at the same thread count" \
  "and at most 0.3x find; 1,000,000 files at most 0.3x find warm; 10,000 files at most 0.5x" \
  "find; one file within 1 ms of find; at most 64 bytes per entry."

# The plot: warm medians against the thread count, one panel per large tree.
if command -v gnuplot >/dev/null && { [ -s "$top/plot-100000.dat" ] || [ -s "$top/plot-1000000.dat" ]; }; then
  {
    echo "set terminal svg size 900,400 dynamic font 'sans,11'"
    echo "set output '$plot'"
    echo "set multiplot layout 1,2"
    echo "set xlabel 'listing threads'; set ylabel 'median wall time, s'"
    echo "set logscale x 2; set logscale y; set xtics (1, 2, 4, 8, 15); set grid; set key top right"
    for nf in 100000 1000000; do
      f=$top/plot-$nf.dat
      [ -s "$f" ] || continue
      echo "set title '$nf files, warm'"
      echo "plot '$f' using 1:4 with linespoints title 'tdrdiff -s', \\"
      echo "  '' using 1:3 with linespoints title 'bare walk', \\"
      echo "  '' using 1:2 with linespoints title 'find'"
    done
    echo "unset multiplot"
  } >"$top/plot.gp"
  gnuplot "$top/plot.gp" && echo "The plot: $plot"
fi
