/*
 * Implements the shared helpers the header declares: UTF-8 to UTF-16 conversion through the Win32
 * code-page calls, scaling for the screen's DPI, the message font, and a small information window.
 * RunInfoWindow measures the heading and body, registers a class, and creates the window with a
 * pointer to an InfoState on its own stack frame. It then adds the static and button controls and
 * runs a message loop. InfoProc reaches that state through the window's user data, stored at
 * WM_NCCREATE, so the window must be released before RunInfoWindow returns.
 */
#include "ProductCommon.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace product {

namespace {

// Command id of the optional action button; WM_COMMAND sends it to the definition's action
// callback, while IDOK and IDCANCEL close the window.
constexpr int kActionId = 101;

// Sizes the result with a null buffer first, then converts into it; a failed sizing call returns 0
// and yields an empty string. Empty input returns early because a zero length would make the call
// fail.
std::wstring WidenWith(UINT codePage, std::string_view text) {
  if (text.empty()) return {};
  // The Win32 length is an int, so input past 0x7FFFFFFF bytes is cut and only its first part
  // converts.
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
  const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(needed, 0)), L'\0');
  if (needed > 0) ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
  return wide;
}

// Reads LOGPIXELSY once per process into a function-local static; a missing screen DC or a
// non-positive value falls back to 96, the baseline that Scale divides by.
int SystemDpi() {
  static const int dpi = [] {
    const tk::WindowDc screen(nullptr);
    const int value = screen.get() ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
    return value > 0 ? value : 96;
  }();
  return dpi;
}

// Everything the window procedure needs, reached through the window's user data.
struct InfoState {
  // Points at the caller's InfoWindow, which must outlive the message loop.
  const InfoWindow* definition = nullptr;
  tk::UniqueFont font;
  tk::UniqueFont headingFont;
  tk::UniqueIcon icon;
  // Stays null when no action label is given.
  HWND actionButton = nullptr;
  HWND closeButton = nullptr;
  // RunInfoWindow replaces this with Scale(32); the icon is both loaded and drawn at this size.
  int iconSize = 32;
};

