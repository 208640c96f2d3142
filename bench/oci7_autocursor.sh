#!/usr/bin/env bash
# Fetch of the same 1,000,000 rows x 6 columns through Oci7::AutoCursor (60 rows and 32,768 bytes
# per array fetch, every value turned into text, as the export reads them) against the call
# set's own array-fetch benchmark (ocidb_calls fetch-ofen), on the data of the ocidb benchmarks:
# SQLite, then PostgreSQL. Prints both times, the ratio (goal <= 1.1) and peak memory.
# Usage: oci7_autocursor.sh RELEASE_BUILD_DIR   (OCIDB_BENCH_ROWS changes the row count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
ours=$build/bench/oci7_autocursor
peer=$build/bench/ocidb_calls
rows=${OCIDB_BENCH_ROWS:-1000000}
for driver in "$ours" "$peer"; do
  [[ -x $driver ]] || { echo "oci7 autocursor: $driver is not built" >&2; exit 1; }
done

# One run: "<wall seconds> <processor seconds> <peak KB> <rows>".
run_once() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  local fetched
  read -r fetched _ <"$work/out"
  awk -v n="$fetched" '{ printf "%s %.2f %s %s", $1, $2 + $3, $4, n }' "$work/time"
}

# Rounds alternate between the two drivers, so that load from elsewhere on the machine falls on
# both alike; each keeps its best wall time and its best processor time (user + system), which
# other processes disturb much less.
compare() {  # engine connect query
  local engine=$1 connect=$2 query=$3 w c kb n
  local ours_wall=1e9 ours_cpu=1e9 ours_kb=0 peer_wall=1e9 peer_cpu=1e9 peer_kb=0
  for _ in 1 2 3 4 5; do
    read -r w c kb n <<<"$(run_once "$peer" fetch-ofen "$connect" "$query")"
    [[ $n == "$rows" ]] || { echo "oci7 autocursor: the peer gave $n rows, not $rows" >&2; exit 1; }
    peer_wall=$(awk -v a="$w" -v b="$peer_wall" 'BEGIN { print (a < b) ? a : b }')
    peer_cpu=$(awk -v a="$c" -v b="$peer_cpu" 'BEGIN { print (a < b) ? a : b }')
    peer_kb=$kb
    read -r w c kb n <<<"$(run_once "$ours" "$connect" "$query")"
    [[ $n == "$rows" ]] || { echo "oci7 autocursor: ours gave $n rows, not $rows" >&2; exit 1; }
    ours_wall=$(awk -v a="$w" -v b="$ours_wall" 'BEGIN { print (a < b) ? a : b }')
    ours_cpu=$(awk -v a="$c" -v b="$ours_cpu" 'BEGIN { print (a < b) ? a : b }')
    ours_kb=$kb
  done
  awk -v e="$engine" -v rows="$rows" -v ow="$ours_wall" -v pw="$peer_wall" -v oc="$ours_cpu" \
      -v pc="$peer_cpu" -v okb="$ours_kb" -v pkb="$peer_kb" 'BEGIN {
    printf "oci7 AutoCursor fetch %s: %d rows; wall ours %.2f s, ocidb_calls fetch-ofen %.2f s, ratio %.2f; processor ours %.2f s, peer %.2f s, ratio %.2f (goal <= 1.1); peak memory ours %d KB, peer %d KB\n", e, rows, ow, pw, ow / pw, oc, pc, (pc > 0 ? oc / pc : 0), okb, pkb }'
}

(
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  source "$here/ocidb_sqlite_common.sh"
  bench_table "$work/bench.db" "$rows"
  compare SQLite "sqlite:$work/bench.db" "$bench_query"
)

(
  work=$(mktemp -d)
  source "$here/ocidb_pg_common.bash"
  pg_bench_setup
  bench_table "$rows" >/dev/null
  compare PostgreSQL "$pg_connect" "$bench_query"
)
