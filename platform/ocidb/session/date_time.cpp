/*
 * Date and time support for the session layer: day counts against 1970-01-01 in the proleptic
 * Gregorian calendar, the 7-byte Oracle date form, an ISO text form, and Oracle-style date format
 * models compiled once by DateFormat. The constructor tokenizes a model into elements and, through
 * planFixedLayout, builds a fast fixed-width plan when the model is purely numeric with
 * one-character separators. format writes a DateTime through the elements, while parse first tries
 * the fixed plan and otherwise walks the elements over the text. parse then applies Julian,
 * 12-hour, seconds-of-day and day-of-year fields, fills a missing year or month from the local
 * clock, and range-checks every field, throwing EngineError with the matching Oracle number.
 */
#include "ocidb/session/date_time.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <span>

#include "ocidb/oracle_errors.h"

namespace ocidb {

namespace {

using ora::kBadDay;
using ora::kBadHour12;
using ora::kBadHour24;
using ora::kBadJulian;
using ora::kBadMeridian;
using ora::kBadMinute;
using ora::kBadMonth;
using ora::kBadSecond;
using ora::kBadSecondsOfDay;
using ora::kBadYear;
using ora::kFormatEndsEarly;
using ora::kFormatNotRecognized;
using ora::kLiteralMismatch;
using ora::kNonNumeric;

using Kind = DateFormat::Kind;
using Case = DateFormat::Case;

// Index k is month k + 1 in each month table; format and parse both rely on that order.
constexpr std::array<const char*, 12> kEnglishMonths = {
    "JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
    "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
constexpr std::array<const char*, 12> kItalianMonths = {
    "GENNAIO", "FEBBRAIO", "MARZO",     "APRILE",  "MAGGIO",   "GIUGNO",
    "LUGLIO",  "AGOSTO",   "SETTEMBRE", "OTTOBRE", "NOVEMBRE", "DICEMBRE"};
constexpr std::array<const char*, 12> kEnglishMonthAbbr = {
    "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<const char*, 12> kItalianMonthAbbr = {
    "GEN", "FEB", "MAR", "APR", "MAG", "GIU", "LUG", "AGO", "SET", "OTT", "NOV", "DIC"};
// Monday first.
constexpr std::array<const char*, 7> kEnglishDays = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                                     "FRIDAY", "SATURDAY", "SUNDAY"};
// Same Monday-first order as the English days, so one weekday index serves both languages.
constexpr std::array<const char*, 7> kItalianDays = {"LUNEDI",  "MARTEDI", "MERCOLEDI", "GIOVEDI",
                                                     "VENERDI", "SABATO",  "DOMENICA"};
constexpr std::array<const char*, 7> kEnglishDayAbbr = {"MON", "TUE", "WED", "THU",
                                                        "FRI", "SAT", "SUN"};
constexpr std::array<const char*, 7> kItalianDayAbbr = {"LUN", "MAR", "MER", "GIO",
                                                        "VEN", "SAB", "DOM"};

// Only the exact value "ITALIAN" selects the Italian names; any other language gets English.
bool italian(std::string_view language) {
  return language == "ITALIAN";
}

// Marked noreturn so callers need no value or return after a failure.
[[noreturn]] void fail(int code, const std::string& text) {
  throw EngineError(code, text);
}

// The cast to unsigned char keeps toupper defined for bytes above 127.
char upperChar(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (upperChar(s[i]) != upperChar(prefix[i])) return false;
  }
  return true;
}

// Names must arrive upper case: Upper keeps them as given, Lower lowers every letter, Capital
// lowers all but the first, so MARCH becomes March.
void appendCased(std::string& out, std::string_view upperName, Case letterCase) {
  for (std::size_t i = 0; i < upperName.size(); ++i) {
    char c = upperName[i];
    bool lower = letterCase == Case::Lower || (letterCase == Case::Capital && i > 0);
    out += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
  }
}

// With fill the value is zero-padded to width (7 with width 2 gives 07); without fill it is
// written plainly (7).
void appendPadded(std::string& out, long value, int width, bool fill) {
  char buffer[24];
  int n = fill ? std::snprintf(buffer, sizeof buffer, "%0*ld", width, value)
               : std::snprintf(buffer, sizeof buffer, "%ld", value);
  out.append(buffer, static_cast<std::size_t>(n));
}

int dayOfWeekMondayFirst(const DateTime& d) {  // 0 = Monday
  long days = daysFromCivil(d.year, d.month, d.day);
  // days % 7 is 0 on 1970-01-01, a Thursday, hence the + 3; the + 7 keeps negative days positive,
  // so day -1 gives (-1 + 7 + 3) % 7 = 2, Wednesday.
  return static_cast<int>(((days % 7) + 7 + 3) % 7);  // 1970-01-01 was a Thursday
}

// Counts from 1: the first of March in a leap year gives 60 + 1 = 61.
int dayOfYear(const DateTime& d) {
  return static_cast<int>(daysFromCivil(d.year, d.month, d.day) - daysFromCivil(d.year, 1, 1)) + 1;
}

constexpr long kJulianOf1970 = 2440588;  // Oracle's J of 1970-01-01

}  // namespace

