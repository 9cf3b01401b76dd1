// The progress gauge (a real progress bar, so screen readers announce its value, drawn
// in the skin with its percentage) and the animated busy indicator.
#pragma once

#include "Timer.h"
#include "Window.h"

namespace tk {

class TGauge : public TPaintedControl {
 public:
  TGauge(TWindow& parent, int id, const TBounds& bounds, int minimum, int maximum);

  int MinValue() const noexcept { return min_; }
  int MaxValue() const noexcept { return max_; }
  int Progress() const;
  void SetProgress(int position);
  void Repaint();

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  int min_;
  int max_;
};

class TBusyIndicator : public TCustomWindow {
 public:
  TBusyIndicator(TWindow& parent, int id, const TBounds& bounds);

  void SetVisible(bool visible);

 protected:
  bool HasOwnPainting() const override { return true; }
  void Paint(HDC dc, const RECT& client) override;

 private:
  TTimer timer_{90};
  int phase_ = 0;
};

}  // namespace tk
