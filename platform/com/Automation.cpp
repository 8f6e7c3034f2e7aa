#include "platform/com/Automation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/win32/WideChar.h"

BSTR SysAllocStringLen(const WCHAR* text, UINT length) {
  // A 4-byte length (in bytes) before the characters, a terminator behind.
  auto* block = static_cast<uint8_t*>(std::malloc(sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * 2));
  if (!block) return nullptr;
  const uint32_t bytes = length * 2;
  std::memcpy(block, &bytes, sizeof(bytes));
  auto* chars = reinterpret_cast<WCHAR*>(block + sizeof(uint32_t));
  if (text) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  UINT n = 0;
  while (text[n]) ++n;
  return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
  // The allocation begins at the prefix, so the pointer must step back by its size before it is
  // freed.
  if (text) std::free(reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes = 0;
  // The length comes from the prefix and not from a search for the terminator, so embedded zero
  // characters are counted.
  std::memcpy(&bytes, reinterpret_cast<uint8_t*>(text) - sizeof(uint32_t), sizeof(bytes));
  return bytes / 2;
}

void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // IDispatch derives from IUnknown, so releasing through punkVal serves both interface types.
      if (v->punkVal) v->punkVal->Release();
      break;
    default: break;
  }
  // Resetting to VT_EMPTY means that a second clear has nothing left to free.
  VariantInit(v);
  return S_OK;
}

namespace {

// An empty variant counts as a number and converts as 0. VT_NULL, strings and interfaces do not.
bool IsNumeric(VARTYPE t) {
  return t == VT_I2 || t == VT_I4 || t == VT_R4 || t == VT_R8 || t == VT_DATE || t == VT_BOOL || t == VT_UI1 ||
         t == VT_CY || t == VT_ERROR || t == VT_EMPTY;
}

double NumberOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2: return v.iVal;
    case VT_I4: return v.lVal;
    case VT_ERROR: return v.scode;
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_DATE: return v.date;
    // Currency is an integer of ten-thousandths: 15000 stands for 1.5.
    case VT_CY: return static_cast<double>(v.cyVal.int64) / 10000.0;
    case VT_BOOL: return v.boolVal ? -1 : 0;
    case VT_UI1: return v.bVal;
    default: return 0;
  }
}

// The finite test also turns away NaN and infinities, so the integer casts that follow it stay
// within range.
bool Fits(double x, double lo, double hi) { return std::isfinite(x) && x >= lo && x <= hi; }

HRESULT FromNumber(VARIANT* out, double x, VARTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = type;
  // Rounds halves to even in the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4. Rounding
  // precedes the range check, so 32767.4 fits VT_I2 while 32767.6 overflows.
  const double r = std::nearbyint(x);
  switch (type) {
    case VT_I2:
      if (!Fits(r, INT16_MIN, INT16_MAX)) return DISP_E_OVERFLOW;
      v.iVal = static_cast<int16_t>(r);
      break;
    case VT_I4:
    case VT_ERROR:
      if (!Fits(r, INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW;
      v.lVal = static_cast<int32_t>(r);
      break;
    case VT_UI1:
      if (!Fits(r, 0, 255)) return DISP_E_OVERFLOW;
      v.bVal = static_cast<uint8_t>(r);
      break;
    case VT_R4: v.fltVal = static_cast<float>(x); break;
    case VT_R8: v.dblVal = x; break;
    case VT_DATE: v.date = x; break;
    case VT_CY:
      if (!Fits(x * 10000.0, -9.2e18, 9.2e18)) return DISP_E_OVERFLOW;
      v.cyVal.int64 = static_cast<int64_t>(std::nearbyint(x * 10000.0));
      break;
    case VT_BOOL: v.boolVal = x != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_BSTR: {
      char text[64];
      // Fifteen significant digits keep 0.1 as "0.1". A true boolean arrives as -1 and so becomes
      // "-1".
      std::snprintf(text, sizeof(text), "%.15g", x);
      const std::u16string wide = Utf8ToUtf16(text);
      v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (!v.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  *out = v;
  return S_OK;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, uint16_t, VARTYPE type) {
  if (!dest || !source) return E_INVALIDARG;
  if (source->vt == type) {
    if (dest == source) return S_OK;
    // The copy gets its own string or reference before the destination is cleared. If both
    // variants hold the same object, clearing first could drop its last reference.
    VARIANT copy = *source;
    if (type == VT_BSTR) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (source->bstrVal && !copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((type == VT_DISPATCH || type == VT_UNKNOWN) && copy.punkVal) {
      copy.punkVal->AddRef();
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
  }
  if (!IsNumeric(source->vt)) return DISP_E_TYPEMISMATCH;
  VARIANT converted;
  const HRESULT hr = FromNumber(&converted, NumberOf(*source), type);
  if (FAILED(hr)) return hr;
  // When converting in place, the source is numeric and owns nothing, so it can simply be
  // overwritten.
  if (dest != source) VariantClear(dest);
  *dest = converted;
  return S_OK;
}

HRESULT CLSIDFromString(const WCHAR* text, CLSID* clsid) {
  if (!text || !clsid) return E_INVALIDARG;
  return GuidFromString(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(const WCHAR* progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID{};
  return CO_E_CLASSSTRING;
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }
