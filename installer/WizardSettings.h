// What every window of the wizard reads and none of them owns: the product's constants,
// fixed by the language window's create handler before the host's pages are created, and
// what the language window found out and was told (the Windows version, the language and
// the cancel question in it). The pages take these from here rather than from the
// language window, so that no page depends on the window that leads to it.
#pragma once

#include <cstdint>
#include <string>

#include "InstallTexts.h"

struct TWizardSettings {
  std::string ProgramName;
  std::string ProgramNamewithKS;
  std::string ProgramExeName;
  std::string FolderIcon;
  std::uint8_t FolderIconIndex = 0;
  std::string ProgramVersion;

  // The name the start-up check read back from the language window's hidden label.
  std::string WindowsVersionName;
  // The language list's item index once OK was pressed (texts::kRussianIndex, ...).
  int LanguageIndex = texts::kEnglishIndex;
  // The cancel question stays Unicode text: kept in the ANSI code page it would lose its
  // Cyrillic on any other system.
  std::string CancelString;
};

inline TWizardSettings WizardSettings;
