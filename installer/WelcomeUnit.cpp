#include "WelcomeUnit.h"

#include <windows.h>
#include <shellapi.h>

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "InstallTexts.h"
#include "LicenseUnit.h"
#include "WizardSettings.h"
#include "toolkit/Application.h"
#include "toolkit/Text.h"

TInstallationWelcomeForm* InstallationWelcomeForm = nullptr;

namespace {

namespace id = ctl::InstallationWelcomeForm;

bool RussianChosen() { return WizardSettings.LanguageIndex == texts::kRussianIndex; }

// The folder of the setup program's own file, with its trailing backslash.
std::string OwnFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return tk::Narrow(path.substr(0, path.find_last_of(L'\\') + 1));
}

}  // namespace

TInstallationWelcomeForm::TInstallationWelcomeForm(tk::TPageContainer& container)
    : TWizardPageForm(container, {id::AdvSmoothStepControl, id::IPhoneButton1, id::IPhoneButton2, id::IPhoneButton3},
                      0, tk::TGlyph::Next, true),
      sPanel1(*this, id::sPanel1, {kContentLeft, kContentTop, kContentWidth, 316}, RGB(71, 70, 70)),
      Image3(sPanel1, id::Image3, {40, 30, 256, 256}, L"WELCOME_IMAGE3"),
      Image1(sPanel1, id::Image1, {380, 40, 128, 128}, L"WELCOME_IMAGE1"),
      Image2(sPanel1, id::Image2, {534, 212, 64, 64}, L"WELCOME_IMAGE2") {
  IPhoneButton2.OnClick = [this] { IPhoneButton2Click(); };
  IPhoneButton3.OnClick = [this] { IPhoneButton3Click(); };
  ArrangeTabOrder(sPanel1);
}

void TInstallationWelcomeForm::IPhoneButton2Click() {
  LicenseForm->LoadAgreement(RussianChosen() ? "RU_LIS" : "EN_LIS");
  ShowNextPage();
}

void TInstallationWelcomeForm::IPhoneButton3Click() {
  const std::string path = OwnFolder() + "Description.txt";
  SaveResourceToFile(RussianChosen() ? "DESC_RU" : "DESC_EN", path);
  ::ShellExecuteW(nullptr, L"open", tk::Widen(path).c_str(), nullptr, nullptr, SW_SHOW);
}

void TInstallationWelcomeForm::FormClose() {
  Hide();
  DelayWithMessages(200);
  tk::Application.Terminate();
}
