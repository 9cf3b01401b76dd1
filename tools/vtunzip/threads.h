// Threads and a lock for vtunzip's workers. The MinGW toolchain the Windows
// build uses has the win32 thread model, whose C++ library has no std::thread
// or std::mutex; the system's own threads stand in for them there.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>  // std::exchange

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#include <thread>
#endif

namespace vtunzip {

// How many threads the process may run at once: the processors it is allowed
// on, at least 1.
unsigned AvailableCores();

class Lock {
 public:
#ifdef _WIN32
  Lock() { InitializeCriticalSectionAndSpinCount(&section_, 4000); }
  ~Lock() { DeleteCriticalSection(&section_); }
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }
#else
  Lock() = default;
  // The sections it guards are short and the workers meet there often:
  // a few tries before sleeping spare most trips through the kernel.
  // Recursive, as a critical section is: a handler that stops the run is
  // called back (the engine reports the cancel) while it holds the lock.
  void lock() {
    for (int tries = 0; tries < 64; ++tries)
      if (mutex_.try_lock()) return;
    mutex_.lock();
  }
  void unlock() { mutex_.unlock(); }
#endif
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
#ifdef _WIN32
  CRITICAL_SECTION section_;
#else
  std::recursive_mutex mutex_;
#endif
};

class Locked {
 public:
  explicit Locked(Lock& l) : lock_(l) { lock_.lock(); }
  ~Locked() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

// A thread running one function; Join waits for it and rethrows what it threw.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  ~Thread();  // joins when not joined yet
  void Join();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 private:
  struct State {
    std::function<void()> body;
    std::exception_ptr failure;
    void Run() {
      try {
        body();
      } catch (...) {
        failure = std::current_exception();
      }
    }
  };
  std::unique_ptr<State> state_;
  bool joined_ = false;
#ifdef _WIN32
  HANDLE handle_ = nullptr;
  static DWORD WINAPI Start(LPVOID state);
#else
  std::thread thread_;
#endif
};

}  // namespace vtunzip
