// Starting the installed product when the setup ends. The setup runs with the
// administrator's token, and a program it starts inherits that token: the product's
// settings would land in the administrator's profile and the desktop, which runs as the
// user, could not drop files on its window. The desktop's own shell process runs as the
// user who logged on, so where it runs the product is started by it. Window thread only;
// COM must be initialised on it (the toolkit does so at start).
#pragma once

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>

#include <functional>
#include <string>

#include "Handles.h"

// Which way the product was started.
enum class TLaunchRoute {
  DesktopShell,  // by the desktop's shell process, with the user's token
  Direct,        // by this process, with its own token
};

// What the launch asks of the system; the tests hand in their own answers.
struct TLaunchSystem {
  bool RunsElevated = false;
  // The shell's list of its windows; empty when no desktop shell runs.
  std::function<tk::ComPtr<IShellWindows>()> ShellWindows;
  // Starts the file from this process: the verb "open", no parameters, `folder` as the
  // working folder, shown normally.
  std::function<void(HWND owner, const std::string& file, const std::string& folder)> StartDirectly;
};

// This process's answers: its token, the running desktop's shell, ShellExecuteW.
TLaunchSystem DesktopLaunchSystem();

// True when the process's token is the full token of a split pair (a user account
// control elevation, or an administrator where the control is off). Systems without split
// tokens (XP) do not know the question: no.
bool ProcessRunsElevated();

// The shell's list of its windows as the shell's process serves it; empty when it cannot be
// had (`result`, when given, gets the reason). DesktopLaunchSystem asks for it only where
// the system names a shell window, since asking may start a shell.
tk::ComPtr<IShellWindows> ShellWindowList(HRESULT* result = nullptr);

// The automation object of the desktop's shell, reached through the desktop's folder view;
// empty when any step of the way fails.
tk::ComPtr<IShellDispatch2> DesktopShellDispatch(IShellWindows& windows);

// Opens `file` (a full path) with `folder` as its working folder, no parameters, shown
// normally. An elevated process asks the desktop's shell to do it; when that is not
// elevated, no desktop shell runs or any step fails, the file is started directly. The
// result of the start itself is not looked at. Never raises.
TLaunchRoute LaunchProduct(HWND owner, const std::string& file, const std::string& folder,
                           const TLaunchSystem& system);
TLaunchRoute LaunchProduct(HWND owner, const std::string& file, const std::string& folder);
