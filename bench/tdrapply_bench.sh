#!/usr/bin/env bash
# tdrapply on the whole-run benchmark's large tree (tdrdiff_bench.sh's
# 100,000-file disk tree and its 65,536-file tape): the script tdrdiff
# writes for it carried out, against the tdrdiff run that wrote it.
#
#   bash bench/tdrapply_bench.sh BIN-DIR [RUNS]
#
# BIN-DIR holds tdrdiff, tdrmake, tdrapply and bench_mktree. Checks first
# that the script fits the tape (exit 0); the tape after would hold all
# 100,000 files, more than one TDR file can index, so -o must refuse it
# (exit 3). Then times, warm, RUNS runs each (default 10) after a warm-up
# run: tdrdiff -s, tdrapply, tdrapply -l (every change listed), and
# tdrapply on the script's DEL and RD lines alone (the tape side: no disk
# lookups). Median and best wall time, from hyperfine when installed, else
# a loop of its own. Goals: tdrapply no slower than the tdrdiff run (its
# copy lines look up the same directories on disk that tdrdiff lists), the
# tape side at most a quarter of it. Scratch space: $TMPDIR or /tmp, or
# BENCH_WORK=DIR to keep and reuse the trees.
set -euo pipefail

bin=$(cd "${1:?usage: tdrapply_bench.sh BIN-DIR [RUNS]}" && pwd)
runs=${2:-10}
export TZ=UTC LC_ALL=C
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
benchNeed tdrapply_bench "$bin" tdrdiff tdrmake tdrapply bench_mktree --
work=$(benchWork tdrapply)
if benchWorkMade; then trap 'rm -rf "$work"' EXIT; fi
mkdir -p "$work/run"
if [ -f "$work/apply-ready" ]; then
  echo "== reusing the trees in $work"
else
  echo "== building the trees in $work"
  benchTrees "$bin" "$work" >/dev/null
  touch "$work/apply-ready"
fi

cd "$work/run"
export TDRDIFF_DRIVE_C=$work/c
# shellcheck disable=SC1003
diffCmd=("$bin/tdrdiff" -s 'C:\TREE\' "$work/tree.tdr" '\TREE' "$work/run/script.txt")
applyCmd=("$bin/tdrapply" "$work/run/script.txt" "$work/tree.tdr")
listCmd=("$bin/tdrapply" -l "$work/run/script.txt" "$work/tree.tdr")
tapeCmd=("$bin/tdrapply" "$work/run/tape-side.txt" "$work/tree.tdr")

echo "== the script carried out"
"${diffCmd[@]}" >/dev/null
grep -v '^copy' "$work/run/script.txt" >"$work/run/tape-side.txt" || true
rc=0
"${listCmd[@]}" >"$work/summary.txt" || rc=$?
[ "$rc" -eq 0 ] || echo "   FAULT: tdrapply exited with $rc"
sed -n '1,/^Every line\|do not fit/p' "$work/summary.txt" | sed 's/^/   /'
echo "   $(grep -cE '^(removed|added|replaced) ' "$work/summary.txt") entries removed, added or replaced"
rc=0
"$bin/tdrapply" -o "$work/run/after.tdr" "$work/run/script.txt" "$work/tree.tdr" >/dev/null \
  2>"$work/o.err" || rc=$?
if [ "$rc" -eq 3 ] && grep -q 'more files than one TDR file can index' "$work/o.err"; then
  echo "   -o: refused, the tape after holds more files than one TDR file can index"
else
  echo "   FAULT: tdrapply -o exited with $rc: $(cat "$work/o.err")"
fi

echo "== timing, warm, $runs runs each after a warm-up run"
q() { printf "%q " "$@"; }
times=()
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 1 --runs "$runs" --output=null --style=basic \
    --export-csv "$work/times.csv" "$(q "${diffCmd[@]}")" "$(q "${applyCmd[@]}")" \
    "$(q "${listCmd[@]}")" "$(q "${tapeCmd[@]}")" >"$work/hyperfine.txt" 2>&1 || { cat "$work/hyperfine.txt"; exit 1; }
  mapfile -t times < <(awk -F, 'NR > 1 { printf "%.4f %.4f\n", $(NF - 4), $(NF - 1) }' \
    "$work/times.csv")
else
  for c in "$(q "${diffCmd[@]}")" "$(q "${applyCmd[@]}")" "$(q "${listCmd[@]}")" \
    "$(q "${tapeCmd[@]}")"; do
    eval "set -- $c"
    "$@" >/dev/null
    : >"$work/loop.txt"
    for ((i = 0; i < runs; i++)); do
      s=$(date +%s%N)
      "$@" >/dev/null
      e=$(date +%s%N)
      echo $((e - s)) >>"$work/loop.txt"
    done
    times+=("$(sort -n "$work/loop.txt" | awk '{ v[NR] = $1 } END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.4f %.4f\n", m / 1e9, v[1] / 1e9 }')")
  done
fi
read -r dm db <<<"${times[0]}"
echo
echo "| command | median s | best s | median x tdrdiff |"
echo "|---|---|---|---|"
echo "| tdrdiff -s | $dm | $db | 1.00 |"
names=("tdrapply" "tdrapply -l" "tdrapply, DEL and RD lines only")
for i in 1 2 3; do
  read -r m b <<<"${times[$i]}"
  echo "| ${names[$((i - 1))]} | $m | $b | $(awk -v a="$m" -v b="$dm" 'BEGIN { printf "%.2f", a / b }') |"
done
echo
echo "Goals: tdrapply at most 1.0x the tdrdiff run; DEL and RD lines only at most 0.25x."
