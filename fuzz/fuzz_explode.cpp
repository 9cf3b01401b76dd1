// Method 6 (implode), with either dictionary and with or without a literal tree: arbitrary bytes as an entry's data.
#include "legacy_entry_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vt::fuzz::RunEntry(6, data, size);
}
