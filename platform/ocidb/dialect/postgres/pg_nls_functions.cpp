/*
 * Makes Oracle's TO_CHAR, TO_NUMBER and TO_DATE available to a PostgreSQL session as functions it
 * creates in pg_temp, and points a statement's calls at them. The SQL statements, run in their
 * listed order because later functions call earlier ones, define helpers that read the decimal and
 * group characters, the date model and the language from settings under the "ocidb." prefix. They
 * fall back to ',', '.', DD-MON-RR and ITALIAN when a setting is unset or empty, and they raise
 * Oracle error numbers as SQLSTATE "O" plus four digits. nlsSettings supplies values to set, and
 * hasRoutableConversions gates routeConversions, which renames the calls.
 */
#include "ocidb/dialect/postgres/pg_nls_functions.h"

#include <array>
#include <cctype>
#include <vector>

#include "ocidb/dialect/postgres/pg_dialect.h"
#include "ocidb/session/sql_text.h"

namespace ocidb::pg {

namespace {

// The functions, created in this order. Every call in them names its schema (pg_catalog,
// pg_temp): orafce's schema stands before pg_catalog on the search path and has functions of the
// same names that read text the Oracle way (an empty text is NULL). Errors carry the Oracle
// number as the SQLSTATE "O" followed by four digits, which the engine's error reader maps.
constexpr std::array kStatements = {
    R"sql(CREATE FUNCTION pg_temp.ocidb_fail(code integer, message text) RETURNS void
LANGUAGE plpgsql IMMUTABLE AS $f$
BEGIN
  RAISE EXCEPTION USING MESSAGE = message, ERRCODE = 'O' || pg_catalog.lpad(code::text, 4, '0');
END $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.ocidb_setting(name text, fallback text) RETURNS text
LANGUAGE sql STABLE AS $f$
  SELECT coalesce(nullif(pg_catalog.current_setting('ocidb.' || name, true), ''), fallback)
$f$)sql",
    // Oracle's text form of a number: shortest exact form, no trailing zeros, no leading zero, the
    // session's decimal character; past 40 characters the scientific form when it is shorter.
    R"sql(CREATE FUNCTION pg_temp.ocidb_number_text(n numeric, dchar text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  s text; ip text; fp text; fixed text; digits text; more text; e integer; z integer;
  rest integer; sci text;
BEGIN
  IF n IS NULL THEN RETURN NULL; END IF;
  IF n = 0 THEN RETURN '0'; END IF;
  IF n = 'NaN'::numeric OR n = 'Infinity'::numeric OR n = '-Infinity'::numeric THEN
    RETURN n::text;
  END IF;
  s := pg_catalog.trim_scale(pg_catalog.abs(n))::text;
  ip := pg_catalog.ltrim(pg_catalog.split_part(s, '.', 1), '0');
  fp := pg_catalog.split_part(s, '.', 2);
  fixed := ip || CASE WHEN fp <> '' THEN dchar || fp ELSE '' END;
  IF pg_catalog.length(fixed) > 40 THEN
    IF ip <> '' THEN
      digits := ip; e := pg_catalog.length(ip) - 1; more := fp;
    ELSE
      digits := pg_catalog.ltrim(fp, '0'); z := pg_catalog.length(fp) - pg_catalog.length(digits); e := -z - 1; more := '';
    END IF;
    IF more = '' THEN digits := pg_catalog.rtrim(digits, '0'); END IF;
    rest := pg_catalog.length(digits) - 1 + pg_catalog.length(more);
    sci := pg_catalog.substr(digits, 1, 1) || CASE WHEN rest > 0 THEN dchar || pg_catalog.substr(digits, 2) || more ELSE '' END
           || 'E' || CASE WHEN e < 0 THEN '-' ELSE '+' END || pg_catalog.abs(e)::text;
    IF pg_catalog.length(sci) < pg_catalog.length(fixed) THEN fixed := sci; END IF;
  END IF;
  RETURN CASE WHEN n < 0 THEN '-' ELSE '' END || fixed;
END $f$)sql",
    // A number written with the session's characters (sign, digits, the decimal character, an
    // exponent, blanks around) as a number; 1722 for anything else.
    R"sql(CREATE FUNCTION pg_temp.ocidb_read_number(txt text, dchar text, original text) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  d text := CASE WHEN dchar IN ('.', '\', '^', '$', '*', '+', '?', '(', ')', '[', ']', '{', '}', '|', '-')
                 THEN '\' || dchar ELSE dchar END;
  t text := pg_catalog.btrim(txt, E' \t\r\n\f\v');
BEGIN
  IF txt IS NULL THEN RETURN NULL; END IF;
  IF t !~ ('^[+-]?([0-9]+(' || d || '[0-9]*)?|' || d || '[0-9]+)([eE][+-]?[0-9]+)?$') THEN
    PERFORM pg_temp.ocidb_fail(1722, 'invalid number: "' || original || '"');
  END IF;
  RETURN pg_catalog.replace(t, dchar, '.')::numeric;
END $f$)sql",
    // What the conversions make of a value's type: n an exact number, f a float (read through its
    // shortest text, which is exact), d a date or timestamp (the server's own date as well as
    // orafce's, which "date" names where orafce comes first in the search path), s anything else.
    R"sql(CREATE FUNCTION pg_temp.ocidb_kind(t regtype) RETURNS "char"
