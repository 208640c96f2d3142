// The Access link of ordalo: one process-wide ODBC connection to an .mdb file (MDB=, FILE=,
// PWD=), the source query whose rows become delimited records for the import, and the
// statement the export inserts its rows with. Wrapper errors are caught here and turned into
// log lines and counters; none leaves these operations.
#pragma once

#include <string>
#include <vector>

class CGOdbcConnect;
class CGOdbcStmt;

namespace ordalo {

// Environment variable that replaces the template of the Access connection string. Its
// placeholders ${path} and ${password} stand for the .mdb file and PWD=.
constexpr const char* kAccessConnectVariable = "ORDALO_MDB_CONNECT";

// The process-wide connection, and the statement of the source query or of the export.
CGOdbcConnect& mdbConnection();
CGOdbcStmt*& mdbStatement();
bool mdbConnected();

// Whether the connection string is the Access driver's own (no ORDALO_MDB_CONNECT).
bool accessDefaultDriver();
// Why the path or the password cannot be put into a connection string (";", braces, control
// characters: they would end, open or quote a keyword, which drivers read differently); empty
// when both can. The message never holds the password.
std::string refusedConnectionValue(const std::string& path, const std::string& password);
// Why `path` is no Access file the driver can open (missing, a folder, unreadable, another
// kind of file); empty when it looks like one.
std::string accessFileProblem(const std::string& path);
// The connection string for `path` and the password: the template with its placeholders
// filled as they are. Only for values refusedConnectionValue accepts.
std::string accessConnectionString(const std::string& path, const std::string& password);

// Connects to the file; 0, or -1 after logging "connection error:" with the file and the
// reason (a refused value is not handed to the driver at all).
int mdbConnect(const std::string& path);
// Runs the source query (the query file MDB= names, else the whole table); 0, or -1 after
// logging "Errore:". A failure leaves the source without records.
int mdbOpenQuery();
// Reads a query file into the query text; -1 when it cannot be opened.
int loadQueryFile(const std::string& path);
// The Access branch of the import's readNextRecord: the header record first, then one record
// per row. false at the end, or after an error (then rowsRead is -1).
bool mdbReadNextRecord(std::string& record);
bool mdbHeaderRecord(std::string& record);
// Closes the connection when one was opened.
void mdbClose();

// The export's side: prepares the INSERT of `columnCount` values on mdbStatement, whose values
// are bound as parameters, so that no value can change the statement. Raises CGOdbcEx*.
void mdbPrepareInsert(const std::string& statement, int columnCount);
// Executes the prepared INSERT with the row's values (texts that live until it returns).
void mdbInsertRow(const std::vector<std::string>& values);

}  // namespace ordalo
