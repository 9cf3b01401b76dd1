#include "ProductLaunch.h"

#include <servprov.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <exception>
#include <string_view>

#include "toolkit/Com.h"
#include "toolkit/Text.h"

// The shell object's method bears the name the API header turns into ShellExecuteW; the
// API is called here by its full name only.
#undef ShellExecute

namespace {

template <typename Interface>
bool Got(HRESULT result, const tk::ComPtr<Interface>& object) {
  return SUCCEEDED(result) && object;
}

template <typename Interface, typename From>
tk::ComPtr<Interface> Query(const tk::ComPtr<From>& from, const IID& interfaceId) {
  tk::ComPtr<Interface> other;
  const HRESULT result = from->QueryInterface(interfaceId, reinterpret_cast<void**>(other.put()));
  if (!Got(result, other)) other.reset();
  return other;
}

tk::ComPtr<IShellWindows> RunningShellWindows() {
  // With no desktop shell running, asking for its window list could start a shell process
  // just to answer, and there is no desktop to start the product from anyway.
  const HWND desktop = ::GetShellWindow();
  if (!desktop) return {};
  tk::ComPtr<IShellWindows> windows = ShellWindowList();
  // The shell starts the product for us while our window has the foreground: let it pass
  // the foreground on, or the product's window opens behind ours.
  DWORD shellProcess = 0;
  if (windows && ::GetWindowThreadProcessId(desktop, &shellProcess) && shellProcess) {
    ::AllowSetForegroundWindow(shellProcess);
  }
  return windows;
}

void ShellExecuteHere(HWND owner, const std::string& file, const std::string& folder) {
  ::ShellExecuteW(owner, L"open", tk::Widen(file).c_str(), L"", tk::Widen(folder).c_str(), SW_SHOWNORMAL);
}

bool StartByDesktopShell(const std::string& file, const std::string& folder, const TLaunchSystem& system) {
  const tk::ComPtr<IShellWindows> windows = system.ShellWindows();
  if (!windows) return false;
  const tk::ComPtr<IShellDispatch2> shell = DesktopShellDispatch(*windows.get());
  if (!shell) return false;
  const tk::TVariant path(file);
  const tk::TVariant parameters(std::string_view{});
  const tk::TVariant directory(folder);
  const tk::TVariant verb(std::string_view("open"));
  const tk::TVariant show(std::int32_t{SW_SHOWNORMAL});
  // The variants stay owned here: the callee only reads arguments passed by value.
  return SUCCEEDED(shell->ShellExecute(path.value().bstrVal, parameters.value(), directory.value(), verb.value(),
                                       show.value()));
}

}  // namespace

tk::ComPtr<IShellWindows> ShellWindowList(HRESULT* result) {
  tk::ComPtr<IShellWindows> windows;
  // The desktop's process serves the list; an in-process copy would know no desktop.
  const HRESULT created = ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                             reinterpret_cast<void**>(windows.put()));
  if (!Got(created, windows)) windows.reset();
  if (result) *result = created;
  return windows;
}

bool ProcessRunsElevated() {
  tk::UniqueKernelHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // XP has no such information class and fails the call: it has no split tokens either.
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
  return elevation.TokenIsElevated != 0;
}

TLaunchSystem DesktopLaunchSystem() {
  TLaunchSystem system;
  system.RunsElevated = ProcessRunsElevated();
  system.ShellWindows = RunningShellWindows;
  system.StartDirectly = ShellExecuteHere;
  return system;
}

tk::ComPtr<IShellDispatch2> DesktopShellDispatch(IShellWindows& windows) {
  // The desktop is found by its kind; the location names it as well, for shells that look.
  tk::TVariant location(std::int32_t{CSIDL_DESKTOP});
  tk::TVariant root;
  LONG window = 0;
  tk::ComPtr<IDispatch> desktop;
  // S_FALSE: no such window, and no object either.
  if (windows.FindWindowSW(location.get(), root.get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, desktop.put()) !=
          S_OK ||
      !desktop) {
    return {};
  }
  const auto services = Query<IServiceProvider>(desktop, IID_IServiceProvider);
  if (!services) return {};
  tk::ComPtr<IShellBrowser> browser;
  if (!Got(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, reinterpret_cast<void**>(browser.put())),
           browser)) {
    return {};
  }
  tk::ComPtr<IShellView> view;
  if (!Got(browser->QueryActiveShellView(view.put()), view)) return {};
  tk::ComPtr<IDispatch> background;
  if (!Got(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(background.put())),
           background)) {
    return {};
  }
  const auto folderView = Query<IShellFolderViewDual>(background, IID_IShellFolderViewDual);
  if (!folderView) return {};
  tk::ComPtr<IDispatch> application;
  if (!Got(folderView->get_Application(application.put()), application)) return {};
  return Query<IShellDispatch2>(application, IID_IShellDispatch2);
}

TLaunchRoute LaunchProduct(HWND owner, const std::string& file, const std::string& folder,
                           const TLaunchSystem& system) {
  if (system.RunsElevated && system.ShellWindows) {
    try {
      if (StartByDesktopShell(file, folder, system)) return TLaunchRoute::DesktopShell;
    } catch (const std::exception&) {
      // Whatever went wrong on the way, the product is still started the direct way.
    }
  }
  try {
    if (system.StartDirectly) system.StartDirectly(owner, file, folder);
  } catch (const std::exception&) {
    // The start's result is not looked at, a failure to start included.
  }
  return TLaunchRoute::Direct;
}

TLaunchRoute LaunchProduct(HWND owner, const std::string& file, const std::string& folder) {
  return LaunchProduct(owner, file, folder, DesktopLaunchSystem());
}
