# Shared by the ocidb SQLite benchmarks (sourced): the generated table and a timer.
# bench_table DB ROWS makes table "bench": integer, text, two numbers with decimals, date, text.
bench_schema='CREATE TABLE bench (id INTEGER, name VARCHAR(30), price NUMBER(12,2), qty NUMBER(10,3), created DATE, note VARCHAR(40));'
bench_query='SELECT id, name, price, qty, created, note FROM bench'

bench_table() {
  sqlite3 "$1" <<SQL
$bench_schema
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO bench
SELECT i, 'item ' || i, (i % 100000) / 100.0, (i % 997) * 0.125,
       datetime('2020-01-01', '+' || (i % 500000) || ' minutes'), 'note ' || (i * 7 % 1000)
FROM n;
SQL
}

# best_of N OUTPUT_VAR command...: the best wall time of N runs (seconds) and its peak memory (KB).
best_of() {
  local runs=$1 var=$2 best="" mem="" t m
  shift 2
  for _ in $(seq 1 "$runs"); do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r t m <"$work/time"
    if [[ -z $best ]] || awk "BEGIN{exit !($t < $best)}"; then best=$t; mem=$m; fi
  done
  printf -v "$var" '%s %s' "$best" "$mem"
}
