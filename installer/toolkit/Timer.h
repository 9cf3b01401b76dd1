// A timer: an interval, an enabled flag and a tick event, like the wizard's splash and
// installation timers. Ticks arrive through the message loop, on the one thread.
#pragma once

#include <functional>

namespace tk {

class TTimer {
 public:
  explicit TTimer(unsigned intervalMs = 1000);
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer();

  unsigned Interval() const noexcept { return interval_; }
  void SetInterval(unsigned intervalMs);
  bool Enabled() const noexcept { return enabled_; }
  void SetEnabled(bool enabled);

  std::function<void()> OnTimer;

 private:
  friend class TTimerWindow;
  void Restart();
  void Fire();

  unsigned interval_;
  bool enabled_ = false;
  unsigned long long id_;
};

}  // namespace tk
