// The face table behind EnumFontFamiliesExA: fontconfig's scalable files,
// each opened once with FreeType for its Windows family name, code-page
// bits, outline kind and style; rebuilt after faces are added.
#include "platform/fonts/FontEnumeration.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_FONT_FORMATS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fonts/FaceAccess.h"
#include "platform/win32/WideChar.h"

namespace {

// One family as it is enumerated, merged from all its files. The flags hold NTM_ bits, and
// codePages keeps the raw OS/2 bits, from which Charsets later derives the sets to report.
struct FaceRecord {
  std::string name;
  DWORD type = 0;
  DWORD flags = 0;
  DWORD codePages = 0;
  BYTE pitchAndFamily = 0;
};

// Guards the three variables below. It is never held while the font library or a callback is
// called.
std::mutex g_mutex;
// False makes the next enumeration run Build; AddFontResourceExW resets it.
bool g_built = false;
std::vector<FaceRecord> g_faces;         // sorted by name, one per name
std::map<int, FaceRecord> g_memoryFaces;  // by the font library's id

// Cut to fit `room` bytes with the NUL, never inside a UTF-8 sequence.
std::string CutUtf8(std::string s, size_t room) {
  // Strictly less, because the NUL needs a byte too.
  if (s.size() < room) return s;
  // With room 32 and a 40-byte name, n starts at 31. If byte 31 continues a character, n moves
  // back to that character's lead byte, so the whole character is dropped.
  size_t n = room - 1;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// The Windows family name (name ID 1, platform 3), US English first.
std::string FamilyName(FT_Face face) {
  std::string best;
  // US English ranks 2 and other languages 1; among equals the first one found stays.
  int bestRank = -1;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n;
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != TT_NAME_ID_FONT_FAMILY) continue;
    // Microsoft encodings 0 (symbol) and 1 (Unicode BMP) both store big-endian UTF-16, which the
    // loop below decodes; other encodings would come out garbled.
    if (n.platform_id != TT_PLATFORM_MICROSOFT || (n.encoding_id != 0 && n.encoding_id != 1)) continue;
    const int rank = n.language_id == 0x409 ? 2 : 1;
    if (rank <= bestRank) continue;
    std::u16string text;
    // The k + 1 test ignores an odd last byte instead of reading past the string.
    for (FT_UInt k = 0; k + 1 < n.string_len; k += 2)
      text.push_back(static_cast<char16_t>(n.string[k] << 8 | n.string[k + 1]));
    // An empty name does not raise the rank, so a later usable one can still win.
    if (text.empty()) continue;
    best = Utf16ToUtf8(text);
    bestRank = rank;
  }
  // Fonts without such a name record, Type 1 files for example, fall back to FreeType's own family
  // name.
  if (best.empty() && face->family_name) best = face->family_name;
  return best;
}

// Sets of the code-page bits in bit order.
std::vector<BYTE> Charsets(DWORD bits) {
  // The table index is the bit number. Bits 16 to 21 map to kAsian and bit 31 to the symbol set,
  // so 0x00020001 yields ANSI_CHARSET and then SHIFTJIS_CHARSET.
  static constexpr BYTE kLow[9] = {ANSI_CHARSET,     EASTEUROPE_CHARSET, RUSSIAN_CHARSET,
                                   GREEK_CHARSET,    TURKISH_CHARSET,    HEBREW_CHARSET,
                                   ARABIC_CHARSET,   BALTIC_CHARSET,     VIETNAMESE_CHARSET};
  static constexpr BYTE kAsian[6] = {THAI_CHARSET,        SHIFTJIS_CHARSET, GB2312_CHARSET, HANGUL_CHARSET,
                                     CHINESEBIG5_CHARSET, JOHAB_CHARSET};
  std::vector<BYTE> sets;
  for (int b = 0; b < 9; ++b)
    if (bits & (1u << b)) sets.push_back(kLow[b]);
  for (int b = 0; b < 6; ++b)
    if (bits & (1u << (16 + b))) sets.push_back(kAsian[b]);
  if (bits & 0x80000000u) sets.push_back(SYMBOL_CHARSET);
  // Without this a face with no known bits would never be reported.
  if (sets.empty()) sets.push_back(ANSI_CHARSET);
  return sets;
}

