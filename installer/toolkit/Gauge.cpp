#include "Gauge.h"

#include <commctrl.h>

#include <cmath>
#include <string>

namespace tk {

TGauge::TGauge(TWindow& parent, int id, const TBounds& bounds, int minimum, int maximum)
    : min_(minimum), max_(maximum) {
  CreateControl(parent, PROGRESS_CLASSW, "", PBS_SMOOTH | WS_VISIBLE, 0, id, bounds);
  ::SendMessageW(Handle(), PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
  ::SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(minimum), 0);
}

int TGauge::Progress() const { return static_cast<int>(::SendMessageW(Handle(), PBM_GETPOS, 0, 0)); }

void TGauge::SetProgress(int position) { ::SendMessageW(Handle(), PBM_SETPOS, static_cast<WPARAM>(position), 0); }

void TGauge::Repaint() {
  ::InvalidateRect(Handle(), nullptr, FALSE);
  ::UpdateWindow(Handle());
}

void TGauge::Paint(HDC dc, const RECT& client) {
  const int w = client.right;
  const int h = client.bottom;
  const int radius = skin::Scale(10);
  skin::FillRound(dc, client, radius, skin::kFieldBackground);
  const int range = max_ - min_;
  const int position = Progress();
  const double fraction = range > 0 ? static_cast<double>(position - min_) / range : 0.0;
  const int filled = static_cast<int>(std::lround(w * fraction));
  if (filled > 0) {
    UniqueRegion shape(::CreateRoundRectRgn(0, 0, w + 1, h + 1, radius, radius));
    ::SelectClipRgn(dc, shape.get());
    skin::FillVerticalGradient(dc, RECT{0, 0, filled, h}, skin::kAccentLight, skin::kAccent);
    ::SelectClipRgn(dc, nullptr);
  }
  skin::FrameRound(dc, client, radius, skin::kBorder);

  // The position as a percentage of the range, as whole percent.
  const int percent = range > 0 ? static_cast<int>((position - min_) * 100LL / range) : 0;
  const std::wstring text = std::to_wstring(percent) + L"%";
  SelectScope font(dc, skin::GetFont(skin::Font::Bold));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, skin::kText);
  RECT box = client;
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

TBusyIndicator::TBusyIndicator(TWindow& parent, int id, const TBounds& bounds) {
  SetBackgroundColour(parent.BackgroundColour());
  CreateCustom(&parent, "", WS_VISIBLE, 0, id, bounds);
  timer_.OnTimer = [this] {
    phase_ = (phase_ + 1) % 12;
    Invalidate();
  };
  timer_.SetEnabled(true);
}

void TBusyIndicator::SetVisible(bool visible) {
  TWindow::SetVisible(visible);
  timer_.SetEnabled(visible);
}

void TBusyIndicator::Paint(HDC dc, const RECT& client) {
  // Twelve dots on a ring; the bright one runs round.
  const double cx = (client.right - client.left) / 2.0;
  const double cy = (client.bottom - client.top) / 2.0;
  const double ring = std::min(cx, cy) * 0.7;
  const double dot = std::max(2.0, std::min(cx, cy) * 0.16);
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i < 12; ++i) {
    const double angle = i * kPi / 6.0;
    const int age = (phase_ - i + 12) % 12;
    const COLORREF colour = skin::Mix(skin::kAccentLight, BackgroundColour(), std::min(1.0, age / 9.0));
    const int x = static_cast<int>(cx + ring * std::sin(angle));
    const int y = static_cast<int>(cy - ring * std::cos(angle));
    const int r = static_cast<int>(dot);
    skin::FillRound(dc, RECT{x - r, y - r, x + r, y + r}, 2 * r, colour);
  }
}

}  // namespace tk
