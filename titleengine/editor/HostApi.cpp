// The host programming interface: the EBT_API_ exports over the one editor.
// Each export holds the library lock for its whole run.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/ReplacementFile.h"
#include "platform/win32/WideChar.h"
#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/TextImport.h"
#include "titleengine/graphics/TrackedAllocator.h"

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// The limit counts bytes, not characters, and includes the NUL, so the longest path that passes
// WidePath is 519 bytes of UTF-8.
constexpr size_t kWidePathBytes = 520;  // the UTF-8 form of a wide path, NUL included
constexpr size_t kOpenPathMax = 259;
constexpr int32_t kFieldTextUnits = 4999;
// 268,435,456 bytes; a page file of exactly this size is still read.
constexpr int64_t kMaxPageFileBytes = int64_t{256} << 20;

// Path of the page last opened or saved through this interface, empty when there is none or it was
// too long to keep. FileGetEmbeddedPicon compares against it to answer from the live page. Touch
// it only under the library lock.
std::string g_openPath;

// WidePath lets through up to 519 bytes, but only 259 are kept here. A path of 300 bytes therefore
// opens and saves normally and simply is not remembered.
void RememberOpenPath(const char* path) {
  const size_t n = std::strlen(path);
  if (n <= kOpenPathMax) g_openPath.assign(path, n);
  else g_openPath.clear();  // too long to keep: the icon query then reads the file
}

// The UTF-8 form of a wide path; false when it does not fit the 520-byte
// path buffer with its NUL.
bool WidePath(const uint16_t* wide, std::string* out) {
  out->clear();
  if (!wide) return false;
  *out = Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide));
  return out->size() < kWidePathBytes;
}

// Field names are UTF-8 in documents.
std::u16string WideName(const char* text) { return Utf8ToUtf16(text); }

// Exact, case-sensitive comparison. A shorter name stops the loop at its own NUL, so nothing past
// the terminator is read; the last test refuses a longer one: field "Title" against "Title2"
// matches five units, then finds "2" where the NUL should be.
bool SameName(const char* fieldName, const uint16_t* name) {
  const std::u16string wide = WideName(fieldName);
  size_t i = 0;
  for (; i < wide.size(); ++i)
    if (name[i] != wide[i]) return false;
  return name[i] == 0;
}

// The page file's bytes (readable, at most 256 MB), with 1,024 spare bytes.
bool ReadPageFile(const char* path, std::vector<uint8_t>* out) {
  // The size is checked before the buffer is allocated, and folders and devices are refused as not
  // regular files. The allocation can still throw std::bad_alloc, which callers must catch.
  struct stat st{};
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPageFileBytes) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  out->assign(size + 1024, 0);
  const size_t n = std::fread(out->data(), 1, size, f);
  std::fclose(f);
  // Trims the buffer to what was actually read, so a short read gives fewer bytes and still
  // returns true.
  out->resize(n);
  return true;
}

// Lays the page out and refreshes which layers are text fields.
void Refresh(CGEditor* e) {
  e->Relayout();
  e->RefreshLayerContentFlags();
  e->Relayout();
}

// The field's layer, or null for an index past the fields.
CGLayer* FieldLayer(CGEditor* e, uint32_t index, int32_t* layerIndex) {
  // The index counts text fields, not layers: with fields on layers 2 and 5, index 1 gives layer 5
  // and index 2 gives null. layerIndex is written only when the index is in range.
  const std::vector<int32_t> fields = e->ListTextFields();
  if (index >= fields.size()) return nullptr;
  *layerIndex = fields[index];
  return e->Layer(fields[index]);
}

// The page view rendered whole (the transparency test reads it).
void RenderForExport(CGEditor* e) {
  Refresh(e);
  e->SetCurrentView(0);
  e->RenderPage(true);
  e->ClearDirtyRegion();
}

int32_t ExportAsTga(CGEditor* e, const char* path) {
  RenderForExport(e);
  // The transparency test must follow the render, since it reads the rendered view. Its answer
  // both chooses between 1 and 11 and is passed on as the last argument.
  e->ExportPage(path, e->PageHasTransparency() ? 1 : 11, e->PageHasTransparency());
  return 0;
}

}  // namespace

