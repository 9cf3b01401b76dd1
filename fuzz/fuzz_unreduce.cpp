// Methods 2 to 5 (reduce): arbitrary bytes as an entry's data; the first byte
// picks the reduction factor.
#include "legacy_entry_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  return vt::fuzz::RunEntry(2u + (data[0] & 3u), data + 1, size - 1);
}
