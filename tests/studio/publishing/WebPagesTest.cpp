// Web pages from templates through plvtool: the template language as a table
// of small fixture templates (publish expand) against their expected bytes;
// the web build (publish web) with fixture template sets (copy order, lower
// case, styles, start page, refusals) and with the shipped set for every
// layout and resolution (xmllint, the size table); and the shipped pages in
// a real browser (chromium headless over python3 -m http.server: the DOM,
// the console, the addresses served, screenshots cropped with ImageMagick).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// PLV_BINARY_DIR is a macro the build has to define. The fixture checks that the tool exists, but
// not the shipped template folder.
const std::string kTool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
const std::string kShipped = std::string(PLV_BINARY_DIR) + "/WebPages";

// The shell's own lookup decides, by its exit status alone. The name goes into the command line as
// it stands, so pass a plain program name.
bool HaveTool(const char* name) {
  return plvtest::RunProgram({"sh", "-c", std::string("command -v ") + name + " >/dev/null"}) == 0;
}

// Writes code unit by code unit in the order asked for, whatever the byte order of the host, so
// the fixtures hold the same bytes on any machine. The mark takes the same path as the text: FF FE
// for little-endian, FE FF for big-endian.
std::string Utf16(const std::u16string& text, bool bigEndian, bool bom) {
  std::string out;
  // The euro sign, 0x20AC, becomes 20 AC big-endian and AC 20 little-endian.
  auto put = [&](char16_t c) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    if (bigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  if (bom) put(0xFEFF);
  for (char16_t c : text) put(c);
  return out;
}

// A final line break adds no empty entry, and a last line without a break still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Compares whole lines, so "page index.htm" is not found inside a longer line.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class WebPagesTest : public plvtest::TempFolderTest {
 protected:
  // GTEST_SKIP returns from this SetUp only; a derived SetUp runs on and has to ask IsSkipped()
  // itself.
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(kTool)) GTEST_SKIP() << "plvtool is not built";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps line breaks and the zero bytes of UTF-16 as given. The stream is a temporary
  // that closes at the end of its statement, so the file is complete before a program reads it.
  void Write(const std::string& name, const std::string& bytes) const {
    fs::create_directories(fs::path(P(name)).parent_path());
    std::ofstream(P(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const { return plvtest::ReadWholeFile(P(name)); }
  // A settings file of KEY VALUE pairs (props set).
  void Settings(const std::string& name, const std::vector<std::string>& pairs) const {
    // The helper is called again with the same name in table loops, so the old file goes first and
    // a row sees just its own pairs.
    fs::remove(P(name));
    std::vector<std::string> args = {kTool, "props", "set", P(name)};
    // A row without settings still passes one pair, so the command is never run with an empty
    // list.
    if (pairs.empty()) args.insert(args.end(), {"PlvUnused%i", "0"});
    args.insert(args.end(), pairs.begin(), pairs.end());
    // ASSERT needs a function returning void and leaves only this helper: the calling test goes on
    // with the failure recorded.
    ASSERT_EQ(0, plvtest::RunProgram(args, P("props.txt"))) << Get("props.txt");
  }
  // The name stderr.txt is shared by all runs, so a test that needs a program's messages reads
  // them before the next Run.
  int Run(const std::vector<std::string>& args, const std::string& out) const {
    return plvtest::RunProgram(args, P(out), P("stderr.txt"));
  }
};

// ---- The template language ----

struct ExpandCase {
  const char* name;
  std::string templ;
  // Keys and values alternate in one flat list, as Settings passes them on.
  std::vector<std::string> settings;
  std::string markers;  // tsv: listed, time (100 ns), name
  std::string expected;
};

// Each row is one run of publish expand on a template of its own, compared byte for byte. To cover
// a new rule of the language, add a row; the loop below needs no change.
TEST_F(WebPagesTest, TemplateStatementsAgainstTheirBytes) {
  const std::vector<std::string> title = {"WebTitle1%S", "A & B <1> \"it's\""};
  // The comparisons row shows how the output reads as a list of true branches: "124569a". Unquoted
  // 10 gt 9 compares numbers and writes 1, but 10 gt "9" compares text, where "10" sorts before
  // "9", so the else branch writes 4. "abc" lt "ABD" holds only when case is ignored, while
  // contains heeds case: "ELL" is not found in "Hello", so 7 is absent.
  const std::vector<ExpandCase> cases = {
      {"escapes", "<%= title%>|<%title%>|<%html title%>|<%html nothing%>", title, "",
       "A &amp; B &lt;1&gt; &quot;it&#39;s&quot;|A &amp; B &lt;1&gt; &quot;it&#39;s&quot;|A & B <1> \"it's\"|"
       "nothing"},
      {"comparisons",
       "<%if 10 gt 9%>1<%endif%><%if \"abc\" lt \"ABD\"%>2<%endif%><%if 10 gt \"9\"%>3<%else%>4<%endif%>"
       "<%if 1.50 eq 1.5%>5<%endif%><%IF \"Hello\" contains \"ell\"%>6<%ENDIF%><%if \"Hello\" contains \"ELL\"%>7"
       "<%endif%><%if title isempty%>8<%endif%><%if \"\" isempty%>9<%endif%><%if 2 LE 2%>a<%endif%>",
       {"WebTitle1%S", "x"}, "", "124569a"},
      {"type codes",
       "<%if 5 istypeeq 3%>a<%endif%><%if 5.5 istypeeq 3%>b<%endif%><%if 5.5 istypeeq 5%>c<%endif%>"
       "<%if \"t\" istypeeq 8%>d<%endif%><%if 1 istypeeq 11%>e<%endif%><%if 2 istypeeq 11%>f<%endif%>"
       "<%if 5 istypeeq 99%>g<%endif%><%if 5 istypeeq \"3\"%>h<%endif%>",
       {}, "", "acde"},
      {"arithmetic",
       "<%set count 5%><%add count 2%><%count%>|<%mod m 3%><%m%>|<%div d 4%><%d%>|<%set n 17%><%div n 5%><%n%>|"
       "<%set r -17%><%mod r 5%><%r%>|<%set z 075%><%z%>|<%set y 1.50%><%y%>|<%set w nothing%><%w%><%html w%>",
       {}, "", "7|0|4|3|-2|75|1.5|w"},
      {"division by zero keeps the value", "<%set q 9%><%div q 0%><%q%>|<%mod q 0%><%q%>", {}, "", "9|9"},
      {"an if of two tokens ends the template", "a<%if x%>b<%endif%>c", {}, "", "a"},
      {"inside a false branch it only nests",
       "<%if 1 eq 2%><%if x%>no<%endif%>yes<%else%>else<%endif%>!", {}, "", "else!"},
      {"an if without value ends the template", "a<%if nothing eq 1%>b<%endif%>c", {}, "", "a"},
      {"sixteen nested ifs end at the sixteenth",
       [] {
         // Fifteen ifs are open when x is written. The next one is the sixteenth and ends the
         // template, so neither y nor z comes out.
         std::string t;
         for (int i = 0; i < 15; ++i) t += "<%if 1 eq 1%>";
         return t + "x<%if 1 eq 1%>y<%endif%>z";
       }(),
       {}, "", "x"},
      {"fifteen nested ifs hold",
       [] {
         // The counterpart at the limit: fifteen ifs, each closed again, so both z inside and w
         // after them are written.
         std::string t;
         for (int i = 0; i < 15; ++i) t += "<%if 1 eq 1%>";
         t += "z";
         for (int i = 0; i < 15; ++i) t += "<%endif%>";
         return t + "w";
       }(),
       {}, "", "zw"},
      {"five tokens are ignored", "a<% set v 1 2 3%>b<%v%>|<%set v 1 2%><%v%>", {}, "", "ab|"},
      {"comments", "a<%comment%>b<%comment <this> is %>c<% comment x %>d", {}, "", "abcd"},
      {"malformed statements", "a<% title < %>b<%%>c<%\"q\"%>d<%5%>e<b", {"WebTitle1%S", "T"}, "", "abcde<b"},
      {"negation", "<%-volume%>|<%-title%>|<%-t%>|<%+volume%>|<%-false%>", {"WebTitle1%S", "T"}, "",
       "-75|T|-1|75|0"},
      {"settings names",
       "<%movie%>|<%movie-smi%>|<%movie-smi-visible%>|<%movietype%>|<%uimode%>|<%show-controls%>|<%auto-start%>|"
       "<%header%>|<%-header%>|<%Author%>|<%volume%>",
       {"TargetFullname%S", "/x/Talk.flv", "Caption%i", "1", "WhatIndex%i", "3", "WebMovieControls%i", "1",
        "Author%S", "Ann", "WebVolume%i", "40"},
       "", "Talk.flv|Talk.smi|visible|3|mini|1|1|1|-1|Ann|40"},
      {"RealMedia targets",
       "<%movietype%>|<%-movietype%>|<%auto-start%>|<%uimode%>|<%show-controls%>|<%movie-smi-visible%>|<%footer%>",
       {"WhatIndex%i", "1", "WebAutoStartVideo%B", "false", "WebMovieControls%i", "3", "WebFooter%B", "false"}, "",
       "2|-2|false|invisible|0|hidden|0"},
      {"utf-16 little-endian with a mark", Utf16(u"<%title%>\u00e9\u20ac", false, true), {"WebTitle1%S", "T"}, "",
       "T\xE9&#x20AC;"},
      {"utf-16 big-endian with a mark", Utf16(u"\u00e9\u20ac<%title%>", true, true), {"WebTitle1%S", "T"}, "",
       "\xE9&#x20AC;T"},
      {"utf-16 big-endian without a mark", Utf16(u"AB\u0100", true, false), {}, "", "AB&#x0100;"},
      {"utf-16 little-endian without a mark", Utf16(u"AB", false, false), {}, "", "AB"},
      {"single bytes pass through", "\xC3\xA9<%title%>\xFF", {"WebTitle1%S", "\xE2\x82\xAC"}, "",
       "\xC3\xA9&#x20AC;\xFF"},
      {"line breaks collapse", "a\n\n\nb\r\n\r\n\r\nc\n<%comment%>\nd", {}, "", "a\nb\r\nc\nd"},
      {"a plain page keeps one leading break", "\n\n\nX", {}, "", "\nX"},
      {"a marked page drops its leading breaks", Utf16(u"\n\n\r\nX\n\nY", false, true), {}, "", "X\nY"},
      {"marker blocks of the listed markers",
       "<%marker-count%>:<%marker-start%>[<%marker-index%> <%marker-name%> <%marker-time-ms%>]<%marker-end%>.", {},
       "1\t10000000\tA\n0\t20000000\tB\n1\t30000000\tC & D\n0\t40000000\tD\n1\t98765432109\tE\n", 
       "3:[1 A 1000][2 C &amp; D 3000][3 E 9876543]."},
      {"a block without listed markers is written once",
       "<%marker-count%>:<%marker-start%>[<%marker-index%>|<%marker-name%>|<%marker-time-ms%>]<%marker-end%>.", {},
       "0\t10000000\tA\n", "0:[0||0]."},
      {"the page variables", "<%page-width%> <%video-width-embed%>x<%video-height-embed%> <%has-iframe%>",
       {"WebTemplate%i", "2", "WebResolution%i", "2"}, "", "989 320x284 1"},
  };
  // The rows share one folder and overwrite t.htx and s.xml. SCOPED_TRACE puts the row's name into
  // a failure message.
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("t.htx", c.templ);
    Settings("s.xml", c.settings);
    std::vector<std::string> args = {kTool, "publish", "expand", P("t.htx"), "--settings", P("s.xml")};
    // An m.tsv left by an earlier row has no effect, because it is passed only when the row has
    // markers. In the marker row the index counts listed markers alone, so "C & D" in the third
    // line gets 2. Times turn from 100 ns units into whole milliseconds with the rest dropped:
    // 98765432109 gives 9876543.
    if (!c.markers.empty()) {
      Write("m.tsv", c.markers);
      args.insert(args.end(), {"--markers", P("m.tsv")});
    }
    // A failed run ends the whole table, since page.bin would then say nothing about this row;
    // wrong bytes only mark the row, and the next ones still run.
    ASSERT_EQ(0, Run(args, "page.bin")) << Get("stderr.txt");
    EXPECT_EQ(c.expected, Get("page.bin"));
  }
}

// A division by zero is reported but is no failure: the exit status stays 0, the variable keeps
// its 9, and div and mod each leave a message on standard error.
TEST_F(WebPagesTest, DivisionByZeroLeavesAStatusLine) {
  Write("t.htx", "<%set q 9%><%div q 0%><%mod q 0%><%q%>");
  Settings("s.xml", {});
  ASSERT_EQ(0, Run({kTool, "publish", "expand", P("t.htx"), "--settings", P("s.xml")}, "page.bin"));
  EXPECT_EQ("9", Get("page.bin"));
  const std::string log = Get("stderr.txt");
  EXPECT_NE(std::string::npos, log.find("div of q by zero")) << log;
  EXPECT_NE(std::string::npos, log.find("mod of q by zero")) << log;
}

TEST_F(WebPagesTest, IncludesOpenOnlyTemplatesOfTheFolder) {
  Write("inc.htx", "(<%title%>)");
  // The text "outside" would show up in the page if an include reached into this folder.
  Write("other/inc.htx", "outside");
  Write("self.htx", "x<%include self%>");
  Settings("s.xml", {"WebTitle1%S", "T"});
  Write("t.htx",
        "a<%include inc%>b<%include \"other/inc\"%>c<%include '../inc'%>d<%include INC%>e<%include missing%>f"
        "<%include other/inc%>g");
  ASSERT_EQ(0, Run({kTool, "publish", "expand", P("t.htx"), "--settings", P("s.xml")}, "page.bin"));
  // Of the six includes, inc and INC write (T), so the name is found without regard to case. The
  // other four write nothing, and the text around them goes on.
  EXPECT_EQ("a(T)bcd(T)efg", Get("page.bin"));
  // Three refusals, each a box.
  const std::string log = Get("stderr.txt");
  size_t boxes = 0;
  // Four includes wrote nothing, yet three boxes are expected. The count alone does not tell which
  // of them raised one.
  for (size_t at = log.find("box 14347"); at != std::string::npos; at = log.find("box 14347", at + 1)) ++boxes;
  EXPECT_EQ(3u, boxes) << log;
  // A template that includes itself ends after a bounded depth.
  ASSERT_EQ(0, Run({kTool, "publish", "expand", P("self.htx"), "--settings", P("s.xml")}, "page.bin"));
  // Each level writes one x before it includes itself, so the length of the page is the depth
  // reached. More than one x shows that the include was followed, fewer than 100 that it was
  // stopped; the exact depth is left open.
  const std::string self = Get("page.bin");
  EXPECT_GT(self.size(), 1u);
  EXPECT_LT(self.size(), 100u);
  EXPECT_EQ(std::string::npos, self.find_first_not_of('x'));
}

// ---- The web build ----

TEST_F(WebPagesTest, CopiesTheSetsInOrderLowerCasedAndDeletesOnlyItsTemplates) {
  // Layout 0 with resolution 1 selects the folders named Small-Left and 800x600. Several of them
  // hold the same part.htx with different text, so the finished page tells which copy came last.
  const std::string base = "base/";
  // The page records the outcome in three fields: the part that won, whether a style is in use,
  // and a part that exists only in the layout's folder.
  Write(base + "Common/Any/index.htx", "<%include Part%>|<%has-style%>|<%include Extra%>");
  Write(base + "Common/Any/part.htx", "common");
  Write(base + "Common/Any/README.TXT", "text");
  Write(base + "Common/Any/Images/Logo.PNG", "png");
  Write(base + "Common/Small-Left 800x600/Part.HTX", "layout");
  Write(base + "Common/Small-Left 800x600/Extra.htx", "extra");
  // Four folders of the style fit the chosen layout and resolution, from the general to the exact
  // one. The exact one has to win, which gives "style-layout".
  Write(base + "Mine/Any/part.htx", "style-any");
  Write(base + "Mine/Any 800x600/part.htx", "style-resolution");
  Write(base + "Mine/Any Small-Left/part.htx", "style-layout-any");
  Write(base + "Mine/Small-Left 800x600/part.htx", "style-layout");
  // Fits the resolution but not the layout; its text must not reach the page.
  Write(base + "Mine/Large 800x600/part.htx", "wrong layout");
  // Lies in the target before the first build, under a name that no template set uses.
  Write("site/mine.htx", "the user's own template");
  struct Case {
    std::string style;
    std::string index;
  };
  // With no style the layout's part wins and has-style is 0. The two names with ".." lead to the
  // real Mine folder, so they show that the name itself is refused and not just a folder that is
  // absent. The name with a control character is treated the same way.
  for (const Case& c : std::vector<Case>{{"Mine", "style-layout|1|extra"},
                                         {"", "layout|0|extra"},
                                         {"../base/Mine", "layout|0|extra"},
                                         {"Mine/../Mine", "layout|0|extra"},
                                         {"Mi\x01ne", "layout|0|extra"}}) {
    SCOPED_TRACE(c.style);
    Settings("s.xml", {"WebTemplate%i", "0", "WebResolution%i", "1", "WebUseStyle%B", "true", "WebStyle%S", c.style,
                       "WebStartupURL%S", "http://example.com/start"});
    // The target is not emptied between rows, so each later build copies over the output of the
    // one before, and mine.htx has to survive all five.
    ASSERT_EQ(0, Run({kTool, "publish", "web", "--templates", P("base"), "--target", P("site"), "--settings",
                      P("s.xml")},
                     "out.txt"))
        << Get("out.txt") << Get("stderr.txt");
    const std::vector<std::string> out = Lines(Get("out.txt"));
    EXPECT_EQ(c.index, Get("site/index.htm"));
    EXPECT_TRUE(Has(out, "page index.htm"));
    EXPECT_TRUE(Has(out, "result 0x00000000"));
    // Lower-case names, folders included.
    EXPECT_TRUE(Has(out, "copied readme.txt"));
    EXPECT_TRUE(Has(out, "copied images/logo.png"));
    EXPECT_TRUE(fs::exists(P("site/readme.txt")));
    EXPECT_TRUE(fs::exists(P("site/images/logo.png")));
    // The copies in order: Any before the layout, the layout's Part.HTX replacing part.htx.
    const auto any = std::find(out.begin(), out.end(), "copied part.htx");
    // This has to be an ASSERT: the next line searches from any + 1, which is valid only when a
    // first copy was found.
    ASSERT_NE(out.end(), any);
    EXPECT_NE(out.end(), std::find(any + 1, out.end(), "copied part.htx"));
    // The templates this build copied are gone; the user's own stays.
    for (const char* gone : {"site/index.htx", "site/part.htx", "site/extra.htx"}) EXPECT_FALSE(fs::exists(P(gone)));
    EXPECT_EQ("the user's own template", Get("site/mine.htx"));
    // A web start page: no content page.
    EXPECT_FALSE(fs::exists(P("site/content.htm")));
    EXPECT_FALSE(Has(out, "page content.htm"));
  }
}

// Common/Any is there, but no folder for layout 1 at resolution 2. The build must then stop with
// exit status 1 and write no page.
TEST_F(WebPagesTest, AMissingCommonSetFailsWithTheBox) {
  Write("base/Common/Any/index.htx", "x");
  Settings("s.xml", {"WebTemplate%i", "1", "WebResolution%i", "2"});
  EXPECT_EQ(1, Run({kTool, "publish", "web", "--templates", P("base"), "--target", P("site"), "--settings",
                    P("s.xml")},
                   "out.txt"));
  const std::vector<std::string> out = Lines(Get("out.txt"));
  // The web build prints its box on standard output among the other lines, whereas publish expand
  // puts it on standard error.
  EXPECT_TRUE(Has(out, "box 14347")) << Get("out.txt");
  EXPECT_TRUE(Has(out, "result 0x80004005")) << Get("out.txt");
  EXPECT_FALSE(fs::exists(P("site/index.htm")));
}

TEST_F(WebPagesTest, StartPagesChooseTheContentPage) {
  // The page shows the start address before the bar and the start image after it, so one string
  // per row checks both.
  Write("base/Common/Any/index.htx", "<%startup-url%>|<%startup-image%>");
  Write("base/Common/Any/content.htx", "content <%startup-image%>");
  // The file is empty and serves only to create the folder. Without a folder for the layout the
  // build would fail, as in the test above; the rows use layouts 2 and 3.
  Write("base/Common/Small-Top 1024x768/x.txt", "");
  Write("base/Common/Large 1024x768/x.txt", "");
  Write("files/Pic.PNG", "picture");
  Write("files/Notes.HTML", "notes");
  struct Case {
    std::string url;
    int layout;
    std::string index;
    bool content;
    std::string copied;
  };
  // The file is not created. A missing file with a short name is passed on as the address, but
  // this overlong name counts as no start page and leads to content.htm with no image.
  const std::string longName = P("files/") + std::string(260, 'n') + ".jpg";
  // A picture is copied into images and shown by the content page; an HTML file is copied next to
  // the index and takes the content page's place. Both keep their upper-case letters, unlike files
  // from the template sets. Layout 3 has no content frame, so even an existing picture leaves
  // address and image empty.
  for (const Case& c : std::vector<Case>{
           {"", 2, "content.htm|", true, ""},
           {"http://example.com/a:b", 2, "http://example.com/a:b|", false, ""},
           {"www.example.com", 2, "www.example.com|", false, ""},
           {P("files/Pic.PNG"), 2, "content.htm|images/Pic.PNG", true, "site/images/Pic.PNG"},
           {P("files/Notes.HTML"), 2, "Notes.HTML|", false, "site/Notes.HTML"},
           {P("files/missing.png"), 2, P("files/missing.png") + "|", false, ""},
           {longName, 2, "content.htm|", true, ""},
           {P("files/Pic.PNG"), 3, "|", false, ""},
       }) {
    SCOPED_TRACE(c.url);
    // Otherwise a content.htm from an earlier row would satisfy or break the checks of this one.
    fs::remove_all(P("site"));
    Settings("s.xml", {"WebTemplate%i", std::to_string(c.layout), "WebResolution%i", "2", "WebStartupURL%S", c.url});
    ASSERT_EQ(0, Run({kTool, "publish", "web", "--templates", P("base"), "--target", P("site"), "--settings",
                      P("s.xml")},
                     "out.txt"))
        << Get("out.txt");
    EXPECT_EQ(c.index, Get("site/index.htm"));
    EXPECT_EQ(c.content, fs::exists(P("site/content.htm")));
    if (c.content) {
      // The image is what follows the bar: "content.htm|images/Pic.PNG" gives the page "content
      // images/Pic.PNG".
      EXPECT_EQ("content " + c.index.substr(c.index.find('|') + 1), Get("site/content.htm"));
    }
    if (!c.copied.empty()) {
      EXPECT_EQ(c.copied.find("Pic") != std::string::npos ? "picture" : "notes", Get(c.copied));
    }
  }
}

// The size table of the player and the content frame.
struct SizeCase {
  // Inputs, written straight into the settings WebTemplate, WebResolution, WebMovieControls and
  // WhatIndex.
  int layout, resolution, controls, what;
  // Expected attributes. embedHeight is checked on the object element and videoHeight on the embed
  // element. The frame sizes are 0 for layouts 3 and 4, which have no frame, and are not compared
  // there.
  int pageWidth, embedWidth, embedHeight, videoHeight, frameWidth, frameHeight;
};

// With controls 0 and a what of 2 or 3, the heights are three quarters of the width plus 44 and
// 64: 240 gives 180, hence 224 and 244. The rows with controls 2 or a what of 1 have the plain 180
// or 240 in both places. In layouts 0 and 1 the frame fills what the video column leaves, 765 -
// 240 = 525; in layout 2 it has the full page width.
const std::vector<SizeCase> kSizes = {
    {0, 1, 0, 3, 765, 240, 224, 244, 525, 475},  {1, 1, 0, 3, 765, 240, 224, 244, 525, 475},
    {2, 1, 0, 3, 765, 240, 224, 244, 765, 475},  {3, 1, 0, 3, 765, 512, 428, 448, 0, 0},
    {0, 2, 0, 3, 989, 320, 284, 304, 669, 608},  {1, 2, 0, 3, 989, 320, 284, 304, 669, 608},
    {2, 2, 0, 3, 989, 320, 284, 304, 989, 500},  {3, 2, 0, 3, 989, 640, 524, 544, 0, 0},
    {4, 2, 0, 3, 989, 640, 524, 544, 0, 0},      {0, 1, 2, 3, 765, 240, 180, 180, 525, 475},
    {0, 1, 3, 3, 765, 2, 2, 2, 525, 475},        {0, 2, 0, 1, 989, 320, 240, 240, 669, 608},
    {4, 1, 0, 2, 765, 512, 428, 448, 0, 0},
};

// Finds the first tag of that element which has the attribute. Excluding ">" keeps the match
// within one tag, and the space before the name stops "width" from matching the end of a longer
// name. Both strings go into the pattern unescaped, so the element may carry further text such as
// an id.
std::string Attribute(const std::string& page, const std::string& element, const std::string& name) {
  const std::regex re("<" + element + "[^>]*\\s" + name + "=\"([^\"]*)\"");
  std::smatch m;
  // An absent attribute gives "(none)", which differs from one that is present but empty.
  return std::regex_search(page, m, re) ? m[1].str() : std::string("(none)");
}

TEST_F(WebPagesTest, ShippedTemplatesForEveryLayoutAndResolution) {
  if (!HaveTool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE("layout " + std::to_string(c.layout) + " resolution " + std::to_string(c.resolution) +
                 " controls " + std::to_string(c.controls) + " what " + std::to_string(c.what));
    fs::remove_all(P("site"));
    // The movie already lies in the target folder, and the page is expected to name it as plain
    // "talk.flv" although the settings hold its full path.
    Write("site/talk.flv", "movie");
    Settings("s.xml", {"WebTemplate%i", std::to_string(c.layout), "WebResolution%i", std::to_string(c.resolution),
                       "WebMovieControls%i", std::to_string(c.controls), "WhatIndex%i", std::to_string(c.what),
                       "PublishType%i", "5", "TargetFullname%S", P("site/talk.flv"), "WebTitle1%S", "Tom & Jerry",
                       "SyncMedia[0].TimeMarkerInt%i", "1", "SyncMedia[0].TimeMarkerName%S", "One",
                       "SyncMedia[0].Time%L", "15000000"});
    ASSERT_EQ(0, Run({kTool, "publish", "web", "--templates", kShipped, "--target", P("site"), "--settings",
                      P("s.xml")},
                     "out.txt"))
        << Get("out.txt");
    const bool framed = c.layout <= 2;
    EXPECT_EQ(framed, fs::exists(P("site/content.htm")));
    for (const auto& entry : fs::directory_iterator(P("site")))
      EXPECT_NE(".htx", entry.path().extension()) << entry.path();
    // xmllint reports pages that are not well-formed through its exit status; --noout keeps it
    // from printing the document.
    std::vector<std::string> check = {"xmllint", "--noout", P("site/index.htm")};
    if (framed) check.push_back(P("site/content.htm"));
    EXPECT_EQ(0, Run(check, "xmllint.txt")) << Get("stderr.txt");
    const std::string page = Get("site/index.htm");
    EXPECT_EQ(std::to_string(c.pageWidth), Attribute(page, "table", "width"));
    EXPECT_EQ("talk.flv", Attribute(page, "object", "data"));
    EXPECT_EQ(std::to_string(c.embedWidth), Attribute(page, "object", "width"));
    EXPECT_EQ(std::to_string(c.embedHeight), Attribute(page, "object", "height"));
    EXPECT_EQ(std::to_string(c.videoHeight), Attribute(page, "embed", "height"));
    EXPECT_NE(std::string::npos, page.find("<title>Tom &amp; Jerry</title>"));
    if (framed) {
      EXPECT_EQ(std::to_string(c.frameWidth), Attribute(page, "iframe", "width"));
      EXPECT_EQ(std::to_string(c.frameHeight), Attribute(page, "iframe", "height"));
      EXPECT_EQ("content.htm", Attribute(page, "iframe", "src"));
    } else {
      EXPECT_EQ("(none)", Attribute(page, "iframe", "src"));
    }
    // Both sides are truth values: layout 4 must lack the seek link, and each other layout must
    // have it. The marker's 15000000 units of 100 ns are the 1500 ms in the link.
    EXPECT_EQ(c.layout == 4, page.find("plvSeek(1500)") == std::string::npos);
  }
}

// ---- In a real browser ----

class WebBrowserTest : public WebPagesTest {
 protected:
  void SetUp() override {
    WebPagesTest::SetUp();
    // A skip in the base class has only returned from its own SetUp, so without this the tool
    // checks would still run.
    if (IsSkipped()) return;
    for (const char* tool : {"chromium", "python3", "convert"})
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
  }
  // Runs also when an ASSERT has ended the test early, so the server process does not outlive its
  // test.
  void TearDown() override {
    StopServer();
    WebPagesTest::TearDown();
  }
  // python3 -m http.server on a free port, its log in http.log.
  void StartServer(const std::string& folder) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // The process id spreads tests that run side by side over ports 20000 to 39999, and 1009
      // sets the attempts apart. Process 3000 tries 21000 first (21000 % 20000 + 20000), then
      // 22009.
      port_ = 20000 + static_cast<int>((getpid() * 7 + attempt * 1009) % 20000);
      if (Serve(folder)) return;
      // After a timeout the child is still running and must end before server_ is overwritten; if
      // it has already ended, this does nothing.
      StopServer();
    }
    // Leaves only StartServer, so the caller has to check HasFatalFailure().
    FAIL() << "no port for the web server: " << Get("http.log");
  }
  bool Serve(const std::string& folder) {
    const std::string log = P("http.log");
    // With its output going to a file, python would hold back the start message in a buffer; -u
    // makes it appear at once for the wait loop below.
    std::vector<std::string> args = {"python3", "-u", "-m", "http.server", std::to_string(port_), "--bind",
                                     "127.0.0.1", "-d", folder};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the process is
    // spawned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each attempt truncates the log, so a start message from an earlier server cannot be mistaken
    // for this one's.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // http.server logs its requests on standard error. Sharing the descriptor opened above puts
    // them in the same file, where the test looks for them later.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(&server_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      server_ = 0;
      return false;
    }
    // Polls up to 100 times with 50 ms between, about five seconds, until the server says it is
    // listening or has ended.
    for (int i = 0; i < 100; ++i) {
      if (Get("http.log").find("Serving HTTP") != std::string::npos) return true;
      int status = 0;
      // WNOHANG asks without blocking. Once the child is collected its id is no longer ours, so
      // server_ is cleared to keep StopServer from signalling it.
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = 0;  // it ended: the port is taken
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void StopServer() {
    // Allows repeated calls. The check also matters for 0 itself, because kill with process id 0
    // would signal the test's own process group.
    if (server_ <= 0) return;
    kill(server_, SIGTERM);
    int status = 0;
    // Waiting until the process is gone frees the port and means that nothing more is written to
    // the log.
    waitpid(server_, &status, 0);
    server_ = 0;
  }
  std::string Url(const std::string& page) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + page; }
  // A fresh profile each run: nothing comes from an earlier run's cache.
  std::vector<std::string> Chromium(std::vector<std::string> extra) {
    const std::string profile = P("profile" + std::to_string(++runs_));
    // The logging switch sends messages of the page's console to standard error, which Run stores
    // in stderr.txt.
    std::vector<std::string> args = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--no-first-run", "--user-data-dir=" + profile, "--enable-logging=stderr",
                                     "--v=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Has convert cut out a single pixel and print it as text; a depth of 8 bits gives two hex
  // digits per channel, as in "#2A5D8F".
  std::string Pixel(const std::string& png, int x, int y) const {
    Run({"convert", png, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"},
        "pixel.txt");
    const std::string text = Get("pixel.txt");
    // The first line of the txt output is a header that itself begins with "#", so the search
    // starts at the first line break. If no colour is found, the whole text is returned and shows
    // up in the failed comparison.
    const size_t hash = text.find('#', text.find('\n'));
    return hash == std::string::npos ? text : text.substr(hash, 7);
  }
  // Process id of the running server; 0 means there is none.
  pid_t server_ = 0;
  int port_ = 0;
  int runs_ = 0;
};

TEST_F(WebBrowserTest, PagesLoadWithTheirPlayerMarkersAndColumn) {
  struct Case {
    int layout, resolution;
    int width, height;  // the window
    int columnX, columnWidth;
  };
  // Column on the left in the first row, on the right in the second: 669 + 320 = 989, the page
  // width of that resolution.
  for (const Case& c : std::vector<Case>{{0, 1, 800, 600, 0, 240}, {1, 2, 1024, 768, 669, 320}}) {
    SCOPED_TRACE("layout " + std::to_string(c.layout));
    fs::remove_all(P("site"));
    Write("site/talk.flv", "movie");
    Write("site/talk.smi", "<SAMI></SAMI>");
    Settings("s.xml",
             {"WebTemplate%i", std::to_string(c.layout), "WebResolution%i", std::to_string(c.resolution),
              "WebMovieControls%i", "0", "WhatIndex%i", "3", "PublishType%i", "5", "Caption%i", "1",
              "TargetFullname%S", P("site/talk.flv"), "WebTitle1%S", "Tom & Jerry <live>",
              "SyncMedia[0].TimeMarkerInt%i", "1", "SyncMedia[0].TimeMarkerName%S", "One",
              "SyncMedia[0].Time%L", "15000000", "SyncMedia[1].TimeMarkerInt%i", "0", "SyncMedia[1].Time%L",
              "25000000", "SyncMedia[2].TimeMarkerInt%i", "1", "SyncMedia[2].TimeMarkerName%S", "Three",
              "SyncMedia[2].Time%L", "612345678"});
    ASSERT_EQ(0, Run({kTool, "publish", "web", "--templates", kShipped, "--target", P("site"), "--settings",
                      P("s.xml")},
                     "out.txt"));
    StartServer(P("site"));
    // A FAIL in StartServer returns only from there; without a server the browser runs below would
    // be pointless.
    if (HasFatalFailure()) return;
    ASSERT_EQ(0, Run(Chromium({"--dump-dom", Url("index.htm")}), "dom.html"));
    const std::string dom = Get("dom.html");
    // Copied now, because the next Run writes stderr.txt anew.
    const std::string console = Get("stderr.txt");
    // The title escaped once, the player, the markers, the frame.
    EXPECT_NE(std::string::npos, dom.find("<title>Tom &amp; Jerry &lt;live&gt;</title>")) << dom;
    EXPECT_EQ(std::string::npos, dom.find("&amp;amp;"));
    EXPECT_EQ("talk.flv", Attribute(dom, "object", "data"));
    // The same sizes as in kSizes for controls 0 and what 3.
    const int embedWidth = c.resolution == 1 ? 240 : 320, embedHeight = c.resolution == 1 ? 224 : 284;
    // The id in the element text ties the check to the player itself; it matches only while id is
    // the first attribute of the tag.
    EXPECT_EQ(std::to_string(embedWidth), Attribute(dom, "object id=\"player\"", "width"));
    EXPECT_EQ(std::to_string(embedHeight), Attribute(dom, "object id=\"player\"", "height"));
    EXPECT_EQ("talk.flv", Attribute(dom, "embed name=\"player\"", "src"));
    const std::regex marker("onclick=\"return plvSeek\\((\\d+)\\);\">([^<]*)</a>");
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), marker); it != std::sregex_iterator(); ++it)
      seen.push_back((*it)[1].str() + " " + (*it)[2].str());
    // The second marker is unlisted and must not appear. 612345678 units of 100 ns are 61234.5678
    // ms, cut to 61234. The extra parentheses keep the commas in the braces from splitting the
    // macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"1500 One", "61234 Three"}), seen);
    EXPECT_EQ(c.resolution == 1 ? "525" : "669", Attribute(dom, "iframe", "width"));
    EXPECT_EQ(c.resolution == 1 ? "475" : "608", Attribute(dom, "iframe", "height"));
    EXPECT_EQ(std::string::npos, console.find("Uncaught")) << console;
    EXPECT_EQ(std::string::npos, console.find("SyntaxError")) << console;
    // The seek function runs without a player that answers.
    Write("site/seek.htm",
          "<html><head><script src=\"plovora.js\"></script></head><body><object id=\"player\"></object>"
          "<script>document.title = String(plvSeek(1500));</script></body></html>");
    // The script writes the result of plvSeek into the title. "false" therefore shows that it
    // returned normally; an exception would have left the title unset.
    ASSERT_EQ(0, Run(Chromium({"--dump-dom", Url("seek.htm")}), "seek.html"));
    EXPECT_NE(std::string::npos, Get("seek.html").find("<title>false</title>")) << Get("seek.html");
    // A screenshot: the video column's background where the size table puts it.
    const std::string shot = P("shot.png");
    ASSERT_EQ(0, Run(Chromium({"--window-size=" + std::to_string(c.width) + "," + std::to_string(c.height),
                               "--screenshot=" + shot, Url("index.htm")}),
                     "shot.txt"));
    const int y = c.resolution == 1 ? 400 : 500;
    // The middle and 3 pixels inside each edge must have the column's colour, and a point 5 pixels
    // outside must not. For the left column that is x = 120, 3, 237 and 245; for the right one
    // 829, 672, 986 and 664.
    EXPECT_EQ("#2A5D8F", Pixel(shot, c.columnX + c.columnWidth / 2, y));
    EXPECT_EQ("#2A5D8F", Pixel(shot, c.columnX + 3, y));
    EXPECT_EQ("#2A5D8F", Pixel(shot, c.columnX + c.columnWidth - 3, y));
    EXPECT_NE("#2A5D8F", Pixel(shot, c.columnX == 0 ? c.columnWidth + 5 : c.columnX - 5, y));
    // Stopped before the log is read, so the log is final, and before the next row starts a server
    // of its own.
    StopServer();
    // Every address the pages named was served.
    const std::string log = Get("http.log");
    const std::regex request("\"GET (\\S+) HTTP/1.1\" (\\d+)");
    int served = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), request); it != std::sregex_iterator(); ++it) {
      const std::string path = (*it)[1].str();
      if (path == "/favicon.ico") continue;  // the browser's own request
      // A revalidation within one load answers 304 for a file served before.
      const std::string code = (*it)[2].str();
      // If the log has no 200 for the path, the first find gives npos, which is never the smaller
      // number, so a 304 alone fails.
      EXPECT_TRUE(code == "200" || (code == "304" && log.find("GET " + path + " HTTP/1.1\" 200") < log.find(
                                                         "GET " + path + " HTTP/1.1\" 304")))
          << path << " " << code;
      ++served;
    }
    EXPECT_GE(served, 4) << log;
    // The loop above judges only requests that were made; this makes sure these four were. The
    // space after the name keeps a longer address from matching.
    for (const char* named : {"/index.htm", "/plovora.css", "/plovora.js", "/content.htm"})
      EXPECT_NE(std::string::npos, log.find(std::string("GET ") + named + " ")) << named;
  }
}

}  // namespace