// Copies everything it needs out of the face, so the caller may close the face straight
// afterwards.
FaceRecord Record(FT_Face face) {
  FaceRecord r;
  r.name = CutUtf8(FamilyName(face), LF_FACESIZE);
  const char* format = FT_Get_Font_Format(face);
  const bool outline = format && (std::strcmp(format, "TrueType") == 0 || std::strcmp(format, "CFF") == 0);
  r.type = outline ? TRUETYPE_FONTTYPE : (FT_IS_SCALABLE(face) ? 0 : RASTER_FONTTYPE);
  if (format && std::strcmp(format, "CFF") == 0) r.flags |= NTM_PS_OPENTYPE;
  if (face->style_flags & FT_STYLE_FLAG_ITALIC) r.flags |= NTM_ITALIC;
  if (face->style_flags & FT_STYLE_FLAG_BOLD) r.flags |= NTM_BOLD;
  // Regular means neither bold nor italic; EnumFontFamiliesExA relies on this to pick a family's
  // default style.
  if (!(face->style_flags & (FT_STYLE_FLAG_ITALIC | FT_STYLE_FLAG_BOLD))) r.flags |= NTM_REGULAR;
  // FreeType marks a missing OS/2 table with version 0xFFFF, and a version 0 table has no
  // code-page fields to read.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
    r.codePages = os2->version >= 1 ? static_cast<DWORD>(os2->ulCodePageRange1) : 0;
  // 1 is GDI's FIXED_PITCH and 2 its VARIABLE_PITCH.
  r.pitchAndFamily = FT_IS_FIXED_WIDTH(face) ? 1 : 2;
  return r;
}

// Adds one file's record to its family. The first file supplies the pitch and the PostScript flag;
// later ones add code pages and styles, so a regular and a bold file together carry NTM_REGULAR |
// NTM_BOLD. Nameless faces are dropped.
void Merge(const FaceRecord& r, std::map<std::string, FaceRecord>* faces) {
  if (r.name.empty()) return;
  auto [it, fresh] = faces->emplace(r.name, r);
  if (!fresh) {
    // An outline file of the family decides its type (a Type 1 copy does not).
    if (r.type == TRUETYPE_FONTTYPE) it->second.type = r.type;
    it->second.codePages |= r.codePages;
    it->second.flags |= r.flags & (NTM_REGULAR | NTM_BOLD | NTM_ITALIC);
  }
}

void ReadFile(FT_Library library, const char* file, int index, std::map<std::string, FaceRecord>* faces) {
  FT_Face face = nullptr;
  if (FT_New_Face(library, file, index, &face) != 0) return;
  const FaceRecord r = Record(face);
  FT_Done_Face(face);
  Merge(r, faces);
}

// The caller holds g_mutex. If FreeType cannot start, g_built stays false and the next enumeration
// tries again.
void Build() {
  FcInit();
  std::map<std::string, FaceRecord> faces;
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return;
  FcPattern* pattern = FcPatternCreate();
  // The empty pattern matches every font, and only the path and face index are asked for because
  // the rest is read from the file itself.
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      ReadFile(library, reinterpret_cast<const char*>(file), index, &faces);
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FT_Done_FreeType(library);
  // Runs after all files are read, so an installed face with the Windows name keeps its own
  // record. Otherwise "Arial", for example, gets a copy of the "Liberation Sans" record.
  for (const plvfonts::FaceAlias& a : plvfonts::FaceAliases()) {
    auto target = faces.find(a.target);
    if (target == faces.end() || faces.count(a.name)) continue;
    FaceRecord alias = target->second;
    alias.name = a.name;
    faces.emplace(a.name, alias);
  }
  g_faces.clear();
  // The map's order gives g_faces its order by name.
  for (auto& [name, face] : faces) g_faces.push_back(face);
  g_built = true;
}

// Ignores case for ASCII letters only. The end of b reads as NUL, so a prefix does not count as a
// match.
bool SameName(const char* a, const std::string& b) {
  for (size_t i = 0;; ++i) {
    const char x = a[i], y = i < b.size() ? b[i] : 0;
    const char lx = x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x;
    const char ly = y >= 'A' && y <= 'Z' ? static_cast<char>(y + 32) : y;
    if (lx != ly) return false;
    if (!x) return true;
  }
}

}  // namespace

