// The title fonts on faces FreeType makes of the bytes: the face added as a
// memory font, listed, opened at the reference size through the font cache
// (its own character map, modes, glyph table) and shaped.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "platform/fonts/FontEnumeration.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/document/CGLineShaper.h"

// fontconfig keeps what it parsed of its configuration for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> installed = [] {
    std::set<std::string> names;
    FontList()->Build();
    for (int32_t i = 0; i < FontList()->FaceCount(); ++i) names.insert(FontList()->FaceName(i));
    return names;
  }();
  DWORD count = 0;
  HANDLE font = AddFontMemResourceEx(data, static_cast<DWORD>(size), nullptr, &count);
  if (!font) return 0;
  FontList()->Build();
  for (int32_t i = 0; i < FontList()->FaceCount(); ++i) {
    const std::string name = FontList()->FaceName(i);
    if (installed.count(name)) continue;
    for (int32_t keyboard : {0, 1}) {
      TitleFont* title = FontCache()->Get(name.c_str(), 0, 2000, 400, keyboard);
      if (!title) continue;
      for (uint32_t code : {0x20u, 0x41u, 0x628u, 0xF041u, 0xF25Bu, 0xFE91u, 0xFFFFu}) {
        GLYPHMETRICS m{};
        title->GetGlyphMetrics(static_cast<uint16_t>(code), static_cast<uint16_t*>(nullptr), &m);
        title->SubstituteMissingForm(static_cast<uint16_t>(code));
      }
      CGLineShaper shaper;
      for (char16_t c : std::u16string(u"a \u0628\u0644\u0627 1"))
        shaper.PushChar(c, name.c_str(), 100, 400, keyboard, 1, 0);
      const double width = 50;
      int32_t glyphs = 0, lines = 0;
      double total = 0;
      CGCharExtent extents[7];
      shaper.Shape(1, &width, 1, extents, &glyphs, &lines, &total);
    }
  }
  FontCache()->Clear();
  RemoveFontMemResourceEx(font);
  return 0;
}
