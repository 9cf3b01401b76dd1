// The engine's one door to the operating system: files, folders, times and
// ticks. One implementation per platform (os_posix.cpp, os_win32.cpp).
//
// Paths cross this layer in the engine's own form: UTF-8 with backslashes as
// separators. The POSIX side turns backslashes into slashes and drops a leading
// "\\?\" long-path prefix; the Windows side converts to UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::os {

// A file descriptor on POSIX, a HANDLE on Windows. Not owned: see File below.
using NativeHandle = intptr_t;
constexpr NativeHandle kInvalidHandle = -1;

enum class Access : uint8_t { Read, Write, ReadWrite };
// What other openers may do while we hold the file.
enum class Share : uint8_t { None, DenyWrite, DenyRead, DenyNone };
enum class SeekOrigin : uint8_t { Begin, Current, End };

// Opens an existing file. Returns kInvalidHandle on failure (LastError() says why).
NativeHandle OpenExisting(const std::string& path, Access access, Share share) noexcept;
// Creates or truncates a file for reading and writing, no sharing, normal attributes.
NativeHandle CreateTruncate(const std::string& path) noexcept;
bool CloseHandle(NativeHandle h) noexcept;

// Reads up to `count` bytes; a failed read counts as 0 bytes. LastError() then
// holds the system's reason; after a read that did not fail (the end of the
// file included) it is 0, so that the end is never taken for a failing medium.
size_t Read(NativeHandle h, void* buffer, size_t count) noexcept;
// Writes `count` bytes, retrying partial writes; returns the bytes written. When
// fewer than `count` were written, LastError() holds the system's reason; after
// a complete write it is 0, so a stale "disk full" is never read back.
size_t Write(NativeHandle h, const void* buffer, size_t count) noexcept;
// Returns the new position, or -1 on failure.
int64_t Seek(NativeHandle h, int64_t offset, SeekOrigin origin) noexcept;
// Returns the file size, or -1 on failure.
int64_t FileSize(NativeHandle h) noexcept;
// Truncates (or extends) the file at its current position.
bool TruncateHere(NativeHandle h) noexcept;

// The system's last error code of this thread (errno, GetLastError()).
uint32_t LastError() noexcept;
void SetLastError(uint32_t code) noexcept;
// True for the system's "disk full" codes (ENOSPC/EDQUOT, ERROR_DISK_FULL/ERROR_HANDLE_DISK_FULL).
bool IsDiskFull(uint32_t code) noexcept;
std::string ErrorText(uint32_t code);

// Owns a native handle and closes it.
class File {
 public:
  File() noexcept = default;
  explicit File(NativeHandle h) noexcept : handle_(h) {}
  File(File&& other) noexcept : handle_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Reset(); }

  NativeHandle Get() const noexcept { return handle_; }
  bool Valid() const noexcept { return handle_ != kInvalidHandle; }
  NativeHandle Release() noexcept {
    NativeHandle h = handle_;
    handle_ = kInvalidHandle;
    return h;
  }
  // Closes the current handle (if any); returns false when the close failed.
  bool Reset(NativeHandle h = kInvalidHandle) noexcept {
    bool ok = true;
    if (handle_ != kInvalidHandle) ok = CloseHandle(handle_);
    handle_ = h;
    return ok;
  }

 private:
  NativeHandle handle_ = kInvalidHandle;
};

// File system.
bool FileExists(const std::string& path) noexcept;       // exists and is not a folder
bool DirectoryExists(const std::string& path) noexcept;  // exists and is a folder
bool CreateDirectory(const std::string& path) noexcept;  // one level
bool RemoveDirectory(const std::string& path) noexcept;  // empty folder
bool DeleteFile(const std::string& path) noexcept;
// DOS-style attributes (read-only 0x01, hidden 0x02, system 0x04, directory 0x10,
// archive 0x20). Returns UINT32_MAX when the file does not exist. On POSIX only
// read-only and directory are meaningful; setting maps read-only to the write bits.
uint32_t GetAttributes(const std::string& path) noexcept;
bool SetAttributes(const std::string& path, uint32_t attributes) noexcept;
// Sets the modification time (and access time) from a DOS date/time (local time).
bool SetFileDosTime(const std::string& path, uint32_t dosDateTime) noexcept;
// The modification time as a DOS date/time (local time); 0 when it cannot be read.
uint32_t GetFileDosTime(const std::string& path) noexcept;
// The current DOS date/time, local.
uint32_t CurrentDosTime() noexcept;

// The user's temporary folder, with a trailing backslash.
std::string TempDirectory();
// Creates a new empty file with a unique name made from `prefix` in `dir` (as
// the system's temporary-name service does); returns its name, or "" on failure.
std::string CreateUniqueTempFile(const std::string& dir, const std::string& prefix);
std::string CurrentDirectory();
// Makes a path absolute against the current folder, in engine form.
std::string FullPath(const std::string& path);
// The name the system is actually given for an engine path, as UTF-8.
std::string SystemPath(const std::string& path);

// Milliseconds since an arbitrary start, wrapping like the system tick count.
uint32_t TickCount() noexcept;

// Switches the system's critical-error boxes off for its lifetime (no-op on POSIX).
class CriticalErrorsSilenced {
 public:
  CriticalErrorsSilenced() noexcept;
  ~CriticalErrorsSilenced();
  CriticalErrorsSilenced(const CriticalErrorsSilenced&) = delete;
  CriticalErrorsSilenced& operator=(const CriticalErrorsSilenced&) = delete;

 private:
  uint32_t previous_ = 0;
};

}  // namespace vt::os
