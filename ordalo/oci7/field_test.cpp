// Oci7::Field on its own: types and sizes, buffer lifetime, and the text and number conversions
// of values placed in the buffer as a fetch leaves them.
#include "oci7/field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "oci7/basic_exception.h"
#include "oci7/exception.h"

namespace {

using Oci7::Field;

// Puts bytes into a field's buffer the way a fetch does.
class LoadedField : public Field {
 public:
  using Field::Field;
  // Copies at most `size` bytes, so a source longer than the buffer is cut to it, then sets the
  // indicator and returned length as a fetch leaves them. For example, a 7-byte date loaded into
  // an integer field copies 4 bytes, because the type has already fixed the size at 4.
  void load(const void* bytes, std::size_t count, std::int16_t nullIndicator = 0,
            std::uint16_t length = 0) {
    // Acquiring only while no define or bind holds the buffer keeps useCount at one across
    // repeated loads. A second acquire would count another user of the same buffer.
    if (useCount == 0) acquire();
    std::memcpy(data, bytes, std::min<std::size_t>(count, static_cast<std::size_t>(size)));
    indicator = nullIndicator;
    returnedLength = length;
  }
  // Both helpers copy the native bytes of the value, which is the form integer and float fields
  // hold after a fetch.
  void loadInteger(std::int32_t value) { load(&value, sizeof value); }
  void loadDouble(double value) { load(&value, sizeof value); }
};

// Runs `action` and returns the usage error's text; fails when it throws anything else or nothing.
std::string usageErrorOf(const std::function<void()>& action) {
  // Oracle errors are caught first and turned into a text that matches no expected usage message.
  // That way a failing OCI call can never pass for a usage error.
  try {
    action();
  } catch (const Oci7::Exception& e) {
    return std::string("unexpected Oracle error: ") + e.getMessage();
  } catch (const Common::BasicException& e) {
    // The header states that usage errors always carry code 0.
    EXPECT_EQ(e.getCode(), 0);
    return e.getMessage();
  }
  // Reached only when `action` returned normally; this text differs from every expected message,
  // so the caller's check fails.
  return "no exception";
}

// Fixed types ignore the size given: integer becomes 4, float 8 and date 7 (a date given 8 still
// gets 7). String and long raw keep the size given.
TEST(FieldTypes, BufferSizeFollowsTheType) {
  struct Case {
    std::int32_t type;
    std::int32_t sizeGiven;
    std::int32_t sizeExpected;
  };
  const std::vector<Case> cases = {
      {Field::kInteger, 100, 4}, {Field::kFloat, 1, 8},     {Field::kString, 42, 42},
      {Field::kDate, 8, 7},      {Field::kLongRaw, 17, 17},
  };
  for (const Case& c : cases) {
    Field field(c.type, c.sizeGiven, Field::kNumericColumn);
    EXPECT_EQ(field.getType(), c.type);
    EXPECT_EQ(field.getSize(), c.sizeExpected) << "type " << c.type;
    EXPECT_EQ(field.getKind(), Field::kNumericColumn) << "type " << c.type;
  }
}

// -1 is also the type of a default field. The constructor refuses the same types that setType
// does.
TEST(FieldTypes, UnknownTypeIsRefusedButKept) {
  for (std::int32_t type : {1, 2, 8, 96, -1}) {
    Field field;
    EXPECT_EQ(usageErrorOf([&] { field.setType(type, 10, 2); }), "Unsupported datatype!")
        << "type " << type;
    EXPECT_EQ(field.getType(), type);
    EXPECT_EQ(field.getSize(), 10);
    EXPECT_EQ(field.getKind(), 2);
    std::string out;
    EXPECT_EQ(usageErrorOf([&] { Field(type, 10, 0); }), "Unsupported datatype!");
  }
}

// A default field has type -1, which matches no supported type, so setString on it is refused (see
// the usage error cases). setName(nullptr) leaves an empty name rather than a null pointer.
TEST(FieldTypes, NewFieldHasNoTypeNameOrBuffer) {
  Field field;
  EXPECT_EQ(field.getType(), -1);
  EXPECT_EQ(field.getSize(), 0);
  EXPECT_EQ(field.getKind(), 0);
  EXPECT_STREQ(field.getName(), "");
  EXPECT_EQ(field.getData(), nullptr);
  field.setName("PRICE");
  EXPECT_STREQ(field.getName(), "PRICE");
  field.setName(nullptr);
  EXPECT_STREQ(field.getName(), "");
}

// The value is stored first, so the copy's lack of a buffer shows that no value was taken.
// Precision and scale are reset to 0 even though they are part of the described column.
TEST(FieldTypes, CopyTakesTheDescriptionNotTheValue) {
  Field described(Field::kString, 42, Field::kNumericColumn);
  described.setName("AMOUNT");
  described.setPrecision(2, 1);
  described.setString("12,5");
  Field copy(described);
  EXPECT_EQ(copy.getType(), Field::kString);
  EXPECT_EQ(copy.getSize(), 42);
  EXPECT_EQ(copy.getKind(), Field::kNumericColumn);
  EXPECT_STREQ(copy.getName(), "AMOUNT");
  EXPECT_EQ(copy.getPrecision(), 0);
  EXPECT_EQ(copy.getScale(), 0);
  EXPECT_EQ(copy.getData(), nullptr);
  EXPECT_EQ(usageErrorOf([&] { copy.asString(); }), "Inaccessible data!");
}

TEST(FieldToString, ValuesOfEveryType) {
  struct Case {
    const char* label;
    std::function<void(LoadedField&)> fill;
    std::int32_t type;
    std::int32_t size;
    std::int16_t precision;
    const char* dateFormat;
    std::string expected;
  };
  const unsigned char lastSecondOf1999[7] = {119, 199, 12, 31, 24, 60, 59};
  const unsigned char leapDay2024[7] = {120, 124, 2, 29, 1, 1, 1};
  const unsigned char lastDayOf999[7] = {109, 199, 12, 31, 1, 1, 1};
  const unsigned char raw[3] = {0x00, 0xAB, 0x10};
  const std::string longFormat = "%Y" + std::string(75, '-');     // 79 characters written
  const std::string tooLongFormat = "%Y" + std::string(76, '-');  // 80: no room for the end
  // With precision 0 the expected float texts are as follows. Whole values have no decimals, even
  // 1e20 in full. 2.5 and -0.5 get two decimals. 1234.5678 gives "1234.57" and 0.00001 gives
  // "1e-05". A nonzero precision fixes the decimals: 3.14159 at 2 gives "3.14" and 7 at 1 gives
  // "7.0". A date with a null format, or with a text that does not fit in 80 characters with its
  // end, gives "". Raw text covers the returned length but never more than the buffer: 500 on a
  // 3-byte buffer gives all 3 bytes.
  const std::vector<Case> cases = {
      {"int zero", [](LoadedField& f) { f.loadInteger(0); }, 3, 4, 0, "", "0"},
      {"int negative", [](LoadedField& f) { f.loadInteger(-42); }, 3, 4, 0, "", "-42"},
      {"int max", [](LoadedField& f) { f.loadInteger(2147483647); }, 3, 4, 0, "", "2147483647"},
      {"float whole", [](LoadedField& f) { f.loadDouble(3.0); }, 4, 8, 0, "", "3"},
      {"float hundred", [](LoadedField& f) { f.loadDouble(100.0); }, 4, 8, 0, "", "100"},
      {"float one decimal", [](LoadedField& f) { f.loadDouble(2.5); }, 4, 8, 0, "", "2.50"},
      {"float negative tenth", [](LoadedField& f) { f.loadDouble(-0.5); }, 4, 8, 0, "", "-0.50"},
      {"float two decimals", [](LoadedField& f) { f.loadDouble(2.25); }, 4, 8, 0, "", "2.25"},
      {"float %g", [](LoadedField& f) { f.loadDouble(1234.5678); }, 4, 8, 0, "", "1234.57"},
      {"float tiny", [](LoadedField& f) { f.loadDouble(0.00001); }, 4, 8, 0, "", "1e-05"},
      {"float huge", [](LoadedField& f) { f.loadDouble(1e20); }, 4, 8, 0, "",
       "100000000000000000000"},
      {"float precision 2", [](LoadedField& f) { f.loadDouble(3.14159); }, 4, 8, 2, "", "3.14"},
      {"float precision 3", [](LoadedField& f) { f.loadDouble(2.5); }, 4, 8, 3, "", "2.500"},
      {"float precision 1 whole", [](LoadedField& f) { f.loadDouble(7); }, 4, 8, 1, "", "7.0"},
      {"text", [](LoadedField& f) { f.setString("caff\xe8 12,5"); }, 5, 20, 0, "", "caff\xe8 12,5"},
      {"empty text", [](LoadedField& f) { f.setString(""); }, 5, 20, 0, "", ""},
      {"date", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7, 0, "%d/%m/%Y %H:%M:%S",
       "31/12/1999 23:59:58"},
      {"date weekday and day of year", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7,
       0, "%a %j %w", "Fri 365 5"},
      {"leap day", [&](LoadedField& f) { f.load(leapDay2024, 7); }, 12, 7, 0,
       "%Y-%m-%d %H:%M:%S %a %j", "2024-02-29 00:00:00 Thu 060"},
      {"date format too long", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7, 0,
       "%Y----------------------------------------------------------------------------------", ""},
      {"date without format", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7, 0,
       nullptr, ""},
      {"two-digit year, percent sign", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7,
       0, "%y%% %d.%m %H%M%S", "99% 31.12 235958"},
      {"year before 1000", [&](LoadedField& f) { f.load(lastDayOf999, 7); }, 12, 7, 0,
       "%Y-%m-%d %H", "999-12-31 00"},
      {"date filling the text but its end", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); },
       12, 7, 0, longFormat.c_str(), "1999" + std::string(75, '-')},
      {"date one character too long", [&](LoadedField& f) { f.load(lastSecondOf1999, 7); }, 12, 7,
       0, tooLongFormat.c_str(), ""},
      {"raw", [&](LoadedField& f) { f.load(raw, 3, 0, 3); }, 24, 4, 0, "", "00AB10"},
      {"raw shorter than buffer", [&](LoadedField& f) { f.load(raw, 3, 0, 2); }, 24, 4, 0, "",
       "00AB"},
      {"raw empty", [&](LoadedField& f) { f.load(raw, 3, 0, 0); }, 24, 4, 0, "", ""},
      {"raw length past buffer", [&](LoadedField& f) { f.load(raw, 3, 0, 500); }, 24, 3, 0, "",
       "00AB10"},
  };
  for (const Case& c : cases) {
    LoadedField field(c.type, c.size, 0);
    // Scale stays 0 in every case; only precision varies.
    field.setPrecision(c.precision, 0);
    c.fill(field);
    // The output starts non-empty, so a toString that appended or left the string untouched would
    // show in the result.
    std::string out = "previous";
    field.toString(out, "<null>", c.dateFormat);
    EXPECT_EQ(out, c.expected) << c.label;
  }
}

