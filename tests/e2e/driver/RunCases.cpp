// The run watched as it happens: the splash screen's phases, the gauge's steps, folders
// with names beyond ASCII, and the systems the program refuses.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Cases.h"
#include "ControlIds.h"
#include "InstallSteps.h"
#include "InstallTexts.h"
#include "Steps.h"

namespace e2e {

namespace {

// A timer or a transition may end up to one tick of the system clock early, as the
// program and the driver read it; anything shorter than that was cut short.
constexpr std::uint32_t kTickSlack = 25;

std::string Ms(std::uint32_t ms) { return std::to_string(ms) + " ms"; }

// Ticks of the 32-bit count, which the driver and the program read from the same clock.
std::uint32_t Now() { return static_cast<std::uint32_t>(::GetTickCount()); }

// Signed, so that a moment before another comes out negative, also across a wrap.
std::int32_t Between(std::uint32_t from, std::uint32_t to) { return static_cast<std::int32_t>(to - from); }

// --- The splash -----------------------------------------------------------------------

// What the screen shows of the host's client area: two rows across it, a third and half
// of the way down. Read from the screen, so it is what a user sees, not what the program
// meant to draw.
using ScreenRows = std::vector<std::uint32_t>;

ScreenRows ReadScreenRows(HWND host) {
  POINT origin{0, 0};
  ::ClientToScreen(host, &origin);
  const SIZE size = ClientSize(host);
  if (size.cx <= 0 || size.cy <= 0) return {};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size.cx;
  info.bmiHeader.biHeight = -2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const tk::WindowDc screen(nullptr);
  void* bits = nullptr;
  const tk::UniqueBitmap dib(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const tk::UniqueMemoryDc dc(::CreateCompatibleDC(screen.get()));
  if (!dib || !dc || !bits) return {};
  {
    const tk::SelectScope select(dc.get(), dib.get());
    ::BitBlt(dc.get(), 0, 0, size.cx, 1, screen.get(), origin.x, origin.y + size.cy / 3, SRCCOPY);
    ::BitBlt(dc.get(), 0, 1, size.cx, 1, screen.get(), origin.x, origin.y + size.cy / 2, SRCCOPY);
    ::GdiFlush();
  }
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  ScreenRows rows(pixels, pixels + 2 * size.cx);
  for (std::uint32_t& pixel : rows) pixel &= 0xFFFFFF;
  return rows;
}

// The host's background panel, red 71, green 70, blue 70, as a DIB pixel.
constexpr std::uint32_t kBackgroundPixel = (71u << 16) | (70u << 8) | 70u;

bool IsBackground(const ScreenRows& rows) {
  return !rows.empty() && std::all_of(rows.begin(), rows.end(), [](std::uint32_t p) { return p == kBackgroundPixel; });
}

struct ScreenSample {
  std::uint32_t tick;
  ScreenRows rows;
};

// The steps of the splash as the test build writes them, by step number.
std::array<std::optional<std::uint32_t>, 5> ReadSplashSteps(const std::wstring& path) {
  std::array<std::optional<std::uint32_t>, 5> steps;
  std::istringstream lines(ReadAll(path));
  unsigned long tick = 0;
  int step = 0;
  while (lines >> tick >> step) {
    if (step >= 0 && step < 5 && !steps[static_cast<std::size_t>(step)]) {
      steps[static_cast<std::size_t>(step)] = static_cast<std::uint32_t>(tick);
    }
  }
  return steps;
}

// Each phase of the splash lasts its time, timed by the program's own steps, and the
// screen shows what the phase is: only the background, the picture blending in, the
// picture held still, the picture blurring away, then the welcome page.
void SplashPhases(CaseContext& c) {
  const std::wstring log = c.outDir + L"\\splash-steps.txt";
  ::DeleteFileW(log.c_str());
  SetReportedVersion(ExeName(c.testBuild.exePath), std::nullopt);
  Session session(c.testBuild, c.report);
  session.Start({L"VT_E2E_SPLASH_LOG=" + log});
  const HWND language = WaitLanguageWindow(session);
  const auto t = *texts::WizardTextsFor(texts::kEnglishIndex, kProductWithKS);
  const HWND host = PressOk(c, session, language, t.LogoCaption);
  const std::uint32_t hostSeen = Now();
  const HWND welcome = Control(host, ctl::LogoForm::InstallWelcomeFormContainer);

  // The screen, sampled as fast as it can be read until the welcome page is up.
  std::vector<ScreenSample> samples;
  std::uint32_t longestGap = 0;
  std::optional<std::uint32_t> welcomeSeen;
  while (Now() - hostSeen < 20000) {
    const std::uint32_t tick = Now();
    if (IsShown(welcome)) {
      welcomeSeen = tick;
      break;
    }
    ScreenRows rows = ReadScreenRows(host);
    if (!samples.empty()) longestGap = std::max(longestGap, tick - samples.back().tick);
    samples.push_back({tick, std::move(rows)});
    ::Sleep(10);
  }
  if (!c.report.Check(welcomeSeen.has_value(), "the welcome page came after the splash")) return;
  c.report.Note(std::to_string(samples.size()) + " screen samples, at most " + Ms(longestGap) + " apart");
  session.Screenshot("splash-phases-welcome");

  const auto steps = ReadSplashSteps(log);
  static constexpr std::array<const char*, 5> kStepNames = {"host shown", "blend begins", "blend ended",
                                                            "blur begins", "blur ended"};
  bool allSteps = true;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    allSteps = c.report.Check(steps[i].has_value(), std::string("the program reported: ") + kStepNames[i]) && allSteps;
  }
  if (!allSteps) return;
  auto at = [&](std::size_t step) { return *steps[step]; };

  struct Phase {
    const char* name;
    std::size_t from;
    std::size_t to;
    std::uint32_t nominal;
  };
  // Emulated and loaded machines stretch a phase (a blur frame may take a good part of a
  // second there); nothing may shorten one.
  static constexpr std::array<Phase, 4> kPhases = {{
      {"background alone", 0, 1, 1000},
      {"blend", 1, 2, 1400},
      {"picture held", 2, 3, 2000},
      {"blur", 3, 4, 1000},
  }};
  for (const Phase& phase : kPhases) {
    const std::uint32_t length = at(phase.to) - at(phase.from);
    const std::uint32_t longest = phase.nominal + 2500;
    c.report.Check(length + kTickSlack >= phase.nominal && length <= longest,
                   std::string(phase.name) + ": " + Ms(length) + " (" + Ms(phase.nominal) + ", at most " +
                       Ms(longest) + ")");
  }
  // The driver's own view agrees with the program's: the host appeared when the program
  // says it was shown, and the welcome page once the blur had ended.
  c.report.Check(Between(at(0), hostSeen) >= 0 && Between(at(0), hostSeen) < 3000,
                 "the driver saw the host " + std::to_string(Between(at(0), hostSeen)) + " ms after it was shown");
  c.report.Check(Between(at(4), *welcomeSeen) >= 0 && Between(at(4), *welcomeSeen) < 3000,
                 "the driver saw the welcome page " + std::to_string(Between(at(4), *welcomeSeen)) +
                     " ms after the blur ended");
  c.report.Check(*welcomeSeen - at(0) + kTickSlack >= 5400,
                 "welcome page " + Ms(*welcomeSeen - at(0)) + " after the host was shown (5.4 s at the least)");

  // The screen, phase by phase: a sample belongs to the phase in which it was read. A
  // phase's first frame reaches the screen a little after its step, so each phase's
  // first samples may still show the look of the one before.
  auto samplesBetween = [&](std::uint32_t from, std::uint32_t to) {
    std::vector<const ScreenSample*> inside;
    for (const ScreenSample& sample : samples) {
      if (Between(from, sample.tick) >= 0 && Between(sample.tick, to) > 0 && !sample.rows.empty()) {
        inside.push_back(&sample);
      }
    }
    return inside;
  };
  if (!c.report.Check(std::any_of(samples.begin(), samples.end(), [](const ScreenSample& s) { return !s.rows.empty(); }),
                      "the screen can be read")) {
    return;
  }
  // The picture as the hold shows it: the frame seen in the middle of the hold.
  const std::uint32_t holdMiddle = at(2) + (at(3) - at(2)) / 2;
  const ScreenSample* middle = nullptr;
  for (const ScreenSample& sample : samples) {
    if (Between(sample.tick, holdMiddle) >= 0) middle = &sample;
  }
  if (!c.report.Check(middle && !middle->rows.empty() && !IsBackground(middle->rows),
                      "the picture is on the screen in the middle of the hold")) {
    return;
  }
  const ScreenRows& picture = middle->rows;

  // Background alone: from the first sample on, up to the blend, never the picture and
  // never anything but the background panel once it has been painted.
  const auto first = samplesBetween(hostSeen, at(1));
  const bool paintedBackground = !first.empty() && IsBackground(first.back()->rows);
  const bool noPictureEarly = std::none_of(first.begin(), first.end(), [&](const ScreenSample* s) {
    return s->rows == picture;
  });
  c.report.Check(paintedBackground && noPictureEarly,
                 "before the blend the screen shows the background panel alone (" + std::to_string(first.size()) +
                     " samples)");

  // Blend and blur: frames between the two looks, changing over the phase.
  struct Change {
    const char* name;
    std::size_t from;
    std::size_t to;
  };
  static constexpr std::array<Change, 2> kChanges = {{{"blend", 1, 2}, {"blur", 3, 4}}};
  for (const Change& change : kChanges) {
    const auto inside = samplesBetween(at(change.from), at(change.to));
    std::vector<ScreenRows> between;
    for (const ScreenSample* sample : inside) {
      if (sample->rows == picture || IsBackground(sample->rows)) continue;
      if (std::find(between.begin(), between.end(), sample->rows) == between.end()) between.push_back(sample->rows);
    }
    c.report.Check(between.size() >= 2, std::string(change.name) + ": " + std::to_string(between.size()) +
                                            " distinct frames between background and picture on the screen");
  }

  // The hold: the picture stands still on the screen for the whole two seconds, give or
  // take one sample and one frame at each end.
  const auto held = samplesBetween(at(2), at(3));
  std::uint32_t firstStill = 0;
  std::uint32_t lastStill = 0;
  bool still = false;
  bool moved = false;
  for (const ScreenSample* sample : held) {
    if (sample->rows == picture) {
      if (!still) firstStill = sample->tick;
      lastStill = sample->tick;
      still = true;
    } else if (still) {
      moved = true;
    }
  }
  const std::uint32_t stillFor = still ? lastStill - firstStill : 0;
  const std::uint32_t screenSlack = 2 * longestGap + 300;
  c.report.Check(!moved && stillFor + screenSlack >= 2000,
                 "the picture stood still on the screen for " + Ms(stillFor) + " of the hold");

  // The blur ends in the welcome page.
  c.report.Check(IsReallyVisible(welcome), "the welcome page is shown");
  Close(host);
  Answer(session.WaitDialog(), IDYES);
  ExpectEnd(c, session);
}

// --- The gauge ------------------------------------------------------------------------

constexpr unsigned kPhasePauseMs = 2500;

struct GaugeReading {
  std::uint32_t tick;
  int position;
};

// Reads the gauge on a thread of its own, so the screenshots taken meanwhile do not hide
// a step. A reading that the program does not answer within 200 ms is left out: it is busy
// between two steps.
class GaugeWatch {
 public:
  explicit GaugeWatch(HWND gauge) : gauge_(gauge) {
    thread_.reset(::CreateThread(nullptr, 0, &GaugeWatch::Run, this, 0, nullptr));
  }
  ~GaugeWatch() { Stop(); }
  GaugeWatch(const GaugeWatch&) = delete;
  GaugeWatch& operator=(const GaugeWatch&) = delete;

