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