// Size 8 is kept only by the types that take their size as given; integer, float and date replace
// it with their own.
TEST(FieldToString, NullOrNoBufferGivesTheNullText) {
  const unsigned char date[7] = {119, 199, 12, 31, 24, 60, 59};
  for (std::int32_t type : {3, 4, 5, 12, 24}) {
    LoadedField never(type, 8, 0);
    std::string out = "previous";
    never.toString(out, "NULL", "%Y");
    EXPECT_EQ(out, "NULL") << "never used, type " << type;

    LoadedField nulled(type, 8, 0);
    // The bytes are still copied, min(7, size) of them, but the -1 indicator alone makes the value
    // null. toString then gives the empty null text even for a date with a valid format.
    nulled.load(date, 7, -1);
    nulled.toString(out, "", "%Y");
    EXPECT_EQ(out, "") << "null, type " << type;
    EXPECT_EQ(nulled.asLong(), 0) << "null, type " << type;
  }
}

// The number is read from the front of the text. Leading blanks and a sign are accepted, reading
// stops at the first non-digit, and text without digits gives 0. Values out of range stop at the
// int32 limits, e.g. 99999999999 gives 2147483647.
TEST(FieldAsLong, LeadingNumberOfTheValue) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"12abc", 12},
      {"abc", 0},
      {"  -7", -7},
      {"+5 pezzi", 5},
      {"", 0},
      {"0012", 12},
      {"12,5", 12},
      {"-", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    // 32 bytes hold every case's text whole, so no result depends on the cut that setString makes.
    Field field(Field::kString, 32, 0);
    field.setString(c.text);
    EXPECT_EQ(field.asLong(), c.expected) << "text \"" << c.text << "\"";
  }
}

