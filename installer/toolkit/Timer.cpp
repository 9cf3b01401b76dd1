#include "Timer.h"

#include <map>
#include <memory>

#include "Application.h"
#include "Window.h"

namespace tk {

// One hidden message-only window receives the ticks of every timer, so timers work
// whether or not any form exists or is shown.
class TTimerWindow : public TCustomWindow {
 public:
  TTimerWindow() {
    CreateCustom(nullptr, "", WS_POPUP, 0, 0, {0, 0, 0, 0});
    ::SetParent(Handle(), HWND_MESSAGE);
  }

  static TTimerWindow& Instance() {
    static TTimerWindow window;
    return window;
  }

  std::map<UINT_PTR, TTimer*> timers;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER) {
      const auto found = timers.find(wParam);
      if (found != timers.end()) found->second->Fire();
      return 0;
    }
    return TCustomWindow::WindowProc(message, wParam, lParam);
  }
};

namespace {
unsigned long long nextTimerId = 1;
}

TTimer::TTimer(unsigned intervalMs) : interval_(intervalMs), id_(nextTimerId++) {}

TTimer::~TTimer() { SetEnabled(false); }

void TTimer::SetInterval(unsigned intervalMs) {
  interval_ = intervalMs;
  if (enabled_) Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  TTimerWindow& window = TTimerWindow::Instance();
  const auto id = static_cast<UINT_PTR>(id_);
  if (enabled) {
    window.timers[id] = this;
    Restart();
  } else {
    ::KillTimer(window.Handle(), id);
    window.timers.erase(id);
  }
}

void TTimer::Restart() {
  TTimerWindow& window = TTimerWindow::Instance();
  ::SetTimer(window.Handle(), static_cast<UINT_PTR>(id_), interval_ == 0 ? USER_TIMER_MINIMUM : interval_, nullptr);
}

void TTimer::Fire() {
  if (enabled_ && OnTimer) OnTimer();
}

}  // namespace tk
