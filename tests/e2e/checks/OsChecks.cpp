// The engine's Windows OS layer (extract/os/os_win32.cpp), run for real under Wine:
// long paths through every file and folder call, output below an extraction folder
// (links on the way refused, links and hard links at a file's name replaced, read-only
// files left alone), temporary names, renames, and dates and attributes set on handles.
//
//   vt_os_checks --work DIR       exit code 0 when every check held
//
// The harness plants in DIR what a Windows program under Wine cannot make itself
// (Wine has no symbolic links of its own; a Unix one to a folder shows as a reparse
// point): outside\victim.txt, and links to the folder outside at root\linked,
// root\real\linked-deeper, root\folder-link-file and root\rename-link; root\dangling
// points to outside\nothing.txt, which does not exist; root\fifo is a FIFO.
// vt_os_checks_xp is the same program with the layer built as on XP (calls newer than XP
// missing), so the XP paths run too.
#include <windows.h>

#undef CreateDirectory
#undef RemoveDirectory
#undef DeleteFile
#undef CreateFile

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "CheckLog.h"
#include "os.h"

namespace os = vt::os;

namespace {

using checks::Check;
using checks::CheckEqual;
using checks::Say;

// Reports one check whose message always carries the actual error code and, only on a mismatch,
// the expected one too: for example "  a folder: error 2, expected 5".
void CheckError(uint32_t actual, uint32_t expected, const std::string& what) {
  Check(actual == expected, what + ": error " + std::to_string(actual) +
                                (actual == expected ? "" : ", expected " + std::to_string(expected)));
}

// The buffer starts at one UTF-16 unit per input byte, which UTF-8 never exceeds, and is cut to
// the count converted; a failed conversion returns 0 and leaves an empty string.
std::wstring Wide(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                      static_cast<int>(w.size()));
  w.resize(static_cast<size_t>(n > 0 ? n : 0));
  return w;
}

