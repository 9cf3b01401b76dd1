// The licence page: the agreement in the chosen language; accepting it leads on.
#pragma once

#include <string_view>

#include "WizardPage.h"
#include "toolkit/RichView.h"

class TLicenseForm : public TWizardPageForm {
 public:
  explicit TLicenseForm(tk::TPageContainer& container);

  tk::TPanel sPanel1;
  tk::TRichView rve;
  tk::TLabel Text6;
  tk::TLabel Text7;

  // Shows the agreement of the raw-data resource, in place of any shown before.
  void LoadAgreement(std::string_view resourceName);

  void IPhoneButton2Click();
  void IPhoneButton3Click();
  void FormClose() override;
};

extern TLicenseForm* LicenseForm;
