// Face resolution (fontconfig), metrics and advances (FreeType, unhinted,
// Windows ascent/descent), text layout for DrawText and drawing with Qt using
// the same face, size and unhinted, unkerned advances.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <QGuiApplication>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/fonts/FaceAccess.h"
#include "platform/fonts/FontsQt.h"
#include "platform/gdi/GdiQt.h"

using plvgdi::DcPainter;
using plvgdi::DeviceContext;
using plvgdi::FontObject;

namespace {

std::string Utf8(std::u16string_view text) { return QString::fromUtf16(text.data(), text.size()).toStdString(); }

// Folds ASCII letters only; other UTF-8 bytes pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Windows face names and the Linux faces that share their metrics or look.
constexpr plvfonts::FaceAlias kAliases[] = {
    {"Arial", "Liberation Sans"},
    {"Helvetica", "Liberation Sans"},
    {"MS Shell Dlg", "Liberation Sans"},
    {"MS Shell Dlg 2", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Microsoft Sans Serif", "Liberation Sans"},
    {"Tahoma", "Liberation Sans"},
    {"Segoe UI", "Liberation Sans"},
    {"System", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},
    {"Verdana", "DejaVu Sans"},
};

// Expects a name already lowered. Null means there is no alias, and the caller hands the name to
// fontconfig as it is.
const char* AliasFor(const std::string& lowered) {
  if (lowered.empty()) return "Liberation Sans";
  for (const plvfonts::FaceAlias& a : kAliases)
    if (Lower(a.name) == lowered) return a.target;
  return nullptr;
}

struct FaceData {
  ~FaceData();
  std::mutex mutex;  // FreeType faces are not shared between threads
  FT_Face face = nullptr;
  // FreeType reads a memory face from these bytes in place, so they must outlive the face. They
  // do, because the destructor's body closes the face before members are destroyed.
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // a memory face's file
  int unitsPerEm = 2048;
  int winAscent = 0, winDescent = 0, avgWidth = 0, maxWidth = 0, lineGapExtra = 0;
  // Font units a non-zero lfWidth is scaled against (WidthBase).
  double widthBase = 0;
  std::unordered_map<char32_t, int> advances;  // font units

  // The caller must hold the mutex, or own a face not yet shared, because the cache is changed
  // here. A character missing from the font gets glyph 0's advance, and a failed lookup is
  // remembered as 0.
  int Advance(char32_t c) {
    auto it = advances.find(c);
    if (it != advances.end()) return it->second;
    int units = 0;
    if (face) {
      FT_UInt glyph = FT_Get_Char_Index(face, c);
      FT_Fixed advance = 0;
      if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) == 0)
        units = static_cast<int>(advance);
    }
    advances.emplace(c, units);
    return units;
  }
};

// The average width a font's non-zero lfWidth is measured against: the
// weighted average of the advances of a-z and the space (the first OS/2
// table version's rule), which keeps metric-compatible faces at their width
// even where their xAvgCharWidth averages every glyph; the table's value when
// a letter is missing.
double WidthBase(FaceData& d) {
  // With the space's 166 the weights add up to 1000, hence the division below: a face whose
  // advances are all 1229 yields exactly 1229.
  static constexpr int kWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6,  35, 20,
                                       56, 56, 17, 4,  49, 56,  71, 31, 10, 18, 3,  18, 2};
  double sum = 166.0 * d.Advance(U' ');
  for (int i = 0; i < 26; ++i) {
    const int advance = d.Advance(static_cast<char32_t>(U'a' + i));
    if (advance <= 0) return d.avgWidth;
    sum += kWeights[i] * static_cast<double>(advance);
  }
  return sum > 0 ? sum / 1000.0 : d.avgWidth;
}

// The process-wide store of opened faces, resolved names and memory fonts. Its mutex guards all of
// them and also the opening and closing of FreeType faces.
struct FontLibrary {
  std::mutex mutex;
  FT_Library library = nullptr;
  std::map<std::string, std::shared_ptr<FaceData>> faces;  // "file#index"
  // Has to be emptied whenever fonts are added or removed, or old answers would hide the change.
  std::map<std::string, FontFace> resolved;                // lowered name + style
  struct MemoryFace {
    std::string lowered;  // the name it is found by
    std::string family;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
  };
  std::map<int, MemoryFace> memory;  // by id; files "mem:<id>"
  // Ids only count up, so a "mem:<id>" key never comes to mean a different font.
  int nextMemory = 1;

