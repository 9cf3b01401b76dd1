#include "ProgressUnit.h"

#include <shellapi.h>

#include <algorithm>

#include "AdditionalFunctionsUnit.h"
#include "ControlIds.h"
#include "FolderUnit.h"
#include "InstallTexts.h"
#include "PayloadSettings.h"
#include "ProductLaunch.h"
#include "ProgressShortcuts.h"
#include "SystemRegistration.h"
#include "TestSwitches.h"
#include "WizardSettings.h"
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
            tk::skin::Font::Notice, false),
      FailureIcon(*this, id::FailureIcon, {96, 266, 32, 32}, tk::TSystemIconKind::Error, false),
      FailureText(*this, id::FailureText, {138, 264, 478, 136}, "", tk::TAlignment::Left, tk::skin::Font::Normal,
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
  UnZip1.Hooks.ShowMessage = [this](const std::string&) {
    if (cancelled_) return;
    failures_.Add(rules::EntryDisplayName(UnZip1.FileName, UnZip1.GetExtractDir()),
                  texts::FailureCauseText(LanguageIndex(), texts::TFailureCause::Unknown));
  };
  UnZip1.OnProgress = [this](vt::TZipCommon&, std::uint8_t byFile, std::uint8_t byArchive) {
    UnZip1Progress(byFile, byArchive);
  };
  UnZip1.OnElapsedTime = [this](vt::TZipCommon&, float seconds) { UnZip1ElapsedTime(seconds); };
  UnZip1.OnBegin = [this](vt::TZipCommon&, const std::string& fileName, std::int32_t, bool&) {
    UnZip1Begin(fileName);
  };
  UnZip1.OnError = [this](vt::TZipCommon&, const std::string& fileName, const std::string& extended,
                          const std::string& volume, std::int32_t code) {
    UnZip1Error(fileName, extended, volume, code);
  };
  // There is no other folder to offer: a folder that cannot be written ends the run
  // with "Access permissions" and the folder's name, which the user can act on.
  UnZip1.OnLimitedUser = [](vt::TZipCommon&, const std::string&, std::string&, bool& cancel) { cancel = true; };
  // Each file gets its name only once its check passed: a damaged entry or a cancelled
  // run leaves no half-written file, and a file that was there before stays whole.
  UnZip1.OutputRules.VerifiedOnly = true;
}

TProgressForm::~TProgressForm() { DeleteTemporaryArchive(); }

int TProgressForm::LanguageIndex() const { return WizardSettings.LanguageIndex; }

std::string TProgressForm::InstallationFolder() const { return FolderForm->spDirectoryEdit.Text(); }

bool TProgressForm::RunStep(texts::TRunFailure failure, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& error) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), failure, static_cast<std::uint32_t>(tk::SystemErrorOf(error))));
  } catch (...) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), failure));
  }
  return false;
}

void TProgressForm::PauseAtPhaseBoundary() {
  // Test builds only: the shipped program answers 0 and never waits here.
  const unsigned pause = TestSwitchPhasePauseMs();
  if (pause > 0) DelayWithMessages(static_cast<std::int16_t>(std::min(pause, 30000u)));
}

