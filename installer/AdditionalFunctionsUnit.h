// The system helper routines the installer windows call for everything that touches the
// operating system directly. Each is self-contained and keeps no state between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Windows version's name ("Windows XP", "Windows 7" ...), or empty for a version
// without a name.
std::string GetWindowsVersionName();

// Whether the current token is a member of Administrators, as Windows' access checks see
// it: enabled membership only, however many groups the token holds.
bool IsAdministrator();

// Ends every running process whose executable's file name, or whole name, equals
// `exeName` with a to z compared without case. Processes that cannot be ended are passed over.
void TerminateProcessesByExeName(std::string_view exeName);

// Writes the raw-data resource to the file, replacing it. Raises the toolkit's error when
// the resource is missing or the file cannot be created.
void SaveResourceToFile(std::string_view resourceName, std::string_view filePath);

// Writes the raw-data resource to a file of that name made new: whatever stands at the
// name first goes (a link or reparse point itself, never what it points at), and the
// file is then created only if the name is still free, so nothing that appears there
// meanwhile is followed. Raises the toolkit's error when the resource is missing or the
// file cannot be created (EFCreateError) or written (EInOutError); a file left
// half-written is deleted.
void SaveResourceToNewFile(std::string_view resourceName, std::string_view filePath);

// Deletes whatever stands at the name: a file, a link (the link itself) or an empty
// folder. Gives whether the name is free afterwards.
bool DeleteNameEntry(std::string_view path);

// The bytes of a raw-data resource of the setup file.
std::vector<char> ResourceBytes(std::string_view resourceName);

// Creates every missing folder along the path; stops at the first that cannot be created.
void ForceFolderPath(std::string_view path);

// The path with each component in its long form as stored on disk, no trailing backslash.
std::string GetLongPathForm(std::string_view path);
std::string GetTempFolder();
std::string ShellFolderPath(int csidl);

// Folder for a SpecialFolderKind (0 to 33), with its trailing backslash; empty for others.
std::string SpecialFolderPath(std::uint8_t kind);

// Waits while the window toolkit keeps handling messages.
void DelayWithMessages(std::int16_t milliseconds);