  FontLibrary() {
    FcInit();
    FT_Init_FreeType(&library);
  }

  // Opens a face at its first use and returns the same FaceData afterwards. A failed open is
  // stored too, so the result is never null and the file is not tried again.
  std::shared_ptr<FaceData> Face(const FontFace& f) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string key = f.file + "#" + std::to_string(f.index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    auto data = std::make_shared<FaceData>();
    bool opened = false;
    if (f.file.rfind("mem:", 0) == 0) {
      auto m = memory.find(std::atoi(f.file.c_str() + 4));
      if (library && m != memory.end()) {
        data->bytes = m->second.bytes;
        opened = FT_New_Memory_Face(library, data->bytes->data(), static_cast<FT_Long>(data->bytes->size()), f.index,
                                    &data->face) == 0;
      }
    } else {
      opened = library && !f.file.empty() && FT_New_Face(library, f.file.c_str(), f.index, &data->face) == 0;
    }
    if (opened) {
      FT_Face face = data->face;
      // A face with only a symbol map answers its codes through that map.
      if (!face->charmap) FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL);
      // Later scaling divides by this value, so zero is replaced.
      data->unitsPerEm = face->units_per_EM ? face->units_per_EM : 2048;
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
      // A zero ascent and descent would give lines no height, so such tables are passed over like
      // missing ones.
      if (os2 && os2->version != 0xFFFF && (os2->usWinAscent || os2->usWinDescent)) {
        data->winAscent = os2->usWinAscent;
        data->winDescent = os2->usWinDescent;
        data->avgWidth = os2->xAvgCharWidth;
      } else {
        data->winAscent = face->ascender;
        // FreeType's descender is negative below the baseline, while winDescent is a positive
        // distance.
        data->winDescent = -face->descender;
      }
      if (hhea) {
        const int hheaHeight = hhea->Ascender - hhea->Descender + hhea->Line_Gap;
        // The part of the hhea height beyond the Windows cell: 2355 against 1854 + 434 = 2288
        // leaves 67. A smaller hhea height gives 0.
        data->lineGapExtra = std::max(0, hheaHeight - (data->winAscent + data->winDescent));
      }
      data->maxWidth = static_cast<int>(face->bbox.xMax - face->bbox.xMin);
      // Must come before WidthBase, which falls back on avgWidth. Advance needs no face lock yet,
      // as no other thread has seen this object.
      if (!data->avgWidth) data->avgWidth = data->Advance(U'x');
      data->widthBase = WidthBase(*data);
    } else {
      // Measurements for the default 2048 units per em keep line heights usable. Advances are 0
      // without a face, so text then measures zero wide.
      data->face = nullptr;
      data->winAscent = 1854;
      data->winDescent = 434;
      data->avgWidth = 904;
      data->widthBase = 904;
      data->maxWidth = 2048;
    }
    faces.emplace(key, data);
    return data;
  }
};

FontLibrary& Library() {
  // Never destroyed, so a FaceData released during process exit still finds the mutex.
  static FontLibrary* library = new FontLibrary;  // lives for the process
  return *library;
}

// Closing a face changes the FreeType library's own list, hence the library lock. The last
// reference must therefore never be dropped by a thread already holding that lock.
FaceData::~FaceData() {
  if (!face) return;
  std::lock_guard<std::mutex> lock(Library().mutex);
  FT_Done_Face(face);
}

// What a font handle resolves to, cached on the handle.
struct ResolvedFont {
  FontFace face;
  std::shared_ptr<FaceData> data;
  // Can be fractional, since a cell height rarely converts to a whole em.
  double em = 12;  // pixels per em
  TEXTMETRICW metrics{};
  LOGFONTW logFont{};
  LONG weight = FW_NORMAL;
  std::mutex qfontMutex;
  std::optional<QFont> qfont;  // made on first drawing (needs the Qt application)

