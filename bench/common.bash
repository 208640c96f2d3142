# Shared by the benchmark scripts: timing, peak memory and the PostgreSQL login.
# shellcheck shell=bash

# measure NAME CMD...: runs CMD, sets NAME_secs and NAME_kb (peak resident memory).
measure() {
  local name=$1
  shift
  local stats
  stats=$(mktemp)
  /usr/bin/time -f '%e %M' -o "$stats" "$@" >/dev/null 2>&1 || true
  read -r secs kb < <(tail -n 1 "$stats")
  rm -f "$stats"
  printf -v "${name}_secs" '%s' "$secs"
  printf -v "${name}_kb" '%s' "$kb"
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.001; printf "%.2f", a / b }'; }

export PGOPTIONS="-c client_min_messages=warning"

bench_pg_setup() {
  "$(dirname "${BASH_SOURCE[0]}")/../scripts/test-postgres" ordalo_test ordalo_test ordalo_test >/dev/null
  PG_CONN="host=127.0.0.1 port=5432 dbname=ordalo_test user=ordalo_test password=ordalo_test"
  export PGPASSWORD=ordalo_test
}
