// What the installation cases share: the system read back from outside the program, the
// wizard walked to the progress page, and the checks of a finished installation.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "Cases.h"
#include "ControlIds.h"
#include "Handles.h"
#include "InstallSteps.h"
#include "InstallTexts.h"
#include "Steps.h"

namespace e2e {

// --- Reading the system back ------------------------------------------------------------

std::wstring FolderOf(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // Returns an empty string when the shell cannot resolve the folder; callers append their
  // subpaths to whatever comes back.
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

std::wstring TempFolder() {
  // GetTempPathW may give an 8.3 short form and ends with a backslash. The long form makes the
  // path read like the folder's real name; when conversion fails, the short form is returned as
  // is.
  wchar_t shortPath[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, shortPath);
  wchar_t path[MAX_PATH] = {};
  if (!::GetLongPathNameW(shortPath, path, MAX_PATH)) return shortPath;
  return path;
}

// True for files and folders alike, and false for any path whose attributes cannot be read.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Collects only files, not folders, and only at this one level. A missing folder or a pattern with
// no match gives an empty set. The set keeps names sorted, so callers can compare it with an
// expected set directly.
std::set<std::wstring> FilesIn(const std::wstring& folder, const std::wstring& pattern) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((folder + L"\\" + pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.insert(data.cFileName);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

void RemoveTree(const std::wstring& path) {
  // Works depth-first, removing children before the folder itself. Every failure is ignored, so a
  // missing path does nothing.
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      // Read-only or system attributes make DeleteFileW and RemoveDirectoryW refuse. The installed
      // folder is marked that way for its icon, and Reinstall leaves a read-only shortcut behind.
      const std::wstring child = path + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(path.c_str());
}

std::uint32_t Crc32(const std::string& data) {
  // Built once as a function-local static: entry i is byte i run through eight shift steps of the
  // reflected polynomial.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Starts at all ones and inverts at the end, so an empty input gives 0. The result is compared
  // with the manifest's hexadecimal crc field.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : data) crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string ReadBinary(const std::wstring& path) {
  // Write sharing lets a file be read while another process still holds it open for writing. A
  // file that cannot be opened yields an empty string, just like an empty file, which is why
  // CheckPayloadFiles also calls Exists.
  const tk::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  std::string data;
  char buffer[1 << 16];
  // Reads 64 KiB at a time until a read returns no bytes or fails.
  DWORD got = 0;
  while (::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

// The file's modification time as local "YYYY-MM-DD HH:MM:SS", the way a ZIP entry keeps it.
std::string LocalModificationTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // "?" can never equal a manifest time, so an unreadable file fails its check.
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return "?";
  FILETIME local{};
  // The UTC write time is turned into local time before formatting, to match the local time a ZIP
  // entry records.
  SYSTEMTIME time{};
  ::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  ::FileTimeToSystemTime(&local, &time);
  char text[32];
  // Zero-padded fields let the text be compared with the manifest as a plain string.
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

// Each line holds tab-separated fields: relative path, "D" for a folder (anything else means a
// file), decimal size, hexadecimal CRC and time. For example, "Help.exe", "F", "512", "1a2b" gives
// a 512-byte file with CRC 0x1a2b. Lines with fewer than five fields are skipped, and extra fields
// are ignored.
std::vector<ManifestEntry> ReadManifest(const std::wstring& path) {
  std::vector<ManifestEntry> entries;
  std::istringstream lines(ReadAll(path));
  std::string line;
  while (std::getline(lines, line)) {
    // Strips the carriage return of CRLF files so the last field compares cleanly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    if (fields.size() < 5) continue;
    ManifestEntry entry;
    entry.path = Widen(fields[0]);
    entry.folder = fields[1] == "D";
    // A non-numeric size or CRC makes std::stoull or std::stoul throw std::invalid_argument out of
    // this function.
    entry.size = std::stoull(fields[2]);
    entry.crc = static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16));
    entry.time = fields[4];
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Releases the interface through ComRelease when the pointer leaves scope, including on the early
// returns in ReadLink.
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// Returns nullopt when the shell-link object cannot be created or the file does not load as a
// shortcut. COM must already be initialised on this thread for CoCreateInstance to succeed.
std::optional<LinkFields> ReadLink(const std::wstring& path) {
  IShellLinkW* rawLink = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink)))) {
    return std::nullopt;
  }
  const ComPtr<IShellLinkW> link(rawLink);
  IPersistFile* rawFile = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return std::nullopt;
  const ComPtr<IPersistFile> file(rawFile);
  if (FAILED(file->Load(path.c_str(), STGM_READ))) return std::nullopt;
  LinkFields fields;
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH returns the target as stored, without expanding environment strings. The getters'
  // results are not checked; the buffer is cleared before each call, so a getter that writes
  // nothing leaves an empty field.
  link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
  fields.target = text;
  text[0] = 0;
  link->GetArguments(text, MAX_PATH * 2);
  fields.arguments = text;
  text[0] = 0;
  link->GetWorkingDirectory(text, MAX_PATH * 2);
  fields.workingFolder = text;
  text[0] = 0;
  link->GetDescription(text, MAX_PATH * 2);
  fields.description = text;
  return fields;
}

// Lowers each character through towlower; used only to compare paths, which Windows treats without
// regard to letter case.
std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t ch) { return static_cast<wchar_t>(::towlower(ch)); });
  return text;
}

