// What the product's small programs share: text conversion at the Win32 boundary,
// sizes for the system's DPI, the message font, and the plain information window that
// the uninstaller, the updater and the help launcher show.
#pragma once

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Handles.h"

namespace product {

inline constexpr std::string_view kProductName = "Van Torel";
inline constexpr std::string_view kProductVersion = "5.0";
inline constexpr std::string_view kMaker = "Kestrova";
inline constexpr std::string_view kWebSite = "https://www.kestrova.example/vantorel/";

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The parts one after another. Texts are built with this rather than chains of "+":
// GCC 12 reports a false overlap (-Wrestrict) in "literal" + std::string at -O3.
std::string Join(std::initializer_list<std::string_view> parts);

// The folder the running program was started from, with a trailing backslash.
std::string ProgramFolder();

// Pixels at the system's DPI for a length designed at 96 DPI.
int Scale(int pixels);

// The font the system uses for message boxes, so the windows read like the rest of
// Windows (Tahoma on XP, Segoe UI later).
tk::UniqueFont MessageFont(int pointsOrZero = 0, bool bold = false);

// Sends a font to a control and to nothing else: controls do not own their font.
void SetFont(HWND control, const tk::UniqueFont& font);

struct InfoWindow {
  std::wstring className;
  std::string caption;
  std::string heading;
  std::string body;
  // An optional second button left of Close, e.g. "Open Help".
  std::string actionLabel;
  std::function<void(HWND)> action;
};

// Shows the window and runs its message loop until it is closed; returns the exit code.
int RunInfoWindow(HINSTANCE instance, const InfoWindow& window);

}  // namespace product
