// The installed-face list and the fonts at the reference size against the
// font files as fontTools reads them, and fixture faces made by fontTools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fonts/FontEnumeration.h"
#include "platform/win32/WideChar.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/document/CmapReader.h"
#include "titleengine/graphics/EngineConfig.h"

namespace {

// Compares the engine's font list, cached fonts and character-map reader with facts read straight
// from the font files. Shell runs fontconfig's tools and the Python scripts and returns their
// output; Facts parses it into FileFacts, from which the expected character sets, metrics and
// glyphs are computed. The list and the font cache are shared by the whole process, so tests build
// the list before using it and clear the cache when they are done. The fixture tests add faces
// made for them, and the map tests work on a small table in memory.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string DataScript(const char* name) { return std::string(PLV_SOURCE_DIR) + "/tests/titleengine/document/data/" + name; }

// What font_facts.py prints for one font file. The heights are in font units and need scaling by
// upem; map stays empty unless the maps were asked for.
struct FileFacts {
  std::string path, name;
  uint32_t bits = 0;
  int upem = 0, typo = 0, winAscent = 0, winDescent = 0;
  std::vector<std::array<int, 3>> map;  // code, glyph, advance
};

// Passes all files to one run of the script. Its output has a file line for each font, followed by
// that font's map lines if withMap is set.
std::vector<FileFacts> Facts(const std::vector<std::string>& files, bool withMap) {
  std::string command = "/usr/bin/python3 '" + DataScript("font_facts.py") + "'";
  for (const std::string& f : files) command += " '" + f + "'";
  if (withMap) command += " --map";
  std::vector<FileFacts> facts;
  std::istringstream in(Shell(command));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("file ", 0) == 0) {
      FileFacts f;
      // Paths and names may contain spaces, so they are cut out between the labels instead of
      // being read word by word; 5 and 6 are the lengths of "file " and " name ".
      const size_t name = line.find(" name "), bits = line.find(" bits ");
      f.path = line.substr(5, name - 5);
      f.name = line.substr(name + 6, bits - name - 6);
      std::istringstream rest(line.substr(bits));
      std::string key;
      // The text still begins with the bits label, so key swallows a label before each number.
      rest >> key >> f.bits >> key >> f.upem >> key >> f.typo >> key >> f.winAscent >> key >> f.winDescent;
      facts.push_back(f);
    } else if (line.rfind("map ", 0) == 0 && !facts.empty()) {
      // A map line belongs to the file line read last, which is why map lines before the first
      // file are ignored.
      std::istringstream rest(line.substr(4));
      std::array<int, 3> m{};
      rest >> m[0] >> m[1] >> m[2];
      facts.back().map.push_back(m);
    }
  }
  return facts;
}

// Turns a font's code-page bits into the list of character sets expected of the engine. Bits 0 to
// 8 index the first table, bits 16 to 21 the second, and bit 31 adds set 2; 0x00010003 gives {0,
// 238, 222}. A font without any of these bits counts as having set 0. The order matters, since the
// lists are compared element by element.
std::vector<int> SetsOf(uint32_t bits) {
  static const int low[9] = {0, 238, 204, 161, 162, 177, 178, 186, 163};
  static const int asian[6] = {222, 128, 134, 129, 136, 130};
  std::vector<int> sets;
  for (int b = 0; b < 9; ++b)
    if (bits & (1u << b)) sets.push_back(low[b]);
  for (int b = 0; b < 6; ++b)
    if (bits & (1u << (16 + b))) sets.push_back(asian[b]);
  if (bits & 0x80000000u) sets.push_back(2);
  if (sets.empty()) sets.push_back(0);
  return sets;
}

std::vector<int> FaceSets(const char* name) {
  CGFontList* list = FontList();
  int32_t index = 0, set = 0, type = 0;
  // A face that is not found gives an empty list, which SetsOf never returns, so a missing face
  // cannot pass a comparison with it.
  if (!list->Find(name, 1, &index, &set, &type)) return {};
  std::vector<int> sets;
  const CGFaceRecord& face = list->Face(index);
  for (int32_t i = 0; i < face.charsetCount; ++i) sets.push_back(face.charsets[i]);
  return sets;
}

