// Loads the records of the delimited data file into the table named by TABLE=: the header
// record (or a header file) names the columns, the column variables add fixed values, each
// rejected record is logged ("riga <n>:...") and skipped. Oracle errors outside single records
// leave as Oci7::Exception.
#pragma once

namespace Oci7 {
class Connect;
}

namespace ordalo {

void runImport(Oci7::Connect& connection);

}  // namespace ordalo
