/*
 * Interprets psetf and pgetf formats against a tree of property sets. Run handles one item at a
 * time: WalkPath follows the names to the set that holds the last one, ParseConversion reads the
 * width and letter, and StoreItem or ReadItem moves the value. One ArgCursor serves the whole
 * call, so an item's index arguments come first, then a '*' width, then its value or destination.
 * The first nonzero code ends the call and is returned. Child sets are held by reference, and
 * SetHolder keeps exactly one reference while a path is walked.
 */
#include "studio/properties/FormattedAccess.h"

#include <cstring>
#include <new>

#include "platform/win32/ResultCodes.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/ErrorReport.h"

namespace formatted {
namespace {

// Counts characters without the terminator, for which Element::name has one more place.
constexpr size_t kMaxName = 127;
constexpr int64_t kNoWidth = -1;

enum class Call { kSet, kGet };

const char* InvalidFormat(Call call) { return call == Call::kSet ? "Invalid psetf() format" : "Invalid pgetf() format"; }

bool IsFormatSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The arguments, consumed in the order of the format.
template <typename Arg>
class ArgCursor {
 public:
  ArgCursor(const Arg* args, size_t count) : args_(args), count_(count) {}
  // Gives null once the list is used up. The callers turn that into an invalid-argument code, so a
  // format that asks for too much never reads past the list.
  const Arg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

