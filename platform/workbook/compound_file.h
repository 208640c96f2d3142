// Writes a compound file (version 3, 512-byte sectors) holding one stream, with its FAT, DIFAT
// and directory. Streams shorter than 4,096 bytes are padded with zeros to that size, so that
// no mini stream is needed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace workbook {

// Largest stream the container takes (its size field holds 32 bits in version 3).
inline constexpr std::uint64_t kMaxCompoundStreamBytes = 0xFFFFF000u;

// `writeStream` must write exactly `streamSize` bytes to the given FILE*.
bool writeCompoundFile(std::FILE* out, const std::string& streamName, std::uint64_t streamSize,
                       const std::function<bool(std::FILE*, std::string*)>& writeStream,
                       std::string* error);

}  // namespace workbook