// The fixture faces are added to the whole process, so the list may contain them in other tests,
// depending on the order in which tests run.
bool IsFixture(const std::string& name) { return name.rfind("Plv Fixture", 0) == 0; }

// Installed families (name ID 1) with their code-page bits, from fontconfig's files.
std::map<std::string, uint32_t> InstalledFamilies() {
  std::vector<std::string> files;
  std::istringstream in(Shell("fc-list --format '%{file}\\n'"));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) files.push_back(line);
  std::map<std::string, uint32_t> families;
  // Files of one family, such as regular and bold, are merged: bits 1 and 3 give 3.
  for (const FileFacts& f : Facts(files, false)) families[f.name] |= f.bits;
  return families;
}

std::string FontFile(const char* face) {
  // The format has no newline, so the output is the bare path. fc-match answers with the closest
  // installed font, so a name that is not installed still gives a file.
  std::string out = Shell(std::string("fc-match --format '%{file}' '") + face + "'");
  return out;
}

TEST(FontList, FacesAndSetsAreTheFilesFamiliesAndTheirCodePages) {
  const std::map<std::string, uint32_t> families = InstalledFamilies();
  // With an empty map the loop over the families below would check nothing.
  ASSERT_GT(families.size(), 3u) << "fontTools read no fonts";
  CGFontList* list = FontList();
  list->Build();
  std::set<std::string> listed;
  for (int32_t i = 0; i < list->FaceCount(); ++i) {
    listed.insert(list->FaceName(i));
    EXPECT_EQ(list->Face(i).fontType, 4) << list->FaceName(i);
    if (i > 0) {
      // Strictly less, so the list is sorted and holds no name twice.
      EXPECT_LT(FontName_Compare(list->FaceName(i - 1), list->FaceName(i)), 0);
    }
  }
  for (const auto& [name, bits] : families) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FaceSets(name.c_str()), SetsOf(bits));
    // Names confirmed by a font file are struck off, which leaves the ones the list added itself.
    listed.erase(name);
  }
  // What is left are the Windows names served by installed faces.
  for (const std::string& name : listed) {
    if (IsFixture(name)) continue;
    const bool alias = name == "Arial" || name == "Times New Roman" || name == "Courier New" || name == "Helvetica" ||
                       name == "Tahoma" || name == "Verdana" || name.rfind("MS ", 0) == 0 || name == "Segoe UI" ||
                       name == "System" || name == "Times" || name == "Courier" || name == "Microsoft Sans Serif";
    EXPECT_TRUE(alias) << name;
  }
  EXPECT_EQ(FaceSets("Arial"), FaceSets("Liberation Sans"));
  EXPECT_EQ(FaceSets("Verdana"), FaceSets("DejaVu Sans"));
  EXPECT_EQ(FaceSets("DejaVu Sans Condensed"), SetsOf(families.at("DejaVu Sans Condensed")));
}

TEST(FontList, EveryFaceIsFoundByItsNameInAnyCase) {
  CGFontList* list = FontList();
  list->EnsureBuilt();
  const int32_t count = list->FaceCount();
  // The limit is the number of halvings plus 2, so a linear search fails on a long list. With 100
  // faces, 100, 50, 25, 12, 6 and 3 are halved, which makes 6 + 2 = 8 probes.
  int bound = 2;
  for (int32_t n = count; n > 1; n >>= 1) ++bound;
  for (int32_t i = 0; i < count; ++i) {
    std::string name = list->FaceName(i), upper = name, lower = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& probe : {name, upper, lower}) {
      int32_t index = -1, set = 0, type = 0;
      EXPECT_EQ(list->Find(probe.c_str(), 1, &index, &set, &type), 1) << probe;
      // The name is compared instead of the index, since names that differ only in case may both
      // be in the list.
      EXPECT_EQ(FontName_CompareNoCase(list->FaceName(index), probe.c_str()), 0) << probe;
      EXPECT_LE(list->LastProbes(), bound);
    }
  }
  int32_t index = 7, set = 0, type = 0;
  // A miss clears the index, returns the wanted set unchanged and still reports type 4.
  EXPECT_EQ(list->Find("No Such Face Here", 161, &index, &set, &type), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(set, 161);
  EXPECT_EQ(type, 4);
}

