// The rules behind the installation run: shortcut names, the Start-menu group, the
// registration texts, the verb caption match, and how a failed run is logged and told.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "AdditionalFunctionsRules.h"
#include "InstallTexts.h"

namespace {

TEST(LinkFileName, ReplacesTheLastElementsExtension) {
  struct Case {
    const char* linkPath;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"C:\\Desk\\Van Torel", "C:\\Desk\\Van Torel.lnk"},
      {"C:\\Desk\\Van Torel.lnk", "C:\\Desk\\Van Torel.lnk"},
      {"C:\\Desk\\Van Torel.exe", "C:\\Desk\\Van Torel.lnk"},
      {"C:\\Desk\\Kestrova Van Torel WebSite", "C:\\Desk\\Kestrova Van Torel WebSite.lnk"},
      {"C:\\Desk\\Van Torel v5.0", "C:\\Desk\\Van Torel v5.lnk"},  // the last dot starts the extension
      {"C:\\Desk\\a.b.c", "C:\\Desk\\a.b.lnk"},
      {"C:\\Dot.Folder\\Help", "C:\\Dot.Folder\\Help.lnk"},  // a dot in a folder is no extension
      {"C:\\Desk\\.hidden", "C:\\Desk\\.lnk"},
      {"C:\\Desk\\name.", "C:\\Desk\\name.lnk"},
      {"Help", "Help.lnk"},
      {"", ".lnk"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::LinkFileName(c.linkPath), c.file) << c.linkPath;
}

TEST(FreeLinkName, TakesTheNameOrTheFirstFreeNumber) {
  struct Case {
    std::set<std::string> taken;
    const char* chosen;
  };
  const std::string file = "C:\\Desk\\Van Torel.lnk";
  const std::vector<Case> cases = {
      {{}, "C:\\Desk\\Van Torel.lnk"},
      {{"C:\\Desk\\Other.lnk"}, "C:\\Desk\\Van Torel.lnk"},
      {{"C:\\Desk\\Van Torel.lnk"}, "C:\\Desk\\Van Torel(1).lnk"},
      {{"C:\\Desk\\Van Torel.lnk", "C:\\Desk\\Van Torel(1).lnk"}, "C:\\Desk\\Van Torel(2).lnk"},
      // The first gap wins, not the number after the highest.
      {{"C:\\Desk\\Van Torel.lnk", "C:\\Desk\\Van Torel(2).lnk"}, "C:\\Desk\\Van Torel(1).lnk"},
      // A numbered name alone does not make the plain name taken.
      {{"C:\\Desk\\Van Torel(1).lnk"}, "C:\\Desk\\Van Torel.lnk"},
  };
  for (const Case& c : cases) {
    const auto chosen = rules::FreeLinkName(file, [&](const std::string& name) { return c.taken.count(name) > 0; });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, c.chosen) << c.taken.size() << " taken";
  }
}

TEST(FreeLinkName, GivesUpWhenEveryNameIsTaken) {
  int asked = 0;
  const auto chosen = rules::FreeLinkName("C:\\x.lnk", [&](const std::string&) {
    ++asked;
    return true;
  });
  EXPECT_FALSE(chosen.has_value());
  EXPECT_EQ(asked, rules::kMaxLinkNumber + 1);
}

TEST(FolderPart, KeepsTheLastBackslash) {
  EXPECT_EQ(rules::FolderPart("C:\\P\\VanTorel.exe"), "C:\\P\\");
  EXPECT_EQ(rules::FolderPart("C:\\P\\Examples\\"), "C:\\P\\Examples\\");
  EXPECT_EQ(rules::FolderPart("VanTorel.exe"), "");
  EXPECT_EQ(rules::FolderPart("C:VanTorel.exe"), "");
}

TEST(StartMenuGroup, SixShortcutsInOrder) {
  using Row = rules::TGroupShortcut;
  const std::vector<Row> expected = {
      {"Examples", "Examples\\", ""},
      {"Help", "Help.exe", "Help KS Van Torel"},
      {"Van Torel", "VanTorel.exe", "KS Van Torel"},
      {"Kestrova Van Torel WebSite", "Kestrova Van Torel WebSite.url", "Kestrova Van Torel WebSite"},
      {"Update", "Update.exe", "Update KS Van Torel"},
      {"Uninstall", "Uninstall.exe", "Uninstall KS Van Torel"},
  };
  EXPECT_EQ(rules::StartMenuGroupShortcuts("Kestrova Van Torel", "KS Van Torel", "VanTorel.exe"), expected);
  // Every shortcut written is one of those deleted first, so a second run replaces them.
  const std::vector<std::string> old = rules::OldGroupShortcutFiles("Kestrova Van Torel");
  EXPECT_EQ(old, (std::vector<std::string>{"Van Torel.lnk", "Kestrova Van Torel WebSite.lnk", "Update.lnk",
                                           "Uninstall.lnk", "Help.lnk", "Examples.lnk"}));
  for (const Row& row : expected) {
    EXPECT_NE(std::find(old.begin(), old.end(), rules::LinkFileName(row.LinkName)), old.end()) << row.LinkName;
  }
}

