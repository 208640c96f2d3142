#!/usr/bin/env bash
# XML import of a document of ROWS repeated groups of five leaves (400,000 by default, about
# 100 MB) into SQLite with XML=, against Python's ElementTree.iterparse only reading the same
# values (xml_iterparse_peer.py). Best of BENCH_ROUNDS rounds (3), ours and the peer in turns;
# wall time, CPU time (user + system) and peak memory of each, the time ratio, and the machine's
# load. Goals: ordalo at most 0.67x the peer's time (1.5x faster), peak memory below 60 MB.
# Usage: xml_import.sh RELEASE_BUILD_DIR [ROWS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
rows=${2:-400000}
ordalo="$build/ordalo/driver/ordalo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A header carried into every row, then the groups: a code, a name padded to about 250 bytes a
# group, a decimal, a quantity and a date.
awk -v n="$rows" 'BEGIN {
  pad = ""
  for (i = 0; i < 9; i++) pad = pad "descrizione "
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<Movimenti><Testata><Negozio>01</Negozio></Testata>"
  for (x = 1; x <= n; x++) {
    printf "  <Riga>\n    <Codice>%d</Codice>\n    <Nome>articolo %d %s</Nome>\n", x, x, pad
    printf "    <Prezzo>%.2f</Prezzo>\n    <Qta>%d</Qta>\n", x * 0.37, x % 97
    printf "    <Data>2021-07-%02dT%02d:%02d:00</Data>\n  </Riga>\n", x % 28 + 1, x % 24, x % 60
  }
  print "</Movimenti>"
}' >"$work/doc.xml"
bytes=$(stat -c %s "$work/doc.xml")
table='CREATE TABLE movimenti (negozio VARCHAR(4), codice INTEGER, nome VARCHAR(200), prezzo NUMBER(9,2), qta INTEGER, data DATE);'

unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  rm -f "$work/ours.db"
  sqlite3 "$work/ours.db" "$table"
  measure ours "$ordalo" "sqlite:$work/ours.db" XML= TABLE=movimenti "FILE=$work/doc.xml" "LOG=$work/ours.log"
  keep_best ours
  measure peer python3 "$here/xml_iterparse_peer.py" "$work/doc.xml" Riga
  keep_best peer
done
loaded=$(sqlite3 "$work/ours.db" "SELECT COUNT(*) FROM movimenti")
carried=$(sqlite3 "$work/ours.db" "SELECT COUNT(*) FROM movimenti WHERE negozio = '01' AND prezzo IS NOT NULL AND data IS NOT NULL")
summary=$(grep ':lette:' "$work/ours.log" || true)
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
echo "XML import of $rows groups ($mb MB) into SQLite, best of $BENCH_ROUNDS: ordalo ${best_ours_secs}s (CPU ${best_ours_cpu}s, peak $((best_ours_kb / 1024)) MB), Python iterparse reading the values ${best_peer_secs}s (CPU ${best_peer_cpu}s, peak $((best_peer_kb / 1024)) MB); time ratio ordalo/iterparse $(ratio "$best_ours_secs" "$best_peer_secs")x (goal <= 0.67), CPU ratio $(ratio "$best_ours_cpu" "$best_peer_cpu")x; ordalo peak memory goal < 60 MB; loaded $loaded rows, $carried with the header, price and date; log: $summary; load:$(uptime | sed 's/.*load average://')"