  // Returns null while there is no Qt application and caches nothing then, so a later call can
  // succeed. Once made, the font is never replaced, and the pointer lasts as long as this object.
  const QFont* Qt() {
    std::lock_guard<std::mutex> lock(qfontMutex);
    if (!qfont) {
      if (!QGuiApplication::instance()) return nullptr;
      QFont q(QString::fromStdString(face.family));
      q.setPixelSize(std::max(1, static_cast<int>(std::lround(em))));
      q.setWeight(static_cast<QFont::Weight>(std::clamp<LONG>(weight, 100, 900)));
      q.setItalic(logFont.lfItalic != 0);
      q.setUnderline(logFont.lfUnderline != 0);
      q.setStrikeOut(logFont.lfStrikeOut != 0);
      // Width adds plain unhinted advances, so kerning or hinting here would make the drawn text
      // differ from its measured width.
      q.setKerning(false);
      q.setHintingPreference(QFont::PreferNoHinting);
      q.setStyleStrategy(logFont.lfQuality == NONANTIALIASED_QUALITY ? QFont::NoAntialias : QFont::PreferAntialias);
      qfont = q;
    }
    return &*qfont;
  }

  // For example, 1854 units at 16 pixels per em and 2048 units per em are 14.48, which rounds to
  // 14.
  int Units(int units) const { return static_cast<int>(std::lround(static_cast<double>(units) * em / data->unitsPerEm)); }
  double Width(std::u16string_view text) const {
    // Advance may add to the shared cache, so even measuring needs the face lock.
    std::lock_guard<std::mutex> lock(data->mutex);
    int64_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        // Joins a surrogate pair into one code point: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. An unpaired surrogate is looked up by its own value.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      }
      units += data->Advance(c);
    }
    // Scaling the whole sum once keeps rounding errors from adding up character by character.
    return static_cast<double>(units) * em / data->unitsPerEm;
  }
  int WidthPixels(std::u16string_view text) const { return static_cast<int>(std::lround(Width(text))); }
};

// Turns a font object into a face, a size and metrics, once; the result stays on the object. It
// holds its own reference to the face data, so the font keeps working after its memory font is
// removed or the name cache is emptied. The pointer must not be null.
std::shared_ptr<ResolvedFont> Resolve(FontObject* font) {
  std::lock_guard<std::mutex> lock(font->cacheMutex);
  if (font->resolved) return std::static_pointer_cast<ResolvedFont>(font->resolved);
  auto r = std::make_shared<ResolvedFont>();
  const LOGFONTW& lf = font->logFont;
  std::u16string name;
  // The name may fill the whole array without a NUL, so the array length also ends the loop.
  for (int i = 0; i < LF_FACESIZE && lf.lfFaceName[i]; ++i) name.push_back(lf.lfFaceName[i]);
  const LONG weight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  r->face = ResolveFontFace(name, weight, lf.lfItalic != 0);
  r->data = Library().Face(r->face);
  const FaceData& d = *r->data;
  // With ascent 1854, descent 434 and 2048 units per em, height 18 gives an em of 18 * 2048 / 2288
  // = 16.11 pixels, while height -16 gives exactly 16.
  const int cell = d.winAscent + d.winDescent;
  // A negative height is the character height (the em), a positive one the
  // cell height (ascent + descent).
  if (lf.lfHeight < 0) r->em = -static_cast<double>(lf.lfHeight);
  else if (lf.lfHeight > 0) r->em = static_cast<double>(lf.lfHeight) * d.unitsPerEm / std::max(1, cell);
  else r->em = 12;
  // Keeps extreme heights from producing a vanishing or enormous font.
  r->em = std::clamp(r->em, 1.0, 4096.0);
  TEXTMETRICW& tm = r->metrics;
  tm.tmAscent = r->Units(d.winAscent);
  tm.tmDescent = r->Units(d.winDescent);
  // Adds the rounded parts rather than rounding the sum, so ascent and descent fill the line
  // exactly: 15 + 3 = 18 in the example above.
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  // The cell height beyond the em. An em of 16 gives 14 + 3 = 17, so 1.
  tm.tmInternalLeading = std::max<LONG>(0, tm.tmHeight - static_cast<LONG>(std::lround(r->em)));
  tm.tmExternalLeading = r->Units(d.lineGapExtra);
  // The width a non-zero lfWidth is measured against, so that a font made
  // with its own average width comes back unscaled.
  tm.tmAveCharWidth = std::max(1, static_cast<int>(std::lround(d.widthBase * r->em / d.unitsPerEm)));
  tm.tmMaxCharWidth = std::max(1, r->Units(d.maxWidth));
  tm.tmWeight = weight;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFFFC;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = lf.lfItalic ? 1 : 0;
  tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
  tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
  const bool fixed = d.face && FT_IS_FIXED_WIDTH(d.face);
  // TMPF_FIXED_PITCH is set for variable-width fonts; GDI defines the bit in that inverted sense.
  tm.tmPitchAndFamily = static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE);
  tm.tmCharSet = lf.lfCharSet;

  r->logFont = lf;
  r->weight = weight;
  // Stored only when complete, while cacheMutex is still held, so other threads never see a
  // half-filled result.
  font->resolved = r;
  return r;
}