LANGUAGE sql IMMUTABLE AS $f$
  SELECT CASE
    WHEN t IN ('numeric'::regtype, 'integer'::regtype, 'bigint'::regtype, 'smallint'::regtype) THEN 'n'
    WHEN t IN ('double precision'::regtype, 'real'::regtype) THEN 'f'
    WHEN t IN ('timestamp without time zone'::regtype, 'timestamp with time zone'::regtype,
               'pg_catalog.date'::regtype, 'date'::regtype) THEN 'd'
    ELSE 's' END::"char"
$f$)sql",
    // The element of an upper-case date model that starts at position i, longest first (MONTH
    // before MON, HH24 before HH); NULL where none does. Both TO_CHAR and TO_DATE read models so.
    R"sql(CREATE FUNCTION pg_temp.ocidb_model_token(u text, i integer) RETURNS text
LANGUAGE sql IMMUTABLE AS $f$
SELECT CASE
  WHEN pg_catalog.substr(u, i, 5) IN ('SSSSS', 'MONTH') THEN pg_catalog.substr(u, i, 5)
  WHEN pg_catalog.substr(u, i, 4) IN ('YYYY', 'RRRR', 'HH24', 'HH12', 'A.M.', 'P.M.')
    THEN pg_catalog.substr(u, i, 4)
  WHEN pg_catalog.substr(u, i, 3) IN ('YYY', 'MON', 'DDD', 'DAY') THEN pg_catalog.substr(u, i, 3)
  WHEN pg_catalog.substr(u, i, 2) IN ('YY', 'RR', 'MM', 'DD', 'DY', 'HH', 'MI', 'SS', 'AM', 'PM',
                                      'FM', 'FX', 'CC', 'WW', 'FF') THEN pg_catalog.substr(u, i, 2)
  WHEN pg_catalog.substr(u, i, 1) IN ('Y', 'D', 'J', 'Q') THEN pg_catalog.substr(u, i, 1)
END
$f$)sql",
    R"sql(CREATE FUNCTION pg_temp.ocidb_format_date(v timestamp, model text, lang text) RETURNS text
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  it boolean := lang = 'ITALIAN';
  u text;
  n integer := pg_catalog.length(model);
  i integer := 1;
  j integer;
  c text;
  tok text;
  lc integer;  -- 0 upper, 1 capital, 2 lower
  fill boolean := true;
  out text := '';
  name text;
  y integer;
  mo integer;
  dd integer;
  hh integer;
  mi integer;
  ss integer;
  dow integer;  -- 1 Monday
  doy integer;
  num bigint;
  width integer;