TEST(RegistrationTexts, CommandsQuoteTheirPaths) {
  struct Case {
    const char* folder;
    const char* openCommand;
    const char* uninstall;
  };
  const std::vector<Case> cases = {
      {"C:\\P\\", "\"C:\\P\\VanTorel.exe\" \"%1\"", "\"C:\\P\\Uninstall.exe\""},
      {"C:\\Program Files\\Kestrova\\Kestrova Van Torel\\",
       "\"C:\\Program Files\\Kestrova\\Kestrova Van Torel\\VanTorel.exe\" \"%1\"",
       "\"C:\\Program Files\\Kestrova\\Kestrova Van Torel\\Uninstall.exe\""},
      {"D:\\Программы\\", "\"D:\\Программы\\VanTorel.exe\" \"%1\"", "\"D:\\Программы\\Uninstall.exe\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules::ProjectOpenCommand(c.folder), c.openCommand) << c.folder;
    EXPECT_EQ(rules::QuotedPath(std::string(c.folder) + "Uninstall.exe"), c.uninstall) << c.folder;
  }
}

TEST(SameTextAsciiLetters, FoldsOnlyAtoZ) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"Pin to Tas&kbar", "pin to tas&KBAR", true},
      {"Pin to Tas&kbar", "Pin to Taskbar", false},  // the accelerator ampersand counts
      {"Pin to Taskbar", "Pin to Taskbar ", false},
      {"", "", true},
      {"", "Open", false},
      {"Open", "", false},
      {"Закрепить", "закрепить", false},  // only A to Z fold
      {"Закрепить", "Закрепить", true},
      {"[x]", "{X}", false},                // '[' and '{' differ by the case bit but are no letters
      {"@", "`", false},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::SameTextAsciiLetters(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(FailureLog, KeepsTheFirstMessageOfEachEntry) {
  rules::TFailureLog log;
  EXPECT_FALSE(log.Failed());
  log.Add("Kestrova Van Torel\\VanTorel.exe", "Invalid password");
  log.Add("Kestrova Van Torel\\VanTorel.exe", "CRC error");
  log.Add("", "File not found");
  log.Add("", "File not found");
  log.Add("", "Disk full");
  log.Add("Kestrova Van Torel\\Help.exe", "CRC error");
  EXPECT_TRUE(log.Failed());
  const std::vector<rules::TFailure> expected = {
      {"Kestrova Van Torel\\VanTorel.exe", "Invalid password"},
      {"", "File not found"},
      {"", "Disk full"},
      {"Kestrova Van Torel\\Help.exe", "CRC error"},
  };
  EXPECT_EQ(log.Failures(), expected);
  log.Clear();
  EXPECT_FALSE(log.Failed());
}

TEST(EntryDisplayName, RelativeToTheExtractionRoot) {
  struct Case {
    const char* path;
    const char* root;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"C:\\PF\\Kestrova\\Kestrova Van Torel\\VanTorel.exe", "C:\\PF\\Kestrova\\", "Kestrova Van Torel\\VanTorel.exe"},
      {"c:\\pf\\KESTROVA\\Kestrova Van Torel\\Help.exe", "C:\\PF\\Kestrova\\", "Kestrova Van Torel\\Help.exe"},
      {"C:\\PF\\Kestrova\\x", "C:\\PF\\Kestrova", "x"},  // a root without its backslash
      {"D:\\Elsewhere\\x.dll", "C:\\PF\\Kestrova\\", "D:\\Elsewhere\\x.dll"},
      {"C:\\PF\\Kestrova\\", "C:\\PF\\Kestrova\\", "C:\\PF\\Kestrova\\"},
      {"C:\\PF\\KestrovaX\\y", "C:\\PF\\Kestrova", "C:\\PF\\KestrovaX\\y"},
      {"x.dll", "", "x.dll"},
  };
  for (const Case& c : cases) EXPECT_EQ(rules::EntryDisplayName(c.path, c.root), c.shown) << c.path;
}

