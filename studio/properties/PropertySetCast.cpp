/*
 * Gives typed access to one attached property set, whose reference is held in set_ and swapped by
 * Attach. A Where carries the address of an entry: an atom or an enumeration position, an index,
 * and any error met while resolving a name. Number getters fetch raw bytes through Read, turn them
 * into a Number with Decode, and let Encode deliver the requested type only if nothing is lost.
 * Setters convert nothing and end in SetRawValue. The end of the file creates the cast, interns
 * the two XML element atoms and registers the class factories.
 */
#include "studio/properties/PropertySetCast.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "platform/win32/ResultCodes.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/CQBPropertySetCast.h"
#include "studio/properties/ErrorReport.h"

namespace {

// A stored number, decoded from its type and length.
struct Number {
  // The kind tells which member holds the value: s for kSigned, u for kUnsigned, d for kFloat.
  // Separate 64-bit members keep the full range of both integer kinds, which a double alone could
  // not.
  enum Kind { kSigned, kUnsigned, kFloat } kind;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
  bool single = false;  // the float was a FLOAT32
};

template <typename T>
T Load(const uint8_t* bytes) {
  // Copying the bytes avoids alignment and aliasing trouble, since the source is a plain byte
  // buffer.
  T v;
  std::memcpy(&v, bytes, sizeof(v));
  return v;
}

// The length alone picks the width, and assigning to the 64-bit member extends the sign: the
// single byte 0xFF becomes -1. Other lengths fail with QBPS_E_NOT_CHILD_SET, which this file uses
// for every type or size mismatch.
HRESULT DecodeSigned(const uint8_t* b, uint32_t length, Number* n) {
  n->kind = Number::kSigned;
  switch (length) {
    case 1: n->s = Load<int8_t>(b); return 0;
    case 2: n->s = Load<int16_t>(b); return 0;
    case 4: n->s = Load<int32_t>(b); return 0;
    case 8: n->s = Load<int64_t>(b); return 0;
  }
  return QBPS_E_NOT_CHILD_SET;
}

HRESULT Decode(int32_t type, const uint8_t* b, uint32_t length, Number* n) {
  auto sized = [&](uint32_t size) { return length == size ? 0 : QBPS_E_NOT_CHILD_SET; };
  switch (type) {
    case QBATOM_INT8:
    case QBATOM_INT16:
    case QBATOM_INT32:
    case QBATOM_INT64: {
      // Indexed by the distance from QBATOM_INT8, so the table depends on the signed types
      // standing two ids apart. The zeros fill the ids between them, which these case labels do
      // not select.
      static constexpr uint32_t kSizes[] = {1, 0, 2, 0, 4, 0, 8};
      if (HRESULT hr = sized(kSizes[type - QBATOM_INT8])) return hr;
      return DecodeSigned(b, length, n);
    }
    // The byte is loaded before the length is checked, so the caller's buffer must have at least
    // one readable byte even for an empty value.
    case QBATOM_UINT8: n->kind = Number::kUnsigned; n->u = Load<uint8_t>(b); return sized(1);
    case QBATOM_UINT16: n->kind = Number::kUnsigned; n->u = length == 2 ? Load<uint16_t>(b) : 0; return sized(2);
    case QBATOM_UINT32: n->kind = Number::kUnsigned; n->u = length == 4 ? Load<uint32_t>(b) : 0; return sized(4);
    case QBATOM_UINT64: n->kind = Number::kUnsigned; n->u = length == 8 ? Load<uint64_t>(b) : 0; return sized(8);
    // The generic integer type has no fixed width and is read as signed at 1, 2, 4 or 8 bytes.
    case QBATOM_INTEGER: return DecodeSigned(b, length, n);
    case QBATOM_FLOAT:
    case QBATOM_FLOAT32:
    case QBATOM_FLOAT64:
      n->kind = Number::kFloat;
      // QBATOM_FLOAT accepts either width, while FLOAT32 needs exactly 4 bytes and FLOAT64 exactly
      // 8.
      if (length == 4 && type != QBATOM_FLOAT64) {
        n->d = Load<float>(b);
        n->single = true;
        return 0;
      }
      if (length == 8 && type != QBATOM_FLOAT32) {
        n->d = Load<double>(b);
        return 0;
      }
      return QBPS_E_NOT_CHILD_SET;
  }
  return QBPS_E_NOT_CHILD_SET;
}

// The number as T when that is the same number exactly.
template <typename T>
HRESULT Encode(const Number& n, T* out) {
  // Each branch writes the output only just before returning 0, so a refused conversion leaves the
  // caller's variable as it was.
  if constexpr (std::is_floating_point_v<T>) {
    constexpr T kTwo63 = static_cast<T>(9223372036854775808.0);
    switch (n.kind) {
      case Number::kSigned: {
        T f = static_cast<T>(n.s);
        // The round trip detects lost digits: 16777217 becomes 16777216 as a float and is refused.
        // The bound must be tested first, because the largest int64_t values can round up to 2^63,
        // and casting that back to int64_t is undefined.
        if (f >= kTwo63 || static_cast<int64_t>(f) != n.s) return QBPS_S_INEXACT;
        *out = f;
        return 0;
      }
      case Number::kUnsigned: {
        T f = static_cast<T>(n.u);
        // Same round trip with the bound at 2^64, the first value that uint64_t cannot hold.
        if (f >= 2 * kTwo63 || static_cast<uint64_t>(f) != n.u) return QBPS_S_INEXACT;
        *out = f;
        return 0;
      }
      case Number::kFloat:
        // A float read as a float of the same or a wider kind keeps any
        // value, a NaN too; a double becomes a float only when it fits.
        if (std::is_same_v<T, double> || n.single) {
          *out = static_cast<T>(n.d);
          return 0;
        }
        // Finite doubles beyond the float range are turned away before the cast below, which would
        // be undefined for them. Infinities pass, as a float can hold them.
        if (std::isnan(n.d) || (std::isfinite(n.d) && std::fabs(n.d) > std::numeric_limits<float>::max())) {
          return QBPS_S_INEXACT;
        }
        // 0.5 survives the trip through float and is accepted; the double 0.1 does not and is
        // refused.
        if (static_cast<double>(static_cast<float>(n.d)) != n.d) return QBPS_S_INEXACT;
        *out = static_cast<T>(n.d);
        return 0;
    }
  } else {
    switch (n.kind) {
      case Number::kSigned:
        if (!std::in_range<T>(n.s)) return QBPS_S_INEXACT;
        *out = static_cast<T>(n.s);
        return 0;
      case Number::kUnsigned:
        if (!std::in_range<T>(n.u)) return QBPS_S_INEXACT;
        *out = static_cast<T>(n.u);
        return 0;
      case Number::kFloat: {
        // Only whole numbers go on, so 2.5 is refused. An infinity equals its own truncation and
        // is caught by the range test below.
        if (std::isnan(n.d) || std::trunc(n.d) != n.d) return QBPS_S_INEXACT;
        // The upper bound is exclusive because 2^digits is exact as a double, while the maximum of
        // a 64-bit type is not. For int8_t digits is 7, giving -128 <= d < 128; for uint8_t it is
        // 8, giving 0 <= d < 256.
        const double high = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double low = std::is_signed_v<T> ? -high : 0.0;
        if (n.d < low || n.d >= high) return QBPS_S_INEXACT;
        *out = static_cast<T>(n.d);
        return 0;
      }
    }
  }
  return QBPS_S_INEXACT;
}

// Releases the child set a read handed out (a PROPERTYSET value of pointer
// size) and reports whether there was one.
bool DropChild(int32_t type, const void* bytes, uint32_t length) {
  // The test needs the type as well as the size, since other values, such as an 8-byte number, can
  // be as long as a pointer.
  if (type != QBATOM_PROPERTYSET || length != sizeof(void*)) return false;
  IQBPropertySet* child;
  std::memcpy(&child, bytes, sizeof(child));
  // A null child has nothing to release but still counts as a child set, so the caller reports a
  // type mismatch.
  if (child) child->Release();
  return true;
}

}  // namespace