// A handle that is not a font falls back to the default GUI font; ResolveDC below falls back to
// the system font instead.
std::shared_ptr<ResolvedFont> ResolveHandle(HFONT handle) {
  auto* font = static_cast<FontObject*>(plvgdi::Lookup(handle, OBJ_FONT));
  if (!font) font = static_cast<FontObject*>(plvgdi::Lookup(GetStockObject(DEFAULT_GUI_FONT), OBJ_FONT));
  return Resolve(font);
}

std::shared_ptr<ResolvedFont> ResolveDC(DeviceContext* dc) {
  FontObject* font = dc->state.font;
  if (!font) font = static_cast<FontObject*>(plvgdi::Lookup(GetStockObject(SYSTEM_FONT), OBJ_FONT));
  return Resolve(font);
}

// A negative count means the text ends at its NUL. The view points into the caller's text and
// copies nothing.
std::u16string_view TextView(LPCWSTR text, int count) {
  if (!text) return {};
  if (count < 0) {
    size_t n = 0;
    while (text[n]) ++n;
    return {text, n};
  }
  return {text, static_cast<size_t>(count)};
}

QString QStr(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Draws one run at a top-left cell position, filling the cell when opaque.
void DrawRun(QPainter& p, DeviceContext* dc, ResolvedFont& f, int x, int y, std::u16string_view run) {
  // Stops before the background fill as well, so an empty line paints nothing.
  if (run.empty()) return;
  if (dc->state.bkMode == OPAQUE)
    p.fillRect(QRect(x, y, f.WidthPixels(run), f.metrics.tmHeight), plvgdi::ToQColor(dc->state.bkColor));
  const QFont* qfont = f.Qt();
  if (!qfont) return;
  p.setFont(*qfont);
  p.setPen(plvgdi::ToQColor(dc->state.textColor));
  // Qt places text by its baseline, hence the ascent added to the cell's top.
  p.drawText(QPointF(x, y + f.metrics.tmAscent), QStr(run));
}

// lfEscapement counts tenths of a degree anticlockwise, while Qt turns clockwise: 900 becomes a
// rotation by -90. The two translations make (x, y) the fixed point. It affects everything painted
// afterwards.
void ApplyEscapement(QPainter& p, const DeviceContext* dc, int x, int y) {
  const LONG esc = dc->state.font ? dc->state.font->logFont.lfEscapement : 0;
  if (esc != 0) {
    p.translate(x, y);
    p.rotate(-esc / 10.0);
    p.translate(-x, -y);
  }
}

struct Line {
  std::u16string text;
  int width = 0;
};

// A single & marks a shortcut letter and is dropped; a double one stands for itself. "Save &&
// &Exit" becomes "Save & Exit".
std::u16string StripPrefixes(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out.push_back(u'&');
        ++i;
      }
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::u16string ExpandTabs(std::u16string_view text, const ResolvedFont& f) {
  if (text.find(u'\t') == std::u16string_view::npos) return std::u16string(text);
  // Tab stops every eight average characters, approximated with spaces.
  const double space = std::max(1.0, f.Width(u" "));
  // Average width 7 puts stops at 56, 112 and so on. Text 20 wide with a 4-pixel space gets (56 -
  // 20) / 4 = 9 spaces, and text already at 56 moves on to 112.
  const double stop = 8.0 * f.metrics.tmAveCharWidth;
  std::u16string out;
  for (char16_t c : text) {
    if (c != u'\t') {
      out.push_back(c);
      continue;
    }
    const double w = f.Width(out);
    const double next = (std::floor(w / stop) + 1) * stop;
    // At least one space, so a tab always separates its neighbours even right before a stop.
    const int spaces = std::max(1, static_cast<int>(std::lround((next - w) / space)));
    out.append(static_cast<size_t>(spaces), u' ');
  }
  return out;
}

// Splits the text into paragraphs, then each paragraph into measured lines. Prefixes are removed
// and tabs expanded before any measuring, so the widths belong to the text that is drawn.
std::vector<Line> LayOut(std::u16string_view text, const ResolvedFont& f, UINT format, int width) {
  std::vector<std::u16string> paragraphs;
  if (format & DT_SINGLELINE) {
    std::u16string one;
    // Single-line text loses its line breaks without a blank in their place: "a", newline, "b"
    // becomes "ab".
    for (char16_t c : text)
      if (c != u'\r' && c != u'\n') one.push_back(c);
    paragraphs.push_back(one);
  } else {
    std::u16string current;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' || text[i] == u'\n') {
        paragraphs.push_back(current);
        current.clear();
        // Takes CR LF as one break; a lone CR or LF counts as a break too.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        continue;
      }
      current.push_back(text[i]);
    }
    // Pushed even when empty, so empty text still has the height of one line and a final line
    // break adds an empty line.
    paragraphs.push_back(current);
  }
  std::vector<Line> lines;
  for (std::u16string& para : paragraphs) {
    if (!(format & DT_NOPREFIX)) para = StripPrefixes(para);
    if (format & DT_EXPANDTABS) para = ExpandTabs(para, f);
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back({para, f.WidthPixels(para)});
      continue;
    }
    // Break at blanks; a word wider than the line stays whole (and is clipped).
    size_t start = 0;
    // The <= lets an empty paragraph through once, so that it produces its blank line.
    while (start <= para.size()) {
      size_t end = start, lastFit = std::u16string::npos;
      // Extends the line word by word. If "aa bb cc" has room for "aa bb", the ends tried are 2, 5
      // and 8; 8 is too wide, so lastFit stays 5 and the next line starts at "cc".
      while (end <= para.size()) {
        size_t next = para.find(u' ', end);
        if (next == std::u16string::npos) next = para.size();
        const std::u16string_view candidate(para.data() + start, next - start);
        // The first word is accepted at any width; otherwise the loop could not advance past it.
        if (f.WidthPixels(candidate) > width && lastFit != std::u16string::npos) break;
        lastFit = next;
        if (next == para.size()) break;
        end = next + 1;
      }
      if (lastFit == std::u16string::npos) lastFit = para.size();
      std::u16string piece = para.substr(start, lastFit - start);
      while (!piece.empty() && piece.back() == u' ') piece.pop_back();
      // Measured again without the trailing blanks, which would shift centred or right-aligned
      // text.
      lines.push_back({piece, f.WidthPixels(piece)});
      start = lastFit;
      while (start < para.size() && para[start] == u' ') ++start;
      // Blanks at the end of a paragraph do not start another line.
      if (start >= para.size()) break;
    }
  }
  return lines;
}

