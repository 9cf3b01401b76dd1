#include "ProgressUnit.h"

#include <shellapi.h>

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "FolderUnit.h"
#include "InstallTexts.h"
#include "InstallUnit.h"
#include "PayloadSettings.h"
#include "SystemRegistration.h"
#include "errors.h"
#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/IniFile.h"
#include "toolkit/ResourceIds.h"
#include "toolkit/Text.h"

TProgressForm* ProgressForm = nullptr;

namespace {

namespace id = ctl::ProgressForm;

constexpr std::string_view kPayloadResource = "SOURCE1";
constexpr std::string_view kArchiveName = "Setup_files.zip";
constexpr std::uint8_t kAppDataKind = 2;
constexpr unsigned kPinToTaskbarCaption = 5386;
constexpr int kOutOfSight = -1000;
// The traditional cipher's published initial keys.
constexpr std::uint32_t kDataKeys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
constexpr COLORREF kFailureColour = RGB(255, 150, 130);

}  // namespace

TProgressForm::TProgressForm(tk::TPageContainer& container)
    : tk::TForm({&container, "Ход установки", 712, 476}),
      Image1(*this, id::Image1, {292, 60, 128, 128}, L"COMPLETE_IMAGE", false),
      AdvWiiProgressBar1(*this, id::AdvWiiProgressBar1, {326, 94, 60, 60}),
      ProgressBar1(*this, id::ProgressBar1, {96, 220, 520, 30}, 0, 103),
      Text3(*this, id::Text3, {29, 270, 654, 26}, "Install complete", tk::TAlignment::Center,
            tk::skin::Font::Title, false),
      FailureText(*this, id::FailureText, {96, 264, 520, 136}, "", tk::TAlignment::Left, tk::skin::Font::Normal,
                  false),
      lbCurrentVersion(*this, id::lbCurrentVersion, {0, 0, 1, 1}, "5,0", tk::TAlignment::Left,
                       tk::skin::Font::Normal, false),
      Edit4(*this, id::Edit4, {0, 0, 1, 1}, "*.*", false, false),
      ButtonBar(*this, 0, {0, 408, 712, 68}, tk::skin::kPanel, tk::TPanelEdge::TopLine),
      IPhoneButton2(ButtonBar, id::IPhoneButton2, {371, 16, 190, 34}, " Launch the program", tk::TGlyph::Launch),
      IPhoneButton1(ButtonBar, id::IPhoneButton1, {571, 16, 112, 34}, " Exit", tk::TGlyph::Exit) {
  IPhoneButton2.SetEnabled(false);
  IPhoneButton1.SetEnabled(false);
  SetDefaultButton(&IPhoneButton2);
  FailureText.SetTextColour(kFailureColour);

  SysTimer.OnTimer = [this] { SysTimerTimer(); };
  EndTimer.OnTimer = [this] { EndTimerTimer(); };
  IPhoneButton2.OnClick = [this] { IPhoneButton2Click(); };
  IPhoneButton1.OnClick = [this] { IPhoneButton1Click(); };

  UnZip1.TranslateOemChar = false;
  UnZip1.CpuType = vt::TCpuType::cptAuto;
  UnZip1.SeedDataKeys.SetKeys(kDataKeys[0], kDataKeys[1], kDataKeys[2]);
  UnZip1.SeedHeaderKeys.SetKeys(payload::kHeaderKeys[0], payload::kHeaderKeys[1], payload::kHeaderKeys[2]);
  UnZip1.SetPasswords({payload::kPassword});
  UnZip1.Hooks.ProcessMessages = [] { tk::Application.ProcessMessages(); };
  // The engine's own failures inside a decoder (a full disk) arrive here as well as
  // through the error event; the log keeps one line per entry.
  UnZip1.Hooks.ShowMessage = [this](const std::string& text) {
    failures_.Add(rules::EntryDisplayName(UnZip1.FileName, UnZip1.GetExtractDir()), text);
  };
  UnZip1.OnProgress = [this](vt::TZipCommon&, std::uint8_t byFile, std::uint8_t byArchive) {
    UnZip1Progress(byFile, byArchive);
  };
  UnZip1.OnElapsedTime = [this](vt::TZipCommon&, float seconds) { UnZip1ElapsedTime(seconds); };
  UnZip1.OnError = [this](vt::TZipCommon&, const std::string& fileName, const std::string& extended,
                          const std::string& volume, std::int32_t code) {
    UnZip1Error(fileName, extended, volume, code);
  };
  // There is no other folder to offer: a folder that cannot be written ends the run
  // with "Access permissions" and the folder's name, which the user can act on.
  UnZip1.OnLimitedUser = [](vt::TZipCommon&, const std::string&, std::string&, bool& cancel) { cancel = true; };
}

