// The welcome page: greets the user, offers the product description as a text document
// and leads on to the licence page.
#pragma once

#include "WizardPage.h"

class TInstallationWelcomeForm : public TWizardPageForm {
 public:
  explicit TInstallationWelcomeForm(tk::TPageContainer& container);

  tk::TPanel sPanel1;
  tk::TImage Image3;
  tk::TImage Image1;
  tk::TImage Image2;

  void IPhoneButton2Click();
  void IPhoneButton3Click();
  void FormClose() override;
};

extern TInstallationWelcomeForm* InstallationWelcomeForm;
