// Win32 side of the OS layer. Paths arrive as UTF-8 and become UTF-16 only
// here, right before the system call, and always in the long form ("\\?\"),
// so that a deep tree behaves like a shallow one.
//
// The setup program must start on Windows XP SP3: every call newer than that
// is looked up at run time and has an XP path beside it.
#include <windows.h>

// These <windows.h> macros would rename our own functions of the same names.
#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#undef CreateFile

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "os.h"

namespace vt::os {
namespace {

constexpr DWORD kNoAttributes = 0xFFFFFFFFu;
constexpr size_t kMaxName = 255;
// A UNICODE_STRING holds at most 32767 UTF-16 units; "\\?\" maps one to one
// onto the "\??\" the system sees, so the long form is measured as it is.
constexpr size_t kMaxPath = 32767;

HANDLE Native(NativeHandle h) noexcept { return reinterpret_cast<HANDLE>(h); }
NativeHandle Wrap(HANDLE h) noexcept { return reinterpret_cast<NativeHandle>(h); }

bool StartsWith(const std::wstring& s, const wchar_t* prefix, size_t len) noexcept {
  return s.size() >= len && s.compare(0, len, prefix, len) == 0;
}

wchar_t Upper(wchar_t c) noexcept { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool StartsWithNoCase(const std::wstring& s, const wchar_t* prefix, size_t len) noexcept {
  if (s.size() < len) return false;
  for (size_t i = 0; i < len; ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return false;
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

constexpr wchar_t kLong[] = L"\\\\?\\";
constexpr size_t kLongLen = 4;
constexpr wchar_t kLongUnc[] = L"\\\\?\\UNC\\";
constexpr size_t kLongUncLen = 8;
constexpr wchar_t kDevice[] = L"\\\\.\\";

// After "\\?\" the system takes the rest literally, so it has to be complete.
bool FullyQualifiedAfterPrefix(const std::wstring& rest) noexcept {
  const bool drive = rest.size() >= 3 &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z')) &&
                     rest[1] == L':' && rest[2] == L'\\';
  return drive || StartsWithNoCase(rest, L"UNC\\", 4) || StartsWithNoCase(rest, L"Volume{", 7) ||
         StartsWithNoCase(rest, L"GLOBALROOT\\", 11);
}

// A full path as GetFullPathNameW gives it, in the long form.
std::wstring Prefixed(const std::wstring& full) {
  if (StartsWith(full, kLong, kLongLen) || StartsWith(full, kDevice, kLongLen)) return full;
  if (StartsWith(full, L"\\\\", 2)) return kLongUnc + full.substr(2);
  return kLong + full;
}

// Engine path -> the long form. Every file and folder call goes through here:
// without the prefix the system stops at 260 characters, and a call that fails
// there fails quietly (an existence test says "no", a date is not set). The
// prefix also switches off the system's own clean-up, so "/", "." and ".." are
// resolved first, by the same service that would have resolved them.
std::wstring LongForm(const std::string& path) {
  if (path.empty()) return {};
  std::wstring w = Widen(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (StartsWith(w, kLong, kLongLen)) {
    // Already long: the caller asked for the name to be taken literally.
    if (FullyQualifiedAfterPrefix(w.substr(kLongLen))) return w;
    const std::wstring full = GetFullPathWide(w.substr(kLongLen));
    return full.empty() ? w : Prefixed(full);
  }
  // The device namespace is passed as it is.
  if (StartsWith(w, kDevice, kLongLen)) return w;
  const std::wstring full = GetFullPathWide(w);
  return full.empty() ? w : Prefixed(full);
}

// How much of a long path names the volume ("\\?\C:\", "\\?\UNC\srv\share\"):
// the part that keeps its trailing backslash and is never made.
size_t VolumeLength(const std::wstring& p) noexcept {
  if (StartsWithNoCase(p, kLongUnc, kLongUncLen)) {
    size_t at = p.find(L'\\', kLongUncLen);                    // after the server
    if (at != std::wstring::npos) at = p.find(L'\\', at + 1);  // after the share
    return at == std::wstring::npos ? p.size() : at + 1;
  }
  if (StartsWith(p, kLong, kLongLen) || StartsWith(p, kDevice, kLongLen)) {
    const size_t at = p.find(L'\\', kLongLen);
    return at == std::wstring::npos ? p.size() : at + 1;
  }
  return 0;
}

// The long form without a trailing backslash, which after "\\?\" would be
// taken as part of the name (a volume root keeps its own).
std::wstring ToSystem(const std::string& path) {
  std::wstring p = LongForm(path);
  const size_t volume = VolumeLength(p);
  while (p.size() > volume && p.size() > 1 && p.back() == L'\\') p.pop_back();
  return p;
}

// The long form as a person writes it: "C:\..." or "\\server\share\...".
std::wstring Ordinary(const std::wstring& p) {
  if (StartsWithNoCase(p, kLongUnc, kLongUncLen)) return L"\\\\" + p.substr(kLongUncLen);
  if (StartsWith(p, kLong, kLongLen) && FullyQualifiedAfterPrefix(p.substr(kLongLen)) &&
      !StartsWithNoCase(p.substr(kLongLen), L"Volume{", 7) &&
      !StartsWithNoCase(p.substr(kLongLen), L"GLOBALROOT\\", 11))
    return p.substr(kLongLen);
  return p;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

uint32_t EncodeLocalDosTime(const FILETIME& utc) noexcept {
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return static_cast<uint32_t>(date) << 16 | time;
}

bool DosTimeToUtc(uint32_t dosDateTime, FILETIME& utc) noexcept {
  FILETIME local{};
  return DosDateTimeToFileTime(static_cast<WORD>(dosDateTime >> 16), static_cast<WORD>(dosDateTime & 0xFFFFu),
                               &local) &&
         LocalFileTimeToFileTime(&local, &utc);
}

DWORD SettableAttributes(uint32_t attributes) noexcept {
  // Archives carry bits (directory, for one) that the system rejects.
  constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                              FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD a = attributes & kSettable;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

PathKind KindOfAttributes(DWORD a) noexcept {
  if (a == kNoAttributes) return PathKind::Missing;
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return PathKind::Link;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Folder;
  if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Other;
  return PathKind::File;
}

// ---------------------------------------------------------------------------
// Calls looked up at run time

template <typename Fn>
Fn Lookup(const wchar_t* module, const char* name) noexcept {
  const HMODULE m = GetModuleHandleW(module);
  if (m == nullptr) return nullptr;
  // Through void(*)(): the one function type every other may be cast from.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

// Vista and later. The e2e checks build a copy of this layer with
// VT_OS_XP_CALLS_ONLY to run the XP paths on a newer system.
template <typename Fn>
Fn LookupAfterXp(const wchar_t* module, const char* name) noexcept {
#ifdef VT_OS_XP_CALLS_ONLY
  (void)module;
  (void)name;
  return nullptr;
#else
  return Lookup<Fn>(module, name);
#endif
}

// FILE_BASIC_INFO and its class number, which the XP headers do not declare; the native
// FILE_BASIC_INFORMATION has the same layout.
struct BasicInfo {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  DWORD FileAttributes;
};
constexpr int kFileBasicInfoClass = 0;  // FileBasicInfo of FILE_INFO_BY_HANDLE_CLASS

using SetFileInformationByHandleFn = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

// The native call behind SetFileInformationByHandle; ntdll has had it since
// the first NT, so XP reaches it by name.
struct IoStatusBlock {
  union {
    LONG Status;
    void* Pointer;
  };
  ULONG_PTR Information;
};
using NtSetInformationFileFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);
constexpr int kFileBasicInformation = 4;

bool SetBasicInformation(HANDLE h, BasicInfo& info) noexcept {
  static const auto setByHandle =
      LookupAfterXp<SetFileInformationByHandleFn>(L"kernel32.dll", "SetFileInformationByHandle");
  if (setByHandle != nullptr) return setByHandle(h, kFileBasicInfoClass, &info, sizeof info) != 0;
  static const auto ntSet = Lookup<NtSetInformationFileFn>(L"ntdll.dll", "NtSetInformationFile");
  static const auto toDosError = Lookup<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
  if (ntSet == nullptr) {
    ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
  }
  IoStatusBlock status{};
  const LONG result = ntSet(h, &status, &info, static_cast<ULONG>(sizeof info), kFileBasicInformation);
  if (result >= 0) return true;
  ::SetLastError(toDosError != nullptr ? toDosError(result) : ERROR_ACCESS_DENIED);
  return false;
}

// ---------------------------------------------------------------------------
// Output below a root

// A folder held open for as long as it is worked in. Listing access makes the
// open count in the system's sharing checks (an open for attributes alone
// would not), and leaving out FILE_SHARE_DELETE then refuses every rename or
// removal of the folder until it is closed.
File OpenFolder(const std::wstring& path, bool followLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return File(Wrap(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr)));
}

bool IsMissing(DWORD error) noexcept { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Makes the missing folders of a trusted path (the root and its parents);
// the volume part is never ours to make. The last refusal is left in the
// thread's error for the open that follows to report.
void MakeTrustedFolders(const std::wstring& path) {
  DWORD refused = ERROR_SUCCESS;
  for (size_t at = path.find(L'\\', VolumeLength(path));; at = path.find(L'\\', at + 1)) {
    const std::wstring prefix = path.substr(0, at);
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) refused = GetLastError();
    if (at == std::wstring::npos) break;
  }
  ::SetLastError(refused);
}

// One name in one folder: no separators, no stream (":"), no "." or "..".
bool IsPlainName(const std::wstring& name) noexcept {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The file read and written as the engine's output: no sharing, as before.
HANDLE OpenForOutput(const std::wstring& path, DWORD disposition) noexcept {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A link removed by its own name: RemoveDirectoryW takes a folder link away
// without touching its target, DeleteFileW a file link or a hard link's name.
bool RemoveName(const std::wstring& path, DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RemoveDirectoryW(path.c_str()) != 0;
  return DeleteFileW(path.c_str()) != 0;
}

// CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: whatever appeared at the name
// since it was cleared, a link included, makes this fail instead of being used.
NativeHandle CreateNewOutput(const std::wstring& path) noexcept { return Wrap(OpenForOutput(path, CREATE_NEW)); }

// A FIFO, socket or device that the Linux subsystem keeps as a reparse point:
// like its POSIX original, neither written to nor removed.
bool IsFifoSocketOrDevice(const std::wstring& path) noexcept {
  constexpr DWORD kSocket = 0x80000023;  // IO_REPARSE_TAG_AF_UNIX
  constexpr DWORD kFifo = 0x80000024;    // IO_REPARSE_TAG_LX_FIFO
  constexpr DWORD kChar = 0x80000025;    // IO_REPARSE_TAG_LX_CHR
  constexpr DWORD kBlock = 0x80000026;   // IO_REPARSE_TAG_LX_BLK
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == Native(kInvalidHandle)) return false;
  FindClose(search);
  // For a reparse point the search reports its tag here.
  const DWORD tag = found.dwReserved0;
  return tag == kSocket || tag == kFifo || tag == kChar || tag == kBlock;
}

// Whether the reparse point at `path` may lead elsewhere. A few tags are
// known to be the folder itself, stored another way: the cloud placeholders
// of synced folders (OneDrive's "files on demand"), deduplicated, compressed
// (WOF), single-instance and hierarchical-storage folders. Those are walked
// into, so extracting into a synced folder works. Every other tag (junctions,
// symbolic links, the Linux subsystem's links, and tags this code does not
// know) is taken for a link, and so is a point whose tag cannot be read.
bool MayLeadElsewhere(const std::wstring& path) noexcept {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == Native(kInvalidHandle)) return true;
  FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  const DWORD tag = found.dwReserved0;
  constexpr DWORD kCloudFamilyMask = 0xFFFF0FFFu;  // IO_REPARSE_TAG_CLOUD_1..F share all but one digit
  constexpr DWORD kCloud = 0x9000001Au;            // IO_REPARSE_TAG_CLOUD
  constexpr DWORD kStoredInPlace[] = {
      0x80000021u,  // IO_REPARSE_TAG_ONEDRIVE
      0x80000013u,  // IO_REPARSE_TAG_DEDUP
      0x80000017u,  // IO_REPARSE_TAG_WOF
      0x80000007u,  // IO_REPARSE_TAG_SIS
      0xC0000004u,  // IO_REPARSE_TAG_HSM
      0x80000006u,  // IO_REPARSE_TAG_HSM2
  };
  if ((tag & kCloudFamilyMask) == kCloud) return false;
  for (const DWORD known : kStoredInPlace)
    if (tag == known) return false;
  return true;
}

NativeHandle ReplaceWithNewFile(const std::wstring& path, DWORD attributes) noexcept {
  if (!RemoveName(path, attributes) && !IsMissing(GetLastError())) return kInvalidHandle;
  return CreateNewOutput(path);
}

uint64_t Mix(uint64_t x) noexcept {
  // splitmix64's finaliser: neighbouring inputs give unrelated names.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::wstring TemporaryName() {
  static volatile LONG counter = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t seed = static_cast<uint64_t>(now.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^
                        (static_cast<uint64_t>(GetCurrentThreadId()) << 16) ^
                        static_cast<uint64_t>(static_cast<ULONG>(InterlockedIncrement(&counter)));
  wchar_t name[32];
  std::swprintf(name, sizeof name / sizeof name[0], L".vt%08x.tmp", static_cast<unsigned>(Mix(seed) >> 32));
  return name;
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
    return Wrap(::CreateFileW(name.c_str(), desired, shareFlags, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
}

NativeHandle CreateTruncate(const std::string& path) noexcept {
  try {
    const std::wstring name = ToSystem(path);
    return Wrap(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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

DriveInfo DriveOf(const std::string& path) noexcept {
  DriveInfo info;
  try {
    // Only a drive letter can hold a removable disk; a UNC share cannot.
    const std::wstring full = Ordinary(LongForm(path));
    if (full.size() < 3 || full[1] != L':' || full[2] != L'\\') return info;
    const std::wstring root = full.substr(0, 3);
    info.Root = Narrow(root);
    info.Removable = GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE;
    if (!info.Removable) return info;
    // No "insert a disk" box from the system: the engine asks for disks itself.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    wchar_t label[MAX_PATH + 1] = {};
    info.Readable =
        GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0) != 0;
    SetErrorMode(previous);
    if (info.Readable) info.Label = Narrow(label);
  } catch (...) {
    return {};
  }
  return info;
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
  try {
    return SetFileAttributesW(ToSystem(path).c_str(), SettableAttributes(attributes)) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool SetFileDosTime(const std::string& path, uint32_t dosDateTime) noexcept {
  FILETIME utc{};
  if (!DosTimeToUtc(dosDateTime, utc)) return false;
  try {
    // Backup semantics lets the same call stamp folders as well as files.
    File file(Wrap(::CreateFileW(ToSystem(path).c_str(), FILE_WRITE_ATTRIBUTES,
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

PathKind KindOf(const std::string& path) noexcept {
  try {
    // The attributes of the name itself: a link is not followed.
    return KindOfAttributes(GetFileAttributesW(ToSystem(path).c_str()));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PathKind::Missing;
  }
}

bool SetHandleDosTime(NativeHandle h, uint32_t dosDateTime) noexcept {
  FILETIME utc{};
  if (!DosTimeToUtc(dosDateTime, utc)) return false;
  return SetFileTime(Native(h), nullptr, &utc, &utc) != 0;
}

bool SetHandleAttributes(NativeHandle h, uint32_t attributes) noexcept {
  // Zero times leave the times as they are.
  BasicInfo info{};
  info.FileAttributes = SettableAttributes(attributes);
  return SetBasicInformation(Native(h), info);
}

bool SetHandleMode(NativeHandle, uint32_t) noexcept { return true; }

size_t MaxNameLength() noexcept { return kMaxName; }

size_t MaxPathLength() noexcept { return kMaxPath; }

// ---------------------------------------------------------------------------
// OutputFolder
//
// The folder is held open (OpenFolder) from Open to Close, and so is each
// folder on the way while the next one below it is opened and checked: a
// checked folder cannot be renamed away and a junction put in its place. Once
// the walk is done only the folder itself stays open; Windows does not rename
// or remove a folder while anything below it is open, so that one handle keeps
// the whole chain up to the root where it was checked. Files are then made by
// full name, which after that can only lead where the walk went (XP has no
// public call that creates a file relative to a folder handle).
//
// Wine reports a link to a folder only through the attributes of its name,
// not on a handle opened with FILE_FLAG_OPEN_REPARSE_POINT (it opens the
// target), so both are asked. Asking the name costs nothing on Windows: with
// the handle held the name cannot change meanwhile.

bool OutputFolder::Fail(OutputFailure failure, std::string at) {
  const DWORD saved = GetLastError();
  handle_.Reset();
  failure_ = failure;
  failedAt_ = std::move(at);
  ::SetLastError(saved);
  return false;
}

bool OutputFolder::Open(const std::string& root, const std::string& relative, bool create, OutputRules rules) {
  try {
    Restart(root);

    std::vector<std::string> names;
    for (size_t start = 0; start <= relative.size();) {
      size_t end = relative.find_first_of("\\/", start);
      if (end == std::string::npos) end = relative.size();
      std::string part = relative.substr(start, end - start);
      if (part == ".." || part.find(':') != std::string::npos) {
        // Never above the root or into a stream, whatever the caller passed.
        ::SetLastError(ERROR_INVALID_NAME);
        return Fail(OutputFailure::System);
      }
      if (!part.empty() && part != ".") names.push_back(std::move(part));
      start = end + 1;
    }

    std::wstring path = ToSystem(root);
    if (path.empty()) {
      ::SetLastError(ERROR_PATH_NOT_FOUND);
      return Fail(OutputFailure::System);
    }
    std::vector<std::wstring> wideNames;
    size_t length = path.size();
    for (const std::string& part : names) {
      wideNames.push_back(Widen(part));
      if (wideNames.back().size() > kMaxName) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return Fail(OutputFailure::NameTooLong);
      }
      length += 1 + wideNames.back().size();
    }
    if (length > kMaxPath) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return Fail(OutputFailure::NameTooLong);
    }

    // The root is the user's: its own links and those above it are followed.
    File folder = OpenFolder(path, true);
    if (!folder.Valid() && create && IsMissing(GetLastError())) {
      MakeTrustedFolders(path);
      const DWORD refused = GetLastError();
      folder = OpenFolder(path, true);
      if (!folder.Valid() && refused != ERROR_SUCCESS) ::SetLastError(refused);
    }
    if (!folder.Valid()) return Fail(OutputFailure::System);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(Native(folder.Get()), &info)) return Fail(OutputFailure::System);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::SetLastError(ERROR_DIRECTORY);
      return Fail(OutputFailure::System);
    }

    std::string walked;  // engine form, below the root
    for (size_t i = 0; i < names.size(); ++i) {
      path = Join(path, wideNames[i]);
      walked += names[i];
      File next = OpenFolder(path, rules.FollowFolderLinks);
      if (!next.Valid() && create && IsMissing(GetLastError())) {
        if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
          return Fail(OutputFailure::System);
        next = OpenFolder(path, rules.FollowFolderLinks);
      }
      if (!next.Valid()) return Fail(OutputFailure::System);
      if (!GetFileInformationByHandle(Native(next.Get()), &info)) return Fail(OutputFailure::System);
      const DWORD byName = GetFileAttributesW(path.c_str());
      const bool link = ((info.dwFileAttributes | (byName == kNoAttributes ? 0 : byName)) &
                         FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                        MayLeadElsewhere(path);
      if (link && !rules.FollowFolderLinks) {
        ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
        return Fail(OutputFailure::FolderLink, walked);
      }
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetLastError(ERROR_DIRECTORY);
        return Fail(OutputFailure::System);
      }
      // The folder above is let go only now that this one is held.
      folder = std::move(next);
      walked += '\\';
    }
    handle_ = std::move(folder);
    relative_ = walked;
    return true;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Fail(OutputFailure::System);
  }
}

bool OutputFolder::Open(const OutputFolder& base, const std::string& relative, bool create, OutputRules rules) {
  if (&base == this || !base.IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The walk goes by name from the root again; the base's handle keeps the
  // folders it checked in place meanwhile, so the names still lead there.
  const std::string root = base.Root();
  return Open(root, base.Relative() + relative, create, rules);
}

namespace {

// The long path of `name` in `folder` (an OutputFolder's FullPath), or false
// with the thread's error set (and `tooLong` when a limit was passed).
bool ChildPath(const std::string& folder, const std::string& name, std::wstring& path, bool& tooLong) {
  tooLong = false;
  const std::wstring wide = Widen(name);
  if (!IsPlainName(wide)) {
    ::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  path = Join(ToSystem(folder), wide);
  if (wide.size() > kMaxName || path.size() > kMaxPath) {
    tooLong = true;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

}  // namespace

NativeHandle OutputFolder::CreateOutputFile(const std::string& name) noexcept {
  if (!handle_.Valid()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return kInvalidHandle;
  }
  try {
    failure_ = OutputFailure::None;
    std::wstring path;
    bool tooLong = false;
    if (!ChildPath(FullPath(), name, path, tooLong)) {
      if (tooLong) failure_ = OutputFailure::NameTooLong;
      return kInvalidHandle;
    }
    const auto notAFile = [this] {
      failure_ = OutputFailure::NotAFile;
      ::SetLastError(ERROR_FILE_EXISTS);
      return kInvalidHandle;
    };
    // Nothing there: made anew, which refuses anything put there meanwhile
    // (and never creates a file at the far end of a dangling link).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == kNoAttributes) return IsMissing(GetLastError()) ? CreateNewOutput(path) : kInvalidHandle;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return IsFifoSocketOrDevice(path) ? notAFile() : ReplaceWithNewFile(path, attributes);
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return notAFile();

    // A plain file is opened as it stands, so its own attributes decide (a
    // read-only one refuses with "access denied", as CREATE_ALWAYS did; so does
    // a folder), and checked on the handle, where nothing can be swapped in.
    File file(Wrap(OpenForOutput(path, OPEN_EXISTING)));
    if (!file.Valid()) return IsMissing(GetLastError()) ? CreateNewOutput(path) : kInvalidHandle;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(Native(file.Get()), &info)) return kInvalidHandle;
    // A device or pipe opened through the name is no file to empty.
    if (GetFileType(Native(file.Get())) != FILE_TYPE_DISK) return notAFile();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || info.nNumberOfLinks > 1) {
      // A link, or a name the file shares with another: writing through it
      // would change a file elsewhere. Only this name goes.
      file.Reset();
      return ReplaceWithNewFile(path, info.dwFileAttributes);
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
      // CREATE_ALWAYS refused these; callers clear them on purpose first.
      // (Windows refuses a read-only file at the open already; Wine run as
      // root opens it, so it is asked here too.)
      ::SetLastError(ERROR_ACCESS_DENIED);
      return kInvalidHandle;
    }
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(Native(file.Get()), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(Native(file.Get())))
      return kInvalidHandle;
    return file.Release();
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
}

NativeHandle OutputFolder::CreateTemporary(std::string& made) noexcept {
  if (!handle_.Valid()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return kInvalidHandle;
  }
  try {
    failure_ = OutputFailure::None;
    const std::wstring folder = ToSystem(FullPath());
    for (int tries = 0; tries < 100; ++tries) {
      // Hidden by its leading dot only: FILE_ATTRIBUTE_HIDDEN would stay on
      // the file once it is renamed to its real name.
      const std::wstring name = TemporaryName();
      const std::wstring path = Join(folder, name);
      if (path.size() > kMaxPath) {
        failure_ = OutputFailure::NameTooLong;
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return kInvalidHandle;
      }
      const NativeHandle h = CreateNewOutput(path);
      if (h != kInvalidHandle) {
        made = Narrow(name);
        return h;
      }
      const DWORD why = GetLastError();
      if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return kInvalidHandle;
    }
    return kInvalidHandle;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidHandle;
  }
}

bool OutputFolder::Rename(const std::string& from, const std::string& to) noexcept {
  if (!handle_.Valid()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  try {
    failure_ = OutputFailure::None;
    const std::string folder = FullPath();
    std::wstring source;
    std::wstring target;
    bool tooLong = false;
    if (!ChildPath(folder, from, source, tooLong) || !ChildPath(folder, to, target, tooLong)) {
      if (tooLong) failure_ = OutputFailure::NameTooLong;
      return false;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      // A link to a folder: the link goes, its target stays as it is. (A link
      // to a file is replaced by the move itself, which works on names.)
      if (!RemoveDirectoryW(target.c_str()) && !IsMissing(GetLastError())) return false;
    }
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool OutputFolder::Remove(const std::string& name) noexcept {
  if (!handle_.Valid()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  try {
    std::wstring path;
    bool tooLong = false;
    if (!ChildPath(FullPath(), name, path, tooLong)) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == kNoAttributes) return false;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY) {
      // A folder is no file (or link) to remove.
      ::SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (RemoveName(path, attributes)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      return false;
    // A read-only file (one of ours given its archive attributes before its
    // check failed, say) goes as it would on POSIX, where the folder decides.
    // Its read-only bit is cleared on its own handle, and only when no other
    // name shares it: that name would lose the bit too.
    {
      File file(Wrap(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
      BY_HANDLE_FILE_INFORMATION info{};
      if (!file.Valid() || !GetFileInformationByHandle(Native(file.Get()), &info)) return false;
      if (info.nNumberOfLinks > 1 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      if (!SetHandleAttributes(file.Get(), info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
        return false;
    }
    return DeleteFileW(path.c_str()) != 0;
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

PathKind OutputFolder::KindOf(const std::string& name) noexcept {
  if (!handle_.Valid()) return PathKind::Missing;
  try {
    std::wstring path;
    bool tooLong = false;
    if (!ChildPath(FullPath(), name, path, tooLong)) return PathKind::Missing;
    return KindOfAttributes(GetFileAttributesW(path.c_str()));
  } catch (...) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return PathKind::Missing;
  }
}

bool OutputFolder::SetMode(uint32_t mode) noexcept {
  if (!handle_.Valid()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SetHandleMode(handle_.Get(), mode);
}

std::string TempDirectory() {
  wchar_t buf[MAX_PATH + 2] = {};
  const DWORD n = GetTempPathW(static_cast<DWORD>(sizeof buf / sizeof buf[0]), buf);
  std::string dir = (n == 0 || n >= sizeof buf / sizeof buf[0]) ? std::string("C:\\") : Narrow(std::wstring(buf, n));
  if (dir.empty() || dir.back() != '\\') dir += '\\';
  return dir;
}

std::string CreateUniqueTempFile(const std::string& dir, const std::string& prefix) {
  // The system's service (GetTempFileNameW) stops at MAX_PATH; this is the
  // same walk through the same names, made in the long form.
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  const std::wstring widePrefix = Widen(prefix).substr(0, 3);
  base += Narrow(widePrefix);
  const std::wstring folder = ToSystem(dir.empty() ? std::string(".") : dir);

  uint32_t unique = (GetTickCount() ^ GetCurrentProcessId()) & 0xFFFFu;
  for (uint32_t tries = 0; tries < 0xFFFFu; ++tries) {
    if (unique == 0) unique = 1;
    wchar_t hex[16];
    std::swprintf(hex, sizeof hex / sizeof hex[0], L"%X", static_cast<unsigned>(unique));
    const std::wstring leaf = widePrefix + hex + L".tmp";
    const File file(Wrap(::CreateFileW(Join(folder, leaf).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (file.Valid()) return base + Narrow(hex) + ".tmp";
    const DWORD why = GetLastError();
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return {};
    unique = (unique + 1) & 0xFFFFu;
  }
  ::SetLastError(ERROR_FILE_EXISTS);
  return {};
}

std::string CurrentDirectory() {
  DWORD need = GetCurrentDirectoryW(0, nullptr);
  for (int attempt = 0; attempt < 4 && need != 0; ++attempt) {
    std::vector<wchar_t> buf(need);
    const DWORD got = GetCurrentDirectoryW(need, buf.data());
    if (got == 0) break;
    if (got < need) return Narrow(Ordinary(std::wstring(buf.data(), got)));
    need = got;
  }
  return {};
}

std::string FullPath(const std::string& path) {
  if (path.empty()) return CurrentDirectory();
  return Narrow(Ordinary(LongForm(path)));
}

std::string SystemPath(const std::string& path) { return Narrow(Ordinary(ToSystem(path))); }

uint32_t TickCount() noexcept { return GetTickCount(); }

CriticalErrorsSilenced::CriticalErrorsSilenced() noexcept : previous_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}

CriticalErrorsSilenced::~CriticalErrorsSilenced() { SetErrorMode(previous_); }

}  // namespace vt::os