std::u16string Ellipsize(const std::u16string& text, const ResolvedFont& f, int width) {
  if (f.WidthPixels(text) <= width) return text;
  std::u16string cut = text;
  while (!cut.empty() && f.WidthPixels(cut + u"...") > width) cut.pop_back();
  // When not even the dots fit, the cut is empty and the dots alone are returned, wider than asked
  // for.
  return cut + u"...";
}

}  // namespace

namespace plvfonts {
QFont QtFontFor(HFONT font) {
  // The font object's cache holds the resolved font, so the pointer outlives the temporary
  // reference.
  const QFont* q = ResolveHandle(font)->Qt();
  return q ? *q : QFont();
}
}  // namespace plvfonts

// Tries the remembered answers first, then memory fonts by exact lowered name, then the alias
// table, and last fontconfig. A memory font called "Arial" therefore wins over the alias. The
// result always has a family, but its file is empty if fontconfig finds nothing.
FontFace ResolveFontFace(std::u16string_view faceName, LONG weight, bool italic) {
  std::string name = Utf8(faceName);
  const std::string lowered = Lower(name);
  // Arial at weight 700 in italics has the key "arial|700i".
  const std::string key = lowered + "|" + std::to_string(weight) + (italic ? "i" : "r");
  FontLibrary& lib = Library();
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    auto it = lib.resolved.find(key);
    if (it != lib.resolved.end()) return it->second;
  }
  FontFace result;
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    // The map runs in id order, so of two memory fonts with one name the older is used.
    for (const auto& [id, m] : lib.memory)
      if (m.lowered == lowered) {
        result = {m.family, "mem:" + std::to_string(id), 0};
        lib.resolved[key] = result;
        return result;
      }
  }
  if (const char* alias = AliasFor(lowered)) name = alias;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  // Windows weights follow the OpenType scale and fontconfig has its own, so the value is
  // converted; weight 0 means normal, 400.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp<int>(weight ? weight : 400, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must precede FcFontMatch, which expects a completed pattern.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult fcResult = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &fcResult)) {
    FcChar8* family = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    // The strings belong to the match, so they are copied into the result before it is destroyed.
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
      result.family = reinterpret_cast<const char*>(family);
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
      result.file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) result.index = index;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  if (result.family.empty()) result.family = "Sans";
  std::lock_guard<std::mutex> lock(lib.mutex);
  lib.resolved[key] = result;
  return result;
}