  bool Started() const noexcept { return static_cast<bool>(thread_); }
  int Position() const noexcept { return position_.load(); }
  // The changes seen, each with the tick it was first seen at; valid once stopped.
  const std::vector<GaugeReading>& Stop() {
    stop_ = true;
    if (thread_) ::WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    return changes_;
  }

 private:
  static DWORD WINAPI Run(void* self) {
    static_cast<GaugeWatch*>(self)->Watch();
    return 0;
  }
  void Watch() {
    while (!stop_) {
      DWORD_PTR answer = 0;
      if (::SendMessageTimeoutW(gauge_, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 200, &answer)) {
        const int position = static_cast<int>(answer);
        if (changes_.empty() || changes_.back().position != position) changes_.push_back({Now(), position});
        position_ = position;
      }
      ::Sleep(10);
    }
  }

  HWND gauge_;
  std::atomic<bool> stop_{false};
  std::atomic<int> position_{-1};
  std::vector<GaugeReading> changes_;
  tk::UniqueKernelHandle thread_;
};

// The gauge's three steps at the end of a run, with the test build pausing at the phase
// boundaries: 97 % when the extraction has finished, 99 % after the shortcuts and the
// uninstall entry, 100 % when the installation is complete.
void GaugeSteps(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  Session session(c.testBuild, c.report);
  Options options;
  options.environment = {L"VT_E2E_PHASE_PAUSE_MS=" + std::to_wstring(kPhasePauseMs)};
  const auto walk = WalkToDestination(c, session, c.testBuild, options);
  if (!walk) return;
  const HWND gauge = Control(walk->host, ctl::ProgressForm::ProgressBar1);
  const HWND exitButton = Control(walk->host, ctl::ProgressForm::IPhoneButton1);
  GaugeWatch watch(gauge);
  if (!c.report.Check(watch.Started(), "the gauge is watched")) return;
  if (!PressInstall(c, session, *walk)) return;

  struct Step {
    int position;
    const char* percent;
    std::uint32_t shortest;  // how long the step must stand
  };
  // 99 % stands for the one second before phase 4 at the least, and for the pause.
  static constexpr std::array<Step, 3> kSteps = {{
      {100, "97", kPhasePauseMs},
      {102, "99", std::max(1000u, kPhasePauseMs)},
      {103, "100", 0},
  }};
  for (const Step& step : kSteps) {
    const std::string name = std::string(step.percent) + " %";
    if (!c.report.Check(session.WaitUntil([&] { return watch.Position() >= step.position; }, kRunTimeout),
                        "the gauge reached " + std::to_string(step.position) + " (" + name + ")")) {
      break;
    }
    if (step.position == 103) session.WaitUntil([&] { return IsEnabled(exitButton); }, 10000);
    // The picture is of this step only when the gauge stood on it before and after it.
    const bool before = watch.Position() == step.position;
    session.Screenshot(std::string("gauge-") + step.percent);
    const bool after = watch.Position() == step.position;
    c.report.Note("screenshot gauge-" + std::string(step.percent) +
                  (before && after ? " shows " + name : " was taken while the gauge moved on"));
  }
  c.report.Check(session.WaitUntil([&] { return IsEnabled(exitButton); }, kRunTimeout), "the run came to an end");
  const std::vector<GaugeReading> changes = watch.Stop();

  std::string seen;
  for (const GaugeReading& reading : changes) seen += (seen.empty() ? "" : ", ") + std::to_string(reading.position);
  c.report.Note("gauge positions seen: " + seen);
  bool rising = true;
  for (std::size_t i = 1; i < changes.size(); ++i) rising = rising && changes[i].position > changes[i - 1].position;
  c.report.Check(rising, "the gauge only moved forward");
  c.report.Check(!changes.empty() && changes.back().position == 103, "the gauge ends at 103, 100 %");

  // How long each step stood: from the first reading of it to the first reading of the
  // next position.
  for (const Step& step : kSteps) {
    const auto it = std::find_if(changes.begin(), changes.end(),
                                 [&](const GaugeReading& r) { return r.position == step.position; });
    const std::string name = std::to_string(step.position) + " (" + step.percent + " %)";
    if (!c.report.Check(it != changes.end(), "the gauge stood at " + name)) continue;
    if (step.shortest == 0) continue;
    const auto next = std::next(it);
    if (!c.report.Check(next != changes.end(), name + " was followed by the next step")) continue;
    const std::uint32_t stood = next->tick - it->tick;
    c.report.Check(stood + kTickSlack >= step.shortest,
                   name + " stood " + Ms(stood) + " (at least " + Ms(step.shortest) + ")");
  }
  CheckFinishedPage(c, *walk);
  Click(exitButton);
  ExpectEnd(c, session);
}

// --- A folder named in Cyrillic, with spaces --------------------------------------------

// The full path of the program that a process runs, from its first module.
std::wstring ImageOf(DWORD pid) {
  const tk::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid));
  if (!snapshot) return {};
  MODULEENTRY32W module{};
  module.dwSize = sizeof(module);
  if (!::Module32FirstW(snapshot.get(), &module)) return {};
  return module.szExePath;
}

