/* The plain C peer of the .xlsx benchmark: reads the same tab-separated file and feeds the same
 * cells to libxlsxwriter in constant-memory mode (heading row in bold, dates with format 14,
 * numbers with a decimal comma, texts, blanks left out). Usage: peer INPUT OUTPUT.xlsx */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xlsxwriter.h>

/* Day count from 1970-01-01 for a date in the proleptic Gregorian calendar. Moving January and
   February to the end of the previous year puts any leap day last. Trace for 1970-01-01: y becomes
   1969, era is 4, yoe is 369, doy is 306, doe is 135080, and 4*146097 + 135080 - 719468 gives 0. */
static long days_from_civil(long y, long m, long d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/* Accepts exactly dd?mm?yyyy, where each ? is '/' or '-', the two separators may differ, and the
   digits are not range-checked. */
static int is_date(const char* s, size_t n) {
  if (n != 10) return 0;
  for (int i = 0; i < 10; i++) {
    if (i == 2 || i == 5) {
      if (s[i] != '/' && s[i] != '-') return 0;
    } else if (!isdigit((unsigned char)s[i])) {
      return 0;
    }
  }
  return 1;
}

/* Accepts an optional sign in the first position, digits, and at most one comma. The comma becomes
   a point for strtod. At least one digit is needed, so "-" or "," alone is refused. */
static int read_number(const char* s, size_t n, double* v) {
  char buf[64];
  size_t k = 0, digits = 0;
  int comma = 0;
  /* The limit of 30 characters keeps buf, which gets at most n bytes plus the terminator, well
     within its 64 bytes. */
  if (n == 0 || n > 30) return 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (isdigit((unsigned char)c)) {
      buf[k++] = c;
      digits++;
    } else if (c == ',' && !comma) {
      comma = 1;
      buf[k++] = '.';
    } else if ((c == '-' || c == '+') && i == 0) {
      buf[k++] = c;
    } else {
      return 0;
    }
  }
  if (!digits) return 0;
  buf[k] = 0;
  *v = strtod(buf, NULL);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  FILE* in = fopen(argv[1], "r");
  if (!in) return 1;
  /* In constant-memory mode each row is written to disk as the next one starts, so cells must
     arrive row by row. This loop writes them in that order. */
  lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
  lxw_workbook* wb = workbook_new_opt(argv[2], &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Foglio1");
  lxw_format* heading = workbook_add_format(wb);
  format_set_font_name(heading, "Arial");
  format_set_font_size(heading, 8);
  format_set_bold(heading);
  format_set_align(heading, LXW_ALIGN_CENTER);
  format_set_border(heading, LXW_BORDER_THIN);
  format_set_pattern(heading, LXW_PATTERN_SOLID);
  format_set_fg_color(heading, 0x99CCFF);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format_index(date, 14);
  lxw_format* number = workbook_add_format(wb);

  char* line = NULL;
  size_t cap = 0;
  ssize_t len;
  lxw_row_t row = 0;
  /* Serial numbers count days from this date. Example: 01/03/1900 gives 61. */
  const long epoch = days_from_civil(1899, 12, 30);
  while ((len = getline(&line, &cap, in)) >= 0) {
    while (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
    /* A line left empty is skipped without advancing row, so it produces no row in the sheet. */
    if (len == 0) continue;
    lxw_col_t col = 0;
    char* p = line;
    for (;;) {
      char* tab = strchr(p, '\t');
      size_t n = tab ? (size_t)(tab - p) : strlen(p);
      if (tab) *tab = 0;
      double v;
      /* Every cell of the first line, empty ones included, is written as heading text without
         typing. */
      if (row == 0) {
        worksheet_write_string(ws, row, col, p, heading);
      } else if (n == 0) {
        /* blank */
      } else if (is_date(p, n)) {
        /* The day, month and year are read in that order. atoi stops at the separator, so p + 3
           gives the month. */
        long serial = days_from_civil(atoi(p + 6), atoi(p + 3), atoi(p)) - epoch;
        worksheet_write_number(ws, row, col, (double)serial, date);
      } else if (read_number(p, n, &v)) {
        worksheet_write_number(ws, row, col, v, number);
      } else {
        worksheet_write_string(ws, row, col, p, NULL);
      }
      col++;
      /* A tab at the very end of a line ends it without an extra empty cell. */
      if (!tab || !tab[1]) break;
      p = tab + 1;
    }
    row++;
  }
  free(line);
  fclose(in);
  return workbook_close(wb) == LXW_NO_ERROR ? 0 : 1;
}