void CheckLink(CaseContext& c, const std::wstring& linkPath, const std::wstring& target, const std::wstring& working,
               const std::wstring& description) {
  // The label is the file name after the last backslash. With no backslash, npos + 1 wraps to 0
  // and the whole path is used.
  const std::string where = Narrow(linkPath.substr(linkPath.find_last_of(L'\\') + 1));
  const auto fields = ReadLink(linkPath);
  if (!c.report.Check(fields.has_value(), where + " exists and reads as a shortcut")) return;
  // The shell may store the target path in another letter case; Windows paths ignore it.
  c.report.Check(Lower(fields->target) == Lower(target),
                 where + " target " + Narrow(fields->target) + " (want " + Narrow(target) + ")");
  c.report.Check(Lower(fields->workingFolder) == Lower(working),
                 where + " working folder " + Narrow(fields->workingFolder) + " (want " + Narrow(working) + ")");
  // The description is compared exactly, letter case included, unlike the two paths.
  c.report.Equal(fields->description, description, where + " description");
  c.report.Check(fields->arguments.empty(), where + " has no arguments");
}

// Returns nullopt when the key cannot be opened for reading, and an empty map when it has no
// values. The default value appears under the empty name.
std::optional<std::map<std::wstring, RegValue>> ReadValues(HKEY root, const std::wstring& path) {
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return std::nullopt;
  const tk::UniqueRegKey key(raw);
  std::map<std::wstring, RegValue> values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    BYTE data[2048];
    DWORD dataLength = sizeof(data);
    DWORD type = 0;
    // Enumeration stops at the first non-success, normally ERROR_NO_MORE_ITEMS after the last
    // value.
    if (::RegEnumValueW(key.get(), index, name, &nameLength, nullptr, &type, data, &dataLength) != ERROR_SUCCESS) break;
    // nameLength comes back without the terminator, so the map key is exactly the name; the data
    // keeps its raw bytes at their stored length.
    values[std::wstring(name, nameLength)] = {type, std::string(reinterpret_cast<const char*>(data), dataLength)};
  }
  return values;
}

// A missing key and a key without subkeys both give an empty set.
std::set<std::wstring> Subkeys(HKEY root, const std::wstring& path) {
  std::set<std::wstring> names;
  HKEY raw = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return names;
  const tk::UniqueRegKey key(raw);
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD length = 256;
    if (::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(std::wstring(name, length));
  }
  return names;
}

