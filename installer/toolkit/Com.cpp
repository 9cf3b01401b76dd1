#include "Com.h"

#include <oleauto.h>

#include "Errors.h"
#include "Text.h"

namespace tk {

void ThrowOleError(HRESULT result) {
  // A failed call that still reports success leaves nothing behind: name it anyway.
  throw EOleError(SUCCEEDED(result) ? static_cast<long>(E_NOINTERFACE) : static_cast<long>(result));
}

TVariant::TVariant(std::string_view text) {
  ::VariantInit(&value_);
  const std::wstring wide = Widen(text);
  const BSTR string = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (!string) ThrowOleError(E_OUTOFMEMORY);
  value_.vt = VT_BSTR;
  value_.bstrVal = string;
}

TVariant::TVariant(std::int32_t number) noexcept {
  ::VariantInit(&value_);
  value_.vt = VT_I4;
  value_.lVal = number;
}

std::string TVariant::AsText() const {
  TVariant converted;
  // The source is only read; the declaration merely lacks its const.
  const HRESULT result = ::VariantChangeType(converted.get(), const_cast<VARIANT*>(&value_), 0, VT_BSTR);
  if (FAILED(result)) ThrowOleError(result);
  const BSTR string = converted.value().bstrVal;
  return string ? Narrow(std::wstring_view(string, ::SysStringLen(string))) : std::string();
}

std::int32_t TVariant::AsInteger() const {
  TVariant converted;
  const HRESULT result = ::VariantChangeType(converted.get(), const_cast<VARIANT*>(&value_), 0, VT_I4);
  if (FAILED(result)) ThrowOleError(result);
  return converted.value().lVal;
}

TAutoObject TAutoObject::Create(std::string_view programId) {
  CLSID classId{};
  const HRESULT found = ::CLSIDFromProgID(Widen(programId).c_str(), &classId);
  if (FAILED(found)) ThrowOleError(found);
  ComPtr<IDispatch> object;
  // Shell.Application may live in its own server on some systems, so any context will do.
  const HRESULT created =
      ::CoCreateInstance(classId, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(object.put()));
  if (FAILED(created) || !object) ThrowOleError(created);
  return TAutoObject(std::move(object));
}

void TAutoObject::Call(std::string_view member, TVariant& result) const { Invoke(member, nullptr, result); }

void TAutoObject::Call(std::string_view member, TVariant& argument, TVariant& result) const {
  Invoke(member, &argument, result);
}

void TAutoObject::Invoke(std::string_view member, TVariant* argument, TVariant& result) const {
  if (!object_) ThrowOleError(E_POINTER);
  std::wstring name = Widen(member);
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT known = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(known)) ThrowOleError(known);
  DISPPARAMS parameters{};
  if (argument) {
    parameters.rgvarg = argument->get();
    parameters.cArgs = 1;
  }
  // Late binding does not know whether a member is a method or a property; the object
  // takes whichever applies.
  const HRESULT called = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                                         DISPATCH_METHOD | DISPATCH_PROPERTYGET, &parameters, result.get(), nullptr,
                                         nullptr);
  if (FAILED(called)) ThrowOleError(called);
}

TAutoObject TAutoObject::FromResult(const TVariant& result) {
  const VARIANT& value = result.value();
  IDispatch* raw = nullptr;
  if (value.vt == VT_DISPATCH) raw = value.pdispVal;
  if (value.vt == (VT_DISPATCH | VT_BYREF) && value.ppdispVal) raw = *value.ppdispVal;
  if (!raw) ThrowOleError(E_POINTER);
  ComPtr<IDispatch> object;
  // The variant keeps its own reference; the object gets one of its own.
  const HRESULT taken = raw->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object.put()));
  if (FAILED(taken) || !object) ThrowOleError(taken);
  return TAutoObject(std::move(object));
}

}  // namespace tk
