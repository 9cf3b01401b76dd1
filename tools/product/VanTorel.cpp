// Van Torel's main program: opens the project named on the command line (what Explorer
// passes when a .vtproj file is opened) and shows its text; without one it shows where
// to start.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ProductCommon.h"
#include "SystemLibrary.h"

namespace {

constexpr wchar_t kClassName[] = L"KestrovaVanTorelMain";
constexpr int kViewId = 100;
// Larger files are not projects; refusing them keeps a wrong argument from eating memory.
constexpr std::uint64_t kLargestProject = 16u * 1024u * 1024u;

struct MainState {
  tk::UniqueFont font;
  HWND view = nullptr;
};

struct Project {
  bool opened = false;
  std::string fileName;  // without the folder
  std::wstring text;     // ready for the edit control: CR LF line ends, no NULs
};

std::string SystemMessage(DWORD error) {
  tk::UniqueLocalMemOf<wchar_t> buffer;
  // With ALLOCATE_BUFFER the buffer argument is where the allocated text's address goes.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0 || !buffer) return product::Join({"Error ", std::to_string(error), "."});
  std::wstring text(buffer.get(), length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return product::Narrow(text);
}

bool ReadWholeFile(const std::wstring& path, std::string& content, DWORD& error) {
  const tk::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = ::GetLastError();
    return false;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    error = ::GetLastError();
    return false;
  }
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > kLargestProject) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  content.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t done = 0;
  while (done < content.size()) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), content.data() + done, static_cast<DWORD>(content.size() - done), &got, nullptr)) {
      error = ::GetLastError();
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  content.resize(done);
  return true;
}

// Projects are saved as UTF-8; older ones in the system's ANSI code page, which is what
// a file that is not valid UTF-8 is taken to be.
std::wstring DecodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring wide((bytes.size() - 2) / 2, L'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return wide;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.empty()) return {};
  const int length = static_cast<int>(bytes.size());
  UINT codePage = CP_UTF8;
  int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (needed <= 0) {
    codePage = CP_ACP;
    needed = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(needed > 0 ? needed : 0), L'\0');
  if (needed > 0) ::MultiByteToWideChar(codePage, 0, bytes.data(), length, wide.data(), needed);
  return wide;
}

// The edit control breaks lines only at CR LF and stops at the first NUL.
std::wstring ForEditControl(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'\r') {
      out += L"\r\n";
      if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else if (c == L'\0') {
      out += L' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Unquoted(std::wstring text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.erase(0, 1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.pop_back();
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return text;
}

// The project's path: the first argument as the system splits the command line. A path
// with spaces that someone passed without quotes arrives in pieces; the whole tail of the
// command line is tried then.
std::wstring ProjectPath(const wchar_t* commandTail) {
  int count = 0;
  const tk::UniqueLocalMemOf<wchar_t*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!argv || count < 2) return {};
  std::wstring first = argv.get()[1];
  if (count > 2 && ::GetFileAttributesW(first.c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::wstring whole = Unquoted(commandTail ? commandTail : L"");
    if (!whole.empty() && ::GetFileAttributesW(whole.c_str()) != INVALID_FILE_ATTRIBUTES) return whole;
  }
  return first;
}

Project OpenProject(const std::wstring& path) {
  Project project;
  const std::size_t slash = path.find_last_of(L"\\/");
  project.fileName = product::Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
  std::string bytes;
  DWORD error = 0;
  if (ReadWholeFile(path, bytes, error)) {
    project.opened = true;
    project.text = ForEditControl(DecodeText(bytes));
  } else {
    project.text = ForEditControl(product::Widen(
        product::Join({"Van Torel could not open the project\n", product::Narrow(path), "\n\n", SystemMessage(error)})));
  }
  return project;
}

std::wstring StartText() {
  const std::string folder = product::ProgramFolder();
  return ForEditControl(product::Widen(product::Join(
      {product::kProductName, " ", product::kProductVersion,
       "\n\n"
       "Open a project to see it here: double-click a .vtproj file in Explorer, or drop one on VanTorel.exe.\n\n"
       "Sample projects are in the Examples folder, blank ones to start from in Templates:\n",
       folder, "Examples\n", folder, "Templates\n\nHelp.exe opens the user guide. Updates and news: ",
       product::kWebSite, "\n"})));
}

LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<MainState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (state && state->view) ::MoveWindow(state->view, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (state && state->view) ::SetFocus(state->view);
      return 0;
    case WM_CLOSE:
      // The window belongs to wWinMain, which destroys it once the loop ends.
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandTail, int show) {
  // First thing: system libraries come from the system, whatever lies in this folder.
  tk::RestrictLibrarySearch();
  const std::wstring path = ProjectPath(commandTail);
  std::string caption(product::kProductName);
  std::wstring text;
  if (path.empty()) {
    text = StartText();
  } else {
    const Project project = OpenProject(path);
    if (project.opened) caption = product::Join({project.fileName, " - ", product::kProductName});
    text = project.text;
  }

  MainState state;
  // A fixed-pitch face (10 points) keeps the project's columns lined up; the font mapper
  // picks the system's nearest one where Consolas is missing.
  state.font.reset(::CreateFontW(-product::Scale(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                 DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                                 FIXED_PITCH | FF_MODERN, L"Consolas"));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = MainProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = ::GetSysColorBrush(COLOR_WINDOW);
  windowClass.lpszClassName = kClassName;
  if (!::RegisterClassExW(&windowClass)) return 1;

  tk::UniqueWindow window(::CreateWindowExW(0, kClassName, product::Widen(caption).c_str(), WS_OVERLAPPEDWINDOW,
                                            CW_USEDEFAULT, CW_USEDEFAULT, product::Scale(760), product::Scale(540),
                                            nullptr, nullptr, instance, &state));
  if (!window) return 1;

  RECT client{};
  ::GetClientRect(window.get(), &client);
  state.view = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                                 WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL |
                                     ES_NOHIDESEL,
                                 0, 0, client.right, client.bottom, window.get(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kViewId)), instance, nullptr);
  if (!state.view) return 1;
  product::SetFont(state.view, state.font);
  ::SendMessageW(state.view, EM_SETLIMITTEXT, 0, 0);
  ::SetWindowTextW(state.view, text.c_str());

  ::ShowWindow(window.get(), show == SW_HIDE ? SW_SHOWNORMAL : show);
  ::UpdateWindow(window.get());
  ::SetFocus(state.view);

  MSG message{};
  int exitCode = 0;
  while (const BOOL got = ::GetMessageW(&message, nullptr, 0, 0)) {
    if (got == -1) {
      exitCode = 1;
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (message.message == WM_QUIT) exitCode = static_cast<int>(message.wParam);
  window.reset();
  return exitCode;
}