// Reads the bytes as UTF-16 and drops trailing NULs. For example, "ab" stored as six bytes becomes
// 'a', 'b', NUL and then "ab". An odd last byte is left out.
std::wstring AsText(const RegValue& value) {
  std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value.bytes.data(), text.size() * sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

void CheckString(CaseContext& c, const std::map<std::wstring, RegValue>& values, const std::wstring& name,
                 const std::wstring& expected, const std::string& where) {
  const auto found = values.find(name);
  const std::string label = where + " " + (name.empty() ? std::string("(default)") : Narrow(name));
  if (!c.report.Check(found != values.end(), label + " is present")) return;
  // Only REG_SZ passes; a REG_EXPAND_SZ holding the right text still fails here.
  c.report.Check(found->second.type == REG_SZ, label + " is a string");
  c.report.Equal(AsText(found->second), expected, label);
}

// Passes only when the key holds exactly one value, vtprojfile, of type REG_BINARY with the single
// byte 00.
void CheckZeroByte(CaseContext& c, HKEY root, const std::wstring& path, const std::string& where) {
  const auto values = ReadValues(root, path);
  if (!c.report.Check(values.has_value(), where + " exists")) return;
  const auto found = values->find(L"vtprojfile");
  c.report.Check(found != values->end() && found->second.type == REG_BINARY && found->second.bytes == std::string(1, '\0'),
                 where + " vtprojfile = binary 00");
  c.report.Check(values->size() == 1, where + " holds that value only");
}

void WriteRegString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  HKEY raw = nullptr;
  // RegCreateKeyExW also creates any missing keys along the path.
  if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) != ERROR_SUCCESS) {
    throw Timeout{"cannot create " + Narrow(path)};
  }
  // The size counts the terminating NUL, so "stale" is written as (5 + 1) * 2 = 12 bytes. An empty
  // name writes the key's default value.
  const tk::UniqueRegKey key(raw);
  ::RegSetValueExW(key.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(value.c_str()), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

std::wstring IniValue(const std::wstring& file, const wchar_t* section, const wchar_t* key) {
  // The "<missing>" default tells an absent key from an empty one. Values longer than 255
  // characters are cut.
  wchar_t text[256] = {};
  ::GetPrivateProfileStringW(section, key, L"<missing>", text, 256, file.c_str());
  return text;
}

// --- The wizard walked --------------------------------------------------------------------

std::optional<Walk> WalkToDestination(CaseContext& c, Session& session, const Setup& setup, const Options& options) {
  // The reported version applies to this start only: it is cleared again with nullopt once the
  // language window is up.
  SetReportedVersion(ExeName(setup.exePath), options.reportedVersion);
  session.Start(options.environment);
  const HWND language = WaitLanguageWindow(session);
  SetReportedVersion(ExeName(setup.exePath), std::nullopt);
  // English is left as the combo box shows it; any other language is picked by index.
  if (options.language != texts::kEnglishIndex) {
    ComboSelect(Control(language, ctl::LanguageForm::spLanguageComboBox), options.language);
  }
  Walk walk;
  // The texts for the chosen language are taken as present; walk.texts later supplies the expected
  // completion text.
  walk.texts = *texts::WizardTextsFor(options.language, kProductWithKS);
  walk.host = PressOk(c, session, language, walk.texts.LogoCaption);
  const HWND host = walk.host;
  // Each page is awaited before its button is pressed: 15 s for the first page, 5 s for the later
  // ones. The licence wait is not reported, since the destination check below fails anyway if that
  // page never came.
  if (!c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::InstallWelcomeFormContainer), 15000),
                      "welcome page")) {
    return std::nullopt;
  }
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  WaitShown(session, Control(host, ctl::LogoForm::LicenseFormContainer), 5000);
  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  if (!c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::FolderFormContainer), 5000),
                      "destination page")) {
    return std::nullopt;
  }
  // Read here and again in WalkToProgress, after the options and the destination hook may have
  // changed it.
  walk.folder = Text(Control(host, ctl::FolderForm::spDirectoryEdit));
  return walk;
}

// The next button on the destination page starts the installation. Returns true when the progress
// page showed within 5 s.
bool PressInstall(CaseContext& c, Session& session, const Walk& walk) {
  Click(Control(walk.host, ctl::FolderForm::IPhoneButton2));
  return c.report.Check(WaitShown(session, Control(walk.host, ctl::LogoForm::ProgressFormContainer), 5000),
                        "progress page");
}

std::optional<Walk> WalkToProgress(CaseContext& c, Session& session, const Setup& setup, const Options& options,
                                   const std::string& screenPrefix) {
  std::optional<Walk> walk = WalkToDestination(c, session, setup, options);
  if (!walk) return std::nullopt;
  const HWND host = walk->host;
  // Each shown, checked box is clicked once and then given up to 3 s to read unchecked. Hidden
  // boxes are not clicked.
  if (options.uncheckAll) {
    for (const int id : {ctl::FolderForm::CheckBox1, ctl::FolderForm::CheckBox2, ctl::FolderForm::CheckBox3,
                         ctl::FolderForm::CheckBox5}) {
      const HWND box = Control(host, id);
      if (IsShown(box) && CheckState(box) == BST_CHECKED) Click(box);
      session.WaitUntil([&] { return CheckState(box) == BST_UNCHECKED; }, 3000);
    }
  }
  // The hook runs before the folder is read back, so a hook that edits the folder box changes
  // walk->folder.
  if (options.onDestinationPage) options.onDestinationPage(host);
  walk->folder = Text(Control(host, ctl::FolderForm::spDirectoryEdit));
  if (!screenPrefix.empty()) session.Screenshot(screenPrefix + "-folder");
  // The walk is returned whatever PressInstall reports. A missing progress page is already a
  // failed check, and WaitRunEnd then fails too.
  PressInstall(c, session, *walk);
  return walk;
}

// Waits until the run has come to rest: the exit button is enabled at the end of a good
// run and of a failed one alike.
bool WaitRunEnd(CaseContext& c, Session& session, const Walk& walk, const std::string& screenPrefix) {
  const HWND exitButton = Control(walk.host, ctl::ProgressForm::IPhoneButton1);
  // With a prefix, the run gets 300 ms to finish, and the progress screenshot is taken only if it
  // is still busy then. A very fast run therefore leaves no such screenshot.
  if (!screenPrefix.empty()) {
    // The busy indicator turns while the run works; the picture is of a moment of it.
    session.WaitUntil([&] { return IsEnabled(exitButton); }, 300);
    if (!IsEnabled(exitButton)) session.Screenshot(screenPrefix + "-progress");
  }
  return c.report.Check(session.WaitUntil([&] { return IsEnabled(exitButton); }, kRunTimeout),
                        "the run came to an end: exit enabled");
}

