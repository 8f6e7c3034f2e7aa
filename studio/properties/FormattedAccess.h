// Formatted access: psetf and pgetf store and read several properties named
// by a format such as "header.width%ui header.height%f".
//
// Item: path '%' [width] ['u'] letter. A path is names joined by '.', each
// with an optional index "[n]" or "[*]" (taken from the next argument); '.'
// steps into the child set at that name and index. Width: digits or '*'
// (next argument). Letters (psetf stores / pgetf reads):
//   b 8-bit, w 16-bit, i 32-bit, L 64-bit integer (u: unsigned type)
//   f float (FLOAT32), d double (FLOAT64), B boolean (atom TRUE or FALSE)
//   a atom, s narrow STRING, S wide WCSTRING (the width limits the length)
//   P pointer, C ARGB32 colour, D 32-bit DATA, p child set, g GUID
//
// The arguments are checked against the letters: a value or destination
// of the wrong kind or size, a missing argument, or a string destination
// whose capacity is unknown fails the item with QBPS_E_INVALIDARG. String
// destinations are character arrays (their size bounds the read), a
// pointer with a width, or std::string / std::u16string (grown to fit).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/com/Guid.h"
#include "studio/properties/PropertySet.h"

namespace formatted {

// One argument of psetf.
struct InArg {
  enum Kind : uint8_t { kInt, kFloat, kNarrow, kWide, kPointer, kSet, kNull, kGuid };
  Kind kind;
  bool isBool = false;
  int64_t i = 0;
  double d = 0;
  const void* p = nullptr;
  size_t length = SIZE_MAX;  // text length in characters; SIZE_MAX: terminated
  GUID g = {};
};

// One destination of pgetf.
struct OutArg {
  enum Kind : uint8_t { kInteger, kBool, kData, kNarrowBuffer, kWideBuffer, kNarrowString, kWideString, kSet, kInt };
  Kind kind;
  void* p = nullptr;
  size_t size = 0;      // bytes of the destination (fixed kinds)
  size_t capacity = 0;  // characters of a buffer; 0: unknown
  int64_t i = 0;        // kInt: an index or width
};

template <typename T>
InArg MakeIn(const T& value) {
  using U = std::remove_cv_t<T>;
  InArg a{};
  if constexpr (std::is_same_v<U, bool>) {
    a.kind = InArg::kInt;
    a.isBool = true;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    a.kind = InArg::kInt;
    a.i = static_cast<int64_t>(value);
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = InArg::kFloat;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.kind = InArg::kNull;
  } else if constexpr (std::is_same_v<U, GUID>) {
    a.kind = InArg::kGuid;
    a.g = value;
  } else if constexpr (std::is_same_v<std::decay_t<U>, const char*> || std::is_same_v<std::decay_t<U>, char*>) {
    const char* text = value;
    a.kind = text ? InArg::kNarrow : InArg::kNull;
    a.p = text;
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    a.kind = InArg::kNarrow;
    a.p = value.data();
    a.length = value.size();
  } else if constexpr (std::is_same_v<std::decay_t<U>, const WCHAR*> || std::is_same_v<std::decay_t<U>, WCHAR*>) {
    const WCHAR* text = value;
    a.kind = text ? InArg::kWide : InArg::kNull;
    a.p = text;
  } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
    a.kind = InArg::kWide;
    a.p = value.data();
    a.length = value.size();
  } else if constexpr (std::is_class_v<U> && std::is_convertible_v<const U&, const WCHAR*>) {
    const WCHAR* text = value;
    a.kind = text ? InArg::kWide : InArg::kNull;
    a.p = text;
  } else if constexpr (std::is_pointer_v<U>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
    a.p = static_cast<const void*>(value);
    if constexpr (std::is_base_of_v<IQBPropertySet, Pointee>) {
      a.kind = InArg::kSet;
      a.p = static_cast<const IQBPropertySet*>(value);
    } else {
      a.kind = InArg::kPointer;
    }
    if (!value) a.kind = InArg::kNull;
  } else {
    static_assert(sizeof(U) == 0, "psetf: unsupported argument type");
  }
  return a;
}

