#include "AdditionalFunctionsUnit.h"

#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "AdditionalFunctionsRules.h"
#include "Handles.h"
#include "TestSwitches.h"
#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/ResourceIds.h"
#include "toolkit/Text.h"

using tk::Narrow;
using tk::Widen;

std::string GetWindowsVersionName() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!::GetVersionExW(&info)) return {};
  return rules::WindowsVersionName(info.dwMajorVersion, info.dwMinorVersion, info.dwPlatformId);
}

bool IsAdministrator() {
  if (TestSwitchNotAdministrator()) return false;

  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  tk::UniqueSid administrators;
  if (!::AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                                  0, 0, administrators.put())) {
    return false;
  }

  // The thread's token when it impersonates, the process's otherwise.
  tk::UniqueKernelHandle token;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY | TOKEN_DUPLICATE, TRUE, token.put())) {
    if (::GetLastError() != ERROR_NO_TOKEN) return false;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, token.put())) return false;
  }

  // CheckTokenMembership asks the system's own access check, which reads the whole group
  // list and counts a group only when it is enabled: an Administrators entry kept for
  // deny checks (a filtered token) is not membership. It wants an impersonation token.
  tk::UniqueKernelHandle impersonation;
  if (!::DuplicateToken(token.get(), SecurityIdentification, impersonation.put())) return false;
  BOOL member = FALSE;
  if (!::CheckTokenMembership(impersonation.get(), administrators.get(), &member)) return false;
  return member != FALSE;
}

void TerminateProcessesByExeName(std::string_view exeName) {
  const tk::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    if (!rules::ExeNameMatches(Narrow(entry.szExeFile), exeName)) continue;
    const tk::UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    if (process) ::TerminateProcess(process.get(), 0);
  }
}

namespace {

struct ResourceView {
  const char* data = nullptr;
  DWORD size = 0;
};

ResourceView FindRawResource(std::string_view resourceName) {
  const HMODULE self = ::GetModuleHandleW(nullptr);
  const HRSRC info = ::FindResourceW(self, Widen(resourceName).c_str(), RT_RCDATA);
  if (!info) throw tk::EResNotFound(resourceName);
  const HGLOBAL loaded = ::LoadResource(self, info);
  if (!loaded) throw tk::EResNotFound(resourceName);
  // Resources live in the mapped image for the life of the process; nothing to free.
  return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(self, info)};
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string GetLongComponentName(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const tk::UniqueFindHandle search(::FindFirstFileW(Widen(path).c_str(), &found));
  if (!search) return std::string(rules::LastComponent(path));
  return Narrow(found.cFileName);
}

}  // namespace

std::vector<char> ResourceBytes(std::string_view resourceName) {
  const ResourceView view = FindRawResource(resourceName);
  return std::vector<char>(view.data, view.data + view.size);
}

void SaveResourceToFile(std::string_view resourceName, std::string_view filePath) {
  const ResourceView view = FindRawResource(resourceName);
  const tk::UniqueFileHandle file(::CreateFileW(Widen(filePath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw tk::EFCreateError(filePath, ::GetLastError());
  DWORD offset = 0;
  while (offset < view.size) {
    DWORD written = 0;
    if (!::WriteFile(file.get(), view.data + offset, view.size - offset, &written, nullptr) || written == 0) {
      throw tk::EToolkitError(tk::FormatResourceString(IDS_WRITE_ERROR, {}));
    }
    offset += written;
  }
}

bool DeleteNameEntry(std::string_view path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  // A read-only file refuses deletion; the name is ours to free. A link is left as it
  // is: changing its attributes could reach through to its target.
  if ((attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  // Both calls act on a link or junction itself and never on what it points at.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::RemoveDirectoryW(wide.c_str());
  } else {
    ::DeleteFileW(wide.c_str());
  }
  return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void SaveResourceToNewFile(std::string_view resourceName, std::string_view filePath) {
  const ResourceView view = FindRawResource(resourceName);
  DeleteNameEntry(filePath);
  const std::wstring wide = Widen(filePath);
  // CREATE_NEW fails on anything at the name, a dangling link included.
  tk::UniqueFileHandle file(
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) throw tk::EFCreateError(filePath, ::GetLastError());
  DWORD offset = 0;
  while (offset < view.size) {
    DWORD written = 0;
    if (!::WriteFile(file.get(), view.data + offset, view.size - offset, &written, nullptr) || written == 0) {
      const DWORD error = written == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : ::GetLastError();
      file.reset();
      ::DeleteFileW(wide.c_str());
      throw tk::EInOutError(filePath, error);
    }
    offset += written;
  }
  // A full disk may show only when the cached data reaches it.
  const bool flushed = ::FlushFileBuffers(file.get()) != FALSE;
  const DWORD error = ::GetLastError();
  const bool closed = ::CloseHandle(file.release()) != FALSE;
  if (!flushed || !closed) {
    ::DeleteFileW(wide.c_str());
    throw tk::EInOutError(filePath, flushed ? ::GetLastError() : error);
  }
}

void ForceFolderPath(std::string_view path) {
  for (const std::string& folder : rules::FolderChain(path)) {
    if (DirectoryExists(folder)) continue;
    if (!::CreateDirectoryW(Widen(folder).c_str(), nullptr)) return;
  }
}

std::string GetLongPathForm(std::string_view path) {
  const std::wstring wide = Widen(path);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::string(path);
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  full.resize(length);
  return rules::LongPathForm(Narrow(full), &GetLongComponentName);
}

std::string GetTempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  const std::string folder = length > 0 && length <= MAX_PATH ? Narrow(std::wstring_view(buffer, length)) : "";
  return rules::IncludeTrailingBackslash(rules::TrimSpacesAndControls(folder));
}

std::string ShellFolderPath(int csidl) {
  wchar_t buffer[MAX_PATH + 1] = {};
  if (::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return "\\";
  return Narrow(buffer) + "\\";
}

std::string SpecialFolderPath(std::uint8_t kind) {
  if (const std::optional<int> csidl = rules::SpecialFolderCsidl(kind)) return ShellFolderPath(*csidl);
  if (kind == rules::kTempFolderKind) return GetLongPathForm(GetTempFolder()) + "\\";
  return {};
}

void DelayWithMessages(std::int16_t milliseconds) {
  if (milliseconds <= 0) return;
  // An event nobody signals: the wait ends by its timeout or by a message arriving.
  const tk::UniqueKernelHandle never(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(milliseconds);
  std::int16_t remaining = milliseconds;
  while (remaining > 0) {
    HANDLE handle = never.get();
    const DWORD woke =
        ::MsgWaitForMultipleObjects(1, &handle, FALSE, static_cast<DWORD>(remaining), QS_ALLINPUT);
    if (woke == WAIT_TIMEOUT) break;
    tk::Application.ProcessMessages();
    remaining = static_cast<std::int16_t>(static_cast<std::uint16_t>(deadline - ::GetTickCount()));
  }
}
