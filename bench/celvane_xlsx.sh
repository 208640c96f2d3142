#!/usr/bin/env bash
# celvane to .xlsx: 1,000,000 lines of 6 columns, against openpyxl in write-only mode and a plain
# C program feeding the same cells to libxlsxwriter; peak memory at a quarter of the lines shows
# that it stays flat. Then 200,000 lines of typed cells only (numbers, leading-zero codes,
# decimals with a comma, dates) against the C program, where celvane's own typing and
# conversion of each cell count most. Usage: celvane_xlsx.sh RELEASE_BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
source "$here/celvane_common.bash"
out="$here/out/celvane_xlsx"
rm -rf "$out" && mkdir -p "$out"
celvane="$build/celvane/celvane"
lines=1000000

celvane_data "$lines" "$out/data.txt"
celvane_data $((lines / 4)) "$out/quarter.txt"
cc -O2 -o "$out/peer" "$here/celvane_xlsx_peer.c" $(pkg-config --cflags --libs xlsxwriter) || exit 1

# On a shared machine wall times wander: ours and the C peer run in turns, best of three, and
# the CPU time (user + system) is given beside the wall time.
ours=999999 ours_cpu=999999 c_peer=999999 c_cpu=999999
for round in 1 2 3; do
  measure "$celvane" FILE="$out/data.txt" XLS="$out/ours.xlsx"
  [[ $STATUS -eq 252 ]] || echo "celvane ended with $STATUS (252 expected)"
  ours=$(min "$ours" "$SECONDS_TAKEN") ours_cpu=$(min "$ours_cpu" "$CPU_SECONDS") ours_kb=$PEAK_KB
  measure "$out/peer" "$out/data.txt" "$out/peer.xlsx"
  c_peer=$(min "$c_peer" "$SECONDS_TAKEN") c_cpu=$(min "$c_cpu" "$CPU_SECONDS") c_kb=$PEAK_KB
done
measure "$celvane" FILE="$out/quarter.txt" XLS="$out/quarter.xlsx"
quarter_kb=$PEAK_KB
measure /usr/bin/python3 "$here/celvane_openpyxl_peer.py" "$out/data.txt" "$out/openpyxl.xlsx"
py_peer=$SECONDS_TAKEN py_cpu=$CPU_SECONDS py_kb=$PEAK_KB

echo "lines: $lines x 6 columns (best of 3 for celvane and the C peer)"
echo "celvane:         ${ours} s wall, ${ours_cpu} s cpu, peak ${ours_kb} KB (${quarter_kb} KB at $((lines / 4)) lines)"
echo "C+libxlsxwriter: ${c_peer} s wall, ${c_cpu} s cpu, peak ${c_kb} KB"
echo "  ours/peer: wall $(ratio "$ours" "$c_peer"), cpu $(ratio "$ours_cpu" "$c_cpu") (goal <= 1.15)"
echo "openpyxl:        ${py_peer} s wall, ${py_cpu} s cpu, peak ${py_kb} KB"
echo "  peer/ours speed-up: wall $(ratio "$py_peer" "$ours"), cpu $(ratio "$py_cpu" "$ours_cpu") (goal >= 5)"

numeric_lines=200000
celvane_numeric_data "$numeric_lines" "$out/numeric.txt"
ours=999999 ours_cpu=999999 c_peer=999999 c_cpu=999999
for round in 1 2 3; do
  measure "$celvane" FILE="$out/numeric.txt" XLS="$out/ours_numeric.xlsx"
  [[ $STATUS -eq 252 ]] || echo "celvane ended with $STATUS (252 expected)"
  ours=$(min "$ours" "$SECONDS_TAKEN") ours_cpu=$(min "$ours_cpu" "$CPU_SECONDS")
  measure "$out/peer" "$out/numeric.txt" "$out/peer_numeric.xlsx"
  c_peer=$(min "$c_peer" "$SECONDS_TAKEN") c_cpu=$(min "$c_cpu" "$CPU_SECONDS")
done
echo "typed cells: $numeric_lines lines x 8 columns of numbers, codes, decimals and dates (best of 3)"
echo "celvane:         ${ours} s wall, ${ours_cpu} s cpu"
echo "C+libxlsxwriter: ${c_peer} s wall, ${c_cpu} s cpu"
echo "  ours/peer: wall $(ratio "$ours" "$c_peer"), cpu $(ratio "$ours_cpu" "$c_cpu") (goal <= 1.15)"
echo "load: $(uptime)"
