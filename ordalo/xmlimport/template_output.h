// The file a template output run writes: the parameter section, the mapping lines of the
// elements the walk describes, and a CREATE TABLE script built alongside and appended at the
// end. The file is written beside its target and takes its place only when committed; until
// then (or when the run fails) the target is left as it was.
#pragma once

#include <string>

#include "files/output_file.h"

namespace xml {
class Element;
}

namespace ordalo {

class TemplateOutput {
 public:
  TemplateOutput() = default;
  TemplateOutput(const TemplateOutput&) = delete;
  TemplateOutput& operator=(const TemplateOutput&) = delete;

  // Creates the new file beside `target`; false, with the reason in `error`, when it cannot be
  // created or `target` exists and is not a regular file.
  bool open(const std::string& target, std::string& error);
  void writeParameterSection();
  // A new table for the element `tag` under `parentPath`: its header lines, its script section.
  void beginTableSection(const std::string& parentPath, const std::string& tag);
  // The mapping lines and script columns of a leaf element and of its attributes
  // (the attributes unless they are switched off).
  void describeElement(const std::string& parentPath, const xml::Element& element);
  // The script, after the mapping lines.
  void writeTableScript();
  // Moves the file over the target; false, with the reason in `error`, when a write failed.
  bool commit(std::string& error);

 private:
  void line(const std::string& text);

  files::OutputFile file_;
  std::string tableScript_;
};

}  // namespace ordalo
