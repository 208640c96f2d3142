// The default colour palette of the workbook formats: index 8 to 63 as 0xRRGGBB.
#pragma once

#include <cstdint>

namespace workbook {

// RGB of a palette index; black for indices outside 8..63.
std::uint32_t defaultPaletteRgb(int index);

}  // namespace workbook
