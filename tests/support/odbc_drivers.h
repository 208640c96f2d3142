// ODBC connection strings of the real drivers the tests use: the SQLite ODBC driver on a file,
// and psqlODBC on the tests' PostgreSQL database (the login of ORDALO_TEST_PG).
#pragma once

#include <string>

namespace testsupport {

std::string sqliteOdbcString(const std::string& path);
// `password` replaces the login's password when given.
std::string postgresOdbcString(const std::string* password = nullptr);

}  // namespace testsupport
