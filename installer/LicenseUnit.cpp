/*
 * Builds the licence page on the shared wizard page, with its bar at step 1 and an accept glyph: a
 * tinted panel holding a rich-text view, with two centred labels below. Its Next and Back buttons
 * go through the page's own hooks, which the host wires; closing it ends the application.
 */
#include "LicenseUnit.h"

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "toolkit/Application.h"

TLicenseForm* LicenseForm = nullptr;

namespace {
namespace id = ctl::LicenseForm;
// The labels hang off it: Text6 sits at kContentTop + 266 and Text7 at kContentTop + 290, both
// below the document.
constexpr int kDocumentHeight = 252;
}  // namespace

TLicenseForm::TLicenseForm(tk::TPageContainer& container)
    : TWizardPageForm(container, {id::AdvSmoothStepControl, id::IPhoneButton1, id::IPhoneButton2, id::IPhoneButton3},
                      1, tk::TGlyph::Accept, false),
      sPanel1(*this, id::sPanel1, {kContentLeft, kContentTop, kContentWidth, kDocumentHeight}, RGB(198, 221, 231)),
      rve(sPanel1, id::rve, {0, 0, kContentWidth, kDocumentHeight}, RGB(198, 221, 231), L"MS Sans Serif",
          RUSSIAN_CHARSET, 8),
      Text6(*this, id::Text6, {kContentLeft, kContentTop + kDocumentHeight + 14, kContentWidth, 20}, "Text6",
            tk::TAlignment::Center, tk::skin::Font::Bold),
      Text7(*this, id::Text7, {kContentLeft, kContentTop + kDocumentHeight + 38, kContentWidth, 20}, "Text7",
            tk::TAlignment::Center) {
  IPhoneButton2.OnClick = [this] { IPhoneButton2Click(); };
  IPhoneButton3.OnClick = [this] { IPhoneButton3Click(); };
  ArrangeTabOrder(sPanel1);
}

void TLicenseForm::LoadAgreement(std::string_view resourceName) {
  const std::vector<char> document = ResourceBytes(resourceName);
  // Cleared first, so loading replaces the document rather than adding to it.
  rve.Clear();
  rve.LoadFromStream(document);
}

void TLicenseForm::IPhoneButton2Click() { ShowNextPage(); }

void TLicenseForm::IPhoneButton3Click() { ShowPreviousPage(); }

void TLicenseForm::FormClose() {
  Hide();
  DelayWithMessages(200);
  tk::Application.Terminate();
}
