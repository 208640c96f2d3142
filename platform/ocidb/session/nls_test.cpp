// Text forms of the session layer: Oracle's number text, numbers read with the session's
// characters, date format models both ways, the 7-byte date and connect-string reading.
#include "ocidb/session/nls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ocidb/connect/connect_string.h"
#include "ocidb/engine.h"
#include "ocidb/session/date_time.h"

namespace ocidb {
namespace {

// Formats doubles with ',' as the decimal character, then canonical decimals. 0.1 + 0.2 keeps its
// 17 digits because that double is not 0.3, and -0.0 prints without a sign. 1e20 stays in fixed
// form, while 1.5e40 switches to the E+ form.
TEST(OracleNumberText, DoublesDecimalsAndIntegers) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case doubles[] = {{12.5, "12,5"},
                          {0.5, ",5"},
                          {-0.25, "-,25"},
                          {1000, "1000"},
                          {0, "0"},
                          {-0.0, "0"},
                          {0.1, ",1"},
                          {1e20, "100000000000000000000"},
                          {1.5e40, "1,5E+40"},
                          {-2e-40, "-2E-40"},
                          {123.456, "123,456"},
                          {0.1 + 0.2, ",30000000000000004"},
                          {0.00001, ",00001"},
                          {0.0000099, ",0000099"},
                          {-123456789012345.67, "-123456789012345,67"},
                          {999999999999999.9, "999999999999999,9"},
                          {1e15, "1000000000000000"},
                          {4503599627370497.0, "4503599627370497"}};
  // Each double gets a fresh string, and the value is streamed into the failure message.
  for (const Case& c : doubles) {
    std::string out;
    appendOracleDouble(out, c.value, ',');
    EXPECT_EQ(out, c.expected) << c.value;
  }
  struct DecimalCase {
    const char* canonical;
    char decimalChar;
    const char* expected;
  };
  // Leading and trailing zeros go ("007.10" gives "7.1"), as do "+" and the sign of a zero, and ""
  // gives "0". Text outside the canonical form, such as "NaN" or "-1.5e+10", passes through as it
  // stands.
  const DecimalCase decimals[] = {
      {"12.50", ',', "12,5"},
      {"0.5", ',', ",5"},
      {"-0.250", ',', "-,25"},
      {"1000", ',', "1000"},
      {"1000.000", '.', "1000"},
      {"-0.000", ',', "0"},
      {"007.10", '.', "7.1"},
      {"NaN", ',', "NaN"},
      {"", ',', "0"},
      {"-1.5e+10", ',', "-1.5e+10"},
      {"+0.50", ',', ",5"},
      {"-12", '.', "-12"},
      // Past 40 characters of fixed form, Oracle's scientific form.
      {"1000000000000000000000000000000000000000000000", ',', "1E+45"},
      {"-0.0000000000000000000000000000000000000000000000000150", ',', "-1,5E-50"},
      {"-12345678901234567890123456789012345670000000", '.',
       "-1.234567890123456789012345678901234567E+43"},
      {"1000000000000000000000000000000000000000", ',', "1000000000000000000000000000000000000000"},
      {"0.000000000000000000000000000000000000001", ',',
       ",000000000000000000000000000000000000001"},
      // More significant digits than the scientific form saves: the fixed form, whole.
      {"123456789012345678901234567890123456789012345", ',',
       "123456789012345678901234567890123456789012345"}};
  for (const DecimalCase& c : decimals) {
    // Starting from "x" checks that the result is appended rather than written over the string.
    std::string out = "x";
    appendOracleDecimal(out, c.canonical, c.decimalChar);
    EXPECT_EQ(out, std::string("x") + c.expected) << c.canonical;
  }
}

// A "." is the decimal point only when it is the session's decimal character. The group character
// is not accepted, so "1.234,5" fails with ','. An exponent is worked into the canonical digits:
// "1,5E3" gives "1500".
TEST(OracleNumberText, ReadWithSessionCharacters) {
  struct Case {
    const char* text;
    char decimalChar;
    const char* canonical;  // nullptr: not a number
  };
  const Case cases[] = {
      {"12,5", ',', "12.5"},     {" -0,250 ", ',', "-0.25"}, {",5", ',', "0.5"},
      {"+7", ',', "7"},          {"1,5E3", ',', "1500"},     {"2E-3", ',', "0.002"},
      {"000", ',', "0"},         {"12.5", ',', nullptr},     {"12.5", '.', "12.5"},
      {"1.234,5", ',', nullptr}, {"", ',', nullptr},         {"-", ',', nullptr},
      {"1e", ',', nullptr},      {"abc", ',', nullptr}};
  for (const Case& c : cases) {
    std::string canonical;
    bool ok = tryParseNlsNumber(c.text, c.decimalChar, canonical);
    // The result must match whether a canonical form is expected at all, and the text is compared
    // only when both say it is a number.
    EXPECT_EQ(ok, c.canonical != nullptr) << "\"" << c.text << "\"";
    if (ok && c.canonical) {
      EXPECT_EQ(canonical, c.canonical) << "\"" << c.text << "\"";
    }
  }
  // Numbers beyond Oracle's range are refused, in either form, never read as 0 or infinity.
  const std::string big = "1" + std::string(126, '0');
  const std::string tiny = "0," + std::string(130, '0') + "1";
  // 126 nines stays just under 1E126 and is read. "0E999" is expected to give 1722, not 1426.
  const struct {
    std::string text;
    int code;  // 0: read
  } limits[] = {
      {"x1", 1722},
      {"1E126", 1426},
      {"-1E126", 1426},
      {"9,99E125", 0},
      {"1E-130", 0},
      {"1E-131", 1426},
      {"-0,5E-130", 1426},
      {big, 1426},
      {std::string(126, '9'), 0},
      {tiny, 1426},
      {tiny.substr(0, 131) + "1", 0},
      {"0E999", 1722},
  };
  // Both entry points are checked on every text. parseNlsNumber must throw the listed code, or
  // nothing when the code is 0, and tryParseNlsNumber must succeed exactly when the code is 0.
  for (const auto& c : limits) {
    try {
      parseNlsNumber(c.text, ',');
      EXPECT_EQ(c.code, 0) << c.text;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
    }
    std::string canonical;
    EXPECT_EQ(tryParseNlsNumber(c.text, ',', canonical), c.code == 0) << c.text;
  }
}

// Formats 1999-12-31 23:59:58. "Day" is padded to a fixed width, hence the trailing blanks, while
// FM drops the padding of MONTH. HH with AM turns 23 into 11 PM, a quoted "T" is copied as it
// stands, and DDD gives 365 for a non-leap year.
TEST(DateFormatModel, FormatsBothLanguagesAndFillMode) {
  DateTime d{1999, 12, 31, 23, 59, 58};
  struct Case {
    const char* model;
    const char* language;
    const char* expected;
  };
  const Case cases[] = {
      {"DD/MM/YYYY HH24:MI:SS", "ITALIAN", "31/12/1999 23:59:58"},
      {"DD-MON-RR", "ITALIAN", "31-DIC-99"},
      {"DD-Mon-YYYY", "AMERICAN", "31-Dec-1999"},
      {"FMDD MONTH YYYY", "ITALIAN", "31 DICEMBRE 1999"},
      {"Day", "ITALIAN", "Venerdi  "},
      {"HH:MI AM", "AMERICAN", "11:59 PM"},
      {"YYYYMMDD\"T\"HH24MISS", "AMERICAN", "19991231T235958"},
      {"DDD J Q", "AMERICAN", "365 2451544 4"},
  };
  for (const Case& c : cases) {
    std::string out;
    DateFormat(c.model).format(d, c.language, out);
    EXPECT_EQ(out, c.expected) << c.model;
  }
  // The constructor alone must throw for the model with unknown elements; ADD_FAILURE runs only if
  // it did not.
  try {
    DateFormat bad("DD/QQQ/ZZ");
    ADD_FAILURE() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code(), 1821);
  }
}

