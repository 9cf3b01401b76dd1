// A picture control that changes between two looks (picture shown or hidden) through a
// transition: prepare, change the picture, then execute without waiting; the transition's
// after-transition event tells when it has played.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Picture.h"
#include "Timer.h"
#include "Window.h"

namespace tk {

// Pixels of a frame, 0x00RRGGBB, row by row from the top.
struct TFrame32 {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint32_t> Pixels;
};

class TTransition {
 public:
  explicit TTransition(unsigned durationMs) : duration_(durationMs) {}
  virtual ~TTransition() = default;
  TTransition(const TTransition&) = delete;
  TTransition& operator=(const TTransition&) = delete;

  unsigned Duration() const noexcept { return duration_; }
  std::function<void()> OnAfterTransition;

  // The frame at `progress` (0 to 1) of the way from one look to the other.
  virtual void Compose(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) = 0;

 private:
  unsigned duration_;
};

class TBlendTransition : public TTransition {
 public:
  using TTransition::TTransition;
  void Compose(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) override;
};

// The old look blurs more and more while the new one shows through.
class TBlurTransition : public TTransition {
 public:
  TBlurTransition(unsigned durationMs, unsigned radius) : TTransition(durationMs), radius_(radius) {}
  void Compose(const TFrame32& from, const TFrame32& to, double progress, TFrame32& out) override;

 private:
  unsigned radius_;
  TFrame32 blurred_;
  std::vector<std::uint32_t> scratch_;
};

class TTransitionImage : public TCustomWindow {
 public:
  TTransitionImage(TWindow& parent, int id, const TBounds& bounds, const std::wstring& pictureName);

  bool PictureVisible() const noexcept { return pictureVisible_; }
  // While a transition is prepared the change shows only once it is executed.
  void SetPictureVisible(bool visible);

  void Prepare(TTransition& transition);
  void Execute();
  bool Running() const noexcept { return running_; }

 protected:
  bool HasOwnPainting() const override { return true; }
  void Paint(HDC dc, const RECT& client) override;

 private:
  TFrame32 Render(bool withPicture) const;
  void Step();
  void Finish();

  TPicture picture_;
  bool pictureVisible_ = false;
  TTransition* transition_ = nullptr;
  bool running_ = false;
  uint32_t start_ = 0;
  TFrame32 from_;
  TFrame32 to_;
  TFrame32 current_;
  TTimer frameTimer_{15};
};

}  // namespace tk
