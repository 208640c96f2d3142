// Errors of the PostgreSQL engine: the one place where libpq failures become EngineError, with
// the Oracle number for the SQLSTATE (1017, 942, 904, 1, 1400, 1722, 1861, 12899, ...) and the
// server's own text on one line. Nothing here throws except the throw... helpers.
#pragma once

#include <string>
#include <string_view>

#include "ocidb/dialect/postgres/pg_sqlstate.h"
#include "ocidb/engine.h"
#include "ocidb/oracle_errors.h"

typedef struct pg_result PGresult;

namespace ocidb::pg {

// The error a failed result reports ("ERROR:  42P01: relation ... does not exist").
EngineError errorFromResult(const PGresult* result);

// The error of a failed logon, from libpq's message built with verbose error fields (it holds
// the SQLSTATE when the server answered). A logon refused by the server gives 1017.
EngineError errorFromLogon(std::string_view verboseMessage, bool serverAnswered);

// The connection is gone: 3113 with libpq's text.
EngineError connectionLost(std::string_view libpqMessage);

}  // namespace ocidb::pg
