#include "parallel_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

#include "threads.h"

namespace vt {

namespace {

// One call's shared state: the next task to hand out, and each worker's
// exception in a slot of its own, so nothing needs a lock.
struct TWorkQueue {
  TWorkQueue(size_t tasks, const std::function<void(size_t)>& body, size_t workers)
      : count(tasks), task(body), failures(workers) {}

  void Work(size_t slot) {
    while (!failed.load(std::memory_order_relaxed)) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        task(i);
      } catch (...) {
        failures[slot] = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
        return;
      }
    }
  }

  const size_t count;
  const std::function<void(size_t)>& task;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures;
};

void RunOnThreads(unsigned threads, size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  const size_t helpers = std::min<size_t>(threads, count) - 1;
  TWorkQueue queue(count, task, helpers + 1);
  {
    // A worker that cannot be started leaves its share to the others: the
    // calling thread takes tasks until none is left.
    std::vector<std::unique_ptr<vtunzip::Thread>> workers;
    workers.reserve(helpers);
    for (size_t slot = 1; slot <= helpers; ++slot) {
      try {
        workers.push_back(std::make_unique<vtunzip::Thread>([&queue, slot] { queue.Work(slot); }));
      } catch (const std::exception&) {
        break;
      }
    }
    queue.Work(0);
  }  // every worker joined here
  for (const std::exception_ptr& e : queue.failures)
    if (e) std::rethrow_exception(e);
}

}  // namespace

TParallelism MakeParallelism(unsigned threads) {
  TParallelism p;
  if (threads <= 1) return p;
  p.Workers = threads;
  p.Run = [threads](size_t count, const std::function<void(size_t)>& task) { RunOnThreads(threads, count, task); };
  return p;
}

}  // namespace vt
