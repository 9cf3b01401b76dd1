// The shortcuts the installation run writes: the Start-menu group, the desktop and the
// quick-launch shortcut. The progress page's methods (CreateLink, Register_Pusk,
// Register_Desktop, Register_QuickLaunch) read the wizard's state and hand it to these
// routines, which know no page and so run on their own in the helper checks.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// What the shortcuts point at and are called.
struct TShortcutProduct {
  std::string InstallationFolder;  // ends with a backslash
  std::string ProgramName;
  std::string ProgramNamewithKS;
  std::string ProgramExeName;
};

// Writes one shortcut: the target, its arguments, the target's folder as working folder
// and the description. The file written ends in ".lnk" whatever `linkPath` ends in; a
// name still taken gets a number ("Van Torel(1).lnk"). A shortcut that cannot be saved
// is passed over; a system without the shell's link object raises EOleError.
void WriteShortcut(std::string_view target, std::string_view linkPath, std::string_view arguments,
                   std::string_view description);

// The Start-menu group in `groupFolder` (no trailing backslash): the folder is made when
// missing (EInOutError when it cannot be), the group's old shortcuts go, and the six are
// written.
void WriteStartMenuGroup(std::string_view groupFolder, const TShortcutProduct& product);

// The product's shortcut "Van Torel.lnk" in `folder` (with its trailing backslash),
// replacing an older one of that name: the desktop and the quick-launch bar.
void WriteProductShortcut(std::string_view folder, const TShortcutProduct& product);

// A shell folder's file-system path without a trailing backslash, through its item
// identifier list; empty when the shell cannot resolve it.
std::string ShellFolderFromIdList(HWND owner, int csidl);

// The group named after the product in the user's Programs folder (WriteStartMenuGroup).
// Without the Programs folder the group's folder cannot be made: EInOutError.
void WriteProgramsGroup(HWND owner, const TShortcutProduct& product);

// The product's shortcut on the user's desktop; nothing when the shell names no desktop
// folder.
void WriteDesktopShortcut(HWND owner, const TShortcutProduct& product);

// The product's shortcut in the quick-launch bar; nothing where the system has no bar.
void WriteQuickLaunchShortcut(const TShortcutProduct& product);