// PBM_GETPOS reads the progress bar's current position.
int GaugePosition(HWND host) {
  return static_cast<int>(::SendMessageW(Control(host, ctl::ProgressForm::ProgressBar1), PBM_GETPOS, 0, 0));
}

bool WaitLaunchEnabled(const Walk& walk) {
  // The program turns the exit button on just before the launch button; a slow run (under
  // emulation) can be caught between the two.
  constexpr DWORD kLag = 5000;
  const HWND launch = Control(walk.host, ctl::ProgressForm::IPhoneButton2);
  // Unsigned subtraction of GetTickCount values stays correct across the counter's wraparound.
  // Polls every 50 ms for up to 5 s.
  const DWORD started = ::GetTickCount();
  while (!IsEnabled(launch)) {
    if (::GetTickCount() - started >= kLag) return false;
    ::Sleep(50);
  }
  return true;
}

// The columns of `window`'s screen area that hold anything but its background (the colour
// of its top-left pixel): where its text was really drawn, whoever drew it.
std::optional<std::pair<long, long>> DrawnColumns(HWND window) {
  // Reads the window's area of the screen itself, so whatever is visible there counts, not only
  // what the window draws.
  const RECT r = ScreenRect(window);
  const int width = static_cast<int>(r.right - r.left);
  const int height = static_cast<int>(r.bottom - r.top);
  if (width <= 0 || height <= 0) return std::nullopt;
  const tk::WindowDc screen(nullptr);
  const tk::UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so pixels[0] is the top-left pixel. At 32 bits
  // per pixel, rows have no padding, which makes y * width + x the index.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const tk::UniqueBitmap bitmap(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!memory || !bitmap || !bits) return std::nullopt;
  const tk::SelectScope selected(memory.get(), bitmap.get());
  // GdiFlush makes sure the BitBlt has finished before the bits are read.
  if (!::BitBlt(memory.get(), 0, 0, width, height, screen.get(), r.left, r.top, SRCCOPY)) return std::nullopt;
  ::GdiFlush();
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  // The high byte is not part of the colour and is masked off in both comparisons.
  const std::uint32_t background = pixels[0] & 0xFFFFFFu;
  long first = -1;
  long last = -1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((pixels[y * width + x] & 0xFFFFFFu) == background) continue;
      if (first < 0 || x < first) first = x;
      if (x > last) last = x;
    }
  }
  // Nothing but background, an empty rectangle or a GDI failure gives nullopt. Columns come back
  // in screen coordinates, both inclusive: a rectangle starting at x=100 with ink in columns 10 to
  // 49 gives (110, 149).
  if (first < 0) return std::nullopt;
  return std::make_pair(r.left + first, r.left + last);
}

void CheckFinishedPage(CaseContext& c, const Walk& walk) {
  const HWND host = walk.host;
  // The position is read twice, once for the test and once for the message.
  c.report.Check(GaugePosition(host) == 103, "gauge at its maximum, 100 % (" + std::to_string(GaugePosition(host)) + ")");
  c.report.Check(WaitLaunchEnabled(walk), "launch enabled");
  c.report.Check(IsShown(Control(host, ctl::ProgressForm::Text3)), "completion text shown");
  c.report.Equal(Text(Control(host, ctl::ProgressForm::Text3)), W(walk.texts.Progress.Text3), "completion text");
  const RECT gauge = ScreenRect(Control(host, ctl::ProgressForm::ProgressBar1));
  const auto drawn = DrawnColumns(Control(host, ctl::ProgressForm::Text3));
  const long gaugeCentre = (gauge.left + gauge.right) / 2;
  // The +1 rounds the midpoint of the inclusive span up: columns 110..149 give (110 + 149 + 1) / 2
  // = 130.
  const long textCentre = drawn ? (drawn->first + drawn->second + 1) / 2 : -1;
  const RECT label = ScreenRect(Control(host, ctl::ProgressForm::Text3));
  c.report.Note("completion text box " + std::to_string(label.left) + ".." + std::to_string(label.right) +
                ", drawn " + (drawn ? std::to_string(drawn->first) + ".." + std::to_string(drawn->second) : "nothing"));
  // Wine draws Tahoma narrower than it measures it (by about a tenth in the regular face,
  // a quarter in the bold) and centres by the measure, so even a centred text is drawn
  // left of centre there by up to a twentieth of its width; the bold face was 11 to 13
  // pixels off, which this still catches.
  const long slack = drawn ? (drawn->second - drawn->first + 1) / 16 + 2 : 0;
  c.report.Check(drawn && textCentre >= gaugeCentre - slack && textCentre <= gaugeCentre + 2,
                 "the completion text is centred on the gauge: text centre " + std::to_string(textCentre) +
                     ", gauge centre " + std::to_string(gaugeCentre));
  c.report.Check(IsShown(Control(host, ctl::ProgressForm::Image1)), "completion picture shown");
  c.report.Check(!IsShown(Control(host, ctl::ProgressForm::AdvWiiProgressBar1)), "busy indicator hidden");
}