BEGIN
  IF v IS NULL OR model IS NULL THEN RETURN NULL; END IF;
  -- Numeric fields, upper-case month abbreviations and punctuation: the server's own to_char
  -- writes them the same way once RR is YY and the abbreviation is quoted text, at a fraction of
  -- the cost of the reading below.
  IF model ~ '^(YYYY|YYY|YY|Y|RRRR|RR|MM|MON|DDD|DD|HH24|HH12|HH|MI|SSSSS|SS|J|Q|[-/.,:; ])*$' THEN
    u := pg_catalog.replace(pg_catalog.replace(model, 'RRRR', 'YYYY'), 'RR', 'YY');
    IF pg_catalog.strpos(u, 'MON') > 0 THEN
      u := pg_catalog.replace(u, 'MON', '"' || (CASE WHEN it THEN ARRAY['GEN','FEB','MAR','APR',
             'MAG','GIU','LUG','AGO','SET','OTT','NOV','DIC'] ELSE ARRAY['JAN','FEB','MAR','APR',
             'MAY','JUN','JUL','AUG','SEP','OCT','NOV','DEC'] END)[extract(month FROM v)::integer] || '"');
    END IF;
    RETURN pg_catalog.to_char(v, u);
  END IF;
  y := extract(year FROM v);
  mo := extract(month FROM v);
  dd := extract(day FROM v);
  hh := extract(hour FROM v);
  mi := extract(minute FROM v);
  ss := pg_catalog.floor(extract(second FROM v));
  dow := extract(isodow FROM v);
  doy := extract(doy FROM v);
  u := pg_catalog.upper(model);
  WHILE i <= n LOOP
    c := pg_catalog.substr(model, i, 1);
    IF c = '"' THEN
      j := pg_catalog.strpos(pg_catalog.substr(model, i + 1), '"');
      IF j = 0 THEN PERFORM pg_temp.ocidb_fail(1821, 'date format not recognized: ' || model); END IF;
      out := out || pg_catalog.substr(model, i + 1, j - 1);
      i := i + j + 1;
      CONTINUE;
    END IF;
    IF c !~ '^[[:alnum:]]$' THEN
      out := out || c;
      i := i + 1;
      CONTINUE;
    END IF;
    tok := pg_temp.ocidb_model_token(u, i);
    IF tok IS NULL THEN PERFORM pg_temp.ocidb_fail(1821, 'date format not recognized: ' || model); END IF;
    lc := CASE WHEN c <> pg_catalog.upper(c) THEN 2
               WHEN pg_catalog.substr(model, i + 1, 1) <> pg_catalog.lower(pg_catalog.substr(model, i + 1, 1)) THEN 0 ELSE 1 END;
    i := i + pg_catalog.length(tok);
    num := NULL;
    name := NULL;
    CASE tok
      WHEN 'FM' THEN fill := NOT fill;
      WHEN 'FX' THEN NULL;
      WHEN 'YYYY', 'RRRR' THEN num := y; width := 4;
      WHEN 'YYY' THEN num := y % 1000; width := 3;
      WHEN 'YY', 'RR' THEN num := y % 100; width := 2;
      WHEN 'Y' THEN num := y % 10; width := 1;
      WHEN 'CC' THEN num := (y + 99) / 100; width := 2;
      WHEN 'Q' THEN num := (mo - 1) / 3 + 1; width := 1;
      WHEN 'MM' THEN num := mo; width := 2;
      WHEN 'DD' THEN num := dd; width := 2;
      WHEN 'DDD' THEN num := doy; width := 3;
      WHEN 'WW' THEN num := (doy - 1) / 7 + 1; width := 2;
      WHEN 'D' THEN num := dow; width := 1;
      WHEN 'HH24' THEN num := hh; width := 2;
      WHEN 'HH', 'HH12' THEN num := CASE WHEN hh % 12 = 0 THEN 12 ELSE hh % 12 END; width := 2;
      WHEN 'MI' THEN num := mi; width := 2;
      WHEN 'SS' THEN num := ss; width := 2;
      WHEN 'SSSSS' THEN num := hh * 3600 + mi * 60 + ss; width := 5;
      WHEN 'J' THEN num := (v::date - DATE '1970-01-01') + 2440588; width := 7;
      WHEN 'FF' THEN
        width := 6;
        IF pg_catalog.substr(model, i, 1) BETWEEN '1' AND '9' THEN
          width := pg_catalog.substr(model, i, 1)::integer;
          i := i + 1;
        END IF;
        out := out || pg_catalog.repeat('0', width);
      WHEN 'MONTH' THEN
        name := (CASE WHEN it THEN ARRAY['GENNAIO','FEBBRAIO','MARZO','APRILE','MAGGIO','GIUGNO',
                   'LUGLIO','AGOSTO','SETTEMBRE','OTTOBRE','NOVEMBRE','DICEMBRE']
                 ELSE ARRAY['JANUARY','FEBRUARY','MARCH','APRIL','MAY','JUNE','JULY','AUGUST',
                   'SEPTEMBER','OCTOBER','NOVEMBER','DECEMBER'] END)[mo];
        IF fill THEN name := pg_catalog.rpad(name, 9); END IF;
      WHEN 'MON' THEN
        name := (CASE WHEN it THEN ARRAY['GEN','FEB','MAR','APR','MAG','GIU','LUG','AGO','SET',
                   'OTT','NOV','DIC']
                 ELSE ARRAY['JAN','FEB','MAR','APR','MAY','JUN','JUL','AUG','SEP','OCT','NOV',
                   'DEC'] END)[mo];
      WHEN 'DAY' THEN
        name := (CASE WHEN it THEN ARRAY['LUNEDI','MARTEDI','MERCOLEDI','GIOVEDI','VENERDI',
                   'SABATO','DOMENICA']
                 ELSE ARRAY['MONDAY','TUESDAY','WEDNESDAY','THURSDAY','FRIDAY','SATURDAY',
                   'SUNDAY'] END)[dow];
        IF fill THEN name := pg_catalog.rpad(name, 9); END IF;
      WHEN 'DY' THEN
        name := (CASE WHEN it THEN ARRAY['LUN','MAR','MER','GIO','VEN','SAB','DOM']
                 ELSE ARRAY['MON','TUE','WED','THU','FRI','SAT','SUN'] END)[dow];
      WHEN 'AM', 'PM' THEN name := CASE WHEN hh < 12 THEN 'AM' ELSE 'PM' END;
      WHEN 'A.M.', 'P.M.' THEN name := CASE WHEN hh < 12 THEN 'A.M.' ELSE 'P.M.' END;
    END CASE;
    IF num IS NOT NULL THEN
      out := out || CASE WHEN fill THEN pg_catalog.lpad(num::text, greatest(width, pg_catalog.length(num::text)), '0')
                         ELSE num::text END;
    ELSIF name IS NOT NULL THEN
      out := out || CASE lc WHEN 0 THEN name WHEN 1 THEN pg_catalog.initcap(name) ELSE pg_catalog.lower(name) END;
    END IF;
  END LOOP;
  RETURN nullif(out, '');
