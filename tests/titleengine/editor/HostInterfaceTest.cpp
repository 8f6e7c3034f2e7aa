// The engine's host face: start-up in an empty home (folders, CG.ini, the
// start-up marker, the command line), the settings registry and the EBT_API_
// field, preview, picon and export functions, on pages made in the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/TextImport.h"
#include "titleengine/editor/TextTables.h"
#include "titleengine/editor/api/ZEBT.h"
#include "titleengine/graphics/EngineConfig.h"

namespace {

namespace fs = std::filesystem;

const uint16_t* U(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }
std::u16string Wide(const std::string& s) { return Utf8ToUtf16(s); }

struct Field {
  std::string name;
  std::u16string text;
};

// A home of its own for the engine's folders; the engine closed afterwards.
class HostInterface : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::string(v) : std::string(), v != nullptr});
    }
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / ".config").c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    titles_ = dir_ / "Documents" / "My Titles";
  }
  void TearDown() override {
    if (open_) EBT_API_Close();
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    TempFolderTest::TearDown();
  }
  void Open(uint32_t w = 640, uint32_t h = 480) {
    EBT_API_Open(w, h);
    open_ = true;
  }
  void Close() {
    EBT_API_Close();
    open_ = false;
  }
  void PutIni(const std::string& text) { Put("Documents/My Titles/Util/CG.ini", text); }
  std::string Ini() const { return Get("Documents/My Titles/Util/CG.ini"); }

  // A page of the given layers (each a field by its text) saved as a document.
  std::string MakePage(const std::string& name, const std::vector<Field>& fields) {
    CGEditor* e = Engine_Editor();
    e->ResetDocument();
    for (const Field& f : fields) {
      e->AddLayer();
      e->SetCurrentLayer(e->LayerCount() - 1, 0, 0, 0);
      std::memset(e->CurrentLayer()->fieldIdName, 0, sizeof e->CurrentLayer()->fieldIdName);
      std::memcpy(e->CurrentLayer()->fieldIdName, f.name.data(), f.name.size());
      for (char16_t u : f.text) {
        if (u == u'\n') e->InsertParagraphBreak();
        else e->InsertCharAtCursor(u);
      }
    }
    e->Relayout();
    e->RefreshLayerContentFlags();
    e->Relayout();
    const std::string path = (dir_ / name).string();
    e->exportOnSave = 0;
    e->SavePage(path.c_str());
    return path;
  }

  struct Info {
    int32_t result = 0;
    std::u16string name, text;
    uint32_t top = 0, left = 0, width = 0, height = 0, valign = 0;
  };
  static Info FieldInfo(uint32_t index, uint32_t length = 260) {
    std::vector<uint16_t> name(261, 0x55), text(261, 0x55);
    Info i;
    uint32_t r0 = 9, e1 = 0, e2 = 0, e3 = 0;
    int e4 = 0, e5 = 0;
    i.result = EBT_API_FieldGetInfo(index, length, &r0, name.data(), text.data(), &i.top, &i.left, &i.width,
                                    &i.height, &e1, &e2, &e3, &i.valign, &e4, &e5);
    if (i.result == 0) {
      EXPECT_EQ(r0, 0u);
      EXPECT_EQ(e1, 128u);
      EXPECT_EQ(e2, 9999u);
      EXPECT_EQ(e3, 0u);
      EXPECT_EQ(e4, 1);
      EXPECT_EQ(e5, 0);
    }
    i.name.assign(reinterpret_cast<const char16_t*>(name.data()));
    i.text.assign(reinterpret_cast<const char16_t*>(text.data()));
    return i;
  }

  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  fs::path titles_;
  bool open_ = false;
};

