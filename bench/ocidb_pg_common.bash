# Shared by the ocidb PostgreSQL benchmarks (sourced). The server and login are the tests' own
# (scripts/test-postgres), or OCIDB_BENCH_PG as libpq key=value text; every run works in a
# schema of its own, dropped at the end.
pg_login=${OCIDB_BENCH_PG:-"host=127.0.0.1 port=5432 dbname=ordalo_test user=ordalo_test password=ordalo_test"}
bench_schema_name="ocidb_bench_$$"
pg_connect="$pg_login options='-c search_path=$bench_schema_name'"
bench_columns='id integer, name varchar(30), price numeric(12,2), qty numeric(10,3), created timestamp, note varchar(40)'
bench_query='SELECT id, name, price, qty, created, note FROM bench'

psql_bench() { psql -X -q -v ON_ERROR_STOP=1 "$pg_connect" "$@"; }

pg_bench_setup() {
  "$here/../scripts/test-postgres" >/dev/null 2>&1 || true
  psql -X -q -v ON_ERROR_STOP=1 "$pg_login" -c "CREATE SCHEMA $bench_schema_name" >/dev/null
  trap 'psql -X -q "$pg_login" -c "DROP SCHEMA IF EXISTS $bench_schema_name CASCADE" >/dev/null 2>&1; rm -rf "$work"' EXIT
}

# bench_table ROWS: table "bench" of integer, text, two numbers with decimals, timestamp, text.
bench_table() {
  psql_bench <<SQL
CREATE TABLE bench ($bench_columns);
INSERT INTO bench
SELECT g, 'item ' || g, (g % 100000) / 100.0, (g % 997) * 0.125,
       timestamp '2020-01-01' + (g % 500000) * interval '1 minute', 'note ' || (g * 7 % 1000)
FROM generate_series(1, $1) g;
ANALYZE bench;
SQL
}

# timed VAR command...: runs the command once and keeps in VAR the best wall time so far
# (seconds) with its peak memory (KB) and CPU time (user + system seconds). Rounds that
# alternate ours and the peer's runs keep the ratio fair on a machine whose load changes.
timed() {
  local var=$1 t m u s best
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >"$work/out"
  read -r t m u s <"$work/time"
  read -r best _ <<<"${!var:-}"
  if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then
    printf -v "$var" '%s %s %s' "$t" "$m" "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')"
  fi
}