extern "C" {

void EBT_API_Open(uint32_t width, uint32_t height) {
  Hold hold(Engine_ApiLock());
  // Early initialisation has to run before the late one, which creates the editor. The lock is
  // already held here; it is recursive, so exports may call one another.
  EBT_EarlyInit(0, nullptr, 0, " ");
  EBT_LateInit(nullptr, 0);
  if (CGEditor* e = Engine_Editor())
    e->NewPage(static_cast<int32_t>(width), static_cast<int32_t>(height), static_cast<double>(1.3333f), 1.0);
  // The new page has no file behind it, so no path may be taken for the open one.
  g_openPath.clear();
}

void EBT_API_Close(void) {
  Hold hold(Engine_ApiLock());
  EBT_Close();
  // With a path left here, the icon query for that file would go to the live preview, which
  // without an editor returns 0 and a null bitmap, instead of reading the file.
  g_openPath.clear();
}

int32_t EBT_API_PageTemplateOpen(const char* path) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  // Every failure gives -2 and leaves the remembered path as it was; it changes only after a
  // successful load.
  if (!e || !path || !e->LoadPage(path)) return -2;
  Refresh(e);
  RememberOpenPath(path);
  return 0;
}

int32_t EBT_API_PageTemplateOpenW(const uint16_t* path) {
  std::string narrow;
  // The conversion uses no shared state and so runs before the lock, which the narrow export takes
  // itself. The other wide exports work the same way.
  if (!WidePath(path, &narrow)) return -2;
  return EBT_API_PageTemplateOpen(narrow.c_str());
}

int32_t EBT_API_PageTemplateSaveAs(const char* path, int exportOnSave) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  if (!e || !path) return 0;
  e->exportOnSave = exportOnSave;
  RenderForExport(e);  // the document's preview icon is drawn from the page view
  e->SavePage(path);
  // From here on an icon query for this path is answered from the live page.
  RememberOpenPath(path);
  return 0;
}

int32_t EBT_API_PageTemplateSaveAsW(const uint16_t* path, int exportOnSave) {
  std::string narrow;
  if (!WidePath(path, &narrow)) return 0;
  return EBT_API_PageTemplateSaveAs(narrow.c_str(), exportOnSave);
}

int32_t EBT_API_PageGetTextFieldCount(uint32_t* count) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  // Valid field indexes run from 0 to this count less one, because FieldLayer checks against the
  // same list. Without an editor the count is 0.
  if (count) *count = e ? static_cast<uint32_t>(e->ListTextFields().size()) : 0;
  return 0;
}

int32_t EBT_API_FieldGetTagFromName(const uint16_t* name, uint32_t* index) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  if (!e || !name) {
    if (index) *index = 0xFFFFFFFFu;
    return -1;
  }
  // Counts the fields passed so far, while the loop walks all layers from 1. If layers 2 and 4 are
  // fields and layer 4 has the name, position is 1 when it is reached. With duplicate names the
  // lowest layer wins.
  uint32_t position = 0;
  for (int32_t l = 1; l < e->LayerCount(); ++l) {
    CGLayer* layer = e->Layer(l);
    if (!layer) continue;
    if (SameName(layer->fieldIdName, name)) {
      if (layer->isField && index) *index = position;
      return 0;
    }
    if (layer->isField) ++position;
  }
  // No layer has the name: the index is set to all ones, which FieldLayer refuses as out of range.
  if (index) *index = 0xFFFFFFFFu;
  return -1;
}

