/*
 * Keeps 8-bit strings in tracked blocks that a record owns until Free, and orders records for
 * sorting without regard to ASCII case.
 */
#include "titleengine/graphics/CGString.h"

#include <cstring>

#include "titleengine/graphics/TrackedAllocator.h"

CGString* CGString::Assign(const char* source) {
  if (!source) source = "";
  const size_t n = std::strlen(source);
  // The bound keeps n + 1 within int32_t; a longer source leaves the record as it was.
  if (n > 0x7FFFFFF0u) return this;
  text = static_cast<char*>(Mem_Alloc(static_cast<int32_t>(n + 1)));
  length = text ? static_cast<int32_t>(n) : 0;
  if (text) std::memcpy(text, source, n + 1);
  return this;
}

void CGString::Free() {
  Mem_Free(text);
  text = nullptr;
  length = 0;
}

CGString* CGString::Clone() const {
  auto* copy = new CGString;
  return copy->Assign(text ? text : "");
}

// Takes pointers to record pointers, as qsort passes them; a null record or text sorts as empty.
int CGString::CompareNoCase(const void* a, const void* b) {
  const CGString* x = *static_cast<const CGString* const*>(a);
  const CGString* y = *static_cast<const CGString* const*>(b);
  const char* p = x && x->text ? x->text : "";
  const char* q = y && y->text ? y->text : "";
  for (;; ++p, ++q) {
    int c = static_cast<unsigned char>(*p), d = static_cast<unsigned char>(*q);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (d >= 'A' && d <= 'Z') d += 'a' - 'A';
    if (c != d || !c) return c - d;
  }
}