// Gregorian leap rule: 1900 gives February 28 days, 2000 gives 29. month must be 1..12, since it
// indexes the table directly.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool isValidDateTime(const DateTime& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= daysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 &&
         d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Shifts the year to begin in March so that the leap day falls at its end; 146097 is the day count
// of a 400-year era and 719468 the days from 0000-03-01 to 1970-01-01. Tracing 1970-01-01 gives y
// 1969, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
long daysFromCivil(int year, int month, int day) {
  long y = year - (month <= 2 ? 1 : 0);
  // Rounds toward minus infinity so that negative years land in the era before.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil: civilFromDays(0) is 1970-01-01. Hour, minute and second stay at the
// DateTime defaults.
DateTime civilFromDays(long days) {
  days += 719468;
  long era = (days >= 0 ? days : days - 146096) / 146097;
  long doe = days - era * 146097;
  // The three divisions take out the leap days already counted within the era before dividing by
  // 365.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  DateTime d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp 0 is March, so mp 10 and 11 are January and February, which belong to the next civil year.
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

DateTime localNow() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r, the reentrant POSIX form, fills a caller-owned tm and shares no static buffer.
  localtime_r(&now, &parts);
  DateTime d;
  d.year = parts.tm_year + 1900;
  d.month = parts.tm_mon + 1;
  d.day = parts.tm_mday;
  d.hour = parts.tm_hour;
  d.minute = parts.tm_min;
  d.second = parts.tm_sec;
  return d;
}

// No checks here, so d must already be valid. Century and year of century are stored plus 100 and
// the time parts plus 1: year 1987 gives bytes 119 and 187, and midnight gives 1, 1, 1.
void encodeOracleDate(const DateTime& d, unsigned char out[7]) {
  out[0] = static_cast<unsigned char>(d.year / 100 + 100);
  out[1] = static_cast<unsigned char>(d.year % 100 + 100);
  out[2] = static_cast<unsigned char>(d.month);
  out[3] = static_cast<unsigned char>(d.day);
  out[4] = static_cast<unsigned char>(d.hour + 1);
  out[5] = static_cast<unsigned char>(d.minute + 1);
  out[6] = static_cast<unsigned char>(d.second + 1);
}

DateTime decodeOracleDate(const unsigned char in[7]) {
  DateTime d;
  d.year = (in[0] - 100) * 100 + (in[1] - 100);
  d.month = in[2];
  d.day = in[3];
  d.hour = in[4] - 1;
  d.minute = in[5] - 1;
  d.second = in[6] - 1;
  // A byte below 100 would make a negative year part, and a year byte above 199 a year of century
  // over 99; the full field check catches the rest, and the message lists all seven bytes.
  if (in[0] < 100 || in[1] < 100 || in[1] > 199 || !isValidDateTime(d)) {
    char text[64];
    std::snprintf(text, sizeof text, "invalid 7-byte date %u,%u,%u,%u,%u,%u,%u", in[0], in[1],
                  in[2], in[3], in[4], in[5], in[6]);
    fail(kNonNumeric, text);
  }
  return d;
}

// Accepts YYYY-MM-DD, optionally followed by a blank or T and HH:MM, then optional :SS, a fraction
// of any length that is read past and dropped, and an optional Z. out is written only on success.
bool parseIsoDateTime(std::string_view text, DateTime& out) {
  // Reads exactly count digits at pos; false if the text is too short or any of them is not a
  // digit.
  auto digits = [&](std::size_t pos, std::size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  DateTime d;
  if (text.size() < 10 || !digits(0, 4, d.year) || text[4] != '-' || !digits(5, 2, d.month) ||
      text[7] != '-' || !digits(8, 2, d.day)) {
    return false;
  }
  std::size_t pos = 10;
  if (pos < text.size()) {
    // The pos + 3 check keeps text[pos + 3] in range before reading the colon.
    if ((text[pos] != ' ' && text[pos] != 'T') || !digits(pos + 1, 2, d.hour) ||
        pos + 3 >= text.size() || text[pos + 3] != ':' || !digits(pos + 4, 2, d.minute)) {
      return false;
    }
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!digits(pos + 1, 2, d.second)) return false;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
      }
    }
    if (pos < text.size() && text[pos] == 'Z') ++pos;
    if (pos != text.size()) return false;
  }
  // Range errors such as month 13 or minute 60 give false rather than throwing.
  if (!isValidDateTime(d)) return false;
  out = d;
  return true;
}