int EnumFontFamiliesExA(HDC, const LOGFONTA* filter, FONTENUMPROCA proc, LPARAM data, DWORD) {
  if (!filter || !proc) return 0;
  std::vector<FaceRecord> faces;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_built) Build();
    // Works on a copy, so the callback runs without the lock and may itself add or remove fonts.
    faces = g_faces;
    if (!g_memoryFaces.empty()) {
      std::map<std::string, FaceRecord> merged;
      for (const FaceRecord& f : faces) merged.emplace(f.name, f);
      // A memory face replaces an installed one of the same name; of two such faces the higher id
      // is listed.
      for (const auto& [id, f] : g_memoryFaces) merged[f.name] = f;
      faces.clear();
      for (auto& [name, f] : merged) faces.push_back(f);
    }
  }
  char wanted[LF_FACESIZE] = {};
  // The last byte stays zero, so a name filling the whole field still ends.
  std::memcpy(wanted, filter->lfFaceName, LF_FACESIZE - 1);
  int answer = 1;
  for (const FaceRecord& face : faces) {
    if (wanted[0] && !SameName(wanted, face.name)) continue;
    for (BYTE set : Charsets(face.codePages)) {
      if (filter->lfCharSet != DEFAULT_CHARSET && filter->lfCharSet != set) continue;
      ENUMLOGFONTEXA font{};
      font.elfLogFont.lfHeight = filter->lfHeight;
      // A family with a regular file is reported as normal and upright; bold or italic appears
      // only when no regular file exists.
      font.elfLogFont.lfWeight = (face.flags & NTM_BOLD) && !(face.flags & NTM_REGULAR) ? FW_BOLD : FW_NORMAL;
      font.elfLogFont.lfItalic = (face.flags & NTM_ITALIC) && !(face.flags & NTM_REGULAR) ? 1 : 0;
      font.elfLogFont.lfCharSet = set;
      font.elfLogFont.lfOutPrecision = 3;
      font.elfLogFont.lfClipPrecision = 2;
      font.elfLogFont.lfQuality = 1;
      font.elfLogFont.lfPitchAndFamily = face.pitchAndFamily;
      // CutUtf8 keeps names to 31 bytes, and the zeroed structure supplies the NUL.
      std::memcpy(font.elfLogFont.lfFaceName, face.name.c_str(), face.name.size());
      std::memcpy(font.elfFullName, face.name.c_str(), face.name.size());
      std::memcpy(font.elfStyle, "Regular", 7);
      NEWTEXTMETRICEXA metrics{};
      metrics.ntmTm.tm.tmCharSet = set;
      // In TEXTMETRIC the low pitch bit means variable width, the reverse of what its name
      // suggests.
      metrics.ntmTm.tm.tmPitchAndFamily = static_cast<BYTE>(face.pitchAndFamily == 1 ? 0 : 1);
      if (face.type == TRUETYPE_FONTTYPE) metrics.ntmTm.tm.tmPitchAndFamily |= TMPF_VECTOR | TMPF_TRUETYPE;
      metrics.ntmTm.ntmFlags = face.flags;
      metrics.ntmFontSig.fsCsb[0] = face.codePages;
      answer = proc(&font.elfLogFont, &metrics.ntmTm.tm, face.type, data);
      if (answer == 0) return 0;
    }
  }
  return answer;
}

// Opens the file with a short-lived FreeType library first, to reject non-fonts and count the
// faces before fontconfig hears of it. Both caches are then dropped: the enumeration table here
// and the resolved names in the font library.
int AddFontResourceExW(LPCWSTR path, DWORD, void*) {
  if (!path) return 0;
  size_t n = 0;
  while (path[n]) ++n;
  const std::string file = Utf16ToUtf8(std::u16string_view(path, n));
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return 0;
  FT_Face face = nullptr;
  int count = 0;
  if (FT_New_Face(library, file.c_str(), 0, &face) == 0) {
    count = static_cast<int>(face->num_faces);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  if (count == 0) return 0;
  FcInit();
  if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str()))) return 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_built = false;
  }
  plvfonts::ForgetResolvedFaces();
  return count;
}

HANDLE AddFontMemResourceEx(const void* data, DWORD size, void*, DWORD* count) {
  if (count) *count = 0;
  if (!data || size == 0) return nullptr;
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  FT_Face face = nullptr;
  FaceRecord record;
  // FreeType reads the bytes in place, so the face must be closed before the vector is moved away
  // below.
  const bool ok = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
  if (ok) {
    record = Record(face);
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  if (!ok) return nullptr;
  const int id = plvfonts::AddMemoryFace(std::move(bytes), record.name);
  // A nameless face still gets an id and a handle but is not listed.
  if (!record.name.empty()) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_memoryFaces[id] = record;
  }
  if (count) *count = 1;
  // Ids start at 1, so a valid handle is never null.
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(id));
}

BOOL RemoveFontMemResourceEx(HANDLE font) {
  const int id = static_cast<int>(reinterpret_cast<intptr_t>(font));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Erasing an unknown id does nothing here; the font library's answer below decides the result.
    g_memoryFaces.erase(id);
  }
  return plvfonts::RemoveMemoryFace(id) ? TRUE : FALSE;
}