// A null name, or one that yields no positive atom, is not reported here. The code travels in the
// Where and comes back from the operation that uses it.
CQBPropertySetCast::Where CQBPropertySetCast::ByName(uint32_t index, const char* name) {
  QBAtom atom = name ? AtomFromName(name) : 0;
  if (atom <= 0) return {false, index, 0, QBPS_E_INVALIDARG};
  return {false, index, atom, 0};
}

CQBPropertySetCast::CQBPropertySetCast() {
  // Looked up once, by the first cast.
  XmlPropertyAtom();
  XmlEntryAtom();
}

CQBPropertySetCast::~CQBPropertySetCast() {
  if (set_) set_->Release();
}

HRESULT CQBPropertySetCast::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBPropertySetCast)) {
    AddRef();
    *object = static_cast<IQBPropertySetCast*>(this);
    return S_OK;
  }
  // Hands out the attached set itself rather than a wrapper, so later calls on that pointer bypass
  // the cast. With nothing attached the interface is reported as unsupported.
  if (IsEqualIID(iid, IID_IQBPropertySet) && set_) {
    set_->AddRef();
    *object = set_;
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT CQBPropertySetCast::Attach(IQBPropertySet* set) {
  // The new reference is taken before the old one is given back, so attaching the same set again
  // cannot destroy it in between.
  if (set) set->AddRef();
  if (set_) set_->Release();
  set_ = set;
  return 0;
}

// The common path of the getters. A missing set is reported before a bad name, and the key means a
// position or an atom depending on atPosition. Positions are read with a null atom pointer, which
// the attached set has to accept.
HRESULT CQBPropertySetCast::Read(const Where& w, int32_t* type, void* buffer, uint32_t* length) {
  if (!set_) return QBPS_E_NO_VALUE;
  if (w.error) return w.error;
  if (w.atPosition) return set_->GetPropAt(static_cast<uint32_t>(w.key), type, w.index, nullptr, buffer, length);
  return set_->GetProp(type, w.index, w.key, buffer, length);
}

template <typename T>
HRESULT CQBPropertySetCast::GetNumber(const Where& w, T* out) {
  if (!out) return QBPS_E_INVALIDARG;
  alignas(8) uint8_t holder[8] = {};
  int32_t type = 0;
  uint32_t length = sizeof(holder);
  if (HRESULT hr = Read(w, &type, holder, &length)) return hr;
  // A child set read into the holder carries a reference, which must be released before the value
  // is rejected or it would leak.
  if (DropChild(type, holder, length)) return QBPS_E_NOT_CHILD_SET;
  Number n{};
  if (HRESULT hr = Decode(type, holder, length, &n)) return hr;
  return Encode(n, out);
}

template <typename T>
HRESULT CQBPropertySetCast::GetRange(const Where& w, T* minimum, T* maximum) {
  if (!minimum || !maximum) return QBPS_E_INVALIDARG;
  // Room for two 8-byte halves, the widest range: the minimum comes first, the maximum directly
  // after it.
  alignas(8) uint8_t holder[16] = {};
  int32_t type = 0;
  uint32_t length = sizeof(holder);
  if (HRESULT hr = Read(w, &type, holder, &length)) return hr;
  if (DropChild(type, holder, length)) return QBPS_E_NOT_CHILD_SET;
  if (type < QBATOM_RANGE_INT8 || type > QBATOM_RANGE_FLOAT64) return QBPS_E_NOT_CHILD_SET;
  // RANGE_INT8 (23) ... RANGE_FLOAT64 (32) pair the types INT8 (12) ... FLOAT64 (21).
  int32_t single = type - (QBATOM_RANGE_INT8 - QBATOM_INT8);
  uint32_t half = length / 2;
  Number low{};
  Number high{};
  if (HRESULT hr = Decode(single, holder, half, &low)) return hr;
  if (HRESULT hr = Decode(single, holder + half, half, &high)) return hr;
  T a;
  T b;
  // Both ends are converted into locals first, so if the maximum does not fit, neither output has
  // been changed.
  if (HRESULT hr = Encode(low, &a)) return hr;
  if (HRESULT hr = Encode(high, &b)) return hr;
  *minimum = a;
  *maximum = b;
  return 0;
}

template <typename Char>
HRESULT CQBPropertySetCast::GetText(const Where& w, Char** out) {
  if (!out) return QBPS_E_INVALIDARG;
  constexpr int32_t kType = sizeof(Char) == 1 ? QBATOM_STRING : QBATOM_WCSTRING;
  int32_t type = 0;
  uint32_t length = 0;
  // The first read has no buffer and only asks for type and length, to size the allocation.
  if (HRESULT hr = Read(w, &type, nullptr, &length)) return hr;
  if (type != kType) return QBPS_E_NOT_CHILD_SET;
  size_t chars = length / sizeof(Char);
  // Stored strings have no terminator, so one extra character is reserved for it.
  Char* text = new (std::nothrow) Char[chars + 1];
  if (!text) {
    *out = nullptr;
    return QBPS_E_OUTOFMEMORY;
  }
  uint32_t got = static_cast<uint32_t>(chars * sizeof(Char));
  // An empty value skips the second read. Otherwise got limits the copy to the allocated size,
  // even if the value has grown since the first read.
  HRESULT hr = got ? Read(w, &type, text, &got) : 0;
  // The entry may have changed type between the two reads, so the type is checked again and a
  // child set's reference is given back.
  if (hr == 0 && got && type != kType) {
    DropChild(type, text, got);
    hr = QBPS_E_NOT_CHILD_SET;
  }
  if (hr) {
    delete[] text;
    return hr;
  }
  // Terminates at the length actually copied, which is shorter than the buffer if the value has
  // shrunk in the meantime.
  text[got / sizeof(Char)] = 0;
  *out = text;
  return 0;
}

HRESULT CQBPropertySetCast::GetDefinition(const Where& w, QBPropertyDefinition* d) {
  if (!d) {
    return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "trying to get a property definition with a NULL pointer");
  }
  if (!set_) return QBPS_E_NO_VALUE;
  if (w.error) return w.error;
  HRESULT hr;
  if (w.atPosition) {
    // Cleared first so that a failed position lookup leaves no field marked as filled in.
    d->flags = 0;
    hr = set_->GetPropInfoAt(static_cast<uint32_t>(w.key), &d->slotCount, &d->atom);
    if (hr) return hr;
    d->flags = QBPD_SLOT_COUNT | QBPD_ATOM;
  } else {
    d->flags = QBPD_ATOM;
    d->atom = w.key;
    uint32_t count = 0;
    uint32_t length = 4;
    // A null type asks the set for the number of entry slots instead of a value.
    hr = set_->GetProp(nullptr, w.index, w.key, &count, &length);
    if (hr) return hr;
    d->slotCount = count;
    d->flags |= QBPD_SLOT_COUNT;
  }
  int32_t type = 0;
  uint32_t length = 0;
  hr = Read(w, &type, nullptr, &length);
  // On failure here the flags still mark the atom and slot count as valid, without type and
  // length.
  if (hr) return hr;
  d->type = type;
  d->length = length;
  d->flags |= QBPD_TYPE | QBPD_LENGTH;
  return 0;
}

