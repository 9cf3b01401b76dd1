// Method 12: bzip2 data through libbzip2.
#pragma once

#include <cstdint>

#include "byte_io.h"
#include "parallel.h"

namespace vt {

// Decodes until the bzip2 stream ends (Ok) or the input does (InputEnded).
// Output past outputLimit is damaged data: nothing of it is written.
//
// With a runner of two or more workers, a stream of several blocks is cut at
// its block headers and the blocks are decoded at once; what reaches the sink
// and the result are those of the decoding in order, which any block in doubt
// falls back to.
TDecodeResult Bunzip2(TByteSource& source, TByteSink& sink, int64_t outputLimit,
                      const TParallelism& parallelism = {});

}  // namespace vt
