#!/usr/bin/env bash
# XML import of a document of GROUPS repeated groups (100,000 by default, about 100 MB) into
# SQLite with XML=, against pugixml alone parsing the same file (xml_parse_peer). Best of
# BENCH_ROUNDS rounds (3), ours and the peer in turns; wall time, CPU time, peak memory, and
# our peak memory against the file size (goal: within 3x).
# Usage: xml_import.sh RELEASE_BUILD_DIR [GROUPS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.bash"
build=$(cd "${1:-build/release}" && pwd)
groups=${2:-100000}
ordalo="$build/ordalo/driver/ordalo"
peer="$build/bench/xml_parse_peer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A header carried into every row, then the groups: leaves, attributes, a decimal, a date and a
# long description, about 1 kB each.
awk -v n="$groups" 'BEGIN {
  pad = ""
  for (i = 0; i < 46; i++) pad = pad "descrizione lunga "
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<Movimenti><Testata><Negozio>01</Negozio><Cassa>7</Cassa></Testata>"
  for (x = 1; x <= n; x++) {
    printf "  <Riga n=\"%d\">\n    <Codice>%d</Codice>\n    <Nome>articolo %d</Nome>\n", x, x, x
    printf "    <Prezzo valuta=\"EUR\">%.2f</Prezzo>\n    <Qta>%d</Qta>\n", x * 0.37, x % 97
    printf "    <Data>2021-07-%02dT%02d:%02d:00</Data>\n", x % 28 + 1, x % 24, x % 60
    printf "    <Descr>%s %d</Descr>\n  </Riga>\n", pad, x
  }
  print "</Movimenti>"
}' >"$work/doc.xml"
bytes=$(stat -c %s "$work/doc.xml")
table='CREATE TABLE movimenti (negozio VARCHAR(4), cassa INTEGER, codice INTEGER, nome VARCHAR(30), prezzo NUMBER(9,2), "PREZZO_#ATTR_VALUTA" VARCHAR(3), qta INTEGER, data DATE, descr VARCHAR(1200));'

unset best_ours_secs best_peer_secs
for _ in $(seq "$BENCH_ROUNDS"); do
  rm -f "$work/ours.db"
  sqlite3 "$work/ours.db" "$table"
  measure ours "$ordalo" "sqlite:$work/ours.db" XML= TABLE=movimenti "FILE=$work/doc.xml" "LOG=$work/ours.log"
  keep_best ours
  measure peer "$peer" "$work/doc.xml"
  keep_best peer
done
loaded=$(sqlite3 "$work/ours.db" "SELECT COUNT(*) FROM movimenti")
carried=$(sqlite3 "$work/ours.db" "SELECT COUNT(*) FROM movimenti WHERE negozio = '01' AND prezzo IS NOT NULL")
summary=$(grep ':lette:' "$work/ours.log" || true)
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }')
memory_ratio=$(awk -v kb="$best_ours_kb" -v b="$bytes" 'BEGIN { printf "%.2f", kb * 1024 / b }')
echo "XML import of $groups groups ($mb MB) into SQLite, best of $BENCH_ROUNDS: ordalo ${best_ours_secs}s (CPU ${best_ours_cpu}s, peak ${best_ours_kb} kB), pugixml parse alone ${best_peer_secs}s (CPU ${best_peer_cpu}s, peak ${best_peer_kb} kB); time ratio ordalo/parse $(ratio "$best_ours_secs" "$best_peer_secs")x; ordalo peak memory ${memory_ratio}x the file (goal <= 3); loaded $loaded rows, $carried with the header and price; log: $summary"