void CheckPayloadFiles(CaseContext& c, const std::wstring& folder) {
  // An empty manifest, whether unreadable or without entries, fails and stops here.
  const std::vector<ManifestEntry> manifest = ReadManifest(c.payloadManifest);
  if (!c.report.Check(!manifest.empty(), "payload manifest read (" + std::to_string(manifest.size()) + " entries)")) {
    return;
  }
  int files = 0;
  int folders = 0;
  int good = 0;
  for (const ManifestEntry& entry : manifest) {
    // The folder must end with a backslash, since manifest paths are joined to it directly.
    const std::wstring path = folder + entry.path;
    if (entry.folder) {
      ++folders;
      if (IsFolder(path)) {
        ++good;
      } else {
        c.report.Check(false, "folder " + Narrow(entry.path) + " present");
      }
      continue;
    }
    ++files;
    const std::string data = ReadBinary(path);
    // A file passes only with equal size, equal CRC and the same local time to the second. Each
    // failing entry gets its own failed check showing what was found.
    const bool same = Exists(path) && data.size() == entry.size && Crc32(data) == entry.crc;
    const std::string time = LocalModificationTime(path);
    if (same && time == entry.time) {
      ++good;
    } else {
      c.report.Check(false, Narrow(entry.path) + ": size " + std::to_string(data.size()) + ", time " + time +
                                " (want " + std::to_string(entry.size) + ", " + entry.time + ")");
    }
  }
  // The summary passes only when every entry, file or folder, was good.
  c.report.Check(good == files + folders, std::to_string(files) + " files and " + std::to_string(folders) +
                                              " folders with the right bytes and dates (" + std::to_string(good) +
                                              " good)");
}

// Targets are relative to the installation folder. CheckShortcuts expects the working folder to be
// the target up to its last backslash, so "Help.exe" works in the installation folder itself and
// "Examples\\" works in the Examples folder.
std::vector<GroupLink> GroupLinks() {
  return {
      {L"Examples.lnk", L"Examples\\", L""},
      {L"Help.lnk", L"Help.exe", L"Help KS Van Torel"},
      {L"Van Torel.lnk", L"VanTorel.exe", L"KS Van Torel"},
      {L"Kestrova Van Torel WebSite.lnk", L"Kestrova Van Torel WebSite.url", L"Kestrova Van Torel WebSite"},
      {L"Update.lnk", L"Update.exe", L"Update KS Van Torel"},
      {L"Uninstall.lnk", L"Uninstall.exe", L"Uninstall KS Van Torel"},
  };
}

