// Steps the scenarios share: start-up, the language window, the wizard's pages, the end.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "Cases.h"
#include "Driver.h"
#include "InstallTexts.h"

namespace e2e {

inline constexpr const wchar_t* kWindowClass = L"VanTorelWindow";
inline constexpr std::string_view kProductWithKS = "KS Van Torel";
inline constexpr DWORD kExitWait = 8000;

std::wstring W(std::string_view utf8);
std::wstring ExeName(const std::wstring& path);
std::string ReadAll(const std::wstring& path);

HWND WaitLanguageWindow(Session& session);
bool WaitShown(Session& session, HWND window, DWORD timeoutMs);
// Presses OK on the language window and waits for the host with the given caption.
HWND PressOk(CaseContext& c, Session& session, HWND language, std::string_view logoCaption);

void ExpectEnd(CaseContext& c, Session& session);
void ExpectEndWithoutQuestion(CaseContext& c, Session& session);

void CheckLanguageWindow(CaseContext& c, HWND window, std::string_view versionName);
// Every text of the catalogue, in the control it belongs to.
void CheckWizardTexts(CaseContext& c, HWND host, const texts::TWizardTexts& t);
void CheckDestinationDefaults(CaseContext& c, HWND host, bool windowsXp);

}  // namespace e2e
