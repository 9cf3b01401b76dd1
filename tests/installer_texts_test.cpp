// The setup program's text catalogue held against the tables, text by text. The
// expected texts are typed here independently of the catalogue's source.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "InstallTexts.h"

namespace {

using texts::TWizardTexts;

constexpr std::string_view kName = "KS Van Torel";

struct Row {
  const char* control;
  std::function<std::string(const TWizardTexts&)> get;
  std::string russian;
  std::string english;
};

std::vector<Row> CatalogueRows() {
  return {
      {"host caption", [](const TWizardTexts& t) { return t.LogoCaption; }, "Установка KS Van Torel",
       "KS Van Torel Setup"},
      {"welcome IPhoneButton1", [](const TWizardTexts& t) { return t.Welcome.IPhoneButton1; }, " Отмена", " Cancel"},
      {"welcome IPhoneButton2", [](const TWizardTexts& t) { return t.Welcome.IPhoneButton2; }, " Далее", " Next"},
      {"welcome IPhoneButton3", [](const TWizardTexts& t) { return t.Welcome.IPhoneButton3; }, " Описание",
       " Description"},
      {"licence IPhoneButton1", [](const TWizardTexts& t) { return t.License.IPhoneButton1; }, " Отмена", " Cancel"},
      {"licence IPhoneButton2", [](const TWizardTexts& t) { return t.License.IPhoneButton2; }, " Принимаю",
       " Accept"},
      {"licence IPhoneButton3", [](const TWizardTexts& t) { return t.License.IPhoneButton3; }, " Назад", " Back"},
      {"licence Text6", [](const TWizardTexts& t) { return t.License.Text6; },
       "Если вы принимаете условия соглашения, нажмите кнопку Принимаю",
       "If you accept the License terms click Accept"},
      {"licence Text7", [](const TWizardTexts& t) { return t.License.Text7; },
       "Чтобы установить KS Van Torel, вы должны принять условия соглашения.",
       "You must accept the License terms to install KS Van Torel"},
      {"destination IPhoneButton1", [](const TWizardTexts& t) { return t.Folder.IPhoneButton1; }, " Отмена",
       " Cancel"},
      {"destination IPhoneButton2", [](const TWizardTexts& t) { return t.Folder.IPhoneButton2; }, " Установить",
       " Install"},
      {"destination IPhoneButton3", [](const TWizardTexts& t) { return t.Folder.IPhoneButton3; }, " Назад", " Back"},
      {"destination Text6", [](const TWizardTexts& t) { return t.Folder.Text6; },
       "Программа установки установит KS Van Torel в указанную директорию.",
       "Setup will install KS Van Torel in the following folder."},
      {"destination Text7", [](const TWizardTexts& t) { return t.Folder.Text7; },
       "Для того чтобы установить программу в другую директорию, нажмите Обзор и",
       "To install in a different folder, click Browse and select another"},
      {"destination Text8", [](const TWizardTexts& t) { return t.Folder.Text8; },
       "укажите нужную директорию. Чтобы установить программу нажмите Установить",
       "folder. Click install to continue."},
      {"destination GroupBox1", [](const TWizardTexts& t) { return t.Folder.GroupBox1; }, "Директория назначения",
       "Destination folder"},
      {"destination Button1", [](const TWizardTexts& t) { return t.Folder.Button1; }, "Обзор ...", "Browse ..."},
      {"destination CheckBox1", [](const TWizardTexts& t) { return t.Folder.CheckBox1; },
       "Создать ярлык на рабочем столе", "Desktop Icon"},
      {"destination CheckBox2", [](const TWizardTexts& t) { return t.Folder.CheckBox2; },
       "Поместить в Пуск-Программы", "Start Menu Group"},
      {"destination CheckBox3", [](const TWizardTexts& t) { return t.Folder.CheckBox3; },
       "Поместить в быстрый запуск", "QuickLaunch Icon"},
      {"destination CheckBox5", [](const TWizardTexts& t) { return t.Folder.CheckBox5; },
       "Закрепить на панели задач", "Pin to Taskbar"},
      {"destination sPathDialog1", [](const TWizardTexts& t) { return t.Folder.sPathDialog1; }, "Выберите папку",
       "Select directory"},
      {"progress IPhoneButton1", [](const TWizardTexts& t) { return t.Progress.IPhoneButton1; }, " Выход", " Exit"},
      {"progress IPhoneButton2", [](const TWizardTexts& t) { return t.Progress.IPhoneButton2; },
       " Запуск программы", " Launch the program"},
      {"progress Text3", [](const TWizardTexts& t) { return t.Progress.Text3; }, "Установка завершена",
       "Install complete"},
      {"cancel question", [](const TWizardTexts& t) { return t.CancelQuestion; },
       "Вы уверены, что хотите отменить установку KS Van Torel ?",
       "Are you sure you want to quit KS Van Torel Setup ?"},
  };
}

TEST(InstallerTexts, EveryControlTextMatchesTheTable) {
  const auto russian = texts::WizardTextsFor(texts::kRussianIndex, kName);
  const auto english = texts::WizardTextsFor(texts::kEnglishIndex, kName);
  ASSERT_TRUE(russian && english);
  for (const Row& row : CatalogueRows()) {
    EXPECT_EQ(row.get(*russian), row.russian) << row.control;
    EXPECT_EQ(row.get(*english), row.english) << row.control;
  }
}

struct StepRow {
  int step;
  std::string caption;
  std::string description;
  std::string done;
};

TEST(InstallerTexts, StepBarContentsFollowTheTable) {
  const std::vector<std::pair<int, std::vector<StepRow>>> languages = {
      {texts::kRussianIndex,
       {{0, "Приветствие", "Вас приветствует мастер установки KS Van Torel", "Завершено"},
        {1, "Лицензионное соглашение", "Ознакомьтесь с лицензионным соглашением", "Завершено"},
        {2, "Установка", "Укажите параметры установки", "Завершено"}}},
      {texts::kEnglishIndex,
       {{0, "Welcome", "Welcome to the KS Van Torel Setup Wizard", "Completed"},
        {1, "License Agreement", "Please read the License terms", "Completed"},
        {2, "Installation", "Specify the installation options", "Completed"}}},
  };
  for (const auto& [index, rows] : languages) {
    const auto t = texts::WizardTextsFor(index, kName);
    ASSERT_TRUE(t);
    for (const StepRow& row : rows) {
      const texts::TStepTexts& step = t->Steps.at(static_cast<std::size_t>(row.step));
      SCOPED_TRACE("language " + std::to_string(index) + ", step " + std::to_string(row.step + 1));
      // One caption in all three contents; active and inactive share the description.
      EXPECT_EQ(step.Processed.Caption, row.caption);
      EXPECT_EQ(step.Active.Caption, row.caption);
      EXPECT_EQ(step.Inactive.Caption, row.caption);
      EXPECT_EQ(step.Active.Description, row.description);
      EXPECT_EQ(step.Inactive.Description, row.description);
      EXPECT_EQ(step.Processed.Description, row.done);
    }
  }
}

TEST(InstallerTexts, ProductNameIsSplicedWithoutAddedSpaces) {
  const auto english = texts::WizardTextsFor(texts::kEnglishIndex, "X");
  const auto russian = texts::WizardTextsFor(texts::kRussianIndex, "X");
  ASSERT_TRUE(english && russian);
  EXPECT_EQ(english->LogoCaption, "X Setup");
  EXPECT_EQ(english->Steps[0].Active.Description, "Welcome to the X Setup Wizard");
  EXPECT_EQ(english->License.Text7, "You must accept the License terms to install X");
  EXPECT_EQ(english->Folder.Text6, "Setup will install X in the following folder.");
  EXPECT_EQ(english->CancelQuestion, "Are you sure you want to quit X Setup ?");
  EXPECT_EQ(russian->LogoCaption, "Установка X");
  EXPECT_EQ(russian->License.Text7, "Чтобы установить X, вы должны принять условия соглашения.");
  EXPECT_EQ(russian->CancelQuestion, "Вы уверены, что хотите отменить установку X ?");
}

TEST(InstallerTexts, OnlyTheTwoLanguagesHaveTexts) {
  for (int index : {-1, 2, 3, 100}) EXPECT_FALSE(texts::WizardTextsFor(index, kName)) << index;
}

TEST(InstallerTexts, CancelQuestionFitsTheOldLimitOf255) {
  // The question used to travel in a 255-character string; it must still fit one.
  for (int index : {texts::kRussianIndex, texts::kEnglishIndex}) {
    const auto t = texts::WizardTextsFor(index, kName);
    ASSERT_TRUE(t);
    std::size_t characters = 0;
    for (char c : t->CancelQuestion) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    EXPECT_LE(characters, 255u);
  }
}

TEST(InstallerTexts, LanguageWindowTexts) {
  EXPECT_EQ(texts::kLanguageCaption, "Install Language");
  EXPECT_EQ(texts::kLanguagePrompt, "Please select the language:");
  EXPECT_EQ(texts::kLanguageOk, "OK");
  EXPECT_EQ(texts::kLanguageCancel, "Cancel");
  EXPECT_EQ(texts::kLanguageRussian, "Русский");
  EXPECT_EQ(texts::kLanguageEnglish, "English (USA)");
  EXPECT_EQ(texts::kApplicationTitle, "Kestrova Van Torel Setup");
}

TEST(InstallerStartup, AdministratorMessageIsExact) {
  EXPECT_EQ(texts::AdministratorMessage("KS Van Torel"),
            "You must be an administrator of this PC\r       to install KS Van Torel !");
  EXPECT_EQ(texts::kUnsupportedSystem, "This operating system is not supported");
}

TEST(InstallerStartup, RefusesExactlyTheSixOldSystems) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Windows 95", true},       {"Windows 98", true},       {"Windows Me", true},
      {"Windows NT 3.51", true},  {"Windows NT 4.0", true},   {"Windows 2000", true},
      {"Windows XP", false},      {"Windows Vista", false},   {"Windows 7", false},
      {"Windows 8", false},       {"Windows 8.1", false},     {"", false},
      {"windows 2000", false},    {"Windows ME", false},      {"Windows 2000 ", false},
  };
  for (const auto& [name, refused] : cases) EXPECT_EQ(texts::IsRefusedWindowsName(name), refused) << name;
}

}  // namespace