// All four come from the current user's shell folders; the group sits in the per-user Start-menu
// programs folder.
std::wstring GroupFolder() { return FolderOf(CSIDL_PROGRAMS) + L"\\" + kProgramName; }
std::wstring DesktopFolder() { return FolderOf(CSIDL_DESKTOPDIRECTORY); }
std::wstring QuickLaunchFolder() {
  return FolderOf(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch";
}
std::wstring SettingsFolder() { return FolderOf(CSIDL_APPDATA) + L"\\Kestrova\\KS VanTorel"; }

// The group must hold exactly the six names and nothing more; subfolders are not counted, since
// FilesIn skips them. The unnumbered desktop shortcut is always checked.
void CheckShortcuts(CaseContext& c, const std::wstring& folder, bool quickLaunch, bool oneDesktopLink) {
  const std::wstring group = GroupFolder();
  std::set<std::wstring> expected;
  for (const GroupLink& link : GroupLinks()) {
    expected.insert(link.file);
    const std::wstring target = folder + link.target;
    const std::wstring working = target.substr(0, target.find_last_of(L'\\') + 1);
    CheckLink(c, group + L"\\" + link.file, target, working, link.description);
  }
  c.report.Check(FilesIn(group) == expected, "the Start-menu group holds exactly the six shortcuts");
  CheckLink(c, DesktopFolder() + L"\\Van Torel.lnk", folder + L"VanTorel.exe", folder, L"KS Van Torel");
  // Turned off where an earlier shortcut may rightly sit beside a new numbered one.
  if (oneDesktopLink) {
    c.report.Check(FilesIn(DesktopFolder(), L"Van Torel*.lnk").size() == 1, "one desktop shortcut");
  }
  const std::wstring quick = QuickLaunchFolder() + L"\\Van Torel.lnk";
  // Without Quick Launch, the shortcut must be absent.
  if (quickLaunch) {
    CheckLink(c, quick, folder + L"VanTorel.exe", folder, L"KS Van Torel");
  } else {
    c.report.Check(!Exists(quick), "no quick-launch shortcut");
  }
}

void CheckNoShortcuts(CaseContext& c) {
  // The group folder itself must not exist, not merely be empty.
  c.report.Check(!Exists(GroupFolder()), "no Start-menu group");
  c.report.Check(FilesIn(DesktopFolder(), L"Van Torel*.lnk").empty(), "no desktop shortcut");
  c.report.Check(!Exists(QuickLaunchFolder() + L"\\Van Torel.lnk"), "no quick-launch shortcut");
}

// Leftovers of an older version and of the user's own choice, which registration replaces.
void PlantOldRegistration() {
  // Must run after ForgetInstallation, which deletes these keys. CheckRegistration then expects
  // the first two replaced and the third kept.
  WriteRegString(HKEY_CLASSES_ROOT, L".vtproj\\OldVersionHandler", L"", L"stale");
  WriteRegString(HKEY_CURRENT_USER, kFileExtsKey + L"\\UserChoice", L"Progid", L"SomeOtherViewer");
  WriteRegString(HKEY_LOCAL_MACHINE, kUninstallKey, L"Publisher", L"Kestrova");
}

void CheckRegistration(CaseContext& c, const std::wstring& folder) {
  const auto uninstall = ReadValues(HKEY_LOCAL_MACHINE, kUninstallKey);
  if (c.report.Check(uninstall.has_value(), "uninstall entry exists")) {
    CheckString(c, *uninstall, L"DisplayIcon", folder + L"VanTorel.exe", "uninstall");
    CheckString(c, *uninstall, L"DisplayName", L"Kestrova Van Torel v5.0", "uninstall");
    // Quoted: the path has spaces, and an unquoted one may be resolved to another program.
    CheckString(c, *uninstall, L"UninstallString", L"\"" + folder + L"Uninstall.exe\"", "uninstall");
    CheckString(c, *uninstall, L"Publisher", L"Kestrova", "uninstall: a value someone else wrote stays:");
  }

  const auto type = ReadValues(HKEY_CLASSES_ROOT, L".vtproj");
  if (c.report.Check(type.has_value(), "HKCR\\.vtproj exists")) {
    CheckString(c, *type, L"", L"vtprojfile", ".vtproj");
    CheckString(c, *type, L"PerceivedType", L"KS VanTorel Project File", ".vtproj");
    CheckString(c, *type, L"Content Type", L"document/vtproj", ".vtproj");
    c.report.Check(type->size() == 3, ".vtproj holds exactly three values");
  }
  // The std::set comparison is exact and case-sensitive: the planted OldVersionHandler subkey must
  // be gone, and no other subkey may be added.
  c.report.Check(Subkeys(HKEY_CLASSES_ROOT, L".vtproj") == std::set<std::wstring>{L"OpenWithList", L"OpenWithProgIds"},
                 ".vtproj has exactly the subkeys OpenWithList and OpenWithProgIds (the old one is gone)");
  c.report.Check(Subkeys(HKEY_CLASSES_ROOT, L".vtproj\\OpenWithList") == std::set<std::wstring>{L"ehshell.exe"},
                 "OpenWithList\\ehshell.exe");
  CheckZeroByte(c, HKEY_CLASSES_ROOT, L".vtproj\\OpenWithProgIds", ".vtproj\\OpenWithProgIds");
  if (const auto command = ReadValues(HKEY_CLASSES_ROOT, L"vtprojfile\\shell\\open\\command")) {
    CheckString(c, *command, L"", L"\"" + folder + L"VanTorel.exe\" \"%1\"", "open command");
  } else {
    c.report.Check(false, "vtprojfile\\shell\\open\\command exists");
  }
  if (const auto icon = ReadValues(HKEY_CLASSES_ROOT, L"vtprojfile\\defaulticon")) {
    CheckString(c, *icon, L"", folder + L"VTIcons.dll,0", "file type icon");
  } else {
    c.report.Check(false, "vtprojfile\\defaulticon exists");
  }
  // Spelled "OpenWithProgids" here and "OpenWithProgIds" under HKCR. Because the comparisons are
  // case-sensitive, each spelling is checked as written. The planted UserChoice must be gone.
  c.report.Check(Subkeys(HKEY_CURRENT_USER, kFileExtsKey) == std::set<std::wstring>{L"OpenWithProgids"},
                 "the user's own choice for .vtproj is gone");
  CheckZeroByte(c, HKEY_CURRENT_USER, kFileExtsKey + L"\\OpenWithProgids", "FileExts OpenWithProgids");
}

// Any one of the three forms counts, since Windows and Wine write the icon differently.
void CheckFolderIcon(CaseContext& c, const std::wstring& folder) {
  const std::wstring desktopIni = folder + L"desktop.ini";
  const std::string ini = ReadAll(desktopIni);
  c.report.Check(Exists(desktopIni), "the installation folder has its desktop.ini");
  const std::wstring iconFile = IniValue(desktopIni, L".ShellClassInfo", L"IconFile");
  const std::wstring iconResource = IniValue(desktopIni, L".ShellClassInfo", L"IconResource");
  const std::wstring iconIndex = IniValue(desktopIni, L".ShellClassInfo", L"IconIndex");
  // Windows keeps the file and index in IconFile/IconIndex or IconResource; Wine's shell
  // writes IconResource with the file alone.
  const bool named = Lower(iconFile) == Lower(folder + L"VTIcons.dll") ||
                     Lower(iconResource) == Lower(folder + L"VTIcons.dll,1") ||
                     Lower(iconResource) == Lower(folder + L"VTIcons.dll");
  c.report.Check(named, "folder icon: " + Narrow(iconFile.empty() ? iconResource : iconFile + L"," + iconIndex));
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  // The shell reads a folder's desktop.ini only when the folder is read-only or system, so either
  // attribute passes.
  c.report.Check(attributes != INVALID_FILE_ATTRIBUTES &&
                     (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM)) != 0,
                 "the folder is marked for its settings (read-only or system)");
}