// Where a shortcut leads by its item list, the target the shell resolves. Wine keeps the
// shortcut's plain path in the ANSI code page only, where Cyrillic turns into '?'; the
// item list holds every name in full (as Windows keeps both in full).
std::wstring LinkItemTarget(const std::wstring& linkPath) {
  IShellLinkW* rawLink = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink)))) {
    return {};
  }
  const std::unique_ptr<IShellLinkW, ComRelease<IShellLinkW>> link(rawLink);
  IPersistFile* rawFile = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return {};
  const std::unique_ptr<IPersistFile, ComRelease<IPersistFile>> file(rawFile);
  if (FAILED(file->Load(linkPath.c_str(), STGM_READ))) return {};
  PIDLIST_ABSOLUTE rawItems = nullptr;
  if (FAILED(link->GetIDList(&rawItems)) || !rawItems) return {};
  const tk::UniqueCoTaskMem items(rawItems);
  wchar_t path[MAX_PATH] = {};
  if (!::SHGetPathFromIDListW(rawItems, path)) return {};
  return path;
}

// The shortcut leads into the installation folder and starts there.
void CheckLinkInto(CaseContext& c, const std::wstring& linkPath, const std::wstring& target,
                   const std::wstring& working) {
  const std::string where = Narrow(linkPath.substr(linkPath.find_last_of(L'\\') + 1));
  auto withoutSlash = [](std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return Lower(path);
  };
  const std::wstring resolved = LinkItemTarget(linkPath);
  c.report.Check(!resolved.empty() && withoutSlash(resolved) == withoutSlash(target),
                 where + " leads to " + Narrow(resolved) + " (want " + Narrow(target) + ")");
  const auto fields = ReadLink(linkPath);
  if (!c.report.Check(fields.has_value(), where + " reads as a shortcut")) return;
  c.report.Equal(fields->workingFolder, working, where + " working folder");
  if (fields->target != target) c.report.Note(where + ": its plain path reads " + Narrow(fields->target));
}

