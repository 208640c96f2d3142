// The loadable SQLite module of the Oracle-style functions, for a connection that SQLite's ODBC
// driver opens (it loads the module named by LoadExt=). Each connection gets its own function
// context, deleted with the connection; OCIDB_SESSION_FORMATS hands it the session's formats.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <string>

#include "ocidb/sqlite/sqlite_functions.h"

namespace {

std::string textArgument(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string();
}

// OCIDB_SESSION_FORMATS(decimal, group, date format, language, utf8)
void sessionFormats(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* context = static_cast<ocidb::OracleFunctionContext*>(sqlite3_user_data(ctx));
  std::string decimal = textArgument(argv[0]);
  std::string group = textArgument(argv[1]);
  if (decimal.size() != 1 || group.size() != 1) {
    sqlite3_result_error(ctx, "ORA-12705: invalid numeric characters", -1);
    return;
  }
  context->formats.decimalChar = decimal[0];
  context->formats.groupChar = group[0];
  context->formats.dateFormat = textArgument(argv[2]);
  context->formats.language = textArgument(argv[3]);
  context->utf8 = sqlite3_value_int(argv[4]) != 0;
  sqlite3_result_int(ctx, 1);
}

void deleteContext(void* context) {
  delete static_cast<ocidb::OracleFunctionContext*>(context);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(
    sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  auto* context = new ocidb::OracleFunctionContext();
  int rc = sqlite3_create_function_v2(db, "OCIDB_SESSION_FORMATS", 5, SQLITE_UTF8, context,
                                      sessionFormats, nullptr, nullptr, deleteContext);
  if (rc != SQLITE_OK) {
    delete context;
    return rc;
  }
  rc = ocidb::registerOracleFunctions(db, context);
  if (rc != SQLITE_OK && errorMessage) {
    *errorMessage = sqlite3_mprintf("the Oracle-style functions could not be registered: %s",
                                    sqlite3_errstr(rc));
  }
  return rc;
}