// Parses with language ITALIAN, so "gen" is January. One-digit fields are accepted, and "-" stands
// in for the model's "/". RR puts 49 in 2049 and 50 in 1950, and 12:30 AM is hour 0. Missing time
// fields and trailing blanks leave zeros.
TEST(DateFormatModel, ParsesLikeToDate) {
  struct Case {
    const char* text;
    const char* model;
    DateTime expected;
  };
  const Case cases[] = {
      {"31/12/1999 23:59:58", "DD/MM/YYYY HH24:MI:SS", {1999, 12, 31, 23, 59, 58}},
      {"1/2/2020", "DD/MM/YYYY", {2020, 2, 1, 0, 0, 0}},
      {"20200102", "YYYYMMDD", {2020, 1, 2, 0, 0, 0}},
      {"02-gen-2020", "DD-MON-YYYY", {2020, 1, 2, 0, 0, 0}},
      {"15-MAR-49", "DD-MON-RR", {2049, 3, 15, 0, 0, 0}},
      {"15-MAR-50", "DD-MON-RR", {1950, 3, 15, 0, 0, 0}},
      {"12:30:00 AM 01.01.2001", "HH:MI:SS AM DD.MM.YYYY", {2001, 1, 1, 0, 30, 0}},
      {"2020-02-29", "YYYY/MM/DD", {2020, 2, 29, 0, 0, 0}},
      {"01/01/2020  ", "DD/MM/YYYY HH24:MI:SS", {2020, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    DateTime parsed = DateFormat(c.model).parse(c.text, "ITALIAN");
    EXPECT_EQ(parsed, c.expected) << c.text << " as " << c.model;
  }
}

// Numeric models read text of exactly their layout in one pass; every other text goes the
// general way. Both must give the same dates and the same errors.
TEST(DateFormatModel, ExactLayoutsReadLikeAnyOther) {
  struct Case {
    const char* text;
    const char* model;
    DateTime expected;
    int error;  // 0: parsed
  };
  // Texts that match this layout exactly take the one-pass route, and the variants below go the
  // general way; the expected dates and codes are the same either way.
  const char* iso = "YYYY-MM-DD HH24:MI:SS";
  // Day 29 in a non-leap February and day 31 in April expect one shared code, while month, year,
  // hour, minute and second out of range each expect their own. A "T" separator and a letter in a
  // number share another.
  const Case cases[] = {
      {"2020-01-05 03:04:00", iso, {2020, 1, 5, 3, 4, 0}, 0},
      {"9999-12-31 23:59:59", iso, {9999, 12, 31, 23, 59, 59}, 0},
      {"2020/01/05 03.04.00", iso, {2020, 1, 5, 3, 4, 0}, 0},  // any punctuation
      {"2020-1-5 3:4:0", iso, {2020, 1, 5, 3, 4, 0}, 0},       // short numbers
      {" 2020-01-05 03:04:00", iso, {2020, 1, 5, 3, 4, 0}, 0},
      {"2020-01-05", iso, {2020, 1, 5, 0, 0, 0}, 0},
      {"2020-02-29 00:00:00", iso, {2020, 2, 29, 0, 0, 0}, 0},
      {"2019-02-29 00:00:00", iso, {}, 1847},
      {"2020-04-31 00:00:00", iso, {}, 1847},
      {"2020-13-01 00:00:00", iso, {}, 1843},
      {"2020-00-01 00:00:00", iso, {}, 1843},
      {"0000-01-01 00:00:00", iso, {}, 1841},
      {"2020-01-01 24:00:00", iso, {}, 1850},
      {"2020-01-01 00:60:00", iso, {}, 1851},
      {"2020-01-01 00:00:60", iso, {}, 1852},
      {"2020-01-05T03:04:00", iso, {}, 1858},
      {"2020-01-0x 03:04:00", iso, {}, 1858},
      {"05/01/2020", "DD/MM/YYYY", {2020, 1, 5, 0, 0, 0}, 0},
      {"20200105", "YYYYMMDD", {2020, 1, 5, 0, 0, 0}, 0},
      {"20200230", "YYYYMMDD", {}, 1847},
  };
  // A parse that succeeds must have been expected to succeed; a thrown error must carry the listed
  // code, with its message added to the output.
  for (const Case& c : cases) {
    std::string label = std::string(c.text) + " as " + c.model;
    try {
      DateTime parsed = DateFormat(c.model).parse(c.text, "ITALIAN");
      EXPECT_EQ(c.error, 0) << label;
      EXPECT_EQ(parsed, c.expected) << label;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), c.error) << label << ": " << e.what();
    }
  }
}

