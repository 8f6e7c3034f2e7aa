// The face enumeration, the narrow font calls and memory fonts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/fonts/FontEnumeration.h"
#include "platform/fonts/GlyphOutline.h"

namespace {

// Drives the narrow GDI font calls: enumeration with filters, metrics and raw tables of a selected
// font, and fonts added from memory. Enumeration results are gathered through a callback whose
// LPARAM carries a pointer to the container, since a lambda without captures is needed for a C
// callback. A multimap is used because a face is reported once per character set. The memory font
// test depends on its order: add, list, select, remove, then use the selected font again.
std::multimap<std::string, int> Listed(BYTE charset = DEFAULT_CHARSET, const char* face = "") {
  std::multimap<std::string, int> out;
  LOGFONTA filter{};
  filter.lfCharSet = charset;
  // The filter starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name stays
  // terminated.
  std::strncpy(filter.lfFaceName, face, LF_FACESIZE - 1);
  EnumFontFamiliesExA(
      nullptr, &filter,
      [](const LOGFONTA* f, const TEXTMETRICA*, DWORD type, LPARAM data) {
        EXPECT_EQ(type, TRUETYPE_FONTTYPE);
        reinterpret_cast<std::multimap<std::string, int>*>(data)->emplace(f->lfFaceName, f->lfCharSet);
        return 1;
      },
      reinterpret_cast<LPARAM>(&out), 0);
  return out;
}

// A file that cannot be opened gives an empty vector, so callers have to check for that.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FontEnumeration, FacesPerSetFilteredByNameAndSet) {
  const auto all = Listed();
  EXPECT_GT(all.count("Liberation Sans"), 1u);
  // The alias is listed for the same number of sets as the face behind it.
  EXPECT_EQ(all.count("Arial"), all.count("Liberation Sans"));
  // The lower-case filter finds the face, and the result carries the listed spelling. A specific
  // set leaves one entry instead of one per set.
  const auto greek = Listed(161, "arial");
  ASSERT_EQ(greek.size(), 1u);
  EXPECT_EQ(greek.begin()->first, "Arial");
  EXPECT_TRUE(Listed(178, "Liberation Sans").empty());
  // Returning 0 stops the enumeration.
  LOGFONTA filter{};
  filter.lfCharSet = DEFAULT_CHARSET;
  int calls = 0;
  EXPECT_EQ(EnumFontFamiliesExA(
                nullptr, &filter,
                [](const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM data) {
                  ++*reinterpret_cast<int*>(data);
                  return 0;
                },
                reinterpret_cast<LPARAM>(&calls), 0),
            0);
  EXPECT_EQ(calls, 1);
}

TEST(FontEnumeration, NarrowCallsReadTheSelectedFace) {
  LOGFONTA lf{};
  // A negative height sets the em to 2000 pixels, large enough for rounding of the scaled font
  // units to show.
  lf.lfHeight = -2000;
  // The leading @ is accepted, and the metrics below are those of the plain face.
  std::strcpy(lf.lfFaceName, "@Arial");
  HFONT font = CreateFontIndirectA(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  // 1854 * 2000 / 2048 = 1810.5, rounded to 1811.
  EXPECT_EQ(tm.tmAscent, 1811);  // usWinAscent 1854 of 2048
  // With no buffer the call returns the size needed, which the second call must then report as
  // written.
  const UINT size = GetOutlineTextMetricsA(dc, 0, nullptr);
  ASSERT_EQ(size, sizeof(OUTLINETEXTMETRICA));
  OUTLINETEXTMETRICA otm{};
  ASSERT_EQ(GetOutlineTextMetricsA(dc, size, &otm), size);
  // 1491 * 2000 / 2048 = 1456.05. This ascent comes from another table field than tmAscent, so the
  // two differ.
  EXPECT_EQ(otm.otmAscent, 1456);  // sTypoAscender 1491
  EXPECT_EQ(otm.otmEMSquare, 2048u);
  EXPECT_EQ(otm.otmTextMetrics.tmAscent, 1811);
  const DWORD tag = FontTableTag('c', 'm', 'a', 'p');
  const DWORD length = GetFontData(dc, tag, 0, nullptr, 0);
  ASSERT_NE(length, GDI_ERROR);
  std::vector<uint8_t> cmap(length);
  EXPECT_EQ(GetFontData(dc, tag, 0, cmap.data(), length), length);
  // A read that starts inside the table is cut at its end: two bytes are left of the 100
  // requested.
  EXPECT_EQ(GetFontData(dc, tag, length - 2, cmap.data(), 100), 2u);
  // An offset past the end is an error and not a short read, as is a table the font lacks.
  EXPECT_EQ(GetFontData(dc, tag, length + 1, cmap.data(), 1), GDI_ERROR);
  EXPECT_EQ(GetFontData(dc, FontTableTag('n', 'o', 'n', 'e'), 0, nullptr, 0), GDI_ERROR);
  DeleteDC(dc);
  DeleteObject(font);
}

TEST(FontEnumeration, MemoryFontsAreListedUntilRemovedAndTheirFontsOutliveThem) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/plv_memory_face.ttf";
  const std::string script = std::string(PLV_SOURCE_DIR) + "/tests/titleengine/document/data/make_fixture.py";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + file + "' f020 'Plv Memory Face'").c_str()), 0);
  const std::vector<uint8_t> bytes = Bytes(file);
  // The file goes away at once, so everything after this works from the bytes in memory.
  std::remove(file.c_str());
  ASSERT_FALSE(bytes.empty());
  // The first 16 bytes alone are not a usable font and give no handle.
  EXPECT_EQ(AddFontMemResourceEx(bytes.data(), 16, nullptr, nullptr), nullptr);
  DWORD count = 0;
  HANDLE added = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(count, 1u);
  const auto listed = Listed(DEFAULT_CHARSET, "Plv Memory Face");
  ASSERT_EQ(listed.size(), 1u);
  // A single entry with the symbol set shows that the face is not listed under text sets as well.
  EXPECT_EQ(listed.begin()->second, SYMBOL_CHARSET);
  LOGFONTA lf{};
  lf.lfHeight = -1000;
  std::strcpy(lf.lfFaceName, "Plv Memory Face");
  HFONT font = CreateFontIndirectA(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, font);
  // Each FIXED holds its fraction first and then its whole part, so {0, 1} is 1.0.
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  GLYPHMETRICS m{};
  // A symbol face's byte 0x41 is its code 0xF041, the 34th mapped: 134 wide.
  ASSERT_NE(GetGlyphOutlineA(dc, 0x41, GGO_METRICS, &m, 0, nullptr, &identity), GDI_ERROR);
  EXPECT_EQ(m.gmCellIncX, 184);
  ASSERT_NE(GetGlyphOutlineA(dc, 0xF041, GGO_METRICS, &m, 0, nullptr, &identity), GDI_ERROR);
  EXPECT_EQ(m.gmCellIncX, 184);
  EXPECT_TRUE(RemoveFontMemResourceEx(added));
  // The handle is spent after the first removal.
  EXPECT_FALSE(RemoveFontMemResourceEx(added));
  EXPECT_TRUE(Listed(DEFAULT_CHARSET, "Plv Memory Face").empty());
  // Clears the old metrics so that the width checked below must come from the new call. The font
  // was selected before the removal and still works.
  m = {};
  EXPECT_NE(GetGlyphOutlineA(dc, 0x41, GGO_METRICS, &m, 0, nullptr, &identity), GDI_ERROR);
  EXPECT_EQ(m.gmCellIncX, 184);
  DeleteDC(dc);
  DeleteObject(font);
}

}  // namespace
