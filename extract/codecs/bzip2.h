// Method 12: bzip2 data through libbzip2.
#pragma once

#include <cstdint>

#include "byte_io.h"

namespace vt {

// Decodes until the bzip2 stream ends (Ok) or the input does (InputEnded).
// Output past outputLimit is damaged data: nothing of it is written.
TDecodeResult Bunzip2(TByteSource& source, TByteSink& sink, int64_t outputLimit);

}  // namespace vt