END $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.ocidb_parse_date(txt text, model text, lang text) RETURNS timestamp
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  it boolean := lang = 'ITALIAN';
  months text[] := CASE WHEN it THEN ARRAY['GENNAIO','FEBBRAIO','MARZO','APRILE','MAGGIO',
    'GIUGNO','LUGLIO','AGOSTO','SETTEMBRE','OTTOBRE','NOVEMBRE','DICEMBRE','GEN','FEB','MAR',
    'APR','MAG','GIU','LUG','AGO','SET','OTT','NOV','DIC']
    ELSE ARRAY['JANUARY','FEBRUARY','MARCH','APRIL','MAY','JUNE','JULY','AUGUST','SEPTEMBER',
    'OCTOBER','NOVEMBER','DECEMBER','JAN','FEB','MAR','APR','MAY','JUN','JUL','AUG','SEP','OCT',
    'NOV','DEC'] END;
  days text[] := CASE WHEN it THEN ARRAY['LUNEDI','MARTEDI','MERCOLEDI','GIOVEDI','VENERDI',
    'SABATO','DOMENICA','LUN','MAR','MER','GIO','VEN','SAB','DOM']
    ELSE ARRAY['MONDAY','TUESDAY','WEDNESDAY','THURSDAY','FRIDAY','SATURDAY','SUNDAY','MON',
    'TUE','WED','THU','FRI','SAT','SUN'] END;
  u text := pg_catalog.upper(model);
  ut text := pg_catalog.upper(txt);
  n integer := pg_catalog.length(model);
  tl integer := pg_catalog.length(txt);
  q text := '"' || txt || '"';
  i integer := 1;
  pos integer := 1;
  j integer;
  c text;
  ch text;
  tok text;
  lit text;
  name text;
  maxd integer;
  what text;
  v bigint;
  cnt integer;
  neg boolean;
  found boolean;
  nowy integer := extract(year FROM localtimestamp)::integer;
  y integer := NULL;
  mo integer := NULL;
  dd integer := 1;
  hh integer := 0;
  mi integer := 0;
  ss integer := 0;
  h12 integer := NULL;
  pm boolean := false;
  jul bigint := NULL;
  sod bigint := NULL;
  doy integer := NULL;
  century integer;
  day0 date;
