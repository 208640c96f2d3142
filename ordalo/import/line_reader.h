// The record being imported and the sources that fill it: the lines of the data file (blank
// lines skipped) and the first line of a header file; `nextField` splits the record into fields
// with the quoting of the delimited layout (doubled quotes, backslash-n and backslash-r).
#pragma once

#include <cstdint>
#include <string>

namespace ordalo {

// The record being split, and the position of the next character the splitter has not used.
extern std::string currentRecord;
extern std::size_t readPosition;

// Opens the data file for the record loop; false when it cannot be read (the source then
// simply gives no record). The file stays open until `closeDataFile`.
bool openDataFile(const std::string& path);
void closeDataFile();

// Stores the next non-blank line of the data file, or with MDB= the next record of the Access
// source; false at its end (record left empty).
bool readNextRecord();
// The bytes of the last line read, line end included, exactly as they stand in the file; for
// an Access source the record as built, with a line feed.
std::string currentRecordAsRead();
// How far the data file has been read, in bytes.
std::uint64_t dataFileOffset();
// Stores the first line of the header file; false when the file has no line or cannot be read.
bool readHeaderLine(const std::string& headerPath);
// The next field of the record into `field`; false (and an empty `field`) when none is left.
bool nextField(std::string& field);

}  // namespace ordalo
