/*
 * Calls automation objects through IDispatch, turning C variable arguments into VARIANTs and the
 * answer back into a plain C++ value. CreateDispatch obtains an interface and hands it to
 * AttachDispatch; InvokeHelper then uses it until ReleaseDispatch drops it. Each argument is built
 * by TakeArgument from its type byte, and StoreResult moves the converted answer out.
 * CreateDispatch reports failure by return value, InvokeHelper by exception.
 */
#include "studio/core/OleDispatchDriver.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "studio/core/String.h"

namespace {

// Marks a type byte as by reference; the remaining bits are the variant type, so 0x43 means a
// pointer to a VT_I4 (3).
constexpr uint8_t kByRefBit = 0x40;

[[noreturn]] void Throw(HRESULT code) { throw new COleException(code); }

// Fills one variant from the next argument of `args` by its type byte.
void TakeArgument(VARIANT& v, uint8_t typeByte, va_list& args) {
  const bool byRef = (typeByte & kByRefBit) != 0;
  const VARTYPE type = typeByte & static_cast<uint8_t>(~kByRefBit);
  if (byRef) {
    v.vt = type | VT_BYREF;
    if (type == VT_BOOL) {
      // The referenced 32-bit flag becomes an automation boolean in place.
      auto* flag = va_arg(args, int32_t*);
      *flag = *flag ? 0xFFFF : 0;
      // The automation side reads only 16 bits at this address. On little-endian Windows these are
      // the low half of the flag, where 0xFFFF is VARIANT_TRUE (-1).
      v.pboolVal = reinterpret_cast<VARIANT_BOOL*>(flag);
    } else {
      v.byref = va_arg(args, void*);
    }
    return;
  }
  v.vt = type;
  switch (type) {
    // Variable arguments are promoted, so small integers arrive as int and float as double;
    // reading them with their own narrower type would be undefined.
    case VT_I2: v.iVal = static_cast<int16_t>(va_arg(args, int)); break;
    case VT_I4: v.lVal = va_arg(args, int32_t); break;
    case VT_ERROR: v.scode = va_arg(args, int32_t); break;
    case VT_DISPATCH: v.pdispVal = va_arg(args, IDispatch*); break;
    case VT_UNKNOWN: v.punkVal = va_arg(args, IUnknown*); break;
    case VT_R4: v.fltVal = static_cast<float>(va_arg(args, double)); break;
    case VT_R8: v.dblVal = va_arg(args, double); break;
    case VT_DATE: v.date = va_arg(args, double); break;
    case VT_CY: std::memcpy(&v.cyVal, va_arg(args, const CY*), sizeof(CY)); break;
    // Replaces the whole variant, including the vt set above, so the callee sees the type of the
    // value inside.
    case VT_VARIANT: std::memcpy(&v, va_arg(args, const VARIANT*), sizeof(VARIANT)); break;
    case VT_BSTR: {
      const WCHAR* text = va_arg(args, const WCHAR*);
      v.bstrVal = text ? SysAllocString(text) : nullptr;
      if (text && !v.bstrVal) Throw(E_OUTOFMEMORY);
      break;
    }
    case VT_BOOL: v.boolVal = va_arg(args, int) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(va_arg(args, int)); break;
    // Takes nothing from the argument list, so the caller must pass no value for a type not listed
    // here.
    default: v.vt = VT_EMPTY; break;
  }
}

// Hands the answer over without clearing it: interface pointers and variant contents now belong to
// the caller. `out` must match the type exactly: VT_BSTR needs a constructed Quelbrook::String,
// and VT_BOOL writes a full int32_t.
void StoreResult(VARIANT& r, VARTYPE type, void* out) {
  switch (type) {
    case VT_I2: *static_cast<int16_t*>(out) = r.iVal; break;
    case VT_I4: case VT_ERROR: *static_cast<int32_t*>(out) = r.lVal; break;
    case VT_DISPATCH: case VT_UNKNOWN: *static_cast<IUnknown**>(out) = r.punkVal; break;
    case VT_R4: *static_cast<float*>(out) = r.fltVal; break;
    case VT_R8: case VT_DATE: *static_cast<double*>(out) = r.dblVal; break;
    case VT_CY: std::memcpy(out, &r.cyVal, sizeof(CY)); break;
    case VT_BSTR:
      *static_cast<Quelbrook::String*>(out) = Quelbrook::String(r.bstrVal, static_cast<int>(SysStringLen(r.bstrVal)));
      SysFreeString(r.bstrVal);
      break;
    case VT_BOOL: *static_cast<int32_t*>(out) = r.boolVal != 0 ? 1 : 0; break;
    case VT_VARIANT: std::memcpy(out, &r, sizeof(VARIANT)); break;
    case VT_UI1: *static_cast<uint8_t*>(out) = r.bVal; break;
    default: break;
  }
}

}  // namespace