 private:
  const Arg* args_;
  size_t count_;
  size_t next_ = 0;
};

// An index or width taken from the arguments.
bool TakeInt(const InArg* a, int64_t* out) {
  // A bool argument is also of kind kInt, so it passes here as 0 or 1.
  if (!a || a->kind != InArg::kInt) return false;
  *out = a->i;
  return true;
}
// In an OutArg, kInt is a number passed by value. An integer destination is kInteger and is
// refused here.
bool TakeInt(const OutArg* a, int64_t* out) {
  if (!a || a->kind != OutArg::kInt) return false;
  *out = a->i;
  return true;
}

// One step of a path. The atom and next are set only when ParseElement succeeds, so they must not
// be used after a failure.
struct Element {
  char name[kMaxName + 1];
  QBAtom atom;
  uint32_t index;
  char next;  // '.', '%' (or 0 when the element is malformed)
};

// Parses one path element at *p; on success *p points after its '.' or '%'.
template <typename Arg>
HRESULT ParseElement(Call call, const char** p, ArgCursor<Arg>& args, Element* e) {
  const char* s = *p;
  size_t n = 0;
  while (*s && *s != '%' && *s != '.' && *s != '[') {
    // Tested before the write: 127 characters fit, and the 128th fails while there is still room
    // for the terminator.
    if (n == kMaxName) return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (name too long)", InvalidFormat(call));
    e->name[n++] = *s++;
  }
  e->name[n] = 0;
  e->index = 0;
  if (*s == '[') {
    ++s;
    if (*s == '*') {
      if (s[1] != ']') {
        return QB_ERROR_REPORT(QBPS_E_INVALIDARG, call == Call::kSet
                                                      ? "Invalid psetf() format (expected a ']' after '[*')"
                                                      : "Invalid pgetf() format");
      }
      int64_t index;
      // An index of -1 is let through and becomes 0xFFFFFFFF in the cast below. Other negative
      // numbers, and those above 32 bits, fail.
      if (!TakeInt(args.Next(), &index) || index < -1 || index > 0xFFFFFFFFll) {
        return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (index argument)", InvalidFormat(call));
      }
      e->index = static_cast<uint32_t>(index);
      // Steps over '*' and the ']' that was checked above.
      s += 2;
    } else {
      uint64_t index = 0;
      const char* digits = s;
      while (*s >= '0' && *s <= '9') {
        index = index * 10 + static_cast<uint64_t>(*s - '0');
        // Leaving before s advances keeps it on a digit, so the ']' test below rejects the number.
        // For 4294967296 the loop stops on the final 6. The 64-bit index cannot wrap, because it
        // is checked after each digit.
        if (index > 0xFFFFFFFFull) break;
        ++s;
      }
      // The second test refuses "[]", where no digit was read.
      if (*s != ']' || s == digits) {
        return QB_ERROR_REPORT(QBPS_E_INVALIDARG, call == Call::kSet
                                                      ? "Invalid psetf() format (expected digits between '[' and ']')"
                                                      : "Invalid pgetf() format");
      }
      e->index = static_cast<uint32_t>(index);
      ++s;
    }
  }
  // An empty name fails here, as in "a..b%i", and so does a path that ends without '%' or has
  // other text after its ']'.
  if (n == 0 || (*s != '.' && *s != '%')) {
    return QB_ERROR_REPORT(QBPS_E_INVALIDARG, call == Call::kSet ? "Invalid psetf() format (expected '%%' or end of line)"
                                                                 : "Invalid pgetf() format");
  }
  e->atom = AtomFromName(e->name);
  if (e->atom <= 0) return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (invalid name %s)", InvalidFormat(call), e->name);
  e->next = *s;
  *p = s + 1;
  return 0;
}

struct Conversion {
  int64_t width;  // kNoWidth: unlimited
  bool isUnsigned;
  char letter;
};

// Reads what follows the '%'. Width and 'u' are accepted before any letter, but only s and S use
// the width and only b, w, i and L look at the 'u'.
template <typename Arg>
HRESULT ParseConversion(Call call, const char** p, ArgCursor<Arg>& args, Conversion* c) {
  const char* s = *p;
  c->width = kNoWidth;
  if (*s == '*') {
    if (!TakeInt(args.Next(), &c->width)) {
      return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (width argument)", InvalidFormat(call));
    }
    // A negative '*' argument means no limit, the same as writing no width.
    if (c->width < 0) c->width = kNoWidth;
    ++s;
  } else if (*s >= '0' && *s <= '9') {
    c->width = 0;
    while (*s >= '0' && *s <= '9') {
      // Once the width reaches 0x7FFFFFFF further digits are skipped but not added, so a long run
      // of digits cannot overflow the 64-bit value.
      if (c->width < 0x7FFFFFFF) c->width = c->width * 10 + (*s - '0');
      ++s;
    }
  }
  c->isUnsigned = *s == 'u';
  if (c->isUnsigned) ++s;
  c->letter = *s;
  // The test for zero is needed because strchr also finds the terminator of its string, which
  // would let a format ending after '%' pass.
  if (!c->letter || !std::strchr("bwiLfdBasSPCDpg", c->letter)) {
    return QB_ERROR_REPORT(QBPS_E_INVALIDARG, call == Call::kSet ? "Invalid psetf() conversion letter in format"
                                                                 : "Invalid pgetf() format");
  }
  *p = s + 1;
  return 0;
}

// The type and length of the fixed-size letters.
void FixedType(const Conversion& c, int32_t* type, uint32_t* length) {
  switch (c.letter) {
    case 'b': *type = c.isUnsigned ? QBATOM_UINT8 : QBATOM_INT8; *length = 1; return;
    case 'w': *type = c.isUnsigned ? QBATOM_UINT16 : QBATOM_INT16; *length = 2; return;
    case 'i': *type = c.isUnsigned ? QBATOM_UINT32 : QBATOM_INT32; *length = 4; return;
    case 'L': *type = c.isUnsigned ? QBATOM_UINT64 : QBATOM_INT64; *length = 8; return;
    case 'f': *type = QBATOM_FLOAT32; *length = 4; return;
    case 'd': *type = QBATOM_FLOAT64; *length = 8; return;
    // A boolean is stored as a 4-byte atom, TRUE or FALSE, not as a byte.
    case 'B': *type = QBATOM_BOOLEAN; *length = 4; return;
    case 'a': *type = QBATOM_ATOM; *length = 4; return;
    case 'P': *type = QBATOM_POINTER; *length = sizeof(void*); return;
    case 'C': *type = QBATOM_ARGB32; *length = 4; return;
    case 'D': *type = QBATOM_DATA; *length = 4; return;
    case 'p': *type = QBATOM_PROPERTYSET; *length = sizeof(void*); return;
    case 'g': *type = QBATOM_GUID; *length = 16; return;
    // Text has no fixed size; StoreItem takes the length from the argument and ReadItem from the
    // destination and width.
    case 's': *type = QBATOM_STRING; *length = 0; return;
    case 'S': *type = QBATOM_WCSTRING; *length = 0; return;
  }
  *type = 0;
  *length = 0;
}

// Holds a reference to the current set of an item and gives it back.
class SetHolder {
 public:
  explicit SetHolder(IQBPropertySet* set) : set_(set) { set_->AddRef(); }
  ~SetHolder() { set_->Release(); }
  SetHolder(const SetHolder&) = delete;
  SetHolder& operator=(const SetHolder&) = delete;
  IQBPropertySet* get() const { return set_; }
  // Takes over `child`'s reference.
  void Replace(IQBPropertySet* child) {
    // The child has a reference of its own, so it can outlive the release of the set it was read
    // from.
    set_->Release();
    set_ = child;
  }