TEST(OracleDate, SevenBytesAndIsoText) {
  // Encodes, compares byte for byte with the expected seven bytes, and decodes back to the same
  // value. The `bad` bytes hold 30 February, which decodeOracleDate must refuse.
  DateTime d{1999, 12, 31, 23, 59, 58};
  unsigned char bytes[7];
  encodeOracleDate(d, bytes);
  const unsigned char expected[7] = {119, 199, 12, 31, 24, 60, 59};
  EXPECT_EQ(std::memcmp(bytes, expected, 7), 0);
  EXPECT_EQ(decodeOracleDate(bytes), d);
  unsigned char bad[7] = {120, 120, 2, 30, 1, 1, 1};  // 30 February
  EXPECT_THROW(decodeOracleDate(bad), EngineError);

  struct Case {
    const char* text;
    bool ok;
  };
  // parseIsoDateTime accepts a date alone, a "T" separator with fractional seconds, and a time
  // without seconds. It refuses an impossible date, another layout, hour 24 and trailing text.
  const Case iso[] = {{"1999-12-31 23:59:58", true},
                      {"1999-12-31", true},
                      {"1999-12-31T23:59:58.123", true},
                      {"1999-12-31 23:59", true},
                      {"1999-02-30", false},
                      {"31/12/1999", false},
                      {"1999-12-31 24:00:00", false},
                      {"1999-12-31 23:59:58 extra", false}};
  for (const Case& c : iso) {
    DateTime parsed;
    EXPECT_EQ(parseIsoDateTime(c.text, parsed), c.ok) << c.text;
  }
  std::string out;
  // Year 7 is written with four digits.
  appendIsoDateTime(out, DateTime{7, 1, 2, 3, 4, 5});
  EXPECT_EQ(out, "0007-01-02 03:04:05");
}