void appendIsoDateTime(std::string& out, const DateTime& d) {
  char b[kIsoDateTimeLength];
  writeIsoDateTime(d, b);
  // Appends exactly kIsoDateTimeLength bytes; writeIsoDateTime writes no terminator.
  out.append(b, sizeof b);
}

// Writes YYYY-MM-DD HH:MM:SS into positions 0..18 of b, the year as two two-digit halves.
void writeIsoDateTime(const DateTime& d, char* b) {
  auto two = [&b](int at, int v) {
    b[at] = static_cast<char>('0' + v / 10 % 10);
    b[at + 1] = static_cast<char>('0' + v % 10);
  };
  two(0, d.year / 100);
  two(2, d.year % 100);
  b[4] = '-';
  two(5, d.month);
  b[7] = '-';
  two(8, d.day);
  b[10] = ' ';
  two(11, d.hour);
  b[13] = ':';
  two(14, d.minute);
  b[16] = ':';
  two(17, d.second);
}

DateFormat::DateFormat(std::string_view model) : model_(model) {
  struct Token {
    const char* text;
    Kind kind;
  };
  // Longest first, so that MONTH wins over MON and HH24 over HH.
  static constexpr Token kTokens[] = {
      {"SSSSS", Kind::SecondsOfDay}, {"MONTH", Kind::MonthName},
      {"YYYY", Kind::Year4},         {"RRRR", Kind::RoundYear4},
      {"HH24", Kind::Hour24},        {"HH12", Kind::Hour12},
      {"A.M.", Kind::MeridianDots},  {"P.M.", Kind::MeridianDots},
      {"YYY", Kind::Year3},          {"MON", Kind::MonthAbbr},
      {"DDD", Kind::DayOfYear},      {"DAY", Kind::DayName},
      {"YY", Kind::Year2},           {"RR", Kind::RoundYear2},
      {"MM", Kind::Month},           {"DD", Kind::Day},
      {"DY", Kind::DayAbbr},         {"HH", Kind::Hour12},
      {"MI", Kind::Minute},          {"SS", Kind::Second},
      {"AM", Kind::Meridian},        {"PM", Kind::Meridian},
      {"FM", Kind::FillMode},        {"FX", Kind::Exact},
      {"CC", Kind::Century},         {"WW", Kind::Week},
      {"FF", Kind::Fraction},        {"Y", Kind::Year1},
      {"D", Kind::DayOfWeek},        {"J", Kind::Julian},
      {"Q", Kind::Quarter},
  };
  std::size_t i = 0;
  while (i < model.size()) {
    char c = model[i];
    // A quoted run becomes one literal without its quotes, marked quoted so that parse must match
    // it exactly; an unclosed quote makes the model unrecognized.
    if (c == '"') {
      std::size_t end = model.find('"', i + 1);
      if (end == std::string_view::npos) {
        fail(kFormatNotRecognized, "date format not recognized: " + model_);
      }
      elements_.push_back({Kind::Literal, std::string(model.substr(i + 1, end - i - 1)), true});
      i = end + 1;
      continue;
    }
    // Any other non-alphanumeric character is a one-character separator literal.
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      elements_.push_back({Kind::Literal, std::string(1, c)});
      ++i;
      continue;
    }
    bool matched = false;
    for (const Token& token : kTokens) {
      std::string_view name = token.text;
      if (!startsWithNoCase(model.substr(i), name)) continue;
      Element e{token.kind, {}};
      // Case comes from the first two letters as written: MONTH gives Upper, Month gives Capital,
      // month gives Lower.
      bool firstUpper = std::isupper(static_cast<unsigned char>(model[i]));
      bool secondUpper =
          i + 1 < model.size() && std::isupper(static_cast<unsigned char>(model[i + 1]));
      e.letterCase = !firstUpper ? Case::Lower : (secondUpper ? Case::Upper : Case::Capital);
      i += name.size();
      // FF may be followed by one digit 1..9 giving its width; otherwise it is 6 digits.
      if (token.kind == Kind::Fraction) {
        e.width = 6;
        if (i < model.size() && model[i] >= '1' && model[i] <= '9') e.width = model[i++] - '0';
      }
      elements_.push_back(std::move(e));
      matched = true;
      break;
    }
    // Letters or digits that start no known token make the whole model unrecognized.
    if (!matched) fail(kFormatNotRecognized, "date format not recognized: " + model_);
  }
  planFixedLayout();
}