 private:
  IQBPropertySet* set_;
};

// These codes mean that nothing is stored at the place, which lets psetf create a child set there.
// Any other code ends the walk.
bool NoValue(HRESULT hr) { return hr == QBPS_E_NO_PROPERTY || hr == QBPS_E_NO_VALUE || hr == QBPS_E_BEYOND_END; }

// The child set at (atom, index) of `set`, with a reference, or the code.
HRESULT ReadChild(IQBPropertySet* set, const Element& e, IQBPropertySet** child) {
  int32_t type = 0;
  IQBPropertySet* value = nullptr;
  uint32_t length = sizeof(value);
  HRESULT hr = set->GetProp(&type, e.index, e.atom, &value, &length);
  if (hr) return hr;
  // The bytes in value count as a pointer only when both the type and the length say so; a value
  // of another type is never dereferenced.
  if (type != QBATOM_PROPERTYSET || length != sizeof(value)) return QBPS_E_NOT_CHILD_SET;
  // A stored null child counts as missing: psetf puts a new set in its place, and pgetf returns
  // the code.
  if (!value) return QBPS_E_NO_VALUE;
  *child = value;
  return 0;
}

// Walks the path of one item to its last element. psetf creates missing
// child sets; pgetf does not.
template <typename Arg>
HRESULT WalkPath(Call call, const char** p, ArgCursor<Arg>& args, SetHolder& current, Element* e) {
  for (;;) {
    HRESULT hr = ParseElement(call, p, args, e);
    if (hr) return hr;
    // The last element is not entered. It names the property itself, and current is the set that
    // holds it.
    if (e->next == '%') return 0;
    IQBPropertySet* child = nullptr;
    hr = ReadChild(current.get(), *e, &child);
    if (call == Call::kGet) {
      if (hr == QBPS_E_NOT_CHILD_SET)
        return QB_ERROR_REPORT(hr, "pgetf() expected a IQBPropertySet pointer with a child reference");
      if (hr) return hr;
    } else if (hr == QBPS_E_NOT_CHILD_SET) {
      return QB_ERROR_REPORT(hr, "psetf() expected an IQBPropertySet pointer with a child reference (%s)", e->name);
    } else if (NoValue(hr)) {
      // Sets are created while the path is still being read, so those already made stay in place
      // if a later part of the item fails.
      hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&child));
      // Falls back to the direct factory where the class is not registered.
      if (hr == REGDB_E_CLASSNOTREG) hr = CreatePropertySet(&child);
      if (FAILED(hr) || !child) return FAILED(hr) ? hr : QBPS_E_OUTOFMEMORY;
      hr = current.get()->SetProp(QBATOM_PROPERTYSET, e->index, e->atom, &child, sizeof(child));
      if (hr) {
        // The reference from creation stays with this function: it is dropped here on failure and
        // handed to current on success.
        child->Release();
        return hr;
      }
    } else if (hr) {
      return QB_ERROR_REPORT(hr, "psetf() can't find the specified child property (%s)", e->name);
    }
    current.Replace(child);
  }
}

