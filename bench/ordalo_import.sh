#!/usr/bin/env bash
# Import of 1,000,000 delimited records with -IMP, against sqlite3's .import and psql's
# \copy FROM on the same file; then the same with 1% bad records (ordalo must load every good
# one and log every bad one). Best of BENCH_ROUNDS rounds (3), ours and the peer in turns; wall
# time, CPU time and peak memory. On PostgreSQL a third run has 1% records that only the server
# refuses (a CHECK constraint), so that their COPY slices fail there and go on after them.
# Usage: ordalo_import.sh RELEASE_BUILD_DIR [ROWS] [sqlite|postgres]   (one engine's part only)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-1000000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"; bench_pg_teardown' EXIT

# The machine's load over the last minute, so that figures from a busy machine read as such.
load_average() { cut -d' ' -f1 /proc/loadavg; }

# Numbers with a full stop and ISO dates read the same for every loader.
export NLS_LANG=ITALIAN_ITALY NLS_NUMERIC_CHARACTERS=".,"
make_file() {  # make_file FILE BAD_EVERY (0: none) [BAD_QTY (default x, not a number)]
  awk -v n="$rows" -v bad="$2" -v badqty="${3:-x}" 'BEGIN {
    print "ID;NAME;PRICE;QTY;DESCR;TS"
    for (x = 1; x <= n; x++) {
      qty = (bad > 0 && x % bad == 0) ? badqty : x % 97
      printf "%d;\"articolo %d\";%.2f;%s;\"descrizione %d\";2020-01-%02d %02d:%02d:00\n", x, x, x * 0.37, qty, x * 7, x % 28 + 1, x % 24, x % 60
    }
  }' >"$1"
}
make_file "$work/good.txt" 0
make_file "$work/bad.txt" 100
imp=(-IMP TABLE=bench_import "I_DATEFORMAT=YYYY-MM-DD HH24:MI:SS")

# Best of three, ours and the peer taking turns, so that a busy machine slows both alike.
sqlite_table="CREATE TABLE bench_import (id INTEGER, name VARCHAR(30), price NUMBER(9,2), qty INTEGER, descr VARCHAR(40), ts DATE);"
for kind in good bad; do
  [[ ${3:-} == postgres ]] && break
  unset best_ours_secs best_peer_secs
  for _ in $(seq "$BENCH_ROUNDS"); do
    rm -f "$work/ours.db" "$work/peer.db"
    sqlite3 "$work/ours.db" "$sqlite_table"
    sqlite3 "$work/peer.db" "$sqlite_table"
    measure ours "$ordalo" "sqlite:$work/ours.db" "${imp[@]}" "FILE=$work/$kind.txt" "LOG=$work/ours.log"
    keep_best ours
    measure peer sqlite3 "$work/peer.db" -cmd ".mode csv" -cmd ".separator ;" ".import --skip 1 $work/$kind.txt bench_import"
    keep_best peer
  done
  loaded=$(sqlite3 "$work/ours.db" "SELECT COUNT(*) FROM bench_import")
  logged=$(grep -c '^riga <' "$work/ours.log" || true)
  echo "SQLite import of $rows records ($kind), best of $BENCH_ROUNDS: ordalo ${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), .import ${best_peer_secs}s (CPU ${best_peer_cpu}s); rows/s ratio $(ratio "$best_peer_secs" "$best_ours_secs")x (goal >= 0.8); loaded $loaded, rejected and logged $logged; load $(load_average)"
done

[[ ${3:-} == sqlite ]] && exit 0
bench_pg_setup
make_file "$work/refused.txt" 100 500
declare -A pg_goal=([good]=0.8 [bad]=0.7 [refused]=0.3)
for kind in good bad refused; do
  check=""
  [[ $kind == refused ]] && check=", CHECK (qty < 100)"
  unset best_ours_secs best_peer_secs
  for _ in $(seq "$BENCH_ROUNDS"); do
    psql -qX "$PG_CONN" -c "DROP TABLE IF EXISTS bench_import; CREATE TABLE bench_import (id integer, name varchar(30), price numeric(9,2), qty integer, descr varchar(40), ts timestamp(0)$check)"
    measure ours "$ordalo" "$PG_CONN" "${imp[@]}" "FILE=$work/$kind.txt" "LOG=$work/ours.log"
    keep_best ours
    loaded=$(psql -qXtA "$PG_CONN" -c "SELECT COUNT(*) FROM bench_import")
    logged=$(grep -c '^riga <' "$work/ours.log" || true)
    psql -qX "$PG_CONN" -c "TRUNCATE bench_import"
    # \copy stops at the first bad record, so it is timed on the good file only.
    measure peer psql -qX "$PG_CONN" -c "\\copy bench_import FROM '$work/good.txt' CSV DELIMITER ';' HEADER"
    keep_best peer
  done
  echo "PostgreSQL import of $rows records ($kind), best of $BENCH_ROUNDS: ordalo ${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), psql \\copy (good file) ${best_peer_secs}s (CPU ${best_peer_cpu}s); rows/s ratio $(ratio "$best_peer_secs" "$best_ours_secs")x (goal >= ${pg_goal[$kind]}); loaded $loaded, rejected and logged $logged; load $(load_average)"
done
