// GGO_NATIVE outlines into glyph shapes and through the FER3 rasteriser. The
// first 8 bytes place the target quad's corners (signed, in pixels), the
// rest is the outline buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/OutlineRasteriser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  CGQuad source{}, target{};
  source.x()[1] = source.x()[2] = 40;
  source.y()[2] = source.y()[3] = 40;
  for (int k = 0; k < 4; ++k) {
    target.x()[k] = static_cast<int8_t>(data[2 * k]) * 4.0;
    target.y()[k] = static_cast<int8_t>(data[2 * k + 1]) * 4.0;
  }
  CGGlyphCache* cache = GlyphCache();
  CGBitmap* shape = cache->BuildNativeShape(data + 8, size - 8, &source, &target);
  if (shape) shape->Delete();

  FER3_Init();
  FER3_OutlineFromNative(data + 8, size - 8);
  FER3_ConvertOutline();
  const int64_t pixels = int64_t{FER3ResultBufferWidth()} * FER3ResultBufferHeight();
  if (pixels <= (int64_t{1} << 22)) {
    std::vector<uint8_t> out(static_cast<size_t>(pixels) * 4);
    FER3_Render(out.data(), FER3ResultBufferWidth() * 4, FER3ResultBufferHeight());
  }
  FER3_Shutdown();
  return 0;
}
