#include "xmlimport/xml_import.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/progress_line.h"
#include "driver/column_variables.h"
#include "driver/counters.h"
#include "driver/messages.h"
#include "driver/run_settings.h"
#include "driver/text_helpers.h"
#include "import/reject_file.h"
#include "import/value_expressions.h"
#include "oci7/array_cursor.h"
#include "oci7/auto_cursor.h"
#include "oci7/connect.h"
#include "oci7/exception.h"
#include "oci7/field.h"
#include "xml/xml_encoding.h"
#include "xmlimport/mapping_template.h"
#include "xmlimport/template_output.h"
#include "xmlimport/xml_record.h"
#include "xmlimport/xml_reject_document.h"
#include "xmlimport/xml_settings.h"
#include "xmlimport/xml_walker.h"

namespace ordalo {

namespace {

constexpr std::int32_t kMaxRowsPerFetch = 60;
constexpr std::int32_t kMaxFetchBytes = 32768;
constexpr std::size_t kMaxColumns = 1000;
// Rows sent to the database in one array execute; each row still succeeds or fails alone.
constexpr std::size_t kRowsPerBatch = 500;
// Rows with a longer value are executed alone, which bounds a batch's arrays to 8 MB a column.
constexpr std::size_t kMaxBatchedValueBytes = 16 * 1024;
constexpr int kNumericFlag = 0x80;

std::string summary(std::uint32_t read, std::uint32_t rejected) {
  char counts[96];
  std::snprintf(counts, sizeof counts, ":lette:%u; inserite:%u; errate:%u", read, read - rejected,
                rejected);
  return counts;
}

// Describes the table into `record` and returns the INSERT statement over all its columns.
std::string describeTable(Oci7::AutoCursor& cursor, XmlRecord& record) {
  // Variables are matched with the upper-case column names, as in the delimited import.
  upperCaseVariableNames();
  cursor.open();
  cursor.parse("SELECT * FROM " + settings.tableName);
  cursor.execute();
  if (static_cast<std::size_t>(cursor.getFieldCount()) > kMaxColumns) return {};
  tableColumns.clear();
  std::string columnList;
  std::string valueList;
  for (int i = 0; i < cursor.getFieldCount(); ++i) {
    const Oci7::Field* field = cursor.getField(i);
    std::string name = upperCased(field->getName());
    int typeCode = field->getType();
    if (field->getKind() == Oci7::Field::kNumericColumn) typeCode |= kNumericFlag;
    int variable = findVariable(name);
    std::string value =
        variable >= 0 ? variableValue(variable).value_or("") : ":C" + std::to_string(i);
    tableColumns.push_back(name);
    record.addColumn({name, typeCode, variable >= 0});
    if (i > 0) {
      columnList += ",";
      valueList += ",";
    }
    // A name that is no plain identifier is quoted as the database reports it.
    const std::string sqlName = sqlColumnName(name);
    columnList += sqlName == name ? name : sqlColumnName(field->getName());
    valueList += dateExpression(typeCode, value);
  }
  cursor.close(false);
  return "INSERT INTO " + settings.tableName + " (" + columnList + ") VALUES(" + valueList + ")";
}

// Undoes the run's DELETE and rows; a connection lost meanwhile has undone them on its own.
void rollbackQuietly(Oci7::Connect& connection) {
  if (!connection.isConnected()) return;
  try {
    connection.executeStatement("ROLLBACK");
  } catch (const Oci7::Exception&) {
  }
}

constexpr std::int32_t kTableMissing = 942;

}  // namespace

void runXmlImport(Oci7::Connect& connection) {
  Oci7::AutoCursor cursor(&connection, kMaxRowsPerFetch, kMaxFetchBytes, true);
  rowsRead = 0;

  MappingTemplate mapping;
  std::unique_ptr<TemplateOutput> output;
  if (settings.templateOutput) {
    output = std::make_unique<TemplateOutput>();
    std::string error;
    if (!output->open(settings.templateFile, error)) {
      // A template that cannot be written would leave the run with nothing to show.
      logMessage("Errore su Apertura:", error);
      verboseMessage("Errore su Apertura:", error);
      rowsRead = kFatalError;
      return;
    }
    output->writeParameterSection();
  } else if (settings.templateInput) {
    if (!mapping.readParameters(settings.templateFile)) {
      // Without its template the run would import nothing and still look successful.
      logMessage("Errore su Apertura:", settings.templateFile);
      verboseMessage("Errore su Apertura:", settings.templateFile);
      rowsRead = kFatalError;
      return;
    }
    mapping.open(settings.templateFile);
  }

  XmlRecord record;
  Oci7::ArrayCursor insertCursor(&connection, kRowsPerBatch);
  // A row holding a large value goes alone through a cursor of its own: a batch's bind arrays
  // are as wide as their widest value for every row of the batch.
  Oci7::ArrayCursor largeRowCursor(&connection, 1);
  std::string insert;
  console::ProgressLine progress(progressWanted(), "righe scritte");
  std::uint32_t batchFirstRow = 1;  // number of the first row of the pending batch
  // With BAD=: where each row of the pending batch began and where its values were read.
  struct RowOrigin {
    xml::Element start;
    std::vector<ValueSource> sources;
  };
  std::vector<RowOrigin> batchOrigins;
  XmlRejectDocument rejects;
  const XmlWalker* walking = nullptr;
  auto flush = [&](Oci7::ArrayCursor& batch) {
    std::vector<bool> failed(batch.pendingRows(), false);
    batch.executePending([&](std::size_t row, const Oci7::Exception& e) {
      logMessage("riga <" + std::to_string(batchFirstRow + row) + ">: ", e.getMessage());
      ++rowsRejected;
      failed[row] = true;
      if (row < batchOrigins.size()) {
        rejects.addRow(batchOrigins[row].start, batchOrigins[row].sources);
      }
    });
    batchOrigins.clear();
    if (settings.verbose) {
      for (bool f : failed) {
        if (!f) verboseMessage("Write:");
      }
    }
    batchFirstRow = rowsRead + 1;
  };
  auto writeRecord = [&] {
    RowOrigin origin;
    if (!settings.rejectFile.empty() && walking != nullptr) {
      origin = {walking->rowStart(), record.rowSources()};
    }
    const std::vector<std::string>& row = record.takeRow();
    const bool large = std::any_of(row.begin(), row.end(), [](const std::string& value) {
      return value.size() > kMaxBatchedValueBytes;
    });
    if (large) {
      flush(insertCursor);  // the rows before it keep their order and numbers
      if (!largeRowCursor.isOpened()) {
        largeRowCursor.open();
        largeRowCursor.prepare(insert, record.placeholders());
      }
      largeRowCursor.addRow(row);
      if (!settings.rejectFile.empty()) batchOrigins.push_back(std::move(origin));
      ++rowsRead;
      flush(largeRowCursor);
    } else {
      insertCursor.addRow(row);
      if (!settings.rejectFile.empty()) batchOrigins.push_back(std::move(origin));
      ++rowsRead;
      if (insertCursor.full()) flush(insertCursor);
    }
    progress.update(rowsRead);
  };

  XmlWalker walker(mapping, record, output.get(), writeRecord);
  walking = &walker;
  // The rows of the pending batch keep their elements, for the reject file.
  walker.holdElements(
      [&](std::vector<xml::Element>& held) {
        for (const RowOrigin& origin : batchOrigins) {
          held.push_back(origin.start);
          for (const ValueSource& source : origin.sources) held.push_back(source.element);
        }
        return batchOrigins.empty() ? xml::Element() : batchOrigins.front().start;
      },
      !settings.rejectFile.empty());
  // The whole document is read, and refused when it cannot be, before the table is touched.
  if (!walker.openDocument(settings.dataFile)) return;

  // A template output run describes a document whose table may not exist yet.
  bool describeOnly = output != nullptr && settings.tableName.empty();
  bool described = false;
  if (output != nullptr && !describeOnly) {
    try {
      insert = describeTable(cursor, record);
      described = true;
    } catch (const Oci7::Exception& e) {
      if (e.getCode() != kTableMissing) throw;
      if (cursor.isOpened()) cursor.close(true);
      describeOnly = true;
    }
  }
  if (describeOnly) walker.describeOnly();
  if (!settings.tableName.empty()) logMessage(">>", settings.tableName + ":");

  try {
    if (settings.truncateTable && !describeOnly) {
      cursor.open();
      cursor.parse("DELETE " + settings.tableName);
      cursor.execute();
      cursor.close(false);
    }
    if (!describeOnly) {
      if (!described) insert = describeTable(cursor, record);
      if (insert.empty()) {
        logMessage("ERRORE:troppe colonne; limite max ammesso: 1000;");
        rollbackQuietly(connection);
        rowsRead = kFatalError;
        return;
      }
      verboseMessage(insert);
      insertCursor.open();
      insertCursor.prepare(insert, record.placeholders());
    }

    rowsRead = 0;
    rowsRejected = 0;
    walker.walk(0, "");
    verboseMessage("=====INSERT==========");
    if (output) output->writeTableScript();
    if (record.pending()) writeRecord();
    if (!describeOnly) {
      flush(insertCursor);
      insertCursor.close(false);
    }
    progress.finish();
    if (largeRowCursor.isOpened()) largeRowCursor.close(false);
  } catch (...) {
    // A document is loaded whole or not at all: what the run sent is taken back, so the
    // counters tell what was read and none of it stays in the table.
    rollbackQuietly(connection);
    throw;
  }

  // The refused rows as one document of their own, beside any earlier run's.
  std::string rejectNote;
  if (!rejects.empty()) {
    const std::string path = freeRejectPath(settings.rejectFile);
    std::string error;
    // In the document's own character set, or in UTF-8 when a value has no form there.
    const std::string& encoding = walker.document().declaredEncoding();
    std::string text;
    if (!xml::encodeText(rejects.text(encoding), encoding, text)) text = rejects.text("UTF-8");
    if (writeRejectFile(path, text, error)) {
      rejectNote = "; scarti:" + path;
    } else {
      logMessage("Errore su Scrittura:", error);
      verboseMessage("Errore su Scrittura:", error);
    }
  }
  if (!settings.tableName.empty()) {
    logMessage(settings.tableName, summary(rowsRead, rowsRejected) + rejectNote);
  }
  if (output) {
    std::string error;
    if (!output->commit(error)) {
      logMessage("Errore su scrittura:", error);
      verboseMessage("Errore su scrittura:", error);
      rowsRead = kFatalError;
      return;
    }
  }
  if (rowsRejected != 0) rowsRead = kRejectedRecords;
}

}  // namespace ordalo
