/*
 * Raises glibc's malloc trim threshold once per process, so freed heap up to 32 MB stays mapped.
 */
#include "ocidb/heap.h"

#include <malloc.h>

#include <mutex>

namespace ocidb {

namespace {

constexpr int kKeptFreeBytes = 32 << 20;

}  // namespace

void keepFreedMemory() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes); });
}

}  // namespace ocidb
