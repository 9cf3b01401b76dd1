// POSIX side of the OS layer. The engine thinks in Windows terms (backslashes,
// DOS attributes, DOS times); this file translates at the boundary.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "os/os.h"
#ifdef VT_FAULT_INJECTION
#include <algorithm>

#include "os/fault_injection.h"
#endif

namespace vt::os {
namespace {

#ifdef VT_FAULT_INJECTION
fault::Injector& TheInjector() {
  static fault::Injector injector;
  return injector;
}

// What the test's injector decides for a call; without one every call goes through.
fault::Verdict Injected(fault::Call call, const std::string& nativePath, NativeHandle h, size_t count) noexcept {
  try {
    const fault::Injector& injector = TheInjector();
    if (!injector) return {};
    return injector(fault::Request{call, nativePath, h, count});
  } catch (...) {
    return {};
  }
}
#endif

constexpr char kLongPathPrefix[] = "\\\\?\\";
constexpr size_t kLongPathPrefixLen = 4;

int Fd(NativeHandle h) noexcept { return static_cast<int>(h); }

bool StartsWith(const std::string& s, const char* prefix, size_t len) noexcept {
  return s.size() >= len && s.compare(0, len, prefix, len) == 0;
}

// Engine form -> the form open() and friends take.
std::string ToNative(const std::string& path) {
  std::string p = path;
  if (StartsWith(p, kLongPathPrefix, kLongPathPrefixLen)) {
    p.erase(0, kLongPathPrefixLen);
    // "\\?\UNC\server\share" names a network path; keep it one.
    if (StartsWith(p, "UNC\\", 4)) p.replace(0, 4, "\\\\");
  }
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ToEngine(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Windows refuses to open a folder as a file; keep the same rule here so that
// callers see one behaviour. An open for writing needs no check: the system
// itself refuses to open a folder for writing (EISDIR).
NativeHandle RejectDirectory(int fd, bool forWriting = false) noexcept {
  if (fd < 0) return kInvalidHandle;
  if (forWriting) return fd;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidHandle;
  }
  return fd;
}

bool StatPath(const std::string& path, struct stat& st) noexcept {
  try {
    return ::stat(ToNative(path).c_str(), &st) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool DecodeDosTime(uint32_t dos, std::tm& tm) noexcept {
  const uint32_t date = dos >> 16;
  const uint32_t time = dos & 0xFFFFu;
  const int year = static_cast<int>(date >> 9) + 1980;
  const int month = static_cast<int>((date >> 5) & 0x0Fu);
  const int day = static_cast<int>(date & 0x1Fu);
  const int hour = static_cast<int>(time >> 11);
  const int minute = static_cast<int>((time >> 5) & 0x3Fu);
  const int second = static_cast<int>(time & 0x1Fu) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  tm = std::tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return true;
}

// mktime() of a decoded DOS time. mktime looks at the time-zone file again on
// every call (a stat per extracted file), so the start of the last hour asked
// about is kept and the minutes and seconds are added to it: offsets between
// local and universal time change only on the hour. A change of TZ starts over.
time_t LocalDosTimeToUnix(uint32_t dos, const std::tm& decoded) noexcept {
  thread_local uint32_t cachedHour = 0;  // date and hour bits; 0 is no valid DOS date
  thread_local time_t cachedStart = 0;
  thread_local std::string cachedZone;
  const uint32_t hour = dos >> 11;
  const auto within = static_cast<time_t>(decoded.tm_min * 60 + decoded.tm_sec);
  const char* zone = std::getenv("TZ");
  const char* zoneText = zone != nullptr ? zone : "\x01";  // unset differs from every value
  if (hour != cachedHour || cachedZone != zoneText) {
    std::tm start = decoded;
    start.tm_min = 0;
    start.tm_sec = 0;
    const time_t t = std::mktime(&start);
    if (t == static_cast<time_t>(-1)) return t;
    try {
      cachedZone = zoneText;
    } catch (...) {
      return t + within;  // not kept; the answer stands
    }
    cachedHour = hour;
    cachedStart = t;
  }
  return cachedStart + within;
}

uint32_t EncodeDosTime(const std::tm& tm) noexcept {
  int year = tm.tm_year + 1900;
  // The DOS year field spans 1980..2107; clamp rather than wrap.
  if (year < 1980) return (1u << 5 | 1u) << 16;
  if (year > 2107) year = 2107;
  const uint32_t date = static_cast<uint32_t>(year - 1980) << 9 |
                        static_cast<uint32_t>(tm.tm_mon + 1) << 5 |
                        static_cast<uint32_t>(tm.tm_mday);
  const uint32_t time = static_cast<uint32_t>(tm.tm_hour) << 11 |
                        static_cast<uint32_t>(tm.tm_min) << 5 |
                        static_cast<uint32_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec) / 2;
  return date << 16 | time;
}

uint32_t DosTimeFromUnix(time_t t) noexcept {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return EncodeDosTime(tm);
}

// strerror_r comes in a GNU flavour (returns the text) and an XSI one (fills
// the buffer); accept either.
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buf) noexcept {
  return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) noexcept { return text; }

// First `count` UTF-8 characters of `s`, never splitting one.
std::string FirstChars(const std::string& s, size_t count) {
  size_t i = 0;
  size_t chars = 0;
  while (i < s.size() && chars < count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0u) == 0x80u) ++i;
    ++chars;
  }
  return s.substr(0, i);
}

}  // namespace

