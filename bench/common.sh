# shellcheck shell=bash
# Shared set-up of the whole-run benchmark scripts (sourced, not run).

# benchNeed WHO BIN PROG... -- TOOL...: every PROG must be in BIN, every TOOL
# on PATH (or an absolute path that exists); else WHO says which is missing.
benchNeed() {
  local who=$1 bin=$2 p
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -x "$bin/$1" ] || { echo "$who: $bin/$1 is missing" >&2; exit 1; }
    shift
  done
  [ $# -gt 0 ] && shift
  for p in "$@"; do
    command -v "$p" >/dev/null || { echo "$who: $p is not installed" >&2; exit 1; }
  done
}

# benchWork STEM: prints the scratch directory: BENCH_WORK when set (kept and
# reused), else a new one under $TMPDIR or /tmp whose name starts with STEM.
# The caller removes a new one at exit (benchWorkMade tells).
benchWork() {
  if [ -n "${BENCH_WORK:-}" ]; then
    mkdir -p "$BENCH_WORK"
    (cd "$BENCH_WORK" && pwd)
  else
    mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX"
  fi
}
benchWorkMade() { [ -z "${BENCH_WORK:-}" ]; }

# benchTrees BIN WORK [N]: the whole-run trees of N files (default 100,000)
# under WORK: the disk WORK/c/TREE (C:\TREE\ with drive C: at WORK/c), the
# tape's contents WORK/m/TREE and its TDR file WORK/tree.tdr (tape
# directory \TREE); then the disk is changed, and what bench_mktree says
# the run must report is printed.
benchTrees() {
  local bin=$1 work=$2 n=${3:-100000}
  rm -rf "$work/c/TREE" "$work/m/TREE"
  mkdir -p "$work/c" "$work/m"
  "$bin/bench_mktree" tree "$work/c/TREE" "$n"
  cp -a "$work/c/TREE" "$work/m/TREE"
  "$bin/bench_mktree" prune "$work/m/TREE" "$n"
  # shellcheck disable=SC1003  # DOS paths end in a backslash
  TDRDIFF_DRIVE_C=$work/m "$bin/tdrmake" 'C:\TREE\' "$work/tree.tdr" '\TREE' >/dev/null
  "$bin/bench_mktree" change "$work/c/TREE" "$n"
}
