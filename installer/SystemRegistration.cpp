#include "SystemRegistration.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdint>
#include <vector>

#include "AdditionalFunctionsRules.h"
#include "Handles.h"
#include "SystemLibrary.h"
#include "toolkit/Com.h"
#include "toolkit/Errors.h"
#include "toolkit/Registry.h"
#include "toolkit/ResourceIds.h"
#include "toolkit/Text.h"

namespace {

constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr std::string_view kFileExtsKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.vtproj\\";

// The shell's published folder-settings record. Only the icon fields are filled; the
// rest stays zero. 60 bytes in a 32-bit process, as the shell checks.
struct TFolderCustomSettings {
  DWORD Size;
  DWORD Mask;
  void* ViewId;
  wchar_t* WebViewTemplate;
  DWORD WebViewTemplateLength;
  wchar_t* WebViewTemplateVersion;
  wchar_t* InfoTip;
  DWORD InfoTipLength;
  CLSID* ClassId;
  DWORD Flags;
  wchar_t* IconFile;
  DWORD IconFileLength;
  int IconIndex;
  wchar_t* Logo;
  DWORD LogoLength;
};
static_assert(sizeof(void*) != 4 || sizeof(TFolderCustomSettings) == 60);

constexpr DWORD kCustomSettingsIconFile = 0x10;  // FCSM_ICONFILE
constexpr DWORD kCustomSettingsForceWrite = 2;   // FCS_FORCEWRITE
constexpr WORD kSetFolderCustomSettingsOrdinal = 709;

using TSetFolderCustomSettings = HRESULT(WINAPI*)(TFolderCustomSettings*, const wchar_t*, DWORD);

void WriteLineToStdout(const std::string& line) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\r\n";
  DWORD written = 0;
  ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void Register_Uninstall(std::string_view programName, std::string_view displayName, std::string_view displayIcon,
                        std::string_view uninstallerPath) {
  tk::TRegistry registry(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS);
  // Whether these open is not looked at: writing into a key that is not open raises the
  // registry error that names the value.
  registry.OpenKey(kUninstallKey, true);
  registry.CreateKey(programName);
  registry.OpenKey(programName, true);
  registry.WriteString("DisplayIcon", displayIcon);
  registry.WriteString("DisplayName", displayName);
  registry.WriteString("UninstallString", rules::QuotedPath(uninstallerPath));
}

void Register_ProjectFiles(std::string_view installationFolder) {
  const std::string folder(installationFolder);
  const std::vector<std::uint8_t> zeroByte = {0};
  try {
    {
      tk::TRegistry registry(HKEY_CLASSES_ROOT, KEY_ALL_ACCESS);
      // Whatever an older version registered under the extension goes with it.
      registry.DeleteKey("\\.vtproj\\");
      if (registry.OpenKey("\\.vtproj\\", true)) {
        registry.WriteString("", "vtprojfile");
        registry.WriteString("PerceivedType", "KS VanTorel Project File");
        registry.WriteString("Content Type", "document/vtproj");
      }
      registry.OpenKey("\\.vtproj\\OpenWithList\\ehshell.exe\\", true);
      if (registry.OpenKey("\\.vtproj\\OpenWithProgIds\\", true)) registry.WriteBinaryData("vtprojfile", zeroByte);
      if (registry.OpenKey("\\vtprojfile\\shell\\open\\command\\", true)) {
        registry.WriteString("", rules::ProjectOpenCommand(folder));
      }
      if (registry.OpenKey("\\vtprojfile\\defaulticon\\", true)) registry.WriteString("", folder + "VTIcons.dll,0");

      // The user's own choice of program for the extension would hide the new one.
      registry.SetRootKey(HKEY_CURRENT_USER);
      registry.DeleteKey(kFileExtsKey);
      if (registry.OpenKey(std::string(kFileExtsKey) + "OpenWithProgids\\", true)) {
        registry.WriteBinaryData("vtprojfile", zeroByte);
      }
    }
    ::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  } catch (const std::exception& error) {
    WriteLineToStdout(tk::ErrorClassName(error) + ": " + error.what());
  } catch (...) {
    WriteLineToStdout("Exception: " + tk::FormatResourceString(IDS_UNKNOWN_ERROR, {}));
  }
}

long SetFolderIcon(std::string_view folder, std::string_view iconFile, int iconIndex) {
  const tk::UniqueModule shell(tk::LoadSystemLibrary(L"shell32.dll"));
  if (!shell) return HRESULT_FROM_WIN32(::GetLastError());
  // Exported by number only on the older systems, so it is looked up by number everywhere.
  const FARPROC found = ::GetProcAddress(
      shell.get(), reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(kSetFolderCustomSettingsOrdinal)));
  if (!found) return HRESULT_FROM_WIN32(::GetLastError());
  // Through the generic function type, which the compiler lets become any other.
  const auto setCustomSettings =
      reinterpret_cast<TSetFolderCustomSettings>(reinterpret_cast<void (*)()>(found));

