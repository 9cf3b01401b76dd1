// Owners for every kind of handle the setup program and the product's programs touch. A
// handle is closed exactly once, by the object that owns it, whichever way the code
// leaves the scope.
#pragma once

#include <windows.h>
#include <ole2.h>

#include <cstdint>
#include <utility>

namespace tk {

// CreateFile, FindFirstFile and CreateToolhelp32Snapshot signal failure with
// INVALID_HANDLE_VALUE, which is not a constant a template may take: it is spelt as the
// number behind it.
inline constexpr std::intptr_t kInvalidHandleValue = -1;

// Owns one handle of type Handle and passes it to Close when done with it. InvalidValue
// is the handle value that stands for none (0 for nearly every kind).
template <typename Handle, auto Close, std::intptr_t InvalidValue = 0>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  static Handle Invalid() noexcept { return reinterpret_cast<Handle>(InvalidValue); }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Invalid(); }

  Handle release() noexcept { return std::exchange(handle_, Invalid()); }

  void reset(Handle handle = Invalid()) noexcept {
    const Handle old = std::exchange(handle_, handle);
    if (old != Invalid()) Close(old);
  }

  // For functions that hand out a new handle through an out parameter: whatever was
  // owned is closed first, and the handle written there is owned from then on.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Invalid();
};

using UniqueKernelHandle = UniqueHandle<HANDLE, ::CloseHandle>;
using UniqueFileHandle = UniqueHandle<HANDLE, ::CloseHandle, kInvalidHandleValue>;
using UniqueFindHandle = UniqueHandle<HANDLE, ::FindClose, kInvalidHandleValue>;
using UniqueWindow = UniqueHandle<HWND, ::DestroyWindow>;
using UniqueFont = UniqueHandle<HFONT, ::DeleteObject>;
using UniqueBrush = UniqueHandle<HBRUSH, ::DeleteObject>;
using UniquePen = UniqueHandle<HPEN, ::DeleteObject>;
using UniqueBitmap = UniqueHandle<HBITMAP, ::DeleteObject>;
using UniqueRegion = UniqueHandle<HRGN, ::DeleteObject>;
using UniqueMemoryDc = UniqueHandle<HDC, ::DeleteDC>;
using UniqueRegKey = UniqueHandle<HKEY, ::RegCloseKey>;
using UniqueModule = UniqueHandle<HMODULE, ::FreeLibrary>;
using UniqueIcon = UniqueHandle<HICON, ::DestroyIcon>;
using UniqueSid = UniqueHandle<PSID, ::FreeSid>;
// Memory the system allocated for the caller, typed for what it holds (an item
// identifier list, a message text), or untyped.
template <typename Pointee>
using UniqueCoTaskMemOf = UniqueHandle<Pointee*, ::CoTaskMemFree>;
using UniqueCoTaskMem = UniqueCoTaskMemOf<void>;
template <typename Pointee>
using UniqueLocalMemOf = UniqueHandle<Pointee*, ::LocalFree>;
using UniqueLocalMem = UniqueLocalMemOf<void>;

// Which part of a window a borrowed device context draws on.
enum class DcArea {
  Client,  // the client area (GetDC); the screen for no window
  Whole,   // the whole window with its frame (GetWindowDC), for painting borders
};

// A device context borrowed from a window, given back on scope exit.
class WindowDc {
 public:
  explicit WindowDc(HWND window, DcArea area = DcArea::Client) noexcept
      : window_(window), dc_(area == DcArea::Whole ? ::GetWindowDC(window) : ::GetDC(window)) {}
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  ~WindowDc() {
    if (dc_) ::ReleaseDC(window_, dc_);
  }
  HDC get() const noexcept { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

class PaintScope {
 public:
  explicit PaintScope(HWND window) noexcept : window_(window) { dc_ = ::BeginPaint(window, &ps_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  ~PaintScope() { ::EndPaint(window_, &ps_); }
  HDC dc() const noexcept { return dc_; }
  const RECT& area() const noexcept { return ps_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT ps_{};
  HDC dc_ = nullptr;
};

// Puts the previous object back into the device context, so the owner of the selected
// object may delete it afterwards.
class SelectScope {
 public:
  SelectScope(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
  SelectScope(const SelectScope&) = delete;
  SelectScope& operator=(const SelectScope&) = delete;
  ~SelectScope() { ::SelectObject(dc_, old_); }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

template <typename Interface>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  Interface* get() const noexcept { return ptr_; }
  Interface* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // For functions that hand out a new reference through an out parameter.
  Interface** put() noexcept {
    reset();
    return &ptr_;
  }
  void reset() noexcept {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  Interface* ptr_ = nullptr;
};

// OLE for the thread: the folder browser's new-style dialog and the shell objects need it.
class OleScope {
 public:
  OleScope() noexcept : ok_(SUCCEEDED(::OleInitialize(nullptr))) {}
  OleScope(const OleScope&) = delete;
  OleScope& operator=(const OleScope&) = delete;
  ~OleScope() {
    if (ok_) ::OleUninitialize();
  }

 private:
  bool ok_;
};

}  // namespace tk