HRESULT WrongArgument(Call call, char letter) {
  return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (argument for %%%c)", InvalidFormat(call), letter);
}

// Brings the argument into the form its letter stores, then makes a single SetProp call.
// Fixed-size values are built in bytes, whose 16 places fit the largest, a GUID. Text is passed
// straight from the argument's own memory.
HRESULT StoreItem(IQBPropertySet* set, const Element& e, const Conversion& c, const InArg* a) {
  if (!a) return WrongArgument(Call::kSet, c.letter);
  int32_t type;
  uint32_t length;
  FixedType(c, &type, &length);
  uint8_t bytes[16] = {};
  const void* data = bytes;
  switch (c.letter) {
    case 'b':
    case 'w':
    case 'i':
    case 'L':
    case 'a':
    case 'C':
    case 'D': {
      if (a->kind != InArg::kInt) return WrongArgument(Call::kSet, c.letter);
      // There is no range check: 300 stored with %b keeps 0x2C, which is 44, and -1 stored with %w
      // gives 0xFFFF.
      uint64_t v = static_cast<uint64_t>(a->i);
      std::memcpy(bytes, &v, length);  // the low bytes (little-endian)
      break;
    }
    case 'B': {
      if (a->kind != InArg::kInt) return WrongArgument(Call::kSet, c.letter);
      int32_t atom = (a->i & 0xFF) ? QBATOM_TRUE : QBATOM_FALSE;
      std::memcpy(bytes, &atom, 4);
      break;
    }
    case 'f':
    case 'd': {
      double v;
      if (a->kind == InArg::kFloat) {
        v = a->d;
      } else if (a->kind == InArg::kInt && !a->isBool) {
        v = static_cast<double>(a->i);
      } else {
        return WrongArgument(Call::kSet, c.letter);
      }
      if (c.letter == 'f') {
        float f = static_cast<float>(v);
        std::memcpy(bytes, &f, 4);
      } else {
        std::memcpy(bytes, &v, 8);
      }
      break;
    }
    case 'P':
    case 'p': {
      // The bytes stay zero, so a null pointer of full pointer size is stored, not an empty value.
      if (a->kind == InArg::kNull) {
        // a null pointer or child set
      } else if (a->kind == InArg::kSet || (c.letter == 'P' && a->kind == InArg::kPointer)) {
        std::memcpy(bytes, &a->p, sizeof(void*));
      } else {
        return WrongArgument(Call::kSet, c.letter);
      }
      break;
    }
    case 'g': {
      if (a->kind != InArg::kGuid) return WrongArgument(Call::kSet, c.letter);
      std::memcpy(bytes, &a->g, 16);
      break;
    }
    case 's':
    case 'S': {
      bool wide = c.letter == 'S';
      if (a->kind == InArg::kNull) {
        // A null text is stored as an empty string. The type set by FixedType is kept.
        length = 0;
        break;
      }
      if (a->kind != (wide ? InArg::kWide : InArg::kNarrow)) return WrongArgument(Call::kSet, c.letter);
      size_t chars = a->length;
      // The caller gave no length, so it is counted up to the terminator or the width.
      if (chars == SIZE_MAX) {
        chars = 0;
        if (wide) {
          for (auto* t = static_cast<const WCHAR*>(a->p); t[chars]; ++chars) {
            if (c.width >= 0 && chars >= static_cast<size_t>(c.width)) break;
          }
        } else {
          for (auto* t = static_cast<const char*>(a->p); t[chars]; ++chars) {
            if (c.width >= 0 && chars >= static_cast<size_t>(c.width)) break;
          }
        }
      }
      if (c.width >= 0 && chars > static_cast<size_t>(c.width)) chars = static_cast<size_t>(c.width);
      // The terminator is not part of the stored value: u"abc" with a width of 2 stores 4 bytes.
      size_t bytesNeeded = chars * (wide ? 2 : 1);
      if (bytesNeeded > 0x7FFFFFFF) return QBPS_E_INVALIDARG;
      length = static_cast<uint32_t>(bytesNeeded);
      data = a->p;
      break;
    }
  }
  // Empty text goes in as a null pointer with length 0, whatever the argument pointed to.
  return set->SetProp(type, e.index, e.atom, length ? data : nullptr, length);
}

