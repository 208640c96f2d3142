// The process state of ordalo's run driver, reset before each fuzz input: settings, option
// lists, return variables and the log. The console goes nowhere, so that verbose echoes (-D)
// cost nothing.
#pragma once

#include "driver/column_variables.h"
#include "driver/messages.h"
#include "driver/return_variables.h"
#include "driver/run_settings.h"
#include "driver/tag_exclusion_list.h"

namespace fuzz {

inline void resetOrdalo() {
  static const bool consoleSilenced =
      ordalo::consoleSink().open("/dev/null", true, ordalo::TextSink::Flush::kBuffered);
  (void)consoleSilenced;
  ordalo::closeLogFile();
  ordalo::settings = ordalo::RunSettings{};
  ordalo::clearVariables();
  ordalo::tagExclusionList().assign("");
  ordalo::clearReturnVariables();
}

}  // namespace fuzz
