#!/usr/bin/env bash
# Insert of 1,000,000 rows into SQLite through oexn (1,000 rows per call, one transaction),
# the values read from a CSV file and bound as text, against the sqlite3 shell's .import of the
# same file. Prints rows per second of each and the ratio (goal >= 0.8).
# Usage: ocidb_sqlite_insert.sh RELEASE_BUILD_DIR   (OCIDB_BENCH_ROWS changes the row count)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/release}" && pwd)
driver=$build/bench/ocidb_calls
rows=${OCIDB_BENCH_ROWS:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/ocidb_sqlite_common.bash"

bench_table "$work/source.db" "$rows"
sqlite3 -csv "$work/source.db" "$bench_query" >"$work/data.csv"

peer_run() {
  rm -f "$work/peer.db"
  sqlite3 "$work/peer.db" "$bench_schema"
  sqlite3 "$work/peer.db" ".mode csv" ".import $work/data.csv bench"
}
ours_run() {
  rm -f "$work/ours.db"
  sqlite3 "$work/ours.db" "$bench_schema"
  NLS_LANG=ITALIAN_ITALY NLS_NUMERIC_CHARACTERS=".," NLS_DATE_FORMAT="YYYY-MM-DD HH24:MI:SS" \
    "$driver" insert "sqlite:$work/ours.db" bench 6 "$work/data.csv"
}
export -f peer_run ours_run
export work bench_schema driver
best_of 3 peer bash -c peer_run
best_of 3 ours bash -c ours_run
for db in peer ours; do
  n=$(sqlite3 "$work/$db.db" "SELECT COUNT(*) FROM bench")
  [[ $n == "$rows" ]] || { echo "ocidb sqlite insert: $db.db holds $n rows, not $rows" >&2; exit 1; }
done
same=$(sqlite3 "$work/ours.db" "ATTACH '$work/peer.db' AS p; SELECT COUNT(*) FROM (SELECT * FROM bench EXCEPT SELECT * FROM p.bench)")
[[ $same == 0 ]] || { echo "ocidb sqlite insert: $same rows differ from the shell's import" >&2; exit 1; }
read -r peer_s _ <<<"$peer"
read -r ours_s ours_kb <<<"$ours"
awk -v s="$ours_s" -v p="$peer_s" -v rows="$rows" -v kb="$ours_kb" 'BEGIN {
  printf "ocidb sqlite insert: %d rows, ours %.0f rows/s (%.2f s), sqlite3 .import %.0f rows/s (%.2f s), ratio %.2f (goal >= 0.8); peak memory ours %d KB\n",
    rows, rows / s, s, rows / p, p, (rows / s) / (rows / p), kb }'
