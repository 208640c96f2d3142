#!/usr/bin/env bash
# Export of 1,000,000 rows with -EXP to a file, against the engines' own tools writing the same
# query as CSV: sqlite3 -csv -header, psql \copy (query) TO file CSV HEADER. Best of
# BENCH_ROUNDS rounds (3), ours and the peer in turns; wall time, CPU time and peak memory.
# Usage: ordalo_export.sh RELEASE_BUILD_DIR [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-1000000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_pg_teardown' EXIT
query="SELECT id, name, price, qty, descr, ts FROM bench_export ORDER BY id"

report() {  # report ENGINE PEER_NAME GOAL
  echo "$1 export of $rows rows, best of $BENCH_ROUNDS: ordalo ${best_ours_secs}s" \
    "(CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), $2 ${best_peer_secs}s (CPU ${best_peer_cpu}s);" \
    "ratio $(ratio "$best_ours_secs" "$best_peer_secs")x (goal <= $3)"
}

sqlite3 "$work/b.db" <<SQL
CREATE TABLE bench_export (id INTEGER, name VARCHAR(30), price NUMBER(9,2), qty INTEGER,
                           descr VARCHAR(40), ts DATE);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
INSERT INTO bench_export SELECT x, 'articolo ' || x, round(x * 0.37, 2), x % 97,
  'descrizione "' || (x * 7) || '"', datetime('2020-01-01', '+' || (x % 500000) || ' minutes') FROM c;
SQL
unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "sqlite:$work/b.db" "$query" "$work/ours.csv" -EXP
  keep_best ours
  measure peer sqlite3 -csv -header "$work/b.db" "$query"
  keep_best peer
done
report SQLite "sqlite3 -csv" 1.0
echo "  lines written: $(wc -l <"$work/ours.csv")"

bench_pg_setup
psql -qX "$PG_CONN" <<SQL
CREATE TABLE bench_export (id integer, name varchar(30), price numeric(9,2), qty integer,
                           descr varchar(40), ts timestamp(0));
INSERT INTO bench_export SELECT x, 'articolo ' || x, round(x * 0.37, 2), x % 97,
  'descrizione "' || (x * 7) || '"', timestamp '2020-01-01' + (x % 500000) * interval '1 minute'
  FROM generate_series(1, $rows) x;
ANALYZE bench_export;
SQL
unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "$PG_CONN" "$query" "$work/ours.csv" -EXP
  keep_best ours
  measure peer psql -qX "$PG_CONN" -c "\\copy ($query) TO '$work/peer.csv' CSV HEADER"
  keep_best peer
done
report PostgreSQL "psql \\copy" 0.8
echo "  lines written: $(wc -l <"$work/ours.csv")"

# The same rows as one narrow column: little to convert, so what is left against psql is the
# cost of reading through the cursor (a FETCH per block, the server idle while we convert).
narrow_query="SELECT id FROM bench_export ORDER BY id"
unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "$PG_CONN" "$narrow_query" "$work/ours.csv" -EXP
  keep_best ours
  measure peer psql -qX "$PG_CONN" -c "\\copy ($narrow_query) TO '$work/peer.csv' CSV HEADER"
  keep_best peer
done
echo "PostgreSQL export of $rows rows of one column, best of $BENCH_ROUNDS: ordalo" \
  "${best_ours_secs}s (CPU ${best_ours_cpu}s), psql \\copy ${best_peer_secs}s (CPU ${best_peer_cpu}s);" \
  "ratio $(ratio "$best_ours_secs" "$best_peer_secs")x"
echo "  load: $(uptime)"

# Wide rows: 2,500 rows of about 95 kB (238 MB), then 200 rows of 1 MB. Peak memory stays flat
# whatever the width of a row (goal: under 50 MB).
for shape in "2500 95000" "200 1000000"; do
  read -r count width <<<"$shape"
  psql -qX "$PG_CONN" -c "DROP TABLE IF EXISTS bench_wide; CREATE TABLE bench_wide AS
    SELECT x AS id, repeat(md5(x::text), $width / 32) AS body FROM generate_series(1, $count) x"
  wide_query="SELECT id, body FROM bench_wide ORDER BY id"
  unset best_ours_secs best_peer_secs
  for _ in $(seq "$BENCH_ROUNDS"); do
    measure ours "$ordalo" "$PG_CONN" "$wide_query" "$work/ours.csv" -EXP
    keep_best ours
    measure peer psql -qX "$PG_CONN" -c "\\copy ($wide_query) TO '$work/peer.csv' CSV HEADER"
    keep_best peer
  done
  echo "PostgreSQL export of $count rows of $width bytes, best of $BENCH_ROUNDS: ordalo" \
    "${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), psql \\copy" \
    "${best_peer_secs}s (CPU ${best_peer_cpu}s, peak ${best_peer_kb} kB); peak goal < 51200 kB;" \
    "lines written: $(wc -l <"$work/ours.csv")"
done
