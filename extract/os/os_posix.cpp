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

#include "os.h"
#ifdef VT_FAULT_INJECTION
#include <algorithm>

#include "fault_injection.h"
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
  for (size_t at = p.find(kLiteralBackslash); at != std::string::npos; at = p.find(kLiteralBackslash, at + 1))
    p.replace(at, sizeof kLiteralBackslash - 1, 1, '\\');
  return p;
}

std::string ToEngine(const std::string& native) {
  std::string p;
  p.reserve(native.size());
  for (const char c : native) {
    if (c == '/')
      p += '\\';
    else if (c == '\\')
      p += kLiteralBackslash;
    else
      p += c;
  }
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

// The process umask, read without changing it (the umask() dance would let
// another thread create a file under a mask of 0 meanwhile). Read once: a
// process that changes its mask later changes it before it extracts.
mode_t ProcessUmask() noexcept {
  static const mode_t mask = [] {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      bool found = false;
      while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      if (found) return static_cast<mode_t>(value & 0777u);
    }
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return mask;
}

// The permission bits a file ends with when its DOS attributes are applied:
// read-only takes every write bit away; a file that is not read-only gets the
// owner's write bit back, and the others' as a fresh file would have them.
mode_t WithDosAttributes(mode_t current, uint32_t attributes) noexcept {
  const mode_t writeBits = S_IWUSR | S_IWGRP | S_IWOTH;
  mode_t mode = current & 07777;
  if ((attributes & 0x01u) != 0) {
    mode &= static_cast<mode_t>(~writeBits);
  } else if ((mode & S_IWUSR) == 0) {
    mode |= writeBits & static_cast<mode_t>(~ProcessUmask());
    mode |= S_IWUSR;
  }
  return mode;
}

bool DosTimeToTimespec(uint32_t dosDateTime, struct timespec& out) noexcept {
  std::tm tm{};
  if (!DecodeDosTime(dosDateTime, tm)) return false;
  const time_t t = LocalDosTimeToUnix(dosDateTime, tm);
  if (t == static_cast<time_t>(-1)) return false;
  out = {};
  out.tv_sec = t;
  return true;
}

PathKind KindOfStat(const struct stat& st) noexcept {
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

int OpenDirAt(int dir, const char* name, bool follow) noexcept {
  int fd;
  do {
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The folders of an engine-form path below a root, each in the system's form.
std::vector<std::string> NativeComponents(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(ToNative(relative.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

std::string WithoutTrailingSlash(std::string native) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

// Names for output that gets its real name later: hidden, and unlikely to
// meet anything a person or an archive made.
std::string TemporaryName() {
  thread_local uint64_t state = 0;
  if (state == 0) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    state = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(ts.tv_sec) ^
            (static_cast<uint64_t>(::getpid()) << 40) ^ reinterpret_cast<uintptr_t>(&state);
  }
  // xorshift64*: enough to make collisions rare; O_EXCL makes them harmless.
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  char name[32];
  std::snprintf(name, sizeof name, ".vt%08x.tmp", static_cast<unsigned>((state * 2685821657736338717ull) >> 32));
  return name;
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
  try {
    const std::string native = ToNative(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return false;
    // A link's target is not ours to change: whatever it points at stays as
    // it is. Nor is a file's with other names, which share its mode.
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
      errno = ELOOP;
      return false;
    }
    const mode_t mode = WithDosAttributes(st.st_mode, attributes);
    // Nothing to change (the common case: a fresh file that stays writable).
    if (mode == (st.st_mode & 07777)) return true;
    return ::fchmodat(AT_FDCWD, native.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0;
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
    // A link gets its own date, never its target's.
    return ::utimensat(AT_FDCWD, ToNative(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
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

PathKind KindOf(const std::string& path) noexcept {
  try {
    struct stat st {};
    if (::lstat(ToNative(path).c_str(), &st) != 0) return PathKind::Missing;
    return KindOfStat(st);
  } catch (...) {
    errno = ENOMEM;
    return PathKind::Missing;
  }
}

bool SetHandleDosTime(NativeHandle h, uint32_t dosDateTime) noexcept {
  struct timespec times[2] = {};
  if (!DosTimeToTimespec(dosDateTime, times[0])) {
    errno = EINVAL;
    return false;
  }
  times[1] = times[0];
  return ::futimens(Fd(h), times) == 0;
}

bool SetHandleAttributes(NativeHandle h, uint32_t attributes) noexcept {
  struct stat st {};
  if (::fstat(Fd(h), &st) != 0) return false;
  const mode_t mode = WithDosAttributes(st.st_mode, attributes);
  if (mode == (st.st_mode & 07777)) return true;
  return ::fchmod(Fd(h), mode) == 0;
}

bool SetHandleMode(NativeHandle h, uint32_t mode) noexcept {
  // Only the permission bits: a stored setuid, setgid or sticky bit would
  // hand a stranger's program someone else's rights.
  const mode_t bits = static_cast<mode_t>(mode & 0777u) & static_cast<mode_t>(~ProcessUmask());
  return ::fchmod(Fd(h), bits) == 0;
}

size_t MaxNameLength() noexcept { return NAME_MAX; }

// PATH_MAX counts the terminating NUL.
size_t MaxPathLength() noexcept { return PATH_MAX - 1; }

bool OutputFolder::Fail(OutputFailure failure, std::string at) {
  const int saved = errno;
  handle_.Reset();
  failure_ = failure;
  failedAt_ = std::move(at);
  errno = saved;
  return false;
}

bool OutputFolder::Open(const std::string& root, const std::string& relative, bool create, OutputRules rules) {
  try {
    Restart(root);
    const std::string nativeRoot = WithoutTrailingSlash(ToNative(root));
    // The root is the user's: its own links and those above it are followed.
    int fd = OpenDirAt(AT_FDCWD, nativeRoot.c_str(), true);
    if (fd < 0 && errno == ENOENT && create) {
      for (size_t slash = nativeRoot.find('/', 1);; slash = nativeRoot.find('/', slash + 1)) {
        const std::string prefix = nativeRoot.substr(0, slash);
#ifdef VT_FAULT_INJECTION
        if (const fault::Verdict v = Injected(fault::Call::CreateDirectory, prefix, kInvalidHandle, 0); v.error != 0) {
          errno = static_cast<int>(v.error);
          return Fail(OutputFailure::System);
        }
#endif
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return Fail(OutputFailure::System);
        if (slash == std::string::npos) break;
      }
      fd = OpenDirAt(AT_FDCWD, nativeRoot.c_str(), true);
    }
    if (fd < 0) return Fail(OutputFailure::System);
    const File rootFolder(fd);
    return Walk(fd, nativeRoot, {}, relative, create, rules);
  } catch (...) {
    errno = ENOMEM;
    return Fail(OutputFailure::System);
  }
}

bool OutputFolder::Open(const OutputFolder& base, const std::string& relative, bool create, OutputRules rules) {
  if (&base == this || !base.IsOpen()) {
    errno = EBADF;
    return false;
  }
  try {
    Restart(base.root_);
    return Walk(base.handle_.Get(), WithoutTrailingSlash(ToNative(base.FullPath())), base.relative_, relative, create,
                rules);
  } catch (...) {
    errno = ENOMEM;
    return Fail(OutputFailure::System);
  }
}

bool OutputFolder::Walk(NativeHandle start, const std::string& startPath, const std::string& startRelative,
                        const std::string& relative, bool create, OutputRules rules) {
  const std::vector<std::string> parts = NativeComponents(relative);
  size_t length = startPath.size();
  for (const std::string& part : parts) {
    if (part.size() > MaxNameLength()) {
      errno = ENAMETOOLONG;
      return Fail(OutputFailure::NameTooLong);
    }
    length += 1 + part.size();
  }
  if (length > MaxPathLength()) {
    errno = ENAMETOOLONG;
    return Fail(OutputFailure::NameTooLong);
  }

  File current;  // the folder reached so far, once it is one of ours
  int fd = Fd(start);
  std::string walked = startRelative;  // engine form, below the root
  std::string nativeWalked = startPath;
  for (const std::string& part : parts) {
    walked += ToEngine(part);
    nativeWalked += '/' + part;
    int next = OpenDirAt(fd, part.c_str(), false);
    if (next < 0 && errno == ENOENT && create) {
#ifdef VT_FAULT_INJECTION
      if (const fault::Verdict v = Injected(fault::Call::CreateDirectory, nativeWalked, kInvalidHandle, 0);
          v.error != 0) {
        errno = static_cast<int>(v.error);
        return Fail(OutputFailure::System);
      }
#endif
      if (::mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(OutputFailure::System);
      next = OpenDirAt(fd, part.c_str(), false);
    }
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      struct stat st {};
      if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        if (!rules.FollowFolderLinks) {
          errno = ELOOP;
          return Fail(OutputFailure::FolderLink, walked);
        }
        next = OpenDirAt(fd, part.c_str(), true);
      } else {
        errno = ENOTDIR;
      }
    }
    if (next < 0) return Fail(OutputFailure::System);
    current.Reset(next);
    fd = next;
    walked += '\\';
  }
  if (!current.Valid()) {
    // Nothing below the start: this object gets a handle of its own on it.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Fail(OutputFailure::System);
    current.Reset(own);
  }
  handle_ = std::move(current);
  relative_ = walked;
  return true;
}

NativeHandle OutputFolder::CreateOutputFile(const std::string& name) noexcept {
  if (!handle_.Valid()) {
    errno = EBADF;
    return kInvalidHandle;
  }
  failure_ = OutputFailure::None;
  try {
    const int dir = Fd(handle_.Get());
    const std::string native = ToNative(name);
    if (native.empty() || native.find('/') != std::string::npos) {
      errno = EINVAL;
      return kInvalidHandle;
    }
    const std::string full = WithoutTrailingSlash(ToNative(FullPath())) + '/' + native;
    if (native.size() > MaxNameLength() || full.size() > MaxPathLength()) {
      failure_ = OutputFailure::NameTooLong;
      errno = ENAMETOOLONG;
      return kInvalidHandle;
    }
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::Create, full, kInvalidHandle, 0); v.error != 0) {
      errno = static_cast<int>(v.error);
      return kInvalidHandle;
    }
#endif
    // A plain file with no other name is reused, so its own permissions
    // still decide (a read-only file refuses, as it always did). A link goes:
    // it would lead the writes elsewhere, and a hard link would change the
    // file's other names. A FIFO, device or socket is left alone and refused:
    // writing there is no file, and removing one a caller named on purpose
    // (a device, say) is not ours to do.
    const auto notAFile = [this] {
      failure_ = OutputFailure::NotAFile;
      errno = EEXIST;
      return kInvalidHandle;
    };
    bool reuse = false;
    struct stat st {};
    if (::fstatat(dir, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return kInvalidHandle;
      }
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return notAFile();
      reuse = S_ISREG(st.st_mode) && st.st_nlink == 1;
      if (!reuse && ::unlinkat(dir, native.c_str(), 0) != 0 && errno != ENOENT) return kInvalidHandle;
    } else if (errno != ENOENT) {
      return kInvalidHandle;
    }
#ifdef VT_FAULT_INJECTION
    if (const fault::Verdict v = Injected(fault::Call::OutputSwap, full, kInvalidHandle, 0); v.error != 0) {
      errno = static_cast<int>(v.error);
      return kInvalidHandle;
    }
#endif
    if (reuse) {
      // O_NONBLOCK: should a FIFO have been swapped in, the open must not
      // wait for a writer; the check below then turns it away.
      int fd;
      do {
        fd = ::openat(dir, native.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        struct stat opened {};
        const bool statted = ::fstat(fd, &opened) == 0;
        if (statted && S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
          const int flags = ::fcntl(fd, F_GETFL);
          if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
          int r;
          do {
            r = ::ftruncate(fd, 0);
          } while (r != 0 && errno == EINTR);
          if (r == 0) return fd;
          const int saved = errno;
          ::close(fd);
          errno = saved;
          return kInvalidHandle;
        }
        ::close(fd);
        // Something else was swapped in meanwhile: a hard link goes, as
        // above; anything else is refused.
        if (!statted || !S_ISREG(opened.st_mode)) return notAFile();
        if (::unlinkat(dir, native.c_str(), 0) != 0 && errno != ENOENT) return kInvalidHandle;
      } else if (errno == ELOOP) {
        // A symbolic link swapped in meanwhile: it goes, as above.
        if (::unlinkat(dir, native.c_str(), 0) != 0 && errno != ENOENT) return kInvalidHandle;
      } else if (errno == ENXIO) {
        return notAFile();
      } else {
        return kInvalidHandle;
      }
    }
    // O_EXCL with O_NOFOLLOW: whatever appeared at the name since the look
    // above (a link swapped in, say) makes this fail instead of being used.
    int fd;
    do {
      fd = ::openat(dir, native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kInvalidHandle : fd;
  } catch (...) {
    errno = ENOMEM;
    return kInvalidHandle;
  }
}

NativeHandle OutputFolder::CreateTemporary(std::string& made) noexcept {
  if (!handle_.Valid()) {
    errno = EBADF;
    return kInvalidHandle;
  }
  failure_ = OutputFailure::None;
  try {
    const int dir = Fd(handle_.Get());
    const std::string folder = WithoutTrailingSlash(ToNative(FullPath()));
    for (int tries = 0; tries < 100; ++tries) {
      const std::string name = TemporaryName();
      if (folder.size() + 1 + name.size() > MaxPathLength()) {
        failure_ = OutputFailure::NameTooLong;
        errno = ENAMETOOLONG;
        return kInvalidHandle;
      }
#ifdef VT_FAULT_INJECTION
      if (const fault::Verdict v = Injected(fault::Call::Create, folder + '/' + name, kInvalidHandle, 0);
          v.error != 0) {
        errno = static_cast<int>(v.error);
        return kInvalidHandle;
      }
#endif
      int fd;
      do {
        fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        made = name;
        return fd;
      }
      if (errno != EEXIST) return kInvalidHandle;
    }
    return kInvalidHandle;
  } catch (...) {
    errno = ENOMEM;
    return kInvalidHandle;
  }
}

bool OutputFolder::Rename(const std::string& from, const std::string& to) noexcept {
  if (!handle_.Valid()) {
    errno = EBADF;
    return false;
  }
  failure_ = OutputFailure::None;
  try {
    const int dir = Fd(handle_.Get());
    const std::string target = ToNative(to);
    if (target.size() > MaxNameLength() ||
        WithoutTrailingSlash(ToNative(FullPath())).size() + 1 + target.size() > MaxPathLength()) {
      failure_ = OutputFailure::NameTooLong;
      errno = ENAMETOOLONG;
      return false;
    }
    // rename() replaces a link at the target itself, never what it points at.
    return ::renameat(dir, ToNative(from).c_str(), dir, target.c_str()) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool OutputFolder::Remove(const std::string& name) noexcept {
  if (!handle_.Valid()) {
    errno = EBADF;
    return false;
  }
  try {
    return ::unlinkat(Fd(handle_.Get()), ToNative(name).c_str(), 0) == 0;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

PathKind OutputFolder::KindOf(const std::string& name) noexcept {
  if (!handle_.Valid()) return PathKind::Missing;
  try {
    struct stat st {};
    if (::fstatat(Fd(handle_.Get()), ToNative(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathKind::Missing;
    return KindOfStat(st);
  } catch (...) {
    errno = ENOMEM;
    return PathKind::Missing;
  }
}

bool OutputFolder::SetMode(uint32_t mode) noexcept {
  if (!handle_.Valid()) {
    errno = EBADF;
    return false;
  }
  return SetHandleMode(handle_.Get(), mode);
}

#ifdef VT_FAULT_INJECTION
void fault::SetInjector(Injector injector) { TheInjector() = std::move(injector); }

namespace {
fault::DriveFake& TheDriveFake() {
  static fault::DriveFake fake;
  return fake;
}
}  // namespace

void fault::SetDriveFake(DriveFake fake) { TheDriveFake() = std::move(fake); }
#endif

DriveInfo DriveOf(const std::string& path) noexcept {
#ifdef VT_FAULT_INJECTION
  try {
    if (const fault::DriveFake& fake = TheDriveFake()) return fake(path);
  } catch (...) {
    return {};
  }
#endif
  (void)path;
  return {};
}

}  // namespace vt::os