BOOL GetFontMetrics(HFONT font, TEXTMETRICW* out) {
  if (!out) return FALSE;
  *out = ResolveHandle(font)->metrics;
  return TRUE;
}

BOOL GetFontBaseUnits(HFONT font, SIZE* out) {
  if (!out) return FALSE;
  auto f = ResolveHandle(font);
  const int extent = f->WidthPixels(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Averages the 52 letters, rounding halves up: an extent of 364 gives (14 + 1) / 2 = 7, and 390
  // gives (15 + 1) / 2 = 8.
  out->cx = (extent / 26 + 1) / 2;
  out->cy = f->metrics.tmHeight;
  return TRUE;
}

LONG FontHeightFromPoints(int points) {
  // The minus sign asks for an em height rather than a cell height. Nine points at 96 dpi are (864
  // + 36) / 72 = 12, so -12; adding 36 rounds to the nearest pixel.
  return -static_cast<LONG>((static_cast<int64_t>(points) * plvgdi::ScreenDpi() + 36) / 72);
}

BOOL GetTextMetricsW(HDC handle, TEXTMETRICW* out) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc || !out) return FALSE;
  *out = ResolveDC(dc)->metrics;
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC handle, LPCWSTR text, int count, SIZE* out) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  // Unlike in DrawTextW, a negative count is an error here. Null text with count 0 is accepted and
  // measures zero wide.
  if (!dc || !out || count < 0 || (!text && count > 0)) return FALSE;
  auto f = ResolveDC(dc);
  out->cx = f->WidthPixels(TextView(text, count));
  out->cy = f->metrics.tmHeight;
  return TRUE;
}

int GetTextFaceW(HDC handle, int count, LPWSTR out) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc) return 0;
  // This is the face actually found, so a font created as "Arial" may report "Liberation Sans".
  const QString family = QString::fromStdString(ResolveDC(dc)->face.family);
  // Without a buffer the answer includes the NUL, with one it does not: "Liberation Sans" gives
  // 16, while a buffer of 8 receives 7 characters and gives 7.
  if (!out) return static_cast<int>(family.size()) + 1;
  if (count <= 0) return 0;
  const int n = std::min(static_cast<int>(family.size()), count - 1);
  for (int i = 0; i < n; ++i) out[i] = family.at(i).unicode();
  out[n] = 0;
  return n;
}