TEST_F(HostInterface, FirstStartMakesTheTreeAndTheMarkerLivesUntilClose) {
  Open();
  for (const char* sub : {"Util", "Util/Current", "Util/Current/Tmp", "Projects", "Export", "Styles"})
    EXPECT_TRUE(fs::is_directory(titles_ / sub)) << sub;
  EXPECT_EQ(Get("Documents/My Titles/edit.rec"), std::string("\x01\x00", 2));
  double phase = 0;
  Settings_AccessValue(0x4012, &phase, 0);
  EXPECT_EQ(phase, 2);
  // The default text-document folder names the documents folder itself.
  EXPECT_EQ(Engine_Startup().textFolder, (dir_ / "Documents").string());
  EXPECT_FALSE(fs::exists("My Documents"));
  Close();
  EXPECT_FALSE(fs::exists(titles_ / "edit.rec"));
  EXPECT_EQ(Engine_Startup().phase, 0);
  EXPECT_EQ(Engine_Editor(), nullptr);
  const std::string ini = Ini();
  for (const char* line : {"INI_VERSION=2", "PAGE_WIDTH=640", "PAGE_HEIGHT=480", "SAFE_TITLE_ENABLE=1",
                           "SAFE_TITLE_PERCENT=80.000000", "AUTO_PREVIEW_ENABLE=1", "AUTO_PREVIEW_DELAY=5000",
                           "NOTCH_FILTER=1", "HW_FLICKER_FILTER=1", "GPI_IN=4",
                           // 640 x 480 at the hardware aspect 1.33333 is no row of the table (4:3 is 1.333333).
                           "VIDEO_FORMAT=CUSTOM_FORMAT", "HW_VIDEO_FORMAT=CUSTOM_FORMAT", "VIDEO_FORMAT_AUTODETECT=0"})
    EXPECT_NE(ini.find("\r\n" + std::string(line) + "\r\n"), std::string::npos) << line << "\n" << ini;

  // With AUTO_STARTUP set no marker is written.
  PutIni("[EDITOR]\r\nINI_VERSION=2\r\nAUTO_STARTUP=1\r\n");
  Open();
  EXPECT_FALSE(fs::exists(titles_ / "edit.rec"));
}

TEST_F(HostInterface, SettingsFileLinesAsStartUpReadsThem) {
  struct Case {
    std::string text;
    std::string written;  // a line the close writes
    int32_t width;        // the page width start-up opens, 0: not checked
  };
  const std::string longValue(250, 'A');
  const std::string longLine = "[EDITOR]\r\nINI_VERSION=2\r\n" + std::string(199, 'x') + "GPI_IN=7\r\n[VIDEO]\r\n" +
                               std::string(199, 'y') + "GPI_IN=7\r\n";
  const std::string longFace = "[EDITOR]\r\nTYPEFACE=" + longValue + "\r\n";
  const Case cases[] = {
      {"[EDITOR]\r\nSAFE_TITLE_PERCENT=15\r\n", "SAFE_TITLE_PERCENT=80.000000", 0},
      {"[EDITOR]\r\nSAFE_TITLE_PERCENT=25\r\n", "SAFE_TITLE_PERCENT=25.000000", 0},
      {"[EDITOR]\r\nEDIT_MODE=65535\r\n", "EDIT_MODE=32768", 0},
      {"KEYBOARD=3\r\n[EDITOR]\r\n", "KEYBOARD=0", 0},  // above the first header
      {"[editor]\r\nkeyboard=3\r\n", "KEYBOARD=3", 0},
      {"[VIDEO]\r\nKEYBOARD=3\r\n", "KEYBOARD=0", 0},  // an [EDITOR] key in another section
      {"[EDITOR]\r\nINI_VERSION=2\r\npage_width=800\r\nPAGE_HEIGHT=600\r\nVIDEO_FORMAT_AUTODETECT=0\r\n"
       "VIDEO_FORMAT=CUSTOM_FORMAT\r\n",
       "PAGE_WIDTH=800", 800},
      {"[EDITOR]\r\nINI_VERSION=2\r\nPAGE_WIDTH=720\r\nPAGE_HEIGHT=576\r\nVIDEO_FORMAT_AUTODETECT=0\r\n"
       "VIDEO_FORMAT=pal_ccir_old\r\n",
       "VIDEO_FORMAT=PAL_CCIR", 720},
      // Below version 2 the format read is forgotten and the hardware size is taken.
      {"[EDITOR]\r\nINI_VERSION=1\r\nPAGE_WIDTH=720\r\nPAGE_HEIGHT=576\r\nVIDEO_FORMAT_AUTODETECT=0\r\n"
       "VIDEO_FORMAT=PAL_CCIR\r\n",
       "VIDEO_FORMAT=CUSTOM_FORMAT", 640},
      // A line over 199 characters comes in pieces, each tested like a line.
      {longLine, "GPI_IN=7", 0},
      {longFace, "TYPEFACE=" + longValue.substr(0, 190) + "\r\n", 0},
  };
  for (const Case& c : cases) {
    PutIni(c.text);
    Open();
    double w = 0;
    Settings_AccessValue(0x4010, &w, 0);
    if (c.width) {
      EXPECT_EQ(w, c.width) << c.text;
    }
    Close();
    EXPECT_NE(Ini().find("\r\n" + c.written), std::string::npos) << c.text << "\n" << Ini();
  }
}

