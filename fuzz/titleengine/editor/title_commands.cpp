// Commands posted to an editor whose page holds text and objects: the input
// is a run of (code, size, data) triples; undo and redo are posted after
// every few so records of every kind are walked both ways.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

void Post(CGEditor* e, int32_t code, const void* data = nullptr, int32_t size = 0, int32_t flags = 0) {
  e->PostCommand(code, data, 0, size, flags);
}

void Seed(CGEditor* e) {
  e->PostCommand(37, nullptr, 0, 0, 0);
  for (char16_t c : u"Title\u00e9 line") {
    if (!c) break;
    int32_t v = c;
    Post(e, 0, &v, 4);
  }
  Post(e, 4);
  int32_t v = 'x';
  Post(e, 0, &v, 4);
  std::vector<uint8_t> box(320, 0);
  const int32_t kind = 1;
  const double geometry[4] = {60, 40, 200, 150};
  std::memcpy(box.data(), &kind, 4);
  std::memcpy(box.data() + 264, geometry, sizeof geometry);
  Post(e, 15, box.data(), 320, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CGEditor* editor = [] {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::SetPixelLimit(int64_t{1} << 22);
    TitlePictureIO::Install();
    auto* e = new CGEditor(0, 64, 48, 64.0 / 48.0, 1.0, 1.0);
    e->NewPage(64, 48, 64.0 / 48.0, 1.0);
    e->pictureFolderCheck = 1;  // picture names from the input are never opened on disk unchecked
    return e;
  }();
  Seed(editor);
  size_t at = 0;
  for (int n = 0; at + 3 <= size && n < 48; ++n) {
    const int32_t code = data[at] % 94;
    const int32_t flags = data[at + 1] & 1;
    size_t len = data[at + 2];
    if (data[at + 1] & 2) len *= 16;  // room for the large records (attribute changes, exports)
    at += 3;
    len = std::min(len, size - at);
    // Exports write files, 80 sleeps and 76 makes page-sized view bitmaps of
    // up to 8192 pixels a side: none of them is the executor's to fuzz.
    if (code != 35 && code != 80 && code != 40 && code != 22 && code != 77 && code != 76)
      Post(editor, code, len ? data + at : nullptr, static_cast<int32_t>(len), flags);
    at += len;
    if (n % 5 == 4) {
      Post(editor, 53);
      Post(editor, 54);
    }
  }
  return 0;
}
