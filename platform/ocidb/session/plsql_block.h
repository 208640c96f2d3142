// The PL/SQL subset the session layer runs itself: a BEGIN ... END; block read as a sequence
// of steps. parseBlock throws EngineError 6550 naming the first construct it does not support.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ocidb {

struct BlockStep {
  enum class Kind {
    Null,           // NULL;
    Assign,         // :target := expression      (sql: SELECT expression)
    SelectInto,     // SELECT ... INTO :a, :b ... (sql: the query without its INTO clause)
    OutputEnable,   // dbms_output.enable[(size)]
    OutputDisable,  // dbms_output.disable
    PutLine,        // dbms_output.put_line(expression) (sql: SELECT expression)
    DbVersion,      // dbms_utility.db_version(:version, :compatibility)
    Commit,
    Rollback,
    Sql,  // any other SQL statement, run as it stands
  };
  Kind kind = Kind::Null;
  std::string sql;
  std::vector<std::string> targets;  // upper-case placeholder names without ":"
};

bool isBlock(std::string_view sql);  // starts with BEGIN or DECLARE
std::vector<BlockStep> parseBlock(std::string_view block);

}  // namespace ocidb