// Integers come back as stored. Floats are truncated toward zero (2.9 gives 2, -2.9 gives -2) and
// stop at the int32 maximum. Dates and raw values give 0 even when they hold data.
TEST(FieldAsLong, NumbersAndOtherTypes) {
  struct Case {
    const char* label;
    std::int32_t type;
    std::function<void(LoadedField&)> fill;
    std::int32_t expected;
  };
  const unsigned char date[7] = {119, 199, 12, 31, 24, 60, 59};
  const std::vector<Case> cases = {
      {"integer", 3, [](LoadedField& f) { f.loadInteger(-123456); }, -123456},
      {"float truncated", 4, [](LoadedField& f) { f.loadDouble(2.9); }, 2},
      {"negative float truncated", 4, [](LoadedField& f) { f.loadDouble(-2.9); }, -2},
      {"float too large", 4, [](LoadedField& f) { f.loadDouble(1e12); }, 2147483647},
      {"date", 12, [&](LoadedField& f) { f.load(date, 7); }, 0},
      {"raw", 24, [&](LoadedField& f) { f.load(date, 7, 0, 7); }, 0},
  };
  for (const Case& c : cases) {
    // Size 8 leaves the raw field large enough for all 7 loaded bytes; the other types fix their
    // own sizes.
    LoadedField field(c.type, 8, 0);
    c.fill(field);
    EXPECT_EQ(field.asLong(), c.expected) << c.label;
  }
}