HRESULT CQBPropertySetCast::GetPointerValue(const Where& w, void** out) {
  if (!out) return QBPS_E_INVALIDARG;
  void* pointer = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(pointer);
  if (HRESULT hr = Read(w, &type, &pointer, &length)) return hr;
  // A child set is also pointer-sized but comes with a reference, so it is released and refused
  // rather than passed off as a plain pointer.
  if (DropChild(type, &pointer, length)) return QBPS_E_NOT_CHILD_SET;
  if (type != QBATOM_POINTER || length != sizeof(pointer)) return QBPS_E_NOT_CHILD_SET;
  *out = pointer;
  return 0;
}

// Nothing is filtered or released here: a child set read this way arrives with a reference that
// the caller must release.
HRESULT CQBPropertySetCast::GetRawValue(const Where& w, int32_t* type, void* buffer, uint32_t* length) {
  return Read(w, type, buffer, length);
}

// The key is used as an atom without looking at atPosition, so only addresses made from a name or
// an atom belong here.
HRESULT CQBPropertySetCast::SetRawValue(const Where& w, int32_t type, const void* data, uint32_t length) {
  if (!set_) return QBPS_E_NO_VALUE;
  if (w.error) return w.error;
  return set_->SetProp(type, w.index, w.key, data, length);
}

