/*
 * Runs the setup's product launch against a fake desktop shell, once for each step that can break,
 * and then, where it can, through the real desktop's shell. The fake is a chain of COM objects:
 * window list, desktop window object, top-level browser, active view, the view's background, and
 * shell application. They all share one TShellState, whose TFault picks the single link that
 * breaks and which records each call and the reference total. CheckFakeShell builds a new
 * TFakeShell for each table case, wires its list and a recording direct start into a
 * TLaunchSystem, calls LaunchProduct and compares the route, the call counts and the references
 * left over. CheckRealDesktop logs what the real desktop offers and, when an IShellDispatch2 can
 * be reached, starts a batch file through it and reads back the folder the file ran in.
 */
#include "LaunchChecks.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdditionalFunctionsUnit.h"
#include "CheckLog.h"
#include "ProductLaunch.h"
#include "toolkit/Text.h"

namespace checks {
namespace {

// Where the way through the shell goes wrong, if anywhere.
enum class TFault {
  // With None every step succeeds, so the launch reaches the shell's ShellExecute.
  None,
  NoDesktopShell,         // the shell's window list cannot be had
  WindowListThrows,       // getting it raises
  NoDesktopWindow,        // FindWindowSW: S_FALSE and no object
  FindWindowFails,        // FindWindowSW: an error
  FindWindowGivesNothing, // FindWindowSW: S_OK and no object
  // From here on, each fault makes one later link of the chain fail or give no object; the fake
  // that owns that link tests for it.
  NoServiceProvider,
  QueryServiceFails,
  QueryServiceGivesNothing,
  NoActiveView,
  NoBackgroundObject,
  NoFolderViewDual,
  NoApplication,
  NoShellDispatch2,       // an older shell: IShellDispatch only
  // The call is still recorded before it fails, so the table expects one ShellExecute and then a
  // direct start.
  ShellExecuteFails,
};

// Takes the length from SysStringLen rather than a terminator. Any other variant type, or a null
// BSTR, gives "<not text>", which then shows up as a mismatch in CheckEqual.
std::string TextOf(const VARIANT& value) {
  return value.vt == VT_BSTR && value.bstrVal ? tk::Narrow(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)))
                                              : "<not text>";
}

// What the fake shell was asked, and the references it handed out and got back.
struct TShellState {
  explicit TShellState(TFault fault) : Fault(fault) {}
  TFault Fault;
  // The net of every AddRef and Release on all the fakes; zero after a case means each reference
  // handed out was given back.
  long References = 0;
  // Releases on an object whose own count was already zero; these are not subtracted from
  // References, so References stays the true number still held.
  int OverReleases = 0;

  int FindCalls = 0;
  // FindClass and FindOptions keep the last call's kind and options, and stay -1 if FindWindowSW
  // was never called.
  int FindClass = -1;
  int FindOptions = -1;
  bool ServiceAsked = false;  // SID_STopLevelBrowser for IShellBrowser
  bool BackgroundAsked = false;  // SVGIO_BACKGROUND for IDispatch
  int ExecuteCalls = 0;
  // The last ShellExecute's arguments, narrowed to text so they can be compared with the
  // std::string inputs.
  std::string File, Arguments, Folder, Verb;
  VARTYPE ShowType = VT_EMPTY;
  // -1 unless the show argument arrived as VT_I4.
  long Show = -1;

  // These point at the members of TFakeShell, set in its constructor; each fake hands the next
  // link out through Give.
  IDispatch* Desktop = nullptr;
  IShellBrowser* Browser = nullptr;
  IShellView* View = nullptr;
  IDispatch* Background = nullptr;
  IDispatch* Application = nullptr;
};

// COM interfaces have no destructors by design: an object is freed by its last Release,
// never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The counting every fake object shares. The objects belong to the fake shell and outlive
// every reference, so a reference released once too often is counted, not freed.
template <typename... Interfaces>
class TFake : public Interfaces... {
 public:
  explicit TFake(TShellState& state) : state_(state) {}
  virtual ~TFake() = default;
  TFake(const TFake&) = delete;
  TFake& operator=(const TFake&) = delete;

