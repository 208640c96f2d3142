#include "driver/run_settings.h"

namespace ordalo {

RunSettings settings;

}  // namespace ordalo