BEGIN
  IF txt IS NULL OR model IS NULL THEN RETURN NULL; END IF;
  WHILE i <= n LOOP
    c := pg_catalog.substr(model, i, 1);
    lit := NULL;
    IF c = '"' THEN
      j := pg_catalog.strpos(pg_catalog.substr(model, i + 1), '"');
      IF j = 0 THEN PERFORM pg_temp.ocidb_fail(1821, 'date format not recognized: ' || model); END IF;
      tok := '"';
      lit := pg_catalog.substr(model, i + 1, j - 1);
      i := i + j + 1;
    ELSIF c !~ '^[[:alnum:]]$' THEN
      tok := '.';
      lit := c;
      i := i + 1;
    ELSE
      tok := pg_temp.ocidb_model_token(u, i);
      IF tok IS NULL THEN PERFORM pg_temp.ocidb_fail(1821, 'date format not recognized: ' || model); END IF;
      i := i + pg_catalog.length(tok);
    END IF;
    -- Input that ends (trailing blanks aside) before the model does leaves the rest at default.
    IF tok NOT IN ('FM', 'FX') AND pg_catalog.rtrim(pg_catalog.substr(txt, pos), ' ') = '' THEN EXIT; END IF;
    IF tok IN ('FM', 'FX') THEN
      NULL;
    ELSIF tok = '"' THEN
      IF pg_catalog.substr(ut, pos, pg_catalog.length(lit)) <> pg_catalog.upper(lit) THEN
        PERFORM pg_temp.ocidb_fail(1861, 'literal does not match format string: ' || q || ' against ' || model);
      END IF;
      pos := pos + pg_catalog.length(lit);
    ELSIF tok = '.' THEN
      ch := pg_catalog.substr(txt, pos, 1);
      -- Punctuation matches any punctuation, as Oracle's TO_DATE does.
      IF ch !~ '^[[:alnum:]]$' THEN
        pos := pos + 1;
      ELSIF lit <> ' ' AND ch ~ '^[[:alpha:]]$' THEN
        PERFORM pg_temp.ocidb_fail(1861, 'literal does not match format string: ' || q || ' against ' || model);
      END IF;
    ELSIF tok IN ('MONTH', 'MON', 'DAY', 'DY') THEN
      WHILE pg_catalog.substr(txt, pos, 1) = ' ' LOOP pos := pos + 1; END LOOP;
      found := false;
      FOR k IN 1 .. CASE WHEN tok IN ('MONTH', 'MON') THEN 24 ELSE 14 END LOOP
        name := CASE WHEN tok IN ('MONTH', 'MON') THEN months[k] ELSE days[k] END;
        IF pg_catalog.substr(ut, pos, pg_catalog.length(name)) = name THEN
          pos := pos + pg_catalog.length(name);
          IF tok IN ('MONTH', 'MON') THEN mo := (k - 1) % 12 + 1; END IF;
          found := true;
          EXIT;
        END IF;
      END LOOP;
      IF NOT found AND tok IN ('MONTH', 'MON') THEN
        PERFORM pg_temp.ocidb_fail(1843, 'not a valid month: ' || q);
      ELSIF NOT found THEN
        PERFORM pg_temp.ocidb_fail(1861, 'not a valid day of the week: ' || q);
      END IF;
    ELSIF tok IN ('AM', 'PM', 'A.M.', 'P.M.') THEN
      WHILE pg_catalog.substr(txt, pos, 1) = ' ' LOOP pos := pos + 1; END LOOP;
      IF pg_catalog.substr(ut, pos, 4) IN ('A.M.', 'P.M.') THEN
        pm := pg_catalog.substr(ut, pos, 1) = 'P'; h12 := coalesce(h12, -1); pos := pos + 4;
      ELSIF pg_catalog.substr(ut, pos, 2) IN ('AM', 'PM') THEN
        pm := pg_catalog.substr(ut, pos, 1) = 'P'; pos := pos + 2;
      ELSE
        PERFORM pg_temp.ocidb_fail(1855, 'AM/A.M. or PM/P.M. required: ' || q);
      END IF;
    ELSE
      CASE tok
        WHEN 'YYYY', 'YY', 'RR', 'RRRR' THEN maxd := 4; what := 'year';
        WHEN 'YYY' THEN maxd := 3; what := 'year';
        WHEN 'Y' THEN maxd := 1; what := 'year';
        WHEN 'CC' THEN maxd := 2; what := 'century';
        WHEN 'Q' THEN maxd := 1; what := 'quarter';
        WHEN 'WW' THEN maxd := 2; what := 'week';
        WHEN 'MM' THEN maxd := 2; what := 'month';
        WHEN 'DD' THEN maxd := 2; what := 'day';
        WHEN 'DDD' THEN maxd := 3; what := 'day of year';
        WHEN 'D' THEN maxd := 1; what := 'day of week';
        WHEN 'HH24', 'HH', 'HH12' THEN maxd := 2; what := 'hour';
        WHEN 'MI' THEN maxd := 2; what := 'minute';
        WHEN 'SS' THEN maxd := 2; what := 'second';
        WHEN 'SSSSS' THEN maxd := 5; what := 'seconds of day';
        WHEN 'J' THEN maxd := 7; what := 'julian day';
        ELSE
          maxd := 6; what := 'fraction of second';
          IF pg_catalog.substr(model, i, 1) BETWEEN '1' AND '9' THEN
            maxd := pg_catalog.substr(model, i, 1)::integer;
            i := i + 1;
          END IF;
      END CASE;
      WHILE pg_catalog.substr(txt, pos, 1) = ' ' LOOP pos := pos + 1; END LOOP;
      neg := false;
      IF maxd >= 4 AND pg_catalog.substr(txt, pos, 1) IN ('-', '+') THEN
        neg := pg_catalog.substr(txt, pos, 1) = '-';
        pos := pos + 1;
      END IF;
      v := 0;
      cnt := 0;
      WHILE cnt < maxd AND pg_catalog.ascii(pg_catalog.substr(txt, pos, 1)) BETWEEN 48 AND 57 LOOP
        v := v * 10 + pg_catalog.ascii(pg_catalog.substr(txt, pos, 1)) - 48;
        pos := pos + 1;
        cnt := cnt + 1;
      END LOOP;
      IF cnt = 0 THEN
        PERFORM pg_temp.ocidb_fail(1858, 'a non-numeric character was found where a numeric was expected ('
                                         || what || ') in ' || q);
      END IF;
      IF neg THEN v := -v; END IF;
      CASE tok
        WHEN 'YYYY' THEN y := v;
        WHEN 'YYY' THEN y := nowy / 1000 * 1000 + v;
        WHEN 'Y' THEN y := nowy / 10 * 10 + v;
        WHEN 'YY', 'RR', 'RRRR' THEN
          y := v;
          IF cnt <= 2 AND tok = 'YY' THEN
            y := v + nowy / 100 * 100;
          ELSIF cnt <= 2 THEN
            -- RR: the century that puts the year nearest to now (Oracle's 50-year rule).
            century := nowy / 100 * 100;
            IF nowy % 100 < 50 AND v >= 50 THEN century := century - 100; END IF;
            IF nowy % 100 >= 50 AND v < 50 THEN century := century + 100; END IF;
            y := v + century;
          END IF;
        WHEN 'MM' THEN mo := v;
        WHEN 'DD' THEN dd := v;
        WHEN 'DDD' THEN doy := v;
        WHEN 'HH24' THEN hh := v;
        WHEN 'HH', 'HH12' THEN h12 := v;
        WHEN 'MI' THEN mi := v;
        WHEN 'SS' THEN ss := v;
        WHEN 'SSSSS' THEN sod := v;
        WHEN 'J' THEN jul := v;
        ELSE NULL;
      END CASE;
    END IF;
  END LOOP;
  WHILE pg_catalog.substr(txt, pos, 1) = ' ' LOOP pos := pos + 1; END LOOP;
  IF pos <= tl THEN
    PERFORM pg_temp.ocidb_fail(1830, 'date format picture ends before converting entire input string: '
                                     || q || ' against ' || model);
  END IF;
  IF jul IS NOT NULL THEN
    IF jul < 1 OR jul > 5373484 THEN
      PERFORM pg_temp.ocidb_fail(1854, 'julian date out of range: ' || q);
    END IF;
    day0 := DATE '1970-01-01' + (jul - 2440588)::integer;
    y := extract(year FROM day0); mo := extract(month FROM day0); dd := extract(day FROM day0);
  END IF;
  y := coalesce(y, nowy);
  mo := coalesce(mo, extract(month FROM localtimestamp)::integer);
  IF h12 IS NOT NULL AND h12 >= 0 THEN
    IF h12 < 1 OR h12 > 12 THEN
      PERFORM pg_temp.ocidb_fail(1849, 'hour must be between 1 and 12: ' || q);
    END IF;
    hh := h12 % 12 + CASE WHEN pm THEN 12 ELSE 0 END;
  END IF;
  IF sod IS NOT NULL THEN
    IF sod > 86399 THEN
      PERFORM pg_temp.ocidb_fail(1853, 'seconds in day must be between 0 and 86399: ' || q);
    END IF;
    hh := sod / 3600; mi := sod / 60 % 60; ss := sod % 60;
  END IF;
  IF y < 1 OR y > 9999 THEN
    PERFORM pg_temp.ocidb_fail(1841, '(full) year must be between -4713 and +9999, and not be 0: ' || q);
  END IF;
  IF doy IS NOT NULL THEN
    IF doy < 1 OR doy > (CASE WHEN (y % 4 = 0 AND y % 100 <> 0) OR y % 400 = 0 THEN 366 ELSE 365 END) THEN
      PERFORM pg_temp.ocidb_fail(1848, 'day of year must be between 1 and 365 (366 for leap year): ' || q);
    END IF;
    day0 := pg_catalog.make_date(y, 1, 1) + (doy - 1);
    mo := extract(month FROM day0); dd := extract(day FROM day0);
  END IF;
  IF mo < 1 OR mo > 12 THEN PERFORM pg_temp.ocidb_fail(1843, 'not a valid month: ' || q); END IF;
  IF dd < 1 OR dd > extract(day FROM pg_catalog.make_date(y, mo, 1) + interval '1 month' - interval '1 day') THEN
    PERFORM pg_temp.ocidb_fail(1847, 'day of month must be between 1 and last day of month: ' || q);
  END IF;
  IF hh < 0 OR hh > 23 THEN PERFORM pg_temp.ocidb_fail(1850, 'hour must be between 0 and 23: ' || q); END IF;
  IF mi < 0 OR mi > 59 THEN PERFORM pg_temp.ocidb_fail(1851, 'minutes must be between 0 and 59: ' || q); END IF;
  IF ss < 0 OR ss > 59 THEN PERFORM pg_temp.ocidb_fail(1852, 'seconds must be between 0 and 59: ' || q); END IF;
  RETURN pg_catalog.make_timestamp(y, mo, dd, hh, mi, ss);
END $f$)sql",
    // TO_CHAR: a number in Oracle's text form or through a number model with the session's
    // characters; a date through the model or NLS_DATE_FORMAT, names in the session's language.
    R"sql(CREATE FUNCTION pg_temp.ocidb_to_char_of(v anyelement, model text) RETURNS text
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  kind "char" := pg_temp.ocidb_kind(pg_catalog.pg_typeof(v));
  dchar text := pg_temp.ocidb_setting('nls_decimal', ',');
  grp text := pg_temp.ocidb_setting('nls_group', '.');
  n numeric;
  um text;
  out text;
