#!/usr/bin/env bash
# Fetch of 1,000,000 rows x 6 columns from PostgreSQL through ofen (60-row batches) and through
# ofetch, every value turned into text, against psql's \copy (query) TO '/dev/null'. Prints each
# time, the peer's, the ratio (goal <= 1.2), CPU times and peak memory (flat: the engine streams).
# Usage: ocidb_pg_fetch.sh RELEASE_BUILD_DIR   (OCIDB_BENCH_ROWS changes the row count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
driver=$build/bench/ocidb_calls
rows=${OCIDB_BENCH_ROWS:-1000000}
work=$(mktemp -d)
source "$here/ocidb_pg_common.bash"
[[ -x $driver ]] || { echo "ocidb pg fetch: $driver is not built" >&2; exit 1; }
pg_bench_setup
bench_table "$rows" >/dev/null

peer="" ofen="" ofetch=""
for _ in 1 2 3; do
  timed peer psql -X -q -v ON_ERROR_STOP=1 "$pg_connect" -c "\\copy ($bench_query) TO '/dev/null'"
  for mode in ofen ofetch; do
    timed "$mode" "$driver" "fetch-$mode" "$pg_connect" "$bench_query"
    read -r fetched _ <"$work/out"
    [[ $fetched == "$rows" ]] || { echo "ocidb pg fetch: $mode gave $fetched rows, not $rows" >&2; exit 1; }
  done
done
read -r peer_s peer_kb peer_cpu <<<"$peer"
for name in ofen ofetch; do
  read -r s kb cpu <<<"${!name}"
  awk -v n="$name" -v s="$s" -v p="$peer_s" -v kb="$kb" -v pkb="$peer_kb" -v rows="$rows" \
    -v cpu="$cpu" -v pcpu="$peer_cpu" 'BEGIN {
    printf "ocidb pg fetch %s: %d rows, ours %.2f s (CPU %.2f s), psql \\copy %.2f s (CPU %.2f s), ratio %.2f (goal <= 1.2); peak memory ours %d KB, peer %d KB\n", n, rows, s, cpu, p, pcpu, s / p, kb, pkb }'
done