// Only YYYY, MM, DD, HH24, MI, SS and unquoted one-character separators qualify; any other element
// leaves fixedLayout_ empty, which turns the fast path off. YYYY-MM-DD HH24:MI:SS plans to
// fixedLength_ 19.
void DateFormat::planFixedLayout() {
  std::size_t at = 0;
  for (const Element& e : elements_) {
    int width = 0;
    switch (e.kind) {
      case Kind::Year4:
        width = 4;
        break;
      case Kind::Month:
      case Kind::Day:
      case Kind::Hour24:
      case Kind::Minute:
      case Kind::Second:
        width = 2;
        break;
      case Kind::Literal:
        if (e.quoted || e.literal.size() != 1) {
          fixedLayout_.clear();
          return;
        }
        break;
      default:
        fixedLayout_.clear();
        return;
    }
    fixedLayout_.push_back({e.kind, width, width == 0 ? e.literal[0] : '\0'});
    at += width == 0 ? 1 : static_cast<std::size_t>(width);
  }
  fixedLength_ = at;
}

// Fast path of parse, taken only when the text length equals the planned length exactly.
// Separators must match character for character and fields are all digits; ranges are left to the
// checks at the end of parse.
bool DateFormat::readFixedLayout(std::string_view text, DateTime& d) const {
  if (fixedLayout_.empty() || text.size() != fixedLength_) return false;
  // Writes into a copy and commits only after the whole text matched, so a failed attempt leaves d
  // untouched for the slow path.
  DateTime read = d;
  const char* p = text.data();
  for (const FixedField& f : fixedLayout_) {
    if (f.width == 0) {
      if (*p++ != f.literal) return false;
      continue;
    }
    int value = 0;
    for (const char* fieldEnd = p + f.width; p < fieldEnd; ++p) {
      if (*p < '0' || *p > '9') return false;
      value = value * 10 + (*p - '0');
    }
    switch (f.kind) {
      case Kind::Year4:
        read.year = value;
        break;
      case Kind::Month:
        read.month = value;
        break;
      case Kind::Day:
        read.day = value;
        break;
      case Kind::Hour24:
        read.hour = value;
        break;
      case Kind::Minute:
        read.minute = value;
        break;
      // Only Second remains among the kinds the plan allows.
      default:
        read.second = value;
        break;
    }
  }
  d = read;
  return true;
}

