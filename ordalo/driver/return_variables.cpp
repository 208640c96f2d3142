#include "driver/return_variables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/messages.h"
#include "driver/text_helpers.h"
#include "oci7/field.h"

namespace ordalo {

namespace {

std::vector<std::string>& names() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

int declareReturnVariables(const std::string& text) {
  if (text.size() >= kReturnNamesBytes) return -1;
  std::vector<std::string> declared;
  std::size_t room = kReturnNamesBytes - 1;  // the list ends with an empty name
  for (auto token = nextToken(text, "#"); token; token = nextToken("#")) {
    verboseMessage("RETURN_var_tk: ", *token);
    if (token->size() + 1 > room) break;
    std::string name = *token;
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

std::string temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

// Appends to an existing or new regular file of this user, refusing links, pipes, devices and
// other owners' files. The name is known in advance, so anyone may have put something there:
// the open does not block on a pipe.
int openReturnFile(const std::string& path) {
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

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
  std::snprintf(name, sizeof name, "Ret%lX.TMP", static_cast<unsigned long>(processId) & 0xFFFFul);
  return temporaryDirectory() + name;
}

void writeReturnVariables() {
  if (returnCount() == 0) return;
  std::string path = returnFileName(static_cast<long>(getpid()));
  verboseMessage("RETURN_var_FILE: ", path);
  int fd = openReturnFile(path);
  if (fd < 0) {
    logMessage("Errore su Apertura:", path);
    verboseMessage("Errore su Apertura:", path);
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
  const char* data = lines.data();
  std::size_t left = lines.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written <= 0) break;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  ::close(fd);
}

}  // namespace ordalo