void CheckSettings(CaseContext& c, int language) {
  const std::wstring folder = SettingsFolder();
  // The language index is stored as decimal text. IniValue's "<missing>" fails the comparison when
  // the file or key is absent.
  c.report.Equal(IniValue(folder + L"\\VanTorelOptions.vto", L"Options", L"Language"), std::to_wstring(language),
                 "VanTorelOptions.vto [Options] Language");
  c.report.Equal(IniValue(folder + L"\\UParams.vto", L"Update", L"Version"), L"5,0", "UParams.vto [Update] Version");
}

void CheckNoTemporaryArchive(CaseContext& c) {
  // TempFolder ends with a backslash, so the file name is appended directly.
  c.report.Check(!Exists(TempFolder() + L"Setup_files.zip"), "no Setup_files.zip left in the temporary folder");
}

namespace {

// Starting a 64-bit Wine process from a 32-bit one takes a few seconds under emulation; the
// checks themselves take well under one.
constexpr DWORD kViewCheckTimeout = 60000;

// Everything the child writes to the pipe until it ends; empty with `timedOut` set when it
// does not end in time (it is ended then).
std::string ReadUntilEnd(HANDLE pipe, HANDLE process, bool& timedOut) {
  std::string output;
  const DWORD started = ::GetTickCount();
  timedOut = false;
  // Peeks first, so ReadFile is called only when bytes are waiting and never blocks past the
  // timeout.
  for (;;) {
    DWORD available = 0;
    // Fails once the child has ended and every byte is read: no writer is left.
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      char buffer[4096];
      DWORD got = 0;
      // Reads no more than is waiting, at most 4096 bytes per call.
      if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &got, nullptr)) break;
      output.append(buffer, got);
      continue;
    }
    // The process is polled in 50 ms steps. Once it has ended, one last peek drains what it wrote
    // just before.
    if (::WaitForSingleObject(process, 50) == WAIT_OBJECT_0) {
      if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) continue;
      break;
    }
    // The unsigned tick subtraction survives wraparound. Past the limit, the child is ended with
    // exit code 99.
    if (::GetTickCount() - started > kViewCheckTimeout) {
      ::TerminateProcess(process, 99);
      timedOut = true;
      break;
    }
  }
  return output;
}

}  // namespace