// Appends to out; nothing in out is cleared first.
void DateFormat::format(const DateTime& d, std::string_view language, std::string& out) const {
  // Padding starts on; each FM element switches it, so a second FM turns it back on.
  bool fill = true;
  bool it = italian(language);
  for (const Element& e : elements_) {
    switch (e.kind) {
      case Kind::Literal:
        out += e.literal;
        break;
      case Kind::FillMode:
        fill = !fill;
        break;
      case Kind::Exact:
        break;
      case Kind::Year4:
      case Kind::RoundYear4:
        appendPadded(out, d.year, 4, fill);
        break;
      case Kind::Year3:
        appendPadded(out, d.year % 1000, 3, fill);
        break;
      case Kind::Year2:
      case Kind::RoundYear2:
        appendPadded(out, d.year % 100, 2, fill);
        break;
      case Kind::Year1:
        appendPadded(out, d.year % 10, 1, fill);
        break;
      case Kind::Century:
        // Century as Oracle counts it: 2000 gives 20, 2001 gives 21.
        appendPadded(out, (d.year + 99) / 100, 2, fill);
        break;
      case Kind::Quarter:
        appendPadded(out, (d.month - 1) / 3 + 1, 1, fill);
        break;
      case Kind::Month:
        appendPadded(out, d.month, 2, fill);
        break;
      case Kind::MonthName: {
        std::string_view name = (it ? kItalianMonths : kEnglishMonths)[d.month - 1];
        appendCased(out, name, e.letterCase);
        // Month and day names pad with blanks to 9, the longest name in all four name tables.
        if (fill) out.append(9 - name.size(), ' ');
        break;
      }
      case Kind::MonthAbbr:
        appendCased(out, (it ? kItalianMonthAbbr : kEnglishMonthAbbr)[d.month - 1], e.letterCase);
        break;
      case Kind::Day:
        appendPadded(out, d.day, 2, fill);
        break;
      case Kind::DayOfYear:
        appendPadded(out, dayOfYear(d), 3, fill);
        break;
      case Kind::Week:
        // Week of year in 7-day blocks from January 1: day 8 is week 2.
        appendPadded(out, (dayOfYear(d) - 1) / 7 + 1, 2, fill);
        break;
      case Kind::DayName: {
        std::string_view name = (it ? kItalianDays : kEnglishDays)[dayOfWeekMondayFirst(d)];
        appendCased(out, name, e.letterCase);
        if (fill) out.append(9 - name.size(), ' ');
        break;
      }
      case Kind::DayAbbr:
        appendCased(out, (it ? kItalianDayAbbr : kEnglishDayAbbr)[dayOfWeekMondayFirst(d)],
                    e.letterCase);
        break;
      case Kind::DayOfWeek:
        appendPadded(out, dayOfWeekMondayFirst(d) + 1, 1, fill);
        break;
      case Kind::Hour24:
        appendPadded(out, d.hour, 2, fill);
        break;
      case Kind::Hour12:
        // Twelve-hour clock: hour 0 and 12 print 12, hour 13 prints 1.
        appendPadded(out, d.hour % 12 == 0 ? 12 : d.hour % 12, 2, fill);
        break;
      case Kind::Minute:
        appendPadded(out, d.minute, 2, fill);
        break;
      case Kind::Second:
        appendPadded(out, d.second, 2, fill);
        break;
      case Kind::SecondsOfDay:
        appendPadded(out, d.hour * 3600L + d.minute * 60L + d.second, 5, fill);
        break;
      case Kind::Fraction:
        // Writes width zeros, whatever the value of d.
        out.append(static_cast<std::size_t>(e.width), '0');
        break;
      case Kind::Meridian:
        appendCased(out, d.hour < 12 ? "AM" : "PM", e.letterCase);
        break;
      case Kind::MeridianDots:
        appendCased(out, d.hour < 12 ? "A.M." : "P.M.", e.letterCase);
        break;
      case Kind::Julian:
        appendPadded(out, daysFromCivil(d.year, d.month, d.day) + kJulianOf1970, 7, fill);
        break;
    }
  }
}