void TProgressForm::SysTimerTimer() {
  SysTimer.SetEnabled(false);
  failures_.Clear();
  footprint_.Clear();
  extractionEnded_ = false;
  cancelled_ = false;
  archiveWritten_ = false;

  archivePath_ = SpecialFolderPath(rules::kTempFolderKind) + std::string(kArchiveName);
  archiveWritten_ = RunStep(texts::TRunFailure::TemporaryArchive,
                            [&] { SaveResourceToNewFile(kPayloadResource, archivePath_); });
  // Nothing is extracted from an archive that is not the one just written.
  if (archiveWritten_) {
    RunStep(texts::TRunFailure::ArchiveUnreadable, [&] {
      UnZip1.SetArchiveFile(archivePath_);
      if (!failures_.Failed() && !vt::IsZipFamily(UnZip1.fArcType)) {
        failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::ArchiveUnreadable));
      }
      if (failures_.Failed()) return;
      UnZip1.FileSpec.push_back(Edit4.Text());
      // The folders on the way to the extraction root are the run's own when they are
      // made now; a cancelled run takes them away again.
      const std::string root = rules::IncludeTrailingBackslash(FolderForm->DirectoryLabel.Caption());
      footprint_.NoteBeforeWrite(root, PathExists);
      UnZip1.SetExtractDir(root);
      ForceFolderPath(UnZip1.GetExtractDir());
      extracting_ = true;
      UnZip1.Extract();
    });
    // Also after an error that left the extraction call.
    extracting_ = false;
  }
  if (cancelled_) {
    RollBack();
    return;
  }
  if (extractionEnded_) {
    // The engine held the archive open until now; a run that stopped in phase 3 has no
    // completion to delete it.
    if (!EndTimer.Enabled()) DeleteTemporaryArchive();
    return;
  }
  // The run never reached its end event: there was nothing it could extract from.
  if (!failures_.Failed()) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::ArchiveUnreadable));
  }
  DeleteTemporaryArchive();
  ShowFailure();
}

