#!/usr/bin/env bash
# Export of ROWS rows (default 500,000) from the tests' MariaDB server through MariaDB's ODBC
# driver (odbc:Driver=MariaDB Unicode;...), tab-separated, against the `mariadb` client's batch
# output of the same query (--batch --raw --skip-column-names), in one run. Best of BENCH_ROUNDS
# rounds (3), the two in turns; wall time, CPU time and peak memory of both, and the ratio
# ordalo / client.
# Usage: ordalo_mariadb_export.sh RELEASE_BUILD_DIR [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-500000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
database="ordalo_test_bench_$$"
port=3307
export MYSQL_PWD=ordalo_test
client=(mariadb --no-defaults -h 127.0.0.1 -P "$port" -u ordalo_test)
trap '"${client[@]}" -e "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
query="SELECT id, name, price, qty, descr, ts FROM bench_export ORDER BY id"

load_average() { cut -d' ' -f1 /proc/loadavg; }

"$here/../scripts/test-mariadb" ordalo_test ordalo_test ordalo_test "$port" >/dev/null
"${client[@]}" -e "CREATE DATABASE $database CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"
"${client[@]}" -D "$database" >/dev/null <<SQL
CREATE TABLE bench_export (id INT PRIMARY KEY, name VARCHAR(30), price DECIMAL(9,2), qty INT,
                           descr VARCHAR(40), ts DATETIME);
INSERT INTO bench_export SELECT seq, CONCAT('articolo ', seq), ROUND(seq * 0.37, 2), seq % 97,
  CONCAT('descrizione "', seq * 7, '"'), '2020-01-01' + INTERVAL (seq % 500000) MINUTE
  FROM seq_1_to_$rows;
ANALYZE TABLE bench_export;
SQL
odbc_conn="odbc:Driver=MariaDB Unicode;Server=127.0.0.1;Port=$port;Database=$database;"
odbc_conn+="UID=ordalo_test;PWD=$MYSQL_PWD;"

unset best_ours_secs best_peer_secs
load_before=$(load_average)
for _ in $(seq "$BENCH_ROUNDS"); do
  measure ours "$ordalo" "$odbc_conn" "$query" "$work/ordalo.txt"
  keep_best ours
  measure peer sh -c '"$@" >"$0"' "$work/client.txt" "${client[@]}" -D "$database" --batch \
    --raw --skip-column-names -e "$query"
  keep_best peer
done
echo "MariaDB export of $rows rows, best of $BENCH_ROUNDS: ordalo over MariaDB's ODBC driver" \
  "${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), mariadb --batch" \
  "${best_peer_secs}s (CPU ${best_peer_cpu}s, peak ${best_peer_kb} kB);" \
  "ratio $(ratio "$best_ours_secs" "$best_peer_secs")x; load $load_before before," \
  "$(load_average) after"
echo "  lines written: ordalo $(wc -l <"$work/ordalo.txt"), client $(wc -l <"$work/client.txt")"