TEST(InstallFailedText, NamesTheFirstThreeInTheChosenLanguage) {
  const std::vector<rules::TFailure> two = {{"Kestrova Van Torel\\VanTorel.exe", "Invalid password"},
                                            {"", "Disk full"}};
  const std::vector<rules::TFailure> five = {
      {"a.exe", "CRC error"}, {"b.exe", "CRC error"}, {"c.exe", "CRC error"}, {"d.exe", "CRC error"},
      {"e.exe", "CRC error"}};
  const std::vector<rules::TFailure> four(five.begin(), five.begin() + 4);
  struct Case {
    int language;
    const std::vector<rules::TFailure>* failures;
    std::string text;
  };
  const std::vector<Case> cases = {
      {texts::kEnglishIndex, &two,
       "The installation of KS Van Torel did not complete:\r\n"
       "Kestrova Van Torel\\VanTorel.exe: Invalid password\r\n"
       "Disk full\r\n"
       "Close Setup and run it again."},
      {texts::kRussianIndex, &two,
       "Установка KS Van Torel не завершена из-за ошибок:\r\n"
       "Kestrova Van Torel\\VanTorel.exe: Invalid password\r\n"
       "Disk full\r\n"
       "Закройте программу установки и запустите её снова."},
      {texts::kEnglishIndex, &five,
       "The installation of KS Van Torel did not complete:\r\n"
       "a.exe: CRC error\r\nb.exe: CRC error\r\nc.exe: CRC error\r\n"
       "and 2 more errors\r\n"
       "Close Setup and run it again."},
      {texts::kEnglishIndex, &four,
       "The installation of KS Van Torel did not complete:\r\n"
       "a.exe: CRC error\r\nb.exe: CRC error\r\nc.exe: CRC error\r\n"
       "and 1 more error\r\n"
       "Close Setup and run it again."},
      {texts::kRussianIndex, &five,
       "Установка KS Van Torel не завершена из-за ошибок:\r\n"
       "a.exe: CRC error\r\nb.exe: CRC error\r\nc.exe: CRC error\r\n"
       "Других ошибок: 2\r\n"
       "Закройте программу установки и запустите её снова."},
      // An index without a language of its own gets English.
      {7, &two,
       "The installation of KS Van Torel did not complete:\r\n"
       "Kestrova Van Torel\\VanTorel.exe: Invalid password\r\n"
       "Disk full\r\n"
       "Close Setup and run it again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts::InstallFailedText(c.language, "KS Van Torel", *c.failures), c.text)
        << "language " << c.language << ", " << c.failures->size() << " failures";
  }
}

TEST(RunFailureMessage, BothLanguages) {
  struct Case {
    texts::TRunFailure failure;
    const char* russian;
    const char* english;
  };
  const std::vector<Case> cases = {
      {texts::TRunFailure::ArchiveUnreadable, "Не удалось прочитать архив программы установки",
       "The setup archive could not be read"},
      {texts::TRunFailure::NothingExtracted, "Ни один файл не был установлен", "No file was installed"},
      {texts::TRunFailure::StartMenuGroup, "Не удалось создать группу в меню «Пуск»",
       "The Start menu group could not be created"},
      {texts::TRunFailure::SettingsFiles, "Не удалось сохранить настройки программы",
       "The program's settings could not be saved"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts::RunFailureMessage(texts::kRussianIndex, c.failure), c.russian);
    EXPECT_EQ(texts::RunFailureMessage(texts::kEnglishIndex, c.failure), c.english);
  }
  // A known system cause is added in the same language; an unknown one adds no number.
  EXPECT_EQ(texts::RunFailureMessage(texts::kRussianIndex, texts::TRunFailure::SettingsFiles, 5),
            "Не удалось сохранить настройки программы: доступ запрещён");
  EXPECT_EQ(texts::RunFailureMessage(texts::kEnglishIndex, texts::TRunFailure::TemporaryArchive, 112),
            "The setup archive could not be written to the temporary folder: the disk is full");
  EXPECT_EQ(texts::RunFailureMessage(texts::kEnglishIndex, texts::TRunFailure::StartMenuGroup, 183),
            "The Start menu group could not be created");
}

// Every step and cause has its own words in both languages: a Russian notice holds no
// Latin letters (the engine's and Windows' English texts stay out of it).
TEST(RunFailureMessage, RussianHasNoEnglishInside) {
  const auto latin = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); });
  };
  for (int failure = 0; failure <= static_cast<int>(texts::TRunFailure::FileType); ++failure) {
    for (const std::uint32_t systemError : {0u, 5u, 32u, 112u, 183u}) {
      const std::string text =
          texts::RunFailureMessage(texts::kRussianIndex, static_cast<texts::TRunFailure>(failure), systemError);
      EXPECT_FALSE(text.empty());
      EXPECT_FALSE(latin(text)) << text;
    }
  }
  for (const std::int32_t code : {25151, 25160, 25217, 25136, 25717, 25110}) {
    const std::string text = texts::EntryFailureMessage(texts::kRussianIndex, code, 0);
    EXPECT_FALSE(latin(text)) << text;
  }
  EXPECT_FALSE(latin(texts::AccessPermissionsMessage(texts::kRussianIndex, "")));
}

