#!/usr/bin/env bash
# Export of 1,000,000 rows with -EXP from the tests' PostgreSQL server through psqlODBC
# (odbc:Driver=PostgreSQL ANSI;...) against the same export over the native engine (libpq), in
# one run. Best of BENCH_ROUNDS rounds (3), the two in turns; wall time, CPU time and peak
# memory of both, and the ratio ODBC / native (goal: within 1.5x). Then the peak memory of both
# on WIDE_ROWS rows of 96 KB of text each (text has no declared width: what is fetched at a time
# must follow the rows' own size).
# Usage: ordalo_odbc_export.sh RELEASE_BUILD_DIR [ROWS] [WIDE_ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-1000000}
wide_rows=${3:-2500}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_pg_teardown' EXIT
query="SELECT id, name, price, qty, descr, ts FROM bench_export ORDER BY id"

# The machine's load over the last minute, so that figures from a busy machine read as such.
load_average() { cut -d' ' -f1 /proc/loadavg; }

bench_pg_setup
psql -qX "$PG_CONN" <<SQL
CREATE TABLE bench_export (id integer, name varchar(30), price numeric(9,2), qty integer,
                           descr varchar(40), ts timestamp(0));
INSERT INTO bench_export SELECT x, 'articolo ' || x, round(x * 0.37, 2), x % 97,
  'descrizione "' || (x * 7) || '"', timestamp '2020-01-01' + (x % 500000) * interval '1 minute'
  FROM generate_series(1, $rows) x;
ANALYZE bench_export;
CREATE TABLE bench_wide AS SELECT x AS id, repeat(md5(x::text), 3072) AS t
  FROM generate_series(1, $wide_rows) x;
SQL
odbc_conn="odbc:Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=5432;Database=ordalo_test;"
odbc_conn+="UID=ordalo_test;PWD=$PGPASSWORD;ConnSettings={SET search_path TO $BENCH_PG_SCHEMA};"

unset best_ours_secs best_peer_secs
load_before=$(load_average)
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "$odbc_conn" "$query" "$work/odbc.csv" -EXP
  keep_best ours
  measure peer "$ordalo" "$PG_CONN" "$query" "$work/native.csv" -EXP
  keep_best peer
done
echo "PostgreSQL export of $rows rows, best of $BENCH_ROUNDS: ordalo over psqlODBC" \
  "${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), ordalo over libpq" \
  "${best_peer_secs}s (CPU ${best_peer_cpu}s, peak ${best_peer_kb} kB);" \
  "ratio $(ratio "$best_ours_secs" "$best_peer_secs")x (goal <= 1.5); load $load_before before," \
  "$(load_average) after"
echo "  lines written: odbc $(wc -l <"$work/odbc.csv"), native $(wc -l <"$work/native.csv");" \
  "files $(cmp -s "$work/odbc.csv" "$work/native.csv" && echo identical || echo DIFFER)"

wide_query="SELECT id, t FROM bench_wide ORDER BY id"
measure ours "$ordalo" "$odbc_conn" "$wide_query" "$work/odbc_wide.csv" -EXP
measure peer "$ordalo" "$PG_CONN" "$wide_query" "$work/native_wide.csv" -EXP
echo "Export of $wide_rows rows of 96 KB: peak memory over psqlODBC ${ours_kb} kB (${ours_secs}s)," \
  "over libpq ${peer_kb} kB (${peer_secs}s); files" \
  "$(cmp -s "$work/odbc_wide.csv" "$work/native_wide.csv" && echo identical || echo DIFFER);" \
  "load $(load_average)"
