// Threads lent to the engine: a runner that spreads a decoder's independent
// pieces of work (bzip2 blocks) over worker threads.
#pragma once

#include "parallel.h"

namespace vt {

// A runner for `threads` threads in all, the calling one among them; with 1
// or fewer the result is empty and the engine works in order on its own.
// Each call starts its threads and joins them before it returns. A task
// that throws stops the handing out of further tasks; the first exception
// is thrown again on the caller once all threads are back.
TParallelism MakeParallelism(unsigned threads);

}  // namespace vt
