/*
 * Enumerates the system's fonts into a linked list, sorts pointers to its entries and folds equal
 * names into face records. Find, HasCharset and the face searches read those sorted arrays and
 * build them on demand. The linked list owns the entries, while the arrays only point into them,
 * so Free has to drop everything together. CreateFont does not need the list; it shares only the
 * measuring DC, which Free also deletes.
 */
#include "titleengine/document/CGFontList.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "titleengine/graphics/TrackedAllocator.h"

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Rounds down: 100 gives 6, and 0 or 1 gives 0.
int FloorLog2(int32_t n) {
  int k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}

}  // namespace

int FontName_CompareNoCase(const char* a, const char* b) {
  for (size_t i = 0;; ++i) {
    const unsigned char x = Fold(static_cast<unsigned char>(a[i])), y = Fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Case counts only once the folded names are equal, which also means equal length, so the loop can
// index b by a's end. Keeping the folded order first is what lets Find search the sorted names
// with the case-blind compare.
int FontName_Compare(const char* a, const char* b) {
  if (const int c = FontName_CompareNoCase(a, b)) return c;
  for (size_t i = 0; a[i]; ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Same letter in another case: the lower-case one sorts first.
    return x > y ? -1 : 1;
  }
  return 0;
}

void FontName_Copy(char* dest, const char* source) {
  size_t n = source ? std::strlen(source) : 0;
  if (n > 127) {
    // If byte 127 is a continuation byte, the cut moves back to its lead byte. A three-byte
    // character at 125 to 127 gives n = 125 and is dropped whole.
    n = 127;
    while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) --n;
  }
  // The fill supplies the terminator and leaves no stale bytes behind a shorter name.
  std::memset(dest, 0, 128);
  if (n) std::memcpy(dest, source, n);
}

CGFontList* FontList() {
  static CGFontList list;
  return &list;
}

CGFontList::~CGFontList() { Free(); }

HDC CGFontList::MeasuringDC() {
  if (!dc_) dc_ = CreateCompatibleDC(nullptr);
  return dc_;
}

int CGFontList::EnsureBuilt() {
  // The entry count is the only "built" mark, so an enumeration that found nothing is repeated at
  // the next use.
  if (count_ == 0) Build();
  return 1;
}

int CGFontList::Enumerated(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD fontType, LPARAM self) {
  // Raster fonts and type 0 are left out; returning 1 keeps the enumeration going.
  if (fontType == 0 || fontType == RASTER_FONTTYPE) return 1;
  auto* list = reinterpret_cast<CGFontList*>(self);
  auto* entry = new CGFaceEntry{};
  char name[LF_FACESIZE + 1] = {};
  std::memcpy(name, font->lfFaceName, LF_FACESIZE);
  FontName_Copy(entry->name, name);
  entry->fontType = static_cast<int32_t>(fontType);
  entry->trueTypeFlags = static_cast<int32_t>(reinterpret_cast<const NEWTEXTMETRICA*>(metrics)->ntmFlags);
  entry->charset = font->lfCharSet;
  entry->pitchAndFamily = font->lfPitchAndFamily;
  if (list->last_) list->last_->next = entry;
  else list->first_ = entry;
  list->last_ = entry;
  ++list->count_;
  return 1;
}

int CGFontList::Build() {
  // Entries must go before a rebuild, since the callback appends to whatever list is there.
  // Pointers from FaceName and Face end here too.
  Free();
  LOGFONTA filter{};
  filter.lfHeight = 100;
  filter.lfWeight = 400;
  filter.lfCharSet = DEFAULT_CHARSET;
  HDC screen = CreateCompatibleDC(nullptr);
  EnumFontFamiliesExA(screen, &filter, &CGFontList::Enumerated, reinterpret_cast<LPARAM>(this), 0);
  if (screen) DeleteDC(screen);
  sorted_.clear();
  for (CGFaceEntry* e = first_; e; e = e->next) sorted_.push_back(e);
  // Stable, so that the sets of one face keep the enumeration's order.
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const CGFaceEntry* a, const CGFaceEntry* b) { return FontName_Compare(a->name, b->name) < 0; });
  for (CGFaceEntry* e : sorted_) {
    // Names are compared with case, so spellings that differ only in case stay separate faces.
    // Equal names are neighbours after the sort, so checking the last face is enough.
    if (!faces_.empty() && FontName_Compare(names_.back(), e->name) == 0) {
      CGFaceRecord& face = faces_.back();
      // Sets past the sixteenth are dropped.
      if (face.charsetCount < 16) face.charsets[face.charsetCount++] = e->charset;
      continue;
    }
    CGFaceRecord face{};
    face.charsetCount = 1;
    face.charsets[0] = e->charset;
    face.first = e;
    face.fontType = e->fontType;
    faces_.push_back(face);
    names_.push_back(e->name);
  }
  return 1;
}