BEGIN
  IF v IS NULL THEN RETURN NULL; END IF;
  IF kind = 'd' THEN
    IF model IS NULL THEN RETURN NULL; END IF;
    RETURN pg_temp.ocidb_format_date(v::timestamp, model, pg_temp.ocidb_setting('nls_language', 'ITALIAN'));
  END IF;
  IF model IS NULL THEN RETURN NULL; END IF;
  um := pg_catalog.upper(model);
  IF kind = 's' THEN
    IF um !~ '^[90DGSMIFL$.,VXEBPR]+$' THEN RETURN v::text; END IF;
    -- A number's canonical text (a bound number), else one with the session's characters.
    IF v::text ~ '^\s*[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\s*$' THEN
      n := v::text::numeric;
    ELSE
      n := pg_temp.ocidb_read_number(v::text, dchar, v::text);
    END IF;
  ELSIF kind = 'f' THEN
    n := v::text::numeric;
  ELSE
    n := v::numeric;
  END IF;
  IF um !~ '^[90DGSMIFL$.,VXEBPR]+$' OR (um ~ '[DG]' AND um ~ '[.,]') THEN
    PERFORM pg_temp.ocidb_fail(1481, 'invalid number format model: ' || model);
  END IF;
  out := pg_catalog.to_char(n, pg_catalog.translate(model, 'DGdg', '.,.,'));
  -- No room for the number: the whole field, the model without FM and signs and one place for
  -- the sign, is #, where the server would keep the point and group characters.
  IF pg_catalog.strpos(out, '#') > 0 THEN
    um := pg_catalog.regexp_replace(pg_catalog.regexp_replace(um, '^FM', ''), '^S', '');
    um := pg_catalog.regexp_replace(um, '(MI|S)$', '');
    RETURN pg_catalog.repeat('#', pg_catalog.length(um) + 1);
  END IF;
  IF um ~ '[DG]' THEN out := pg_catalog.translate(out, '.,', dchar || grp); END IF;
  RETURN out;
END $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.ocidb_to_char_of(v anyelement) RETURNS text
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  kind "char" := pg_temp.ocidb_kind(pg_catalog.pg_typeof(v));
BEGIN
  IF v IS NULL THEN RETURN NULL; END IF;
  CASE kind
    WHEN 'n' THEN RETURN pg_temp.ocidb_number_text(v::numeric, pg_temp.ocidb_setting('nls_decimal', ','));
    WHEN 'f' THEN RETURN pg_temp.ocidb_number_text(v::text::numeric, pg_temp.ocidb_setting('nls_decimal', ','));
    WHEN 'd' THEN RETURN pg_temp.ocidb_format_date(v::timestamp,
        pg_temp.ocidb_setting('nls_date_format', 'DD-MON-RR'),
        pg_temp.ocidb_setting('nls_language', 'ITALIAN'));
    ELSE RETURN v::text;
  END CASE;