TEST(FontList, NamesCompareCaseInsensitivelyFirst) {
  // Letters are compared without case first, and only a tie is settled by case, with the small
  // letter in front. So "a" comes before "A", but "MS Sans" after "Microsoft", because s follows
  // i.
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // A byte-order compare would put "Zapf" before "aakar".
  const Case cases[] = {{"aakar", "Zapf", -1}, {"a", "A", -1}, {"DejaVu Sans", "dejavu sans mono", -1},
                        {"FreeSans", "FREESANS", -1}, {"Arial", "Arial", 0}, {"MS Sans", "Microsoft", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(FontName_Compare(c.a, c.b), c.order) << c.a << " " << c.b;
    EXPECT_EQ(FontName_Compare(c.b, c.a), -c.order) << c.b << " " << c.a;
  }
  EXPECT_EQ(FontName_CompareNoCase("FreeSans", "FREESANS"), 0);
  char cut[128];
  // With the two bytes of é the name is 128 bytes long, while the buffer has room for 127 and the
  // terminator. Cutting there would leave half a character, so the whole é has to go.
  std::string longName(126, 'x');
  longName += "\xC3\xA9";  // é across bytes 126 and 127
  FontName_Copy(cut, longName.c_str());
  EXPECT_EQ(std::string(cut), std::string(126, 'x'));
}

TEST(FontList, CharsetQueries) {
  const std::map<std::string, uint32_t> families = InstalledFamilies();
  CGFontList* list = FontList();
  list->EnsureBuilt();
  struct Case {
    const char* face;
    int32_t wanted;
    int32_t found, charset;
  };
  // DejaVu Sans offers Arabic; Liberation Sans has many sets but no Arabic.
  const Case cases[] = {{"DejaVu Sans", 178, 1, 178}, {"Liberation Sans", 178, 1, 1}, {"Arial", 161, 1, 161},
                        {"Missing Face", 178, 0, 178}};
  for (const Case& c : cases) {
    int32_t index = 0, set = 0, type = 0;
    EXPECT_EQ(list->Find(c.face, c.wanted, &index, &set, &type), c.found) << c.face;
    // A face that has the wanted set returns it, and a face without it returns 1 and is still
    // found. A missing face returns the wanted set, so only the result of Find tells the two
    // apart.
    EXPECT_EQ(set, c.charset) << c.face;
    EXPECT_EQ(type, 4) << c.face;
  }
  EXPECT_EQ(list->HasCharset("DejaVu Sans", 178), 1);
  EXPECT_EQ(list->HasCharset("Liberation Sans", 178), 0);
  EXPECT_EQ(list->HasCharset("Missing Face", 178), 0);
  // The first face in sorted order with the set.
  for (int set : {178, 177, 222, 2}) {
    std::string expected;
    for (int32_t i = 0; i < list->FaceCount() && expected.empty(); ++i)
      for (int s : FaceSets(list->FaceName(i)))
        if (s == set) expected = list->FaceName(i);
    const char* face = list->FindFaceForCharset(set, 0);
    // If no installed face has the set, both sides are empty strings and the check still holds.
    EXPECT_EQ(face ? std::string(face) : std::string(), expected) << set;
  }
  EXPECT_EQ(list->FindFaceForCharset(99, 1), nullptr);
  char first[128];
  list->CopyFirstFace(first);
  EXPECT_STREQ(first, list->FaceName(0));
}

// Fonts at size 2000 have the ascent 2000 in logical units: em E from the
// typographic ascent, the Windows ascent and descent and every mapped code's
// glyph and advance at E.
TEST(TitleFonts, ReferenceSizeMetricsAndMapsMatchFontTools) {
  for (const char* face : {"Arial", "DejaVu Sans"}) {
    SCOPED_TRACE(face);
    const std::string file = FontFile(face);
    const std::vector<FileFacts> facts = Facts({file}, true);
    ASSERT_EQ(facts.size(), 1u);
    const FileFacts& f = facts[0];
    ASSERT_GT(f.map.size(), 100u);
    // The em is chosen so that the typographic ascent becomes 2000. For an ascent of 750 in 1000
    // units, size 2000 gives round(750 * 2000 / 1000) = 1500, and the em is 2000 * 2000 / 1500 =
    // 2666, cut to a whole number.
    const double otmAscent = std::lround(f.typo * 2000.0 / f.upem);
    const int em = static_cast<int>(2000.0 * (2000.0 / otmAscent));
    TitleFont* font = FontCache()->Get(face, 0, 2000, 400, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->emHeight, em);
    EXPECT_NEAR(font->ascent, f.winAscent * static_cast<double>(em) / f.upem, 1);
    EXPECT_NEAR(font->descent, f.winDescent * static_cast<double>(em) / f.upem, 1);
    EXPECT_EQ(font->mode, 0);
    // The default character's glyph, not glyph 0x1F ("less" in these faces).
    EXPECT_EQ(font->defaultGlyph, 0);
    // Mismatches are counted, so a wrong map gives one failure instead of one for each code.
    int wrongGlyphs = 0, wrongAdvances = 0;
    for (const auto& [code, glyph, advance] : f.map) {
      // GetGlyphMetrics takes 16-bit codes; a larger one would be cut and compared with the wrong
      // glyph.
      if (code > 0xFFFF) continue;
      GLYPHMETRICS m{};
      uint16_t g = 0;
      font->GetGlyphMetrics(static_cast<uint16_t>(code), &g, &m);
      wrongGlyphs += g != (glyph == 0 ? font->defaultGlyph : glyph);
      wrongAdvances += std::fabs(m.gmCellIncX - advance * static_cast<double>(em) / f.upem) > 1;
    }
    EXPECT_EQ(wrongGlyphs, 0);
    EXPECT_EQ(wrongAdvances, 0);
    EXPECT_EQ(font->MapCode(0x4E00), font->defaultGlyph);
  }
  // An Arial left in the cache would spoil the next test, which counts the fonts it creates
  // itself.
  FontCache()->Clear();
}

TEST(TitleFonts, CacheSharesOneFontPerFaceWeightAndSlant) {
  const int32_t live = TitleFont::LiveCount();
  TitleFont* a = FontCache()->Get("Arial", 0, 2000, 400, 0);
  EXPECT_EQ(FontCache()->Get("Arial", 0, 50, 400, 0), a);
  EXPECT_NE(FontCache()->Get("Arial", 0, 2000, 700, 0), a);
  EXPECT_NE(FontCache()->Get("Arial", 0, 2000, 400, 1), a);
  EXPECT_NE(FontCache()->Get("arial", 0, 2000, 400, 0), a);
  // Five more requests or fewer do not decide the count, the keys do: regular, weight 700, slanted
  // and the small-letter name make four fonts. Size 50 reuses the first, so size is not part of
  // the key, while the case of the name is.
  EXPECT_EQ(TitleFont::LiveCount(), live + 4);
  FontCache()->Clear();
  EXPECT_EQ(TitleFont::LiveCount(), live);
}

TEST(TitleFonts, LegacyMapsAndSubstitutionsArePinned) {
  TitleFont* font = FontCache()->Get("Arial", 0, 2000, 400, 0);
  ASSERT_NE(font, nullptr);
  // raw is the expected legacy font code and windows the expected result of the Windows-1252
  // variant. U+FE91 has the font code 0x85, which is U+2026 in Windows-1252. The two maps need not
  // cover the same codes: U+0025 gives 0 in the first and 0x25 in the second.
  struct Case {
    uint16_t code, raw, windows;
  };
  const Case cases[] = {{0x0020, 0x84, 0x20},  {0x0628, 0x5B, 0x5B},   {0x0025, 0, 0x25},      {0x066A, 0x25, 0},
                        {0x06F5, 0x35, 0x35},  {0xFE91, 0x85, 0x2026}, {0xFEC3, 0x91, 0},      {0x0640, 0x83, 0x192},
                        {0xFECC, 0xB7, 0x2219}, {0x0041, 0, 0},        {0x4E00, 0x2E, 0x2E},   {0xFEFB, 0xEA, 0xEA}};
  for (const Case& c : cases) {
    EXPECT_EQ(font->MapLegacyRaw(c.code), c.raw) << std::hex << c.code;
    EXPECT_EQ(font->MapLegacyWindows1252(c.code), c.windows) << std::hex << c.code;
  }
  // Liberation Sans has no Arabic forms: each of the 47 rows gives its
  // substitute, one step only (FED3 and FED4 swap); codes without a row stay.
  const uint16_t substitutions[][2] = {
      {0xFE86, 0xFE85}, {0xFE8B, 0xFE8C}, {0xFE90, 0xFE8F}, {0xFE91, 0xFE92}, {0xFE96, 0xFE95}, {0xFE97, 0xFE98},
      {0xFE9A, 0xFE99}, {0xFE9B, 0xFE9C}, {0xFE9F, 0xFEA0}, {0xFEA3, 0xFEA4}, {0xFEA7, 0xFEA8}, {0xFEAA, 0xFEA9},
      {0xFEAC, 0xFEAB}, {0xFEAE, 0xFEAD}, {0xFEB0, 0xFEAF}, {0xFEB2, 0xFEB1}, {0xFEB3, 0xFEB4}, {0xFEB6, 0xFEB5},
      {0xFEB7, 0xFEB8}, {0xFEBA, 0xFEB9}, {0xFEBB, 0xFEBC}, {0xFEBE, 0xFEBD}, {0xFEBF, 0xFEC0}, {0xFEC2, 0xFEC1},
      {0xFEC3, 0xFEC1}, {0xFEC4, 0xFEC1}, {0xFEC6, 0xFEC5}, {0xFEC7, 0xFEC5}, {0xFEC8, 0xFEC5}, {0xFED2, 0xFED1},
      {0xFED3, 0xFED4}, {0xFED4, 0xFED3}, {0xFED6, 0xFED5}, {0xFEDA, 0xFED9}, {0xFEDB, 0xFEDC}, {0xFEDE, 0xFEDD},
      {0xFEDF, 0xFEE0}, {0xFEE2, 0xFEE1}, {0xFEE3, 0xFEE4}, {0xFEE6, 0xFEE5}, {0xFEE7, 0xFEE8}, {0xFEEE, 0xFEED},
      {0xFEF3, 0xFEF4}, {0xFB57, 0xFB56}, {0xFB58, 0xFB59}, {0xFB7C, 0xFB7D}, {0xFB8B, 0xFB8A},
      {0xFE81, 0xFE81}, {0xFE92, 0xFE92}, {0x0041, 0x0041}};
  for (const auto& s : substitutions) EXPECT_EQ(font->SubstituteMissingForm(s[0]), s[1]) << std::hex << s[0];
  TitleFont* dejavu = FontCache()->Get("DejaVu Sans", 0, 2000, 400, 0);
  // DejaVu Sans has this form itself, so the code stays, while the same code became 0xFE92 for
  // Arial above.
  EXPECT_EQ(dejavu->SubstituteMissingForm(0xFE91), 0xFE91);
  FontCache()->Clear();
}

// Makes four small fonts once for the whole suite and registers them privately for this process.
// The tests then find them by family name like installed faces.
class FixtureFaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/plv_fixture_faces_XXXXXX";
    dir_ = mkdtemp(pattern);
    for (const char* kind : {"latin", "f020", "f200", "nomap"}) {
      const std::string file = dir_ + "/" + kind + ".ttf";
      const std::string family = std::string("Plv Fixture ") + kind;
      Shell("/usr/bin/python3 '" + DataScript("make_fixture.py") + "' '" + file + "' " + kind + " '" + family + "'");
      // The call returns the number of faces it added, so the sum is 4 only if every file was made
      // and accepted.
      added_ += AddFontResourceExW(reinterpret_cast<LPCWSTR>(Utf8ToUtf16(file).c_str()), FR_PRIVATE, nullptr);
    }
    // Earlier tests may already have built the list without these faces, so it is built anew.
    FontList()->Build();
  }
  static void TearDownTestSuite() {
    FontCache()->Clear();
    Shell("rm -rf '" + dir_ + "'");
  }
  // Sets the keyboard number the way a configuration file would. The setting is global and
  // outlasts the test, so whoever changes it puts it back to 0.
  static void Keyboard(int k) {
    const std::string line = "KEYBOARD=" + std::to_string(k) + "\n";
    Ini_ParseConfig(line.data(), line.size());
  }
  static std::string dir_;
  static int added_;
};
std::string FixtureFaces::dir_;
int FixtureFaces::added_ = 0;

