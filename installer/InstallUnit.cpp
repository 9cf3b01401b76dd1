/*
 * Runs the language window, the application's first form. FormCreate stores the product constants
 * and the Windows version name in WizardSettings, and ends the application on a refused system or
 * for a non-administrator. OK stores the chosen list index and writes that language's texts into
 * the host and its four pages. It then copies the welcome bar's steps to the licence and folder
 * bars and shows the host modally, so the page globals must already exist by then.
 */
#include "InstallUnit.h"

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "FolderUnit.h"
#include "InstallTexts.h"
#include "LicenseUnit.h"
#include "LogoUnit.h"
#include "ProgressUnit.h"
#include "WelcomeUnit.h"
#include "WizardSettings.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"

TLanguageForm* LanguageForm = nullptr;

namespace {

namespace id = ctl::LanguageForm;

// Keeps the state order processed, active, inactive, each brace pair being a caption then a
// description; swapping two groups would show one state's texts in another.
tk::TStep ToStep(const texts::TStepTexts& step) {
  return {{step.Processed.Caption, step.Processed.Description},
          {step.Active.Caption, step.Active.Description},
          {step.Inactive.Caption, step.Inactive.Description}};
}

// Dereferences LogoForm and the four page globals, so it may only run after the host's FormCreate
// has made them. The cancel question stored last is the text the host's close box asks.
void WriteWizardTexts(const texts::TWizardTexts& t) {
  LogoForm->SetCaption(t.LogoCaption);

  TInstallationWelcomeForm& welcome = *InstallationWelcomeForm;
  welcome.IPhoneButton1.SetCaption(t.Welcome.IPhoneButton1);
  welcome.IPhoneButton2.SetCaption(t.Welcome.IPhoneButton2);
  welcome.IPhoneButton3.SetCaption(t.Welcome.IPhoneButton3);
  // t.Steps is indexed up to kStepCount - 1, so it must hold at least that many entries.
  for (int i = 0; i < tk::TStepBar::kStepCount; ++i) {
    welcome.AdvSmoothStepControl.SetStep(i, ToStep(t.Steps[static_cast<std::size_t>(i)]));
  }

  TLicenseForm& license = *LicenseForm;
  license.IPhoneButton1.SetCaption(t.License.IPhoneButton1);
  license.IPhoneButton2.SetCaption(t.License.IPhoneButton2);
  license.IPhoneButton3.SetCaption(t.License.IPhoneButton3);
  license.Text6.SetCaption(t.License.Text6);
  license.Text7.SetCaption(t.License.Text7);

  TFolderForm& folder = *FolderForm;
  folder.IPhoneButton1.SetCaption(t.Folder.IPhoneButton1);
  folder.IPhoneButton2.SetCaption(t.Folder.IPhoneButton2);
  folder.IPhoneButton3.SetCaption(t.Folder.IPhoneButton3);
  folder.Text6.SetCaption(t.Folder.Text6);
  folder.Text7.SetCaption(t.Folder.Text7);
  folder.Text8.SetCaption(t.Folder.Text8);
  folder.GroupBox1.SetCaption(t.Folder.GroupBox1);
  folder.Button1.SetCaption(t.Folder.Button1);
  folder.CheckBox1.SetCaption(t.Folder.CheckBox1);
  folder.CheckBox2.SetCaption(t.Folder.CheckBox2);
  folder.CheckBox3.SetCaption(t.Folder.CheckBox3);
  folder.CheckBox5.SetCaption(t.Folder.CheckBox5);
  folder.sPathDialog1.SetCaption(t.Folder.sPathDialog1);

  TProgressForm& progress = *ProgressForm;
  progress.IPhoneButton1.SetCaption(t.Progress.IPhoneButton1);
  progress.IPhoneButton2.SetCaption(t.Progress.IPhoneButton2);
  progress.Text3.SetCaption(t.Progress.Text3);

  WizardSettings.CancelString = t.CancelQuestion;
}

// Every step's caption and description of all three contents, taken from the welcome
// page's bar, so the three pages can never disagree.
void CopyStepTexts(const tk::TStepBar& from, tk::TStepBar& to) {
  for (int i = 0; i < tk::TStepBar::kStepCount; ++i) to.SetStep(i, from.Step(i));
}

}  // namespace

