/*
 * Builds the wizard's texts in Russian or English with the product name spliced in, and turns
 * failures into notices for the user. A failure's cause comes from the engine's code first and the
 * Windows system error code second. FailureCauseText words that cause in the page's language, so
 * no engine or system text reaches the user. RunFailureMessage and EntryFailureMessage each make
 * one line; InstallFailedText joins the first of those lines into the progress page's notice.
 * Index 0 selects Russian and every other index English, except in WizardTextsFor, which knows
 * only 0 and 1.
 */
#include "InstallTexts.h"

#include <algorithm>
#include <utility>

#include "errors.h"

namespace texts {

namespace {

// Joins the parts in order into one string; for a name "X", Cat({name, " Setup"}) gives "X Setup".
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// The finished step keeps its caption but shows the done word in place of the description; the
// current and upcoming steps show the same caption and description.
TStepTexts Step(std::string_view caption, std::string description, std::string_view done) {
  TStepTexts step;
  step.Processed = {std::string(caption), std::string(done)};
  // Active must copy the description before Inactive moves it; swapping these two lines would
  // leave Active with a moved-from string.
  step.Active = {std::string(caption), description};
  step.Inactive = {std::string(caption), std::move(description)};
  return step;
}

// Each brace list fills its struct in the order the header declares the members. For Folder that
// is three buttons, three text lines, the frame, Browse, four check boxes and the dialog title, so
// the lists must keep that order.
TWizardTexts Russian(std::string_view name) {
  TWizardTexts t;
  t.LogoCaption = Cat({"Установка ", name});
  t.Welcome = {" Отмена", " Далее", " Описание"};
  t.Steps = {Step("Приветствие", Cat({"Вас приветствует мастер установки ", name}), "Завершено"),
             Step("Лицензионное соглашение", "Ознакомьтесь с лицензионным соглашением", "Завершено"),
             Step("Установка", "Укажите параметры установки", "Завершено")};
  t.License = {" Отмена", " Принимаю", " Назад",
               "Если вы принимаете условия соглашения, нажмите кнопку Принимаю",
               Cat({"Чтобы установить ", name, ", вы должны принять условия соглашения."})};
  t.Folder = {" Отмена",
              " Установить",
              " Назад",
              Cat({"Программа установки установит ", name, " в указанную директорию."}),
              "Для того чтобы установить программу в другую директорию, нажмите Обзор и",
              "укажите нужную директорию. Чтобы установить программу нажмите Установить",
              "Директория назначения",
              "Обзор ...",
              "Создать ярлык на рабочем столе",
              "Поместить в Пуск-Программы",
              "Поместить в быстрый запуск",
              "Закрепить на панели задач",
              "Выберите папку"};
  t.Progress = {" Выход", " Запуск программы", "Установка завершена"};
  t.CancelQuestion = Cat({"Вы уверены, что хотите отменить установку ", name, " ?"});
  return t;
}

TWizardTexts English(std::string_view name) {
  TWizardTexts t;
  t.LogoCaption = Cat({name, " Setup"});
  t.Welcome = {" Cancel", " Next", " Description"};
  t.Steps = {Step("Welcome", Cat({"Welcome to the ", name, " Setup Wizard"}), "Completed"),
             Step("License Agreement", "Please read the License terms", "Completed"),
             Step("Installation", "Specify the installation options", "Completed")};
  t.License = {" Cancel", " Accept", " Back", "If you accept the License terms click Accept",
               Cat({"You must accept the License terms to install ", name})};
  t.Folder = {" Cancel",
              " Install",
              " Back",
              Cat({"Setup will install ", name, " in the following folder."}),
              "To install in a different folder, click Browse and select another",
              "folder. Click install to continue.",
              "Destination folder",
              "Browse ...",
              "Desktop Icon",
              "Start Menu Group",
              "QuickLaunch Icon",
              "Pin to Taskbar",
              "Select directory"};
  t.Progress = {" Exit", " Launch the program", "Install complete"};
  t.CancelQuestion = Cat({"Are you sure you want to quit ", name, " Setup ?"});
  return t;
}

}  // namespace

std::string AdministratorMessage(std::string_view programNameWithKS) {
  return Cat({"You must be an administrator of this PC", "\r", "       ", "to install ", programNameWithKS, " !"});
}

// An exact, case-sensitive match against the six names: "Windows 2000" is refused, while "windows
// 2000" and "Windows XP" pass.
bool IsRefusedWindowsName(std::string_view versionName) {
  static constexpr std::array<std::string_view, 6> kRefused = {
      "Windows 95", "Windows 98", "Windows Me", "Windows NT 3.51", "Windows NT 4.0", "Windows 2000"};
  for (std::string_view refused : kRefused) {
    if (versionName == refused) return true;
  }
  return false;
}

// Only 0 and 1 have texts; any other index, such as 2 or -1, gives nothing rather than falling
// back to English.
std::optional<TWizardTexts> WizardTextsFor(int languageIndex, std::string_view programNameWithKS) {
  switch (languageIndex) {
    case kRussianIndex:
      return Russian(programNameWithKS);
    case kEnglishIndex:
      return English(programNameWithKS);
    default:
      return std::nullopt;
  }
}

namespace {

// Windows' system error codes behind the causes the page words itself.
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kWriteProtect = 19;
constexpr std::uint32_t kSharingViolation = 32;
constexpr std::uint32_t kLockViolation = 33;
constexpr std::uint32_t kHandleDiskFull = 39;
constexpr std::uint32_t kDiskFull = 112;
constexpr std::uint32_t kUserMappedFile = 1224;

}  // namespace

// Several codes share a cause: write-protect counts as access denied, and a lock violation or a
// user-mapped file counts as in use. 0 and every unlisted code give Unknown.
TFailureCause CauseOfSystemError(std::uint32_t systemError) {
  switch (systemError) {
    case kAccessDenied:
    case kWriteProtect:
      return TFailureCause::AccessDenied;
    case kSharingViolation:
    case kLockViolation:
    case kUserMappedFile:
      return TFailureCause::InUse;
    case kHandleDiskFull:
    case kDiskFull:
      return TFailureCause::DiskFull;
    default:
      return TFailureCause::Unknown;
  }
}

// The engine's own code wins, and only a code that no case names falls back to the system error.
// So a disk-full report gives DiskFull even with system error 0, while an unnamed code with system
// error 32 gives InUse.
TFailureCause CauseOfEngineReport(std::int32_t code, std::uint32_t systemError) {
  namespace err = vt::err;
  switch (code) {
    case err::kDiskFull:
      return TFailureCause::DiskFull;
    case err::kAccessPermissions:
      return TFailureCause::AccessDenied;
    case err::kUnableToReadFileList:
    case err::kBadLocalHeaderOffset:
    case err::kBadBlock:
    case err::kCorruptInput:
    case err::kCrcError:
    case err::kInvalidDirectory:
    case err::kUnexpectedEnd:
    case err::kFileSizeDifferent:
    case err::kDataIntoDirectory:
    case err::kSharedData:
    case err::kDataPastEnd:
    case err::kImpossibleSize:
    case err::kDamagedDirectory:
    case err::kInconsistentLocalHeader:
    case err::kUnsupportedMethod:
    case err::kUnsupportedEncryption:
    // The setup file was made with its own password: a refusal means damaged bytes.
    case err::kInvalidPassword:
      // Every format, checksum or decoding fault of the archive is worded as damaged data.
      return TFailureCause::DamagedData;
    default:
      return CauseOfSystemError(systemError);
  }
}

std::string FailureCauseText(int languageIndex, TFailureCause cause) {
  const bool russian = languageIndex == kRussianIndex;
  switch (cause) {
    case TFailureCause::DamagedData:
      return russian ? "данные в файле установки повреждены" : "the data in the setup file is damaged";
    case TFailureCause::DiskFull:
      return russian ? "на диске недостаточно места" : "the disk is full";
    case TFailureCause::AccessDenied:
      return russian ? "доступ запрещён" : "access is denied";
    case TFailureCause::InUse:
      return russian ? "файл занят другой программой" : "the file is in use by another program";
    case TFailureCause::Unknown:
      // Unknown breaks out to the general wording below, which also catches any value outside the
      // enumeration.
      break;
  }
  return russian ? "не удалось установить" : "could not be installed";
}

// Only an unknown cause appends the code. An engine code that no case names, with system error 0,
// gives "could not be installed (code <that number>)" in English; a known cause gives its words
// alone.
std::string EntryFailureMessage(int languageIndex, std::int32_t code, std::uint32_t systemError) {
  const TFailureCause cause = CauseOfEngineReport(code, systemError);
  std::string text = FailureCauseText(languageIndex, cause);
  if (cause == TFailureCause::Unknown) {
    text += Cat({languageIndex == kRussianIndex ? " (код " : " (code ", std::to_string(code), ")"});
  }
  return text;
}

std::string AccessPermissionsMessage(int languageIndex, std::string_view folder) {
  return languageIndex == kRussianIndex ? Cat({"Нет прав на запись в папку ", folder})
                                        : Cat({"Access permissions: you may not write to the folder ", folder});
}

// The switch has a case for each enumerator, so each failure gets its sentence, and a cause is
// appended only when the system error maps to one. DesktopShortcut with 5 in English gives "The
// desktop shortcut could not be created: access is denied"; with 0 the sentence stands alone.
std::string RunFailureMessage(int languageIndex, TRunFailure failure, std::uint32_t systemError) {
  const bool russian = languageIndex == kRussianIndex;
  std::string text;
  switch (failure) {
    case TRunFailure::ArchiveUnreadable:
      text = russian ? "Не удалось прочитать архив программы установки" : "The setup archive could not be read";
      break;
    case TRunFailure::NothingExtracted:
      text = russian ? "Ни один файл не был установлен" : "No file was installed";
      break;
    case TRunFailure::TemporaryArchive:
      text = russian ? "Не удалось записать архив установки во временную папку"
                     : "The setup archive could not be written to the temporary folder";
      break;
    case TRunFailure::StartMenuGroup:
      text = russian ? "Не удалось создать группу в меню «Пуск»" : "The Start menu group could not be created";
      break;
    case TRunFailure::DesktopShortcut:
      text = russian ? "Не удалось создать ярлык на рабочем столе" : "The desktop shortcut could not be created";
      break;
    case TRunFailure::QuickLaunchShortcut:
      text = russian ? "Не удалось создать ярлык на панели быстрого запуска"
                     : "The Quick Launch shortcut could not be created";
      break;
    case TRunFailure::UninstallEntry:
      text = russian ? "Не удалось зарегистрировать программу для удаления"
                     : "The program could not be registered for removal";
      break;
    case TRunFailure::SettingsFiles:
      text = russian ? "Не удалось сохранить настройки программы" : "The program's settings could not be saved";
      break;
    case TRunFailure::TaskbarPin:
      text = russian ? "Не удалось закрепить программу на панели задач" : "The program could not be pinned to the taskbar";
      break;
    case TRunFailure::FolderIcon:
      text = russian ? "Не удалось назначить значок папке программы" : "The program folder's icon could not be set";
      break;
    case TRunFailure::FileType:
      text = russian ? "Не удалось связать файлы проектов с программой"
                     : "Project files could not be associated with the program";
      break;
  }
  const TFailureCause cause = CauseOfSystemError(systemError);
  if (cause != TFailureCause::Unknown) text += Cat({": ", FailureCauseText(languageIndex, cause)});
  return text;
}

// The notice is split by CR LF: the first line, one line per shown failure, a count of the rest,
// then the advice.
std::string InstallFailedText(int languageIndex, std::string_view programNameWithKS,
                              const std::vector<rules::TFailure>& failures) {
  const bool russian = languageIndex == kRussianIndex;
  std::string text = russian ? Cat({"Установка ", programNameWithKS, " не завершена из-за ошибок:"})
                             : Cat({"The installation of ", programNameWithKS, " did not complete:"});
  // At most kShownFailures (3) are listed. 5 failures list the first three and add "and 2 more
  // errors", 4 add "and 1 more error", and 3 or fewer add no count. An empty list gives just the
  // first line and the advice.
  const std::size_t shown = std::min(failures.size(), kShownFailures);
  for (std::size_t i = 0; i < shown; ++i) {
    const rules::TFailure& failure = failures[i];
    text += "\r\n";
    // A failure without an entry name shows its message alone, with no "name: " prefix.
    if (!failure.Entry.empty()) text += failure.Entry + ": ";
    text += failure.Message;
  }
  if (failures.size() > shown) {
    const std::string more = std::to_string(failures.size() - shown);
    // "Других ошибок: N" needs no plural form of the noun, whatever N is.
    text += russian ? Cat({"\r\n", "Других ошибок: ", more})
                    : Cat({"\r\n", "and ", more, failures.size() - shown == 1 ? " more error" : " more errors"});
  }
  // The advice closes every notice, whether or not any failure was listed.
  text += russian ? "\r\nЗакройте программу установки и запустите её снова."
                  : "\r\nClose Setup and run it again.";
  return text;
}

}  // namespace texts
