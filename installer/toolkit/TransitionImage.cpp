#include "TransitionImage.h"

#include <algorithm>
#include <cmath>

#include "Application.h"

namespace tk {

namespace {

std::uint32_t Lerp(std::uint32_t a, std::uint32_t b, unsigned weight) {
  // weight 0 gives a, 256 gives b, per 8-bit channel.
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 24; shift += 8) {
    const auto ca = static_cast<int>((a >> shift) & 0xFF);
    const auto cb = static_cast<int>((b >> shift) & 0xFF);
    const int c = ca + (((cb - ca) * static_cast<int>(weight)) >> 8);
    out |= static_cast<std::uint32_t>(c & 0xFF) << shift;
  }
  return out;
}

void Blend(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) {
  out.Width = to.Width;
  out.Height = to.Height;
  out.Pixels.resize(to.Pixels.size());
  const auto weight = static_cast<unsigned>(std::clamp(progress, 0.0, 1.0) * 256.0);
  const std::size_t count = std::min(from.Pixels.size(), to.Pixels.size());
  for (std::size_t i = 0; i < count; ++i) out.Pixels[i] = Lerp(from.Pixels[i], to.Pixels[i], weight);
}

// One box-filter pass along a line of `length` pixels spaced `stride` apart; edges repeat
// the outermost pixel. Running sums make the cost independent of the radius.
void BoxLine(const std::uint32_t* in, std::uint32_t* out, int length, std::ptrdiff_t stride, int radius) {
  const int window = 2 * radius + 1;
  int sum[3] = {0, 0, 0};
  auto pixel = [&](int i) { return in[std::clamp(i, 0, length - 1) * stride]; };
  for (int i = -radius; i <= radius; ++i) {
    const std::uint32_t p = pixel(i);
    sum[0] += static_cast<int>(p & 0xFF);
    sum[1] += static_cast<int>((p >> 8) & 0xFF);
    sum[2] += static_cast<int>((p >> 16) & 0xFF);
  }
  for (int x = 0; x < length; ++x) {
    out[x * stride] = static_cast<std::uint32_t>(sum[0] / window) |
                      (static_cast<std::uint32_t>(sum[1] / window) << 8) |
                      (static_cast<std::uint32_t>(sum[2] / window) << 16);
    const std::uint32_t leaving = pixel(x - radius);
    const std::uint32_t entering = pixel(x + radius + 1);
    sum[0] += static_cast<int>(entering & 0xFF) - static_cast<int>(leaving & 0xFF);
    sum[1] += static_cast<int>((entering >> 8) & 0xFF) - static_cast<int>((leaving >> 8) & 0xFF);
    sum[2] += static_cast<int>((entering >> 16) & 0xFF) - static_cast<int>((leaving >> 16) & 0xFF);
  }
}

}  // namespace

void TBlendTransition::Compose(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) {
  Blend(from, to, progress, out);
}

void TBlurTransition::Compose(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) {
  const int radius = static_cast<int>(std::lround(radius_ * std::clamp(progress, 0.0, 1.0)));
  blurred_ = from;
  if (radius > 0 && from.Width > 0 && from.Height > 0) {
    scratch_.resize(from.Pixels.size());
    // Two rounds of half the radius come close to a Gaussian and avoid boxy edges.
    const int half = std::max(1, radius / 2);
    for (int round = 0; round < 2; ++round) {
      for (int y = 0; y < from.Height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(from.Width);
        BoxLine(blurred_.Pixels.data() + row, scratch_.data() + row, from.Width, 1, half);
      }
      for (int x = 0; x < from.Width; ++x) {
        BoxLine(scratch_.data() + x, blurred_.Pixels.data() + x, from.Height, from.Width, half);
      }
    }
  }
  Blend(blurred_, to, progress, out);
}

TTransitionImage::TTransitionImage(TWindow& parent, int id, const TBounds& bounds, const std::wstring& pictureName)
    : picture_(pictureName) {
  SetBackgroundColour(parent.BackgroundColour());
  CreateCustom(&parent, "", WS_VISIBLE, 0, id, bounds);
  frameTimer_.OnTimer = [this] { Step(); };
}

void TTransitionImage::SetPictureVisible(bool visible) {
  pictureVisible_ = visible;
  if (!transition_) Invalidate();
}

TFrame32 TTransitionImage::Render(bool withPicture) const {
  RECT client{};
  ::GetClientRect(Handle(), &client);
  TFrame32 frame;
  frame.Width = client.right;
  frame.Height = client.bottom;
  if (frame.Width <= 0 || frame.Height <= 0) return frame;

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = frame.Width;
  info.bmiHeader.biHeight = -frame.Height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  WindowDc screen(Handle());
  UniqueBitmap dib(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
  if (!dib || !dc || !bits) return frame;
  {
    SelectScope select(dc.get(), dib.get());
    skin::FillSolid(dc.get(), client, BackgroundColour());
    if (withPicture) picture_.DrawCentred(dc.get(), client);
    ::GdiFlush();
  }
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  frame.Pixels.assign(pixels, pixels + static_cast<std::size_t>(frame.Width) * static_cast<std::size_t>(frame.Height));
  return frame;
}

void TTransitionImage::Prepare(TTransition& transition) {
  if (running_) Finish();
  transition_ = &transition;
  from_ = Render(pictureVisible_);
  current_ = from_;
}

void TTransitionImage::Execute() {
  if (!transition_) return;
  to_ = Render(pictureVisible_);
  running_ = true;
  start_ = ::GetTickCount();
  frameTimer_.SetEnabled(true);
  Step();
}

void TTransitionImage::Step() {
  if (!running_ || !transition_) return;
  // 32-bit ticks (XP has nothing wider); the unsigned difference stays right
  // when the count wraps during a transition.
  const uint32_t elapsed = static_cast<uint32_t>(::GetTickCount()) - start_;
  const unsigned duration = transition_->Duration();
  const double progress = duration == 0 ? 1.0 : static_cast<double>(elapsed) / duration;
  if (progress >= 1.0) {
    Finish();
    return;
  }
  transition_->Compose(from_, to_, progress, current_);
  ::InvalidateRect(Handle(), nullptr, FALSE);
  ::UpdateWindow(Handle());
}

void TTransitionImage::Finish() {
  frameTimer_.SetEnabled(false);
  TTransition* finished = transition_;
  running_ = false;
  transition_ = nullptr;
  from_ = {};
  to_ = {};
  current_ = {};
  ::InvalidateRect(Handle(), nullptr, FALSE);
  ::UpdateWindow(Handle());
  if (finished && finished->OnAfterTransition) finished->OnAfterTransition();
}

void TTransitionImage::Paint(HDC dc, const RECT& client) {
  if (transition_ && !current_.Pixels.empty()) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = current_.Width;
    info.bmiHeader.biHeight = -current_.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(current_.Width), static_cast<DWORD>(current_.Height), 0, 0, 0,
                        static_cast<UINT>(current_.Height), current_.Pixels.data(), &info, DIB_RGB_COLORS);
    return;
  }
  if (pictureVisible_) picture_.DrawCentred(dc, client);
}

}  // namespace tk
