#include "InstallTexts.h"

#include <algorithm>
#include <utility>

namespace texts {

namespace {

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

TStepTexts Step(std::string_view caption, std::string description, std::string_view done) {
  TStepTexts step;
  step.Processed = {std::string(caption), std::string(done)};
  step.Active = {std::string(caption), description};
  step.Inactive = {std::string(caption), std::move(description)};
  return step;
}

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

bool IsRefusedWindowsName(std::string_view versionName) {
  static constexpr std::array<std::string_view, 6> kRefused = {
      "Windows 95", "Windows 98", "Windows Me", "Windows NT 3.51", "Windows NT 4.0", "Windows 2000"};
  for (std::string_view refused : kRefused) {
    if (versionName == refused) return true;
  }
  return false;
}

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

std::string RunFailureMessage(int languageIndex, TRunFailure failure) {
  const bool russian = languageIndex == kRussianIndex;
  switch (failure) {
    case TRunFailure::ArchiveUnreadable:
      return russian ? "Не удалось прочитать архив программы установки" : "The setup archive could not be read";
    case TRunFailure::NothingExtracted:
      return russian ? "Ни один файл не был установлен" : "No file was installed";
  }
  return {};
}

std::string InstallFailedText(int languageIndex, std::string_view programNameWithKS,
                              const std::vector<rules::TFailure>& failures) {
  const bool russian = languageIndex == kRussianIndex;
  std::string text = russian ? Cat({"Установка ", programNameWithKS, " не завершена из-за ошибок:"})
                             : Cat({"The installation of ", programNameWithKS, " did not complete:"});
  const std::size_t shown = std::min(failures.size(), kShownFailures);
  for (std::size_t i = 0; i < shown; ++i) {
    const rules::TFailure& failure = failures[i];
    text += "\r\n";
    if (!failure.Entry.empty()) text += failure.Entry + ": ";
    text += failure.Message;
  }
  if (failures.size() > shown) {
    const std::string more = std::to_string(failures.size() - shown);
    // "Других ошибок: N" needs no plural form of the noun, whatever N is.
    text += russian ? Cat({"\r\n", "Других ошибок: ", more})
                    : Cat({"\r\n", "and ", more, failures.size() - shown == 1 ? " more error" : " more errors"});
  }
  text += russian ? "\r\nЗакройте программу установки и запустите её снова."
                  : "\r\nClose Setup and run it again.";
  return text;
}

}  // namespace texts
