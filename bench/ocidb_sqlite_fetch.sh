#!/usr/bin/env bash
# Fetch of 1,000,000 rows x 6 columns from SQLite through ofen (60-row batches) and through
# ofetch, every value turned into text, against the sqlite3 shell writing the same query as CSV
# to /dev/null. Prints each time, the peer's, the ratio (goal <= 1.0) and peak memory.
# Usage: ocidb_sqlite_fetch.sh RELEASE_BUILD_DIR   (OCIDB_BENCH_ROWS changes the row count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
driver=$build/bench/ocidb_calls
rows=${OCIDB_BENCH_ROWS:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/ocidb_sqlite_common.bash"

bench_table "$work/bench.db" "$rows"
best_of 3 peer sqlite3 -csv "$work/bench.db" "$bench_query"
best_of 3 ofen "$driver" fetch-ofen "sqlite:$work/bench.db" "$bench_query"
best_of 3 ofetch "$driver" fetch-ofetch "sqlite:$work/bench.db" "$bench_query"
read -r peer_s peer_kb <<<"$peer"
for name in ofen ofetch; do
  read -r s kb <<<"${!name}"
  awk -v n="$name" -v s="$s" -v p="$peer_s" -v kb="$kb" -v pkb="$peer_kb" -v rows="$rows" 'BEGIN {
    printf "ocidb sqlite fetch %s: %d rows, ours %.2f s, sqlite3 -csv %.2f s, ratio %.2f (goal <= 1.0); peak memory ours %d KB, peer %d KB\n", n, rows, s, p, s / p, kb, pkb }'
done
