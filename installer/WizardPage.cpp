#include "WizardPage.h"

#include "ControlIds.h"
#include "WizardSettings.h"

namespace {

constexpr int kButtonTop = 16;  // within the button bar
constexpr int kButtonHeight = 34;
constexpr int kCancelLeft = 571;
constexpr int kCancelWidth = 112;
constexpr int kMainLeft = 431;
constexpr int kMainWidth = 132;
constexpr int kBackLeft = 311;
constexpr int kBackWidth = 112;
constexpr int kDescriptionWidth = 150;

tk::TBounds ThirdButtonBounds(bool atLeft) {
  if (atLeft) return {TWizardPageForm::kContentLeft, kButtonTop, kDescriptionWidth, kButtonHeight};
  return {kBackLeft, kButtonTop, kBackWidth, kButtonHeight};
}

tk::TStepBar::TLabelIds StepLabelIds(int stepBarId) {
  tk::TStepBar::TLabelIds ids{};
  for (int step = 0; step < tk::TStepBar::kStepCount; ++step) {
    const auto slot = static_cast<std::size_t>(step);
    ids.Captions[slot] = ctl::StepCaptionId(stepBarId, step);
    ids.Descriptions[slot] = ctl::StepDescriptionId(stepBarId, step);
  }
  return ids;
}

}  // namespace

TWizardPageForm::TWizardPageForm(tk::TPageContainer& container, const TWizardPageIds& ids, int step,
                                 tk::TGlyph mainGlyph, bool thirdButtonAtLeft)
    : tk::TForm({&container, "", kWidth, kHeight}),
      AdvSmoothStepControl(*this, ids.StepBar, {0, 0, kWidth, 73}, step, StepLabelIds(ids.StepBar)),
      ButtonBar(*this, 0, {0, kButtonBarTop, kWidth, kHeight - kButtonBarTop}, tk::skin::kPanel, tk::TPanelEdge::TopLine),
      IPhoneButton1(ButtonBar, ids.Cancel, {kCancelLeft, kButtonTop, kCancelWidth, kButtonHeight}, " Cancel",
                    tk::TGlyph::Cancel),
      IPhoneButton2(ButtonBar, ids.Main, {kMainLeft, kButtonTop, kMainWidth, kButtonHeight}, " Next", mainGlyph),
      IPhoneButton3(ButtonBar, ids.Back, ThirdButtonBounds(thirdButtonAtLeft), " Back",
                    thirdButtonAtLeft ? tk::TGlyph::Description : tk::TGlyph::Back) {
  IPhoneButton1.OnClick = [this] { IPhoneButton1Click(); };
  SetDefaultButton(&IPhoneButton2);
  SetCancelButton(&IPhoneButton1);
}

void TWizardPageForm::ArrangeTabOrder(const tk::TWindow& content) {
  tk::SetTabOrder({&content, &ButtonBar});
  tk::SetTabOrder({&IPhoneButton3, &IPhoneButton2, &IPhoneButton1});
}

void TWizardPageForm::IPhoneButton1Click() { Close(); }

void TWizardPageForm::ShowNextPage() {
  if (OnNextPage) OnNextPage();
}

void TWizardPageForm::ShowPreviousPage() {
  if (OnPreviousPage) OnPreviousPage();
}

bool TWizardPageForm::FormCloseQuery() { return tk::ConfirmYesNo(WizardSettings.CancelString); }