template <typename T>
OutArg MakeOut(T&& arg) {
  using R = std::remove_reference_t<T>;
  OutArg a{};
  if constexpr (std::is_array_v<R>) {
    using E = std::remove_extent_t<R>;
    static_assert(std::is_same_v<E, char> || std::is_same_v<E, WCHAR>, "pgetf: arrays must be char or WCHAR");
    a.kind = std::is_same_v<E, char> ? OutArg::kNarrowBuffer : OutArg::kWideBuffer;
    a.p = arg;
    a.capacity = std::extent_v<R>;
  } else if constexpr (std::is_integral_v<std::remove_cv_t<R>> || std::is_enum_v<std::remove_cv_t<R>>) {
    // An index or width argument.
    a.kind = OutArg::kInt;
    a.i = static_cast<int64_t>(arg);
  } else if constexpr (std::is_same_v<std::remove_cv_t<R>, std::nullptr_t>) {
    a.kind = OutArg::kData;
  } else if constexpr (std::is_pointer_v<std::remove_cv_t<R>>) {
    using P = std::remove_pointer_t<std::remove_cv_t<R>>;
    static_assert(!std::is_const_v<P>, "pgetf: destinations must be writable");
    if constexpr (std::is_same_v<P, char>) {
      a.kind = OutArg::kNarrowBuffer;
    } else if constexpr (std::is_same_v<P, WCHAR>) {
      a.kind = OutArg::kWideBuffer;
    } else if constexpr (std::is_same_v<P, std::string>) {
      a.kind = OutArg::kNarrowString;
    } else if constexpr (std::is_same_v<P, std::u16string>) {
      a.kind = OutArg::kWideString;
    } else if constexpr (std::is_same_v<P, bool>) {
      a.kind = OutArg::kBool;
      a.size = 1;
    } else if constexpr (std::is_pointer_v<P> &&
                         std::is_base_of_v<IQBPropertySet, std::remove_cv_t<std::remove_pointer_t<P>>>) {
      static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<P>>, IQBPropertySet>,
                    "pgetf: child sets are read into an IQBPropertySet*");
      a.kind = OutArg::kSet;
      a.size = sizeof(void*);
    } else if constexpr (std::is_integral_v<P> || std::is_enum_v<P>) {
      a.kind = OutArg::kInteger;
      a.size = sizeof(P);
    } else {
      static_assert(!std::is_void_v<P>, "pgetf: a destination needs a type");
      static_assert(std::is_trivially_copyable_v<P>, "pgetf: unsupported destination");
      a.kind = OutArg::kData;
      a.size = sizeof(P);
    }
    a.p = const_cast<std::remove_cv_t<P>*>(arg);
  } else {
    static_assert(sizeof(R) == 0, "pgetf: destinations are pointers or arrays");
  }
  return a;
}

HRESULT SetItems(IQBPropertySet* set, const char* format, const InArg* args, size_t count);
HRESULT GetItems(IQBPropertySet* set, const char* format, const OutArg* args, size_t count);

// Where one item of a psetf format stores: the set its path ends in (one
// reference for the caller), the property, its index, the type its letter
// stores and the letter.
struct ItemTarget {
  IQBPropertySet* set = nullptr;
  QBAtom atom = 0;
  uint32_t index = 0;
  int32_t type = 0;
  char letter = 0;
};

// Resolves a format of exactly one item with no '*' as psetf does before it
// stores (missing child sets are created). 0, or the code psetf gives for the
// item; one item more, or any text after it but white space, gives
// QBPS_E_INVALIDARG.
HRESULT ResolveItem(IQBPropertySet* set, const char* item, ItemTarget* target);

}  // namespace formatted

// Stores one value per item of `format`; the values follow in order. Returns
// 0, or the code of the first failing item (the items before it stay stored).
// A null set gives QBPS_E_NO_VALUE, an empty format 0.
template <typename... Args>
HRESULT psetf(IQBPropertySet* set, const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatted::SetItems(set, format, nullptr, 0);
  } else {
    const formatted::InArg list[] = {formatted::MakeIn(args)...};
    return formatted::SetItems(set, format, list, sizeof...(Args));
  }
}

// Reads one value per item into the destinations that follow `format`.
// Results as psetf; a failing item leaves its destination as it was, except
// that B gives false and a string an empty text.
template <typename... Args>
HRESULT pgetf(IQBPropertySet* set, const char* format, Args&&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return formatted::GetItems(set, format, nullptr, 0);
  } else {
    const formatted::OutArg list[] = {formatted::MakeOut(std::forward<Args>(args))...};
    return formatted::GetItems(set, format, list, sizeof...(Args));
  }
}