// Reads a string item into a buffer of `capacity` characters (a null buffer
// or a capacity of 0 skips the item).
template <typename Char>
HRESULT ReadText(IQBPropertySet* set, const Element& e, Char* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  int32_t type = 0;
  uint32_t length = static_cast<uint32_t>(capacity > 0x3FFFFFFF ? 0x7FFFFFFE : capacity * sizeof(Char));
  HRESULT hr = set->GetProp(&type, e.index, e.atom, buffer, &length);
  if (hr) {
    // A failed read leaves an empty text, so the caller's buffer is terminated either way.
    buffer[0] = 0;
    return hr;
  }
  if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
    // A child set was handed out with a reference; give it back.
    IQBPropertySet* child;
    // Copied rather than cast, since a character buffer need not be aligned for a pointer.
    std::memcpy(&child, buffer, sizeof(child));
    if (child) child->Release();
    buffer[0] = 0;
    return QBPS_E_NOT_CHILD_SET;
  }
  size_t chars = length / sizeof(Char);
  // The terminator is added here. When the value fills the buffer its last character gives way:
  // four characters read into a char[4] leave three.
  buffer[chars < capacity ? chars : capacity - 1] = 0;
  return 0;
}

// Reads a string item into a growable string.
template <typename Str>
HRESULT ReadString(IQBPropertySet* set, const Element& e, Str* out, int64_t width) {
  using Char = typename Str::value_type;
  int32_t type = 0;
  uint32_t length = 0;
  // The first call passes no buffer and asks only for the type and length, so that the string can
  // be sized before the real read.
  HRESULT hr = set->GetProp(&type, e.index, e.atom, nullptr, &length);
  if (hr == 0 && type == QBATOM_PROPERTYSET && length == sizeof(void*)) hr = QBPS_E_NOT_CHILD_SET;
  if (hr) {
    out->clear();
    return hr;
  }
  size_t chars = length / sizeof(Char);
  // On reading, the width counts the terminator, as it does for a buffer: a width of 4 gives at
  // most 3 characters, and 0 or 1 gives an empty string. On storing, a width of 4 keeps 4
  // characters.
  if (width >= 0 && chars >= static_cast<size_t>(width)) chars = width > 0 ? static_cast<size_t>(width - 1) : 0;
  try {
    out->assign(chars, Char());
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  if (chars == 0) return 0;
  length = static_cast<uint32_t>(chars * sizeof(Char));
  hr = set->GetProp(&type, e.index, e.atom, out->data(), &length);
  if (hr) {
    out->clear();
    return hr;
  }
  // Cuts the string to the length the second read reported.
  out->resize(length / sizeof(Char));
  return 0;
}

// Chooses the way to read by letter: text first, then B, the pointers, b into a bool, and last the
// other fixed-size letters. The kind of the destination is checked before anything is written to
// it.
HRESULT ReadItem(IQBPropertySet* set, const Element& e, const Conversion& c, const OutArg* a) {
  // A number passed by value where a destination belongs, such as n instead of &n, ends here.
  if (!a || a->kind == OutArg::kInt) return WrongArgument(Call::kGet, c.letter);
  int32_t type;
  uint32_t length;
  FixedType(c, &type, &length);
  if (c.letter == 's' || c.letter == 'S') {
    bool wide = c.letter == 'S';
    switch (a->kind) {
      case OutArg::kNarrowBuffer:
      case OutArg::kWideBuffer: {
        if ((a->kind == OutArg::kWideBuffer) != wide) return WrongArgument(Call::kGet, c.letter);
        size_t capacity = a->capacity;
        // For an array the smaller of size and width counts, so char[32] with %16s holds 15
        // characters and the terminator. A plain pointer has capacity 0, meaning unknown, and
        // takes the width as its capacity.
        if (c.width >= 0 && (capacity == 0 || static_cast<size_t>(c.width) < capacity))
          capacity = static_cast<size_t>(c.width);
        // An explicit width of 0 passes this test, and ReadText then skips the item.
        if (capacity == 0 && c.width < 0 && a->p) {
          return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "pgetf() needs a width for a string read into a pointer");
        }
        return wide ? ReadText(set, e, static_cast<WCHAR*>(a->p), capacity)
                    : ReadText(set, e, static_cast<char*>(a->p), capacity);
      }
      case OutArg::kNarrowString:
        if (wide) return WrongArgument(Call::kGet, c.letter);
        return ReadString(set, e, static_cast<std::string*>(a->p), c.width);
      case OutArg::kWideString:
        if (!wide) return WrongArgument(Call::kGet, c.letter);
        return ReadString(set, e, static_cast<std::u16string*>(a->p), c.width);
      default:
        // A null destination skips the item, as a null buffer does.
        if (a->kind == OutArg::kData && !a->p) return 0;
        return WrongArgument(Call::kGet, c.letter);
    }
  }
  // Only s and S may skip an item with a null destination; for the other letters it is an error.
  if (!a->p) return WrongArgument(Call::kGet, c.letter);
  if (c.letter == 'B') {
    // Any flag or integer destination: true exactly when the read succeeded
    // and the value is the atom TRUE.
    if (a->kind != OutArg::kBool && a->kind != OutArg::kInteger) return WrongArgument(Call::kGet, c.letter);
    int32_t atom = 0;
    int32_t stored = 0;
    uint32_t n = 4;
    // (A 4-byte buffer is too small to be handed a child set.)
    HRESULT hr = set->GetProp(&stored, e.index, e.atom, &atom, &n);
    bool flag = hr == 0 && n == 4 && atom == QBATOM_TRUE;
    if (a->kind == OutArg::kBool) {
      *static_cast<bool*>(a->p) = flag;
    } else {
      uint64_t v = flag ? 1 : 0;
      // Copies the low bytes of a little-endian value, so one path serves integer destinations of
      // 1 to 8 bytes.
      std::memcpy(a->p, &v, a->size < 8 ? a->size : 8);
    }
    // The flag has already been written, so a failing read still leaves false behind. A value
    // other than TRUE gives false with code 0.
    return hr;
  }
  if (c.letter == 'p' || c.letter == 'P') {
    // Pointers are handed out only from entries of their own type, so a
    // value of another type never becomes a pointer.
    if (a->size != sizeof(void*) || (c.letter == 'p' && a->kind != OutArg::kSet)) {
      return WrongArgument(Call::kGet, c.letter);
    }
    int32_t stored = 0;
    void* pointer = nullptr;
    uint32_t n = sizeof(pointer);
    HRESULT hr = set->GetProp(&stored, e.index, e.atom, &pointer, &n);
    if (hr) return hr;
    bool isSet = stored == QBATOM_PROPERTYSET && n == sizeof(pointer);
    if (c.letter == 'p' ? !isSet : (stored != QBATOM_POINTER || n != sizeof(pointer))) {
      // A set that was read came with a reference. It is refused here, so the reference must be
      // given back or the set would leak.
      if (isSet && pointer) static_cast<IQBPropertySet*>(pointer)->Release();
      return QBPS_E_NOT_CHILD_SET;
    }
    // For p the reference goes to the caller, who must release it. A P value carries none.
    std::memcpy(a->p, &pointer, sizeof(pointer));
    return 0;
  }
  // Goes through a byte so that the bool receives only true or false; a stored 2 reads as true.
  if (c.letter == 'b' && a->kind == OutArg::kBool) {
    uint8_t byte = 0;
    int32_t stored = 0;
    uint32_t n = 1;
    HRESULT hr = set->GetProp(&stored, e.index, e.atom, &byte, &n);
    if (hr) return hr;
    *static_cast<bool*>(a->p) = byte != 0;
    return 0;
  }
  // The destination must have exactly the size of the letter: %i into a 64-bit integer fails, and
  // %g needs 16 bytes.
  if (a->size != length || a->kind == OutArg::kBool) return WrongArgument(Call::kGet, c.letter);
  // The destination receives the first bytes of whatever value is stored.
  uint8_t holder[16];
  // The value is read into holder first, so the destination keeps its old content when the read
  // fails or finds a child set.
  int32_t stored = 0;
  uint32_t n = length;
  HRESULT hr = set->GetProp(&stored, e.index, e.atom, holder, &n);
  if (hr) return hr;
  if (stored == QBATOM_PROPERTYSET && n == sizeof(void*)) {
    IQBPropertySet* child;
    std::memcpy(&child, holder, sizeof(child));
    if (child) child->Release();
    return QBPS_E_NOT_CHILD_SET;
  }
  std::memcpy(a->p, holder, n);
  return 0;
}

