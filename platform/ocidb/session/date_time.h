// Calendar arithmetic on DateTime, the Oracle 7-byte date, ISO-8601 text and Oracle date format
// models (TO_DATE / TO_CHAR). Errors are EngineError with Oracle's date error numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ocidb/engine.h"

namespace ocidb {

bool isValidDateTime(const DateTime& d);
int daysInMonth(int year, int month);
long daysFromCivil(int year, int month, int day);  // days since 1970-01-01
DateTime civilFromDays(long days);
DateTime localNow();  // the machine's local time, whole seconds

// The 7-byte form: century + 100, year of century + 100, month, day, hour + 1, minute + 1,
// second + 1. decodeOracleDate throws EngineError 1858 for bytes that are no valid date.
void encodeOracleDate(const DateTime& d, unsigned char out[7]);
DateTime decodeOracleDate(const unsigned char in[7]);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS[.fraction]" (also with "T"), as SQLite
// stores dates. False for anything else or an impossible date.
bool parseIsoDateTime(std::string_view text, DateTime& out);
void appendIsoDateTime(std::string& out, const DateTime& d);  // "YYYY-MM-DD HH:MM:SS"
// The same 19 characters into `out` (no terminator), for callers that must not allocate.
constexpr std::size_t kIsoDateTimeLength = 19;
void writeIsoDateTime(const DateTime& d, char* out);

// A compiled Oracle date format model (DD, MM, MON, MONTH, YYYY, RR, HH24, MI, SS, AM, J, FM,
// quoted literals and punctuation, ...). The constructor throws EngineError 1821 for a model it
// does not recognise.
class DateFormat {
 public:
  explicit DateFormat(std::string_view model);
  const std::string& model() const { return model_; }

  // Month and day names follow `language` (ITALIAN, else English).
  void format(const DateTime& d, std::string_view language, std::string& out) const;
  // Fields the text does not give default as Oracle's TO_DATE does: this year and month, day 1,
  // midnight. Throws EngineError 1861, 1858, 1830, 1843, 1847, 1850, 1851, 1852, ...
  DateTime parse(std::string_view text, std::string_view language) const;

  enum class Kind {
    Literal,
    Year4,
    Year3,
    Year2,
    Year1,
    RoundYear2,
    RoundYear4,
    Month,
    MonthName,
    MonthAbbr,
    Day,
    DayOfYear,
    DayName,
    DayAbbr,
    DayOfWeek,
    Hour24,
    Hour12,
    Minute,
    Second,
    SecondsOfDay,
    Meridian,
    MeridianDots,
    Julian,
    Fraction,
    Century,
    Quarter,
    Week,
    FillMode,
    Exact
  };
  enum class Case { Upper, Capital, Lower };
  struct Element {
    Kind kind;
    std::string literal;  // Literal: the text; quoted: exact match wanted on input
    bool quoted = false;
    Case letterCase = Case::Upper;
    int width = 0;  // Fraction: digits
  };

 private:
  // A model of fixed-width numbers (YYYY, MM, DD, HH24, MI, SS) and single punctuation marks
  // reads text of exactly its layout in one pass; the result is what the general reading gives.
  struct FixedField {
    Kind kind;
    int width;  // 0: the literal character
    char literal;
  };
  void planFixedLayout();
  bool readFixedLayout(std::string_view text, DateTime& d) const;

  std::string model_;
  std::vector<Element> elements_;
  std::vector<FixedField> fixedLayout_;  // empty when the model is not of that kind
  std::size_t fixedLength_ = 0;
};

}  // namespace ocidb