END $f$)sql",
    // TO_NUMBER: numbers as they are; text read with the session's characters, or with those the
    // model names.
    R"sql(CREATE FUNCTION pg_temp.ocidb_to_number_of(v anyelement, model text) RETURNS numeric
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  kind "char" := pg_temp.ocidb_kind(pg_catalog.pg_typeof(v));
  dchar text := pg_temp.ocidb_setting('nls_decimal', ',');
  grp text := pg_temp.ocidb_setting('nls_group', '.');
  t text;
  um text := pg_catalog.upper(model);
BEGIN
  IF v IS NULL THEN RETURN NULL; END IF;
  IF kind = 'n' THEN RETURN v::numeric; END IF;
  IF kind = 'f' THEN RETURN v::text::numeric; END IF;
  t := v::text;
  IF model IS NOT NULL THEN
    IF pg_catalog.strpos(um, '.') > 0 THEN dchar := '.'; END IF;
    IF pg_catalog.strpos(um, ',') > 0 AND dchar = '.' THEN grp := ','; END IF;
    IF um ~ '[G,]' AND grp <> dchar THEN t := pg_catalog.replace(t, grp, ''); END IF;
    t := pg_catalog.replace(t, '$', '');
  END IF;
  RETURN pg_temp.ocidb_read_number(t, dchar, v::text);
END $f$)sql",
    // TO_DATE: a date is itself; a number or text is read with the model, else with
    // NLS_DATE_FORMAT (or as ISO text, the form the server writes dates in).
    R"sql(CREATE FUNCTION pg_temp.ocidb_to_date_of(v anyelement, model text) RETURNS timestamp
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  kind "char" := pg_temp.ocidb_kind(pg_catalog.pg_typeof(v));
  lang text := pg_temp.ocidb_setting('nls_language', 'ITALIAN');
  t text;
BEGIN
  IF v IS NULL OR model IS NULL THEN RETURN NULL; END IF;
  IF kind = 'd' THEN RETURN pg_catalog.date_trunc('second', v::timestamp); END IF;
  t := CASE WHEN kind = 'n' THEN pg_catalog.trim_scale(v::numeric)::text ELSE v::text END;
  RETURN pg_temp.ocidb_parse_date(t, model, lang);
END $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.ocidb_to_date_of(v anyelement) RETURNS timestamp
LANGUAGE plpgsql STABLE AS $f$
DECLARE
  kind "char" := pg_temp.ocidb_kind(pg_catalog.pg_typeof(v));
  model text := pg_temp.ocidb_setting('nls_date_format', 'DD-MON-RR');
  lang text := pg_temp.ocidb_setting('nls_language', 'ITALIAN');
  t text;
BEGIN
  IF v IS NULL THEN RETURN NULL; END IF;
  IF kind = 'd' THEN RETURN pg_catalog.date_trunc('second', v::timestamp); END IF;
  t := CASE WHEN kind = 'n' THEN pg_catalog.trim_scale(v::numeric)::text ELSE v::text END;
  IF t !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}( [0-9]{2}:[0-9]{2}(:[0-9]{2})?)?$' THEN
    RETURN pg_temp.ocidb_parse_date(t, model, lang);
  END IF;
  -- A date's own ISO text, as the server writes dates, reads back as that date.
  BEGIN
    RETURN pg_temp.ocidb_parse_date(t, model, lang);
  EXCEPTION WHEN OTHERS THEN
    RETURN t::timestamp;
  END;
END $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_char(v anyelement) RETURNS text LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_char_of(v) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_char(v text) RETURNS text LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_char_of(v) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_char(v anyelement, model text) RETURNS text LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_char_of(v, model) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_char(v text, model text) RETURNS text LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_char_of(v, model) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_number(v anyelement) RETURNS numeric LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_number_of(v, NULL::text) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_number(v text) RETURNS numeric LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_number_of(v, NULL::text) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_number(v anyelement, model text) RETURNS numeric LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_number_of(v, model) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_number(v text, model text) RETURNS numeric LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_number_of(v, model) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_date(v anyelement) RETURNS timestamp LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_date_of(v) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_date(v text) RETURNS timestamp LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_date_of(v) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_date(v anyelement, model text) RETURNS timestamp LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_date_of(v, model) $f$)sql",
    R"sql(CREATE FUNCTION pg_temp.to_date(v text, model text) RETURNS timestamp LANGUAGE sql STABLE AS $f$ SELECT pg_temp.ocidb_to_date_of(v, model) $f$)sql",
};

// The three conversion names, matched only in upper case: rewriteCalls hands its predicate the
// upper-cased word, and hasRoutableConversions upper-cases each word before asking. Both functions
// use this one test, so a name added here is both detected by the gate and routed by the rewrite,
// and it needs matching pg_temp functions among the statements.
bool isConversion(std::string_view upper) {
  return upper == "TO_CHAR" || upper == "TO_NUMBER" || upper == "TO_DATE";
}