template <typename Char>
HRESULT CQBPropertySetCast::SetText(const Where& w, const Char* text) {
  size_t n = 0;
  while (text && text[n]) ++n;
  // Keeps the byte count well inside the uint32_t it is cast to below.
  if (n * sizeof(Char) > 0x7FFFFFFF) return QBPS_E_INVALIDARG;
  // Null and empty text are both stored as a zero-length value with a null data pointer.
  return SetRawValue(w, sizeof(Char) == 1 ? QBATOM_STRING : QBATOM_WCSTRING, n ? text : nullptr,
                     static_cast<uint32_t>(n * sizeof(Char)));
}

// Splits at the first '=', so later ones belong to the value: "A=B=C" stores "B=C" under A. In
// "X:=5" the colon before the sign is dropped from the name, leaving X, and marks the property
// read-only.
template <typename Char>
HRESULT CQBPropertySetCast::AssignText(const Char* text) {
  if (!set_) return QBPS_E_NO_VALUE;
  if (!text) return QBPS_E_INVALIDARG;
  const Char* eq = text;
  while (*eq && *eq != '=') ++eq;
  if (!*eq) return QBPS_E_NO_EQUALS;
  const Char* nameEnd = eq;
  // The check against the start of the text keeps the look-back inside the string when it begins
  // with '='.
  bool readOnly = nameEnd > text && nameEnd[-1] == ':';
  if (readOnly) --nameEnd;
  size_t n = static_cast<size_t>(nameEnd - text);
  if (n == 0) return QBPS_E_EMPTY_NAME;
  // Leaves room for the terminator in the 128-byte buffer, so the longest accepted name has 127
  // characters.
  if (n >= 128) return QBPS_E_NAME_TOO_LONG;
  char name[128];
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<uint32_t>(text[i]);
    if constexpr (sizeof(Char) == 1) c &= 0xFF;
    // Characters outside ASCII become '?', so names that differ only in such characters lead to
    // the same atom.
    name[i] = c < 0x80 ? static_cast<char>(c) : '?';
  }
  name[n] = 0;
  QBAtom atom = AtomFromName(name);
  if (atom <= 0) return QBPS_E_INVALIDARG;
  HRESULT hr = SetText(ByAtom(0, atom), eq + 1);
  // The property is marked read-only only after the value has been stored successfully.
  if (hr == 0 && readOnly) set_->SetReadOnly(atom, true);
  return hr;
}

