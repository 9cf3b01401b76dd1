/*
 * Writes the product's shortcuts through one writer, WriteShortcut, which fills a shell link and
 * saves it under the first free .lnk name that the rules give. The group writer makes its folder,
 * removes the group's old files and writes each listed shortcut. The product writer replaces one
 * link of a fixed name.
 */
#include "ProgressShortcuts.h"

#include <shlobj.h>

#include <cstdint>
#include <optional>

#include "AdditionalFunctionsRules.h"
#include "AdditionalFunctionsUnit.h"
#include "Handles.h"
#include "toolkit/Errors.h"
#include "toolkit/ShellLink.h"
#include "toolkit/Text.h"

namespace {

constexpr int kCsidlDesktop = 0x0000;
constexpr int kCsidlPrograms = 0x0002;
constexpr std::uint8_t kAppDataKind = 2;
constexpr std::string_view kProductLinkName = "Van Torel";

// Any name with readable attributes counts as taken, a folder as much as a file; FreeLinkName uses
// this test to pick a free name.
bool NameExists(const std::string& path) {
  return ::GetFileAttributesW(tk::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(tk::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An old shortcut that cannot go (read-only, in use) stays; the new one then takes a
// numbered name.
void DeleteIfExists(const std::string& path) {
  if (NameExists(path)) ::DeleteFileW(tk::Widen(path).c_str());
}

}  // namespace

void WriteShortcut(std::string_view target, std::string_view linkPath, std::string_view arguments,
                   std::string_view description) {
  tk::TShellLink link;
  link.SetTarget(target);
  link.SetArguments(arguments);
  link.SetWorkingFolder(rules::FolderPart(target));
  link.SetDescription(description);
  // When no free name comes back, nothing is saved.
  const std::optional<std::string> fileName = rules::FreeLinkName(rules::LinkFileName(linkPath), NameExists);
  if (fileName) link.Save(*fileName);
}

void WriteStartMenuGroup(std::string_view groupFolder, const TShortcutProduct& product) {
  const std::string group(groupFolder);
  if (!IsFolder(group) && !::CreateDirectoryW(tk::Widen(group).c_str(), nullptr)) {
    throw tk::EInOutError(group, ::GetLastError());
  }
  const std::string prefix = group + "\\";
  // Old shortcuts go before the new ones are written, so the new ones can take their plain names
  // instead of numbered ones.
  for (const std::string& old : rules::OldGroupShortcutFiles(product.ProgramName)) DeleteIfExists(prefix + old);
  for (const rules::TGroupShortcut& shortcut :
       rules::StartMenuGroupShortcuts(product.ProgramName, product.ProgramNamewithKS, product.ProgramExeName)) {
    WriteShortcut(product.InstallationFolder + shortcut.Target, prefix + shortcut.LinkName, "", shortcut.Description);
  }
}

void WriteProductShortcut(std::string_view folder, const TShortcutProduct& product) {
  // The path has no extension: the old file is looked for with .lnk added, and WriteShortcut adds
  // it when saving.
  const std::string linkPath = std::string(folder) + std::string(kProductLinkName);
  DeleteIfExists(linkPath + ".lnk");
  WriteShortcut(product.InstallationFolder + product.ProgramExeName, linkPath, "", product.ProgramNamewithKS);
}

std::string ShellFolderFromIdList(HWND owner, int csidl) {
  tk::UniqueCoTaskMemOf<ITEMIDLIST> list;
  // A failed call or a null list gives an empty path.
  if (FAILED(::SHGetSpecialFolderLocation(owner, csidl, list.put())) || !list) return {};
  wchar_t path[MAX_PATH] = {};
  // Folders with no file-system path fail here and also give an empty path.
  if (!::SHGetPathFromIDListW(list.get(), path)) return {};
  return rules::ExcludeTrailingBackslash(tk::Narrow(path));
}

void WriteProgramsGroup(HWND owner, const TShortcutProduct& product) {
  const std::string programs = ShellFolderFromIdList(owner, kCsidlPrograms);
  // Without the Programs folder the group folder stays empty, and creating it fails.
  WriteStartMenuGroup(programs.empty() ? std::string() : programs + "\\" + product.ProgramName, product);
}

void WriteDesktopShortcut(HWND owner, const TShortcutProduct& product) {
  const std::string desktop = ShellFolderFromIdList(owner, kCsidlDesktop);
  // Without its folder the shortcut would land in the root of the current drive.
  if (desktop.empty()) return;
  WriteProductShortcut(desktop + "\\", product);
}

void WriteQuickLaunchShortcut(const TShortcutProduct& product) {
  const std::string folder = SpecialFolderPath(kAppDataKind) + "Microsoft\\Internet Explorer\\Quick Launch\\";
  // The bar is not made where the system has none.
  if (!IsFolder(rules::ExcludeTrailingBackslash(folder))) return;
  WriteProductShortcut(folder, product);
}
