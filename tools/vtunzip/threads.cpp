#include "threads.h"

#include <stdexcept>

#ifndef _WIN32
#include <sched.h>
#endif

namespace vtunzip {

unsigned AvailableCores() {
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  return count == 0 ? 1 : count;
#else
  // A container or taskset may allow fewer processors than the machine has.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
#endif
}

Thread::Thread(std::function<void()> body) : state_(new State{std::move(body), nullptr}) {
#ifdef _WIN32
  handle_ = CreateThread(nullptr, 0, &Thread::Start, state_.get(), 0, nullptr);
  if (handle_ == nullptr) throw std::runtime_error("cannot start a thread");
#else
  thread_ = std::thread([state = state_.get()] { state->Run(); });
#endif
}

#ifdef _WIN32
DWORD WINAPI Thread::Start(LPVOID state) {
  static_cast<State*>(state)->Run();
  return 0;
}
#endif

void Thread::Join() {
  if (!joined_) {
    joined_ = true;
#ifdef _WIN32
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
#else
    thread_.join();
#endif
  }
  if (state_->failure) std::rethrow_exception(std::exchange(state_->failure, nullptr));
}

Thread::~Thread() {
  if (joined_) return;
  try {
    Join();
  } catch (...) {
    // Destroyed while unwinding from elsewhere: the first failure is the one told.
  }
}

}  // namespace vtunzip
