// Title documents read by the document reader: the whole page into an
// editor (plain, and scrambled by the writer's own transform), the picon
// and the export image without one, and the embedded pictures decoded.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CGEditor* editor = [] {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::SetPixelLimit(int64_t{1} << 22);
    TitlePictureIO::Install();
    auto* e = new CGEditor(0, 64, 48, 64.0 / 48.0, 1.0, 1.0);
    e->pictureFolderCheck = 1;  // names from the input are never opened on disk unchecked
    return e;
  }();
  for (int scrambled = 0; scrambled < 2; ++scrambled) {
    std::vector<uint8_t> bytes(data, data + size);
    if (scrambled && !bytes.empty()) {
      bytes[0] &= 0x7F;
      CGDocIO::Scramble(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> copy = bytes, copy2 = bytes;
    editor->ReregisterKindStyles();
    {
      CGDocIO reader(editor, 1, 0);
      reader.ReadDocument(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    editor->Relayout();
    for (const auto& f : editor->EmbeddedFiles()) {
      int32_t w, h, bits;
      CGBitmap* b = TitlePictureIO::Install()->LoadPicture(f->name.c_str(), &w, &h, &bits);
      if (b) b->Delete();
    }
    CGDocIO picon(nullptr, 0, 0);
    CGBitmap* p = nullptr;
    if (picon.ReadPicon(copy.data(), static_cast<int64_t>(copy.size()), &p) && p) p->Delete();
    CGDocIO exports(nullptr, 0, 0);
    exports.ReadExportFile(copy2.data(), static_cast<int64_t>(copy2.size()));
    CGDocIO style(nullptr, 0, 1);
    std::vector<uint8_t> copy3(data, data + size);
    style.ReadDocument(copy3.data(), static_cast<int64_t>(copy3.size()));
  }
  return 0;
}

// DevIL keeps small blocks of some refused pictures; they are its own.
extern "C" const char* __lsan_default_suppressions() { return "leak:libIL.so\n"; }