// Glyph i of a fixture is the i-th mapped code (from 1), a box 100 + i wide.
TEST_F(FixtureFaces, ModesFollowTheSetTheMapAndTheKeyboard) {
  ASSERT_EQ(added_, 4);
  struct Case {
    const char* face;
    int keyboard;
    int mode, symbol, charset;
    uint16_t first;
    uint16_t code, glyph;
  };
  // The first mapped code is glyph 1, so a font that starts at 0x20 has code 0x5B at glyph 1 +
  // 0x5B - 0x20 = 60. With keyboard 1 or 3 the latin fixture goes through the legacy codes; with
  // keyboard 0 it has no glyph for U+0628 and gives 0. The f200 font starts at 0xF200, so the same
  // font code lands on glyph 1 + 0x5B = 92.
  const Case cases[] = {
      // The legacy Persian case: U+0628 is drawn from font code 0x5B, a space from 0x84.
      {"Plv Fixture latin", 1, 4, 0, 0, 0x20, 0x0628, 1 + 0x5B - 0x20},
      {"Plv Fixture latin", 3, 4, 0, 0, 0x20, 0x0020, 1 + 0x84 - 0x20},
      {"Plv Fixture latin", 0, 0, 0, 0, 0x20, 0x0628, 0},
      {"Plv Fixture latin", 0, 0, 0, 0, 0x20, 0x0041, 1 + 0x41 - 0x20},
      {"Plv Fixture f020", 0, 1, 1, 2, 0xF020, 0xF041, 1 + 0x41 - 0x20},
      {"Plv Fixture f200", 0, 7, 0, 2, 0xF200, 0x0628, 1 + 0x5B},
      {"Plv Fixture nomap", 0, 0, 0, 0, 0xFFFF, 0x0041, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.face) + " keyboard " + std::to_string(c.keyboard));
    // A cached font would be returned as it was made, with the mode of the keyboard before.
    FontCache()->Clear();
    Keyboard(c.keyboard);
    TitleFont* font = FontCache()->Get(c.face, 0, 2000, 400, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->mode, c.mode);
    EXPECT_EQ(font->symbol, c.symbol);
    EXPECT_EQ(font->charset, c.charset);
    EXPECT_EQ(font->firstCode, c.first);
    EXPECT_EQ(font->defaultGlyph, 0);
    GLYPHMETRICS m{};
    // Starts at a value no case expects, so an expected glyph 0 has to be written by the call.
    uint16_t glyph = 0xFFFF;
    font->GetGlyphMetrics(c.code, &glyph, &m);
    EXPECT_EQ(glyph, c.glyph);
    // Box 100 + glyph units wide, advancing 50 more (em from typo ascent 750 of 1000).
    const int em = static_cast<int>(2000.0 * 2000.0 / 1500.0);
    EXPECT_EQ(font->emHeight, em);
    // Glyph 34, the letter A, advances 150 + 34 = 184 units, which is 184 * 2666 / 1000, about
    // 490.5.
    EXPECT_NEAR(m.gmCellIncX, (150.0 + glyph) * em / 1000, 1.01);
  }
  Keyboard(0);
  FontCache()->Clear();
}