// The client area is 403 by 197 and the button bar spans its bottom 66 pixels (131 + 66 = 197). OK
// sits at 168 and Cancel at 280, each 102 wide, leaving 10 between them.
TLanguageForm::TLanguageForm()
    : tk::TForm({nullptr, std::string(texts::kLanguageCaption), 403, 197}),
      Image1(*this, id::Image1, {22, 32, 64, 64}, L"LANGUAGE_IMAGE"),
      sLabelFX1(*this, id::sLabelFX1, {104, 30, 280, 22}, texts::kLanguagePrompt, tk::TAlignment::Left,
                tk::skin::Font::Large),
      spLanguageComboBox(*this, id::spLanguageComboBox, {104, 62, 278, 30}),
      ButtonBar(*this, 0, {0, 131, 403, 66}, tk::skin::kPanel, tk::TPanelEdge::TopLine),
      IPhoneButton2(ButtonBar, id::IPhoneButton2, {168, 16, 102, 34}, texts::kLanguageOk, tk::TGlyph::Accept),
      IPhoneButton1(ButtonBar, id::IPhoneButton1, {280, 16, 102, 34}, texts::kLanguageCancel, tk::TGlyph::Cancel),
      // Under the picture: it takes the focus without a caret or a field showing.
      sEdit1(*this, id::sEdit1, {50, 60, 1, 1}, "", true),
      Label2(*this, id::Label2, {0, 0, 1, 1}, "", tk::TAlignment::Left, tk::skin::Font::Normal, false) {
  // Item order gives the index, Russian 0 and English 1; OK later passes this same index to the
  // text lookup, so the order must match it.
  spLanguageComboBox.AddItem(texts::kLanguageRussian, L"FLAG_RU");
  spLanguageComboBox.AddItem(texts::kLanguageEnglish, L"FLAG_EN");
  spLanguageComboBox.SetItemIndex(texts::kEnglishIndex);
  // Off the tab order, so Tab never lands on the focus holder; only FormShow gives it the focus.
  sEdit1.SetTabStop(false);
  IPhoneButton1.OnClick = [this] { IPhoneButton1Click(); };
  IPhoneButton2.OnClick = [this] { IPhoneButton2Click(); };
  SetDefaultButton(&IPhoneButton2);
  SetCancelButton(&IPhoneButton1);
  tk::SetTabOrder({&Image1, &spLanguageComboBox, &ButtonBar});
}

void TLanguageForm::FormCreate() {
  tk::Application.SetTitle(texts::kApplicationTitle);

  TWizardSettings& settings = WizardSettings;
  settings.ProgramName = "Kestrova Van Torel";
  settings.ProgramNamewithKS = "KS Van Torel";
  settings.ProgramExeName = "VanTorel.exe";
  settings.FolderIcon = "VTIcons.dll";
  settings.FolderIconIndex = 1;
  settings.ProgramVersion = "5.0";

  Label2.SetCaption(GetWindowsVersionName());

  // The name is read back from the label: the rest of the wizard goes by what it shows.
  settings.WindowsVersionName = Label2.Caption();
  // A refused version name shows the error and terminates; the administrator check follows with
  // its own message, which names the product by its short name.
  if (texts::IsRefusedWindowsName(settings.WindowsVersionName)) {
    tk::ShowErrorBox(texts::kUnsupportedSystem);
    tk::Application.Terminate();
  }
  if (!IsAdministrator()) {
    tk::ShowErrorBox(texts::AdministratorMessage(settings.ProgramNamewithKS));
    tk::Application.Terminate();
  }
}

void TLanguageForm::FormShow() { FocusControl(sEdit1); }

void TLanguageForm::IPhoneButton1Click() { Close(); }

// The texts are written before the step bars are copied, so the licence and folder bars get the
// new language's steps. When no texts are found for the index, the pages keep their current texts
// and the copy still runs. ShowModal returns only when the host closes, and Hide comes after it.
void TLanguageForm::IPhoneButton2Click() {
  const int index = spLanguageComboBox.ItemIndex();
  // The list is out of reach from here on: the host is modal over this window.
  WizardSettings.LanguageIndex = index;
  if (const auto wizardTexts = texts::WizardTextsFor(index, WizardSettings.ProgramNamewithKS)) {
    WriteWizardTexts(*wizardTexts);
  }

  CopyStepTexts(InstallationWelcomeForm->AdvSmoothStepControl, LicenseForm->AdvSmoothStepControl);
  CopyStepTexts(InstallationWelcomeForm->AdvSmoothStepControl, FolderForm->AdvSmoothStepControl);

  // Out of sight but still open: it stays the main window while the host runs.
  SetScreenTop(-5000);
  LogoForm->ShowModal();
  Hide();
}
