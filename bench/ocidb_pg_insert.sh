#!/usr/bin/env bash
# Insert of 1,000,000 rows into PostgreSQL through oexn (1,000 rows per call, one transaction),
# the values read from a CSV file and bound as text, against psql's \copy FROM of the same file.
# A second run of ours holds one bad row in every 10,000 (a text too long for its column): each
# is rejected alone and the load goes on. Prints rows per second and the ratio (goal >= 0.3).
# Usage: ocidb_pg_insert.sh RELEASE_BUILD_DIR   (OCIDB_BENCH_ROWS changes the row count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
driver=$build/bench/ocidb_pg_insert
rows=${OCIDB_BENCH_ROWS:-1000000}
work=$(mktemp -d)
source "$here/ocidb_pg_common.bash"
[[ -x $driver ]] || { echo "ocidb pg insert: $driver is not built" >&2; exit 1; }
pg_bench_setup
bench_table "$rows" >/dev/null
psql_bench -c "\\copy ($bench_query ORDER BY id) TO '$work/data.csv' WITH (FORMAT csv)"
awk -F, 'BEGIN { OFS = "," } NR % 10000 == 0 { $2 = $2 " made far too long for the column" } { print }' \
  "$work/data.csv" >"$work/bad.csv"
psql_bench -c "CREATE TABLE target ($bench_columns)"

peer_run() { psql_bench -c "TRUNCATE target" -c "\\copy target FROM '$work/data.csv' WITH (FORMAT csv)"; }
ours_run() {
  psql_bench -c "TRUNCATE target"
  NLS_LANG=ITALIAN_ITALY NLS_NUMERIC_CHARACTERS=".," NLS_DATE_FORMAT="YYYY-MM-DD HH24:MI:SS" "$driver" "$pg_connect" target 6 "$1"
}
export -f peer_run ours_run psql_bench
export work driver pg_connect bench_columns
peer="" ours="" bad=""
for _ in 1 2 3; do
  timed peer bash -c peer_run
  timed ours bash -c "ours_run $work/data.csv"
done
same=$(psql_bench -Atc "SELECT count(*) FROM (SELECT * FROM bench EXCEPT SELECT * FROM target) d")
[[ $same == 0 ]] || { echo "ocidb pg insert: $same rows differ from the source" >&2; exit 1; }
timed bad bash -c "ours_run $work/bad.csv"
read -r inserted rejected _ <"$work/out"
expected_bad=$((rows / 10000))
[[ $rejected == "$expected_bad" && $inserted == $((rows - expected_bad)) ]] || {
  echo "ocidb pg insert: $inserted inserted, $rejected rejected; expected $((rows - expected_bad)), $expected_bad" >&2
  exit 1
}
read -r peer_s _ <<<"$peer"
read -r ours_s ours_kb _ <<<"$ours"
read -r bad_s bad_kb _ <<<"$bad"
awk -v s="$ours_s" -v p="$peer_s" -v b="$bad_s" -v rows="$rows" -v kb="$ours_kb" -v nbad="$expected_bad" 'BEGIN {
  printf "ocidb pg insert: %d rows, ours %.0f rows/s (%.2f s), psql \\copy FROM %.0f rows/s (%.2f s), ratio %.2f (goal >= 0.3); peak memory ours %d KB\n",
    rows, rows / s, s, rows / p, p, (rows / s) / (rows / p), kb
  printf "ocidb pg insert with %d bad rows rejected one by one: ours %.0f rows/s (%.2f s), ratio %.2f\n",
    nbad, rows / b, b, (rows / b) / (rows / p) }'
