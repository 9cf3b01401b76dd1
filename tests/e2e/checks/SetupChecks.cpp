// The setup program's system helpers and toolkit objects, run for real under Wine: the
// parts that need Windows (tokens, processes, resources, folders, registry, INI files,
// waiting with messages, shortcuts, the product's registration, folder icons, verbs). Built from the same library and resources as the setup program,
// with the shipped program's switches (none).
//
//   vt_setup_checks --work DIR      exit code 0 when every check held
//   vt_setup_checks --idle          a process for the termination checks to end
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "CheckLog.h"
#include "LaunchChecks.h"
#include "AdditionalFunctionsRules.h"
#include "AdditionalFunctionsUnit.h"
#include "ProgressShortcuts.h"
#include "SystemRegistration.h"
#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/IniFile.h"
#include "toolkit/Registry.h"
#include "toolkit/ShellLink.h"
#include "toolkit/Text.h"
#include "toolkit/Timer.h"

namespace {

using checks::Check;
using checks::CheckEqual;
using checks::Say;

// Runs the action and hands back the message of any std::exception it throws, or the empty text
// when it returns normally, so a check can compare the error text directly. Throws of other types
// are not caught and pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// A path that exists as a file gives false here, which the blocked-path check in CheckFolders
// relies on.
bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(tk::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads the whole file as raw bytes. A file that cannot be opened yields the empty text rather
// than an error, since the failed stream's iterator starts at its end.
std::string ReadFile(const std::string& path) {
  std::ifstream in(tk::Widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps CR LF and other bytes exactly as given, and an existing file is truncated
// first. A failure to open is silent.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(tk::Widen(path).c_str(), std::ios::binary);
  out << data;
}

// Starts a copy of the given executable with the --idle switch, which wmain answers by sleeping.
// An empty handle means the start failed.
tk::UniqueKernelHandle StartIdle(const std::wstring& exe) {
  // The path is quoted because the work folder may hold spaces. CreateProcessW needs a writable
  // command-line buffer, hence data() on a non-const string.
  std::wstring commandLine = L"\"" + exe + L"\" --idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return {};
  }
  // Only the process handle is needed for waiting and exit codes. Wrapping the thread handle
  // closes it when the function returns.
  const tk::UniqueKernelHandle thread(info.hThread);
  return tk::UniqueKernelHandle(info.hProcess);
}

// Path of the running executable, copied by CheckTerminate to make processes with chosen names.
std::wstring SelfPath() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

void CheckAdministrator() {
  // Wine's tokens are always administrators'. The variable is the test build's switch:
  // a program built as shipped must not listen to it.
  ::SetEnvironmentVariableW(L"VT_E2E_NOT_ADMIN", L"1");
  Check(IsAdministrator(), "IsAdministrator: yes for Wine's token, the test switch has no effect here");
  ::SetEnvironmentVariableW(L"VT_E2E_NOT_ADMIN", nullptr);
}

// The two copies differ in folder and in letter case ("Victim.exe", "victim.EXE"), and the kill
// uses a third casing ("VICTIM.exe"). Both ending shows that matching uses the file name alone and
// ignores case.
void CheckTerminate(const std::string& work) {
  const std::wstring self = SelfPath();
  const std::string one = work + "one\\";
  const std::string two = work + "two\\";
  ForceFolderPath(one);
  ForceFolderPath(two);
  const std::wstring first = tk::Widen(one + "Victim.exe");
  const std::wstring second = tk::Widen(two + "victim.EXE");
  ::CopyFileW(self.c_str(), first.c_str(), FALSE);
  ::CopyFileW(self.c_str(), second.c_str(), FALSE);
  const tk::UniqueKernelHandle a = StartIdle(first);
  const tk::UniqueKernelHandle b = StartIdle(second);
  Check(a && b, "two processes named like Victim.exe started");
  ::Sleep(300);

  // A name that matches nothing must leave both processes running. A 300 ms wait that times out
  // shows the first one is still alive.
  TerminateProcessesByExeName("nobody.exe");
  Check(::WaitForSingleObject(a.get(), 300) == WAIT_TIMEOUT, "TerminateProcessesByExeName: no match, nothing ends");

  TerminateProcessesByExeName("VICTIM.exe");
  // Nonzero start values, so a failed GetExitCodeProcess cannot pass for exit code 0.
  DWORD codeA = 259;
  DWORD codeB = 259;
  const bool endedA = ::WaitForSingleObject(a.get(), 5000) == WAIT_OBJECT_0;
  const bool endedB = ::WaitForSingleObject(b.get(), 5000) == WAIT_OBJECT_0;
  ::GetExitCodeProcess(a.get(), &codeA);
  ::GetExitCodeProcess(b.get(), &codeB);
  // The idle branch would return 3 after its sleep, and the cleanup below uses 9. Only exit code 0
  // therefore shows that TerminateProcessesByExeName ended the process.
  Check(endedA && endedB && codeA == 0 && codeB == 0,
        "TerminateProcessesByExeName: both matches ended with exit code 0 (" + std::to_string(codeA) + ", " +
            std::to_string(codeB) + ")");
  // Ends any process that survived a failed check, so it does not linger for its full 30-second
  // sleep.
  for (HANDLE h : {a.get(), b.get()}) {
    if (h && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) ::TerminateProcess(h, 9);
  }
}

void CheckResources(const std::string& work) {
  const std::string file = work + "Description.txt";
  // Fills the file with 5000 'x' bytes first. If the save only overwrote the start of the file,
  // the leftover 'x' bytes would make the comparison fail, so equality proves the file was
  // replaced.
  WriteFile(file, std::string(5000, 'x'));
  SaveResourceToFile("DESC_EN", file);
  const std::vector<char> resource = ResourceBytes("DESC_EN");
  const std::string written = ReadFile(file);
  Check(!resource.empty() && written == std::string(resource.begin(), resource.end()),
        "SaveResourceToFile replaces the file with the resource's bytes (" + std::to_string(written.size()) + ")");
  Check(written.find("\r\n") != std::string::npos, "the description has CR LF line ends");
  const std::vector<char> russian = ResourceBytes("DESC_RU");
  // "KS Van Torel — " in code page 1251: the dash is one byte, 0x97.
  Check(std::string(russian.begin(), russian.end()).find("\x97") != std::string::npos,
        "the Russian description is in code page 1251");
  const std::vector<char> license = ResourceBytes("RU_LIS");
  // Compares the first five bytes with the opening of a rich-text document.
  Check(std::string(license.begin(), license.begin() + 5) == "{\\rtf", "RU_LIS is rich text");

  CheckEqual(ErrorOf([] { SaveResourceToFile("NO_SUCH", "C:\\x.bin"); }), "Resource NO_SUCH not found",
             "missing resource");
  const std::string error = ErrorOf([&] { SaveResourceToFile("DESC_EN", work + "missing\\folder\\x.txt"); });
  // rfind with position 0 is a prefix test, so any text after the quoted path is allowed. The
  // parent folders do not exist, so SaveResourceToFile does not create them.
  Check(error.rfind("Cannot create file \"" + work + "missing\\folder\\x.txt\".", 0) == 0,
        "file that cannot be created: " + error);
}

// Checks folder creation, and conversion of 8.3 short paths back to long ones, inside the work
// folder.
void CheckFolders(const std::string& work) {
  const std::string base = work + "force\\";
  ::CreateDirectoryW(tk::Widen(base).c_str(), nullptr);
  ::CreateDirectoryW(tk::Widen(base + "A").c_str(), nullptr);
  // The base and A are made by hand first, so ForceFolderPath only has to add B and then C onto an
  // existing path.
  ForceFolderPath(base + "A\\B\\C");
  Check(IsFolder(base + "A\\B") && IsFolder(base + "A\\B\\C"), "ForceFolderPath creates B, then C");

  WriteFile(base + "file", "not a folder");
  // A plain file named "file" sits in the path, so "sub" cannot be made beneath it, and nothing
  // deeper may appear.
  ForceFolderPath(base + "file\\sub\\deeper");
  Check(!IsFolder(base + "file\\sub"), "ForceFolderPath stops at the first folder it cannot create");

  // Passes as long as the call neither throws nor crashes.
  ForceFolderPath("");
  Check(true, "ForceFolderPath of an empty path does nothing");

  // A long name with spaces gets an 8.3 form that differs from it. The short form is logged
  // because GetShortPathNameW returns the long path unchanged where no short names exist.
  const std::string longFolder = base + "A Rather Long Folder Name";
  ForceFolderPath(longFolder + "\\Inner Folder");
  wchar_t shortPath[MAX_PATH] = {};
  ::GetShortPathNameW(tk::Widen(longFolder + "\\Inner Folder").c_str(), shortPath, MAX_PATH);
  const std::string shortForm = tk::Narrow(shortPath);
  Say("       short form: " + shortForm);
  CheckEqual(GetLongPathForm(shortForm), longFolder + "\\Inner Folder", "GetLongPathForm of the 8.3 form");
  // The 8.3-looking component does not exist, so it cannot be expanded and must come back as
  // written.
  CheckEqual(GetLongPathForm(longFolder + "\\NOTHERE~1\\x"), longFolder + "\\NOTHERE~1\\x",
             "GetLongPathForm keeps components that do not exist");
  CheckEqual(GetLongPathForm(base + "A\\"), base + "A", "GetLongPathForm has no trailing backslash");
}

// Checks the temporary, Program Files and numbered special folders, each of which must end in
// exactly one backslash.
void CheckSpecialFolders() {
  const std::string temp = GetTempFolder();
  Check(!temp.empty() && temp.back() == '\\', "GetTempFolder ends with a backslash: " + temp);
  const std::string kind33 = SpecialFolderPath(33);
  // Requiring more than three characters rules out a bare drive root like "C:\". The
  // second-to-last test rules out a doubled backslash.
  Check(kind33.size() > 3 && kind33.back() == '\\' && kind33[kind33.size() - 2] != '\\',
        "kind 33 ends with exactly one backslash: " + kind33);
  // Kind 33 must equal the long form of GetTempFolder plus one backslash, so GetTempFolder itself
  // may hold a short form.
  CheckEqual(kind33, GetLongPathForm(temp) + "\\", "kind 33 is the long form of the temporary folder");

  wchar_t programFiles[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  CheckEqual(SpecialFolderPath(3), tk::Narrow(programFiles) + "\\", "kind 3 is Program Files");
  int resolved = 0;
  // Counts kinds 0 to 32 that give a folder. The size test is above 1 so that a lone "\", which an
  // unresolved CSIDL gives, is not counted as resolved.
  for (int kind = 0; kind <= 32; ++kind) {
    const std::string path = SpecialFolderPath(static_cast<std::uint8_t>(kind));
    if (path.size() > 1 && path.back() == '\\') ++resolved;
  }
  Say("       " + std::to_string(resolved) + " of the 33 shell kinds resolve in this prefix");
  // Allows up to three of the 33 kinds to be missing from the Wine prefix.
  Check(resolved >= 30, "the shell kinds give folders with their backslash");
  CheckEqual(SpecialFolderPath(34), "", "kind 34 gives the empty text");
  CheckEqual(ShellFolderPath(0x00FE), "\\", "a CSIDL the system cannot resolve gives a backslash");
}

// A 40 ms timer runs while DelayWithMessages waits 200 ms. Timer callbacks only run when messages
// are dispatched, so at least two ticks show the wait pumps messages.
void CheckDelay() {
  int ticks = 0;
  tk::TTimer timer(40);
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);
  const ULONGLONG start = ::GetTickCount64();
  DelayWithMessages(200);
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  timer.SetEnabled(false);
  // The lower bound allows for tick-count granularity, and the upper bound allows for a slow
  // machine.
  Check(elapsed >= 190 && elapsed < 1500, "DelayWithMessages(200) waited " + std::to_string(elapsed) + " ms");
  Check(ticks >= 2, "timers ran during the wait (" + std::to_string(ticks) + " ticks)");
  const ULONGLONG before = ::GetTickCount64();
  DelayWithMessages(0);
  DelayWithMessages(-5);
  // Both calls together must take under 50 ms.
  Check(::GetTickCount64() - before < 50, "a delay of 0 or less returns at once");
}

void CheckRegistryAndIni(const std::string& work) {
  tk::TRegistry registry(HKEY_CURRENT_USER);
  const std::string key = "Software\\Kestrova\\VanTorelSetupChecks";
  Check(registry.OpenKey(key, true), "TRegistry creates a key");
  // A non-ASCII value, so the round trip exercises the conversion between narrow and wide text.
  registry.WriteString("Name", "Ван Торел");
  registry.WriteInteger("Number", 1234);
  CheckEqual(registry.ReadString("Name").value_or("<none>"), "Ван Торел", "TRegistry string round trip");
  Check(registry.ReadInteger("Number").value_or(0) == 1234, "TRegistry integer round trip");
  // The key is closed in this object before it is deleted.
  registry.CloseKey();
  Check(registry.DeleteKey(key) && !registry.KeyExists(key), "TRegistry deletes the key");

  const std::string iniPath = work + "VanTorelOptions.vto";
  tk::TIniFile ini(iniPath);
  ini.WriteInteger("Options", "Language", 1);
  ini.WriteString("Update", "Version", "5,0");
  Check(ini.ReadInteger("Options", "Language", -1) == 1, "TIniFile integer round trip");
  CheckEqual(ini.ReadString("Update", "Version", ""), "5,0", "TIniFile string round trip");
  const std::string bad = work + "no\\such\\folder\\x.vto";
  // A temporary TIniFile for a path whose folders do not exist must raise, with the exact message
  // "Unable to write to " followed by the path.
  CheckEqual(ErrorOf([&] { tk::TIniFile(bad).WriteInteger("Options", "Language", 0); }), "Unable to write to " + bad,
             "TIniFile error");
}

// True for a file or a folder.
bool Exists(const std::string& path) { return ::GetFileAttributesW(tk::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// The folder must end in a backslash, since "*" is appended directly. Returns the names of plain
// files only, sorted by the set; a missing folder gives an empty set.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW found{};
  const tk::UniqueFindHandle search(::FindFirstFileW(tk::Widen(folder + "*").c_str(), &found));
  if (!search) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(tk::Narrow(found.cFileName));
  } while (::FindNextFileW(search.get(), &found));
  return names;
}

// Joins the names in set order with ", ", so {"b", "a"} gives "a, b". An empty set gives the empty
// text.
std::string Joined(const std::set<std::string>& names) {
  std::string text;
  bool first = true;
  for (const std::string& name : names) {
    if (!first) text += ", ";
    text += name;
    first = false;
  }
  return text;
}

// Sorts and removes duplicates before joining, so value and key names compare the same whatever
// order the registry returns them in.
std::string Joined(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return Joined(std::set<std::string>(names.begin(), names.end()));
}

// Loads a shortcut and compares four of its fields with the expected ones. When loading fails it
// stops after that one failure, instead of also logging four mismatches.
void CheckLink(const std::string& file, const tk::TShellLinkFields& expected, const std::string& what) {
  const std::optional<tk::TShellLinkFields> fields = tk::TShellLink::Load(file);
  Check(fields.has_value(), what + ": the shortcut loads");
  if (!fields) return;
  CheckEqual(fields->Target, expected.Target, what + " target");
  CheckEqual(fields->WorkingFolder, expected.WorkingFolder, what + " working folder");
  CheckEqual(fields->Description, expected.Description, what + " description");
  CheckEqual(fields->Arguments, expected.Arguments, what + " arguments");
}

// Returns a function-local static, so the reference outlives the call. Each call overwrites the
// fields with the given folder.
const TShortcutProduct& Product(const std::string& folder) {
  static TShortcutProduct product;
  product = {folder, "Kestrova Van Torel", "KS Van Torel", "VanTorel.exe"};
  return product;
}

// Checks link-name extensions, links to targets that do not exist, replacement of the product
// shortcut and its numbered fallbacks, and the Start-menu group.
void CheckShortcuts(const std::string& work) {
  const std::string folder = work + "Product Folder\\";
  const std::string links = work + "links\\";
  ForceFolderPath(folder);
  ForceFolderPath(links);
  // Creates the target file so the shortcuts point at something real. Later, CheckShellVerb looks
  // in this folder for this file.
  WriteFile(folder + "VanTorel.exe", "MZ");
  const std::string target = folder + "VanTorel.exe";

  // The extension rule: whatever the link path ends in, the file is a ".lnk".
  struct ExtensionCase {
    std::string linkName;
    std::string written;
  };
  // Whatever follows the last dot is treated as an extension and replaced by ".lnk". A name with a
  // version number therefore loses its ".0", and ".exe" becomes ".lnk".
  const std::vector<ExtensionCase> extensionCases = {
      {"Plain", "Plain.lnk"}, {"Help.exe", "Help.lnk"}, {"Already.lnk", "Already.lnk"}, {"Van Torel v5.0", "Van Torel v5.lnk"}};
  for (const ExtensionCase& c : extensionCases) {
    WriteShortcut(target, links + c.linkName, "", "KS Van Torel");
    // When the name changes, no file may also exist under the raw link name.
    Check(Exists(links + c.written) && (c.written == c.linkName || !Exists(links + c.linkName)),
          "CreateLink writes \"" + c.linkName + "\" as \"" + c.written + "\"");
  }
  CheckLink(links + "Plain.lnk", {target, "", folder, "KS Van Torel"}, "CreateLink");

  // A target that does not exist is written all the same.
  WriteShortcut(folder + "Missing.exe", links + "Missing", "", "");
  // The working folder is the target's folder even though the target does not exist.
  CheckLink(links + "Missing.lnk", {folder + "Missing.exe", "", folder, ""}, "shortcut to a missing target");

  // The product shortcut replaces its older self; one that cannot go gets a number.
  const std::string desktop = work + "desktop\\";
  ForceFolderPath(desktop);
  // Written twice: the second run must replace the first rather than add a sibling.
  WriteProductShortcut(desktop, Product(folder));
  WriteProductShortcut(desktop, Product(folder));
  CheckEqual(Joined(FilesIn(desktop)), "Van Torel.lnk", "a repeated desktop shortcut leaves one file");
  CheckLink(desktop + "Van Torel.lnk", {target, "", folder, "KS Van Torel"}, "desktop shortcut");
  ::SetFileAttributesW(tk::Widen(desktop + "Van Torel.lnk").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteProductShortcut(desktop, Product(folder));
  CheckEqual(Joined(FilesIn(desktop)), "Van Torel(1).lnk, Van Torel.lnk",
             "beside a read-only Van Torel.lnk the shortcut is Van Torel(1).lnk");
  ::SetFileAttributesW(tk::Widen(desktop + "Van Torel(1).lnk").c_str(), FILE_ATTRIBUTE_READONLY);
  // With both the plain and (1) names read-only, numbering continues to (2).
  WriteProductShortcut(desktop, Product(folder));
  CheckEqual(Joined(FilesIn(desktop)), "Van Torel(1).lnk, Van Torel(2).lnk, Van Torel.lnk",
             "with (1) taken too the shortcut is Van Torel(2).lnk");
  CheckLink(desktop + "Van Torel(2).lnk", {target, "", folder, "KS Van Torel"}, "numbered shortcut");
  // Clears the read-only marks so the work folder can be removed after the run.
  for (const char* name : {"Van Torel.lnk", "Van Torel(1).lnk"}) {
    ::SetFileAttributesW(tk::Widen(desktop + name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }

  // The Start-menu group: six entries, replaced in place by a second run.
  const std::string programs = work + "Programs";
  ForceFolderPath(programs);
  const std::string group = programs + "\\Kestrova Van Torel";
  // Two runs must rewrite the six entries in place; a duplicate name would show up in the joined
  // list.
  WriteStartMenuGroup(group, Product(folder));
  WriteStartMenuGroup(group, Product(folder));
  CheckEqual(Joined(FilesIn(group + "\\")),
             "Examples.lnk, Help.lnk, Kestrova Van Torel WebSite.lnk, Uninstall.lnk, Update.lnk, Van Torel.lnk",
             "the group holds its six shortcuts after two runs");
  // A folder target keeps its trailing backslash and doubles as its own working folder.
  CheckLink(group + "\\Examples.lnk", {folder + "Examples\\", "", folder + "Examples\\", ""},
            "Examples.lnk opens the folder");
  CheckLink(group + "\\Help.lnk", {folder + "Help.exe", "", folder, "Help KS Van Torel"}, "Help.lnk");
  CheckLink(group + "\\Kestrova Van Torel WebSite.lnk",
            {folder + "Kestrova Van Torel WebSite.url", "", folder, "Kestrova Van Torel WebSite"}, "WebSite.lnk");
  CheckLink(group + "\\Uninstall.lnk", {folder + "Uninstall.exe", "", folder, "Uninstall KS Van Torel"},
            "Uninstall.lnk");
  // The parent of the group folder is missing. The error must name the path, and the group folder
  // is not made with its parents.
  const std::string error = ErrorOf([&] { WriteStartMenuGroup(work + "no parent\\group", Product(folder)); });
  Check(error.find("no parent\\group") != std::string::npos, "a group folder that cannot be made raises: " + error);
  Check(!IsFolder(work + "no parent"), "and nothing is created");
  // Maps the outcome to "error" or "no error" so the log shows which one happened.
  CheckEqual(ErrorOf([&] { WriteStartMenuGroup("", Product(folder)); }).empty() ? "no error" : "error", "error",
             "an unresolved Programs folder raises");
}

// Relative paths start from the open key, while paths with a leading backslash start from the
// root. This reuses the key that CheckRegistryAndIni deleted, so it is created anew.
void CheckRelativeRegistryPaths() {
  tk::TRegistry registry(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
  const std::string key = "Software\\Kestrova\\VanTorelSetupChecks";
  registry.OpenKey(key, true);
  // CreateKey makes Inner under the open key, and OpenKey then moves into it.
  Check(registry.CreateKey("Inner") && registry.OpenKey("Inner", true), "a path without a backslash is taken from the open key");
  registry.WriteString("Where", "inner");
  Check(registry.OpenKey("\\" + key + "\\Inner\\", false) && registry.ReadString("Where") == "inner",
        "a path with a backslash is taken from the root, the trailing backslash ignored");
  registry.CloseKey();
  // The key still holds the Inner subkey, so success means the whole tree was removed.
  Check(registry.DeleteKey("\\" + key + "\\") && !registry.KeyExists(key), "DeleteKey removes the tree");
}

// Writes to HKEY_LOCAL_MACHINE first with one foreign value and one stale value. After two
// registrations the foreign value must remain, the stale one must be overwritten, and exactly four
// values must exist.
void CheckUninstallEntry() {
  const std::string folder = "C:\\Program Files\\Kestrova\\Kestrova Van Torel Checks\\";
  const std::string name = "Kestrova Van Torel Checks";
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name;
  tk::TRegistry registry(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
  registry.OpenKey(key, true);
  registry.WriteString("Publisher", "Someone else");
  registry.WriteString("UninstallString", "old");
  registry.CloseKey();

  Register_Uninstall(name, name + " v5.0", folder + "VanTorel.exe", folder + "Uninstall.exe");
  Register_Uninstall(name, name + " v5.0", folder + "VanTorel.exe", folder + "Uninstall.exe");
  // OpenKeyReadOnly opens a key that DeleteKey at the end will remove.
  Check(registry.OpenKeyReadOnly(key), "the uninstall key exists");
  CheckEqual(registry.ReadString("DisplayIcon").value_or("<none>"), folder + "VanTorel.exe", "DisplayIcon");
  CheckEqual(registry.ReadString("DisplayName").value_or("<none>"), "Kestrova Van Torel Checks v5.0", "DisplayName");
  CheckEqual(registry.ReadString("UninstallString").value_or("<none>"), "\"" + folder + "Uninstall.exe\"",
             "UninstallString is quoted");
  CheckEqual(registry.ReadString("Publisher").value_or("<none>"), "Someone else", "a foreign value stays");
  CheckEqual(Joined(registry.GetValueNames()), "DisplayIcon, DisplayName, Publisher, UninstallString",
             "no other value is written");
  registry.CloseKey();
  registry.DeleteKey(key);
}

// Sets up leftovers, runs Register_ProjectFiles, then checks every value and subkey under HKCR and
// the user's FileExts entry.
void CheckProjectFiles(const std::string& work) {
  const std::string folder = work + "Product Folder\\";
  const std::string fileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.vtproj";
  // What an older version and the user left behind.
  tk::TRegistry classes(HKEY_CLASSES_ROOT, KEY_ALL_ACCESS);
  // No key is open yet, so this path is taken from the root and creates .vtproj along with the old
  // subkey.
  classes.OpenKey(".vtproj\\OldVersionKey", true);
  classes.WriteString("", "old");
  // The leading backslash goes back from the open subkey to .vtproj itself.
  classes.OpenKey("\\.vtproj", true);
  classes.WriteString("Stale", "old");
  tk::TRegistry user(HKEY_CURRENT_USER, KEY_ALL_ACCESS);
  user.OpenKey(fileExts + "\\UserChoice", true);
  user.WriteString("Progid", "SomeOtherEditor");
  user.CloseKey();
  classes.CloseKey();

  // Must remove the old subkey, the Stale value and the user's UserChoice key.
  Register_ProjectFiles(folder);

  Check(classes.OpenKeyReadOnly(".vtproj"), "HKCR\\.vtproj exists");
  // The default value has the empty name, which sorts first, so the joined text starts with ", ".
  CheckEqual(Joined(classes.GetValueNames()), ", Content Type, PerceivedType", ".vtproj has exactly three values");
  CheckEqual(classes.ReadString("").value_or("<none>"), "vtprojfile", ".vtproj (default)");
  CheckEqual(classes.ReadString("PerceivedType").value_or("<none>"), "KS VanTorel Project File", "PerceivedType");
  CheckEqual(classes.ReadString("Content Type").value_or("<none>"), "document/vtproj", "Content Type");
  CheckEqual(Joined(classes.GetKeyNames()), "OpenWithList, OpenWithProgIds",
             ".vtproj has its two subkeys, the old one gone");
  Check(classes.OpenKeyReadOnly("\\.vtproj\\OpenWithList\\ehshell.exe") && classes.GetValueNames().empty(),
        "OpenWithList\\ehshell.exe is an empty key");
  // The value must be a single zero byte read as binary data.
  Check(classes.OpenKeyReadOnly("\\.vtproj\\OpenWithProgIds") &&
            classes.ReadBinaryData("vtprojfile") == std::vector<std::uint8_t>{0},
        "OpenWithProgIds\\vtprojfile is one zero byte, binary");
  Check(classes.OpenKeyReadOnly("\\vtprojfile\\shell\\open\\command"), "the open command's key exists");
  // The executable's path is quoted and followed by a quoted "%1".
  CheckEqual(classes.ReadString("").value_or("<none>"), "\"" + folder + "VanTorel.exe\" \"%1\"", "open command");
  Check(classes.OpenKeyReadOnly("\\vtprojfile\\defaulticon"), "the icon's key exists");
  CheckEqual(classes.ReadString("").value_or("<none>"), folder + "VTIcons.dll,0", "default icon");

  Check(user.OpenKeyReadOnly(fileExts), "the user's FileExts\\.vtproj exists");
  // UserChoice has been removed and only OpenWithProgids remains.
  CheckEqual(Joined(user.GetKeyNames()), "OpenWithProgids", "the user's choice is gone, OpenWithProgids alone");
  Check(user.OpenKeyReadOnly("\\" + fileExts + "\\OpenWithProgids") &&
            user.ReadBinaryData("vtprojfile") == std::vector<std::uint8_t>{0} &&
            user.ValueType("vtprojfile") == REG_BINARY,
        "FileExts OpenWithProgids\\vtprojfile is one zero byte");

  // The prefix is shared with the later cases: leave no trace of the check.
  classes.CloseKey();
  user.CloseKey();
  classes.DeleteKey(".vtproj");
  classes.DeleteKey("vtprojfile");
  user.DeleteKey(fileExts);
  Check(!classes.KeyExists(".vtproj") && !classes.KeyExists("vtprojfile"), "the check's keys are removed again");
}

// Profile files may be written in either the ANSI code page or UTF-16.
bool HoldsText(const std::string& bytes, const std::string& text) {
  // The first test covers ANSI text.
  if (bytes.find(text) != std::string::npos) return true;
  // Otherwise the bytes are read as UTF-16, half as many characters as bytes, with an odd last
  // byte dropped. They are then narrowed and searched, so a leading byte-order mark does not block
  // the match.
  std::wstring wide(bytes.size() / 2, L'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  return tk::Narrow(wide).find(text) != std::string::npos;
}

// Sets icon index 1 on a new folder, then checks the HRESULT, the desktop.ini text and the
// folder's attributes.
void CheckFolderIcon(const std::string& work) {
  const std::string folder = work + "Icon Folder\\";
  ForceFolderPath(folder);
  const long result = SetFolderIcon(folder, folder + "VTIcons.dll", 1);
  const std::string ini = ReadFile(folder + "desktop.ini");
  Check(result == S_OK, "SetFolderIcon gives S_OK (" + std::to_string(result) + ")");
  Check(HoldsText(ini, "VTIcons.dll"), "desktop.ini names the icon file");
  const DWORD attributes = ::GetFileAttributesW(tk::Widen(folder).c_str());
  Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)),
        "the folder is marked, so that the shell reads its desktop.ini");

  const std::string missing = work + "No Such Folder\\";
  // The folder does not exist, so the call must fail without creating it.
  const long failed = SetFolderIcon(missing, missing + "VTIcons.dll", 1);
  Check(failed != S_OK && !IsFolder(missing),
        "a missing folder fails silently and is not created (" + std::to_string(failed) + ")");
}

// Each call's effect is judged only by the product folder's file list staying the same and by no
// folder being created.
void CheckShellVerb(const std::string& work) {
  const std::string folder = work + "Product Folder\\";
  const std::set<std::string> before = FilesIn(folder);
  // The loaded text is logged for reference only.
  Say("       shell string 5386: \"" + LoadShellString(5386) + "\"");
  InvokeShellVerbByCaption(folder, "VanTorel.exe", "No Such Verb &Anywhere");
  Check(FilesIn(folder) == before, "a caption matching no verb does nothing");
  InvokeShellVerbByCaption(folder, "VanTorel.exe", "");
  Check(FilesIn(folder) == before, "an empty caption does nothing");
  InvokeShellVerb(work + "No Such Folder\\", "VanTorel.exe", 5386);
  InvokeShellVerb(folder, "NoSuchFile.exe", 5386);
  Check(!IsFolder(work + "No Such Folder"), "an unknown folder or file ends silently");
}

// Unlike SaveResourceToFile, SaveResourceToNewFile replaces a read-only file or an empty folder at
// the name. It fails on a folder that still holds something and leaves that folder in place.
void CheckTemporaryArchive(const std::string& work) {
  const std::vector<char> resource = ResourceBytes("DESC_EN");
  const std::string bytes(resource.begin(), resource.end());
  const std::string name = work + "Setup_files.zip";

  WriteFile(name, "old contents, longer than nothing");
  ::SetFileAttributesW(tk::Widen(name).c_str(), FILE_ATTRIBUTE_READONLY);
  SaveResourceToNewFile("DESC_EN", name);
  Check(ReadFile(name) == bytes, "a read-only file at the name is replaced by the resource");

  ::DeleteFileW(tk::Widen(name).c_str());
  ::CreateDirectoryW(tk::Widen(name).c_str(), nullptr);
  SaveResourceToNewFile("DESC_EN", name);
  Check(!IsFolder(name) && ReadFile(name) == bytes, "an empty folder at the name is replaced");

  ::DeleteFileW(tk::Widen(name).c_str());
  ForceFolderPath(name + "\\inner");
  const std::string error = ErrorOf([&] { SaveResourceToNewFile("DESC_EN", name); });
  // The folder and its inner folder must both remain, and the message must start with the quoted
  // path.
  Check(error.rfind("Cannot create file \"" + name + "\".", 0) == 0 && IsFolder(name + "\\inner"),
        "a folder with contents stays and the write fails: " + error);
  ::RemoveDirectoryW(tk::Widen(name + "\\inner").c_str());
  ::RemoveDirectoryW(tk::Widen(name).c_str());

  // A link planted at the name: the link goes, its target stays untouched.
  const std::string victim = work + "victim.txt";
  WriteFile(victim, "precious");
  // Creating the link can fail without the needed privilege. The case is then logged with the
  // error code and skipped.
  if (::CreateSymbolicLinkW(tk::Widen(name).c_str(), tk::Widen(victim).c_str(), 0)) {
    SaveResourceToNewFile("DESC_EN", name);
    const DWORD attributes = ::GetFileAttributesW(tk::Widen(name).c_str());
    Check(ReadFile(victim) == "precious", "a planted link's target is not written through");
    // The name must now hold a plain file, not a reparse point, and that file must contain the
    // resource.
    Check(attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              ReadFile(name) == bytes,
          "the name now holds a plain file with the resource");
  } else {
    Say("       no symbolic links here (" + std::to_string(::GetLastError()) + "); the link case is passed over");
  }
  ::DeleteFileW(tk::Widen(name).c_str());
  // Asks for a resource that does not exist.
  CheckEqual(ErrorOf([&] { SaveResourceToNewFile("NO_SUCH", name); }), "Resource NO_SUCH not found",
             "missing payload resource");
  // No file may remain, so a missing resource leaves nothing at the name.
  Check(!Exists(name), "and no file is left");
}

// Each toolkit error type maps to its own class name, and any other exception maps to "Exception".
void CheckErrorClassNames() {
  CheckEqual(tk::ErrorClassName(tk::ERegistryException("x")), "ERegistryException", "registry error's class");
  CheckEqual(tk::ErrorClassName(tk::EInOutError("C:\\x", ERROR_ACCESS_DENIED)), "EInOutError", "I/O error's class");
  CheckEqual(tk::ErrorClassName(tk::EOleError(static_cast<long>(E_NOINTERFACE))), "EOleError", "COM error's class");
  CheckEqual(tk::ErrorClassName(std::runtime_error("x")), "Exception", "other errors' class");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The process CheckTerminate ends. After a 30-second sleep it returns 3, a code that differs
  // from the 0 the check expects.
  if (argc >= 2 && std::wstring(argv[1]) == L"--idle") {
    ::Sleep(30000);
    return 3;
  }
  // Without "--work DIR" the program prints its usage and exits with code 2.
  if (argc < 3 || std::wstring(argv[1]) != L"--work") {
    Say("usage: vt_setup_checks --work DIR");
    return 2;
  }
  // Every check builds paths by appending to this value, so it must end in a backslash.
  const std::string work = tk::Narrow(argv[2]) + "\\";
  ForceFolderPath(work);
  tk::Application.Initialize();

  // The order matters: CheckRelativeRegistryPaths reuses the key CheckRegistryAndIni removed, and
  // CheckShellVerb needs the executable that CheckShortcuts wrote.
  CheckAdministrator();
  CheckTerminate(work);
  CheckResources(work);
  CheckFolders(work);
  CheckSpecialFolders();
  CheckDelay();
  CheckRegistryAndIni(work);
  CheckRelativeRegistryPaths();
  CheckErrorClassNames();
  CheckTemporaryArchive(work);
  CheckShortcuts(work);
  CheckUninstallEntry();
  CheckProjectFiles(work);
  CheckFolderIcon(work);
  CheckShellVerb(work);
  checks::CheckProductLaunch(work);

  tk::Application.Shutdown();
  // The exit code comes from the accumulated check results.
  return checks::Verdict();
}
