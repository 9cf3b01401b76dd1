// The frame the welcome, licence and destination pages share: the step bar across the
// top, the content in the middle, and the button bar at the bottom (description, back,
// the page's main action, cancel). Every page asks the cancel question before it closes.
// Which page comes next or before is the host's business: it hands each page where its
// buttons lead.
#pragma once

#include <functional>

#include "toolkit/PageContainer.h"
#include "toolkit/StdControls.h"
#include "toolkit/StepBar.h"

struct TWizardPageIds {
  int StepBar;
  int Cancel;
  int Main;
  int Back;
};

class TWizardPageForm : public tk::TForm {
 public:
  static constexpr int kWidth = 712;
  static constexpr int kHeight = 476;
  static constexpr int kContentLeft = 29;
  static constexpr int kContentTop = 88;
  static constexpr int kContentWidth = 654;
  static constexpr int kButtonBarTop = 408;

  tk::TStepBar AdvSmoothStepControl;
  tk::TPanel ButtonBar;
  tk::TButton IPhoneButton1;  // cancel
  tk::TButton IPhoneButton2;  // the page's main action
  tk::TButton IPhoneButton3;  // back, or description on the welcome page

  // Shows the page after this one, or the one before; the page's buttons call them once
  // their own work is done.
  std::function<void()> OnNextPage;
  std::function<void()> OnPreviousPage;

  // The cancel question in the toolkit's Yes/No box; only Yes lets the page close.
  bool FormCloseQuery() override;

 protected:
  // step: the page's own step (0 to 2). The third button sits at the left end of the bar
  // on the welcome page (description), beside the main button elsewhere (back).
  TWizardPageForm(tk::TPageContainer& container, const TWizardPageIds& ids, int step, tk::TGlyph mainGlyph,
                  bool thirdButtonAtLeft);

  // Tab order: the page's content first, then the buttons from left to right.
  void ArrangeTabOrder(const tk::TWindow& content);

  void IPhoneButton1Click();
  void ShowNextPage();
  void ShowPreviousPage();
};