TEST_F(HostInterface, SettingsRegistry) {
  Open();
  struct Case {
    uint32_t id;
    double set, expected;
  };
  const Case cases[] = {
      {0x4001, 3.9, 3},         {0x4003, -3.9, -3}, {0x400F, 7, 7},         {0x4008, 1e12, 0},
      {0x4010, 5, 640},         {0x4011, 5, 480},   {0x401A, 0, 1},         {0x4012, 2, 2},
      {0x401B, 2, 2},
  };
  for (const Case& c : cases) {
    double v = c.set;
    Settings_AccessValue(c.id, &v, 1);
    v = -77;
    EXPECT_EQ(Settings_AccessValue(c.id, &v, 0), 1) << std::hex << c.id;
    EXPECT_EQ(v, c.expected) << std::hex << c.id;
  }
  // Ids without a meaning leave the caller's value alone.
  for (uint32_t id : {0x4000u, 0x4006u, 0x4013u, 0x401Eu, 0x3FFFu}) {
    double v = 42;
    EXPECT_EQ(Settings_AccessValue(id, &v, 0), 0);
    EXPECT_EQ(v, 42);
  }
  char face[8] = {};
  Settings_AccessValue(0x400E, const_cast<char*>("Liberation Sans"), 1);
  Settings_AccessValue(0x400E, face, 0, sizeof face);
  EXPECT_STREQ(face, "Liberat");
  Close();
  EXPECT_NE(Ini().find("\r\nKEYBOARD=2\r\n"), std::string::npos);
  EXPECT_NE(Ini().find("\r\nTYPEFACE=Liberation Sans\r\n"), std::string::npos);
}

// Keyboard modes set through the registry switch remapping and tell the host
// (4186) and the editor (command 31 with the justification, then 73).
std::vector<uint32_t> g_notified;
void Notified(uint32_t id) { g_notified.push_back(id); }

TEST_F(HostInterface, KeyboardModeNotifiesTheHostAndRefreshesTheSample) {
  EBT_RegisterNotifyUIAttributeChange(Notified);
  g_notified.clear();
  PutIni("[EDITOR]\r\nKEYBOARD=1\r\n");
  Open();
  // The editor's constructor reads the mode before start-up tells anyone.
  EXPECT_TRUE(g_notified.empty());
  CGEditor* e = Engine_Editor();
  std::vector<int32_t> codes;
  e->traceContext = &codes;
  e->traceStart = [](void* c, int32_t code) { static_cast<std::vector<int32_t>*>(c)->push_back(code); };
  struct Case {
    double mode;
    char16_t typed;
  };
  const Case cases[] = {{3, u'\u067E'}, {2, u'`'}, {4, u'\u0630'}, {0, u'`'}};
  for (const Case& c : cases) {
    g_notified.clear();
    codes.clear();
    double v = c.mode;
    EXPECT_EQ(Settings_AccessValue(0x401B, &v, 1), 1);
    EXPECT_EQ(g_notified, std::vector<uint32_t>{4186}) << c.mode;
    ASSERT_GE(codes.size(), 2u) << c.mode;
    EXPECT_EQ(codes.front(), 31) << c.mode;
    EXPECT_EQ(codes.back(), 73) << c.mode;
    EXPECT_EQ(e->RemapTypedChar(u'`'), c.typed) << c.mode;
  }
  e->traceStart = nullptr;
  EBT_RegisterNotifyUIAttributeChange(nullptr);
  g_notified.clear();
  double v = 1;
  Settings_AccessValue(0x401B, &v, 1);
  EXPECT_TRUE(g_notified.empty());
  Close();
}

