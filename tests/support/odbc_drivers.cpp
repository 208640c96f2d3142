/*
 * Builds the ODBC connect strings the tests hand to ordalo: a fixed SQLite driver string around a
 * file path, and a PostgreSQL driver string filled from the libpq login that postgresConninfo
 * returns.
 */
#include "odbc_drivers.h"

#include <map>
#include <sstream>

#include "test_support.h"

namespace testsupport {

std::string sqliteOdbcString(const std::string& path) {
  return "Driver=SQLite3;Database=" + path + ";";
}

std::string postgresOdbcString(const std::string* password) {
  // The libpq login is key=value pairs separated by blanks, without quoting.
  std::map<std::string, std::string> login;
  std::istringstream words(postgresConninfo());
  std::string word;
  // Words without '=' are skipped and a repeated key keeps its last value; a key the login lacks
  // reads as empty through operator[], so a login without a port gives "Port=;".
  while (words >> word) {
    auto equals = word.find('=');
    if (equals != std::string::npos) login[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return "Driver=PostgreSQL ANSI;Server=" + login["host"] + ";Port=" + login["port"] +
         ";Database=" + login["dbname"] + ";UID=" + login["user"] +
         ";PWD=" + (password ? *password : login["password"]) + ";";
}

}  // namespace testsupport
