/*
 * Writes a version 3 compound file with one stream, in file order: the 512-byte header, the stream
 * from sector 0 padded with zeros, one directory sector, the FAT sectors, then any DIFAT sectors.
 * layoutFor fixes every sector number before anything is written, because the header must already
 * name the directory, FAT and DIFAT sectors. The stream bytes come from the caller's callback and
 * go straight to the FILE*.
 */
#include "workbook/compound_file.h"

#include <vector>

#include "workbook/byte_buffer.h"
#include "workbook/temp_file.h"

namespace workbook {

namespace {

constexpr std::uint32_t kSectorBytes = 512;
constexpr std::uint32_t kIdsPerSector = kSectorBytes / 4;
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::uint32_t kMinStandardStream = 4096;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

std::uint32_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>((a + b - 1) / b);
}

// Sector numbers count from the first sector after the header: the stream sectors, then the single
// directory sector, the FAT sectors and the DIFAT sectors.
struct Layout {
  std::uint32_t streamSectors = 0;
  std::uint32_t dirSector = 0;
  std::uint32_t firstFat = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t firstDifat = 0;
  std::uint32_t difatSectors = 0;
  std::uint32_t totalSectors() const { return streamSectors + 1 + fatSectors + difatSectors; }
};

Layout layoutFor(std::uint64_t declaredSize) {
  Layout l;
  l.streamSectors = ceilDiv(declaredSize, kSectorBytes);
  // FAT and DIFAT sectors are entries of the FAT themselves: grow until the counts settle.
  for (;;) {
    // Example: a 4,096-byte stream takes 8 sectors; the first pass counts 9 sectors and needs 1
    // FAT sector, the second counts 10 and still needs 1, so the loop stops with the directory at
    // 8 and the FAT at 9.
    std::uint32_t fat = ceilDiv(l.totalSectors(), kIdsPerSector);
    // The header holds 109 FAT sector numbers; each DIFAT sector holds 127 more, because its last
    // slot links the next DIFAT sector.
    std::uint32_t difat =
        fat > kHeaderDifatEntries ? ceilDiv(fat - kHeaderDifatEntries, kIdsPerSector - 1) : 0;
    if (fat == l.fatSectors && difat == l.difatSectors) break;
    l.fatSectors = fat;
    l.difatSectors = difat;
  }
  l.dirSector = l.streamSectors;
  l.firstFat = l.dirSector + 1;
  l.firstDifat = l.firstFat + l.fatSectors;
  return l;
}

void directoryEntry(ByteBuffer& out, const std::string& name, std::uint8_t type,
                    std::uint32_t child, std::uint32_t start, std::uint32_t size) {
  for (char c : name) out.u16(static_cast<unsigned char>(c));
  out.zeros(64 - name.size() * 2);
  // The length counts the UTF-16 terminator, in bytes: "Root Entry" gives 22, and unused entries
  // keep 0.
  out.u16(name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
  out.u8(type);
  out.u8(type == 0 ? 0 : 1);  // black: a one-node tree
  out.u32(kNoStream);         // left sibling
  out.u32(kNoStream);         // right sibling
  out.u32(child);
  out.zeros(16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  out.u32(type == 0 ? 0 : start);
  out.u32(size);
  out.u32(0);
}

bool put(std::FILE* out, const ByteBuffer& b, std::string* error) {
  if (std::fwrite(b.data().data(), 1, b.size(), out) != b.size()) {
    *error = systemError("write failed");
    return false;
  }
  return true;
}

}  // namespace

bool writeCompoundFile(std::FILE* out, const std::string& streamName, std::uint64_t streamSize,
                       const std::function<bool(std::FILE*, std::string*)>& writeStream,
                       std::string* error) {
  if (streamSize > kMaxCompoundStreamBytes) {
    *error = "the workbook is larger than the 4 GB a compound file holds";
    return false;
  }
  // The 4,096-byte floor is the header's mini stream cutoff: a smaller stream would have to live
  // in a mini stream, so the directory records the padded size instead.
  const std::uint64_t declared = streamSize < kMinStandardStream ? kMinStandardStream : streamSize;
  const Layout l = layoutFor(declared);

  ByteBuffer header;
  header.bytes(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  header.zeros(16);    // class id
  header.u16(0x003E);  // minor version
  header.u16(0x0003);  // major version: 512-byte sectors
  header.u16(0xFFFE);  // little-endian
  header.u16(9);       // sector shift
  header.u16(6);       // mini sector shift
  header.zeros(6);
  header.u32(0);  // directory sectors (always 0 in version 3)
  header.u32(l.fatSectors);
  header.u32(l.dirSector);
  header.u32(0);  // transaction signature
  header.u32(kMinStandardStream);
  header.u32(kEndOfChain);  // no mini FAT
  header.u32(0);
  header.u32(l.difatSectors ? l.firstDifat : kEndOfChain);
  header.u32(l.difatSectors);
  for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
    header.u32(i < l.fatSectors ? l.firstFat + i : kFreeSect);
  }
  if (!put(out, header, error)) return false;

  if (!writeStream(out, error)) return false;
  // Fills the last stream sector and, for a stream under 4,096 bytes, the rest of the declared
  // size: 100 bytes of stream leave 8 × 512 − 100 = 3,996 zero bytes.
  std::uint64_t padding = static_cast<std::uint64_t>(l.streamSectors) * kSectorBytes - streamSize;
  std::vector<char> zeros(kSectorBytes * 8, 0);
  while (padding > 0) {
    size_t n = padding < zeros.size() ? static_cast<size_t>(padding) : zeros.size();
    if (std::fwrite(zeros.data(), 1, n, out) != n) {
      *error = systemError("write failed");
      return false;
    }
    padding -= n;
  }

  ByteBuffer dir;
  // The root's child is entry 1, the stream; the two empty entries fill out the 512-byte sector of
  // four 128-byte entries.
  directoryEntry(dir, "Root Entry", 5, 1, kEndOfChain, 0);
  directoryEntry(dir, streamName, 2, kNoStream, 0, static_cast<std::uint32_t>(declared));
  directoryEntry(dir, "", 0, kNoStream, 0, 0);
  directoryEntry(dir, "", 0, kNoStream, 0, 0);
  if (!put(out, dir, error)) return false;

  const std::uint32_t total = l.totalSectors();
  // FAT entry k names the sector that follows sector k: stream sectors chain one to the next, the
  // directory is a chain of one, and FAT and DIFAT sectors are marked as such. Entries past the
  // last sector stay free.
  for (std::uint32_t s = 0; s < l.fatSectors; ++s) {
    ByteBuffer fat;
    for (std::uint32_t k = 0; k < kIdsPerSector; ++k) {
      std::uint32_t id = s * kIdsPerSector + k;
      std::uint32_t v = kFreeSect;
      if (id < l.streamSectors) {
        v = id + 1 < l.streamSectors ? id + 1 : kEndOfChain;
      } else if (id == l.dirSector) {
        v = kEndOfChain;
      } else if (id >= l.firstFat && id < l.firstDifat) {
        v = kFatSect;
      } else if (id >= l.firstDifat && id < total) {
        v = kDifSect;
      }
      fat.u32(v);
    }
    if (!put(out, fat, error)) return false;
  }

  for (std::uint32_t d = 0; d < l.difatSectors; ++d) {
    ByteBuffer difat;
    for (std::uint32_t k = 0; k < kIdsPerSector - 1; ++k) {
      // Continues the FAT list where the header's 109 entries stop: d = 0, k = 0 names FAT sector
      // 109.
      std::uint32_t fatIndex = kHeaderDifatEntries + d * (kIdsPerSector - 1) + k;
      difat.u32(fatIndex < l.fatSectors ? l.firstFat + fatIndex : kFreeSect);
    }
    difat.u32(d + 1 < l.difatSectors ? l.firstDifat + d + 1 : kEndOfChain);
    if (!put(out, difat, error)) return false;
  }
  return true;
}

}  // namespace workbook
