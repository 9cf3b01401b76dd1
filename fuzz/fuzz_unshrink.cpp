// Method 1 (shrink): arbitrary bytes as an entry's data.
#include "legacy_entry_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vt::fuzz::RunEntry(1, data, size);
}