  // Offer picks the interface pointer with the right base-class adjustment. On success one
  // reference is added, so the caller's later Release balances it; when nothing matches, *out is
  // left null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = Offer(id);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Counts both on this object and in the shared total. For example, a list handed in with one
  // reference goes from 1 to 2 when the launch queries it again.
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++state_.References;
    return ++count_;
  }
  // Never frees anything, since the objects live inside TFakeShell. At zero it records an
  // over-release instead of wrapping the unsigned count.
  ULONG STDMETHODCALLTYPE Release() override {
    if (count_ == 0) {
      ++state_.OverReleases;
      return 0;
    }
    --state_.References;
    return --count_;
  }

 protected:
  // The interface of this object that `id` names, or null.
  virtual void* Offer(const IID& id) = 0;

  // Adds the caller's reference before handing the pointer out, so the receiver owns exactly one.
  // The object must not be null; every caller passes a TFakeShell member.
  template <typename Interface>
  HRESULT Give(Interface* object, Interface** out) {
    if (!out) return E_POINTER;
    object->AddRef();
    *out = object;
    return S_OK;
  }

  TShellState& state_;

 private:
  // This object's own count, separate from the shared total in state_.
  ULONG count_ = 0;
};

// IDispatch's own members, which nothing on the way calls.
template <typename Base>
class TNoTypeInfo : public Base {
 public:
  // Each returns E_NOTIMPL, so a launch that reached the shell through late-bound Invoke instead
  // of the vtable would fail here.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  // Protected, so the class can only be destroyed as part of a derived fake.
  ~TNoTypeInfo() = default;
};

