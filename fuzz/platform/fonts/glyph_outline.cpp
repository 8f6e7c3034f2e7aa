// GGO_NATIVE and GGO_METRICS on whatever face FreeType opens from the bytes.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/fonts/GlyphOutline.h"

// Opens the input as an in-memory font face and asks for the metrics, outline size and outline of
// up to 64 glyphs at two em sizes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  FT_Face face = nullptr;
  if (!library || FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), 0, &face) != 0) return 0;
  const long glyphs = face->num_glyphs < 64 ? face->num_glyphs : 64;
  // Bitmap-only faces have no units per em; 1000 keeps the division below defined.
  const int units = face->units_per_EM ? face->units_per_EM : 1000;
  for (double em : {12.0, 300.0}) {
    const double scale = em / units;
    for (long g = 0; g < glyphs; ++g) {
      GLYPHMETRICS gm{};
      plvfonts::GlyphOutlineOfFace(face, static_cast<UINT>(g), scale, scale, GGO_METRICS, &gm, 0, nullptr);
      const DWORD n = plvfonts::GlyphOutlineOfFace(face, static_cast<UINT>(g), scale, scale, GGO_NATIVE, &gm, 0, nullptr);
      // Skips errors, empty glyphs and outlines over 16 MB, so n - 1 below cannot wrap.
      if (n == GDI_ERROR || n == 0 || n > (1u << 24)) continue;
      std::vector<uint8_t> buffer(n);
      // First one byte short, then exact, into a heap block of exactly n bytes.
      plvfonts::GlyphOutlineOfFace(face, static_cast<UINT>(g), scale, scale, GGO_NATIVE, &gm, n - 1, buffer.data());
      plvfonts::GlyphOutlineOfFace(face, static_cast<UINT>(g), scale, scale, GGO_NATIVE, &gm, n, buffer.data());
    }
  }
  FT_Done_Face(face);
  return 0;
}
