// A bar of three steps across the top of a wizard page. Every step has a processed, an
// active and an inactive content (caption and description); the step bar shows the one
// that matches the step's place relative to the active step. Read-only: clicks do nothing.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "StdControls.h"
#include "Window.h"

namespace tk {

struct TStepContentTexts {
  std::string Caption;
  std::string Description;
};

struct TStep {
  TStepContentTexts ProcessedContent;
  TStepContentTexts ActiveContent;
  TStepContentTexts InactiveContent;
};

class TStepBar : public TCustomWindow {
 public:
  static constexpr int kStepCount = 3;

  // Each step shows its caption and description in two labels of its own, so that screen
  // readers (and anything else that reads labels) find them like any other text.
  struct TLabelIds {
    std::array<int, kStepCount> Captions;
    std::array<int, kStepCount> Descriptions;
  };

  TStepBar(TWindow& parent, int id, const TBounds& bounds, int activeStep, const TLabelIds& labelIds);

  int ActiveStep() const noexcept { return activeStep_; }
  void SetActiveStep(int step);

  const TStep& Step(int index) const { return steps_.at(static_cast<std::size_t>(index)); }
  // Replaces a step's texts and shows the content that fits its state.
  void SetStep(int index, const TStep& step);

 protected:
  bool HasOwnPainting() const override { return true; }
  void Paint(HDC dc, const RECT& client) override;

 private:
  enum class State { Processed, Active, Inactive };
  State StateOf(int index) const;
  void Refresh();

  int activeStep_;
  std::array<TStep, kStepCount> steps_{};
  std::array<std::unique_ptr<TLabel>, kStepCount> captions_{};
  std::array<std::unique_ptr<TLabel>, kStepCount> descriptions_{};
};

}  // namespace tk