int CGFontList::Find(const char* name, int32_t wantedCharset, int32_t* faceIndex, int32_t* charset,
                     int32_t* fontType) {
  EnsureBuilt();
  int32_t set = wantedCharset, type = 4, index = 0;
  int found = 0;
  lastProbes_ = 0;
  const int32_t count = FaceCount();
  if (name && count > 0) {
    int32_t lower = 0, upper = count - 1, probe = count / 2;
    // The clamps below keep the probe inside the array but never signal an empty range, so this
    // cap is what ends a failed search. With 100 faces it allows 6 + 2 = 8 probes.
    const int probes = FloorLog2(count) + 2;
    for (int i = 0; i < probes; ++i) {
      ++lastProbes_;
      const int c = FontName_CompareNoCase(name, names_[static_cast<size_t>(probe)]);
      if (c == 0) {
        found = 1;
        break;
      }
      if (c < 0) upper = std::max(probe - 1, 0);
      else lower = std::min(probe + 1, count - 1);
      probe = (lower + upper) / 2;
    }
    index = probe;
  }
  if (found) {
    const CGFaceRecord& face = faces_[static_cast<size_t>(index)];
    bool has = false;
    // A listed set is returned as asked. A face with a single set returns that one instead; a face
    // with several, none of them wanted, returns DEFAULT_CHARSET and the type stays 4.
    for (int32_t i = 0; i < face.charsetCount; ++i) has |= face.charsets[i] == wantedCharset;
    if (has) {
      type = face.fontType;
    } else if (face.charsetCount == 1) {
      set = face.charsets[0];
      type = face.fontType;
    } else {
      set = DEFAULT_CHARSET;
    }
  } else {
    // A miss reports face 0, so callers must test the result before using the index.
    index = 0;
  }
  if (faceIndex) *faceIndex = index;
  if (charset) *charset = set;
  if (fontType) *fontType = type;
  return found;
}

int CGFontList::HasCharset(const char* name, int32_t charset) {
  int32_t index = 0, set = 0, type = 0;
  // A face that is not installed offers no set.
  if (!Find(name, SYMBOL_CHARSET, &index, &set, &type)) return 0;
  // A symbol face answers yes for whatever set was asked.
  if (set == SYMBOL_CHARSET) return 1;
  // Find may substitute another set, so being found is not enough: the set it reports must be the
  // requested one.
  return Find(name, charset, &index, &set, &type) && set == charset ? 1 : 0;
}

const char* CGFontList::FindFaceForCharset(int32_t charset, int32_t allowVertical) {
  static char buffer[128];
  // Each call overwrites the previous answer, even when it then returns null.
  std::memset(buffer, 0, sizeof buffer);
  EnsureBuilt();
  for (const CGFaceEntry* e : sorted_) {
    if (e->charset != charset || (!allowVertical && e->name[0] == '@')) continue;
    FontName_Copy(buffer, e->name);
    return buffer;
  }
  return nullptr;
}

void CGFontList::CopyFirstFace(char* dest) {
  if (!dest) return;
  EnsureBuilt();
  if (names_.empty()) dest[0] = 0;
  else FontName_Copy(dest, names_[0]);
}

HFONT CGFontList::CreateFont(const char* face, double size, double widthNumerator, int32_t weight, int32_t italic,
                             double widthDenominator, int32_t* vertical, int32_t* emHeight) {
  LOGFONTA lf{};
  // A negative height asks for an em height. This first font is only a probe: its ascent shows how
  // far the em must be scaled for the ascent to equal size.
  lf.lfHeight = static_cast<int16_t>(static_cast<int32_t>(-size));
  lf.lfWeight = weight;
  lf.lfItalic = italic ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  const char* name = face ? face : "";
  size_t n = std::strlen(name);
  if (n > LF_FACESIZE - 1) {
    n = LF_FACESIZE - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(lf.lfFaceName, name, n);
  const int32_t isVertical = name[0] == '@' ? 1 : 0;
  // Angles are in tenths of a degree, so a face starting with '@' is turned by 270 degrees.
  if (isVertical) lf.lfEscapement = lf.lfOrientation = 2700;
  if (vertical) *vertical = isVertical;

  HDC dc = MeasuringDC();
  HFONT probe = CreateFontIndirectA(&lf);
  HGDIOBJ previous = SelectObject(dc, probe);
  SetTextAlign(dc, TA_BASELINE);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  double otmAscent = 0;
  UINT bytes = GetOutlineTextMetricsA(dc, 0, nullptr);
  const bool outline = bytes != 0;
  if (bytes == 0) bytes = 4096;
  if (auto* otm = static_cast<OUTLINETEXTMETRICA*>(Mem_Alloc(static_cast<int32_t>(bytes)))) {
    if (outline && GetOutlineTextMetricsA(dc, bytes, otm) != 0) otmAscent = otm->otmAscent;
    Mem_Free(otm);
  }
  // Without an outline ascent the text ascent stands in; without either, 1.
  double scale = 1;
  // At size 2000 an ascent of 1600 gives 1.25, so the final font is made with an em height of
  // 2500.
  if (otmAscent > 0) scale = size / otmAscent;
  else if (tm.tmAscent > 0) scale = size / tm.tmAscent;
  if (!std::isfinite(scale)) scale = 1;
  const double ratio = widthDenominator != 0 ? widthNumerator / widthDenominator : 1;
  lf.lfHeight = static_cast<int16_t>(-static_cast<int32_t>(size * scale));
  // The average width was measured on the probe, so it needs the same scale: 900 at ratio 0.5 and
  // scale 1.25 gives 562.
  lf.lfWidth = static_cast<int16_t>(static_cast<int32_t>(std::floor(tm.tmAveCharWidth * ratio * scale)));
  // GDI cannot delete a font that is still selected, so the old one goes back first.
  SelectObject(dc, previous);
  DeleteObject(probe);
  if (emHeight) *emHeight = static_cast<int32_t>(size * scale);
  // The caller owns the returned font; nothing here keeps or deletes it.
  return CreateFontIndirectA(&lf);
}

void CGFontList::Free() {
  for (CGFaceEntry* e = first_; e;) {
    CGFaceEntry* next = e->next;
    delete e;
    e = next;
  }
  first_ = last_ = nullptr;
  count_ = 0;
  sorted_.clear();
  names_.clear();
  faces_.clear();
  if (dc_) DeleteDC(dc_);
  dc_ = nullptr;
}