void BrowsedCyrillicFolder(CaseContext& c) {
  const ComScope com;
  const std::wstring parent = L"C:\\Программы и данные";
  const std::wstring folder = parent + L"\\Kestrova Van Torel\\";
  ForgetInstallation(DefaultFolder());
  ForgetInstallation(folder);
  RemoveTree(parent);
  if (!c.report.Check(::CreateDirectoryW(parent.c_str(), nullptr) != FALSE, "folder " + Narrow(parent) + " made")) {
    return;
  }
  PlantOldRegistration();

  Session session(c.shipped, c.report);
  auto walk = WalkToDestination(c, session, c.shipped, {});
  if (!walk) return;
  const HWND host = walk->host;
  Click(Control(host, ctl::FolderForm::Button1));
  const HWND browser = session.WaitDialog();
  c.report.Check(session.SelectInFolderBrowser(browser, parent), "folder browser: " + Narrow(parent) + " selected");
  ::Sleep(300);
  session.Screenshot("cyrillic-browse");
  Answer(browser, IDOK);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "the folder browser closes");
  session.WaitUntil([&] { return Text(Control(host, ctl::FolderForm::spDirectoryEdit)) == folder; }, 3000);
  c.report.Equal(Text(Control(host, ctl::FolderForm::spDirectoryEdit)), folder, "installation folder after browsing");
  c.report.Equal(Text(Control(host, ctl::FolderForm::DirectoryLabel)), parent + L"\\", "extraction root after browsing");
  session.Screenshot("cyrillic-folder");
  walk->folder = Text(Control(host, ctl::FolderForm::spDirectoryEdit));

  if (!PressInstall(c, session, *walk) || !WaitRunEnd(c, session, *walk, "cyrillic")) return;
  session.Screenshot("cyrillic-complete");
  CheckFinishedPage(c, *walk);
  CheckPayloadFiles(c, folder);
  c.report.Check(!Exists(DefaultFolder()), "nothing went to the default folder");
  std::set<std::wstring> groupFiles;
  for (const GroupLink& link : GroupLinks()) {
    groupFiles.insert(link.file);
    const std::wstring target = folder + link.target;
    CheckLinkInto(c, GroupFolder() + L"\\" + link.file, target, target.substr(0, target.find_last_of(L'\\') + 1));
  }
  c.report.Check(FilesIn(GroupFolder()) == groupFiles, "the Start-menu group holds exactly the six shortcuts");
  CheckLinkInto(c, DesktopFolder() + L"\\Van Torel.lnk", folder + L"VanTorel.exe", folder);
  c.report.Check(FilesIn(DesktopFolder(), L"Van Torel*.lnk").size() == 1, "one desktop shortcut");
  c.report.Check(!Exists(QuickLaunchFolder() + L"\\Van Torel.lnk"), "no quick-launch shortcut");
  CheckRegistration(c, folder);
  CheckFolderIcon(c, folder);
  CheckSettings(c, texts::kEnglishIndex);
  CheckNoTemporaryArchive(c);

  // Launch: the product runs from the browsed folder.
  Click(Control(host, ctl::ProgressForm::IPhoneButton2));
  HWND product = nullptr;
  session.WaitUntil(
      [&] {
        product = ::FindWindowW(L"KestrovaVanTorelMain", nullptr);
        return product != nullptr && IsShown(product);
      },
      15000);
  if (c.report.Check(product != nullptr, "launch started the product (its window appeared)")) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(product, &pid);
    c.report.Check(Lower(ImageOf(pid)) == Lower(folder + L"VanTorel.exe"),
                   "the product runs from " + Narrow(ImageOf(pid)));
    session.Screenshot("cyrillic-product");
  }
  ExpectEnd(c, session);
  if (product) CloseProduct(product);
  ForgetInstallation(folder);
  RemoveTree(parent);
}