void CheckFrom64BitView(CaseContext& c) {
  // Without a checker path, the views are only noted as unchecked, not failed.
  if (c.viewChecker.empty()) {
    c.report.Note("the 64-bit registry and file views were not checked: no view checker given");
    return;
  }
  // The setup program comes from the same build as this driver, so it has this bitness.
  const std::wstring expectation = sizeof(void*) == 4 ? L"--expect-32bit-writer" : L"--expect-64bit-writer";
  // The program path is quoted in case it has spaces. CreateProcessW needs a writable command-line
  // buffer, hence the non-const string.
  std::wstring commandLine = L"\"" + c.viewChecker + L"\" " + expectation;
  // Both pipe ends are created inheritable; the read end is then made non-inheritable, so the
  // child gets only the writing end.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE rawRead = nullptr;
  HANDLE rawWrite = nullptr;
  if (!c.report.Check(::CreatePipe(&rawRead, &rawWrite, &inheritable, 0) != FALSE, "a pipe for the view checker")) {
    return;
  }
  const tk::UniqueKernelHandle readEnd(rawRead);
  tk::UniqueKernelHandle writeEnd(rawWrite);
  ::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  // stdout and stderr both go into the pipe, so the checker's notes and result lines arrive in one
  // stream, in the order written.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  PROCESS_INFORMATION info{};
  const bool started = ::CreateProcessW(c.viewChecker.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info) != FALSE;
  // Taken right away, before any later call can overwrite the error code.
  const DWORD startError = ::GetLastError();
  // Only the child holds the writing end now, so the pipe ends when the child does.
  writeEnd.reset();
  if (!c.report.Check(started, "the 64-bit view checker started: " + Narrow(c.viewChecker) +
                                   (started ? "" : " (error " + std::to_string(startError) + ")"))) {
    return;
  }
  // Owned from here, so both handles close on every return.
  const tk::UniqueKernelHandle thread(info.hThread);
  const tk::UniqueKernelHandle process(info.hProcess);
  bool timedOut = false;
  // The extra wait after reading lets a terminated child finish ending before its exit code is
  // read.
  const std::string output = ReadUntilEnd(readEnd.get(), process.get(), timedOut);
  ::WaitForSingleObject(process.get(), 5000);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.get(), &exitCode);

  int checks = 0;
  int failed = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The two prefixes are both seven characters long, so substr(7) keeps just the check's text.
    const bool ok = line.starts_with("[OK  ] ");
    if (ok || line.starts_with("[FAIL] ")) {
      ++checks;
      if (!ok) ++failed;
      c.report.Check(ok, "64-bit view: " + line.substr(7));
    } else if (const std::size_t text = line.find_first_not_of(' '); text != std::string::npos) {
      c.report.Note("64-bit view: " + line.substr(text));
    }
  }
  // The checker must have reported at least one check and exited with 0 if none failed, or 1
  // otherwise. For example, 12 checks with one FAIL and exit code 1 pass; the same run with exit
  // code 0 fails.
  c.report.Check(!timedOut && checks > 0 && exitCode == (failed == 0 ? 0u : 1u),
                 "the view checker ran " + std::to_string(checks) + " checks and ended with exit code " +
                     std::to_string(exitCode) + (timedOut ? " (ended after the timeout)" : ""));
}

// Launch: the product starts from the installation folder and the setup program ends.
void LaunchAndCheck(CaseContext& c, Session& session, const Walk& walk, const std::string& screenshot) {
  // IPhoneButton2 is the launch button.
  Click(Control(walk.host, ctl::ProgressForm::IPhoneButton2));
  HWND product = nullptr;
  // Waits up to 15 s for a visible top-level window of the product's class.
  session.WaitUntil(
      [&] {
        product = ::FindWindowW(L"KestrovaVanTorelMain", nullptr);
        return product != nullptr && IsShown(product);
      },
      15000);
  c.report.Check(product != nullptr, "launch started the product (its window appeared)");
  if (product) {
    c.report.Equal(Text(product), L"Van Torel", "the product's caption");
    if (!screenshot.empty()) session.Screenshot(screenshot);
  }
  // The setup program's end is checked while the product still runs; only then is the product
  // closed.
  ExpectEnd(c, session);
  if (product) CloseProduct(product);
}

void CloseProduct(HWND product) {
  // The process is opened before the window is asked to close, so the wait and the termination
  // refer to the same process. If it cannot be opened, no message is sent at all.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(product, &pid);
  if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
    const tk::UniqueKernelHandle owned(process);
    ::PostMessageW(product, WM_CLOSE, 0, 0);
    // A product that has not ended 5 s after WM_CLOSE is terminated.
    if (::WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) ::TerminateProcess(process, 0);
  }
}

// Names come in the set's sorted order, joined by ", "; an empty set reads "(none)".
std::string Join(const std::set<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + Narrow(name);
  return text.empty() ? "(none)" : text;
}

// A fresh start for each case: nothing of an earlier installation in this prefix.
void ForgetInstallation(const std::wstring& folder) {
  // `folder` ends with a backslash, which is dropped because RemoveTree appends its own separator.
  RemoveTree(folder.substr(0, folder.size() - 1));
  RemoveTree(GroupFolder());
  for (const std::wstring& name : FilesIn(DesktopFolder(), L"Van Torel*.lnk")) {
    // Desktop shortcuts are made writable first, since Reinstall leaves a read-only one behind.
    const std::wstring path = DesktopFolder() + L"\\" + name;
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
  }
  ::DeleteFileW((QuickLaunchFolder() + L"\\Van Torel.lnk").c_str());
  // Settings are removed too, so CheckSettings reads files this run wrote. Missing registry keys
  // are ignored; the deleted trees cover every key CheckRegistration reads, the planted values
  // included.
  RemoveTree(SettingsFolder());
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L".vtproj");
  ::RegDeleteTreeW(HKEY_CLASSES_ROOT, L"vtprojfile");
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kFileExtsKey.c_str());
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey.c_str());
}

// Ends with a backslash, like the folder the wizard shows, so file names join it directly.
std::wstring DefaultFolder() { return ProgramFilesFolder() + L"\\Kestrova\\Kestrova Van Torel\\"; }

}  // namespace e2e