// The messages are compared character for character, so changing any thrown text breaks these
// cases.
TEST(FieldUsageErrors, ExactTexts) {
  struct Case {
    const char* label;
    std::function<void()> action;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"asString without buffer", [] { Field(5, 10, 0).asString(); }, "Inaccessible data!"},
      {"asLong without buffer", [] { Field(3, 4, 0).asLong(); }, "Inaccessible data!"},
      {"asString of a number",
       [] {
         // The float field has a buffer, so the refusal comes from its type and not from a missing
         // buffer.
         LoadedField f(4, 8, 0);
         f.loadDouble(1);
         f.asString();
       },
       "Inconsistent convertation!"},
      {"setString of a date", [] { Field(12, 7, 0).setString("x"); }, "Inconsistent convertation!"},
      {"setString of a field without type", [] { Field().setString("x"); },
       "Inconsistent convertation!"},
      {"setType 1", [] { Field().setType(1, 10, 0); }, "Unsupported datatype!"},
  };
  for (const Case& c : cases) EXPECT_EQ(usageErrorOf(c.action), c.text) << c.label;
}

// The values are cut to size - 1 characters, leaving room for the terminator: "abcdef" in 4 bytes
// gives "abc", and "x" in 1 byte gives "". A null value gives "" from asString but is marked null.
TEST(FieldSetString, CutsToTheBufferAndMarksNull) {
  struct Case {
    const char* value;
    std::int32_t size;
    std::string expected;
    bool null;
  };
  const std::vector<Case> cases = {
      {"abcdef", 4, "abc", false}, {"abc", 4, "abc", false}, {"", 4, "", false},
      {nullptr, 4, "", true},      {"x", 1, "", false},
  };
  for (const Case& c : cases) {
    Field field(Field::kString, c.size, 0);
    // A ten-character value goes in first, so the byte check below can see whether setString
    // clears what a shorter value leaves behind.
    field.setString("0123456789");
    field.setString(c.value);
    const std::string label = c.value ? c.value : "(none)";
    EXPECT_EQ(field.asString(), c.expected) << label;
    EXPECT_EQ(field.isNull(), c.null) << label;
    // The rest of the buffer holds no trace of the longer value before.
    for (std::int32_t i = static_cast<std::int32_t>(c.expected.size()); i < c.size; ++i) {
      EXPECT_EQ(field.getData()[i], 0) << label << " byte " << i;
    }
    std::string out;
    // toString follows the null mark, not the buffer: a null field gives the null text even though
    // its bytes are all zero.
    field.toString(out, "<null>", "");
    EXPECT_EQ(out, c.null ? "<null>" : c.expected) << label;
  }
}

// setString allocates the buffer on its first call; later calls reuse the same buffer without
// counting another user.
TEST(FieldSetString, GivesTheFieldItsBufferOnce) {
  Field field(Field::kString, 8, 0);
  EXPECT_EQ(field.getUseCount(), 0);
  field.setString("a");
  const unsigned char* buffer = field.getData();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(field.getUseCount(), 1);
  field.setString("b");
  EXPECT_EQ(field.getUseCount(), 1);
  EXPECT_EQ(field.getData(), buffer);
}

}  // namespace
