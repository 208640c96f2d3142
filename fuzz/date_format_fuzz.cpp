// Oracle date format models and date texts: the input's lines are a model, a date text and a
// language. The model is compiled, formats a few dates and reads the text; whatever reads must be
// a valid date. The text is also read as ISO text, and its first seven bytes as a 7-byte date.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "ocidb/session/date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzz::splitParts(fuzz::asText(data, size), '\n');
  const std::string& model = fuzz::part(parts, 0);
  const std::string& text = fuzz::part(parts, 1);
  const std::string& language = fuzz::part(parts, 2);

  try {
    ocidb::DateFormat format(model);
    static const ocidb::DateTime kDates[] = {
        {1, 1, 1, 0, 0, 0}, {2024, 2, 29, 13, 5, 9}, {9999, 12, 31, 23, 59, 59}};
    std::string out;
    for (const ocidb::DateTime& d : kDates) {
      out.clear();
      format.format(d, language, out);
    }
    try {
      ocidb::DateTime d = format.parse(text, language);
      fuzz::require(ocidb::isValidDateTime(d), "a date read by a model is valid");
      out.clear();
      format.format(d, language, out);
    } catch (const ocidb::EngineError&) {
    }
  } catch (const ocidb::EngineError&) {
  }

  ocidb::DateTime iso;
  if (ocidb::parseIsoDateTime(text, iso)) {
    fuzz::require(ocidb::isValidDateTime(iso), "an ISO date read is valid");
  }
  if (text.size() >= 7) {
    try {
      ocidb::DateTime d =
          ocidb::decodeOracleDate(reinterpret_cast<const unsigned char*>(text.data()));
      fuzz::require(ocidb::isValidDateTime(d), "a decoded 7-byte date is valid");
      unsigned char again[7];
      ocidb::encodeOracleDate(d, again);
    } catch (const ocidb::EngineError&) {
    }
  }
  return 0;
}
