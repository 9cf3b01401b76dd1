// The setup program's system helpers and toolkit objects, run for real under Wine: the
// parts that need Windows (tokens, processes, resources, folders, registry, INI files,
// waiting with messages). Built from the same library and resources as the setup program,
// with the shipped program's switches (none).
//
//   vt_setup_checks --work DIR      exit code 0 when every check held
//   vt_setup_checks --idle          a process for the termination checks to end
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "AdditionalFunctionsUnit.h"
#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/IniFile.h"
#include "toolkit/Registry.h"
#include "toolkit/Text.h"
#include "toolkit/Timer.h"

namespace {

int failures = 0;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void Check(bool ok, const std::string& what) {
  if (!ok) ++failures;
  Say(std::string(ok ? "[OK  ] " : "[FAIL] ") + what);
}

void CheckEqual(const std::string& actual, const std::string& expected, const std::string& what) {
  Check(actual == expected, what + " = \"" + actual + "\"" + (actual == expected ? "" : ", expected \"" + expected + "\""));
}

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(tk::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(tk::Widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(tk::Widen(path).c_str(), std::ios::binary);
  out << data;
}

tk::UniqueKernelHandle StartIdle(const std::wstring& exe) {
  std::wstring commandLine = L"\"" + exe + L"\" --idle";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
    return {};
  }
  const tk::UniqueKernelHandle thread(info.hThread);
  return tk::UniqueKernelHandle(info.hProcess);
}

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

  TerminateProcessesByExeName("nobody.exe");
  Check(::WaitForSingleObject(a.get(), 300) == WAIT_TIMEOUT, "TerminateProcessesByExeName: no match, nothing ends");

  TerminateProcessesByExeName("VICTIM.exe");
  DWORD codeA = 259;
  DWORD codeB = 259;
  const bool endedA = ::WaitForSingleObject(a.get(), 5000) == WAIT_OBJECT_0;
  const bool endedB = ::WaitForSingleObject(b.get(), 5000) == WAIT_OBJECT_0;
  ::GetExitCodeProcess(a.get(), &codeA);
  ::GetExitCodeProcess(b.get(), &codeB);
  Check(endedA && endedB && codeA == 0 && codeB == 0,
        "TerminateProcessesByExeName: both matches ended with exit code 0 (" + std::to_string(codeA) + ", " +
            std::to_string(codeB) + ")");
  for (HANDLE h : {a.get(), b.get()}) {
    if (h && ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) ::TerminateProcess(h, 9);
  }
}

void CheckResources(const std::string& work) {
  const std::string file = work + "Description.txt";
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
  Check(std::string(license.begin(), license.begin() + 5) == "{\\rtf", "RU_LIS is rich text");

  CheckEqual(ErrorOf([] { SaveResourceToFile("NO_SUCH", "C:\\x.bin"); }), "Resource NO_SUCH not found",
             "missing resource");
  const std::string error = ErrorOf([&] { SaveResourceToFile("DESC_EN", work + "missing\\folder\\x.txt"); });
  Check(error.rfind("Cannot create file \"" + work + "missing\\folder\\x.txt\".", 0) == 0,
        "file that cannot be created: " + error);
}

void CheckFolders(const std::string& work) {
  const std::string base = work + "force\\";
  ::CreateDirectoryW(tk::Widen(base).c_str(), nullptr);
  ::CreateDirectoryW(tk::Widen(base + "A").c_str(), nullptr);
  ForceFolderPath(base + "A\\B\\C");
  Check(IsFolder(base + "A\\B") && IsFolder(base + "A\\B\\C"), "ForceFolderPath creates B, then C");

  WriteFile(base + "file", "not a folder");
  ForceFolderPath(base + "file\\sub\\deeper");
  Check(!IsFolder(base + "file\\sub"), "ForceFolderPath stops at the first folder it cannot create");

  ForceFolderPath("");
  Check(true, "ForceFolderPath of an empty path does nothing");

  const std::string longFolder = base + "A Rather Long Folder Name";
  ForceFolderPath(longFolder + "\\Inner Folder");
  wchar_t shortPath[MAX_PATH] = {};
  ::GetShortPathNameW(tk::Widen(longFolder + "\\Inner Folder").c_str(), shortPath, MAX_PATH);
  const std::string shortForm = tk::Narrow(shortPath);
  Say("       short form: " + shortForm);
  CheckEqual(GetLongPathForm(shortForm), longFolder + "\\Inner Folder", "GetLongPathForm of the 8.3 form");
  CheckEqual(GetLongPathForm(longFolder + "\\NOTHERE~1\\x"), longFolder + "\\NOTHERE~1\\x",
             "GetLongPathForm keeps components that do not exist");
  CheckEqual(GetLongPathForm(base + "A\\"), base + "A", "GetLongPathForm has no trailing backslash");
}