TEST(EntryFailureMessage, CommonCausesInWordsOthersKeepTheCode) {
  struct Case {
    std::int32_t code;
    std::uint32_t systemError;
    texts::TFailureCause cause;
    const char* english;
  };
  const std::vector<Case> cases = {
      {25151, 0, texts::TFailureCause::DamagedData, "the data in the setup file is damaged"},  // CRC
      {25717, 0, texts::TFailureCause::DamagedData, "the data in the setup file is damaged"},  // password
      {25176, 0, texts::TFailureCause::DamagedData, "the data in the setup file is damaged"},  // cut short
      {25160, 0, texts::TFailureCause::DiskFull, "the disk is full"},
      {25136, 112, texts::TFailureCause::DiskFull, "the disk is full"},  // a write the disk refused
      {25215, 5, texts::TFailureCause::AccessDenied, "access is denied"},
      {25217, 32, texts::TFailureCause::InUse, "the file is in use by another program"},
      {25217, 33, texts::TFailureCause::InUse, "the file is in use by another program"},
      {25150, 19, texts::TFailureCause::AccessDenied, "access is denied"},
      {25279, 0, texts::TFailureCause::AccessDenied, "access is denied"},
      {25110, 0, texts::TFailureCause::Unknown, "could not be installed (code 25110)"},
      {25217, 183, texts::TFailureCause::Unknown, "could not be installed (code 25217)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(texts::CauseOfEngineReport(c.code, c.systemError), c.cause) << c.code << "/" << c.systemError;
    EXPECT_EQ(texts::EntryFailureMessage(texts::kEnglishIndex, c.code, c.systemError), c.english);
  }
  EXPECT_EQ(texts::EntryFailureMessage(texts::kRussianIndex, 25110, 0), "не удалось установить (код 25110)");
}

// What a cancelled run may take back: only what did not exist when it was about to be
// written, folders included, and removable deepest first.
TEST(RunFootprint, NotesOnlyWhatTheRunCreates) {
  std::set<std::string> existing = {"C:\\", "C:\\Program Files\\", "C:\\Program Files\\Kestrova\\",
                                    "C:\\Program Files\\Kestrova\\Other\\",
                                    "C:\\Program Files\\Kestrova\\Kestrova Van Torel\\Old.txt"};
  int asked = 0;
  const auto exists = [&](const std::string& path) {
    ++asked;
    return existing.count(path) > 0;
  };
  rules::TRunFootprint footprint;
  footprint.NoteBeforeWrite("C:\\Program Files\\Kestrova\\", exists);
  const std::string product = "C:\\Program Files\\Kestrova\\Kestrova Van Torel\\";
  footprint.NoteBeforeWrite(product, exists);
  existing.insert(product);  // the engine made it
  footprint.NoteBeforeWrite(product + "Old.txt", exists);
  footprint.NoteBeforeWrite(product + "Help\\index.htm", exists);
  existing.insert(product + "Help\\");
  existing.insert(product + "Help\\index.htm");
  footprint.NoteBeforeWrite(product + "Help\\style.css", exists);
  footprint.NoteBeforeWrite(product + "help\\INDEX.HTM", exists);  // the same file in other letters
  footprint.NoteBeforeWrite(product + "VanTorel.exe", exists);

  EXPECT_EQ(footprint.Files(),
            (std::vector<std::string>{product + "Help\\index.htm", product + "Help\\style.css", product + "VanTorel.exe"}));
  EXPECT_EQ(footprint.FoldersDeepestFirst(), (std::vector<std::string>{product + "Help\\", product}));
  const int before = asked;
  footprint.NoteBeforeWrite(product + "Help\\layers.htm", exists);
  EXPECT_EQ(asked, before + 1) << "folders are looked up once";

  footprint.Clear();
  EXPECT_TRUE(footprint.Files().empty());
  EXPECT_TRUE(footprint.FoldersDeepestFirst().empty());
}

}  // namespace
