# Shared by the benchmark scripts: timing, peak memory and the PostgreSQL login.
# shellcheck shell=bash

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

bench_pg_setup() {
  "$(dirname "${BASH_SOURCE[0]}")/../scripts/test-postgres" ordalo_test ordalo_test ordalo_test >/dev/null
  PG_CONN="host=127.0.0.1 port=5432 dbname=ordalo_test user=ordalo_test password=ordalo_test"
  export PGPASSWORD=ordalo_test
}