// Only FindWindowSW does any work; the other list members return E_NOTIMPL.
class TFakeShellWindows final : public TFake<TNoTypeInfo<IShellWindows>> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Item(VARIANT, IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Register(IDispatch*, LONG, int, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterPending(LONG, VARIANT*, VARIANT*, int, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revoke(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnNavigate(LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnActivated(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnCreated(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessAttachDetach(VARIANT_BOOL) override { return E_NOTIMPL; }

  // Records the kind and options before checking the pointers, so even a call with null pointers
  // is counted. The three faults give S_FALSE, E_FAIL, or S_OK with a null object. The table
  // expects a direct start for all three, so the launch must test the object and not only the
  // HRESULT.
  HRESULT STDMETHODCALLTYPE FindWindowSW(VARIANT*, VARIANT*, int kind, LONG* window, int options,
                                         IDispatch** out) override {
    ++state_.FindCalls;
    state_.FindClass = kind;
    state_.FindOptions = options;
    if (!window || !out) return E_POINTER;
    *window = 0;
    *out = nullptr;
    switch (state_.Fault) {
      case TFault::NoDesktopWindow: return S_FALSE;
      case TFault::FindWindowFails: return E_FAIL;
      case TFault::FindWindowGivesNothing: return S_OK;
      default: break;
    }
    *window = 0x10010;
    // Gives the desktop object through Give, so the launch owns one reference to it.
    return Give(state_.Desktop, out);
  }

 protected:
  void* Offer(const IID& id) override {
    // IShellWindows derives from IDispatch, so one pointer serves all three identities.
    if (id == IID_IUnknown || id == IID_IDispatch || id == IID_IShellWindows) return static_cast<IShellWindows*>(this);
    return nullptr;
  }
};

// The desktop's window object: a dispatch object that serves its browser.
class TFakeDesktop final : public TFake<TNoTypeInfo<IDispatch>, IServiceProvider> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Any other service or interface pair is refused without setting ServiceAsked, so ServiceAsked
    // proves the launch asked for exactly this pair.
    if (service != SID_STopLevelBrowser || id != IID_IShellBrowser) return E_NOINTERFACE;
    state_.ServiceAsked = true;
    if (state_.Fault == TFault::QueryServiceFails) return E_FAIL;
    if (state_.Fault == TFault::QueryServiceGivesNothing) return S_OK;
    return Give(state_.Browser, reinterpret_cast<IShellBrowser**>(out));
  }

 protected:
  void* Offer(const IID& id) override {
    if (id == IID_IUnknown || id == IID_IDispatch) return static_cast<IDispatch*>(this);
    // Withheld under NoServiceProvider while IDispatch is still given, so the launch has to query
    // the desktop object for the provider and handle a refusal.
    if (id == IID_IServiceProvider && state_.Fault != TFault::NoServiceProvider) {
      return static_cast<IServiceProvider*>(this);
    }
    return nullptr;
  }
};

// Of the browser's members, only QueryActiveShellView answers; the rest return E_NOTIMPL.
class TFakeBrowser final : public TFake<IShellBrowser> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertMenusSB(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenuSB(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenusSB(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusTextSB(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableModelessSB(WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAcceleratorSB(MSG*, WORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BrowseObject(PCUIDLIST_RELATIVE, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnViewWindowActive(IShellView*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetToolbarItems(LPTBBUTTONSB, UINT, UINT) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE QueryActiveShellView(IShellView** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (state_.Fault == TFault::NoActiveView) return E_FAIL;
    return Give(state_.View, out);
  }

 protected:
  void* Offer(const IID& id) override {
    // IOleWindow is IShellBrowser's base, so the same pointer answers it.
    if (id == IID_IUnknown || id == IID_IOleWindow || id == IID_IShellBrowser) return static_cast<IShellBrowser*>(this);
    return nullptr;
  }
};

class TFakeView final : public TFake<IShellView> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableModeless(WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UIActivate(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView*, LPCFOLDERSETTINGS, IShellBrowser*, RECT*, HWND*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DestroyViewWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentInfo(LPFOLDERSETTINGS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD, LPFNSVADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SaveViewState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectItem(PCUITEMID_CHILD, SVSIF) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetItemObject(UINT item, REFIID id, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the background asked for as IDispatch is served, and it is the folder view object, as
    // TFakeShell wires it.
    if (item != SVGIO_BACKGROUND || id != IID_IDispatch) return E_NOINTERFACE;
    state_.BackgroundAsked = true;
    if (state_.Fault == TFault::NoBackgroundObject) return E_FAIL;
    return Give(state_.Background, reinterpret_cast<IDispatch**>(out));
  }

 protected:
  void* Offer(const IID& id) override {
    if (id == IID_IUnknown || id == IID_IOleWindow || id == IID_IShellView) return static_cast<IShellView*>(this);
    return nullptr;
  }
};

// The view's background object, which leads on to the shell application.
class TFakeFolderView final : public TFake<TNoTypeInfo<IShellFolderViewDual>> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Folder(Folder**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectedItems(FolderItems**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FocusedItem(FolderItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectItem(VARIANT*, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PopupItemMenu(FolderItem*, VARIANT, VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Script(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ViewOptions(LONG*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE get_Application(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (state_.Fault == TFault::NoApplication) return E_FAIL;
    return Give(state_.Application, out);
  }

 protected:
  void* Offer(const IID& id) override {
    if (id == IID_IUnknown || id == IID_IDispatch) return static_cast<IDispatch*>(this);
    // Under NoFolderViewDual the object still answers IDispatch, so the launch reaches an object
    // that then refuses IShellFolderViewDual.
    if (id == IID_IShellFolderViewDual && state_.Fault != TFault::NoFolderViewDual) {
      return static_cast<IShellFolderViewDual*>(this);
    }
    return nullptr;
  }
};

class TFakeApplication final : public TFake<TNoTypeInfo<IShellDispatch2>> {
 public:
  using TFake::TFake;
  HRESULT STDMETHODCALLTYPE get_Application(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Parent(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NameSpace(VARIANT, Folder**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BrowseForFolder(LONG, BSTR, LONG, VARIANT, Folder**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Windows(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Open(VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Explore(VARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MinimizeAll() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UndoMinimizeALL() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FileRun() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CascadeWindows() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TileVertically() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TileHorizontally() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShutdownWindows() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EjectPC() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTime() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TrayProperties() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Help() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFiles() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindComputer() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RefreshMenu() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ControlPanelItem(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRestricted(BSTR, BSTR, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindPrinter(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSystemInformation(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ServiceStart(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ServiceStop(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsServiceRunning(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanStartStopService(BSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ShowBrowserBar(BSTR, VARIANT, VARIANT*) override { return E_NOTIMPL; }

  // Records every argument, then succeeds unless the fault is ShellExecuteFails. A null file is
  // logged as "<null>" so that it cannot equal the expected path.
  HRESULT STDMETHODCALLTYPE ShellExecute(BSTR file, VARIANT arguments, VARIANT folder, VARIANT verb,
                                         VARIANT show) override {
    ++state_.ExecuteCalls;
    state_.File = file ? tk::Narrow(std::wstring_view(file, ::SysStringLen(file))) : "<null>";
    state_.Arguments = TextOf(arguments);
    state_.Folder = TextOf(folder);
    state_.Verb = TextOf(verb);
    state_.ShowType = show.vt;
    state_.Show = show.vt == VT_I4 ? show.lVal : -1;
    return state_.Fault == TFault::ShellExecuteFails ? E_FAIL : S_OK;
  }

 protected:
  void* Offer(const IID& id) override {
    if (id == IID_IUnknown || id == IID_IDispatch || id == IID_IShellDispatch) return static_cast<IShellDispatch2*>(this);
    // IShellDispatch2 derives from IShellDispatch, so one pointer serves both. Under
    // NoShellDispatch2 only the older interface answers, like an older shell.
    if (id == IID_IShellDispatch2 && state_.Fault != TFault::NoShellDispatch2) return static_cast<IShellDispatch2*>(this);
    return nullptr;
  }
};

#pragma GCC diagnostic pop

// The desktop's shell as far as the launch walks it.
struct TFakeShell {
  // State is declared before the fakes, which take it by reference. The constructor body runs
  // after all members exist, so the addresses stored here are valid for the whole life of the
  // TFakeShell.
  explicit TFakeShell(TFault fault) : State(fault) {
    State.Desktop = &Desktop;
    State.Browser = &Browser;
    State.View = &View;
    // The view's background object is the folder view.
    State.Background = &FolderView;
    State.Application = &Application;
  }
  TShellState State;
  TFakeShellWindows Windows{State};
  TFakeDesktop Desktop{State};
  TFakeBrowser Browser{State};
  TFakeView View{State};
  TFakeFolderView FolderView{State};
  TFakeApplication Application{State};
};

// Records the last direct start and how many there were.
struct TDirectStart {
  int Calls = 0;
  HWND Owner = nullptr;
  std::string File, Folder;
};

struct TLaunchCase {
  const char* Name;
  bool Elevated;
  TFault Fault;
  TLaunchRoute Route;
  // Route is the expected result of LaunchProduct.
  int ShellExecutes;  // calls that reached the shell's ShellExecute
};

const char* RouteName(TLaunchRoute route) { return route == TLaunchRoute::DesktopShell ? "desktop shell" : "direct"; }

void CheckFakeShell() {
  // A folder with spaces and Cyrillic letters: the text must reach the shell unchanged.
  const std::string folder = "C:\\Program Files\\Кестрова Ван Торел\\";
  const std::string file = folder + "VanTorel.exe";
  // An arbitrary handle value, only compared for equality with what the direct start receives.
  const HWND owner = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));

  // A non-elevated launch never touches the shell. Every fault before ShellExecute falls back to a
  // direct start with no ShellExecute, and a failing ShellExecute falls back after one call.
  const std::vector<TLaunchCase> cases = {
      {"not elevated", false, TFault::None, TLaunchRoute::Direct, 0},
      {"elevated, the whole way works", true, TFault::None, TLaunchRoute::DesktopShell, 1},
      {"no desktop shell", true, TFault::NoDesktopShell, TLaunchRoute::Direct, 0},
      {"the window list raises", true, TFault::WindowListThrows, TLaunchRoute::Direct, 0},
      {"no desktop window (S_FALSE)", true, TFault::NoDesktopWindow, TLaunchRoute::Direct, 0},
      {"FindWindowSW fails", true, TFault::FindWindowFails, TLaunchRoute::Direct, 0},
      {"FindWindowSW succeeds with no object", true, TFault::FindWindowGivesNothing, TLaunchRoute::Direct, 0},
      {"the desktop serves nothing", true, TFault::NoServiceProvider, TLaunchRoute::Direct, 0},
      {"no top-level browser", true, TFault::QueryServiceFails, TLaunchRoute::Direct, 0},
      {"the browser service succeeds with no object", true, TFault::QueryServiceGivesNothing, TLaunchRoute::Direct, 0},
      {"no active view", true, TFault::NoActiveView, TLaunchRoute::Direct, 0},
      {"no background object", true, TFault::NoBackgroundObject, TLaunchRoute::Direct, 0},
      {"the background is no folder view", true, TFault::NoFolderViewDual, TLaunchRoute::Direct, 0},
      {"no application object", true, TFault::NoApplication, TLaunchRoute::Direct, 0},
      {"an older shell without IShellDispatch2", true, TFault::NoShellDispatch2, TLaunchRoute::Direct, 0},
      {"the shell's ShellExecute fails", true, TFault::ShellExecuteFails, TLaunchRoute::Direct, 1},
  };
  for (const TLaunchCase& c : cases) {
    const std::string what = std::string("launch, ") + c.Name;
    // A fresh fake for each case, so counts and references start at zero.
    TFakeShell shell(c.Fault);
    int listCalls = 0;
    TDirectStart direct;
    TLaunchSystem system;
    system.RunsElevated = c.Elevated;
    // Counts how often the launch asks for the list. WindowListThrows throws from here, and the
    // launch has to survive that and start directly.
    system.ShellWindows = [&] {
      ++listCalls;
      tk::ComPtr<IShellWindows> windows;
      if (c.Fault == TFault::WindowListThrows) throw std::runtime_error("no list");
      if (c.Fault != TFault::NoDesktopShell) {
        // The reference taken here is the one the returned pointer must give back; References
        // ending at zero confirms it was.
        shell.Windows.AddRef();
        *windows.put() = &shell.Windows;
      }
      return windows;
    };
    system.StartDirectly = [&](HWND window, const std::string& f, const std::string& d) {
      ++direct.Calls;
      direct.Owner = window;
      direct.File = f;
      direct.Folder = d;
    };

    const TLaunchRoute route = LaunchProduct(owner, file, folder, system);

    Check(route == c.Route, what + ": route " + RouteName(route));
    // The list must be asked for once when elevated, and never otherwise.
    Check(listCalls == (c.Elevated ? 1 : 0),
          what + ": the shell is asked only when elevated (" + std::to_string(listCalls) + " times)");
    Check(shell.State.ExecuteCalls == c.ShellExecutes,
          what + ": the shell's ShellExecute called " + std::to_string(shell.State.ExecuteCalls) + " times");
    // A direct start is expected exactly when the expected route is Direct, including after a
    // failed ShellExecute.
    const int directCalls = c.Route == TLaunchRoute::Direct ? 1 : 0;
    Check(direct.Calls == directCalls, what + ": started directly " + std::to_string(direct.Calls) + " times");
    if (direct.Calls == 1) {
      Check(direct.Owner == owner && direct.File == file && direct.Folder == folder,
            what + ": the direct start gets the owner, \"" + direct.File + "\" and \"" + direct.Folder + "\"");
    }
    // Checked while the fake shell still lives, after LaunchProduct has returned, so any reference
    // it kept shows as a nonzero count.
    Check(shell.State.References == 0 && shell.State.OverReleases == 0,
          what + ": every reference released once (" + std::to_string(shell.State.References) + " kept, " +
              std::to_string(shell.State.OverReleases) + " released too often)");

    // Only the case where every step works checks what each step was asked.
    if (c.Fault == TFault::None && c.Elevated) {
      // Kind and options are joined as "kind/options" so that one line shows both.
      CheckEqual(std::to_string(shell.State.FindClass) + "/" + std::to_string(shell.State.FindOptions),
                 std::to_string(SWC_DESKTOP) + "/" + std::to_string(SWFO_NEEDDISPATCH),
                 what + ": FindWindowSW asks for the desktop, with its object");
      Check(shell.State.ServiceAsked && shell.State.BackgroundAsked,
            what + ": the top-level browser and the view's background are asked for");
      CheckEqual(shell.State.File, file, what + ": file");
      CheckEqual(shell.State.Arguments, "", what + ": parameters");
      CheckEqual(shell.State.Folder, folder, what + ": working folder");
      CheckEqual(shell.State.Verb, "open", what + ": verb");
      Check(shell.State.ShowType == VT_I4 && shell.State.Show == SW_SHOWNORMAL,
            what + ": shown normally (" + std::to_string(shell.State.Show) + ")");
    }
  }
}

std::string ReadAll(const std::string& path) {
  // The file is opened by its wide name so that paths outside the ANSI code page open; a missing
  // file reads as empty.
  std::ifstream in(tk::Widen(path).c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's first line once it is complete: the file appears before its text is written.
std::string WaitForLine(const std::string& path, DWORD milliseconds) {
  // Polls every 100 ms and returns only once a line end appears, because the file can exist before
  // its text does. With 20000 ms that is at most 200 reads before "<nothing>".
  for (DWORD waited = 0; waited < milliseconds; waited += 100) {
    const std::string text = ReadAll(path);
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) return text.substr(0, end);
    ::Sleep(100);
  }
  return "<nothing>";
}

// What the real desktop here offers, and, where its shell object can be reached, a real
// start through it: the same way as the setup's, against the real shell process.
void CheckRealDesktop(const std::string& work) {
  const TLaunchSystem real = DesktopLaunchSystem();
  Say(std::string("       this process runs elevated: ") + (real.RunsElevated ? "yes" : "no"));
  // Calls the real list once just to log which way an elevated setup would go here.
  Say(std::string("       the system names a shell window: ") + (::GetShellWindow() ? "yes" : "no") +
      (real.ShellWindows() ? "; an elevated setup goes through the desktop's shell"
                           : "; an elevated setup starts the product directly"));
  // Wine's desktop process does not always serve the list (the class is then unknown):
  // the real start runs where it does, and the log says why not where it does not.
  const DWORD asked = ::GetTickCount();
  HRESULT result = S_OK;
  // On failure, result holds the code that ShellWindowList reports, which is logged below.
  const tk::ComPtr<IShellWindows> windows = ShellWindowList(&result);
  if (!windows) {
    char code[16];
    // "0x" plus eight hex digits and the terminator fit in 16 bytes.
    std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
    Say("       no window list from the shell after " + std::to_string(::GetTickCount() - asked) + " ms (" + code +
        ")");
  }
  // Walks the same chain as the launch, but on the real list; an empty result means some link is
  // missing.
  const tk::ComPtr<IShellDispatch2> shell = windows ? DesktopShellDispatch(*windows.get()) : tk::ComPtr<IShellDispatch2>();
  if (!shell) {
    Say(std::string("       the desktop's shell object cannot be reached here (") +
        (windows ? "no way through the desktop's view" : "no window list") + "): the real start is passed over");
    return;
  }

  // A batch file that notes its working folder.
  const std::string folder = work + "Launch Folder\\";
  ForceFolderPath(folder);
  const std::string marker = folder + "started.txt";
  ::DeleteFileW(tk::Widen(marker).c_str());
  {
    std::ofstream script(tk::Widen(folder + "Start.bat").c_str(), std::ios::binary);
    // %CD% is the working folder, and the marker's name is relative. If the shell starts the file
    // in another folder, the marker lands there and WaitForLine times out.
    script << "@echo %CD%> started.txt\r\n";
  }
  TLaunchSystem system;
  // Forced to true so the launch takes the shell's route whether or not this process is elevated.
  system.RunsElevated = true;
  system.ShellWindows = [] { return ShellWindowList(); };
  int directCalls = 0;
  // Counts direct starts without starting anything, so a fallback shows up as a failed check and
  // not as a start.
  system.StartDirectly = [&](HWND, const std::string&, const std::string&) { ++directCalls; };
  const TLaunchRoute route = LaunchProduct(nullptr, folder + "Start.bat", folder, system);
  Check(route == TLaunchRoute::DesktopShell && directCalls == 0,
        "launch through the real desktop's shell: the shell accepted the start");
  std::string noted = WaitForLine(marker, 20000);
  Check(noted != "<nothing>", "the desktop's shell started the file");
  if (noted == "<nothing>") return;
  while (!noted.empty() && noted.back() == ' ') noted.pop_back();
  // %CD% names the folder without its closing backslash, and folder ends with one, so one is added
  // before the comparison.
  CheckEqual(noted + "\\", folder, "the desktop's shell started it in the installation folder");
}

}  // namespace

// The fake checks run first, so their results are logged even when the real desktop offers no
// shell.
void CheckProductLaunch(const std::string& work) {
  CheckFakeShell();
  CheckRealDesktop(work);
}

}  // namespace checks
