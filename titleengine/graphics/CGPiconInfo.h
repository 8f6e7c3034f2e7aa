// CGPiconInfo: the 156-byte picture preview header that page previews carry
// and picture cache files begin with (little-endian fields, UTF-16 name).
#pragma once

#include <cstdint>

constexpr uint32_t kPiconMagic = 0x50494331;  // "PIC1" stored little-endian

#pragma pack(push, 1)
struct CGPiconInfo {
  uint32_t magic;
  uint32_t version;
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t locale;  // the input locale when the header was made
  char16_t name[66];  // NUL-terminated, at most 65 characters
};
#pragma pack(pop)
static_assert(sizeof(CGPiconInfo) == 156);
