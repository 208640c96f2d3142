#!/usr/bin/env bash
# Export from PostgreSQL of ROWS rows (200,000) whose columns the server converts with TO_CHAR
# and TO_NUMBER: ordalo, where they follow the session's NLS (the engine's own functions), against
# psql \copy of the same query with the server's built-in to_char and to_number, which ignore it.
# Best of BENCH_ROUNDS rounds (3), ours and the peer in turns.
# Usage: ordalo_pg_conversions.sh RELEASE_BUILD_DIR [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-200000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_pg_teardown' EXIT

bench_pg_setup
psql -qX "$PG_CONN" <<SQL
CREATE TABLE bench_conv (id integer, price numeric(9,2), qty text, ts timestamp(0));
INSERT INTO bench_conv SELECT x, round(x * 0.37, 2), (x % 997) || ',' || (x % 10),
  timestamp '2020-01-01' + (x % 500000) * interval '1 minute'
  FROM generate_series(1, $rows) x;
ANALYZE bench_conv;
SQL
# The same conversions: a number in its text form and through a model, a date through a model of
# numeric fields, one with a month name and one without a model, a text read as a number.
ours_query="SELECT id, TO_CHAR(price), TO_CHAR(price, 'FM99G990D00'),
  TO_CHAR(ts, 'DD/MM/YYYY HH24:MI:SS'), TO_CHAR(ts, 'DD-MON-YYYY'), TO_CHAR(ts),
  TO_NUMBER(qty) FROM bench_conv"
peer_query="SELECT id, pg_catalog.to_char(price, 'FM999990.99'),
  pg_catalog.to_char(price, 'FM99G990D00'), pg_catalog.to_char(ts, 'DD/MM/YYYY HH24:MI:SS'),
  pg_catalog.to_char(ts, 'DD-MON-YYYY'), pg_catalog.to_char(ts, 'DD-MON-YY'),
  pg_catalog.to_number(qty, '9999D9') FROM bench_conv"
unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "$PG_CONN" "$ours_query" "$work/ours.csv" -EXP
  keep_best ours
  measure peer psql -qX "$PG_CONN" -c "\\copy ($peer_query) TO '$work/peer.csv' CSV HEADER"
  keep_best peer
done
echo "PostgreSQL export of $rows rows with server-side TO_CHAR and TO_NUMBER, best of" \
  "$BENCH_ROUNDS: ordalo ${best_ours_secs}s (CPU ${best_ours_cpu}s), psql \\copy with the" \
  "built-ins ${best_peer_secs}s; ratio $(ratio "$best_ours_secs" "$best_peer_secs")x"
echo "  lines written: $(wc -l <"$work/ours.csv")"