bool COleDispatchDriver::CreateDispatch(const WCHAR* text, COleDispatchException* error) {
  CLSID clsid{};
  HRESULT hr = E_INVALIDARG;
  if (text) hr = text[0] == u'{' ? CLSIDFromString(text, &clsid) : CLSIDFromProgID(text, &clsid);
  IUnknown* unknown = nullptr;
  IDispatch* dispatch = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (hr == E_INVALIDARG) {
      // Second try without the remote server flag that CLSCTX_ALL contains, for systems that
      // reject it as an invalid argument.
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_INPROC_SERVER,
                            IID_IUnknown, reinterpret_cast<void**>(&unknown));
    }
  }
  // OleRun puts the object in its running state before IDispatch is asked for.
  if (SUCCEEDED(hr)) hr = OleRun(unknown);
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (unknown) unknown->Release();
  if (FAILED(hr)) {
    if (dispatch) dispatch->Release();
    if (error) error->m_sc = hr;
    return false;
  }
  // Reached only on success, so a failed call leaves the interface held before untouched. The
  // reference from QueryInterface passes to the driver.
  AttachDispatch(dispatch, true);
  return true;
}

void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, bool autoRelease) {
  // Must come before the assignments, because it decides by the old pointer and the old
  // auto-release flag.
  ReleaseDispatch();
  m_lpDispatch = dispatch;
  m_bAutoRelease = autoRelease;
}

void COleDispatchDriver::ReleaseDispatch() {
  if (m_lpDispatch && m_bAutoRelease) m_lpDispatch->Release();
  m_lpDispatch = nullptr;
}

void COleDispatchDriver::InvokeHelper(DISPID id, uint16_t flags, VARTYPE resultType, void* result,
                                      const uint8_t* argTypes, ...) {
  if (!m_lpDispatch) return;
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // Invoke wants the new value of a property named DISPID_PROPERTYPUT. Named arguments come
    // first in rgvarg, and the reversed order below puts the caller's last argument, the value,
    // there.
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  const size_t count = argTypes ? std::strlen(reinterpret_cast<const char*>(argTypes)) : 0;
  std::vector<VARIANT> args(count);
  // Marks entries as VT_EMPTY, so that if building stops halfway the cleanup passes over those not
  // yet filled.
  for (VARIANT& v : args) VariantInit(&v);
  // Frees the strings made for the call, on every way out.
  struct Strings {
    std::vector<VARIANT>& list;
    ~Strings() {
      for (VARIANT& v : list) {
        if (v.vt == VT_BSTR) SysFreeString(v.bstrVal);
      }
    }
  } strings{args};
  va_list list;
  va_start(list, argTypes);
  try {
    // The last argument goes first.
    for (size_t i = 0; i < count; ++i) TakeArgument(args[count - 1 - i], argTypes[i], list);
  } catch (...) {
    va_end(list);
    throw;
  }
  va_end(list);
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<UINT>(count);

  VARIANT answer;
  VariantInit(&answer);
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = m_lpDispatch->Invoke(id, GUID_NULL, 0, flags, &params, resultType ? &answer : nullptr, &exception,
                                    &argError);
  if (FAILED(hr)) {
    VariantClear(&answer);
    if (hr == DISP_E_EXCEPTION) {
      // A server may delay filling the record, so this must run before the strings and codes are
      // read.
      if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
      // Servers set either wCode or scode; a nonzero wCode wins.
      Throw(exception.wCode ? static_cast<HRESULT>(exception.wCode) : exception.scode);
    }
    Throw(hr);
  }
  if (!resultType) return;
  if (resultType != VT_VARIANT) {
    // Converts in place, so a server answering VT_I2 can still fill a VT_I4 result. VT_VARIANT
    // skips this and keeps the server's own type.
    hr = VariantChangeType(&answer, &answer, 0, resultType);
    if (FAILED(hr)) {
      VariantClear(&answer);
      Throw(hr);
    }
  }
  if (result) {
    StoreResult(answer, resultType, result);
  } else {
    // Nobody takes the answer over, so what it holds is released here.
    VariantClear(&answer);
  }
}