int32_t EBT_API_FieldGetInfo(uint32_t index, uint32_t bufferLength, uint32_t* reserved0, uint16_t* name,
                             uint16_t* text, uint32_t* top, uint32_t* left, uint32_t* width, uint32_t* height,
                             uint32_t* extra1, uint32_t* extra2, uint32_t* extra3, uint32_t* layerValue, int* extra4,
                             int* extra5) {
  Hold hold(Engine_ApiLock());
  // Emptied before any check, so a caller that gets -1 still holds terminated strings.
  if (bufferLength != 0) {
    if (name) name[0] = 0;
    if (text) text[0] = 0;
  }
  CGEditor* e = Engine_Editor();
  int32_t layerIndex = 0;
  CGLayer* layer = e ? FieldLayer(e, index, &layerIndex) : nullptr;
  if (!layer) return -1;
  // The query has a side effect: the field's layer becomes the editor's current one.
  e->SetCurrentLayer(layerIndex, 0, 0, 0);
  if (reserved0) *reserved0 = 0;
  if (name && bufferLength != 0) {
    // bufferLength counts UTF-16 units and applies to both name and text, so each buffer must
    // really have that many units; all of them are overwritten. At most bufferLength - 1 units are
    // then copied, which keeps a NUL at the end.
    std::memset(name, 0, bufferLength * sizeof(uint16_t));
    const std::u16string wide = WideName(layer->fieldIdName);
    const size_t n = std::min<size_t>(wide.size(), bufferLength - 1);
    for (size_t i = 0; i < n; ++i) name[i] = wide[i];
  }
  if (text && bufferLength != 0) {
    std::memset(text, 0, bufferLength * sizeof(uint16_t));
    // The text up to the end of the first paragraph or the first line break.
    std::u16string units;
    // Leading empty paragraphs are skipped. If no paragraph has characters, units stays empty and
    // so does the text.
    auto* p = layer->lists[0].First();
    while (p && p->item->Length() == 0) p = p->next;
    if (p)
      for (auto* c = p->item->chars.First(); c && units.size() < static_cast<size_t>(kFieldTextUnits); c = c->next)
        units.push_back(static_cast<char16_t>(c->item->code));
    // A text that starts with "~" is reported as empty; EBT_FieldGetWholeText keeps the same rule.
    if (!units.empty() && units[0] == u'~') units.clear();
    size_t n = 0;
    // Stopping one unit short keeps the zeroed last unit as the NUL: a bufferLength of 4 takes at
    // most three units.
    while (n < units.size() && n + 1 < bufferLength && units[n] != u'\r' && units[n] != u'\n') {
      text[n] = units[n];
      ++n;
    }
  }
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  e->SetCurrentView(0);
  // Margins 2 and 3 are the horizontal edges, 0 and 1 the vertical ones, so this maps the top left
  // corner and the next call the bottom right.
  e->MapPointToView(layer->margins[2], layer->margins[0], &x0, &y0);
  e->MapPointToView(layer->margins[3], layer->margins[1], &x1, &y1);
  auto truncated = [](double v) { return std::isfinite(v) ? static_cast<uint32_t>(static_cast<int32_t>(v)) : 0u; };
  // The small addition keeps rounding noise from costing a pixel: a width of 99.9995 becomes
  // 100.0005 and gives 100, where plain truncation gives 99. Values that are not finite give 0.
  auto span = [](double v) { return std::isfinite(v) ? static_cast<uint32_t>(static_cast<int32_t>(std::floor(v + 0.001))) : 0u; };
  if (top) *top = truncated(y0);
  if (left) *left = truncated(x0);
  if (width) *width = span(x1 - x0);
  if (height) *height = span(y1 - y0);
  // These are the same for each field; only layerValue among the trailing outputs comes from the
  // layer.
  if (extra1) *extra1 = 128;
  if (extra2) *extra2 = 9999;
  if (extra3) *extra3 = 0;
  if (layerValue) *layerValue = static_cast<uint32_t>(layer->verticalJustify);
  if (extra4) *extra4 = 1;
  if (extra5) *extra5 = 0;
  return 0;
}

int32_t EBT_API_FieldReplaceText(uint32_t index, const uint16_t* text) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  int32_t layerIndex = 0;
  CGLayer* layer = e ? FieldLayer(e, index, &layerIndex) : nullptr;
  if (!layer) return -1;
  // The cursor at the start of the field's first marked line.
  const int32_t wanted = layer->GetFirstMarkedLine(0);
  // Two counters run here: number covers all paragraphs, line only the lines of paragraphs with
  // characters. With an empty paragraph 0, two lines in paragraph 1 and wanted 2, the match is the
  // first line of paragraph 2. Without a match the cursor goes to paragraph 0, offset 0.
  int32_t paragraph = 0, offset = 0, line = 0, number = 0;
  bool found = false;
  for (auto* p = layer->lists[0].First(); p && !found; p = p->next, ++number) {
    if (p->item->Length() == 0) continue;
    for (auto* l = p->item->lines.First(); l && !found; l = l->next, ++line)
      if (line == wanted) {
        paragraph = number;
        // 999999 marks a line without a usable first index, and is taken as the paragraph's start.
        offset = l->item->firstIndex == 999999 ? 0 : l->item->firstIndex;
        found = true;
      }
  }
  e->SetCurrentLayer(layerIndex, 0, paragraph, offset);
  e->PostCommand(24, nullptr, 0, 0, 1);
  // Must come after the cursor is placed, since the cut starts there. Null or empty text stops at
  // this cut and inserts nothing.
  layer->TruncateAtCursor(0);
  if (text && text[0]) {
    size_t n = 0;
    while (text[n]) ++n;
    // The import gets a mutable copy because the host's text is const. The copy includes the NUL
    // and is freed here.
    auto* copy = static_cast<uint16_t*>(Mem_Alloc(static_cast<int64_t>((n + 1) * sizeof(uint16_t))));
    if (copy) {
      std::memcpy(copy, text, (n + 1) * sizeof(uint16_t));
      CGTextImport::InsertWideText(e, copy);
      Mem_Free(copy);
    }
  }
  // Applies the layer's stored offsets again now that its text has changed, before the page is
  // laid out.
  layer->SetCharOffsets(layer->fieldOffsetX, layer->fieldOffsetY);
  Refresh(e);
  return 0;
}

int32_t EBT_API_PageGetPreviewHBitmap(uint32_t width, uint32_t height, void** bitmap) {
  Hold hold(Engine_ApiLock());
  // The return value is 0 on every path, so the host has to test the handle: null means no preview
  // was made.
  if (bitmap) *bitmap = nullptr;
  CGEditor* e = Engine_Editor();
  if (!e || !bitmap || width == 0 || height == 0 || width > 16384 || height > 16384) return 0;
  e->Relayout();
  e->SetCurrentView(0);
  e->RenderPage(true);
  e->ClearDirtyRegion();
  const CGEditorView* view = e->View(0);
  if (!view || !view->bitmap) return 0;
  // Scaling, checkerboard and blending work on copies, so the editor's own view bitmap stays
  // unchanged.
  CGBitmap* scaled = view->bitmap->CloneToSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (!scaled) return 0;
  // Cloned only to get a board of the same size; the checkerboard then overwrites its pixels, and
  // the page blended over it lets the squares show through transparent parts.
  CGBitmap* board = scaled->Clone();
  if (board && board->pixels) {
    board->FillCheckerboard(103, 103, 103, 117, 117, 117, 8, 8);
    scaled->AlphaBlitTo(0, 0, scaled->width, scaled->height, board, 0, 0);
    e->SetCurrentView(0);
    *bitmap = board->CreateHBitmap();
  }
  if (board) board->Delete();
  scaled->Delete();
  return 0;
}

int32_t EBT_API_PageExportAsPNG(const char* path) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  if (!e || !path) return 0;
  if (e->pageType == 0) {
    // A still page's export view is the page itself: it decides the alpha.
    Refresh(e);
    e->ExportPage(path, 0, -1);
  } else {
    RenderForExport(e);
    e->ExportPage(path, 0, e->PageHasTransparency());
  }
  return 0;
}

int32_t EBT_API_PageExportAsTGA(const char* path) {
  Hold hold(Engine_ApiLock());
  CGEditor* e = Engine_Editor();
  return e && path ? ExportAsTga(e, path) : 0;
}

int32_t EBT_API_PageExportAsTGAW(const uint16_t* path) {
  std::string narrow;
  if (!WidePath(path, &narrow)) return 0;
  return EBT_API_PageExportAsTGA(narrow.c_str());
}

int32_t EBT_API_FileGetEmbeddedPicon(const char* path, uint32_t width, uint32_t height, void** bitmap) {
  Hold hold(Engine_ApiLock());
  if (bitmap) *bitmap = nullptr;
  if (!path || !bitmap) return 1;
  // The comparison is byte for byte, so another spelling of the same path falls through to reading
  // the file. Only this route uses width and height; a stored icon comes back at its own size.
  if (!g_openPath.empty() && g_openPath == path) return EBT_API_PageGetPreviewHBitmap(width, height, bitmap);
  std::vector<uint8_t> bytes;
  try {
    if (!ReadPageFile(path, &bytes)) return 1;
  } catch (const std::bad_alloc&) {
    // Running out of memory becomes an ordinary failure code, so that the exception does not cross
    // the C interface.
    return 1;
  }
  CGDocIO reader(nullptr, 0, 0);
  CGBitmap* picon = nullptr;
  if (!reader.ReadPicon(bytes.data(), static_cast<int64_t>(bytes.size()), &picon) || !picon) return 1;
  *bitmap = picon->CreateHBitmap();
  picon->Delete();
  return *bitmap ? 0 : 1;
}

