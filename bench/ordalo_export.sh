#!/usr/bin/env bash
# Export of 1,000,000 rows with -EXP to a file, against the engines' own tools writing the same
# query as CSV: sqlite3 -csv -header, psql \copy (query) TO file CSV HEADER.
# Usage: ordalo_export.sh RELEASE_BUILD_DIR [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-1000000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
query="SELECT id, name, price, qty, descr, ts FROM bench_export ORDER BY id"

sqlite3 "$work/b.db" <<SQL
CREATE TABLE bench_export (id INTEGER, name VARCHAR(30), price NUMBER(9,2), qty INTEGER,
                           descr VARCHAR(40), ts DATE);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
INSERT INTO bench_export SELECT x, 'articolo ' || x, round(x * 0.37, 2), x % 97,
  'descrizione "' || (x * 7) || '"', datetime('2020-01-01', '+' || (x % 500000) || ' minutes') FROM c;
SQL
measure ours "$ordalo" "sqlite:$work/b.db" "$query" "$work/ours.csv" -EXP
measure peer sqlite3 -csv -header "$work/b.db" "$query"
echo "SQLite export of $rows rows: ordalo ${ours_secs}s (peak ${ours_kb} kB), sqlite3 -csv ${peer_secs}s; ratio $(ratio "$ours_secs" "$peer_secs")x (goal <= 1.0)"
echo "  lines written: $(wc -l <"$work/ours.csv")"

bench_pg_setup
psql -qX "$PG_CONN" <<SQL
DROP TABLE IF EXISTS bench_export;
CREATE TABLE bench_export (id integer, name varchar(30), price numeric(9,2), qty integer,
                           descr varchar(40), ts timestamp(0));
INSERT INTO bench_export SELECT x, 'articolo ' || x, round(x * 0.37, 2), x % 97,
  'descrizione "' || (x * 7) || '"', timestamp '2020-01-01' + (x % 500000) * interval '1 minute'
  FROM generate_series(1, $rows) x;
ANALYZE bench_export;
SQL
measure ours "$ordalo" "$PG_CONN" "$query" "$work/ours.csv" -EXP
measure peer psql -qX "$PG_CONN" -c "\\copy ($query) TO '$work/peer.csv' CSV HEADER"
echo "PostgreSQL export of $rows rows: ordalo ${ours_secs}s (peak ${ours_kb} kB), psql \\copy ${peer_secs}s; ratio $(ratio "$ours_secs" "$peer_secs")x (goal <= 1.2)"
psql -qX "$PG_CONN" -c "DROP TABLE bench_export"
