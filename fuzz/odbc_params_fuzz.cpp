// Statement parameters through the real SQLite ODBC driver (an in-memory database): the input's
// first bytes choose the parameter's SQL type, value type and column size, the rest is the text
// given to setChar (or the bytes given to setBin). Whatever is described, a setter either takes
// the value or raises a usage error; a text or bytes value that executes is stored whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cg_odbc.h"
#include "fuzz_input.h"

namespace {

// SQL types (sql.h values) and value types (SQL_C_...) to choose from.
constexpr short kSqlTypes[] = {1, 12, -1, 4, 5, 8, 6, 7, 2, 3, 9, 11, -2, -3, -4, -11, -5, 99};
constexpr short kValueTypes[] = {1, 4, 8, -2, 9, 11, -11};
constexpr short kValueText = 1;
constexpr short kValueBinary = -2;

CGOdbcConnect& connection() {
  static std::unique_ptr<CGOdbcConnect> c = [] {
    auto made = std::make_unique<CGOdbcConnect>();
    made->connect("Driver=SQLite3;Database=:memory:;");
    made->executeUpdate("CREATE TABLE t (v)");
    return made;
  }();
  return *c;
}

struct Freed {
  void operator()(CGOdbcStmt* s) const { connection().freeStatement(s); }
};

template <class Call>
bool raises(Call call, bool* usage = nullptr) {
  try {
    call();
    return false;
  } catch (CGOdbcEx* e) {
    if (usage) *usage = e->isUsage();
    delete e;
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const short sqlType = kSqlTypes[data[0] % std::size(kSqlTypes)];
  const short valueType = kValueTypes[data[1] % std::size(kValueTypes)];
  const unsigned long columnSize = data[2] % 40;
  const std::string value(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::string text = value.substr(0, value.find('\0'));
  const bool binary = !value.empty() && value.front() == 'b';

  CGOdbcConnect& c = connection();
  c.executeUpdate("DELETE FROM t");
  std::unique_ptr<CGOdbcStmt, Freed> s(c.createStatement());
  s->prepare("INSERT INTO t (v) VALUES (?)");
  s->setParamNumber(1);
  s->bindParam(0, sqlType, valueType, static_cast<int>(columnSize), columnSize, 0);
  bool usage = false;
  bool refused = raises(
      [&] {
        if (binary) {
          s->setBin(0, value.data(), static_cast<int>(value.size()));
        } else {
          s->setChar(0, text.c_str());
        }
      },
      &usage);
  fuzz::require(!refused || usage, "a setter raises only usage errors");
  if (refused) return 0;
  if (raises([&] { s->execute(); })) return 0;

  // The stored value: a text or bytes parameter keeps all of it.
  const bool whole = (binary && valueType == kValueBinary) ||
                     (!binary && (valueType == kValueText || valueType == kValueBinary));
  if (!whole || (binary ? value.empty() : text.empty())) return 0;
  std::unique_ptr<CGOdbcStmt, Freed> check(
      c.executeSelect("SELECT length(CAST(v AS BLOB)) FROM t"));
  fuzz::require(check && check->first(), "the row was stored");
  const std::size_t expected = binary ? value.size() : text.size();
  fuzz::require(check->isNull(0) || check->getInt(0) == static_cast<int>(expected),
                "a value is stored whole, never cut");
  return 0;
}
