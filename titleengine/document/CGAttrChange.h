// CGObjAttrMasks and CGAttrChange: which attribute groups of a style an
// attribute change carries (56 flags, groups 0..51; codes 53 to 55 set or
// clear sets of them), and the change itself: a block with its masks. The
// merge takes the selected groups of a source block onto a character's own.
#pragma once

#include <cstdint>

#include "titleengine/document/CGStyleAttrs.h"

struct CGChar;

struct CGObjAttrMasks {
  int32_t flags[56] = {};

  void Clear();
  void Set(int32_t code);
  void Reset(int32_t code);
  void SetRange(int32_t first, int32_t last, int32_t value);
  bool Test(int32_t n) const { return n >= 0 && n < 56 && flags[n] != 0; }
};

struct CGAttrChange {
  CGStyleAttrs attrs{};
  CGObjAttrMasks masks;
};

// `out` = the character's style block with the masked groups taken from
// `source`. Returns whether group 56 is set (never: it has no flag).
bool Char_MergeMaskedAttrs(const CGChar* c, const CGStyleAttrs& source, const CGObjAttrMasks& masks,
                           CGStyleAttrs* out);
