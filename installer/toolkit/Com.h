// COM helpers beside ComPtr (Handles.h): owners for BSTR and VARIANT, and late-bound
// automation, where methods and properties are found by name at run time, as the shell's
// scripting objects expect to be used.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Handles.h"

namespace tk {

// Raises EOleError for a failed COM call's result.
[[noreturn]] void ThrowOleError(HRESULT result);

// Creates the COM object and takes one interface of it; EOleError when either fails.
template <typename Interface>
ComPtr<Interface> CreateComObject(const CLSID& classId, const IID& interfaceId) {
  ComPtr<Interface> object;
  const HRESULT result = ::CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, interfaceId,
                                            reinterpret_cast<void**>(object.put()));
  if (FAILED(result) || !object) ThrowOleError(result);
  return object;
}

// Another interface of the same object; EOleError when the object lacks it.
template <typename Interface, typename From>
ComPtr<Interface> QueryComInterface(const ComPtr<From>& from, const IID& interfaceId) {
  ComPtr<Interface> other;
  const HRESULT result = from->QueryInterface(interfaceId, reinterpret_cast<void**>(other.put()));
  if (FAILED(result) || !other) ThrowOleError(result);
  return other;
}

class TVariant {
 public:
  TVariant() noexcept { ::VariantInit(&value_); }
  explicit TVariant(std::string_view text);
  explicit TVariant(std::int32_t number) noexcept;
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  ~TVariant() { ::VariantClear(&value_); }

  VARIANT* get() noexcept { return &value_; }
  const VARIANT& value() const noexcept { return value_; }

  // The value as text or number when it can be turned into one; EOleError otherwise.
  std::string AsText() const;
  std::int32_t AsInteger() const;

 private:
  VARIANT value_;
};

// An automation object reached through IDispatch by member names.
class TAutoObject {
 public:
  TAutoObject() = default;
  explicit TAutoObject(ComPtr<IDispatch> object) noexcept : object_(std::move(object)) {}

  // The object of a program identifier such as "Shell.Application"; EOleError when the
  // system has none.
  static TAutoObject Create(std::string_view programId);

  explicit operator bool() const noexcept { return static_cast<bool>(object_); }

  // Calls a method or reads a property, whichever the member is, with no argument or one.
  // EOleError when the member is unknown or the call fails.
  void Call(std::string_view member, TVariant& result) const;
  void Call(std::string_view member, TVariant& argument, TVariant& result) const;

  // The object a call gave back; EOleError when it gave none.
  static TAutoObject FromResult(const TVariant& result);

 private:
  void Invoke(std::string_view member, TVariant* argument, TVariant& result) const;

  ComPtr<IDispatch> object_;
};

}  // namespace tk