// The first argument is ignored in both overloads; the value goes to entry 0.
HRESULT CQBPropertySetCast::Assign(uint32_t, const WCHAR* text) { return AssignText(text); }
HRESULT CQBPropertySetCast::Assign(uint32_t, const char* text) { return AssignText(text); }

HRESULT CQBPropertySetCast::GetCount(int32_t* count) {
  if (!count) return QBPS_E_INVALIDARG;
  if (!set_) return QBPS_E_NO_VALUE;
  // A failed GetInfo, or one that does not flag its count as valid, gives a count of 0 and still
  // returns success.
  QBPropertySetInfo info{};
  HRESULT hr = set_->GetInfo(&info);
  *count = (hr == 0 && (info.flags & QBPSINFO_HAS_PROPERTIES)) ? static_cast<int32_t>(info.propertyCount) : 0;
  return 0;
}

HRESULT CQBPropertySetCast::GetEntryCount(uint32_t position, uint32_t* count) {
  if (!count) return QBPS_E_INVALIDARG;
  if (!set_) return QBPS_E_NO_VALUE;
  return set_->GetPropInfoAt(position, count, nullptr);
}

HRESULT CreatePropertySetCast(IQBPropertySetCast** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CQBPropertySetCast;
  return *out ? S_OK : E_OUTOFMEMORY;
}

QBAtom XmlPropertyAtom() {
  // The static is initialized once, even with several threads calling, so the name is looked up a
  // single time per process.
  static const QBAtom atom = AtomFromName("PROPERTY");
  return atom;
}

QBAtom XmlEntryAtom() {
  static const QBAtom atom = AtomFromName("ENTRY");
  return atom;
}

namespace {

// A factory that makes one kind of object and answers for one interface.
template <typename Interface, const CLSID& kClass, const IID& kInterface, HRESULT (*Make)(Interface**)>
class SingleInterfaceFactory final : public QBClassFactory {
 public:
  SingleInterfaceFactory() : QBClassFactory(kClass) {}
  HRESULT Create(REFIID iid, void** object) override {
    // Only the exact interface is accepted; asking for IUnknown fails as well, and the output is
    // then left untouched.
    if (!IsEqualIID(iid, kInterface)) return E_NOINTERFACE;
    Interface* made = nullptr;
    HRESULT hr = Make(&made);
    *object = made;
    return hr;
  }
};

using RegisterQBPropertySetCastCOMFactory =
    SingleInterfaceFactory<IQBPropertySetCast, CLSID_CQBPropertySetCast, IID_IQBPropertySetCast, CreatePropertySetCast>;
using RegisterQBXMLCOMFactory = SingleInterfaceFactory<IQBXML, CLSID_CQBXML, IID_IQBXML, CreateQBXML>;

}  // namespace

// May be called repeatedly: the once flag lets a single factory be created.
void RegisterPropertySetCastFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The element atoms of the XML form get their ids here, at a fixed point
    // of the load-time order.
    XmlPropertyAtom();
    XmlEntryAtom();
    new RegisterQBPropertySetCastCOMFactory;  // registered for the life of the process
  });
}

void RegisterXMLFactory() {
  static std::once_flag once;
  // The pointer is dropped on purpose, as the factory is meant to stay for the life of the process
  // like the one above.
  std::call_once(once, [] { new RegisterQBXMLCOMFactory; });
}
