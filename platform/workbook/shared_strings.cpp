/*
 * Appends each new string to a scratch file as SST and CONTINUE bodies, cut as it goes, while
 * closedBodies_ and fill_ keep every body's length. A cache of 8,192 slots, one slot per hash,
 * answers a repeat with its first index; a string whose slot another string took, or whose key
 * exceeds 256 bytes, is stored again. writeRecords adds the record headers and the two counts, and
 * recordsSize must agree with it.
 */
#include "workbook/shared_strings.h"

#include <algorithm>

#include "workbook/byte_buffer.h"

namespace workbook {

namespace {

constexpr std::uint16_t kRecordSst = 0x00FC;
constexpr std::uint16_t kRecordContinue = 0x003C;
constexpr std::uint16_t kRecordExtSst = 0x00FF;
constexpr size_t kMaxBuckets = 128;
constexpr size_t kMaxSamples = 2048;
constexpr size_t kCacheSlots = 8192;
constexpr size_t kMaxCachedKeyBytes = 256;

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

}  // namespace

void SharedStrings::put(const void* data, size_t size) {
  // fill_ grows even when the write fails, so the body lengths stay consistent; add() reports the
  // failure once the string is written.
  if (!data_.write(data, size)) writeFailed_ = true;
  fill_ += size;
}

void SharedStrings::closeRecord() {
  closedBodies_.push_back(static_cast<std::uint16_t>(fill_));
  fill_ = 0;
}

bool SharedStrings::add(std::u16string_view text, std::uint32_t* index, std::string* error) {
  if (!data_.isOpen() && !data_.open(error)) return false;

  // A string gets one flags byte: 1 when any unit is above 0xFF, and then every character takes
  // two little-endian bytes; otherwise each takes one.
  bool wide = std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  std::string chars;
  chars.reserve(text.size() * (wide ? 2 : 1));
  for (char16_t c : text) {
    chars.push_back(static_cast<char>(c & 0xFF));
    if (wide) chars.push_back(static_cast<char>(c >> 8));
  }
  const std::uint8_t flags = wide ? 1 : 0;
  std::string key(1, static_cast<char>(flags));
  key += chars;
  if (cache_.empty()) cache_.resize(kCacheSlots);
  const size_t hash = std::hash<std::string>{}(key);
  CacheSlot& slot = cache_[hash % kCacheSlots];
  // A hit only adds to total_; the index was assigned when the string was first added.
  if (slot.used && slot.hash == hash && slot.key == key) {
    ++total_;
    *index = slot.index;
    return true;
  }

  const size_t charSize = wide ? 2 : 1;
  const size_t count = text.size();
  // The 3-byte string header and the first character never split across records; a character
  // above U+FFFF is two UTF-16 units that stay together.
  const size_t firstUnits = count == 0 ? 0 : (count > 1 && isHighSurrogate(text[0]) ? 2 : 1);
  // Example: with 8,221 bytes in the open record, 8,221 + 3 + 1 exceeds 8,224, so the string
  // starts a new record.
  if (fill_ + 3 + firstUnits * charSize > kMaxBiffRecordBody) closeRecord();
  if (unique_ % sampleEvery_ == 0) {
    if (samples_.size() == kMaxSamples) {
      // Keep every other sample: the index needs no more than 128 evenly spaced ones.
      for (size_t i = 0; i < kMaxSamples / 2; ++i) samples_[i] = samples_[2 * i];
      samples_.resize(kMaxSamples / 2);
      sampleEvery_ *= 2;
    }
    // Tested again because doubling sampleEvery_ may leave the current string off the sampling
    // grid.
    if (unique_ % sampleEvery_ == 0) {
      samples_.push_back(
          {static_cast<std::uint32_t>(closedBodies_.size()), static_cast<std::uint16_t>(fill_)});
    }
  }
  std::uint8_t header[3] = {static_cast<std::uint8_t>(count & 0xFF),
                            static_cast<std::uint8_t>(count >> 8), flags};
  put(header, sizeof header);
  size_t done = 0;
  while (done < count) {
    // Counts whole characters only: a wide string with one byte left in the record gets room 0 and
    // moves on to the next record.
    size_t room = (kMaxBiffRecordBody - fill_) / charSize;
    if (room == 0) {
      // A continued string repeats its flags byte at the start of the next record.
      closeRecord();
      put(&flags, 1);
      continue;
    }
    size_t n = std::min(room, count - done);
    // Readers take each record's piece as whole characters: a surrogate pair is not cut.
    if (done + n < count && isHighSurrogate(text[done + n - 1])) --n;
    // n is 0 when the only room left is for a lone high surrogate, so the pair moves to the next
    // record.
    if (n == 0) {
      closeRecord();
      put(&flags, 1);
      continue;
    }
    put(chars.data() + done * charSize, n * charSize);
    done += n;
  }
  if (writeFailed_) {
    *error = "a scratch file could not be written (disk full?)";
    return false;
  }

  *index = unique_++;
  ++total_;
  // Longer keys are never cached, so each repeat of such a string gets a new entry.
  if (key.size() <= kMaxCachedKeyBytes) {
    slot.used = true;
    slot.hash = hash;
    slot.index = *index;
    slot.key = std::move(key);
  }
  return true;
}

std::vector<std::uint16_t> SharedStrings::recordBodies() const {
  std::vector<std::uint16_t> bodies = closedBodies_;
  // The open record is always the last body; with no string added, it holds only the 8 bytes of
  // counts.
  bodies.push_back(static_cast<std::uint16_t>(fill_));
  return bodies;
}

std::vector<SharedStrings::Sample> SharedStrings::buckets(std::uint16_t* stringsPerBucket) const {
  // step keeps the index at 128 entries or fewer: 300 samples taken every 8th string give step 3,
  // which makes 100 buckets of 24 strings.
  size_t step = std::max<size_t>(1, (samples_.size() + kMaxBuckets - 1) / kMaxBuckets);
  *stringsPerBucket = static_cast<std::uint16_t>(sampleEvery_ * step);
  std::vector<Sample> out;
  for (size_t i = 0; i < samples_.size(); i += step) out.push_back(samples_[i]);
  return out;
}

std::uint64_t SharedStrings::recordsSize() const {
  std::uint64_t size = 0;
  for (auto body : recordBodies()) size += 4 + body;
  std::uint16_t perBucket;
  size += 4 + 2 + 8 * buckets(&perBucket).size();
  return size;
}

bool SharedStrings::writeRecords(std::FILE* out, std::uint64_t streamPos, std::string* error) {
  const auto bodies = recordBodies();
  std::vector<std::uint64_t> recordPos;
  std::uint64_t pos = streamPos;
  for (auto body : bodies) {
    recordPos.push_back(pos);
    pos += 4 + body;
  }

  if (data_.isOpen() && !data_.beginRead(error)) return false;
  for (size_t i = 0; i < bodies.size(); ++i) {
    ByteBuffer head;
    head.u16(i == 0 ? kRecordSst : kRecordContinue);
    head.u16(bodies[i]);
    if (i == 0) {
      head.u32(total_);
      head.u32(unique_);
    }
    if (std::fwrite(head.data().data(), 1, head.size(), out) != head.size()) {
      *error = systemError("write failed");
      return false;
    }
    // The first body's 8 count bytes went into the head above, not into the scratch file.
    std::uint64_t payload = bodies[i] - (i == 0 ? 8 : 0);
    if (payload && !data_.copyNext(out, payload, error)) return false;
  }
  if (data_.isOpen() && !data_.endRead(error)) return false;

  std::uint16_t perBucket;
  const auto index = buckets(&perBucket);
  ByteBuffer ext;
  ext.u16(perBucket);
  for (const auto& s : index) {
    // Gives the string's absolute stream offset and its offset within the record, both counting
    // the 4-byte record header.
    ext.u32(static_cast<std::uint32_t>(recordPos[s.record] + 4 + s.dataOffset));
    ext.u16(static_cast<std::uint16_t>(4 + s.dataOffset));
    ext.u16(0);
  }
  ByteBuffer rec;
  appendRecord(rec, kRecordExtSst, ext);
  if (std::fwrite(rec.data().data(), 1, rec.size(), out) != rec.size()) {
    *error = systemError("write failed");
    return false;
  }
  return true;
}

}  // namespace workbook