  std::wstring icon = tk::Widen(iconFile);
  TFolderCustomSettings settings{};
  settings.Size = sizeof(settings);
  settings.Mask = kCustomSettingsIconFile;
  settings.IconFile = icon.data();
  settings.IconFileLength = 0;
  settings.IconIndex = iconIndex;
  const std::wstring wideFolder = tk::Widen(folder);
  // The settings go to desktop.ini through the profile-file calls, which write a new file
  // in the ANSI code page: a folder path beyond it (Cyrillic on a Western system) would
  // be stored as question marks. A file that starts out as UTF-16 is kept in UTF-16.
  {
    const std::wstring desktopIni = tk::Widen(rules::IncludeTrailingBackslash(folder) + "desktop.ini");
    const tk::UniqueFileHandle created(::CreateFileW(desktopIni.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, nullptr));
    if (created) {
      static constexpr unsigned char kUtf16Mark[] = {0xFF, 0xFE};
      DWORD written = 0;
      ::WriteFile(created.get(), kUtf16Mark, sizeof(kUtf16Mark), &written, nullptr);
    }
  }
  const HRESULT result = setCustomSettings(&settings, wideFolder.c_str(), kCustomSettingsForceWrite);
  // Explorer reads a folder's desktop.ini only while the folder is marked read-only or
  // system. The shell marks it as it writes the settings, but not every shell does.
  if (SUCCEEDED(result)) ::PathMakeSystemFolderW(wideFolder.c_str());
  return result;
}

std::string LoadShellString(unsigned id) {
  const tk::UniqueModule shell(tk::LoadSystemLibrary(L"shell32.dll"));
  if (!shell) return {};
  wchar_t buffer[256] = {};
  const int length = ::LoadStringW(shell.get(), id, buffer, 256);
  return length > 0 ? tk::Narrow(std::wstring_view(buffer, static_cast<std::size_t>(length))) : std::string();
}

void InvokeShellVerb(std::string_view folder, std::string_view fileName, unsigned captionId) {
  InvokeShellVerbByCaption(folder, fileName, LoadShellString(captionId));
}

void InvokeShellVerbByCaption(std::string_view folder, std::string_view fileName, std::string_view caption) {
  // Without the caption the system has no such verb; an empty caption would otherwise
  // match the nameless separators of the verb list.
  if (caption.empty()) return;
  try {
    const tk::TAutoObject shell = tk::TAutoObject::Create("Shell.Application");
    tk::TVariant folderName(folder);
    tk::TVariant folderResult;
    shell.Call("NameSpace", folderName, folderResult);
    const tk::TAutoObject folderObject = tk::TAutoObject::FromResult(folderResult);
    tk::TVariant itemName(fileName);
    tk::TVariant itemResult;
    folderObject.Call("ParseName", itemName, itemResult);
    const tk::TAutoObject item = tk::TAutoObject::FromResult(itemResult);
    tk::TVariant verbsResult;
    item.Call("Verbs", verbsResult);
    const tk::TAutoObject verbs = tk::TAutoObject::FromResult(verbsResult);
    tk::TVariant countResult;
    verbs.Call("Count", countResult);
    const std::int32_t count = countResult.AsInteger();
    // Every verb of that caption is carried out, not only the first.
    for (std::int32_t i = 0; i < count; ++i) {
      tk::TVariant index(i);
      tk::TVariant verbResult;
      verbs.Call("Item", index, verbResult);
      const tk::TAutoObject verb = tk::TAutoObject::FromResult(verbResult);
      tk::TVariant name;
      verb.Call("Name", name);
      if (!rules::SameTextAsciiLetters(name.AsText(), caption)) continue;
      tk::TVariant done;
      verb.Call("DoIt", done);
    }
  } catch (const std::exception&) {
    // The pin is a convenience: a shell that cannot do it leaves the installation as it is.
  }
}