UINT SetTextAlign(HDC handle, UINT align) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc) return 0xFFFFFFFFu;
  // After the swap align holds the previous setting, which is the return value.
  std::swap(dc->state.textAlign, align);
  return align;
}

UINT GetTextAlign(HDC handle) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  return dc ? dc->state.textAlign : 0xFFFFFFFFu;
}

// Lays out the text, then either reports its size or paints it line by line. The return value is
// the height used, and it is returned even when no painter could be opened.
int DrawTextW(HDC handle, LPCWSTR text, int count, RECT* rect, UINT format) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc || !rect) return 0;
  auto f = ResolveDC(dc);
  const std::u16string_view source = TextView(text, count);
  const int width = rect->right - rect->left;
  std::vector<Line> lines = LayOut(source, *f, format, width);
  const int lineHeight = f->metrics.tmHeight + ((format & DT_EXTERNALLEADING) ? f->metrics.tmExternalLeading : 0);
  const int total = lineHeight * static_cast<int>(lines.size());
  // Measuring moves only the right and bottom edges and returns before ellipses are applied, so it
  // reports the full text width.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, l.width);
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  if ((format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) && !lines.empty()) {
    for (Line& l : lines) {
      l.text = Ellipsize(l.text, *f, width);
      // Alignment below uses the line width, so it has to match the shortened text.
      l.width = f->WidthPixels(l.text);
    }
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single-line text only: an 18-pixel line in a 40-pixel
    // rectangle starts 11 below the top.
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
  }
  DcPainter p(dc);
  if (!p.ok()) return total;
  // Set before the rotation, so the clip stays the upright rectangle while the text turns inside
  // it.
  if (!(format & DT_NOCLIP)) p->setClipRect(QRect(rect->left, rect->top, width, rect->bottom - rect->top), Qt::IntersectClip);
  ApplyEscapement(*p, dc, rect->left, rect->top);
  for (const Line& l : lines) {
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - l.width) / 2;
    else if (format & DT_RIGHT) x = rect->right - l.width;
    DrawRun(*p, dc, *f, x, y, l.text);
    y += lineHeight;
  }
  // By now y is below the line, so this measures from the rectangle's top to the text's bottom: 11
  // + 18 = 29 in the example above.
  if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM))) return y - rect->top;
  return total;
}

BOOL TextOutW(HDC handle, int x, int y, LPCWSTR text, int count) {
  // A negative count draws nothing; it does not mean NUL-terminated text here.
  return ExtTextOutW(handle, x, y, 0, nullptr, text, count < 0 ? 0 : static_cast<UINT>(count), nullptr);
}

BOOL ExtTextOutW(HDC handle, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc || (!text && count > 0)) return FALSE;
  auto f = ResolveDC(dc);
  const std::u16string_view run = TextView(text, static_cast<int>(count));
  int width = 0;
  // With dx the caller's spacing alone decides the width, and the font's advances are not used.
  if (dx) {
    for (UINT i = 0; i < count; ++i) width += dx[i];
  } else {
    width = f->WidthPixels(run);
  }
  const UINT align = dc->state.textAlign;
  // In this mode the DC's current position replaces the x and y passed in.
  if (align & TA_UPDATECP) {
    x = dc->state.position.x;
    y = dc->state.position.y;
  }
  int left = x;
  // TA_CENTER contains the TA_RIGHT bit, so the full mask is tested first; otherwise centred text
  // would count as right-aligned. TA_BASELINE and TA_BOTTOM below overlap in the same way.
  if ((align & TA_CENTER) == TA_CENTER) left = x - width / 2;
  else if (align & TA_RIGHT) left = x - width;
  int top = y;
  if ((align & TA_BASELINE) == TA_BASELINE) top = y - f->metrics.tmAscent;
  else if (align & TA_BOTTOM) top = y - f->metrics.tmHeight;
  if (align & TA_UPDATECP) dc->state.position.x = (align & TA_RIGHT) ? x - width : x + width;
  DcPainter p(dc);
  if (!p.ok()) return FALSE;
  if (rect && (options & ETO_OPAQUE))
    p->fillRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top),
                plvgdi::ToQColor(dc->state.bkColor));
  if (rect && (options & ETO_CLIPPED))
    p->setClipRect(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top), Qt::IntersectClip);
  // Turns about the reference point, not the cell's corner, so aligned text rotates around the
  // point the caller gave.
  ApplyEscapement(*p, dc, x, y);
  if (!dx) {
    DrawRun(*p, dc, *f, left, top, run);
    return TRUE;
  }
  // The background is filled once for the whole run, because the characters below are drawn one at
  // a time.
  if (dc->state.bkMode == OPAQUE && !(options & ETO_OPAQUE))
    p->fillRect(QRect(left, top, width, f->metrics.tmHeight), plvgdi::ToQColor(dc->state.bkColor));
  const QFont* qfont = f->Qt();
  if (!qfont) return FALSE;
  p->setFont(*qfont);
  p->setPen(plvgdi::ToQColor(dc->state.textColor));
  int pos = left;
  for (UINT i = 0; i < count; ++i) {
    p->drawText(QPointF(pos, top + f->metrics.tmAscent), QString(QChar(run[i])));
    // The caller's spacing moves the pen, whatever the glyph's own width is.
    pos += dx[i];
  }
  return TRUE;
}

