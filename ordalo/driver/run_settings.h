// The process-wide run settings of ordalo, filled once from the command line.
#pragma once

#include <string>

namespace ordalo {

struct RunSettings {
  int verbose = 0;
  int logToFile = 0;
  int executeRows = 0;
  int quitLine = 0;
  int csvFormat = 0;
  int exportFormat = 0;
  int fixedWidth = 0;
  int noHeader = 0;
  int importMode = 0;
  int xmlImport = 0;
  int xlsImport = 0;
  int accessMode = 0;
  std::string accessName;
  std::string accessPassword;
  int scaleImport = 0;
  std::string scaleSource;
  int waitValue = 100;
  std::string xmlStartTag;
  std::string xlsFile;
  std::string templateFile;
  int templateInput = 0;
  int templateOutput = 0;
  int noXmlAttributes = 0;
  int createTable = 0;
  std::string dataFile;
  std::string headerFile;
  int headerGiven = 0;
  int skipFileHeader = 0;
  int noRecordCount = 0;
  int setGiven = 0;
  int envReferences = 0;
  std::string tableName;
  std::string connectString;
  std::string querySource;
  int truncateTable = 0;
  int toDataFunction = 0;
  std::string rejectFile;  // BAD=: where the imports copy every rejected record as it was read
  char delimiter = ';';
  std::string outputDateFormat = "%d/%m/%Y %H:%M:%S";
  std::string inputDateFormat = "DD/MM/YYYY HH24:MI:SS";
  int outputTarget = 0;  // 0 standard output, 1 output file, 2 Access table
};

// Fixed characters of the delimited formats.
constexpr char quoteChar = '"';
constexpr char escapeChar = '"';

constexpr int kOutputToStdout = 0;
constexpr int kOutputToFile = 1;
constexpr int kOutputToAccess = 2;

extern RunSettings settings;

}  // namespace ordalo
