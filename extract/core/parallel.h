// Work a host lets the engine spread over several threads. The engine owns no
// threads of its own (the setup program links it and must not import any):
// a host that has them hands in a runner, and a decoder that can split its
// work uses it.
#pragma once

#include <cstddef>
#include <functional>

namespace vt {

// Runs Task(0) .. Task(Count - 1), possibly at once on several threads, and
// returns when every one has finished. Tasks must not throw past the runner
// unless the caller is ready for it: a runner carries a task's exception back
// to its caller. Empty means the work is done in order on the caller's thread.
using TParallelRunner = std::function<void(size_t Count, const std::function<void(size_t)>& Task)>;

struct TParallelism {
  TParallelRunner Run;
  // How many tasks the runner can have going at once: a decoder sizes its
  // read-ahead (and so its memory) by it.
  unsigned Workers = 1;

  bool Parallel() const { return Run && Workers > 1; }
};

}  // namespace vt