TEST_F(HostInterface, CommandLineTokens) {
  struct Case {
    const char* line;
    const char* page;
    const char* background;
  };
  const Case cases[] = {
      {"plovora prj:\"/t/my page.pg\" -x", "/t/my page.pg", ""},
      {"plovora PRJ:\"/t/a.pg\"", "/t/a.pg", ""},
      {"plovora prj:\"/t/open", "", ""},  // no closing quote
      {"plovora bg:\"/p/b.png\"", "", "/p/b.png"},
      {"plovora bg:\"/p/a b.png\"", "", ""},  // a space ends the token first
      {" ", "", ""},
  };
  for (const Case& c : cases) {
    Engine_Startup() = EngineStartup{};
    Init_ParseCommandLine(c.line);
    EXPECT_EQ(Engine_Startup().pageToOpen, c.page) << c.line;
    EXPECT_EQ(Engine_Startup().backgroundPath, c.background) << c.line;
  }
  Engine_Startup() = EngineStartup{};
}

TEST_F(HostInterface, APageNamedOnTheCommandLineOpensAtStartUp) {
  Open();
  const std::string page = MakePage("my page.pg", {{"Name", u"Anna"}, {"Role", u"Host"}});
  Close();
  const std::string line = "plovora prj:\"" + page + "\"";
  EBT_EarlyInit(0, nullptr, 0, line.c_str());
  EBT_LateInit(nullptr, 0);
  open_ = true;
  uint32_t n = 0;
  EBT_API_PageGetTextFieldCount(&n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Engine_Startup().projectName, "my page");
  EXPECT_EQ(Engine_Startup().projectsFolder, dir_.string());
  Close();

  // The programming interface never reads the process's own command line.
  Open();
  EBT_API_PageGetTextFieldCount(&n);
  EXPECT_EQ(n, 0u);
}

