# Shared by the celvane benchmarks (sourced, not run): test data and measuring a command.

# celvane_data LINES OUTPUT: LINES data lines (plus a heading line) of 6 tab-separated columns as
# the back office's exports look: code, description, price with a decimal comma, quantity, date,
# optional note.
celvane_data() {
  awk -v n="$1" 'BEGIN {
    OFS = "\t"
    print "CODICE", "DESCRIZIONE", "PREZZO", "QTA", "DATA", "NOTE"
    for (i = 1; i <= n; i++) {
      price = sprintf("%d,%02d", (i * 7) % 1000, i % 100)
      date = sprintf("%02d/%02d/%04d", i % 28 + 1, i % 12 + 1, 2000 + i % 25)
      note = (i % 3 == 0) ? "" : "consegna " i % 97
      print "A" i, "Articolo numero " i, price, i % 500, date, note
    }
  }' >"$2"
}

# celvane_numeric_data LINES OUTPUT: LINES data lines (plus a heading line) of 8 tab-separated
# columns that all become numbers or dates: a code with leading zeros, an EAN, a price and an
# amount with a decimal comma, a quantity, a negative discount and two dates.
celvane_numeric_data() {
  awk -v n="$1" 'BEGIN {
    OFS = "\t"
    print "CODICE", "EAN", "PREZZO", "QTA", "DATA", "IMPORTO", "SCONTO", "CONSEGNA"
    for (i = 1; i <= n; i++) {
      print sprintf("%06d", i % 100000), 8000000000000 + i * 13, sprintf("%d,%02d", (i * 7) % 1000, i % 100),
        i % 500, sprintf("%02d/%02d/%04d", i % 28 + 1, i % 12 + 1, 2000 + i % 25),
        sprintf("%d,%03d", (i * 31) % 100000, i % 1000), sprintf("-%d,%d", i % 50, i % 10),
        sprintf("%02d/%02d/%04d", (i + 5) % 28 + 1, (i + 3) % 12 + 1, 2001 + i % 24)
    }
  }' >"$2"
}

# measure COMMAND...: runs it once; sets SECONDS_TAKEN (wall), CPU_SECONDS (user + system),
# PEAK_KB and STATUS.
measure() {
  local times
  times=$(mktemp)
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -v -o "$times" "$@" >/dev/null 2>&1
  STATUS=$?
  end=$(date +%s.%N)
  SECONDS_TAKEN=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  PEAK_KB=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$times")
  CPU_SECONDS=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' "$times")
  rm -f "$times"
}

# ratio A B: A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# min A B: the smaller number.
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