// --- Russian on the Windows 7 layout ----------------------------------------------------

void RussianWindows7(CaseContext& c) {
  const ComScope com;
  ForgetInstallation(DefaultFolder());
  PlantOldRegistration();
  SetReportedVersion(ExeName(c.shipped.exePath), std::nullopt);
  Session session(c.shipped, c.report);
  session.Start();
  const HWND language = WaitLanguageWindow(session);
  c.report.Equal(Text(Control(language, ctl::LanguageForm::Label2)), L"Windows 7", "Windows version name in Label2");
  ComboSelect(Control(language, ctl::LanguageForm::spLanguageComboBox), texts::kRussianIndex);
  Walk walk;
  walk.texts = *texts::WizardTextsFor(texts::kRussianIndex, kProductWithKS);
  const auto& t = walk.texts;
  walk.host = PressOk(c, session, language, t.LogoCaption);
  const HWND host = walk.host;
  CheckWizardTexts(c, host, t);

  if (!c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::InstallWelcomeFormContainer), 15000),
                      "welcome page")) {
    return;
  }
  session.Screenshot("russian-7-welcome");
  Click(Control(host, ctl::InstallationWelcomeForm::IPhoneButton2));
  c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::LicenseFormContainer), 5000), "licence page");
  const std::wstring document = Text(Control(host, ctl::LicenseForm::rve));
  c.report.Check(document.starts_with(L"Лицензионное соглашение"),
                 "licence document is the Russian one: " + Narrow(document.substr(0, 40)));
  session.Screenshot("russian-7-license");
  Click(Control(host, ctl::LicenseForm::IPhoneButton2));
  if (!c.report.Check(WaitShown(session, Control(host, ctl::LogoForm::FolderFormContainer), 5000),
                      "destination page")) {
    return;
  }
  CheckDestinationDefaults(c, host, false);
  session.Screenshot("russian-7-folder");

  Click(Control(host, ctl::FolderForm::Button1));
  const HWND browser = session.WaitDialog();
  c.report.Equal(Text(browser), W(t.Folder.sPathDialog1), "folder browser caption");
  Answer(browser, IDCANCEL);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "the folder browser closes");

  Click(Control(host, ctl::FolderForm::IPhoneButton1));
  const HWND question = session.WaitDialog();
  c.report.Equal(DialogText(question), W(t.CancelQuestion), "destination: cancel question");
  Answer(question, IDNO);
  c.report.Check(session.WaitUntil([&] { return !session.FindDialog(); }, 5000), "No keeps the wizard");

  walk.folder = Text(Control(host, ctl::FolderForm::spDirectoryEdit));
  if (!PressInstall(c, session, walk)) return;
  const HWND page = ::GetWindow(Control(host, ctl::LogoForm::ProgressFormContainer), GW_CHILD);
  c.report.Equal(page ? Text(page) : L"<none>", L"Ход установки", "progress page caption");
  if (!WaitRunEnd(c, session, walk, "russian-7")) return;
  session.Screenshot("russian-7-complete");
  CheckFinishedPage(c, walk);
  CheckPayloadFiles(c, walk.folder);
  CheckShortcuts(c, walk.folder, false);
  CheckRegistration(c, walk.folder);
  CheckFolderIcon(c, walk.folder);
  CheckSettings(c, texts::kRussianIndex);
  CheckNoTemporaryArchive(c);
  Click(Control(host, ctl::ProgressForm::IPhoneButton1));
  ExpectEnd(c, session);
}