void CheckSpecialFolders() {
  const std::string temp = GetTempFolder();
  Check(!temp.empty() && temp.back() == '\\', "GetTempFolder ends with a backslash: " + temp);
  const std::string kind33 = SpecialFolderPath(33);
  Check(kind33.size() > 3 && kind33.back() == '\\' && kind33[kind33.size() - 2] != '\\',
        "kind 33 ends with exactly one backslash: " + kind33);
  CheckEqual(kind33, GetLongPathForm(temp) + "\\", "kind 33 is the long form of the temporary folder");

  wchar_t programFiles[MAX_PATH] = {};
  ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  CheckEqual(SpecialFolderPath(3), tk::Narrow(programFiles) + "\\", "kind 3 is Program Files");
  int resolved = 0;
  for (int kind = 0; kind <= 32; ++kind) {
    const std::string path = SpecialFolderPath(static_cast<std::uint8_t>(kind));
    if (path.size() > 1 && path.back() == '\\') ++resolved;
  }
  Say("       " + std::to_string(resolved) + " of the 33 shell kinds resolve in this prefix");
  Check(resolved >= 30, "the shell kinds give folders with their backslash");
  CheckEqual(SpecialFolderPath(34), "", "kind 34 gives the empty text");
  CheckEqual(ShellFolderPath(0x00FE), "\\", "a CSIDL the system cannot resolve gives a backslash");
}

void CheckDelay() {
  int ticks = 0;
  tk::TTimer timer(40);
  timer.OnTimer = [&] { ++ticks; };
  timer.SetEnabled(true);
  const ULONGLONG start = ::GetTickCount64();
  DelayWithMessages(200);
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  timer.SetEnabled(false);
  Check(elapsed >= 190 && elapsed < 1500, "DelayWithMessages(200) waited " + std::to_string(elapsed) + " ms");
  Check(ticks >= 2, "timers ran during the wait (" + std::to_string(ticks) + " ticks)");
  const ULONGLONG before = ::GetTickCount64();
  DelayWithMessages(0);
  DelayWithMessages(-5);
  Check(::GetTickCount64() - before < 50, "a delay of 0 or less returns at once");
}

void CheckRegistryAndIni(const std::string& work) {
  tk::TRegistry registry(HKEY_CURRENT_USER);
  const std::string key = "Software\\Kestrova\\VanTorelSetupChecks";
  Check(registry.OpenKey(key, true), "TRegistry creates a key");
  registry.WriteString("Name", "Ван Торел");
  registry.WriteInteger("Number", 1234);
  CheckEqual(registry.ReadString("Name").value_or("<none>"), "Ван Торел", "TRegistry string round trip");
  Check(registry.ReadInteger("Number").value_or(0) == 1234, "TRegistry integer round trip");
  registry.CloseKey();
  Check(registry.DeleteKey(key) && !registry.KeyExists(key), "TRegistry deletes the key");

  const std::string iniPath = work + "VanTorelOptions.vto";
  tk::TIniFile ini(iniPath);
  ini.WriteInteger("Options", "Language", 1);
  ini.WriteString("Update", "Version", "5,0");
  Check(ini.ReadInteger("Options", "Language", -1) == 1, "TIniFile integer round trip");
  CheckEqual(ini.ReadString("Update", "Version", ""), "5,0", "TIniFile string round trip");
  const std::string bad = work + "no\\such\\folder\\x.vto";
  CheckEqual(ErrorOf([&] { tk::TIniFile(bad).WriteInteger("Options", "Language", 0); }), "Unable to write to " + bad,
             "TIniFile error");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"--idle") {
    ::Sleep(30000);
    return 3;
  }
  if (argc < 3 || std::wstring(argv[1]) != L"--work") {
    Say("usage: vt_setup_checks --work DIR");
    return 2;
  }
  const std::string work = tk::Narrow(argv[2]) + "\\";
  ForceFolderPath(work);
  tk::Application.Initialize();

  CheckAdministrator();
  CheckTerminate(work);
  CheckResources(work);
  CheckFolders(work);
  CheckSpecialFolders();
  CheckDelay();
  CheckRegistryAndIni(work);

  tk::Application.Shutdown();
  Say(failures == 0 ? "all checks held" : std::to_string(failures) + " checks failed");
  return failures == 0 ? 0 : 1;
}