// Throws EngineError on the first problem, naming the text and, for layout mismatches, the model.
DateTime DateFormat::parse(std::string_view text, std::string_view language) const {
  // Year and month default to the current ones; the clock is read only when one is missing.
  DateTime now;
  bool nowRead = false;
  auto current = [&]() -> const DateTime& {
    if (!nowRead) {
      now = localNow();
      nowRead = true;
    }
    return now;
  };
  DateTime d;
  // -1 marks a year or month not given, filled from the clock after the walk; day defaults to 1.
  d.year = -1;
  d.month = -1;
  d.day = 1;
  int hour12 = -1;
  int meridian = -1;  // 0 AM, 1 PM
  long julian = -1;
  long secondsOfDay = -1;
  int dayOfYearValue = -1;
  bool it = italian(language);
  std::size_t pos = 0;
  // Text laid out exactly as a numeric model reads the same as below, in one pass.
  bool fixed = readFixedLayout(text, d);
  if (fixed) pos = text.size();
  // Built only for a message: parsing is on the import's hot path.
  struct Quoted {
    std::string_view text;
    operator std::string() const { return "\"" + std::string(text) + "\""; }
  } quoted{text};

  auto skipBlanks = [&] {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  };
  // A sign is allowed only for fields of 4 or more digits. Reading stops after maxDigits digits,
  // so fields may abut: DDMM reads 0102 as day 1, month 2. No digit at all is a non-numeric error.
  auto number = [&](int maxDigits, const char* what) -> long {
    skipBlanks();
    long value = 0;
    int count = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+') && maxDigits >= 4) {
      negative = text[pos++] == '-';
    }
    while (pos < text.size() && count < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos++] - '0');
      ++count;
    }
    if (count == 0) {
      fail(kNonNumeric, std::string("a non-numeric character was found where a numeric was "
                                    "expected (") +
                            what + ") in " + std::string(quoted));
    }
    return negative ? -value : value;
  };
  // Full names are tried before abbreviations so that MARCH is not taken as MAR with CH left over;
  // either form is accepted for either kind of element.
  auto name = [&](auto& full, auto& abbr, int& index) -> bool {
    skipBlanks();
    std::string_view rest = text.substr(pos);
    for (std::size_t k = 0; k < full.size(); ++k) {
      if (startsWithNoCase(rest, full[k])) {
        pos += std::string_view(full[k]).size();
        index = static_cast<int>(k);
        return true;
      }
    }
    for (std::size_t k = 0; k < abbr.size(); ++k) {
      if (startsWithNoCase(rest, abbr[k])) {
        pos += std::string_view(abbr[k]).size();
        index = static_cast<int>(k);
        return true;
      }
    }
    return false;
  };

  for (const Element& e :
       fixed ? std::span<const Element>() : std::span<const Element>(elements_)) {
    // Input that ends (trailing blanks aside) before the model does leaves the rest at default.
    if (text.find_first_not_of(' ', pos) == std::string_view::npos && e.kind != Kind::FillMode &&
        e.kind != Kind::Exact) {
      break;
    }
    switch (e.kind) {
      case Kind::FillMode:
      case Kind::Exact:
        break;
      case Kind::Literal:
        if (e.quoted) {
          // Quoted literals must match, ignoring case.
          if (!startsWithNoCase(text.substr(pos), e.literal)) {
            fail(kLiteralMismatch, "literal does not match format string: " + std::string(quoted) +
                                       " against " + model_);
          }
          pos += e.literal.size();
        } else if (!std::isalnum(static_cast<unsigned char>(text[pos]))) {
          // Punctuation matches any punctuation, as Oracle's TO_DATE does.
          ++pos;
        } else if (e.literal != " ") {
          // A letter where an unquoted separator is expected is a mismatch; a digit is left for
          // the next field, so a missing separator is tolerated. A blank in the model consumes
          // nothing when the text has no separator.
          if (std::isalpha(static_cast<unsigned char>(text[pos]))) {
            fail(kLiteralMismatch, "literal does not match format string: " + std::string(quoted) +
                                       " against " + model_);
          }
        }
        break;
      case Kind::Year4:
        d.year = static_cast<int>(number(4, "year"));
        break;
      case Kind::Year3:
        d.year = current().year / 1000 * 1000 + static_cast<int>(number(3, "year"));
        break;
      case Kind::Year1:
        d.year = current().year / 10 * 10 + static_cast<int>(number(1, "year"));
        break;
      case Kind::Year2:
      case Kind::RoundYear2:
      case Kind::RoundYear4: {
        // start is taken before number skips blanks and a sign, and the loop below strips those
        // again, so only digits are counted.
        std::size_t start = pos;
        long y = number(4, "year");
        std::size_t digits = pos - start;
        while (digits > 0 && !std::isdigit(static_cast<unsigned char>(text[start]))) {
          ++start;
          --digits;
        }
        // Years of one or two digits are completed from the clock; three or four are taken as
        // written.
        if (digits <= 2) {
          int thisYear = current().year;
          if (e.kind == Kind::Year2) {
            y += thisYear / 100 * 100;
          } else {
            // RR: the century that puts the year nearest to now (Oracle's 50-year rule).
            int century = thisYear / 100 * 100;
            int yearOfCentury = thisYear % 100;
            // With the clock at year 2060, RR reads 10 as 2110 and 75 as 2075; at 2030, it reads
            // 75 as 1975.
            if (yearOfCentury < 50 && y >= 50) century -= 100;
            if (yearOfCentury >= 50 && y < 50) century += 100;
            y += century;
          }
        }
        d.year = static_cast<int>(y);
        break;
      }
      case Kind::Century:
        // Century, quarter, week, day of week and fraction are read and checked for digits but do
        // not set the date.
        number(2, "century");
        break;
      case Kind::Quarter:
        number(1, "quarter");
        break;
      case Kind::Week:
        number(2, "week");
        break;
      case Kind::Month:
        d.month = static_cast<int>(number(2, "month"));
        break;
      case Kind::MonthName:
      case Kind::MonthAbbr: {
        int index = 0;
        bool found = it ? name(kItalianMonths, kItalianMonthAbbr, index)
                        : name(kEnglishMonths, kEnglishMonthAbbr, index);
        if (!found) fail(kBadMonth, "not a valid month: " + std::string(quoted));
        d.month = index + 1;
        break;
      }
      case Kind::Day:
        d.day = static_cast<int>(number(2, "day"));
        break;
      case Kind::DayOfYear:
        dayOfYearValue = static_cast<int>(number(3, "day of year"));
        break;
      case Kind::DayName:
      case Kind::DayAbbr: {
        int index = 0;
        // The day name is checked but its index never sets the date.
        bool found = it ? name(kItalianDays, kItalianDayAbbr, index)
                        : name(kEnglishDays, kEnglishDayAbbr, index);
        if (!found) fail(kLiteralMismatch, "not a valid day of the week: " + std::string(quoted));
        break;
      }
      case Kind::DayOfWeek:
        number(1, "day of week");
        break;
      case Kind::Hour24:
        d.hour = static_cast<int>(number(2, "hour"));
        break;
      case Kind::Hour12:
        hour12 = static_cast<int>(number(2, "hour"));
        break;
      case Kind::Minute:
        d.minute = static_cast<int>(number(2, "minute"));
        break;
      case Kind::Second:
        d.second = static_cast<int>(number(2, "second"));
        break;
      case Kind::SecondsOfDay:
        secondsOfDay = number(5, "seconds of day");
        break;
      case Kind::Fraction:
        number(e.width, "fraction of second");
        break;
      case Kind::Julian:
        julian = number(7, "julian day");
        break;
      case Kind::Meridian:
      case Kind::MeridianDots: {
        skipBlanks();
        std::string_view rest = text.substr(pos);
        if (startsWithNoCase(rest, "A.M.") || startsWithNoCase(rest, "P.M.")) {
          // Either meridian element accepts either form; meridian is 1 for PM.
          meridian = upperChar(rest[0]) == 'P';
          pos += 4;
        } else if (startsWithNoCase(rest, "AM") || startsWithNoCase(rest, "PM")) {
          meridian = upperChar(rest[0]) == 'P';
          pos += 2;
        } else {
          fail(kBadMeridian, "AM/A.M. or PM/P.M. required: " + std::string(quoted));
        }
        break;
      }
    }
  }
  // Anything but blanks left over means the model ended before the text did.
  skipBlanks();
  if (pos < text.size()) {
    fail(kFormatEndsEarly, "date format picture ends before converting entire input string: " +
                               std::string(quoted) + " against " + model_);
  }
  // A Julian day sets year, month and day outright, before the clock defaults, so those are not
  // read from the clock.
  if (julian >= 0) {
    if (julian < 1 || julian > 5373484)
      fail(kBadJulian, "julian date out of range: " + std::string(quoted));
    DateTime day = civilFromDays(julian - kJulianOf1970);
    d.year = day.year;
    d.month = day.month;
    d.day = day.day;
  }
  // The clock is read here only if no field gave a year or month.
  if (d.year == -1) d.year = current().year;
  if (d.month == -1) d.month = current().month;
  if (hour12 >= 0) {
    if (hour12 < 1 || hour12 > 12)
      fail(kBadHour12, "hour must be between 1 and 12: " + std::string(quoted));
    // 12 AM gives 0, 12 PM gives 12, 1 PM gives 13; with no meridian the hour is taken as AM. This
    // overrides any HH24 field.
    d.hour = hour12 % 12 + (meridian == 1 ? 12 : 0);
  }
  if (secondsOfDay >= 0) {
    if (secondsOfDay > 86399) {
      fail(kBadSecondsOfDay, "seconds in day must be between 0 and 86399: " + std::string(quoted));
    }
    // Seconds of day override the time fields: 3661 gives 01:01:01.
    d.hour = static_cast<int>(secondsOfDay / 3600);
    d.minute = static_cast<int>(secondsOfDay / 60 % 60);
    d.second = static_cast<int>(secondsOfDay % 60);
  }
  // The year is checked before the day-of-year step, which needs it for the leap test.
  if (d.year < 1 || d.year > 9999) {
    fail(kBadYear,
         "(full) year must be between -4713 and +9999, and not be 0: " + std::string(quoted));
  }
  if (dayOfYearValue >= 0) {
    int days = daysInMonth(d.year, 2) == 29 ? 366 : 365;
    if (dayOfYearValue < 1 || dayOfYearValue > days) {
      fail(kBadDay,
           "day of year must be between 1 and 365 (366 for leap year): " + std::string(quoted));
    }
    // Day of year overrides month and day: 60 is February 29 in a leap year and March 1 otherwise.
    DateTime day = civilFromDays(daysFromCivil(d.year, 1, 1) + dayOfYearValue - 1);
    d.month = day.month;
    d.day = day.day;
  }
  // The remaining checks run in order, and the first one out of range throws.
  if (d.month < 1 || d.month > 12) fail(kBadMonth, "not a valid month: " + std::string(quoted));
  if (d.day < 1 || d.day > daysInMonth(d.year, d.month)) {
    fail(kBadDay, "day of month must be between 1 and last day of month: " + std::string(quoted));
  }
  if (d.hour < 0 || d.hour > 23)
    fail(kBadHour24, "hour must be between 0 and 23: " + std::string(quoted));
  if (d.minute < 0 || d.minute > 59)
    fail(kBadMinute, "minutes must be between 0 and 59: " + std::string(quoted));
  if (d.second < 0 || d.second > 59)
    fail(kBadSecond, "seconds must be between 0 and 59: " + std::string(quoted));
  return d;
}

}  // namespace ocidb
