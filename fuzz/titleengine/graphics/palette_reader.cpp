// Palette files of colour boxes on arbitrary bytes, each record then rendered.
#include "fuzz/common/ScratchPath.h"
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/TrackedAllocator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = plvfuzz::ScratchPath("palette.pal");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int32_t count = 0;
  ALPHA_COLOR_BOX* boxes = ColorBox_ReadListFile(path, &count);
  if (!boxes) return 0;
  CGBitmap* b = CGBitmap::Create(37, 23, 32, "fuzz");
  // At most eight records are drawn, three times each. The two flags come from the low bits of the
  // index, so records 0 to 3 go through their four combinations and 4 to 7 repeat them.
  for (int32_t i = 0; i < count && i < 8; ++i)
    for (int16_t c : {2, 1, 0}) CGColorBoxRenderer::Render(b, c, c, -3, 2, 45, 30, &boxes[i], i & 1, 1.0f, i & 2);
  b->Delete();
  // The list came from the reader, and goes back through the tracked allocator rather than delete.
  Mem_Free(boxes);
  return 0;
}
