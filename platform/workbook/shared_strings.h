// The shared string table of a .xls workbook (SST with its CONTINUE records and EXTSST index),
// streamed to a scratch file as strings arrive. Repeated strings share one entry through a
// fixed-size cache of recent strings, so memory stays flat for any number of cells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/temp_file.h"

namespace workbook {

class SharedStrings {
 public:
  // Index of `text` in the table, adding it when new; false on a scratch file failure.
  bool add(std::u16string_view text, std::uint32_t* index, std::string* error);

  // Bytes that writeRecords() produces.
  std::uint64_t recordsSize() const;
  // Writes SST, CONTINUE and EXTSST records; `streamPos` is where the SST starts in the stream.
  bool writeRecords(std::FILE* out, std::uint64_t streamPos, std::string* error);

 private:
  struct Sample {
    std::uint32_t record;      // index of the SST/CONTINUE record holding the string start
    std::uint16_t dataOffset;  // offset of the string start within that record's body
  };

  void put(const void* data, size_t size);
  void closeRecord();
  std::vector<std::uint16_t> recordBodies() const;
  std::vector<Sample> buckets(std::uint16_t* stringsPerBucket) const;

  ScratchFile data_;  // record bodies without headers and without the two counts
  std::vector<std::uint16_t> closedBodies_;
  size_t fill_ = 8;  // body bytes of the open record; the first starts with the two counts
  std::uint32_t total_ = 0;
  std::uint32_t unique_ = 0;
  struct CacheSlot {
    size_t hash = 0;
    std::uint32_t index = 0;
    bool used = false;
    std::string key;  // flags byte and characters
  };

  std::vector<Sample> samples_;  // every sampleEvery_-th unique string
  std::uint32_t sampleEvery_ = 8;
  std::vector<CacheSlot> cache_;
  bool writeFailed_ = false;
};

}  // namespace workbook