NativeHandle OpenExisting(const std::string& path, Access access, Share /*share*/) noexcept {
  // Sharing is advisory on POSIX and nothing else here honours it.
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY;
      break;
    case Access::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  try {
    const std::string native = ToNative(path);
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::OpenExisting, native, kInvalidHandle, 0); v.error != 0) {
      errno = static_cast<int>(v.error);
      return kInvalidHandle;
    }
#endif
    int fd;
    do {
      fd = ::open(native.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return RejectDirectory(fd, access != Access::Read);
  } catch (...) {
    errno = ENOMEM;
    return kInvalidHandle;
  }
}

NativeHandle CreateTruncate(const std::string& path) noexcept {
  try {
    const std::string native = ToNative(path);
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::Create, native, kInvalidHandle, 0); v.error != 0) {
      errno = static_cast<int>(v.error);
      return kInvalidHandle;
    }
#endif
    int fd;
    do {
      fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return RejectDirectory(fd, true);
  } catch (...) {
    errno = ENOMEM;
    return kInvalidHandle;
  }
}

bool CloseHandle(NativeHandle h) noexcept {
  if (h < 0 || h > INT_MAX) {
    errno = EBADF;
    return false;
  }
#ifdef VT_FAULT_INJECTION
  // Asked before the close, while the handle still names its file.
  const fault::Verdict v = Injected(fault::Call::Close, {}, h, 0);
  if (::close(Fd(h)) != 0) return false;
  if (v.error != 0) errno = static_cast<int>(v.error);
  return v.error == 0;
#else
  // Linux releases the descriptor even when close() reports EINTR, so a retry
  // could close someone else's file.
  return ::close(Fd(h)) == 0;
#endif
}