// A small (3,1) format 4 map: codes 0x41-0x43 by delta, 0x61-0x62 through
// the glyph array.
std::vector<uint8_t> SmallCmap() {
  std::vector<uint16_t> w = {0, 1, 3, 1, 0, 12};  // version, 1 table, (3,1) at 12
  // A range offset counts bytes from its own place: the 4 of the second segment skips its own word
  // and the third offset and lands on glyph 20, the entry for 0x61. The deltas add to the code
  // modulo 65536, so 0x41 gives 10, 0x43 gives 12 and the closing 0xFFFF gives 0.
  std::vector<uint16_t> sub = {4, 0, 0, 6, 4, 1, 2,        // header, 3 segments
                               0x43, 0x62, 0xFFFF, 0,      // ends, pad
                               0x41, 0x61, 0xFFFF,         // starts
                               static_cast<uint16_t>(10 - 0x41), 0, 1,  // deltas
                               0, 4, 0,                    // range offsets
                               20, 21};                    // glyph array
  // The length field covers the whole subtable, here 22 words or 44 bytes.
  sub[1] = static_cast<uint16_t>(sub.size() * 2);
  std::vector<uint8_t> bytes;
  // Font files store numbers with the high byte first.
  for (uint16_t v : w) bytes.push_back(static_cast<uint8_t>(v >> 8)), bytes.push_back(static_cast<uint8_t>(v));
  bytes.resize(bytes.size() - 2);  // the offset is 32-bit: {0, 12}
  bytes.push_back(0), bytes.push_back(12);
  for (uint16_t v : sub) bytes.push_back(static_cast<uint8_t>(v >> 8)), bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TEST(CmapReader, LooksUpAndRefusesWhatDoesNotFit) {
  const std::vector<uint8_t> good = SmallCmap();
  std::vector<uint16_t> words;
  ASSERT_TRUE(Cmap_ConvertTable(good.data(), good.size(), &words));
  uint16_t first = 0;
  const uint16_t expected[][2] = {{0x41, 10}, {0x43, 12}, {0x44, 0}, {0x61, 20}, {0x62, 21}, {0x20, 0}};
  for (const auto& e : expected)
    EXPECT_EQ(Cmap_LookupConverted(words.data(), words.size(), e[0], &first), e[1]) << std::hex << e[0];
  // The lookup also reports the first mapped code, even when the code asked for last, 0x20, has no
  // glyph.
  EXPECT_EQ(first, 0x41);
  // Each damage gives no usable map or glyph 0, never a read outside.
  struct Damage {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // The positions count from the start of the table: the subtable begins at byte 12, so 13 is the
  // low byte of its format and 19 that of its doubled segment count. Byte 49 belongs to the second
  // segment's range offset; with 200 there, 0x62 would be read at byte 48 + 200 + 2 = 250 of 56.
  const Damage damages[] = {{"table count", 3, 200},       {"record offset", 11, 250}, {"format", 13, 6},
                            {"length", 14, 0xFF},          {"segment count", 19, 60},  {"odd segment count", 19, 7},
                            {"range offset past the end", 49, 200}};
  for (const Damage& d : damages) {
    std::vector<uint8_t> bad = good;
    bad[d.at] = d.value;
    std::vector<uint16_t> out;
    const bool ok = Cmap_ConvertTable(bad.data(), bad.size(), &out);
    if (ok) {
      // Undamaged, 0x62 gives 21 through the glyph array, so a 0 shows that the damaged map was
      // not followed.
      EXPECT_EQ(Cmap_LookupConverted(out.data(), out.size(), 0x62, nullptr), 0) << d.what;
    } else {
      EXPECT_TRUE(out.empty()) << d.what;
    }
  }
  // Every shorter piece of the table, from 0 to 55 bytes, has to be refused, since its length
  // field then promises more than is there.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint16_t> out;
    EXPECT_FALSE(Cmap_ConvertTable(good.data(), cut, &out)) << cut;
  }
}

}  // namespace