TEST_F(HostInterface, FieldQueries) {
  Open();
  const std::string page = MakePage(
      "f.pg", {{"Title", u"Hello"}, {"Box 1", u""}, {"~Tilde", u"~hidden"}, {"Lines", u"Line one\nLine two"},
               {"Longname", u"x"}, {"Titel \u00DC", u"Gr\u00FC\u00DFe"}});
  ASSERT_EQ(EBT_API_PageTemplateOpen(page.c_str()), 0);
  uint32_t n = 0;
  EBT_API_PageGetTextFieldCount(&n);
  ASSERT_EQ(n, 5u);  // "Box 1" holds no text and its name marks it as no field

  const Info title = FieldInfo(0);
  EXPECT_EQ(title.name, u"Title");
  EXPECT_EQ(title.text, u"Hello");
  EXPECT_EQ(FieldInfo(1).text, u"");          // '~' first: empty
  EXPECT_EQ(FieldInfo(2).text, u"Line one");  // ends with its first paragraph
  EXPECT_EQ(FieldInfo(3, 5).name, u"Long");
  EXPECT_EQ(FieldInfo(4).name, u"Titel \u00DC");
  EXPECT_EQ(FieldInfo(4).text, u"Gr\u00FC\u00DFe");
  // The box: the layer's margins (100..900 of 1000 units) in view pixels,
  // the corner truncated (100 x 0.48 maps just below 48).
  EXPECT_EQ(title.top, 47u);
  EXPECT_EQ(title.left, 63u);
  EXPECT_EQ(title.width, 512u);
  EXPECT_EQ(title.height, 384u);

  // Past the count: -1 with empty buffers; a zero length writes nothing.
  const Info past = FieldInfo(5);
  EXPECT_EQ(past.result, -1);
  EXPECT_EQ(past.name, u"");
  uint16_t untouched[2] = {0x55, 0};
  EXPECT_EQ(EBT_API_FieldGetInfo(0, 0, nullptr, untouched, untouched, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(untouched[0], 0x55);

  struct Lookup {
    std::u16string name;
    int32_t result;
    uint32_t index;
  };
  const Lookup lookups[] = {{u"Title", 0, 0},      {u"title", -1, 0xFFFFFFFFu}, {u"Titel \u00DC", 0, 4},
                            {u"Titl", -1, 0xFFFFFFFFu}, {u"Box 1", 0, 77},  // a layer that is no field
                            {u"", -1, 0xFFFFFFFFu}};
  for (const Lookup& l : lookups) {
    uint32_t index = 77;
    EXPECT_EQ(EBT_API_FieldGetTagFromName(U(l.name), &index), l.result) << Utf16ToUtf8(l.name);
    EXPECT_EQ(index, l.index) << Utf16ToUtf8(l.name);
  }
}

TEST_F(HostInterface, FieldReplacement) {
  Open();
  const std::string page = MakePage("r.pg", {{"A", u"Old text"}, {"B", u"One\nTwo\nThree"}});
  ASSERT_EQ(EBT_API_PageTemplateOpen(page.c_str()), 0);
  struct Case {
    uint32_t field;
    std::u16string text;
    int32_t result;
    std::u16string reported;
    int32_t paragraphs;
  };
  const Case cases[] = {
      {0, u"New", 0, u"New", 1},
      {0, u"a|b\tc\rd", 0, u"a|b cd", 1},  // '|' stays, tab is a space, CR is dropped
      {1, u"Line one\r\nLine two", 0, u"Line one", 2},
      {1, u"x|\ny", 0, u"x|", 2},  // one page: the break after '|' still breaks
      {1, u"", 0, u"", 1},
      {2, u"x", -1, u"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EBT_API_FieldReplaceText(c.field, U(c.text)), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(FieldInfo(c.field).text, c.reported) << Utf16ToUtf8(c.text);
    CGEditor* e = Engine_Editor();
    EXPECT_EQ(e->Layer(static_cast<int32_t>(c.field) + 2)->lists[0].Count(), c.paragraphs) << Utf16ToUtf8(c.text);
  }
  // A replaced field keeps its place in the list (empty fields stay fields).
  uint32_t n = 0;
  EBT_API_PageGetTextFieldCount(&n);
  EXPECT_EQ(n, 2u);
}

// The pixels of a 32-bit DIB section, top row first.
std::vector<uint32_t> Pixels(void* handle, int* w, int* h) {
  DIBSECTION ds{};
  std::vector<uint32_t> out;
  if (!handle || GetObjectW(static_cast<HBITMAP>(handle), sizeof ds, &ds) != int(sizeof ds)) return out;
  *w = ds.dsBm.bmWidth;
  *h = ds.dsBm.bmHeight;
  const bool bottomUp = ds.dsBmih.biHeight > 0;
  for (int y = 0; y < *h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(ds.dsBm.bmBits) +
                                                        static_cast<size_t>(bottomUp ? *h - 1 - y : y) *
                                                            static_cast<size_t>(ds.dsBm.bmWidthBytes));
    out.insert(out.end(), row, row + *w);
  }
  return out;
}

TEST_F(HostInterface, PreviewPiconAndExportImage) {
  Open();
  const std::string page = MakePage("p.pg", {{"A", u"Picture"}});
  const std::string other = MakePage("other.pg", {{"B", u"Other"}});
  ASSERT_EQ(EBT_API_PageTemplateOpen(page.c_str()), 0);

  void* bitmap = nullptr;
  EXPECT_EQ(EBT_API_PageGetPreviewHBitmap(200, 150, &bitmap), 0);
  int w = 0, h = 0;
  std::vector<uint32_t> px = Pixels(bitmap, &w, &h);
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 150);
  // An empty corner shows the checkerboard: 8 x 8 cells of grey 103 and 117.
  auto grey = [&](int x, int y) { return px[static_cast<size_t>(y) * 200 + static_cast<size_t>(x)] & 0xFF; };
  EXPECT_EQ(grey(195, 140), grey(192, 143));
  EXPECT_NE(grey(195, 140), grey(187, 140));
  EXPECT_TRUE((grey(195, 140) == 103 && grey(187, 140) == 117) || (grey(195, 140) == 117 && grey(187, 140) == 103));
  DeleteObject(static_cast<HBITMAP>(bitmap));

  struct Case {
    std::string path;
    int32_t result, width, height;
  };
  const Case cases[] = {
      {page, 0, 120, 90},               // the open page, rendered fresh at the size asked
      {other, 0, 64, 48},               // another page: its stored icon
      {(dir_ / "P.pg").string(), 1, 0, 0},  // names are case-sensitive: no such file
      {(dir_ / "missing.pg").string(), 1, 0, 0},
  };
  for (const Case& c : cases) {
    void* icon = reinterpret_cast<void*>(1);
    EXPECT_EQ(EBT_API_FileGetEmbeddedPicon(c.path.c_str(), 120, 90, &icon), c.result) << c.path;
    if (c.result != 0) {
      EXPECT_EQ(icon, nullptr);
      continue;
    }
    Pixels(icon, &w, &h);
    EXPECT_EQ(w, c.width) << c.path;
    EXPECT_EQ(h, c.height) << c.path;
    DeleteObject(static_cast<HBITMAP>(icon));
  }

  // The export image is there only when the save asked for it.
  const std::string out = (dir_ / "export.png").string();
  EXPECT_EQ(EBT_API_FileSaveEmbeddedExportFileAs(page.c_str(), out.c_str()), 1);
  const std::string saved = (dir_ / "saved.pg").string();
  EBT_API_PageTemplateSaveAs(saved.c_str(), 1);
  EXPECT_EQ(EBT_API_FileSaveEmbeddedExportFileAs(saved.c_str(), out.c_str()), 0);
  EXPECT_EQ(Get("export.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(EBT_API_FileSaveEmbeddedExportFileAs(saved.c_str(), (dir_ / "no/such/x.png").c_str()), 1);
}

TEST_F(HostInterface, WidePathsAndTheOpenPagePath) {
  Open();
  const std::string page = MakePage("w\u00E4.pg", {{"A", u"Wide"}});
  EXPECT_EQ(EBT_API_PageTemplateOpenW(U(Wide(page))), 0);
  // A wide path past 520 bytes of UTF-8 fails whole instead of being cut.
  const std::u16string tooLong = Wide(dir_.string() + "/" + std::string(600, 'a') + ".pg");
  EXPECT_EQ(EBT_API_PageTemplateOpenW(U(tooLong)), -2);
  void* icon = reinterpret_cast<void*>(1);
  EXPECT_EQ(EBT_API_FileGetEmbeddedPiconW(U(tooLong), 0, 0, &icon), 1);
  EXPECT_EQ(icon, nullptr);
  // A page path over 259 bytes opens but is not kept: its icon comes from the file.
  const fs::path deep = dir_ / std::string(120, 'd') / std::string(120, 'e');
  fs::create_directories(deep);
  const std::string longPage = (deep / "long.pg").string();
  ASSERT_GT(longPage.size(), 259u);
  fs::copy_file(page, longPage);
  EXPECT_EQ(EBT_API_PageTemplateOpen(longPage.c_str()), 0);
  int w = 0, h = 0;
  EXPECT_EQ(EBT_API_FileGetEmbeddedPicon(longPage.c_str(), 120, 90, &icon), 0);
  Pixels(icon, &w, &h);
  EXPECT_EQ(w, 64);
  DeleteObject(static_cast<HBITMAP>(icon));
}

TEST_F(HostInterface, ExportsFromTwoThreadsAreSerialised) {
  Open();
  const std::string page = MakePage("c.pg", {{"A", u"first text"}});
  ASSERT_EQ(EBT_API_PageTemplateOpen(page.c_str()), 0);
  const std::u16string texts[2] = {u"first text", u"second, longer text"};
  std::atomic<bool> torn{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) EBT_API_FieldReplaceText(0, U(texts[i % 2]));
  });
  for (int i = 0; i < 200; ++i) {
    const std::u16string t = FieldInfo(0).text;
    if (t != texts[0] && t != texts[1]) torn = true;
  }
  writer.join();
  EXPECT_FALSE(torn.load());
}

TEST(TextTables, LinesKeysAndTexts) {
  struct Case {
    std::string text;
    int32_t key;
    const char* expected;
  };
  const Case cases[] = {
      {"12\n\"Open page\"\n", 12, "Open page"},
      {"12\r\n\"Open page\" trailing\r\n", 12, "Open page"},
      {"\n7\n\"after a blank line\"\n", 7, "after a blank line"},
      {"5\n\"a \"quoted\" word\"\n", 5, "a \"quoted\" word"},
      {"5\nno quotes\n", 5, ""},
      {"5\n", 5, "Unlisted"},  // a key without its text line
      {"1\n\"one\"\n1\n\"two\"\n", 1, "one"},
      {"", 1, "Unlisted"},
  };
  for (const Case& c : cases) {
    CGTextTable table;
    Ctl_ParseTable(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &table);
    EXPECT_STREQ(Ctl_LookupText(&table, c.key), c.expected) << c.text;
  }
  EXPECT_STREQ(Ctl_LookupText(nullptr, 1), "Unlisted");
}

}  // namespace
