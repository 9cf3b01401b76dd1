// Win32 side of the OS layer. Paths arrive as UTF-8 and become UTF-16 only
// here, right before the system call.
#include <windows.h>

// These <windows.h> macros would rename our own functions of the same names.
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "os/os.h"

namespace vt::os {
namespace {

constexpr DWORD kNoAttributes = 0xFFFFFFFFu;

HANDLE Native(NativeHandle h) noexcept { return reinterpret_cast<HANDLE>(h); }
NativeHandle Wrap(HANDLE h) noexcept { return reinterpret_cast<NativeHandle>(h); }

bool StartsWith(const std::string& s, const char* prefix, size_t len) noexcept {
  return s.size() >= len && s.compare(0, len, prefix, len) == 0;
}

bool StartsWithNoCase(const std::string& s, const char* prefix, size_t len) noexcept {
  if (s.size() < len) return false;
  for (size_t i = 0; i < len; ++i) {
    char a = s[i];
    char b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  if (s.size() > 0x7FFFFFFFu) throw std::bad_alloc();
  const int len = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), len, w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  if (w.size() > 0x7FFFFFFFu) throw std::bad_alloc();
  const int len = static_cast<int>(w.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), len, s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring GetFullPathWide(const std::wstring& path) {
  if (path.empty()) return {};
  DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; attempt < 4 && need != 0; ++attempt) {
    std::vector<wchar_t> buf(need);
    const DWORD got = GetFullPathNameW(path.c_str(), need, buf.data(), nullptr);
    if (got == 0) break;
    if (got < need) return std::wstring(buf.data(), got);
    need = got;
  }
  return {};
}

constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr size_t kLongPathPrefixLen = 4;

// After "\\?\" the system takes the rest literally, so it has to be complete.
bool FullyQualifiedAfterPrefix(const std::string& rest) noexcept {
  const bool drive = rest.size() >= 3 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                     rest[1] == ':' && rest[2] == '\\';
  return drive || StartsWithNoCase(rest, "UNC\\", 4) || StartsWithNoCase(rest, "Volume{", 7) ||
         StartsWithNoCase(rest, "GLOBALROOT\\", 11);
}

// Engine path -> the UTF-16 name handed to the system.
std::wstring ToSystem(const std::string& path) {
  if (!StartsWith(path, kLongPathPrefix, kLongPathPrefixLen)) return Widen(path);
  std::string rest = path.substr(kLongPathPrefixLen);
  // The prefix switches off the system's own separator handling.
  for (char& c : rest)
    if (c == '/') c = '\\';
  if (FullyQualifiedAfterPrefix(rest)) return L"\\\\?\\" + Widen(rest);
  const std::wstring full = GetFullPathWide(Widen(rest));
  if (full.empty()) return L"\\\\?\\" + Widen(rest);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

uint32_t EncodeLocalDosTime(const FILETIME& utc) noexcept {
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return static_cast<uint32_t>(date) << 16 | time;
}

}  // namespace

NativeHandle OpenExisting(const std::string& path, Access access, Share share) noexcept {
  DWORD desired = GENERIC_READ;
  if (access == Access::Write) desired = GENERIC_WRITE;
  if (access == Access::ReadWrite) desired = GENERIC_READ | GENERIC_WRITE;
  DWORD shareFlags = 0;
  switch (share) {
    case Share::None:
      break;
    case Share::DenyWrite:
      shareFlags = FILE_SHARE_READ;
      break;
    case Share::DenyRead:
      shareFlags = FILE_SHARE_WRITE;
      break;
    case Share::DenyNone:
      shareFlags = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
  }
  try {
    const std::wstring name = ToSystem(path);
    return Wrap(CreateFileW(name.c_str(), desired, shareFlags, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
}

NativeHandle CreateTruncate(const std::string& path) noexcept {
  try {
    const std::wstring name = ToSystem(path);
    return Wrap(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
}

bool CloseHandle(NativeHandle h) noexcept {
  if (h == kInvalidHandle) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return ::CloseHandle(Native(h)) != 0;
}

size_t Read(NativeHandle h, void* buffer, size_t count) noexcept {
  ::SetLastError(ERROR_SUCCESS);
  if (count == 0) return 0;
  const DWORD want = count > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ReadFile(Native(h), buffer, want, &got, nullptr)) {
    // The end of the file, as some handles report it, is no failure.
    if (::GetLastError() == ERROR_HANDLE_EOF) ::SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return got;
}

size_t Write(NativeHandle h, const void* buffer, size_t count) noexcept {
  // The block writer decides "disk full" from the last error after every
  // write, so a complete write must not leave an old code behind.
  ::SetLastError(ERROR_SUCCESS);
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t left = count - done;
    const DWORD chunk = left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(Native(h), p + done, chunk, &written, nullptr)) break;
    if (written == 0) {
      // Nothing moved and nothing said why: the volume has no room.
      ::SetLastError(ERROR_DISK_FULL);
      break;
    }
    done += written;
  }
  return done;
}

int64_t Seek(NativeHandle h, int64_t offset, SeekOrigin origin) noexcept {
  DWORD method = FILE_BEGIN;
  if (origin == SeekOrigin::Current) method = FILE_CURRENT;
  if (origin == SeekOrigin::End) method = FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER result{};
  if (!SetFilePointerEx(Native(h), distance, &result, method)) return -1;
  return result.QuadPart;
}

int64_t FileSize(NativeHandle h) noexcept {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Native(h), &size)) return -1;
  return size.QuadPart;
}

bool TruncateHere(NativeHandle h) noexcept { return SetEndOfFile(Native(h)) != 0; }

uint32_t LastError() noexcept { return GetLastError(); }

void SetLastError(uint32_t code) noexcept { ::SetLastError(code); }

bool IsDiskFull(uint32_t code) noexcept { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

std::string ErrorText(uint32_t code) {
  wchar_t buf[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           static_cast<DWORD>(sizeof buf / sizeof buf[0]), nullptr);
  // The system's texts end in a line break; messages are composed into one line.
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  if (n == 0) return "Unknown error " + std::to_string(code);
  return Narrow(std::wstring(buf, n));
}

bool FileExists(const std::string& path) noexcept {
  try {
    const DWORD a = GetFileAttributesW(ToSystem(path).c_str());
    return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } catch (...) {
    return false;
  }
}

bool DirectoryExists(const std::string& path) noexcept {
  try {
    const DWORD a = GetFileAttributesW(ToSystem(path).c_str());
    return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (...) {
    return false;
  }
}

bool CreateDirectory(const std::string& path) noexcept {
  try {
    return CreateDirectoryW(ToSystem(path).c_str(), nullptr) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool RemoveDirectory(const std::string& path) noexcept {
  try {
    return RemoveDirectoryW(ToSystem(path).c_str()) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool DeleteFile(const std::string& path) noexcept {
  try {
    return DeleteFileW(ToSystem(path).c_str()) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

uint32_t GetAttributes(const std::string& path) noexcept {
  try {
    const DWORD a = GetFileAttributesW(ToSystem(path).c_str());
    return a == kNoAttributes ? UINT32_MAX : a;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return UINT32_MAX;
  }
}

bool SetAttributes(const std::string& path, uint32_t attributes) noexcept {
  // Archives carry bits (directory, for one) that SetFileAttributes rejects.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD a = attributes & kSettable;
  if (a == 0) a = FILE_ATTRIBUTE_NORMAL;
  try {
    return SetFileAttributesW(ToSystem(path).c_str(), a) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool SetFileDosTime(const std::string& path, uint32_t dosDateTime) noexcept {
  FILETIME local{};
  FILETIME utc{};
  if (!DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16), static_cast<WORD>(dosDateTime & 0xFFFFu),
                             &local) ||
      !LocalFileTimeToFileTime(&local, &utc))
    return false;
  try {
    // Backup semantics lets the same call stamp folders as well as files.
    File file(Wrap(CreateFileW(ToSystem(path).c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!file.Valid()) return false;
    return SetFileTime(Native(file.Get()), nullptr, &utc, &utc) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

uint32_t GetFileDosTime(const std::string& path) noexcept {
  try {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ToSystem(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return EncodeLocalDosTime(data.ftLastWriteTime);
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

uint32_t CurrentDosTime() noexcept {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return EncodeLocalDosTime(now);
}

std::string TempDirectory() {
  wchar_t buf[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(static_cast<DWORD>(sizeof buf / sizeof buf[0]), buf);
  std::string dir = (n == 0 || n >= sizeof buf / sizeof buf[0]) ? std::string("C:\\") : Narrow(std::wstring(buf, n));
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string CreateUniqueTempFile(const std::string& dir, const std::string& prefix) {
  wchar_t buf[MAX_PATH + 1] = {};
  const std::wstring wideDir = ToSystem(dir.empty() ? std::string(".") : dir);
  const std::wstring widePrefix = Widen(prefix);
  if (GetTempFileNameW(wideDir.c_str(), widePrefix.c_str(), 0, buf) == 0) return {};
  return Narrow(buf);
}

std::string CurrentDirectory() {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  for (int attempt = 0; attempt < 4 && need != 0; ++attempt) {
    std::vector<wchar_t> buf(need);
    const DWORD got = GetCurrentDirectoryW(need, buf.data());
    if (got == 0) break;
    if (got < need) return Narrow(std::wstring(buf.data(), got));
    need = got;
  }
  return {};
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return CurrentDirectory();
  if (StartsWith(path, kLongPathPrefix, kLongPathPrefixLen)) return Narrow(ToSystem(path));
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  const std::wstring full = GetFullPathWide(Widen(p));
  return full.empty() ? p : Narrow(full);
}

std::string SystemPath(const std::string& path) { return Narrow(ToSystem(path)); }

uint32_t TickCount() noexcept { return GetTickCount(); }

CriticalErrorsSilenced::CriticalErrorsSilenced() noexcept : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}

CriticalErrorsSilenced::~CriticalErrorsSilenced() { SetErrorMode(previous_); }

}  // namespace vt::os
