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

// POSIX names may hold a backslash as an ordinary character, but in the
// engine form a backslash separates folders. Such a backslash travels through
// the engine as U+F05C (a private-use character; Cygwin carries characters
// Windows refuses the same way) and becomes a backslash again at the POSIX
// boundary. Windows never sees it: there a backslash always separates.
inline constexpr char kLiteralBackslash[] = "\xEF\x81\x9C";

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

// The drive a path lies on, as a set spanned over removable disks needs it:
// whether the medium can be swapped, and the label of the disk in it. A
// drive with no disk in it (or none the system can read) is not Readable.
// Only Windows has such drives; elsewhere nothing is ever Removable.
struct DriveInfo {
  bool Removable = false;
  bool Readable = false;
  std::string Root;   // the drive's root ("A:\"), for messages
  std::string Label;  // the disk's volume label; empty when it has none
};
DriveInfo DriveOf(const std::string& path) noexcept;

// What stands at a path, links not followed: a symbolic link (dangling or
// not) or a reparse point is a Link whatever it points at.
enum class PathKind : uint8_t { Missing, File, Folder, Link, Other };
PathKind KindOf(const std::string& path) noexcept;

// On an open handle, so that nothing swapped in under the name meanwhile is
// touched. Dates as SetFileDosTime; attributes as SetAttributes.
bool SetHandleDosTime(NativeHandle h, uint32_t dosDateTime) noexcept;
bool SetHandleAttributes(NativeHandle h, uint32_t attributes) noexcept;
// POSIX permission bits (rwx for owner, group and other) less the process
// umask; setuid, setgid and sticky are never set. Windows has no such bits:
// true and nothing done.
bool SetHandleMode(NativeHandle h, uint32_t mode) noexcept;

// ---------------------------------------------------------------------------
// Output below an extraction folder.
//
// The folder a user extracts into (the root) is trusted as it stands, links
// above and in it included: the user named it. Everything below it came from
// an archive or from whoever else may write there, so nothing below it is
// followed: a symbolic link, junction or other reparse point standing where a
// folder goes refuses the output (unless the rules allow folder links), and
// one standing where a file goes is removed and a new file made in its place.
// A file with more than one name (a hard link) is replaced the same way, so a
// file elsewhere never changes through it. A FIFO, device or socket there is
// neither written to nor removed: the output is refused. Every call takes the
// root and a path below it, both in engine form.

enum class OutputFailure : uint8_t {
  None,
  FolderLink,   // a folder on the way is a link or reparse point (FailedAt names it)
  NameTooLong,  // a name, or the whole path, is longer than the system takes
  NotAFile,     // a FIFO, device or socket stands where the file goes
  System,       // the system refused; LastError() says why
};

struct OutputRules {
  // Follow folder links below the root (links the user made on purpose).
  bool FollowFolderLinks = false;
};

// Longest names the system takes, in bytes of the engine form (UTF-8) on
// POSIX and UTF-16 units on Windows, each name and the whole path.
size_t MaxNameLength() noexcept;
size_t MaxPathLength() noexcept;

// One folder below a root, reached without following links on the way. Holds
// the folder open where the system allows it (POSIX: a descriptor every call
// below works relative to, so a folder renamed or replaced meanwhile is never
// walked into by name).
class OutputFolder {
 public:
  OutputFolder() noexcept = default;
  OutputFolder(OutputFolder&&) noexcept = default;
  OutputFolder& operator=(OutputFolder&&) noexcept = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder() = default;

  // Opens root\relative (relative may be empty: the root itself; a trailing
  // backslash is allowed). With `create`, missing folders are made, the root
  // and its parents included. On failure the object is closed and Failure()
  // and FailedAt() say why.
  bool Open(const std::string& root, const std::string& relative, bool create, OutputRules rules);
  // The same below a folder already open (`base`, typically the root itself,
  // kept open for a run): the walk starts there instead of at the root's name.
  // Root() and Relative() are then base's root and the path below it.
  bool Open(const OutputFolder& base, const std::string& relative, bool create, OutputRules rules);
  void Close() noexcept {
    handle_.Reset();
    root_.clear();
    relative_.clear();
  }
  bool IsOpen() const noexcept { return handle_.Valid(); }
  const std::string& Root() const noexcept { return root_; }
  // The folder below the root, with a trailing backslash unless empty.
  const std::string& Relative() const noexcept { return relative_; }
  OutputFailure Failure() const noexcept { return failure_; }
  // For FolderLink: the link, as a path below the root.
  const std::string& FailedAt() const noexcept { return failedAt_; }

  // Creates the file `name` in this folder for reading and writing, no
  // sharing. A regular file of that name with no other name is truncated and
  // reused (its own permissions decide: a read-only one refuses as the system
  // says). A link (symbolic, dangling, a reparse point, or a hard link) is
  // removed and a new file made, created so that a link swapped in meanwhile
  // is refused. A folder of that name fails with the system's "is a
  // directory" error; a FIFO, device or socket with Failure() NotAFile.
  NativeHandle CreateOutputFile(const std::string& name) noexcept;
  // Creates a new file under a fresh hidden name in this folder; `made` gets
  // the name. For output that gets its real name only once it is checked.
  NativeHandle CreateTemporary(std::string& made) noexcept;
  // Gives the file `from` the name `to`, both in this folder, replacing what
  // stands at `to` unless it is a folder (a link there is replaced, not
  // followed). The file must be closed on Windows.
  bool Rename(const std::string& from, const std::string& to) noexcept;
  // Removes the file (or link) `name` in this folder.
  bool Remove(const std::string& name) noexcept;
  // What stands at `name` in this folder, links not followed.
  PathKind KindOf(const std::string& name) noexcept;
  // Permission bits for the folder itself, as SetHandleMode.
  bool SetMode(uint32_t mode) noexcept;
  // The folder's full engine path with a trailing backslash (root + relative).
  std::string FullPath() const {
    std::string full = root_;
    if (!full.empty() && full.back() != '\\') full += '\\';
    return full + relative_;
  }

 private:
  bool Fail(OutputFailure failure, std::string at = {});
  // Lets go of the folder held and starts a walk below `root`.
  void Restart(const std::string& root) {
    handle_.Reset();
    root_ = root;
    relative_.clear();
    failure_ = OutputFailure::None;
    failedAt_.clear();
  }
#ifndef _WIN32
  // Walks `relative` down from the open folder `start` (not taken over),
  // whose system path is `startPath` and path below the root `startRelative`.
  bool Walk(NativeHandle start, const std::string& startPath, const std::string& startRelative,
            const std::string& relative, bool create, OutputRules rules);
#endif
  File handle_;  // POSIX: the folder's descriptor
  std::string root_;
  std::string relative_;
  OutputFailure failure_ = OutputFailure::None;
  std::string failedAt_;
};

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
