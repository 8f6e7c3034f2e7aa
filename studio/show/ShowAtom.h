// The atom of a property name the show model uses, looked up once per name
// and kept: atoms never change once interned, and the show model's names are
// interned at start-up in one fixed order.
#pragma once

#include <algorithm>
#include <cstddef>

#include "studio/properties/Atom.h"

template <size_t N>
struct ShowAtomName {
  constexpr ShowAtomName(const char (&text)[N]) { std::copy_n(text, N, chars); }
  char chars[N];
};

template <ShowAtomName Name>
QBAtom ShowAtom() {
  static const QBAtom atom = AtomFromName(Name.chars);
  return atom;
}