// The loop behind both psetf and pgetf. The argument type selects storing or reading at compile
// time, while call selects the messages and whether missing child sets are created.
template <typename Arg>
HRESULT Run(Call call, IQBPropertySet* set, const char* format, const Arg* list, size_t count) {
  // Tested before the format, so a null set fails even when there is nothing to do.
  if (!set) return QBPS_E_NO_VALUE;
  if (!format) return 0;
  // Lives outside the loop, so each item goes on where the last one stopped.
  ArgCursor<Arg> args(list, count);
  const char* p = format;
  for (;;) {
    while (IsFormatSpace(*p)) ++p;
    // The end of the format ends the call; arguments left over are not looked at.
    if (!*p) return 0;
    // Made anew for each item, so paths start at the set that was passed in and not where the last
    // one ended.
    SetHolder current(set);
    Element e;
    HRESULT hr = WalkPath(call, &p, args, current, &e);
    if (hr) return hr;
    Conversion c;
    hr = ParseConversion(call, &p, args, &c);
    if (hr) return hr;
    // Has to be resolved at compile time, since StoreItem takes an InArg and ReadItem an OutArg;
    // with a plain if, neither version of Run would compile.
    if constexpr (std::is_same_v<Arg, InArg>) {
      hr = StoreItem(current.get(), e, c, args.Next());
    } else {
      hr = ReadItem(current.get(), e, c, args.Next());
    }
    if (hr) return hr;
  }
}

}  // namespace

