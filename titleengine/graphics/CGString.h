// The engine's small string record: an 8-bit text in a tracked block, its
// length and the serial a list writes. Made with new, text freed by Free.
#pragma once

#include <cstdint>

struct CGString {
  char* text = nullptr;
  int32_t length = 0;
  int32_t serial = 0;

  // Takes a copy of `source` (an earlier text is not released).
  CGString* Assign(const char* source);
  void Free();
  CGString* Clone() const;
  // Case-insensitive order of two records, for sorting file-name lists.
  static int CompareNoCase(const void* a, const void* b);
};
