// The XML import run (XML= on the command line): the document named by FILE= into the table
// named by TABLE=, one row per repeated group, through an optional mapping template; or, with
// OUT_TEMPLATE=, a mapping template and CREATE TABLE script describing the document. Rows the
// database refuses are logged ("riga <n>: ...") and counted; the counters carry the outcome.
// Oracle errors outside single rows, and a document the reader cannot read whole, leave as
// exceptions for the run driver; the document is read before the table is touched, and what
// the run wrote is rolled back when it fails after that.
#pragma once

namespace Oci7 {
class Connect;
}

namespace ordalo {

void runXmlImport(Oci7::Connect& connection);

}  // namespace ordalo
