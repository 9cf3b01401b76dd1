// The wizard's text catalogue and the start-up texts. Pure data and string building, so
// the native tests can hold every text against the tables without Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdditionalFunctionsRules.h"

namespace texts {

// The language window's own texts never change with the chosen language.
inline constexpr std::string_view kLanguageCaption = "Install Language";
inline constexpr std::string_view kLanguagePrompt = "Please select the language:";
inline constexpr std::string_view kLanguageOk = "OK";
inline constexpr std::string_view kLanguageCancel = "Cancel";
inline constexpr std::string_view kLanguageRussian = "Русский";
inline constexpr std::string_view kLanguageEnglish = "English (USA)";
inline constexpr int kRussianIndex = 0;
inline constexpr int kEnglishIndex = 1;

inline constexpr std::string_view kApplicationTitle = "Kestrova Van Torel Setup";
inline constexpr std::string_view kUnsupportedSystem = "This operating system is not supported";

// "You must be an administrator of this PC", CR, seven spaces, "to install <name> !"
std::string AdministratorMessage(std::string_view programNameWithKS);

// The start-up check refuses exactly these names, compared with case.
bool IsRefusedWindowsName(std::string_view versionName);

struct TStepContent {
  std::string Caption;
  std::string Description;
  bool operator==(const TStepContent&) const = default;
};

// One step of a step bar: the texts it shows once done, while current and while ahead.
struct TStepTexts {
  TStepContent Processed;
  TStepContent Active;
  TStepContent Inactive;
  bool operator==(const TStepTexts&) const = default;
};

using TStepBarTexts = std::array<TStepTexts, 3>;

struct TWizardTexts {
  std::string LogoCaption;

  struct {
    std::string IPhoneButton1, IPhoneButton2, IPhoneButton3;
  } Welcome;

  TStepBarTexts Steps;

  struct {
    std::string IPhoneButton1, IPhoneButton2, IPhoneButton3, Text6, Text7;
  } License;

  struct {
    std::string IPhoneButton1, IPhoneButton2, IPhoneButton3, Text6, Text7, Text8, GroupBox1, Button1,
        CheckBox1, CheckBox2, CheckBox3, CheckBox5, sPathDialog1;
  } Folder;

  struct {
    std::string IPhoneButton1, IPhoneButton2, Text3;
  } Progress;

  std::string CancelQuestion;
};

// The texts for the language list's item index; nothing for an index without a language.
std::optional<TWizardTexts> WizardTextsFor(int languageIndex, std::string_view programNameWithKS);

// --- A run that failed -----------------------------------------------------------------
// The progress page tells the user in the chosen language; any index other than Russian
// gets English, as the documents do.

// Failures the page itself notices (the engine names its own): the archive, and each
// step of the run after the extraction.
enum class TRunFailure {
  ArchiveUnreadable,  // the embedded archive could not be opened or read as an archive
  NothingExtracted,   // the run ended without a single file written
  TemporaryArchive,   // the archive could not be written to the temporary folder
  StartMenuGroup,
  DesktopShortcut,
  QuickLaunchShortcut,
  UninstallEntry,
  SettingsFiles,
  TaskbarPin,
  FolderIcon,
  FileType,
};
// The failure in words; a system error code other than 0 adds its cause when the page
// knows one ("access is denied").
std::string RunFailureMessage(int languageIndex, TRunFailure failure, std::uint32_t systemError = 0);

// Why a file or a step failed, as far as the page can tell. The common causes get their
// own words in both languages, so that no English text of the engine or of Windows ends
// up inside a Russian notice.
enum class TFailureCause { Unknown, DamagedData, DiskFull, AccessDenied, InUse };
TFailureCause CauseOfSystemError(std::uint32_t systemError);
// An engine report: its code and the system error code behind it (0 when none).
TFailureCause CauseOfEngineReport(std::int32_t code, std::uint32_t systemError);
std::string FailureCauseText(int languageIndex, TFailureCause cause);
// The line for an entry the engine reported; an unknown cause keeps the engine's code,
// the one number a support person can act on.
std::string EntryFailureMessage(int languageIndex, std::int32_t code, std::uint32_t systemError);
// The destination folder cannot be written at all.
std::string AccessPermissionsMessage(int languageIndex, std::string_view folder);

// How many of the logged failures the page lists by name.
inline constexpr std::size_t kShownFailures = 3;

// The page's notice: a first line saying the installation did not complete, the first
// failures (entry: message, one a line), how many more there were, and what to do.
std::string InstallFailedText(int languageIndex, std::string_view programNameWithKS,
                              const std::vector<rules::TFailure>& failures);

}  // namespace texts