// The index of the next token after `k` that is neither blank nor a comment; tokens.size() when
// none is left.
std::size_t nextSignificant(const std::vector<SqlToken>& tokens, std::size_t k) {
  // k is advanced before the first test, so the token at k itself is never returned.
  // hasRoutableConversions passes static_cast<std::size_t>(-1), which the increment wraps to 0, so
  // the scan then starts at the very first token.
  for (++k; k < tokens.size(); ++k) {
    // Blanks and comments are passed over; any other token, a word, symbol or literal, ends the
    // search.
    if (isSignificant(tokens[k])) return k;
  }
  // A caller compares with tokens.size() to learn that only blanks and comments remain after k, or
  // that there are no tokens at all.
  return tokens.size();
}

}  // namespace

// Setting name and value pairs for a session's formats, in the order built here; applying them is
// left to the caller. Each of the decimal and group characters becomes a text of exactly one
// character.
std::vector<std::pair<std::string, std::string>> nlsSettings(const SessionFormats& formats,
                                                             bool orafce) {
  std::vector<std::pair<std::string, std::string>> settings{
      {kNlsDecimalSetting, std::string(1, formats.decimalChar)},
      {kNlsGroupSetting, std::string(1, formats.groupChar)},
      {kNlsDateFormatSetting, formats.dateFormat},
      {kNlsLanguageSetting, formats.language}};
  // The orafce entry is added only with orafce, so a session without it gets just the four format
  // settings.
  if (orafce) {
    // orafce's own date setting gets the session's model through postgresDateModel: a session
    // model DD-MON-RR is given as DD-MON-YY, because PostgreSQL's to_char does not know RR, and
    // the quoted parts of the model stay as they are.
    settings.emplace_back("orafce.nls_date_format", postgresDateModel(formats.dateFormat));
  }
  return settings;
}

// The CREATE FUNCTION statements in creation order. Each must run after those before it:
// ocidb_to_char_of calls ocidb_kind, ocidb_setting and ocidb_format_date, and the to_char,
// to_number and to_date wrappers at the end call the ocidb_*_of functions. None of them says OR
// REPLACE, so a session runs the list once, and pg_temp keeps the functions only for that session.
std::span<const char* const> nlsFunctionStatements() {
  // The span views a namespace-scope constexpr array, so it stays valid for the program's whole
  // life and the caller may keep it.
  return kStatements;
}

bool hasRoutableConversions(std::string_view sql) {
  std::vector<SqlToken> tokens = tokenizeSql(sql);
  std::size_t first = nextSignificant(tokens, static_cast<std::size_t>(-1));
  // Empty text, or text with only blanks and comments: there is nothing to route.
  if (first >= tokens.size()) return false;
  // Every first token is upper-cased, even a symbol; a "(" is recognised by its text, because it
  // is no keyword.
  std::string keyword = upperName(tokens[first].text);
  if (tokens[first].text != "(" && keyword != "SELECT" && keyword != "WITH" &&
      keyword != "VALUES" && keyword != "INSERT" && keyword != "UPDATE" && keyword != "DELETE" &&
      keyword != "MERGE") {
    // A statement opening with any other word, such as CREATE, BEGIN or DECLARE, keeps the
    // conversion functions it calls as written.
    return false;
  }
  // Any word with a conversion name counts, even one that is not followed by "(" or that stands
  // after a dot. This is only a gate, and routeConversions decides call by call which calls are
  // renamed.
  for (const SqlToken& t : tokens) {
    if (t.type == SqlToken::Type::Word && isConversion(upperName(t.text))) return true;
  }
  return false;
}

// Each TO_CHAR, TO_NUMBER or TO_DATE call with one or two arguments gets "pg_temp." and the
// lower-case name in place of its name, and rewriteCalls then copies the parentheses and
// arguments. For example, TO_DATE(d, 'YYYY') becomes pg_temp.to_date(d, 'YYYY'). PostgreSQL looks
// for functions in pg_temp only when the name is qualified, so the prefix is what reaches the
// session's functions rather than pg_catalog's or orafce's.
std::string routeConversions(std::string_view sql) {
  return rewriteCalls(sql, isConversion,
                      [](const std::vector<SqlToken>&, const std::string& upper,
                         const SqlCall& call, std::string& out) {
                        // Only the arities that were created are routed. TO_CHAR() with no
                        // arguments, or a call with three arguments, is left as written for the
                        // server's or orafce's function.
                        if (call.arguments.size() != 1 && call.arguments.size() != 2) {
                          return CallRewrite::None;
                        }
                        out += "pg_temp.";
                        // The lower-case name matches the wrappers created in pg_temp.
                        // std::tolower gets an unsigned char, so a byte above 127 is not passed as
                        // a negative value.
                        for (char c : upper) {
                          out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                        }
                        // Name, not Whole: rewriteCalls walks on through the arguments, so a
                        // conversion nested inside one is routed too. For example,
                        // TO_CHAR(TO_DATE(s, 'DD/MM/YYYY'), 'YYYY') becomes
                        // pg_temp.to_char(pg_temp.to_date(s, 'DD/MM/YYYY'), 'YYYY').
                        return CallRewrite::Name;
                      });
}

}  // namespace ocidb::pg