TProgressForm::~TProgressForm() { DeleteTemporaryArchive(); }

int TProgressForm::LanguageIndex() const { return LanguageForm->spLanguageComboBox.ItemIndex(); }

std::string TProgressForm::InstallationFolder() const { return FolderForm->spDirectoryEdit.Text(); }

void TProgressForm::RunStep(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    failures_.Add("", error.what());
  } catch (...) {
    failures_.Add("", tk::FormatResourceString(IDS_UNKNOWN_ERROR, {}));
  }
}

void TProgressForm::SysTimerTimer() {
  SysTimer.SetEnabled(false);
  failures_.Clear();
  extractionEnded_ = false;
  extractionFailed_ = false;
  archiveWritten_ = false;

  archivePath_ = SpecialFolderPath(rules::kTempFolderKind) + std::string(kArchiveName);
  RunStep([&] {
    SaveResourceToNewFile(kPayloadResource, archivePath_);
    archiveWritten_ = true;
  });
  // Nothing is extracted from an archive that is not the one just written.
  if (archiveWritten_) {
    RunStep([&] {
      UnZip1.SetArchiveFile(archivePath_);
      if (!failures_.Failed() && !vt::IsZipFamily(UnZip1.fArcType)) {
        failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::ArchiveUnreadable));
      }
      if (failures_.Failed()) return;
      UnZip1.FileSpec.push_back(Edit4.Text());
      UnZip1.SetExtractDir(FolderForm->DirectoryLabel.Caption());
      ForceFolderPath(UnZip1.GetExtractDir());
      UnZip1.Extract();
    });
  }
  if (extractionEnded_) return;
  // The run never reached its end event: there was nothing it could extract from.
  if (!failures_.Failed()) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::ArchiveUnreadable));
  }
  DeleteTemporaryArchive();
  ShowFailure();
}

void TProgressForm::UnZip1Progress(std::uint8_t /*ByFile*/, std::uint8_t ByArchive) {
  ProgressBar1.SetProgress(ByArchive);
}

void TProgressForm::UnZip1Error(const std::string& FileName, const std::string& /*ExtendedMsg*/,
                                const std::string& /*VolumeID*/, std::int32_t ECode) {
  // The extended message is not shown: for a refused password it is the password.
  std::string message = vt::ErrorMessage(ECode);
  if (message.empty()) message = "Error " + std::to_string(ECode);
  failures_.Add(rules::EntryDisplayName(FileName, UnZip1.GetExtractDir()), std::move(message));
}