// Three bytes per UTF-16 unit covers every case: a lone unit needs at most 3 bytes, and a
// surrogate pair (2 units, 6 bytes of room) needs 4. A failed conversion gives an empty string.
std::string Utf8(const std::wstring& w) {
  std::string s(w.size() * 3, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                      static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(static_cast<size_t>(n > 0 ? n : 0));
  return s;
}

// The checks look at the results with the system's own calls, in the long form, so
// that a fault of the layer is never checked by the layer.
std::wstring Long(const std::string& full) { return L"\\\\?\\" + Wide(full); }

// INVALID_FILE_ATTRIBUTES comes back for a missing name and for any other failure to read the
// name.
DWORD Attributes(const std::string& full) { return ::GetFileAttributesW(Long(full).c_str()); }

// Any failure of the attribute call counts as absent here, not only a missing name.
bool Exists(const std::string& full) { return Attributes(full) != INVALID_FILE_ATTRIBUTES; }

// One ReadFile of at most 65536 bytes, enough for the short contents written in these checks; a
// failed open yields "<missing>", so a CheckEqual prints that instead of an empty string.
std::string Slurp(const std::string& full) {
  const os::File f(reinterpret_cast<os::NativeHandle>(::CreateFileW(Long(full).c_str(), GENERIC_READ,
                                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                                    OPEN_EXISTING, 0, nullptr)));
  if (!f.Valid()) return "<missing>";
  std::string data(1 << 16, '\0');
  DWORD got = 0;
  ::ReadFile(reinterpret_cast<HANDLE>(f.Get()), data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  data.resize(got);
  return data;
}

// CREATE_ALWAYS replaces any existing plain file; if the open fails, nothing is written and
// nothing is reported.
void Spit(const std::string& full, const std::string& data) {
  const os::File f(reinterpret_cast<os::NativeHandle>(
      ::CreateFileW(Long(full).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
  DWORD written = 0;
  if (f.Valid())
    ::WriteFile(reinterpret_cast<HANDLE>(f.Get()), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

// True only when os::Write reports the full length; a short or failed write is false.
bool WriteAll(os::NativeHandle h, const std::string& data) {
  return os::Write(h, data.data(), data.size()) == data.size();
}

// FILE_FLAG_BACKUP_SEMANTICS lets the open succeed on folders as well; when it fails, the zeroed
// structure comes back, so link count and file index read 0.
BY_HANDLE_FILE_INFORMATION InfoOf(const std::string& full) {
  BY_HANDLE_FILE_INFORMATION info{};
  const os::File f(reinterpret_cast<os::NativeHandle>(::CreateFileW(
      Long(full).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  if (f.Valid()) ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(f.Get()), &info);
  return info;
}

// Turns a kind into text for failure messages; "?" covers a value outside the listed cases.
const char* KindName(os::PathKind k) {
  switch (k) {
    case os::PathKind::Missing: return "Missing";
    case os::PathKind::File: return "File";
    case os::PathKind::Folder: return "Folder";
    case os::PathKind::Link: return "Link";
    case os::PathKind::Other: return "Other";
  }
  return "?";
}

const char* FailureName(os::OutputFailure f) {
  switch (f) {
    case os::OutputFailure::None: return "None";
    case os::OutputFailure::FolderLink: return "FolderLink";
    case os::OutputFailure::NameTooLong: return "NameTooLong";
    case os::OutputFailure::NotAFile: return "NotAFile";
    case os::OutputFailure::System: return "System";
  }
  return "?";
}

// A DOS date and time (local): 2019-07-14 13:37:42.
constexpr uint32_t kStamp = (static_cast<uint32_t>((2019 - 1980) << 9 | 7 << 5 | 14) << 16) | (13 << 11 | 37 << 5 | 21);

// --- Path forms ------------------------------------------------------------------------

void CheckPathForms(const std::string& work) {
  // The relative case below expects the current directory in front of "sub\file.txt", so it is
  // read with the system call, not the layer.
  wchar_t cwd[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  std::string here = Utf8(cwd);
  // A drive root such as "C:\" already ends in a backslash; any other directory gets one, so the
  // expected path joins cleanly.
  if (!here.empty() && here.back() != '\\') here += '\\';
  struct Case {
    std::string engine;
    std::string shown;
  };
  // Each pair is an input and the expected result: "/" becomes "\", "." and ".." are resolved, the
  // "\\?\" and "\\?\UNC\" prefixes are dropped, and ".." in a UNC path pops "dir" but never the
  // server or share.
  const Case cases[] = {
      {work + "a/b\\..\\c", work + "a\\c"},
      {work + "a\\.\\b\\", work + "a\\b\\"},
      {"\\\\?\\" + work + "x\\y", work + "x\\y"},
      {"\\\\?\\UNC\\server\\share\\dir\\f.txt", "\\\\server\\share\\dir\\f.txt"},
      {"\\\\server\\share\\dir\\..\\f.txt", "\\\\server\\share\\f.txt"},
      {"sub\\file.txt", here + "sub\\file.txt"},
  };
  // FullPath must return the ordinary, unprefixed form for every case.
  for (const Case& c : cases) CheckEqual(os::FullPath(c.engine), c.shown, "FullPath(" + c.engine + ")");
  CheckEqual(os::SystemPath(work + "a/b\\..\\c\\"), work + "a\\c", "SystemPath shows the ordinary form, no prefix");
  // Only the first four characters are compared, so the message shows "prefixed" or "ordinary"
  // rather than the whole directory.
  CheckEqual(os::CurrentDirectory().substr(0, 4) == "\\\\?\\" ? "prefixed" : "ordinary", "ordinary",
             "CurrentDirectory has no prefix");
  // The name limit of 255 and path limit of 32767 are the values the refusal tables below rely on.
  Check(os::MaxNameLength() == 255 && os::MaxPathLength() == 32767, "MaxNameLength 255, MaxPathLength 32767");
}

// --- Long paths through the plain calls -----------------------------------------------

void CheckLongPaths(const std::string& work) {
  // Six segments of 51 characters each add 306 characters after "deep", so the path passes the
  // 260-character MAX_PATH limit with any work folder longer than about ten characters.
  std::string deep = work + "deep";
  for (char c = 'a'; c <= 'f'; ++c) deep += "\\" + std::string(50, c);
  Check(deep.size() > 320, "the deep folder is " + std::to_string(deep.size()) + " characters long");

  std::string made = work + "deep";
  // Each level is made separately. The call is placed before "&& allMade", so a failed level does
  // not skip the ones after it.
  bool allMade = os::CreateDirectory(made);
  for (char c = 'a'; c <= 'f'; ++c) {
    made += "\\" + std::string(50, c);
    allMade = os::CreateDirectory(made) && allMade;
  }
  // The result is confirmed with the system's attribute call, not with the layer.
  Check(allMade && (Attributes(deep) & FILE_ATTRIBUTE_DIRECTORY) != 0, "CreateDirectory makes every level");
  // The trailing-backslash form must be accepted, and the folder must not count as a file.
  Check(os::DirectoryExists(deep) && os::DirectoryExists(deep + "\\") && !os::FileExists(deep),
        "DirectoryExists on the deep folder, with and without a trailing backslash");

  // The file's full path is over 360 characters, and the message reports its exact length.
  const std::string file = deep + "\\" + std::string(40, 'z') + ".bin";
  {
    const os::File f(os::CreateTruncate(file));
    Check(f.Valid() && WriteAll(f.Get(), "deep data"), "CreateTruncate and Write at " + std::to_string(file.size()) +
                                                           " characters");
  }
  // The bytes are read back with the system's own long-form open.
  CheckEqual(Slurp(file), "deep data", "the deep file's bytes");
  Check(os::FileExists(file) && !os::DirectoryExists(file), "FileExists on the deep file");
  // KindOf must tell all three outcomes apart at a depth past MAX_PATH.
  Check(os::KindOf(file) == os::PathKind::File && os::KindOf(deep) == os::PathKind::Folder &&
            os::KindOf(deep + "\\nothing") == os::PathKind::Missing,
        "KindOf: File, Folder, Missing at depth");

  // "." and ".." are resolved before the prefix, which would otherwise take them literally.
  const std::string roundabout = deep + "\\..\\" + std::string(50, 'f') + "\\.\\" + std::string(40, 'z') + ".bin";
  {
    // deep ends in the "ffff..." segment, so "..\ffff...\.\zzzz.bin" names the same file; the
    // 16-byte read must return 9, the length of "deep data".
    const os::File f(os::OpenExisting(roundabout, os::Access::Read, os::Share::DenyNone));
    char buf[16] = {};
    Check(f.Valid() && os::Read(f.Get(), buf, sizeof buf) == 9, "OpenExisting through \\..\\ and \\.\\ at depth");
  }
  // The stamp written must read back unchanged, since a DOS time holds seconds in 2-second steps
  // and 21 in kStamp stands for 42.
  Check(os::SetFileDosTime(file, kStamp) && os::GetFileDosTime(file) == kStamp, "SetFileDosTime, GetFileDosTime");
  // The request includes the directory bit, yet only read-only may show afterwards.
  Check(os::SetAttributes(file, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY) &&
            (os::GetAttributes(file) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY,
        "SetAttributes (the directory bit filtered out), GetAttributes");
  // Plain DeleteFile does not clear read-only, so it must fail with ERROR_ACCESS_DENIED.
  Check(!os::DeleteFile(file) && os::LastError() == ERROR_ACCESS_DENIED, "DeleteFile refuses the read-only file");
  Check(os::SetAttributes(file, 0) && (os::GetAttributes(file) & FILE_ATTRIBUTE_READONLY) == 0,
        "SetAttributes 0 clears read-only");
  // Deletion works once the attribute is cleared, and the system call must no longer see the file.
  Check(os::DeleteFile(file) && !Exists(file), "DeleteFile at depth");

  // The prefix is "qvxlong", but the check only demands its first three characters, at least 9
  // characters in all, and a ".tmp" ending in the deep folder.
  const std::string probe = os::CreateUniqueTempFile(deep, "qvxlong");
  const std::string leaf = probe.substr(probe.find_last_of('\\') + 1);
  Check(!probe.empty() && probe.compare(0, deep.size() + 1, deep + "\\") == 0 && leaf.compare(0, 3, "qvx") == 0 &&
            leaf.size() >= 9 && leaf.substr(leaf.size() - 4) == ".tmp" && Exists(probe),
        "CreateUniqueTempFile in the deep folder: " + leaf);
  // The probe file is removed so the folders can be emptied below.
  Check(os::DeleteFile(probe), "its probe file deleted");
  // An empty string is the failure result for a folder that does not exist.
  Check(os::CreateUniqueTempFile(deep + "\\missing", "qvx").empty(), "CreateUniqueTempFile in a missing folder fails");

  bool allRemoved = true;
  std::string gone = deep;
  // Six removals, deepest first, each trimming the last segment: "ffff..." down to "aaaa...".
  // "work\deep" itself is left in place.
  for (int level = 0; level < 6; ++level) {
    allRemoved = os::RemoveDirectory(gone) && allRemoved;
    gone = gone.substr(0, gone.find_last_of('\\'));
  }
  // Only the first level is checked, since it can go only after all five below it.
  Check(allRemoved && !Exists(work + "deep\\" + std::string(50, 'a')), "RemoveDirectory at every level");
}

// --- Opening a folder below a root ------------------------------------------------------

void CheckOpen(const std::string& work) {
  // Neither "fresh" nor "new root" exists yet, so Open with create has to make the root's parents
  // as well.
  const std::string fresh = work + "fresh\\new root\\";
  os::OutputFolder folder;
  // The arguments are root, path below it, create missing levels, and rules, left at their
  // defaults here.
  Check(folder.Open(fresh, "a\\b\\", true, {}) && folder.IsOpen(), "Open makes a missing root, its parents and a\\b");
  CheckEqual(folder.Relative(), "a\\b\\", "Relative()");
  CheckEqual(folder.FullPath(), fresh + "a\\b\\", "FullPath()");
  Check((Attributes(fresh + "a\\b") & FILE_ATTRIBUTE_DIRECTORY) != 0, "a\\b stands");

  // Held open, the folder cannot be taken away or renamed.
  Check(!::RemoveDirectoryW(Long(fresh + "a\\b").c_str()), "the open folder cannot be removed");
  Check(!::MoveFileExW(Long(fresh + "a\\b").c_str(), Long(fresh + "a\\moved").c_str(), 0),
        "the open folder cannot be renamed");
  // Close releases the handle that kept the folder in place; the same object is then reopened
  // below.
  folder.Close();
  Check(!folder.IsOpen() && ::RemoveDirectoryW(Long(fresh + "a\\b").c_str()), "after Close it can");

  // An empty relative path opens the root itself; Relative() is then empty and FullPath() is the
  // root.
  Check(folder.Open(fresh, "", false, {}) && folder.Relative().empty() && folder.FullPath() == fresh,
        "Open the root itself");
  // "a\.\b2/c\\" normalizes to "a\b2\c\".
  Check(folder.Open(fresh, "a\\.\\b2/c\\\\", true, {}) && folder.Relative() == "a\\b2\\c\\",
        "empty and \".\" segments are skipped, \"/\" separates");

  struct Refusal {
    std::string root;
    std::string relative;
    bool create;
    os::OutputFailure failure;
    std::string failedAt;
    // Each case states the failure kind, the segment named by FailedAt (empty unless a link was
    // met), and the expected system error.
    uint32_t error;  // 0: not checked
    std::string what;
  };
  // This plain file stands where the "a-file\sub\" case needs a folder, which gives
  // ERROR_DIRECTORY.
  Spit(fresh + "a-file", "x");
  std::string tooDeep;
  while (tooDeep.size() < 33000) tooDeep += std::string(250, 'd') + "\\";
  // The link cases use the harness's planted links; FailedAt must name the link's own path below
  // the root, for example "real\linked-deeper".
  const Refusal refusals[] = {
      {fresh, "missing\\", false, os::OutputFailure::System, "", 0, "a missing folder without create"},
      {work + "no such root\\", "", false, os::OutputFailure::System, "", 0, "a missing root without create"},
      {fresh, "a\\..\\..\\up\\", true, os::OutputFailure::System, "", ERROR_INVALID_NAME, "\"..\" below the root"},
      {fresh, "a-file\\sub\\", true, os::OutputFailure::System, "", ERROR_DIRECTORY, "a file where a folder goes"},
      {fresh, std::string(256, 'n') + "\\", true, os::OutputFailure::NameTooLong, "", ERROR_FILENAME_EXCED_RANGE,
       "a folder name of 256 characters"},
      {fresh, tooDeep, true, os::OutputFailure::NameTooLong, "", ERROR_FILENAME_EXCED_RANGE,
       "a path over 32767 characters"},
      {work + "root\\", "linked\\sub\\", true, os::OutputFailure::FolderLink, "linked", ERROR_CANT_RESOLVE_FILENAME,
       "a link to a folder below the root"},
      {work + "root\\", "real\\linked-deeper\\x\\", true, os::OutputFailure::FolderLink, "real\\linked-deeper",
       ERROR_CANT_RESOLVE_FILENAME, "a link two levels below the root"},
  };
  for (const Refusal& r : refusals) {
    // LastError is taken right after Open, before anything else can change the thread's error.
    const bool opened = folder.Open(r.root, r.relative, r.create, {});
    const uint32_t error = os::LastError();
    Check(!opened && !folder.IsOpen() && folder.Failure() == r.failure && folder.FailedAt() == r.failedAt,
          std::string("Open refuses ") + r.what + ": " + FailureName(folder.Failure()) + " at \"" +
              folder.FailedAt() + "\"");
    if (r.error != 0) CheckError(error, r.error, "  " + r.what);
  }
  // No refused Open may have made "sub" or "x" through a link in the outside folder.
  Check(!Exists(work + "outside\\sub") && !Exists(work + "outside\\x"), "nothing was made through the links");
  // 255 characters is the largest accepted name, one below the refused case.
  Check(folder.Open(fresh, std::string(255, 'n') + "\\", true, {}), "a folder name of 255 characters is taken");

  // With FollowFolderLinks set, the same "linked" that was refused above is passed through.
  os::OutputRules follow;
  follow.FollowFolderLinks = true;
  Check(folder.Open(work + "root\\", "linked\\followed\\", true, follow) &&
            (Attributes(work + "outside\\followed") & FILE_ATTRIBUTE_DIRECTORY) != 0,
        "FollowFolderLinks: the link is followed and the folder made at its target");
  folder.Close();
  ::RemoveDirectoryW(Long(work + "outside\\followed").c_str());
  // Links are refused only below the root; a root path that runs through a link is opened as
  // given.
  Check(folder.Open(work + "root\\linked\\", "below\\", true, {}) &&
            (Attributes(work + "outside\\below") & FILE_ATTRIBUTE_DIRECTORY) != 0,
        "a root that is itself a link is trusted");
  folder.Close();
  ::RemoveDirectoryW(Long(work + "outside\\below").c_str());
}

// --- Files in an output folder ----------------------------------------------------------

void CheckCreateOutputFile(const std::string& work) {
  // Every file here goes into "files\out\", made by Open with create.
  const std::string root = work + "files\\";
  os::OutputFolder folder;
  if (!folder.Open(root, "out\\", true, {})) {
    Check(false, "Open for the file checks");
    return;
  }
  const std::string dir = root + "out\\";

  {
    const os::File f(folder.CreateOutputFile("new.txt"));
    Check(f.Valid() && WriteAll(f.Get(), "fresh"), "CreateOutputFile makes a new file");
  }
  CheckEqual(Slurp(dir + "new.txt"), "fresh", "  its bytes");

  // A plain file with one name is reused: the same file, emptied.
  Spit(dir + "plain.txt", "old and longer contents");
  // The file index before and after shows whether the same file was emptied or a new one made.
  const BY_HANDLE_FILE_INFORMATION before = InfoOf(dir + "plain.txt");
  {
    const os::File f(folder.CreateOutputFile("plain.txt"));
    // A size of 0 on the returned handle shows the old 23 bytes were truncated.
    Check(f.Valid() && os::FileSize(f.Get()) == 0 && WriteAll(f.Get(), "new"), "CreateOutputFile empties a plain file");
  }
  const BY_HANDLE_FILE_INFORMATION after = InfoOf(dir + "plain.txt");
  Check(before.nFileIndexLow == after.nFileIndexLow && before.nFileIndexHigh == after.nFileIndexHigh,
        "  and reuses it (same file index)");
  CheckEqual(Slurp(dir + "plain.txt"), "new", "  its bytes");

  struct Refused {
    std::string name;
    DWORD attributes;
    uint32_t error;
    std::string what;
  };
  // CreateFile with CREATE_ALWAYS fails with ERROR_ACCESS_DENIED on an existing hidden file unless
  // hidden is asked for, so the layer must refuse it and keep the bytes.
  const Refused refused[] = {
      {"read-only.txt", FILE_ATTRIBUTE_READONLY, ERROR_ACCESS_DENIED, "a read-only file"},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, ERROR_ACCESS_DENIED, "a hidden file (as CREATE_ALWAYS)"},
  };
  for (const Refused& r : refused) {
    // Attributes are reset to normal after each case so later steps can touch the file.
    Spit(dir + r.name, "keep me");
    ::SetFileAttributesW(Long(dir + r.name).c_str(), r.attributes);
    const os::File f(folder.CreateOutputFile(r.name));
    const uint32_t error = os::LastError();
    Check(!f.Valid(), "CreateOutputFile refuses " + r.what);
    CheckError(error, r.error, "  " + r.what);
    CheckEqual(Slurp(dir + r.name), "keep me", "  " + r.what + " keeps its bytes");
    ::SetFileAttributesW(Long(dir + r.name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  ::CreateDirectoryW(Long(dir + "a folder").c_str(), nullptr);
  {
    // The folder must still be a folder after the refusal, with ERROR_ACCESS_DENIED reported.
    const os::File f(folder.CreateOutputFile("a folder"));
    const uint32_t error = os::LastError();
    Check(!f.Valid() && folder.KindOf("a folder") == os::PathKind::Folder, "CreateOutputFile refuses a folder");
    CheckError(error, ERROR_ACCESS_DENIED, "  a folder");
  }

  // A hard link: only this name goes, the file's other name keeps its bytes.
  Spit(work + "outside\\shared.txt", "shared bytes");
  // The hard link is made directly with the system call; a count of 2 confirms it.
  const bool linked = ::CreateHardLinkW(Long(dir + "hard.txt").c_str(), Long(work + "outside\\shared.txt").c_str(),
                                        nullptr) != 0;
  Check(linked && InfoOf(dir + "hard.txt").nNumberOfLinks == 2, "a hard link planted");
  {
    const os::File f(folder.CreateOutputFile("hard.txt"));
    Check(f.Valid() && WriteAll(f.Get(), "own bytes"), "CreateOutputFile over a hard link");
  }
  CheckEqual(Slurp(work + "outside\\shared.txt"), "shared bytes", "  the other name is untouched");
  // Afterwards each name has a link count of 1, so the name was replaced by a new file, not
  // truncated in place.
  Check(InfoOf(dir + "hard.txt").nNumberOfLinks == 1 && InfoOf(work + "outside\\shared.txt").nNumberOfLinks == 1,
        "  each name is now a file of its own");
  CheckEqual(Slurp(dir + "hard.txt"), "own bytes", "  the new file's bytes");

  // Planted by the harness: a dangling link (Wine: no file, yet the name is taken) and
  // a link to a folder where a file goes.
  {
    // The harness's root is opened as it stands, without create.
    os::OutputFolder planted;
    Check(planted.Open(work + "root\\", "", false, {}), "Open the planted root");
    // Whether this handle is valid is not checked, only that nothing appeared at the link's
    // target.
    const os::File dangling(planted.CreateOutputFile("dangling"));
    Check(!Exists(work + "outside\\nothing.txt"), "CreateOutputFile at a dangling link makes nothing at its target");
    // Through Wine, a Unix link to a folder shows as a reparse point, which KindOf must report as
    // Link.
    Check(planted.KindOf("folder-link-file") == os::PathKind::Link, "KindOf a link to a folder: Link");
    const os::File overLink(planted.CreateOutputFile("folder-link-file"));
    Check(Slurp(work + "outside\\victim.txt") == "victim" && !Exists(work + "outside\\folder-link-file"),
          "CreateOutputFile at a link to a folder leaves the folder's contents alone");
    // Only when the call succeeded, the name must now hold a plain file in place of the link.
    if (overLink.Valid())
      Check(planted.KindOf("folder-link-file") == os::PathKind::File, "  and the link became a file");
    // Wine shows a Unix FIFO as nothing at all, yet the name is taken; the harness
    // checks afterwards that it is still a FIFO.
    const os::File fifo(planted.CreateOutputFile("fifo"));
    // The failure kind is printed rather than checked against one value.
    Check(!fifo.Valid(), std::string("CreateOutputFile refuses a FIFO: ") + FailureName(planted.Failure()));
  }

  struct BadName {
    std::string name;
    os::OutputFailure failure;
    uint32_t error;
  };
  // Names that are not a single plain name fail with ERROR_INVALID_NAME and Failure() None; only
  // the 256-character name reports NameTooLong.
  const BadName badNames[] = {
      {"", os::OutputFailure::None, ERROR_INVALID_NAME},
      {"..", os::OutputFailure::None, ERROR_INVALID_NAME},
      {"sub\\x.txt", os::OutputFailure::None, ERROR_INVALID_NAME},
      {"x.txt:stream", os::OutputFailure::None, ERROR_INVALID_NAME},
      {std::string(256, 'n'), os::OutputFailure::NameTooLong, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const BadName& b : badNames) {
    const os::File f(folder.CreateOutputFile(b.name));
    const uint32_t error = os::LastError();
    Check(!f.Valid() && folder.Failure() == b.failure,
          "CreateOutputFile refuses \"" + b.name.substr(0, 20) + "\": " + FailureName(folder.Failure()));
    CheckError(error, b.error, "  \"" + b.name.substr(0, 20) + "\"");
  }
  {
    // 255 characters is the upper bound that is still accepted.
    const os::File f(folder.CreateOutputFile(std::string(255, 'n')));
    Check(f.Valid() && folder.Failure() == os::OutputFailure::None, "a file name of 255 characters is taken");
  }
  // A default-constructed folder was never opened, so it must return kInvalidHandle with
  // ERROR_INVALID_HANDLE.
  os::OutputFolder closed;
  Check(closed.CreateOutputFile("x") == os::kInvalidHandle && os::LastError() == ERROR_INVALID_HANDLE,
        "CreateOutputFile on a closed folder: invalid handle");
}

// --- Temporary names, renames, removal --------------------------------------------------

bool TemporaryShape(const std::string& name) {
  // Expected shape is ".vt", 8 lowercase hex digits, then ".tmp", 15 characters in all, for
  // example ".vt0a1b2c3d.tmp".
  if (name.size() != 15 || name.compare(0, 3, ".vt") != 0 || name.compare(11, 4, ".tmp") != 0) return false;
  for (size_t i = 3; i < 11; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return true;
}

void CheckTemporaryAndRename(const std::string& work) {
  const std::string root = work + "renames\\";
  os::OutputFolder folder;
  if (!folder.Open(root, "", true, {})) {
    Check(false, "Open for the rename checks");
    return;
  }
  std::string first;
  std::string second;
  {
    // Both handles stay open together, so the two names must differ while both files exist.
    const os::File a(folder.CreateTemporary(first));
    const os::File b(folder.CreateTemporary(second));
    Check(a.Valid() && b.Valid() && first != second, "CreateTemporary twice: " + first + ", " + second);
    Check(TemporaryShape(first) && TemporaryShape(second), "  named .vtXXXXXXXX.tmp");
    Check(a.Valid() && WriteAll(a.Get(), "checked data"), "  written");
  }

  Spit(root + "final.txt", "older");
  // Rename must replace the existing "final.txt" with the temporary file.
  Check(folder.Rename(first, "final.txt"), "Rename replaces an existing file");
  CheckEqual(Slurp(root + "final.txt"), "checked data", "  its bytes");
  Check(!Exists(root + first), "  the temporary name is gone");
  // Wine shows every name with a leading dot as hidden; the attribute itself must not
  // have been set, or it would follow the file to its real name.
  Check((Attributes(root + "final.txt") & FILE_ATTRIBUTE_HIDDEN) == 0, "  and it is not hidden");

  ::CreateDirectoryW(Long(root + "a folder").c_str(), nullptr);
  // A folder as target is refused with ERROR_ACCESS_DENIED, and the source name must survive.
  Check(!folder.Rename(second, "a folder") && os::LastError() == ERROR_ACCESS_DENIED && Exists(root + second),
        "Rename refuses a folder as target");
  // A target holding a backslash is a path, not a name, and fails with ERROR_INVALID_NAME.
  Check(!folder.Rename(second, "sub\\x") && os::LastError() == ERROR_INVALID_NAME, "Rename refuses a path");
  Check(!folder.Rename(second, std::string(256, 'n')) && folder.Failure() == os::OutputFailure::NameTooLong,
        "Rename refuses a name of 256 characters: NameTooLong");

  // A read-only file (our own, given the archive's attributes) goes as on POSIX.
  ::SetFileAttributesW(Long(root + second).c_str(), FILE_ATTRIBUTE_READONLY);
  // Remove must clear read-only itself, since plain DeleteFile refuses such a file.
  Check(folder.Remove(second) && !Exists(root + second), "Remove takes a read-only file away");
  // A missing name returns false and stays Missing.
  Check(!folder.Remove("not there") && folder.KindOf("not there") == os::PathKind::Missing, "Remove of nothing fails");
  // Remove must not delete a folder.
  Check(!folder.Remove("a folder") && Exists(root + "a folder"), "Remove leaves a folder alone");

  // ...but not when another name shares it: that name would lose the bit too.
  Spit(work + "outside\\guarded.txt", "guarded");
  ::CreateHardLinkW(Long(root + "guard-link.txt").c_str(), Long(work + "outside\\guarded.txt").c_str(), nullptr);
  ::SetFileAttributesW(Long(root + "guard-link.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // Read-only is a property of the file, not of the name, so clearing it through one link would
  // clear it for the outside name too.
  Check(!folder.Remove("guard-link.txt") &&
            (Attributes(work + "outside\\guarded.txt") & FILE_ATTRIBUTE_READONLY) != 0,
        "Remove leaves a read-only hard link, and the bit of its other name, alone");
  ::SetFileAttributesW(Long(root + "guard-link.txt").c_str(), FILE_ATTRIBUTE_NORMAL);

  // Only the victim's contents are checked after this Rename; Remove then drops the temporary name
  // if it still exists.
  os::OutputFolder planted;
  std::string third;
  if (planted.Open(work + "root\\", "", false, {})) {
    { const os::File t(planted.CreateTemporary(third)); }
    planted.Rename(third, "rename-link");
    Check(Slurp(work + "outside\\victim.txt") == "victim",
          "Rename onto a link to a folder leaves the folder's contents alone");
    planted.Remove(third);
  }
}

// --- Dates and attributes on handles ----------------------------------------------------

void CheckHandleCalls(const std::string& work) {
  const std::string root = work + "handles\\";
  os::OutputFolder folder;
  if (!folder.Open(root, "", true, {})) {
    Check(false, "Open for the handle checks");
    return;
  }
  {
    // The date, attributes and mode below are all set through this one open handle.
    const os::File f(folder.CreateOutputFile("stamped.txt"));
    Check(f.Valid() && WriteAll(f.Get(), "data"), "a file to stamp");
    // The directory bit is passed but must be dropped; read-only and hidden must stand.
    Check(os::SetHandleAttributes(f.Get(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
          "SetHandleAttributes read-only, hidden (and a directory bit, dropped)");
    // A read-only attribute set through the handle does not stop this handle from writing.
    Check(WriteAll(f.Get(), " more"), "  the open handle still writes");
    // Last, as the engine does: on POSIX (and so under Wine) a write moves the date.
    Check(os::SetHandleDosTime(f.Get(), kStamp), "SetHandleDosTime");
    Check(os::SetHandleMode(f.Get(), 0644), "SetHandleMode: true, nothing to do");
  }
  // The date is read by path after the handle is closed, so a write or close that moved it would
  // show here.
  Check(os::GetFileDosTime(root + "stamped.txt") == kStamp, "  the date stands after close");
  const DWORD a = Attributes(root + "stamped.txt");
  // The raw attribute value goes into the message in decimal for diagnosis.
  Check((a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) &&
            (a & FILE_ATTRIBUTE_DIRECTORY) == 0,
        "  the attributes stand after close: " + std::to_string(a));
  CheckEqual(Slurp(root + "stamped.txt"), "data more", "  the bytes");
  ::SetFileAttributesW(Long(root + "stamped.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  {
    // Attribute access alone: a read-only file gives no more.
    const os::File f(reinterpret_cast<os::NativeHandle>(::CreateFileW(
        Long(root + "stamped.txt").c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr)));
    // This handle has attribute access only, and clearing with 0 must still work on a read-only
    // file.
    Check(f.Valid() && os::SetHandleAttributes(f.Get(), 0) &&
              (Attributes(root + "stamped.txt") & FILE_ATTRIBUTE_READONLY) == 0,
          "SetHandleAttributes 0 makes a read-only file normal");
  }
  // The folder version of SetMode must also return true.
  Check(folder.SetMode(0755), "OutputFolder::SetMode: true");

  struct Kind {
    std::string path;
    os::PathKind kind;
  };
  // "root\linked" must read as Link, not as the folder it points to.
  const Kind kinds[] = {
      {root + "stamped.txt", os::PathKind::File},
      {root, os::PathKind::Folder},
      {root + "nothing", os::PathKind::Missing},
      {work + "root\\linked", os::PathKind::Link},
  };
  // The message drops the work prefix and shows actual and expected kinds.
  for (const Kind& k : kinds)
    Check(os::KindOf(k.path) == k.kind,
          "KindOf(" + k.path.substr(work.size()) + ") = " + KindName(os::KindOf(k.path)) + ", expected " +
              KindName(k.kind));
}

// The drive a spanned set's disks go into: Wine's drives are fixed ones, and
// only a drive letter names a drive at all.
void CheckDrives(const std::string& work) {
  // The path names a file that need not exist; only its drive is looked up.
  const os::DriveInfo here = os::DriveOf(work + "set.zip");
  // When the work folder has no drive letter, only the not-removable part is checked.
  const bool letter = work.size() > 2 && work[1] == ':';
  Check(!here.Removable && (!letter || (here.Root.size() == 3 && here.Root[1] == ':' && here.Root[2] == '\\' &&
                                        std::toupper(static_cast<unsigned char>(here.Root[0])) ==
                                            std::toupper(static_cast<unsigned char>(work[0])))),
        "DriveOf names the work folder's drive (" + here.Root + "), not a removable one");
  // A UNC path yields an empty Root and is neither removable nor readable.
  const os::DriveInfo share = os::DriveOf("\\\\server\\share\\set.zip");
  Check(share.Root.empty() && !share.Removable && !share.Readable, "DriveOf takes no share for a drive");
}

}  // namespace

// Takes "--work DIR" from anywhere in the arguments; a "--work" given as the last argument has no
// value and is skipped.
int wmain(int argc, wchar_t** argv) {
  std::string work;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"--work") work = Utf8(argv[i + 1]);
  if (work.empty()) {
    Say("usage: vt_os_checks --work DIR");
    return 2;
  }
  // A trailing backslash lets every check join names onto work directly.
  if (work.back() != '\\') work += '\\';
  // Without the planted reparse point and victim file, the link cases would prove nothing, so the
  // run stops with 1 before any group.
  if ((Attributes(work + "root\\linked") & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      Slurp(work + "outside\\victim.txt") != "victim") {
    Say("[FAIL] the harness planted no links in " + work);
    return 1;
  }

  // The groups run in this order, all on the same work folder; several of them add files to the
  // shared "outside" folder.
  const std::pair<const char*, std::function<void(const std::string&)>> groups[] = {
      {"path forms", CheckPathForms},           {"long paths", CheckLongPaths},
      {"opening folders", CheckOpen},           {"creating files", CheckCreateOutputFile},
      {"temporary names and renames", CheckTemporaryAndRename}, {"handles", CheckHandleCalls},
      {"drives", CheckDrives},
  };
  for (const auto& [name, run] : groups) {
    Say(std::string("--- ") + name);
    run(work);
  }
  // The exit code is whatever checks::Verdict gives, which by the usage line above is 0 when every
  // check held.
  return checks::Verdict();
}
