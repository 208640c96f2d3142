# Shared by the benchmark scripts: timing, CPU time, peak memory and the PostgreSQL login.
# shellcheck shell=bash

# Rounds of each measurement; a round runs ours and then the peer, and the best round counts,
# so that a change of load on the machine hits both alike.
BENCH_ROUNDS=${BENCH_ROUNDS:-3}

# measure NAME CMD...: runs CMD, sets NAME_secs (wall), NAME_cpu (user + system seconds) and
# NAME_kb (peak resident memory).
measure() {
  local name=$1
  shift
  local stats secs kb user sys
  stats=$(mktemp)
  /usr/bin/time -f '%e %M %U %S' -o "$stats" "$@" >/dev/null 2>&1 || true
  read -r secs kb user sys < <(tail -n 1 "$stats")
  rm -f "$stats"
  printf -v "${name}_secs" '%s' "$secs"
  printf -v "${name}_kb" '%s' "$kb"
  printf -v "${name}_cpu" '%s' "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')"
}

# keep_best NAME: after `measure NAME`, keeps NAME_secs, NAME_cpu and NAME_kb of the fastest
# run so far in best_NAME_secs, best_NAME_cpu and best_NAME_kb (unset them before a series).
keep_best() {
  local name=$1 secs cpu kb best
  secs=${name}_secs cpu=${name}_cpu kb=${name}_kb best=best_${name}_secs
  if [[ -z ${!best:-} ]] || awk -v a="${!secs}" -v b="${!best}" 'BEGIN { exit !(a < b) }'; then
    printf -v "best_${name}_secs" '%s' "${!secs}"
    printf -v "best_${name}_cpu" '%s' "${!cpu}"
    printf -v "best_${name}_kb" '%s' "${!kb}"
  fi
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 0.001; printf "%.2f", a / b }'; }

export PGOPTIONS="-c client_min_messages=warning"

# The tests' server and login; every run works in a schema of its own, so that runs side by
# side never see each other's tables. The script's EXIT trap calls bench_pg_teardown.
bench_pg_setup() {
  "$(dirname "${BASH_SOURCE[0]}")/../scripts/test-postgres" ordalo_test ordalo_test ordalo_test >/dev/null
  export PGPASSWORD=ordalo_test
  local login="host=127.0.0.1 port=5432 dbname=ordalo_test user=ordalo_test"
  BENCH_PG_SCHEMA="bench_$$"
  psql -qX -v ON_ERROR_STOP=1 "$login" -c "CREATE SCHEMA $BENCH_PG_SCHEMA" >/dev/null
  PG_CONN="$login options='-c search_path=$BENCH_PG_SCHEMA -c client_min_messages=warning'"
  BENCH_PG_LOGIN=$login
}

# bench_pg_teardown: drops the run's schema.
bench_pg_teardown() {
  [[ -n ${BENCH_PG_SCHEMA:-} ]] || return 0
  psql -qX "$BENCH_PG_LOGIN" -c "DROP SCHEMA IF EXISTS $BENCH_PG_SCHEMA CASCADE" >/dev/null 2>&1 || true
}
