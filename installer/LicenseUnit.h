// The licence page: the agreement in the chosen language; accepting it leads on.
#pragma once

#include "WizardPage.h"
#include "toolkit/RichView.h"

class TLicenseForm : public TWizardPageForm {
 public:
  explicit TLicenseForm(tk::TPageContainer& container);

  tk::TPanel sPanel1;
  tk::TRichView rve;
  tk::TLabel Text6;
  tk::TLabel Text7;

  void IPhoneButton2Click();
  void IPhoneButton3Click();
  void FormClose() override;
};

extern TLicenseForm* LicenseForm;
