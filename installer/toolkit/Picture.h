// A picture from the setup file's bitmap resources. 32-bit pictures carry an alpha
// channel and are drawn blended over whatever lies behind them.
#pragma once

#include <windows.h>

#include <string>

#include "Handles.h"

namespace tk {

class TPicture {
 public:
  TPicture() = default;
  explicit TPicture(const std::wstring& resourceName);

  bool Empty() const noexcept { return !bitmap_; }
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  HBITMAP Bitmap() const noexcept { return bitmap_.get(); }

  // Draws into the rectangle, scaled to it.
  void Draw(HDC dc, const RECT& target) const;
  // Draws at its size scaled for the DPI, centred in the area.
  void DrawCentred(HDC dc, const RECT& area) const;

 private:
  UniqueBitmap bitmap_;
  int width_ = 0;
  int height_ = 0;
  bool alpha_ = false;
};

}  // namespace tk
