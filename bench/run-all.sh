#!/usr/bin/env bash
# Runs every benchmark and prints its figures:
#   bash bench/run-all.sh BIN-DIR
# BIN-DIR is the build's bin directory (build/bin), built in Release with
# -DTDRDIFF_BENCH=ON (./build.sh bench does both). BENCH_SIZES and BENCH_REPS
# narrow the index benchmark, e.g. BENCH_SIZES=65536 for a quick look.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:?usage: run-all.sh BIN-DIR}" && pwd)

echo "#### kept-files index: bTree, std::set, SQLite, LMDB"
"$bin/btree_bench" --sizes="${BENCH_SIZES:-65536,1000000}" --reps="${BENCH_REPS:-5}"

echo "#### exclusions at their limits: 1,024 patterns of Q and 65,000 '*', per path"
"$bin/exclude_bench"

echo "#### whole run: tdrdiff -s, the bare walk (the floor), find, rsync -n"
bash "$here/tdrdiff_bench.sh" "$bin" "${BENCH_RUNS:-10}"

echo "#### the script carried out: tdrapply against the tdrdiff run"
bash "$here/tdrapply_bench.sh" "$bin" "${BENCH_RUNS:-10}"

echo "#### whole run on a FAT32 disk image of the same tree, against the host tree"
bash "$here/image_bench.sh" "$bin" "${BENCH_RUNS:-10}"
