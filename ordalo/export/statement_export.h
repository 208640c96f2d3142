// Runs one statement on the connection and disposes of its result: a query's rows become lines
// of text (tab-separated, quoted delimited or fixed width) or statements executed one by one
// (-R); a PL/SQL block hands its return variables to the return-variable file.
// Oracle errors leave as Oci7::Exception, except those of a row executed under -R, which are
// logged.
#pragma once

#include <string>

namespace Oci7 {
class Connect;
}

namespace ordalo {

void runStatement(Oci7::Connect& connection, const std::string& statement);

}  // namespace ordalo