int32_t EBT_API_FileGetEmbeddedPiconW(const uint16_t* path, uint32_t width, uint32_t height, void** bitmap) {
  // Cleared here as well, because a path that fails to convert never reaches the narrow export.
  if (bitmap) *bitmap = nullptr;
  std::string narrow;
  if (!WidePath(path, &narrow)) return 1;
  return EBT_API_FileGetEmbeddedPicon(narrow.c_str(), width, height, bitmap);
}

int32_t EBT_API_FileSaveEmbeddedExportFileAs(const char* pagePath, const char* outputPath) {
  Hold hold(Engine_ApiLock());
  if (!pagePath || !outputPath) return 1;
  std::vector<uint8_t> bytes;
  try {
    if (!ReadPageFile(pagePath, &bytes)) return 1;
  } catch (const std::bad_alloc&) {
    return 1;
  }
  CGDocIO reader(nullptr, 0, 0);
  // Needs no editor, only the file. The output is not touched until the embedded bytes have been
  // read; they belong to reader, which must outlive the write.
  if (!reader.ReadExportFile(bytes.data(), static_cast<int64_t>(bytes.size()))) return 1;
  return plv::win32::ReplaceFileContents(outputPath, reader.exportBytes.data(), reader.exportBytes.size()) ? 0 : 1;
}

int32_t EBT_API_FileSaveEmbeddedExportFileAsW(const uint16_t* pagePath, const uint16_t* outputPath) {
  std::string page, output;
  if (!WidePath(pagePath, &page) || !WidePath(outputPath, &output)) return 1;
  return EBT_API_FileSaveEmbeddedExportFileAs(page.c_str(), output.c_str());
}


// Every paragraph of the field, for hosts that keep whole field texts (the
// field query stops at the first line).
int32_t EBT_FieldGetWholeText(uint32_t index, uint16_t* text, uint32_t capacity, uint32_t* length) {
  Hold hold(Engine_ApiLock());
  // Unlike FieldGetInfo, this query leaves the current layer alone.
  if (text && capacity != 0) text[0] = 0;
  if (length) *length = 0;
  CGEditor* e = Engine_Editor();
  if (!e) return -1;
  int32_t layerIndex = 0;
  CGLayer* layer = FieldLayer(e, index, &layerIndex);
  if (!layer) return -1;
  std::u16string units;
  auto* p = layer->lists[0].First();
  while (p && p->item->Length() == 0) p = p->next;
  bool first = true;
  for (; p && units.size() < static_cast<size_t>(kFieldTextUnits); p = p->next) {
    // One break between paragraphs, including empty ones in the middle: "A", CR LF, "B", then an
    // empty paragraph, then "C" gives A, break, B, break, break, C, six units.
    if (!first) units.push_back(u'\n');
    first = false;
    for (auto* c = p->item->chars.First(); c && units.size() < static_cast<size_t>(kFieldTextUnits); c = c->next) {
      const char16_t code = static_cast<char16_t>(c->item->code);
      if (code == u'\r') {
        // CR LF and a lone CR are one line break.
        if (c->next && c->next->item->code == u'\n') continue;
        units.push_back(u'\n');
      } else {
        units.push_back(code);
      }
    }
  }
  // Empty paragraphs after the last text are no part of it.
  while (!units.empty() && units.back() == u'\n') units.pop_back();
  // A field whose text starts with "~" reads as empty, as in the field query.
  if (!units.empty() && units[0] == u'~') units.clear();
  // The full length without the NUL, even when the buffer is too small. A host can pass null text
  // first and then allocate length + 1 units; with six units and a capacity of 4, three are copied
  // and length still says 6.
  if (length) *length = static_cast<uint32_t>(units.size());
  if (text && capacity != 0) {
    const size_t n = std::min<size_t>(units.size(), capacity - 1);
    for (size_t i = 0; i < n; ++i) text[i] = units[i];
    text[n] = 0;
  }
  return 0;
}

}  // extern "C"