// A "sqlite:" prefix, or a path ending in SQLITE3 whatever its case, selects Sqlite, and
// "?mode=rwc" sets create and is removed from the location. A postgresql URI or key=value text
// goes to Postgres whole. "user/password@location" splits at the first "/" and the last "@", so
// "p@ss" keeps its "@". Separate user, password and connect id arguments are also accepted.
TEST(ConnectString, NamesTheEngine) {
  using Kind = ConnectTarget::Kind;
  struct Case {
    const char* user;
    const char* password;
    const char* connectId;
    Kind kind;
    const char* location;
    bool create;
    const char* oracleUser;
    const char* oraclePassword;
  };
  const Case cases[] = {
      {"sqlite:/data/shop.db", "", "", Kind::Sqlite, "/data/shop.db", false, "", ""},
      {"sqlite:rel/x?mode=rwc", "", "", Kind::Sqlite, "rel/x", true, "", ""},
      {"/data/Shop.SQLITE3", "", "", Kind::Sqlite, "/data/Shop.SQLITE3", false, "", ""},
      {"postgresql://u@h/db", "", "", Kind::Postgres, "postgresql://u@h/db", false, "", ""},
      {"host=h dbname=d", "", "", Kind::Postgres, "host=h dbname=d", false, "", ""},
      {"scott/tiger@shop", "", "", Kind::Postgres, "shop", false, "scott", "tiger"},
      {"scott/p@ss@db:5433/shop", "", "", Kind::Postgres, "db:5433/shop", false, "scott", "p@ss"},
      {"scott", "tiger", "shop", Kind::Postgres, "shop", false, "scott", "tiger"},
      {"odbc:DSN=x", "", "", Kind::Odbc, "DSN=x", false, "", ""},
  };
  for (const Case& c : cases) {
    ConnectTarget t = parseConnectString(c.user, c.password, c.connectId);
    EXPECT_EQ(t.kind, c.kind) << c.user;
    EXPECT_EQ(t.location, c.location) << c.user;
    EXPECT_EQ(t.create, c.create) << c.user;
    EXPECT_EQ(t.user, c.oracleUser) << c.user;
    EXPECT_EQ(t.password, c.oraclePassword) << c.user;
  }
  for (const char* bad :
       {"", "word", "scott/tiger@", "/tiger@shop", "sqlite:", "sqlite:x.db?mode=ro"}) {
    try {
      parseConnectString(bad, "", "");
      ADD_FAILURE() << "accepted \"" << bad << "\"";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code(), 12154) << bad;
    }
  }
  // The password never shows in the message of a refused text.
  try {
    // The password appears in the refused text itself, so the message is checked for it.
    parseConnectString("scott/secret99", "", "");
    ADD_FAILURE() << "accepted";
  } catch (const EngineError& e) {
    EXPECT_EQ(std::string(e.what()).find("secret99"), std::string::npos) << e.what();
  }
}