// Returns null for messages that arrive before WM_NCCREATE stores the pointer, so every use in
// InfoProc checks it.
InfoState* StateOf(HWND window) {
  return reinterpret_cast<InfoState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The id is passed as the control's HMENU, and the child takes the parent's instance; statics are
// given -1 because they send no commands.
HWND AddControl(HWND parent, const wchar_t* className, const std::string& text, DWORD style, const RECT& box,
                int id) {
  return ::CreateWindowExW(0, className, Widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, box.left, box.top,
                           box.right - box.left, box.bottom - box.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// Height of wrapped text in the given width and font.
int TextHeight(const std::string& text, const tk::UniqueFont& font, int width) {
  // DT_CALCRECT measures without drawing and only sets box.bottom for the given width; DT_NOPREFIX
  // matches the statics' SS_NOPREFIX, so "&" is measured as it is shown.
  const tk::WindowDc screen(nullptr);
  const tk::SelectScope select(screen.get(), font.get());
  RECT box{0, 0, width, 0};
  const std::wstring wide = Widen(text);
  ::DrawTextW(screen.get(), wide.c_str(), static_cast<int>(wide.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  return box.bottom - box.top;
}

LRESULT CALLBACK InfoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // CreateWindowExW passes &state as lpCreateParams; storing it here makes it available to
  // WM_CREATE and every later message.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  InfoState* state = StateOf(window);
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        // Esc arrives as IDCANCEL through IsDialogMessageW, as does the Close button, so both take
        // the same WM_CLOSE path as the caption's close box.
        case IDCANCEL:
          ::PostMessageW(window, WM_CLOSE, 0, 0);
          return 0;
        case kActionId:
          if (state && state->definition->action) state->definition->action(window);
          return 0;
        default:
          break;
      }
      break;
    case DM_GETDEFID: {
      // Enter presses the focused button, Close otherwise, as in a dialog box.
      const HWND focus = ::GetFocus();
      // Without an action button, actionButton is null; the extra check on focus keeps a null
      // focus from matching it.
      const WORD id = (state && focus == state->actionButton && focus) ? WORD{kActionId} : WORD{IDCANCEL};
      // IsDialogMessageW asks this when Enter is pressed; DC_HASDEFID in the high word marks the
      // id as valid.
      return MAKELRESULT(id, DC_HASDEFID);
    }
    case WM_PAINT: {
      const tk::PaintScope paint(window);
      if (state && state->icon) {
        ::DrawIconEx(paint.dc(), Scale(16), Scale(16), state->icon.get(), state->iconSize, state->iconSize, 0,
                     nullptr, DI_NORMAL);
      }
      return 0;
    }
    case WM_CLOSE:
      // The window belongs to RunInfoWindow, which destroys it once the loop ends.
      ::PostQuitMessage(0);
      // Returning 0 keeps DefWindowProcW from destroying the window here.
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::wstring Widen(std::string_view utf8) { return WidenWith(CP_UTF8, utf8); }

// Mirrors WidenWith in the other direction; for CP_UTF8 the default-character arguments must be
// null.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = static_cast<int>(std::min<std::size_t>(wide.size(), 0x7FFFFFFF));
  const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(std::max(needed, 0)), '\0');
  if (needed > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

// Sums the sizes first so the appends never reallocate; {"ab", "c"} reserves 3.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string_view part : parts) joined.append(part);
  return joined;
}

std::string ProgramFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // When the path does not fit, the call returns the buffer size, so a length equal to it
    // retries with twice the room: 260, 520, 1040.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero means the call failed; an empty string is returned.
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::wstring path(buffer.data(), length);
      // With no separator, npos + 1 wraps to 0 and the whole path is erased.
      path.erase(path.find_last_of(L"\\/") + 1);
      return Narrow(path);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// MulDiv rounds; at 144 DPI, Scale(16) is 24.
int Scale(int pixels) { return ::MulDiv(pixels, SystemDpi(), 96); }

tk::UniqueFont MessageFont(int pointsOrZero, bool bold) {
  NONCLIENTMETRICSW metrics{};
  // The size of the structure before Vista, so XP fills it too.
  metrics.cbSize = offsetof(NONCLIENTMETRICSW, lfMessageFont) + sizeof(LOGFONTW);
  LOGFONTW font{};
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    // A negative height asks for a character height in pixels rather than a cell height.
    font.lfHeight = -Scale(11);
    font.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(font.lfFaceName, L"Tahoma", LF_FACESIZE);
  }
  // Points to pixels at the system DPI: 12 points at 96 DPI gives -MulDiv(12, 96, 72) = -16.
  if (pointsOrZero > 0) font.lfHeight = -::MulDiv(pointsOrZero, SystemDpi(), 72);
  if (bold) font.lfWeight = FW_BOLD;
  return tk::UniqueFont(::CreateFontIndirectW(&font));
}

void SetFont(HWND control, const tk::UniqueFont& font) {
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
}

int RunInfoWindow(HINSTANCE instance, const InfoWindow& definition) {
  // The window's user data points at this local until window.reset(), so nothing may use it after
  // return.
  InfoState state;
  state.definition = &definition;
  state.font = MessageFont();
  state.headingFont = MessageFont(12, true);
  state.iconSize = Scale(32);
  state.icon.reset(static_cast<HICON>(
      ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, state.iconSize, state.iconSize, LR_DEFAULTCOLOR)));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = InfoProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
  windowClass.hIconSm = static_cast<HICON>(::LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                        ::GetSystemMetrics(SM_CXSMICON),
                                                        ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
  windowClass.lpszClassName = definition.className.c_str();
  // Fails too when the class name is already registered in this process, for example by a second
  // call.
  if (!::RegisterClassExW(&windowClass)) return 1;

  // Layout at the system's DPI: icon on the left, heading and text beside it, buttons
  // along the bottom right.
  const int margin = Scale(16);
  // At 96 DPI: margin 16, textLeft 16 + 32 + 16 = 64, and textWidth 440 - 64 - 16 = 360.
  const int textLeft = margin + state.iconSize + Scale(16);
  const int clientWidth = Scale(440);
  const int textWidth = clientWidth - textLeft - margin;
  const int headingHeight = TextHeight(definition.heading, state.headingFont, textWidth);
  const int bodyTop = margin + headingHeight + Scale(10);
  const int bodyHeight = TextHeight(definition.body, state.font, textWidth);
  const int buttonWidth = Scale(96);
  const int buttonHeight = Scale(26);
  // The buttons go below whichever ends lower, the body text or the icon.
  const int buttonTop = std::max(bodyTop + bodyHeight, margin + state.iconSize) + Scale(18);
  const int clientHeight = buttonTop + buttonHeight + margin;

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  const DWORD exStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
  RECT frame{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int workWidth = static_cast<int>(work.right - work.left);
  const int workHeight = static_cast<int>(work.bottom - work.top);
  // A window wider or taller than the work area starts at its top-left edge rather than at a
  // negative offset.
  const int x = static_cast<int>(work.left) + std::max(0, (workWidth - width) / 2);
  const int y = static_cast<int>(work.top) + std::max(0, (workHeight - height) / 2);

  tk::UniqueWindow window(::CreateWindowExW(exStyle, definition.className.c_str(), Widen(definition.caption).c_str(),
                                            style, x, y, width, height, nullptr, nullptr, instance, &state));
  if (!window) return 1;

  const HWND heading = AddControl(window.get(), L"STATIC", definition.heading, SS_LEFT | SS_NOPREFIX,
                                  {textLeft, margin, textLeft + textWidth, margin + headingHeight}, -1);
  SetFont(heading, state.headingFont);
  const HWND body = AddControl(window.get(), L"STATIC", definition.body, SS_LEFT | SS_NOPREFIX,
                               {textLeft, bodyTop, textLeft + textWidth, bodyTop + bodyHeight}, -1);
  SetFont(body, state.font);

  const int closeLeft = clientWidth - margin - buttonWidth;
  state.closeButton = AddControl(window.get(), L"BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON,
                                 {closeLeft, buttonTop, closeLeft + buttonWidth, buttonTop + buttonHeight}, IDCANCEL);
  SetFont(state.closeButton, state.font);
  if (!definition.actionLabel.empty()) {
    const int actionWidth = Scale(120);
    // The action button sits 8 scaled pixels left of Close.
    const int actionLeft = closeLeft - Scale(8) - actionWidth;
    state.actionButton =
        AddControl(window.get(), L"BUTTON", definition.actionLabel, WS_TABSTOP | BS_PUSHBUTTON,
                   {actionLeft, buttonTop, actionLeft + actionWidth, buttonTop + buttonHeight}, kActionId);
    SetFont(state.actionButton, state.font);
    // Tab order follows creation order; the action comes before Close.
    ::SetWindowPos(state.actionButton, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }

  ::ShowWindow(window.get(), SW_SHOWNORMAL);
  ::UpdateWindow(window.get());
  ::SetFocus(state.closeButton);

  MSG message{};
  int exitCode = 0;
  // GetMessageW returns -1 on error, which is nonzero, so it must be tested inside the loop.
  while (const BOOL got = ::GetMessageW(&message, nullptr, 0, 0)) {
    if (got == -1) {
      exitCode = 1;
      break;
    }
    // Handles Tab, Enter and Esc as a dialog box would; WS_EX_CONTROLPARENT lets it move among the
    // child controls.
    if (!::IsDialogMessageW(window.get(), &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  // After the break on -1, the last message is normally not WM_QUIT, so the exit code stays 1.
  if (message.message == WM_QUIT) exitCode = static_cast<int>(message.wParam);
  // Released here, while state is still alive for any message sent during destruction.
  window.reset();
  return exitCode;
}

}  // namespace product