HRESULT SetItems(IQBPropertySet* set, const char* format, const InArg* args, size_t count) {
  return Run(Call::kSet, set, format, args, count);
}

HRESULT GetItems(IQBPropertySet* set, const char* format, const OutArg* args, size_t count) {
  return Run(Call::kGet, set, format, args, count);
}

// The first half of storing an item, without the value. The target is emptied before the other
// checks and filled only after the last one, so a failing call leaves no reference to release. A
// set already in the target is overwritten without a release.
HRESULT ResolveItem(IQBPropertySet* set, const char* item, ItemTarget* target) {
  if (!target) return QBPS_E_INVALIDARG;
  *target = ItemTarget{};
  if (!set) return QBPS_E_NO_VALUE;
  if (!item) return QBPS_E_INVALIDARG;
  // The list is empty, so a '*' as index or width fails as a missing argument.
  ArgCursor<InArg> args(nullptr, 0);
  const char* p = item;
  while (IsFormatSpace(*p)) ++p;
  SetHolder current(set);
  Element e;
  HRESULT hr = WalkPath(Call::kSet, &p, args, current, &e);
  if (hr) return hr;
  Conversion c;
  hr = ParseConversion(Call::kSet, &p, args, &c);
  if (hr) return hr;
  while (IsFormatSpace(*p)) ++p;
  if (*p) return QB_ERROR_REPORT(QBPS_E_INVALIDARG, "%s (one item expected)", InvalidFormat(Call::kSet));
  uint32_t length = 0;
  // Only the type is wanted; the length is dropped.
  FixedType(c, &target->type, &length);
  target->set = current.get();
  // The holder gives up its reference on return, so the target takes one of its own for the
  // caller.
  target->set->AddRef();
  target->atom = e.atom;
  target->index = e.index;
  target->letter = c.letter;
  return 0;
}

}  // namespace formatted
