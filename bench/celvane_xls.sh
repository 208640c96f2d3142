#!/usr/bin/env bash
# celvane to .xls: 60,000 lines of 6 columns, against gnumeric's ssconvert on the same file; peak
# memory at a quarter of the lines shows that it stays flat. Usage: celvane_xls.sh RELEASE_BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/celvane_common.bash"
out="$here/out/celvane_xls"
rm -rf "$out" && mkdir -p "$out"
celvane="$build/celvane/celvane"
lines=60000

celvane_data "$lines" "$out/data.txt"
celvane_data $((lines / 4)) "$out/quarter.txt"

ours=999999 ours_cpu=999999
for round in 1 2 3; do
  measure "$celvane" FILE="$out/data.txt" XLS="$out/ours.xls"
  [[ $STATUS -eq 252 ]] || echo "celvane ended with $STATUS (252 expected)"
  ours=$(min "$ours" "$SECONDS_TAKEN") ours_cpu=$(min "$ours_cpu" "$CPU_SECONDS") ours_kb=$PEAK_KB
done
measure "$celvane" FILE="$out/quarter.txt" XLS="$out/quarter.xls"
quarter_kb=$PEAK_KB

echo "lines: $lines x 6 columns (best of 3 for celvane)"
echo "celvane:   ${ours} s wall, ${ours_cpu} s cpu, peak ${ours_kb} KB (${quarter_kb} KB at $((lines / 4)) lines)"
if ! command -v ssconvert >/dev/null; then
  echo "ssconvert: not installed (apt-get install gnumeric); no peer figure"
  exit 0
fi
measure ssconvert -I Gnumeric_stf:stf_csvtab -T Gnumeric_Excel:excel_biff8 "$out/data.txt" "$out/peer.xls"
echo "ssconvert: ${SECONDS_TAKEN} s wall, ${CPU_SECONDS} s cpu, peak ${PEAK_KB} KB"
echo "  peer/ours speed-up: wall $(ratio "$SECONDS_TAKEN" "$ours"), cpu $(ratio "$CPU_SECONDS" "$ours_cpu") (goal >= 20)"
