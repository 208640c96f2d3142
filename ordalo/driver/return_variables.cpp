/*
 * Keeps the names a script declares for return values and writes them, with their values, to a
 * temporary file named from the process id. declareReturnVariables replaces the name list from a
 * '#'-separated text, within a fixed byte budget and a maximum count. returnField hands out one
 * string field per slot to hold the values. writeReturnVariables pairs each name with the field of
 * the same index as name=value lines, stopping at the first empty name.
 */
#include "driver/return_variables.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/messages.h"
#include "driver/text_helpers.h"
#include "files/output_file.h"
#include "oci7/field.h"

namespace ordalo {

namespace {

std::vector<std::string>& names() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

int declareReturnVariables(const std::string& text) {
  // A text as long as the whole budget is refused and the previous list stays in place.
  if (text.size() >= kReturnNamesBytes) return -1;
  std::vector<std::string> declared;
  // Each kept name costs its length plus one; the first token that does not fit ends the list, so
  // later tokens are dropped even when shorter.
  std::size_t room = kReturnNamesBytes - 1;  // the list ends with an empty name
  for (auto token = nextToken(text, "#"); token; token = nextToken("#")) {
    verboseMessage("RETURN_var_tk: ", *token);
    if (token->size() + 1 > room) break;
    std::string name = *token;
    // A leading ':' is dropped, so ":A#B" declares A and B.
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    room -= name.size() + 1;
    declared.push_back(name);
    if (declared.size() == kMaxReturnVariables) break;
  }
  names() = std::move(declared);
  verboseMessage("RETURN_var_num: ", std::to_string(names().size()));
  return 0;
}

const std::vector<std::string>& returnNames() {
  return names();
}

int returnCount() {
  return static_cast<int>(names().size());
}

void clearReturnVariables() {
  names().clear();
}

namespace {

constexpr int kReturnFieldCount = 6;
constexpr int kReturnValueBytes = 2048;

// Only its caller should read what a script hands back.
constexpr mode_t kReturnFileMode = 0600;

}  // namespace

Oci7::Field& returnField(int index) {
  static std::array<std::unique_ptr<Oci7::Field>, kReturnFieldCount> fields = [] {
    std::array<std::unique_ptr<Oci7::Field>, kReturnFieldCount> made;
    for (auto& f : made) {
      f = std::make_unique<Oci7::Field>(Oci7::Field::kString, kReturnValueBytes,
                                        Oci7::Field::kOrdinaryColumn);
    }
    return made;
  }();
  return *fields.at(static_cast<std::size_t>(index));
}

std::string returnFileName(long processId) {
  char name[16];
  // Only the low 16 bits of the process id go into the name, in hex, so at most four digits fill
  // the 16-byte buffer.
  std::snprintf(name, sizeof name, "Ret%lX.TMP", static_cast<unsigned long>(processId) & 0xFFFFul);
  std::string dir = files::temporaryDirectory();
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

void writeReturnVariables() {
  if (returnCount() == 0) return;
  std::string path = returnFileName(static_cast<long>(getpid()));
  verboseMessage("RETURN_var_FILE: ", path);
  // The name is known in advance, so anyone may have put something there: the file is opened
  // as AppendFile opens one, never through a link and only when it is a regular file of ours.
  files::AppendFile file;
  std::string error;
  if (!file.open(path, kReturnFileMode, &error)) {
    logMessage("Errore su Apertura:", error);
    verboseMessage("Errore su Apertura:", error);
    return;
  }
  std::string lines;
  for (int i = 0; i < returnCount() && !names()[i].empty(); ++i) {
    const std::string& name = names()[i];
    verboseMessage("ReturnVar_Scrivi:", name);
    std::string value;
    returnField(i).toString(value, "", "");
    verboseMessage("ReturnVar_val:", value);
    lines += name + "=" + value + "\n";
  }
  if (!file.append(lines, &error) || !file.close(&error)) {
    logMessage("Errore su Scrittura:", error);
    verboseMessage("Errore su Scrittura:", error);
  }
}

}  // namespace ordalo
