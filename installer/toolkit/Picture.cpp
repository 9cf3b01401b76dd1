#include "Picture.h"

#include <cstdint>

#include "Application.h"
#include "Errors.h"
#include "Skin.h"
#include "SystemLibrary.h"
#include "Text.h"

namespace tk {

namespace {

// AlphaBlend of msimg32, which the loader does not protect: it comes from the system
// folder at run time. Every NT system has it; without it a picture is copied as it is.
using AlphaBlendFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);

AlphaBlendFn SystemAlphaBlend() {
  static const UniqueModule library = LoadSystemLibrary(L"msimg32.dll");
  static const auto alphaBlend = Procedure<AlphaBlendFn>(library.get(), "AlphaBlend");
  return alphaBlend;
}

}  // namespace

TPicture::TPicture(const std::wstring& resourceName) {
  bitmap_.reset(static_cast<HBITMAP>(
      ::LoadImageW(Application.Instance(), resourceName.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  if (!bitmap_) throw EResNotFound(Narrow(resourceName));
  DIBSECTION dib{};
  ::GetObjectW(bitmap_.get(), sizeof(dib), &dib);
  width_ = dib.dsBm.bmWidth;
  height_ = dib.dsBm.bmHeight;
  if (dib.dsBm.bmBitsPixel == 32 && dib.dsBm.bmBits) {
    // AlphaBlend wants premultiplied colour; the files keep straight alpha.
    auto* pixels = static_cast<std::uint8_t*>(dib.dsBm.bmBits);
    const std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t* p = pixels + i * 4;
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * a + 127) / 255);
    }
    alpha_ = true;
  }
}

void TPicture::Draw(HDC dc, const RECT& target) const {
  if (Empty()) return;
  UniqueMemoryDc source(::CreateCompatibleDC(dc));
  SelectScope select(source.get(), bitmap_.get());
  const int w = target.right - target.left;
  const int h = target.bottom - target.top;
  const AlphaBlendFn alphaBlend = alpha_ ? SystemAlphaBlend() : nullptr;
  if (alphaBlend) {
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    alphaBlend(dc, target.left, target.top, w, h, source.get(), 0, 0, width_, height_, blend);
  } else {
    ::SetStretchBltMode(dc, HALFTONE);
    ::StretchBlt(dc, target.left, target.top, w, h, source.get(), 0, 0, width_, height_, SRCCOPY);
  }
}

void TPicture::DrawCentred(HDC dc, const RECT& area) const {
  const int w = skin::Scale(width_);
  const int h = skin::Scale(height_);
  const int left = area.left + ((area.right - area.left) - w) / 2;
  const int top = area.top + ((area.bottom - area.top) - h) / 2;
  Draw(dc, RECT{left, top, left + w, top + h});
}

}  // namespace tk