namespace plvfonts {
std::span<const FaceAlias> FaceAliases() { return kAliases; }

void ForgetResolvedFaces() {
  FontLibrary& lib = Library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  // Only names are forgotten. Fonts already resolved keep their faces, and opened faces stay in
  // the store.
  lib.resolved.clear();
}

int AddMemoryFace(std::vector<uint8_t> bytes, const std::string& name) {
  FontLibrary& lib = Library();
  std::lock_guard<std::mutex> lock(lib.mutex);
  const int id = lib.nextMemory++;
  lib.memory[id] = {Lower(name), name, std::make_shared<const std::vector<uint8_t>>(std::move(bytes))};
  // The name may have resolved to an installed face earlier, and that answer would hide the new
  // font.
  lib.resolved.clear();
  return id;
}

bool RemoveMemoryFace(int id) {
  FontLibrary& lib = Library();
  std::shared_ptr<FaceData> face;  // dropped after the lock: its end takes it
  {
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (!lib.memory.erase(id)) return false;
    // Memory fonts are always resolved with index 0, so this is the only key they can have.
    auto it = lib.faces.find("mem:" + std::to_string(id) + "#0");
    if (it != lib.faces.end()) {
      // Moved out rather than erased in place: if this is the last reference, the destructor needs
      // the lock that is held here. Fonts still using the face keep it open.
      face = std::move(it->second);
      lib.faces.erase(it);
    }
    lib.resolved.clear();
  }
  return true;
}

DWORD WithSelectedFace(HDC handle, const std::function<DWORD(void*, double, double)>& fn, DWORD failure) {
  DeviceContext* dc = plvgdi::LookupDC(handle);
  if (!dc) return failure;
  auto f = ResolveDC(dc);
  FaceData* d = f->data.get();
  if (!d || !d->face) return failure;
  // Held for the whole callback. The mutex is not recursive, so fn must not measure text with the
  // same face, or it would deadlock.
  std::lock_guard<std::mutex> lock(d->mutex);
  const double yScale = f->em / d->unitsPerEm;
  const LONG width = f->logFont.lfWidth;
  // GDI scales the glyphs by lfWidth against the average width in whole
  // pixels; a width within a pixel of it (an average scaled and rounded
  // again) leaves them unscaled.
  const double average = static_cast<double>(f->metrics.tmAveCharWidth);
  const double wanted = std::abs(static_cast<double>(width));
  // With average 7, a width of 14 doubles the horizontal scale, while 8 is within one pixel and
  // changes nothing. The sign of lfWidth is ignored, and 0 means unscaled.
  const double xScale = width != 0 && std::abs(wanted - average) > 1 ? yScale * wanted / average : yScale;
  return fn(d->face, xScale, yScale);
}
}  // namespace plvfonts
