// Little-endian byte assembly for the binary file formats, and the BIFF record frame.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace workbook {

class ByteBuffer {
 public:
  void u8(std::uint8_t v) { data_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(bits >> 32));
  }
  void bytes(std::string_view b) { data_.append(b); }
  void zeros(size_t n) { data_.append(n, '\0'); }
  // Overwrites 4 bytes at `offset` (for positions known only later).
  void patchU32(size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[offset + i] = static_cast<char>(v >> (8 * i));
  }

  size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }
  std::string& data() { return data_; }

 private:
  std::string data_;
};

// Largest body of one BIFF8 record; longer data continues in CONTINUE records.
inline constexpr size_t kMaxBiffRecordBody = 8224;

// Appends a record: 2-byte id, 2-byte body length, body.
inline void appendRecord(ByteBuffer& out, std::uint16_t id, const ByteBuffer& body) {
  out.u16(id);
  out.u16(static_cast<std::uint16_t>(body.size()));
  out.bytes(body.data());
}

}  // namespace workbook
