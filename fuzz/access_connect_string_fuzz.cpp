// The Access connection string: the input's lines are the connection template (as
// ORDALO_MDB_CONNECT gives it, the Access driver's own when empty), the .mdb path and the
// password. A path or password that is not refused never changes which keywords the string
// holds, and the refusal never shows the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "odbc/access_link.h"

namespace {

// The keyword of each ";"-separated part, as the drivers read a connection string; a part whose
// keyword holds a placeholder gets an empty one (the template's writer chose it).
std::vector<std::string> keywords(const std::string& text, bool isTemplate) {
  std::vector<std::string> keys;
  for (const std::string& part : fuzz::splitParts(text, ';')) {
    std::string key = part.substr(0, part.find('='));
    if (isTemplate && key.find("${") != std::string::npos) key.clear();
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\n');
  const std::string& templ = fuzz::part(parts, 0);
  const std::string& path = fuzz::part(parts, 1);
  const std::string& password = fuzz::part(parts, 2);
  if (templ.find('\0') != std::string::npos) return 0;  // no environment value holds one
  setenv(ordalo::kAccessConnectVariable, templ.c_str(), 1);

  std::string refused = ordalo::refusedConnectionValue(path, password);
  if (!refused.empty()) {
    bool pathRefused = refused.rfind("il nome del file", 0) == 0;
    fuzz::require(pathRefused || password.empty() || refused.find(password) == std::string::npos,
                  "a refused password is not shown");
    return 0;
  }
  fuzz::require(path.find_first_of(";{}") == std::string::npos &&
                    password.find_first_of(";{}") == std::string::npos,
                "a value with ; or braces is refused");
  std::string built = ordalo::accessConnectionString(path, password);
  std::string shape = ordalo::accessConnectionString("p", "w");
  std::vector<std::string> want = keywords(
      ordalo::accessDefaultDriver() ? shape
                                    : std::string(std::getenv(ordalo::kAccessConnectVariable)),
      true);
  std::vector<std::string> got = keywords(built, false);
  fuzz::require(got.size() == want.size(), "no value adds or ends a keyword");
  for (std::size_t i = 0; i < want.size(); ++i) {
    fuzz::require(want[i].empty() || got[i] == want[i],
                  "every keyword stays as the template has it");
  }
  return 0;
}
