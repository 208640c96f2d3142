/*
 * Writes the template output file through files::OutputFile while building the CREATE TABLE script
 * in memory. The parameter section comes first. Each table's header lines and each element's
 * mapping lines then go straight to the file as their columns join tableScript_, and
 * writeTableScript appends the whole script once at the end. line() writes only while the file is
 * open, so after a failed open every call does nothing.
 */
#include "xmlimport/template_output.h"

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

}  // namespace

bool TemplateOutput::open(const std::string& target, std::string& error) {
  return file_.open(target, {}, &error);
}

void TemplateOutput::line(const std::string& text) {
  if (file_.isOpen()) file_.write(text + "\n");
}

void TemplateOutput::writeParameterSection() {
  // Written commented out, so a template read back applies no parameter until the '#' is removed.
  line("#===========parametri ===========#");
  line("#XML=");
  line("#NO_XML=");
  line("#NO_XML_ATTR=");
  line("#===========parametri ===========#");
}

void TemplateOutput::beginTableSection(const std::string& parentPath, const std::string& tag) {
  line("#==========" + parentPath + "/" + tag + "==========");
  line("#" + parentPath + "/" + tag + " Table= " + localName(tag));
  // Closes the previous table's statement; the first table has none before it, and
  // writeTableScript closes the last.
  if (!tableScript_.empty()) tableScript_ += ");\n";
  tableScript_ += "create table " + localName(tag) + " (\n";
}

void TemplateOutput::describeElement(const std::string& parentPath, const xml::Element& element) {
  const std::string tag = element.tag();
  const std::string name = localName(tag);
  // The key before field= is the path findColumn looks up (parent path, "/", tag); the column is
  // the tag's local name.
  line(parentPath + "/" + tag + " field=" + name);
  tableScript_ += "\t" + scriptColumn(name) + kScriptColumnType;
  if (settings.noXmlAttributes) return;
  for (xml::Attribute a = element.firstAttribute(); a; a = a.next()) {
    // The attribute key keeps the full tag, prefix included, in the tag_#ATTR_name form
    // findAttributeColumns looks for.
    line(parentPath + "/" + tag + "_#ATTR_" + a.name() + " field=" + tag + "_" + a.name());
    tableScript_ += "\t" + scriptColumn(tag + "_" + a.name()) + kScriptColumnType;
  }
}

void TemplateOutput::writeTableScript() {
  line("#================CREATE TABLE ===========");
  if (file_.isOpen()) file_.write(tableScript_);
  line(");");
}

bool TemplateOutput::commit(std::string& error) {
  return file_.commit(&error);
}

}  // namespace ordalo