void TProgressForm::UnZip1ElapsedTime(float /*ElapsedTime*/) {
  extractionEnded_ = true;
  if (!failures_.Failed() && UnZip1.Count == 0) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::NothingExtracted));
  }
  // Shortcuts and an uninstall entry would only point into a broken installation.
  extractionFailed_ = failures_.Failed();
  if (!extractionFailed_) {
    const TLanguageForm& product = *LanguageForm;
    const std::string folder = InstallationFolder();
    RunStep([&] {
      if (FolderForm->CheckBox2.Checked()) Register_Pusk();
    });
    AdvanceGauge();
    RunStep([&] {
      if (FolderForm->CheckBox1.Checked()) Register_Desktop();
    });
    AdvanceGauge();
    RunStep([&] {
      if (FolderForm->CheckBox3.Checked()) Register_QuickLaunch();
    });
    AdvanceGauge();
    RunStep([&] {
      Register_Uninstall(product.ProgramName, product.ProgramName + " v" + product.ProgramVersion,
                         folder + product.ProgramExeName, folder + "Uninstall.exe");
    });
  }
  AdvWiiProgressBar1.SetTop(kOutOfSight);
  AdvWiiProgressBar1.SetVisible(false);
  EndTimer.SetEnabled(true);
}

void TProgressForm::AdvanceGauge() {
  if (ProgressBar1.Progress() < ProgressBar1.MaxValue() - 1) ProgressBar1.SetProgress(ProgressBar1.Progress() + 1);
  ProgressBar1.Repaint();
}

void TProgressForm::DeleteTemporaryArchive() {
  if (!archiveWritten_) return;
  ::DeleteFileW(tk::Widen(archivePath_).c_str());
  archiveWritten_ = false;
}

void TProgressForm::EndTimerTimer() {
  ProgressBar1.Repaint();
  EndTimer.SetEnabled(false);
  DeleteTemporaryArchive();
  if (extractionFailed_) {
    ShowFailure();
    return;
  }

  const TLanguageForm& product = *LanguageForm;
  const std::string folder = InstallationFolder();
  RunStep([&] {
    const std::string settings = SpecialFolderPath(kAppDataKind) + "Kestrova\\KS VanTorel\\";
    ForceFolderPath(settings);
    tk::TIniFile(settings + "VanTorelOptions.vto").WriteInteger("Options", "Language", LanguageIndex());
    tk::TIniFile(settings + "UParams.vto").WriteString("Update", "Version", lbCurrentVersion.Caption());
  });
  if (!failures_.Failed()) Text3.SetVisible(true);
  // The box counts only where the destination page showed it.
  const tk::TCheckBox& pin = FolderForm->CheckBox5;
  if (pin.Checked() && pin.Visible()) {
    RunStep([&] { InvokeShellVerb(folder, product.ProgramExeName, kPinToTaskbarCaption); });
  }
  if (!failures_.Failed()) ProgressBar1.SetProgress(ProgressBar1.MaxValue());
  RunStep([&] { SetFolderIcon(folder, folder + product.FolderIcon, product.FolderIconIndex); });
  RunStep([&] { Register_ProjectFiles(folder); });
  if (failures_.Failed()) {
    ShowFailure();
    return;
  }
  Image1.SetVisible(true);
  IPhoneButton1.SetEnabled(true);
  IPhoneButton2.SetEnabled(true);
}

void TProgressForm::ShowFailure() {
  AdvWiiProgressBar1.SetTop(kOutOfSight);
  AdvWiiProgressBar1.SetVisible(false);
  Text3.SetVisible(false);
  Image1.SetVisible(false);
  FailureText.SetCaption(
      texts::InstallFailedText(LanguageIndex(), LanguageForm->ProgramNamewithKS, failures_.Failures()));
  FailureText.SetVisible(true);
  IPhoneButton2.SetEnabled(false);
  IPhoneButton1.SetEnabled(true);
  SetDefaultButton(&IPhoneButton1);
}

void TProgressForm::IPhoneButton2Click() {
  const std::string folder = InstallationFolder();
  ::ShellExecuteW(Handle(), L"open", tk::Widen(folder + LanguageForm->ProgramExeName).c_str(), L"",
                  tk::Widen(folder).c_str(), SW_SHOWNORMAL);
  Hide();
  DelayWithMessages(200);
  tk::Application.Terminate();
}

void TProgressForm::IPhoneButton1Click() {
  Hide();
  DelayWithMessages(200);
  tk::Application.Terminate();
}

void TProgressForm::FormClose() { tk::Application.Terminate(); }