// Each case changes the process environment and calls nlsFromEnvironment, so the cases run one
// after another and clean up at the end.
TEST(NlsEnvironment, TerritoryCharactersAndDateFormat) {
  struct Case {
    const char* lang;
    const char* numeric;
    const char* dateFormat;
    char decimalChar;
    char groupChar;
    const char* expectedDateFormat;
    const char* language;
    const char* charset;
  };
  // The first row has nothing set and gives the defaults. GERMAN_GERMANY gives DD.MM.RR, and
  // ".WE8ISO8859P1" sets only the character set. In the last two rows NLS_LANG is unset or empty,
  // so the numeric characters and date format given are ignored.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, ',', '.', "DD-MON-RR", "ITALIAN", ""},
      {"AMERICAN_AMERICA.WE8MSWIN1252", nullptr, nullptr, '.', ',', "DD-MON-RR", "AMERICAN",
       "WE8MSWIN1252"},
      {"GERMAN_GERMANY.AL32UTF8", nullptr, nullptr, ',', '.', "DD.MM.RR", "GERMAN", "AL32UTF8"},
      {".WE8ISO8859P1", nullptr, nullptr, ',', '.', "DD-MON-RR", "ITALIAN", "WE8ISO8859P1"},
      {"ITALIAN_ITALY", ".,", "DD/MM/YYYY", '.', ',', "DD/MM/YYYY", "ITALIAN", ""},
      // Without NLS_LANG, Oracle's client ignores the other two.
      {nullptr, ".,", "DD/MM/YYYY", ',', '.', "DD-MON-RR", "ITALIAN", ""},
      {"", ".,", "DD/MM/YYYY", ',', '.', "DD-MON-RR", "ITALIAN", ""},
  };
  for (const Case& c : cases) {
    // A null value unsets the variable, so that nothing from the previous case carries over.
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("NLS_LANG", c.lang);
    set("NLS_NUMERIC_CHARACTERS", c.numeric);
    set("NLS_DATE_FORMAT", c.dateFormat);
    NlsSettings nls = nlsFromEnvironment();
    const char* label = c.lang ? c.lang : "(unset)";
    EXPECT_EQ(nls.formats.decimalChar, c.decimalChar) << label;
    EXPECT_EQ(nls.formats.groupChar, c.groupChar) << label;
    EXPECT_EQ(nls.formats.dateFormat, c.expectedDateFormat) << label;
    EXPECT_EQ(nls.formats.language, c.language) << label;
    EXPECT_EQ(nls.charset, c.charset) << label;
  }
  // Leaves the three variables unset for the tests that run after this one in the same process.
  unsetenv("NLS_LANG");
  unsetenv("NLS_NUMERIC_CHARACTERS");
  unsetenv("NLS_DATE_FORMAT");
}

}  // namespace
}  // namespace ocidb
