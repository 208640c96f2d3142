#include "xmlimport/template_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/run_settings.h"
#include "driver/text_helpers.h"
#include "xml/xml_document.h"
#include "xmlimport/xml_settings.h"

namespace ordalo {

namespace {

constexpr const char* kScriptColumnType = "\t\t\t\t Varchar2(100),\n";

// A column of the script: a name that must be quoted is written in upper case, the name the
// import looks for, so that the table has the same column on every engine.
std::string scriptColumn(const std::string& name) {
  std::string sql = sqlColumnName(name);
  return sql == name ? sql : sqlColumnName(upperCased(name));
}

std::string reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

TemplateOutput::~TemplateOutput() {
  if (file_ != nullptr) {
    std::fclose(file_);
    unlink(tempPath_.c_str());
  }
}

bool TemplateOutput::open(const std::string& target, std::string& error) {
  struct stat st {};
  if (target.empty()) {
    error = "nome del file mancante";
    return false;
  }
  if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = target + ": non e' un file regolare";
    return false;
  }
  target_ = target;
  std::size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  tempPath_ = (slash == std::string::npos ? "./" : dir) + "." + base + ".XXXXXX";
  int fd = mkstemp(tempPath_.data());
  if (fd < 0) {
    error = reason(target);
    return false;
  }
  // mkstemp gives 0600; the template gets the usual permissions of a new file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "w");
  if (file_ == nullptr) {
    error = reason(target);
    ::close(fd);
    unlink(tempPath_.c_str());
    return false;
  }
  return true;
}

void TemplateOutput::line(const std::string& text) {
  if (file_ == nullptr) return;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
      std::fputc('\n', file_) == EOF) {
    failed_ = true;
  }
}

void TemplateOutput::writeParameterSection() {
  line("#===========parametri ===========#");
  line("#XML=");
  line("#NO_XML=");
  line("#NO_XML_ATTR=");
  line("#===========parametri ===========#");
}

void TemplateOutput::beginTableSection(const std::string& parentPath, const std::string& tag) {
  line("#==========" + parentPath + "/" + tag + "==========");
  line("#" + parentPath + "/" + tag + " Table= " + localName(tag));
  if (!tableScript_.empty()) tableScript_ += ");\n";
  tableScript_ += "create table " + localName(tag) + " (\n";
}

void TemplateOutput::describeElement(const std::string& parentPath, const xml::Element& element) {
  const std::string tag = element.tag();
  const std::string name = localName(tag);
  line(parentPath + "/" + tag + " field=" + name);
  tableScript_ += "\t" + scriptColumn(name) + kScriptColumnType;
  if (settings.noXmlAttributes) return;
  for (xml::Attribute a = element.firstAttribute(); a; a = a.next()) {
    line(parentPath + "/" + tag + "_#ATTR_" + a.name() + " field=" + tag + "_" + a.name());
    tableScript_ += "\t" + scriptColumn(tag + "_" + a.name()) + kScriptColumnType;
  }
}

void TemplateOutput::writeTableScript() {
  line("#================CREATE TABLE ===========");
  if (file_ != nullptr && std::fputs(tableScript_.c_str(), file_) == EOF) failed_ = true;
  line(");");
}

bool TemplateOutput::commit(std::string& error) {
  std::FILE* f = file_;
  file_ = nullptr;
  bool ok = !failed_ && std::fflush(f) == 0;
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    error = reason(target_);
  } else if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    error = reason(target_);
    ok = false;
  }
  if (!ok) unlink(tempPath_.c_str());
  return ok;
}

}  // namespace ordalo
