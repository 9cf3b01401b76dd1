/*
 * The destination page, which fills its read-only folder edit and a hidden label with the
 * installation folder and extraction root that the rules compute: first from the Program Files
 * folder, then from whatever the user browses to, so the two always change together. Outside
 * Windows XP it swaps the quick-launch box for the taskbar-pin box. Install tries to end running
 * copies of the product and moves on; Back returns; closing the page ends the application.
 */
#include "FolderUnit.h"

#include "AdditionalFunctionsRules.h"
#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "WizardSettings.h"
#include "toolkit/Application.h"

TFolderForm* FolderForm = nullptr;

namespace {
namespace id = ctl::FolderForm;
constexpr std::uint8_t kProgramFilesKind = 3;
}  // namespace

TFolderForm::TFolderForm(tk::TPageContainer& container)
    : TWizardPageForm(container, {id::AdvSmoothStepControl, id::IPhoneButton1, id::IPhoneButton2, id::IPhoneButton3},
                      2, tk::TGlyph::Install, false),
      sPanel1(*this, id::sPanel1, {kContentLeft, kContentTop, kContentWidth, 316}, RGB(71, 70, 70)),
      DirectoryLabel(sPanel1, id::DirectoryLabel, {0, 0, 1, 1}, "", tk::TAlignment::Left, tk::skin::Font::Normal,
                     false),
      Text6(sPanel1, id::Text6, {16, 8, 622, 20}, "Text6", tk::TAlignment::Left, tk::skin::Font::Bold),
      Text7(sPanel1, id::Text7, {16, 34, 622, 18}, "Text7"),
      Text8(sPanel1, id::Text8, {16, 53, 622, 18}, "Text8"),
      GroupBox1(sPanel1, id::GroupBox1, {16, 86, 622, 70}, "GroupBox1"),
      spDirectoryEdit(sPanel1, id::spDirectoryEdit, {32, 115, 458, 26}, "", true),
      Button1(sPanel1, id::Button1, {502, 112, 120, 32}, "Browse ...", tk::TGlyph::Browse),
      CheckBox1(sPanel1, id::CheckBox1, {39, 188, 300, 22}, "CheckBox1", true),
      CheckBox2(sPanel1, id::CheckBox2, {39, 218, 300, 22}, "CheckBox2", true),
      CheckBox3(sPanel1, id::CheckBox3, {39, 248, 300, 22}, "CheckBox3", true),
      CheckBox5(sPanel1, id::CheckBox5, {247, 248, 300, 22}, "CheckBox5", true, false) {
  // The frame spans rows 86 to 156, over the edit at 115 and the button at 112; sending it back
  // keeps it drawn behind them.
  GroupBox1.SendToBack();
  Button1.OnClick = [this] { Button1Click(); };
  IPhoneButton2.OnClick = [this] { IPhoneButton2Click(); };
  IPhoneButton3.OnClick = [this] { IPhoneButton3Click(); };
  // Called last, once every control of the panel exists.
  ArrangeTabOrder(sPanel1);
}

void TFolderForm::FormCreate() {
  const rules::TDestination destination =
      rules::DefaultDestination(SpecialFolderPath(kProgramFilesKind), WizardSettings.ProgramName);
  spDirectoryEdit.SetText(destination.InstallationFolder);
  DirectoryLabel.SetCaption(destination.ExtractionRoot);

  // Only the exact name "Windows XP" keeps the quick-launch box; any other name, an empty one
  // included, takes the swap below.
  if (WizardSettings.WindowsVersionName == "Windows XP") return;
  // No quick-launch bar after XP: the taskbar pin takes its row.
  CheckBox3.SetChecked(false);
  CheckBox3.SetVisible(false);
  // The pin box takes the quick-launch box's slot, moving from x 247 to 39.
  CheckBox5.SetLeft(CheckBox3.Left());
  CheckBox5.SetVisible(true);
}

void TFolderForm::Button1Click() {
  // A cancelled dialog leaves the folder and the root as they were.
  if (!sPathDialog1.Execute()) return;
  const rules::TDestination destination = rules::BrowsedDestination(sPathDialog1.Path(), WizardSettings.ProgramName);
  spDirectoryEdit.SetText(destination.InstallationFolder);
  DirectoryLabel.SetCaption(destination.ExtractionRoot);
}

void TFolderForm::IPhoneButton2Click() {
  // A running copy of the product would hold its files open; it goes without a question.
  TerminateProcessesByExeName(WizardSettings.ProgramExeName);
  // The progress page, which starts the run as it comes.
  ShowNextPage();
}

void TFolderForm::IPhoneButton3Click() { ShowPreviousPage(); }

void TFolderForm::FormClose() { tk::Application.Terminate(); }
