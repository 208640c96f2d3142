#!/usr/bin/env bash
# celvane to .xlsx: 1,000,000 lines of 6 columns, against openpyxl in write-only mode and a plain
# C program feeding the same cells to libxlsxwriter; peak memory at a quarter of the lines shows
# that it stays flat. Usage: celvane_xlsx.sh RELEASE_BUILD_DIR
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

measure "$celvane" FILE="$out/data.txt" XLS="$out/ours.xlsx"
ours=$SECONDS_TAKEN ours_kb=$PEAK_KB
[[ $STATUS -eq 252 ]] || echo "celvane ended with $STATUS (252 expected)"
measure "$celvane" FILE="$out/quarter.txt" XLS="$out/quarter.xlsx"
quarter_kb=$PEAK_KB
measure "$out/peer" "$out/data.txt" "$out/peer.xlsx"
c_peer=$SECONDS_TAKEN c_kb=$PEAK_KB
measure /usr/bin/python3 "$here/celvane_openpyxl_peer.py" "$out/data.txt" "$out/openpyxl.xlsx"
py_peer=$SECONDS_TAKEN py_kb=$PEAK_KB

echo "lines: $lines x 6 columns"
echo "celvane:        ${ours} s  peak ${ours_kb} KB (${quarter_kb} KB at $((lines / 4)) lines)"
echo "C+libxlsxwriter: ${c_peer} s  peak ${c_kb} KB   ours/peer time ratio $(ratio "$ours" "$c_peer") (goal <= 1.3)"
echo "openpyxl:       ${py_peer} s  peak ${py_kb} KB   peer/ours speed-up $(ratio "$py_peer" "$ours") (goal >= 5)"
