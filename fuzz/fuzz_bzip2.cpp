// Method 12 (bzip2) through libbzip2: arbitrary bytes as an entry's data.
#include "legacy_entry_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vt::fuzz::RunEntry(12, data, size);
}
