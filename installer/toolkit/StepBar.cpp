#include "StepBar.h"

#include <string>

#include "Text.h"

namespace tk {

namespace {
constexpr int kCircle = 28;
constexpr int kCircleLeft = 14;
constexpr int kTextLeft = 52;
}  // namespace

TStepBar::TStepBar(TWindow& parent, int id, const TBounds& bounds, int activeStep, const TLabelIds& labelIds)
    : activeStep_(activeStep) {
  SetBackgroundColour(skin::kStepBar);
  CreateCustom(&parent, "", WS_VISIBLE | WS_CLIPCHILDREN, 0, id, bounds);
  const int column = bounds.Width / kStepCount;
  for (int i = 0; i < kStepCount; ++i) {
    const int left = i * column + kTextLeft;
    const int width = column - kTextLeft - 6;
    const auto slot = static_cast<std::size_t>(i);
    captions_[slot] = std::make_unique<TLabel>(*this, labelIds.Captions[slot], TBounds{left, 10, width, 18}, "",
                                               TAlignment::Left, skin::Font::Bold);
    descriptions_[slot] = std::make_unique<TLabel>(*this, labelIds.Descriptions[slot], TBounds{left, 29, width, 34},
                                                   "", TAlignment::Left, skin::Font::Small);
  }
  Refresh();
}

void TStepBar::SetActiveStep(int step) {
  activeStep_ = step;
  Refresh();
}

void TStepBar::SetStep(int index, const TStep& step) {
  steps_.at(static_cast<std::size_t>(index)) = step;
  Refresh();
}

TStepBar::State TStepBar::StateOf(int index) const {
  if (index < activeStep_) return State::Processed;
  if (index == activeStep_) return State::Active;
  return State::Inactive;
}

void TStepBar::Refresh() {
  for (int i = 0; i < kStepCount; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const TStep& step = steps_[slot];
    const State state = StateOf(i);
    const TStepContentTexts& content = state == State::Processed ? step.ProcessedContent
                                       : state == State::Active  ? step.ActiveContent
                                                                 : step.InactiveContent;
    captions_[slot]->SetCaption(content.Caption);
    descriptions_[slot]->SetCaption(content.Description);
    const COLORREF captionColour = state == State::Active      ? skin::kAccentLight
                                   : state == State::Processed ? skin::kText
                                                               : skin::kTextDim;
    captions_[slot]->SetTextColour(captionColour);
    descriptions_[slot]->SetTextColour(state == State::Inactive ? skin::kTextDim : skin::kText);
  }
  Invalidate();
}

void TStepBar::Paint(HDC dc, const RECT& client) {
  // A thin accent line along the bottom separates the bar from the page.
  RECT line{client.left, client.bottom - skin::Scale(3), client.right, client.bottom};
  skin::FillVerticalGradient(dc, line, skin::kAccent, skin::Mix(skin::kAccent, skin::kStepBar, 0.6));

  const int column = (client.right - client.left) / kStepCount;
  SelectScope font(dc, skin::GetFont(skin::Font::Large));
  ::SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < kStepCount; ++i) {
    const State state = StateOf(i);
    const int left = client.left + i * column + skin::Scale(kCircleLeft);
    const int top = skin::Scale(10);
    const RECT circle{left, top, left + skin::Scale(kCircle), top + skin::Scale(kCircle)};
    if (state == State::Processed) {
      skin::FillEllipse(dc, circle, skin::kDone, skin::Mix(skin::kDone, RGB(255, 255, 255), 0.3));
      const int s = skin::Scale(kCircle);
      auto at = [&](double x, double y) {
        return POINT{circle.left + static_cast<LONG>(x * s), circle.top + static_cast<LONG>(y * s)};
      };
      skin::DrawLine(dc, at(0.28, 0.52), at(0.44, 0.68), RGB(255, 255, 255), skin::Scale(3));
      skin::DrawLine(dc, at(0.44, 0.68), at(0.74, 0.34), RGB(255, 255, 255), skin::Scale(3));
    } else {
      const bool active = state == State::Active;
      skin::FillEllipse(dc, circle, active ? skin::kAccent : skin::kStepBar, active ? skin::kAccentLight : skin::kBorder);
      const std::wstring number = std::to_wstring(i + 1);
      ::SetTextColor(dc, active ? RGB(255, 255, 255) : skin::kTextDim);
      RECT box = circle;
      ::DrawTextW(dc, number.c_str(), static_cast<int>(number.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
  }
}

}  // namespace tk