size_t Read(NativeHandle h, void* buffer, size_t count) noexcept {
  // An empty read at the end of the file must not look like a failing medium
  // because of an error some earlier call left behind.
  errno = 0;
  if (count == 0) return 0;
  // A single read() moves at most this much on Linux anyway.
  constexpr size_t kMaxIo = 0x7FFFF000;
  if (count > kMaxIo) count = kMaxIo;
#ifdef VT_FAULT_INJECTION
  if (const fault::Verdict v = Injected(fault::Call::Read, {}, h, count); v.error != 0) {
    // A failing medium hands out what it still could; the failure itself
    // reaches the caller as an empty read.
    if (v.moved == 0) {
      errno = static_cast<int>(v.error);
      return 0;
    }
    count = std::min(count, v.moved);
  }
#endif
  ssize_t n;
  do {
    n = ::read(Fd(h), buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  errno = 0;  // an EINTR before the read that worked is no failure
  return static_cast<size_t>(n);
}

size_t Write(NativeHandle h, const void* buffer, size_t count) noexcept {
  // The block writer decides "disk full" from the last error after every
  // write, so a complete write must not leave an old code behind.
  errno = 0;
  constexpr size_t kMaxIo = 0x7FFFF000;
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
#ifdef VT_FAULT_INJECTION
  // The bytes that still fit go out for real, as on a disk that fills up.
  const fault::Verdict v = Injected(fault::Call::Write, {}, h, count);
  if (v.error != 0) count = std::min(count, v.moved);
#endif
  while (done < count) {
    size_t chunk = count - done;
    if (chunk > kMaxIo) chunk = kMaxIo;
    const ssize_t n = ::write(Fd(h), p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      // Nothing moved and nothing said why: the device has no room.
      errno = ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
#ifdef VT_FAULT_INJECTION
  if (v.error != 0 && done == count) errno = static_cast<int>(v.error);
#endif
  return done;
}

int64_t Seek(NativeHandle h, int64_t offset, SeekOrigin origin) noexcept {
  int whence = SEEK_SET;
  if (origin == SeekOrigin::Current) whence = SEEK_CUR;
  if (origin == SeekOrigin::End) whence = SEEK_END;
  const off_t r = ::lseek(Fd(h), static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileSize(NativeHandle h) noexcept {
  struct stat st {};
  if (::fstat(Fd(h), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool TruncateHere(NativeHandle h) noexcept {
  const off_t pos = ::lseek(Fd(h), 0, SEEK_CUR);
  if (pos < 0) return false;
  int r;
  do {
    r = ::ftruncate(Fd(h), pos);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

uint32_t LastError() noexcept { return static_cast<uint32_t>(errno); }

void SetLastError(uint32_t code) noexcept { errno = static_cast<int>(code); }

bool IsDiskFull(uint32_t code) noexcept {
  return code == static_cast<uint32_t>(ENOSPC) || code == static_cast<uint32_t>(EDQUOT);
}

std::string ErrorText(uint32_t code) {
  char buf[256] = {};
  const char* text = StrerrorResult(strerror_r(static_cast<int>(code), buf, sizeof buf), buf);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

bool FileExists(const std::string& path) noexcept {
  struct stat st {};
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) noexcept {
  struct stat st {};
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool CreateDirectory(const std::string& path) noexcept {
  try {
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::CreateDirectory, ToNative(path), kInvalidHandle, 0);
        v.error != 0) {
      errno = static_cast<int>(v.error);
      return false;
    }
#endif
    return ::mkdir(ToNative(path).c_str(), 0777) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool RemoveDirectory(const std::string& path) noexcept {
  try {
    return ::rmdir(ToNative(path).c_str()) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool DeleteFile(const std::string& path) noexcept {
  try {
    return ::unlink(ToNative(path).c_str()) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

uint32_t GetAttributes(const std::string& path) noexcept {
  struct stat st {};
  if (!StatPath(path, st)) return UINT32_MAX;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= 0x10u;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= 0x01u;
  return attributes;
}

bool SetAttributes(const std::string& path, uint32_t attributes) noexcept {
  struct stat st {};
  if (!StatPath(path, st)) return false;
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & 0x01u) != 0) {
    mode &= static_cast<mode_t>(~writeBits);
  } else if ((mode & S_IWUSR) == 0) {
    // Give write access back the way a fresh file would have it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode |= writeBits & static_cast<mode_t>(~mask);
    mode |= S_IWUSR;
  }
  // Nothing to change (the common case: a fresh file that stays writable).
  if (mode == (st.st_mode & 07777)) return true;
  try {
    return ::chmod(ToNative(path).c_str(), mode) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool SetFileDosTime(const std::string& path, uint32_t dosDateTime) noexcept {
  std::tm tm{};
  if (!DecodeDosTime(dosDateTime, tm)) {
    errno = EINVAL;
    return false;
  }
  const time_t t = LocalDosTimeToUnix(dosDateTime, tm);
  if (t == static_cast<time_t>(-1)) {
    errno = EINVAL;
    return false;
  }
  struct timespec times[2] = {};
  times[0].tv_sec = t;
  times[1].tv_sec = t;
  try {
    return ::utimensat(AT_FDCWD, ToNative(path).c_str(), times, 0) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

uint32_t GetFileDosTime(const std::string& path) noexcept {
  struct stat st {};
  if (!StatPath(path, st)) return 0;
  return DosTimeFromUnix(st.st_mtime);
}

uint32_t CurrentDosTime() noexcept { return DosTimeFromUnix(std::time(nullptr)); }

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
  dir = ToEngine(dir);
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

std::string CreateUniqueTempFile(const std::string& dir, const std::string& prefix) {
  std::string base = dir;
  if (base.empty()) base = ".";
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  base += FirstChars(prefix, 3);

  // Start somewhere time-dependent and walk the 16-bit space, as the Windows
  // service does; 0 is never used.
  uint32_t unique = (TickCount() ^ static_cast<uint32_t>(::getpid())) & 0xFFFFu;
  for (uint32_t tries = 0; tries < 0xFFFFu; ++tries) {
    if (unique == 0) unique = 1;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(unique));
    const std::string name = base + hex + ".tmp";
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::Create, ToNative(name), kInvalidHandle, 0); v.error != 0) {
      errno = static_cast<int>(v.error);
      return {};
    }
#endif
    const int fd = ::open(ToNative(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST && errno != EINTR) return {};
    unique = (unique + 1) & 0xFFFFu;
  }
  errno = EEXIST;
  return {};
}

std::string CurrentDirectory() {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return ToEngine(buf.data());
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string FullPath(const std::string& path) {
  std::string native = ToNative(path);
  if (native.empty()) return CurrentDirectory();
  if (native.front() != '/') {
    std::string cwd = ToNative(CurrentDirectory());
    native = cwd + (cwd.empty() || cwd.back() != '/' ? "/" : "") + native;
  }
  // Resolve "." and ".." by text, like GetFullPathName: the file need not exist.
  const bool trailing = native.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < native.size()) {
    const size_t j = native.find('/', i);
    const size_t end = j == std::string::npos ? native.size() : j;
    std::string part = native.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "\\" + part;
  if (result.empty() || trailing) result += '\\';
  return result;
}

std::string SystemPath(const std::string& path) { return ToNative(path); }

uint32_t TickCount() noexcept {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

CriticalErrorsSilenced::CriticalErrorsSilenced() noexcept {
  // POSIX has no critical-error boxes to switch off.
  (void)previous_;
}

CriticalErrorsSilenced::~CriticalErrorsSilenced() = default;

#ifdef VT_FAULT_INJECTION
void fault::SetInjector(Injector injector) { TheInjector() = std::move(injector); }
#endif

}  // namespace vt::os