// --- Systems older than XP --------------------------------------------------------------

// The program's language window, shown or not.
struct LanguageQuery {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK MatchLanguageWindow(HWND window, LPARAM data) {
  auto* query = reinterpret_cast<LanguageQuery*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (owner != query->pid || std::wstring(name) != kWindowClass || Text(window) != L"Install Language") return TRUE;
  query->found = window;
  return FALSE;
}

HWND FindLanguageWindow(DWORD pid) {
  LanguageQuery query{pid, nullptr};
  ::EnumWindows(&MatchLanguageWindow, reinterpret_cast<LPARAM>(&query));
  return query.found;
}

void OldSystemsRefused(CaseContext& c) {
  struct OldSystem {
    const wchar_t* reported;  // the prefix's name for the version
    const wchar_t* name;      // the name the program gives it
  };
  static constexpr std::array<OldSystem, 5> kOldSystems = {{
      {L"win95", L"Windows 95"},
      {L"win98", L"Windows 98"},
      {L"winme", L"Windows Me"},
      {L"nt351", L"Windows NT 3.51"},
      {L"nt40", L"Windows NT 4.0"},
  }};
  ForgetInstallation(DefaultFolder());
  ::DeleteFileW((TempFolder() + L"Setup_files.zip").c_str());
  const std::wstring exe = ExeName(c.shipped.exePath);
  for (const OldSystem& system : kOldSystems) {
    const std::string name = Narrow(system.name);
    c.report.Note(name);
    SetReportedVersion(exe, std::wstring(system.reported));
    struct Restore {
      std::wstring exe;
      ~Restore() { SetReportedVersion(exe, std::nullopt); }
    } restore{exe};
    Session session(c.shipped, c.report);
    session.Start();
    const HWND box = session.WaitDialog(30000);
    // The box stands inside the language window's create handler: the window exists,
    // hidden, with the name it found.
    const HWND language = FindLanguageWindow(session.Pid());
    c.report.Equal(language ? Text(Control(language, ctl::LanguageForm::Label2)) : L"<no window>", system.name,
                   name + ": Windows version name in Label2");
    c.report.Check(!language || !IsShown(language), name + ": no language window while the box stands");
    c.report.Equal(Text(box), L"Kestrova Van Torel Setup", name + ": box caption");
    c.report.Equal(DialogText(box), L"This operating system is not supported", name + ": system check");
    c.report.Check(::GetDlgItem(box, IDOK) != nullptr && ::GetDlgItem(box, IDNO) == nullptr &&
                       ::GetDlgItem(box, IDYES) == nullptr,
                   name + ": one OK button");
    session.Screenshot("refused-" + Narrow(system.reported));
    Answer(box, IDOK);
    // An administrator passes the second check: no other box, and the program ends
    // before anyone can act in a window.
    bool another = false;
    std::optional<DWORD> code;
    const std::uint32_t deadline = Now() + kExitWait;
    while (!code && Between(Now(), deadline) > 0) {
      if (session.FindDialog({box})) another = true;
      code = session.WaitExit(50);
    }
    c.report.Check(!another, name + ": no other box");
    c.report.Check(code.has_value() && *code == 0, name + ": the setup program ended with exit code 0");
  }
  c.report.Check(!Exists(DefaultFolder()), "no installation folder");
  c.report.Check(!Exists(TempFolder() + L"Setup_files.zip"), "no temporary archive");
  c.report.Check(!ReadValues(HKEY_LOCAL_MACHINE, kUninstallKey).has_value(), "no uninstall entry");
  CheckNoShortcuts(c);
  c.report.Check(!Exists(SettingsFolder()), "no settings folder");
  c.report.Check(!ReadValues(HKEY_CLASSES_ROOT, L".vtproj").has_value(), "no .vtproj file type");
}

}  // namespace

const std::vector<Case>& RunCases() {
  static const std::vector<Case> cases = {
      {"splash-phases", &SplashPhases},
      {"gauge-steps", &GaugeSteps},
      {"install-cyrillic-folder", &BrowsedCyrillicFolder},
      {"install-russian-windows-7", &RussianWindows7},
      {"old-systems-refused", &OldSystemsRefused},
  };
  return cases;
}

}  // namespace e2e