bool TProgressForm::PathExists(const std::string& path) {
  return ::GetFileAttributesW(tk::Widen(rules::ExcludeTrailingBackslash(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void TProgressForm::CancelRun() {
  if (!extracting_ || cancelled_) return;
  cancelled_ = true;
  UnZip1.SetCancel(true);
}

void TProgressForm::RollBack() {
  for (const std::string& path : footprint_.Files()) {
    const std::wstring wide = tk::Widen(rules::ExcludeTrailingBackslash(path));
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      ::RemoveDirectoryW(wide.c_str());
      continue;
    }
    // An entry may have come out read-only; it is still the run's own file.
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide.c_str());
  }
  // Only folders that are empty again go: anything else in them is not the run's.
  for (const std::string& folder : footprint_.FoldersDeepestFirst()) {
    ::RemoveDirectoryW(tk::Widen(rules::ExcludeTrailingBackslash(folder)).c_str());
  }
  footprint_.Clear();
  DeleteTemporaryArchive();
}

void TProgressForm::UnZip1Begin(const std::string& FileName) { footprint_.NoteBeforeWrite(FileName, PathExists); }

void TProgressForm::UnZip1Progress(std::uint8_t /*ByFile*/, std::uint8_t ByArchive) {
  ProgressBar1.SetProgress(ByArchive);
}

void TProgressForm::UnZip1Error(const std::string& FileName, const std::string& /*ExtendedMsg*/,
                                const std::string& /*VolumeID*/, std::int32_t ECode) {
  if (cancelled_) return;
  const int language = LanguageIndex();
  // A folder that cannot be written at all is one failure, named by the folder.
  if (ECode == vt::err::kAccessPermissions) {
    failures_.Add("", texts::AccessPermissionsMessage(language, FileName));
    return;
  }
  // The extended message is not shown: for a refused password it is the password, and
  // otherwise it is English text of the engine or of Windows.
  failures_.Add(rules::EntryDisplayName(FileName, UnZip1.GetExtractDir()),
                texts::EntryFailureMessage(language, ECode, UnZip1.ReportedOsError()));
}

void TProgressForm::UnZip1ElapsedTime(float /*ElapsedTime*/) {
  extractionEnded_ = true;
  extracting_ = false;
  if (cancelled_) return;  // the run is taken back once the extraction call returns
  PauseAtPhaseBoundary();
  if (!failures_.Failed() && UnZip1.Count == 0) {
    failures_.Add("", texts::RunFailureMessage(LanguageIndex(), texts::TRunFailure::NothingExtracted));
  }
  // Shortcuts and an uninstall entry would only point into a broken installation, and
  // the first step that fails ends the phase: nothing after it registers a product the
  // user is told did not install.
  const bool registered = !failures_.Failed() && [&] {
    const TWizardSettings& product = WizardSettings;
    const std::string folder = InstallationFolder();
    if (!RunStep(texts::TRunFailure::StartMenuGroup, [&] {
          if (FolderForm->CheckBox2.Checked()) Register_Pusk();
        })) {
      return false;
    }
    AdvanceGauge();
    if (!RunStep(texts::TRunFailure::DesktopShortcut, [&] {
          if (FolderForm->CheckBox1.Checked()) Register_Desktop();
        })) {
      return false;
    }
    AdvanceGauge();
    if (!RunStep(texts::TRunFailure::QuickLaunchShortcut, [&] {
          if (FolderForm->CheckBox3.Checked()) Register_QuickLaunch();
        })) {
      return false;
    }
    AdvanceGauge();
    return RunStep(texts::TRunFailure::UninstallEntry, [&] {
      Register_Uninstall(product.ProgramName, product.ProgramName + " v" + product.ProgramVersion,
                         folder + product.ProgramExeName, folder + "Uninstall.exe");
    });
  }();
  AdvWiiProgressBar1.SetTop(kOutOfSight);
  AdvWiiProgressBar1.SetVisible(false);
  if (!registered) {
    ShowFailure();
    return;
  }
  PauseAtPhaseBoundary();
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

  const TWizardSettings& product = WizardSettings;
  const std::string folder = InstallationFolder();
  // The first step that fails ends the completion; the page says so.
  const bool completed = [&] {
    if (!RunStep(texts::TRunFailure::SettingsFiles, [&] {
          const std::string settings = SpecialFolderPath(kAppDataKind) + "Kestrova\\KS VanTorel\\";
          ForceFolderPath(settings);
          tk::TIniFile(settings + "VanTorelOptions.vto").WriteInteger("Options", "Language", LanguageIndex());
          tk::TIniFile(settings + "UParams.vto").WriteString("Update", "Version", lbCurrentVersion.Caption());
        })) {
      return false;
    }
    Text3.SetVisible(true);
    // The box counts only where the destination page showed it.
    const tk::TCheckBox& pin = FolderForm->CheckBox5;
    if (pin.Checked() && pin.Visible() &&
        !RunStep(texts::TRunFailure::TaskbarPin,
                 [&] { InvokeShellVerb(folder, product.ProgramExeName, kPinToTaskbarCaption); })) {
      return false;
    }
    ProgressBar1.SetProgress(ProgressBar1.MaxValue());
    if (!RunStep(texts::TRunFailure::FolderIcon,
                 [&] { SetFolderIcon(folder, folder + product.FolderIcon, product.FolderIconIndex); })) {
      return false;
    }
    return RunStep(texts::TRunFailure::FileType, [&] { Register_ProjectFiles(folder); });
  }();
  if (!completed) {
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
      texts::InstallFailedText(LanguageIndex(), WizardSettings.ProgramNamewithKS, failures_.Failures()));
  FailureText.SetVisible(true);
  FailureIcon.SetVisible(true);
  IPhoneButton2.SetEnabled(false);
  IPhoneButton1.SetEnabled(true);
  SetDefaultButton(&IPhoneButton1);
}

void TProgressForm::IPhoneButton2Click() {
  const std::string folder = InstallationFolder();
  LaunchProduct(Handle(), folder + WizardSettings.ProgramExeName, folder);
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

// --- Shortcuts ---------------------------------------------------------------------------

TShortcutProduct TProgressForm::ShortcutProduct() const {
  return {InstallationFolder(), WizardSettings.ProgramName, WizardSettings.ProgramNamewithKS,
          WizardSettings.ProgramExeName};
}

void TProgressForm::CreateLink(const std::string& Target, const std::string& LinkPath, const std::string& Arguments,
                               const std::string& Description) {
  WriteShortcut(Target, LinkPath, Arguments, Description);
}

void TProgressForm::Register_Pusk() { WriteProgramsGroup(Handle(), ShortcutProduct()); }

void TProgressForm::Register_Desktop() { WriteDesktopShortcut(Handle(), ShortcutProduct()); }

void TProgressForm::Register_QuickLaunch() { WriteQuickLaunchShortcut(ShortcutProduct()); }
