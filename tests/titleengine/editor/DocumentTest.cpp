// Title documents through plvtool: golden documents written here from the
// format's line forms (plain and scrambled) read and written back, the old
// versions' line layouts, exports checked by pngcheck, ImageMagick and a TGA
// packet decoder, pictures carried by the documents, and hostile input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/titleengine/editor/ComposeTool.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

using composetest::ComposeTest;

// The fixed scramble table, as documents written anywhere must keep it.
constexpr uint8_t kTable[16] = {0x35, 0xA7, 0x1C, 0xE2, 0x58, 0x9B, 0x46, 0xD0,
                                0x6F, 0x13, 0xC4, 0x7A, 0x2D, 0xB9, 0x81, 0xF6};

// XORs each byte with the table, repeated every 16 bytes, then takes 128 off the first byte. For
// text starting with "S", 0x53 ^ 0x35 is 0x66, and less 128 that is 0xE6. An ASCII first byte
// stays below 0x80 through the XOR, so the top bit of the result marks a scrambled file. The text
// must not be empty.
std::string Scrambled(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ kTable[i % 16]);
  s[0] = static_cast<char>(static_cast<uint8_t>(s[0]) - 128);
  return s;
}

std::string Stars(int n) { return std::string(static_cast<size_t>(n), '*'); }

// A document assembled line by line from the format's forms.
struct Doc {
  std::string text;
  // Returns the document itself, so lines can be chained. Each line gets the format's CR LF
  // ending.
  Doc& L(const std::string& line) {
    text += line + "\r\n";
    return *this;
  }
  // For binary bytes. Pass a string built with its length when the bytes may include NUL, as a
  // plain literal would stop there.
  Doc& Raw(const std::string& bytes) {
    text += bytes + "\r\n";
    return *this;
  }
};

// One surface block of a style. Apart from the enabled flag and the texture its values are fixed,
// since the tests vary nothing else in it.
std::string Surface(int enabled, const std::string& texture) {
  Doc d;
  d.L(Stars(14)).L("BeginSurface{}").L("Enabled{" + std::to_string(enabled) + "}").L("BaseShapeSurface{0}");
  d.L("StyleType{0}").L("GraphicsOp{0}").L("GraphicsOpAmt{255}").L("DisplayPri{0}").L("SizeParam{2.000000}");
  d.L("FeatherSize{0.000000}").L("BevelType{0}").L("BevelSize{0.000000}").L("DirectionDeg{135.000000}");
  // The texture goes straight after the brace, so callers pass it with its own leading blank, as
  // in " Spread{ ...". Without it the written form would not match the lines the tests look for.
  d.L("DirectionOffset{0.000000}").L("ColorMappingMode{0}").L("TextureColor{" + texture + "}   }");
  d.L("AlphaMask{ Spread{ RGBP{255 255 255 0.000000} Rot{0} }   }");
  d.L("ExcludeAlpha{0}").L("UseBlackTrim{0}").L("InvertAlpha{0}").L("EndSurface{}");
  return d.text;
}

// A style of kind `type` with face or picture `name`; surface 0 filled by `texture`.
std::string Style(int number, int type, const std::string& name, const std::string& texture, double w, double h) {
  Doc d;
  char size[96];
  // %f prints six decimals, the form the documents use: 60 and 70 become "60.000000 70.000000".
  std::snprintf(size, sizeof size, "%f %f", w, h);
  d.L(Stars(50)).L("BeginStyle{" + std::to_string(number) + "}").L("ObjectType{" + std::to_string(type) + "}");
  d.L("FontGraphicName{\"\"" + name + "\"\"}").L("FontType{0}").L(std::string("SizeCur{") + size + "}");
  d.L(std::string("SizeAssigned{") + size + "}").L("BaselineUserPivotRotation{0.000000}").L("ItalicAngle{0.000000}");
  d.L("Boldness{400.000000}").L("SmallCapsSizeScale{0.900000}").L("SmallCapsEnable{0}").L("Roundness{0.000000}");
  d.L("FlashEnable{0}").L("SubscriptMode{2.000000}").L("SubscriptScale{0.500000}");
  d.L("SubscriptOffsetFromDefaultPos{0.000000}").L("UnderlineEnable{0}").L("UnderlineHeight{0.000000}");
  d.L("UnderlineOffset{0.000000}").L("GraphicAlphaMode{0}").L("GraphicBlackTrimLevel{0}");
  // A style carries seven surfaces: the first enabled with the caller's texture, the other six
  // disabled with a plain black spread.
  std::string text = d.text + Surface(1, texture);
  for (int s = 1; s < 7; ++s) text += Surface(0, " Spread{ RGBP{0 0 0 0.000000} Rot{0} }");
  return text + "EndStyle{}\r\n";
}

// The parts of the golden document that tests change. The defaults describe a version 24 document
// without an embedded picture. An empty version leaves the version line out, and an empty picture
// leaves the embedded block out.
struct Golden {
  std::string version = "DocVersion{24}";
  // Thirteen values in the order of the current layout. GoldenText uses this line for the first
  // two paragraphs, while the box, picture and ellipse paragraphs have lines of their own.
  std::string line = "Line{ 80.000000 20.000000  1  12.000000  0.000000 0.000000   0.000000 0.000000   0 10.000000 "
                     "10.000000  0 0.000000}";
  std::string picture;  // PNG bytes embedded under "pic.png"
  uint64_t stamp = 0x1d0000000000000ULL;
};

// Every section, the colour-box kinds and the character state changes.
std::string GoldenText(const Golden& g) {
  Doc d;
  d.L("SEC_DocumentHeader{}").L("DocType{ Bexcombe_Title_Document }");
  if (!g.version.empty()) d.L(g.version);
  d.L("SEC_End{}").L(Stars(25)).L("SEC_PageInfo{}").L("PageTypeStill{}").L("PageExportsAlpha{1}");
  d.L("PageResolution{320 240 1.333333 }").L("PageMargins{100.000000 900.000000 133.333333 1200.000000}");
  d.L("ExportFilename{\"\"out.png\"\"}");
  // Ten tabs at 10, 20 and so on to 100, with the second number cycling through 0, 1 and 2. The
  // third is thus "PageTab{30.000000 2}", which the write test looks for.
  for (int i = 0; i < 10; ++i) d.L("PageTab{" + std::to_string(i + 1) + "0.000000 " + std::to_string(i % 3) + "}");
  d.L("PageWordWrap{1}").L("LineSpacing{0.000000}").L("LineJustify{0}").L("LineHeightAD{10.000000 5.000000}");
  d.L("SEC_End{}").L(Stars(31)).L(Stars(31)).L("SEC_StyleList{}");
  // Four styles, each with another object type and another texture form: a spread, a circular
  // gradient, an image and a four-point gradient. The layer below uses all four.
  d.text += Style(0, 0, "", " Spread{ RGBP{255 0 0 0.000000} RGBP{0 0 255 1.000000} Rot{90} }", 60, 70);
  d.text += Style(1, 1, "", " Circular{ RGBP{0 255 0 0.000000} Cen{0.500000 0.250000} }", 50, 50);
  d.text += Style(2, 3, "pic.png", " Image{\"\"pic.png\"\"}", 100, 80);
  d.text += Style(3, 4, "", " Fourpoint{ RGBP{1 2 3 0.000000} RGBP{4 5 6 1.000000} }", 40, 40);
  d.L("SEC_End{}").L(Stars(31)).L(Stars(31)).L("SEC_LayerList{}").L("").L(Stars(31));
  d.L("Layer{ 100.000000 900.000000 133.333333 1200.000000  0 1  0.000000}").L("FieldIDName{\"\"Title\"\"}");
  d.L("DefaultTextFieldStyle{0}").L("Paragraph{0 0 0}").L(g.line).L("Style{0}").L("CharSpacing{0.000000}");
  d.L("ObjPriority{64}").L("ObjOffset{0.000000 0.000000 0.000000 0.000000}").L("T{0x48}").L("T{0x69}");
  d.L("CharSpacing{5.000000}").L("T{0x21}");
  // A paragraph with a line and no content. It has to survive reading, as the tests count five
  // paragraphs.
  d.L("Paragraph{1 0 0}").L(g.line);
  d.L("Paragraph{1 0 0}").L("Line{ 80.000000 0.000000  0  12.000000  -33.333333 -33.333333   0.000000 0.000000   1 "
                            "500.000000 500.000000  0 0.000000}");
  d.L("Style{1}").L("CharSpacing{0.000000}").L("ObjPriority{128}").L("GfxBox{}");
  d.L("Paragraph{1 0 0}").L("Line{ 80.000000 0.000000  0  12.000000  0.000000 0.000000   0.000000 0.000000   1 "
                            "800.000000 300.000000  0 0.000000}");
  d.L("Style{2}").L("ObjPriority{130}").L("Picture{}");
  d.L("Paragraph{1 0 0}").L("Line{ 80.000000 0.000000  0  12.000000  0.000000 0.000000   0.000000 0.000000   1 "
                            "300.000000 700.000000  0 0.000000}");
  d.L("Style{3}").L("ObjOffset{0.000000 0.000000 3.000000 4.000000}").L("GfxEllipse{}");
  // The picon head gives 2 by 1 pixels at 32 bits, so 2 * 1 * 4 = 8 bytes must follow.
  d.L("SEC_End{}").L(Stars(31)).L(Stars(31)).L("SEC_Picon{}").L("PiconData{ 0 2 1 32 8 }");
  d.Raw(std::string("\x01\x02\x03\xff\x04\x05\x06\x80", 8)).L("SEC_End{}").L(Stars(31));
  d.L(Stars(31)).L("SEC_EmbeddedGraphics{}");
  if (!g.picture.empty()) {
    char head[160];
    // The head gives the picture's byte count and its stamp in hex without leading zeros, which is
    // also how the tool prints the stamp.
    std::snprintf(head, sizeof head, "EmbeddedImageFile{ \"\"pic.png\"\" %zu 0x%llx}", g.picture.size(),
                  static_cast<unsigned long long>(g.stamp));
    // The bytes follow the head's line end directly. Their end can't be found by looking for a
    // line end, since a PNG holds CR LF in its own signature, so the count must be exact.
    d.L(head).Raw(g.picture);
  }
  d.L("SEC_End{}").L(Stars(31));
  return d.text;
}

struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Adds a runner for the tool's other commands to the compose fixture. Tool writes run.txt and
// runerr.txt, so it leaves the files of Compose alone, and it hands back the raw output, which
// Lines then picks apart.
class TitleDocTest : public ComposeTest {
 protected:
  ToolRun Tool(const std::string& args) {
    // The German locale is set here as well, so numbers in documents and reports have to come out
    // with a point in spite of it.
    const std::string cmd = "cd '" + dir_.string() + "' && LC_ALL=de_DE.UTF-8 '" + tool_.string() + "' " + args +
                            " > run.txt 2> runerr.txt";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Get("run.txt");
    r.err = Get("runerr.txt");
    return r;
  }
  // Makes a picture of one colour and returns its bytes. The file stays in the folder, so a test
  // that wants the document's own copy to be used must remove it.
  std::string Picture(const std::string& name, const std::string& colour, const std::string& size = "40x30") {
    EXPECT_EQ(Magick("convert -size " + size + " xc:" + colour + " " + name), "");
    return Get(name);
  }
  // Picks the lines whose first word is the head, in output order. The blank after it keeps
  // "layer" from also taking a line that starts with "layers".
  static std::vector<std::string> Lines(const std::string& out, const std::string& head) {
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(head + " ", 0) == 0 || line == head) found.push_back(line);
    return found;
  }
};

TEST_F(TitleDocTest, GoldenDocumentsReadPlainAndScrambledAndWriteBackTheSameBytes) {
  Golden g;
  g.picture = Picture("pic.png", "red");
  const std::string plain = GoldenText(g);
  // Makes sure that the two files really differ in the mark: plain text starts with an ASCII
  // letter, whose top bit is clear.
  ASSERT_EQ(static_cast<uint8_t>(Scrambled(plain)[0]) & 0x80, 0x80);
  Put("plain.pg", plain);
  Put("scrambled.pg", Scrambled(plain));
  // With the file gone, the picture's bytes can come from the document alone.
  std::remove((dir_ / "pic.png").c_str());
  const ToolRun a = Tool("title doc read plain.pg"), b = Tool("title doc read scrambled.pg");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
  const std::vector<std::string> values = Lines(a.out, "values");
  // One line per paragraph, the empty one included.
  ASSERT_EQ(values.size(), 5u) << a.out;
  EXPECT_EQ(values[0],
            "values 1 0 0 0 80.000000 20.000000 1 12.000000 0.000000 0.000000 0.000000 0.000000 0 10.000000 "
            "10.000000 0 0.000000");
  // Four paragraphs open with "Paragraph{1 0 0}" and are counted apart from the first one, so the
  // last has index 3.
  EXPECT_EQ(values[4].substr(0, 17), "values 1 1 3 0 80");
  EXPECT_EQ(Lines(a.out, "version"), std::vector<std::string>{"version 24"});
  EXPECT_EQ(Lines(a.out, "embedded"),
            std::vector<std::string>{"embedded \"pic.png\" " + std::to_string(g.picture.size()) + " 0x1d0000000000000"});
  EXPECT_EQ(Lines(a.out, "picon"), std::vector<std::string>{"picon 2 1"});
  EXPECT_EQ(Lines(a.out, "layer"), std::vector<std::string>{"layer 1 field Title isfield 1 valign 0 offset 0.000000"});
  // The dump undoes the scrambling and nothing else, so it must give back the plain bytes exactly.
  EXPECT_EQ(Tool("title doc dump scrambled.pg").out, plain);

  // Written back plain: the reader's forms again (our own reading of the bytes).
  ASSERT_EQ(Tool("title doc write scrambled.pg w1.pg --edit-mode 1").status, 0);
  const std::string w1 = Get("w1.pg");
  // Each line feed must follow a carriage return. The check stops at the picon section, because
  // the binary data from there on may hold a lone line feed.
  for (size_t at = w1.find('\n'); at != std::string::npos && at < w1.find("SEC_Picon"); at = w1.find('\n', at + 1))
    ASSERT_EQ(w1[at - 1], '\r') << "at " << at;
  // The list covers the sections in the writer's own spacing, which differs from the input in
  // places: the four-point texture loses the blank before its closing brace. The picon is not
  // copied but made anew at 64 by 48, so its size is 64 * 48 * 4 = 12288 bytes instead of the 8
  // read.
  for (const char* want :
       {"SEC_DocumentHeader{}\r\nDocType{ Bexcombe_Title_Document }\r\nDocVersion{24}\r\nSEC_End{}\r\n*************************\r\nSEC_PageInfo{}\r\n",
        "PageResolution{320 240 1.333333 }\r\n", "ExportFilename{\"\"out.png\"\"}\r\n", "PageTab{30.000000 2}\r\n",
        "SizeCur{60.000000 70.000000}\r\n", "SubscriptMode{2.000000}\r\n",
        "TextureColor{ Spread{ RGBP{255 0 0 0.000000} RGBP{0 0 255 1.000000} Rot{90} }   }\r\n",
        "TextureColor{ Circular{ RGBP{0 255 0 0.000000} Cen{0.500000 0.250000} }   }\r\n",
        "TextureColor{ Image{\"\"pic.png\"\"}   }\r\n", "TextureColor{ Fourpoint{ RGBP{1 2 3 0.000000} RGBP{4 5 6 1.000000}}   }\r\n",
        "\r\n\r\n*******************************\r\nLayer{ 100.000000 900.000000 133.333333 1200.000000  0 1  0.000000}\r\n",
        "FieldIDName{\"\"Title\"\"}\r\nDefaultTextFieldStyle{0}\r\nParagraph{0 0 0}\r\n",
        "Style{0}\r\nCharSpacing{0.000000}\r\nObjPriority{64}\r\nObjOffset{0.000000 0.000000 0.000000 0.000000}\r\nT{0x48}\r\nT{0x69}\r\nCharSpacing{5.000000}\r\nT{0x21}\r\n",
        "Style{2}\r\nObjPriority{130}\r\nPicture{}\r\n", "ObjOffset{0.000000 0.000000 3.000000 4.000000}\r\nGfxEllipse{}\r\n",
        "SEC_Picon{}\r\nPiconData{ 0 64 48 32 12288 }\r\n"})
    EXPECT_NE(w1.find(want), std::string::npos) << want;
  // The embedded bytes and the stamp must come through unchanged, although the picture is no
  // longer on disk.
  EXPECT_NE(w1.find("EmbeddedImageFile{ \"\"pic.png\"\" " + std::to_string(g.picture.size()) + " 0x1d0000000000000}\r\n" +
                    g.picture + "\r\n"),
            std::string::npos);
  // An export image is written just on request, and this write did not ask for one.
  EXPECT_EQ(w1.find("SEC_EmbeddedExportFile"), std::string::npos);
  // A write of that read gives the same bytes, scrambled or not.
  ASSERT_EQ(Tool("title doc write w1.pg w2.pg --edit-mode 1").status, 0);
  // Compared with the first write and not with the golden text, since the writer's spacing and
  // picon differ from the input. From the first write on, the bytes must stay the same.
  EXPECT_EQ(Get("w2.pg"), w1);
  ASSERT_EQ(Tool("title doc write w1.pg w3.pg").status, 0);
  // Without the edit mode the same document is written scrambled, checked against the test's own
  // scrambler.
  EXPECT_EQ(Get("w3.pg"), Scrambled(w1));
}

TEST_F(TitleDocTest, OlderVersionsReadByTheirLineLayouts) {
  // The same line in each version's order; value 12 (metrics mode) is 5.
  struct Case {
    // The values differ from one another so that one read into the wrong place shows. Version 17
    // keeps 80.5 and 20.5 as its 11th and 14th values, yet they come out first and second. Up to
    // version 21 the 3.5 and 4.5 and the flag before 10.5 read as 0; from 22 on they are kept.
    std::string version, line, want;
  } cases[] = {
      {"DocVersion{17}", "Line{ 1 12.5 3.5 4.5 9.5 1 10.5 11.5 0 0 80.5 0 0 20.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 0.000000 0.000000 0.000000 0.000000 0 10.500000 11.500000 0 "
       "9.500000"},
      {"DocVersion{19}", "Line{ 80.5 20.5 1 12.5 3.5 4.5 9.5 7.5 8.5 0 10.5 11.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 0.000000 0.000000 7.500000 8.500000 0 10.500000 11.500000 0 "
       "9.500000"},
      {"", "Line{ 80.5 20.5 1 12.5 3.5 4.5 9.5 7.5 8.5 1 10.5 11.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 0.000000 0.000000 7.500000 8.500000 0 10.500000 11.500000 0 "
       "9.500000"},
      {"DocVersion{21}", "Line{ 80.5 20.5 1 12.5 3.5 4.5 7.5 8.5 1 10.5 11.5 5 9.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 0.000000 0.000000 7.500000 8.500000 0 10.500000 11.500000 5 "
       "9.500000"},
      {"DocVersion{22}", "Line{ 80.5 20.5 1 12.5 3.5 4.5 7.5 8.5 1 10.5 11.5 5 9.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 3.500000 4.500000 7.500000 8.500000 1 10.500000 11.500000 5 "
       "9.500000"},
      {"DocVersion{23}", "Line{ 80.5 20.5 1 12.5 3.5 4.5 7.5 8.5 1 10.5 11.5 5 9.5}",
       "values 1 0 0 0 80.500000 20.500000 1 12.500000 3.500000 4.500000 7.500000 8.500000 1 10.500000 11.500000 5 "
       "9.500000"},
  };
  for (const Case& c : cases) {
    Golden g;
    g.version = c.version;
    // The first two paragraphs get the old layout; the other three keep their version 24 lines.
    // These must still not make the read fail, but just the first paragraph's values are compared.
    g.line = c.line;
    std::string text = GoldenText(g);
    // Before 20 the Layer line carries no word wrap, before 23 no vertical offset.
    const std::string layer = "Layer{ 100.000000 900.000000 133.333333 1200.000000  0 1  0.000000}";
    // "DocVersion{" is 11 characters long, and stoi stops at the brace, so "DocVersion{17}" gives
    // 17. A document without a version line is reported as -1 and so falls under the oldest layer
    // form below.
    const int v = c.version.empty() ? -1 : std::stoi(c.version.substr(11));
    // Five numbers before version 20, six up to 22, and the full seven from 23 on.
    const std::string older = v < 20 ? "Layer{ 100 900 133.333333 1200 0}" : v < 23 ? "Layer{ 100 900 133.333333 1200 0 1}" : layer;
    text.replace(text.find(layer), layer.size(), older);
    Put("v.pg", text);
    const ToolRun r = Tool("title doc read v.pg");
    ASSERT_EQ(r.status, 0) << c.version << r.err;
    const std::vector<std::string> values = Lines(r.out, "values");
    ASSERT_FALSE(values.empty()) << c.version;
    EXPECT_EQ(values[0], c.want) << c.version;
    EXPECT_EQ(Lines(r.out, "version"), std::vector<std::string>{"version " + std::to_string(v)});
    // A layer line read by the wrong layout could lose the layer, so its count is checked as well.
    EXPECT_EQ(Lines(r.out, "layer").size(), 1u) << c.version;
  }
}

TEST_F(TitleDocTest, NewDocumentsSaveComposePagesAndScrambleUnlessInEditMode) {
  // The same steps go to doc new and to compose, so that the composed result can serve as the
  // reference. The shell passes the backslash and the n on as they are, and the tool turns them
  // into a line break.
  const std::string steps = "320 240 --text 'Hi\\nyo' --box 100,500,200,150,0,255,0";
  const ToolRun plain = Tool("title doc new p.pg " + steps + " --edit-mode 1");
  const ToolRun scrambled = Tool("title doc new s.pg " + steps);
  const ToolRun composed = Tool("title compose c.png " + steps);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // Saving a document prints the same report as composing it, with or without scrambling.
  EXPECT_EQ(plain.out, composed.out);
  EXPECT_EQ(scrambled.out, composed.out);
  EXPECT_EQ(Get("p.pg").substr(0, 20), "SEC_DocumentHeader{}");
  EXPECT_EQ(Get("s.pg"), Scrambled(Get("p.pg")));
  // The dump of the scrambled file must equal the file written plain.
  EXPECT_EQ(Tool("title doc dump s.pg").out, Get("p.pg"));
  // Read back at the editor's own 640 x 480, the page keeps its 320 x 240 geometry.
  const ToolRun read = Tool("title doc read s.pg");
  EXPECT_EQ(Lines(read.out, "line"), Lines(composed.out, "line"));
  // Just the first 45 characters of the page line are compared; what follows is left out of the
  // check.
  EXPECT_EQ(Lines(read.out, "page")[0].substr(0, 45), Lines(composed.out, "page")[0].substr(0, 45));
  // The picon and no export image; with --export the page PNG rides along.
  ASSERT_EQ(Tool("title doc picon s.pg picon.png").status, 0);
  EXPECT_EQ(Magick("identify -format '%w %h' picon.png"), "64 48");
  // This document was made without --export, so there is no image to take out, and that is an
  // error for the command.
  EXPECT_EQ(Tool("title doc export-image s.pg e.png").status, 1);
  ASSERT_EQ(Tool("title doc new x.pg " + steps + " --export").status, 0);
  const ToolRun withExport = Tool("title doc read x.pg");
  ASSERT_EQ(Lines(withExport.out, "export").size(), 1u) << withExport.out;
  ASSERT_EQ(Tool("title doc export-image x.pg e.png").status, 0);
  // compare prints the number of differing pixels on stderr, hence the redirection. It exits with
  // 1 when the pictures differ, which Magick turns into an empty string, so "0" means equal in
  // each pixel.
  EXPECT_EQ(Magick("compare -metric AE e.png c.png null: 2>&1"), "0");
  // The message goes to standard output and comes with status 1.
  EXPECT_EQ(Tool("title doc read missing.pg").out, "cannot open\n");
  EXPECT_EQ(Tool("title doc read missing.pg").status, 1);
  EXPECT_EQ(Tool("title page missing.pg out.png").status, 1);
}

// Packets of a run-length TGA: (run?, count) per packet of the file.
std::vector<std::pair<bool, int>> Packets(const std::string& tga, int bpp, int width, int rows) {
  std::vector<std::pair<bool, int>> packets;
  // The TGA header takes 18 bytes, and the packets follow at once when the file has no id text and
  // no colour map.
  size_t at = 18;
  // The rows are walked one by one, so the result is right only if each row ends with its own
  // packet, which the encoder keeps to. A file cut short ends the inner loop early.
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < width && at < tga.size();) {
      // The top bit marks a run, and the low seven bits hold the count less one: 0xFB is a run of
      // 0x7B + 1 = 124 pixels.
      const uint8_t h = static_cast<uint8_t>(tga[at++]);
      const int n = (h & 0x7F) + 1;
      packets.push_back({(h & 0x80) != 0, n});
      // A run stores its pixel once, a raw packet stores each of its n pixels.
      at += (h & 0x80) ? bpp : static_cast<size_t>(bpp) * n;
      x += n;
    }
  }
  return packets;
}

TEST_F(TitleDocTest, ExportsMatchTheComposedPageInEveryFormat) {
  const std::string steps = "300 200 --text 'Ab' --box 700,500,200,150,0,255,0";
  ASSERT_EQ(Tool("title doc new p.pg " + steps).status, 0);
  ASSERT_EQ(Tool("title compose c.png " + steps).status, 0);
  // The reference for the formats that are compared without alpha.
  Magick("convert c.png -alpha off c3.png");
  const ToolRun png = Tool("title page p.pg e.png");
  EXPECT_EQ(png.out, "size 300 200 format 0 alpha 1\n");
  // The PNG must carry a text chunk. pngcheck -t prints its keyword and then, indented on the next
  // line, its text.
  EXPECT_NE(Magick("pngcheck -t e.png").find("Vorsel CG:\n    Vorsel CG"), std::string::npos);
  EXPECT_EQ(Magick("compare -metric AE e.png c.png null: 2>&1"), "0");
  EXPECT_EQ(Tool("title page p.pg e32.tga --format 1").out, "size 300 200 format 1 alpha 1\n");
  EXPECT_EQ(Tool("title page p.pg e24.tga --format 11").out, "size 300 200 format 11 alpha 1\n");
  // The TGA stores its rows bottom up, so it is turned before it is compared.
  EXPECT_EQ(Magick("convert e32.tga -auto-orient t32.png && compare -metric AE t32.png c.png null: 2>&1"), "0");
  EXPECT_EQ(Magick("convert e24.tga -auto-orient t24.png && compare -metric AE t24.png c3.png null: 2>&1"), "0");
  const std::string t32 = Get("e32.tga");
  ASSERT_GE(t32.size(), 18u);
  // The whole 18-byte header, with an explicit length because of its zero bytes. Type 0x0a is
  // run-length true colour, 0x2c + 0x01 * 256 is the width 300, 0xc8 the height 200, then come 32
  // bits per pixel and 8 alpha bits.
  EXPECT_EQ(t32.substr(0, 18), std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0\x2c\x01\xc8\0\x20\x08", 18));
  EXPECT_EQ(static_cast<uint8_t>(Get("e24.tga")[16]), 24);
  EXPECT_EQ(static_cast<uint8_t>(Get("e24.tga")[17]), 0);
  // The bottom row (first in the file) is empty: runs of 124, 124 and 52.
  const auto packets = Packets(t32, 4, 300, 200);
  // 124 + 124 + 52 is 300, one full row, so a run stops at the end of its row even when the next
  // row begins with the same colour.
  ASSERT_GE(packets.size(), 3u);
  EXPECT_EQ(packets[0], std::make_pair(true, 124));
  EXPECT_EQ(packets[1], std::make_pair(true, 124));
  EXPECT_EQ(packets[2], std::make_pair(true, 52));
  // Format numbers with the name that identify gives for the file. Formats 3 and 12 both give a
  // BMP.
  struct Format {
    int code;
    const char* magick;
  } formats[] = {{3, "BMP3"}, {12, "BMP3"}, {5, "TIFF"}, {6, "PCX"}};
  for (const Format& f : formats) {
    // The extension names no format, so identify has to go by the file's contents.
    const std::string out = "e" + std::to_string(f.code) + ".img";
    Tool("title page p.pg " + out + " --format " + std::to_string(f.code));
    EXPECT_EQ(Magick(std::string("identify -format '%m %w %h' ") + out), std::string(f.magick) + " 300 200");
    EXPECT_EQ(Magick("compare -metric AE " + out + " c3.png null: 2>&1"), "0") << f.code;
  }
  Tool("title page p.pg e.jpg --format 4");
  EXPECT_EQ(Magick("identify -format '%m %w %h' e.jpg"), "JPEG 300 200");
  // JPEG loses detail, so the test asks for a signal-to-noise ratio of at least 35 dB instead of
  // equal pixels. compare exits with 1 on pictures that differ, and the closing true keeps Magick
  // from dropping the text.
  EXPECT_GE(std::stod(Magick("{ compare -metric PSNR e.jpg c3.png null: 2>&1; true; }")), 35.0);
  EXPECT_EQ(Tool("title page p.pg none.img --format 2").out, "size 300 200 format 2 alpha 1\n");
  // Format 2 reports the size like the others but writes no file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.img"));
  // Rolls: a multiple of 16 rows, TGA and BMP alike (both bottom-up).
  ASSERT_EQ(Tool("title doc new r.pg 300 200 --type roll --text 'a\\nb\\nc\\nd\\ne\\nf\\ng\\nh\\ni\\nj'").status, 0);
  const ToolRun roll = Tool("title page r.pg r.tga --format 11");
  int w = 0, h = 0;
  // The height is worked out by the tool, so it is taken from the report and then checked: ten
  // lines must exceed the page's 200 rows.
  ASSERT_EQ(std::sscanf(roll.out.c_str(), "size %d %d", &w, &h), 2);
  EXPECT_EQ(w, 300);
  EXPECT_GT(h, 200);
  EXPECT_EQ(h % 16, 0);
  Tool("title page r.pg r.bmp --format 3");
  EXPECT_EQ(Magick("convert r.tga -auto-orient rt.png && compare -metric AE r.bmp rt.png null: 2>&1"), "0");
  // Crawls: a multiple of 16 wide, an even number of rows, the same in PNG and TGA.
  ASSERT_EQ(Tool("title doc new cr.pg 300 200 --type crawl --text 'a crawl that runs past the page edge'").status, 0);
  const ToolRun crawl = Tool("title page cr.pg cr.png");
  ASSERT_EQ(std::sscanf(crawl.out.c_str(), "size %d %d", &w, &h), 2);
  // The text is longer than the page is wide, so the picture has to grow past 300.
  EXPECT_GT(w, 300);
  EXPECT_EQ(w % 16, 0);
  EXPECT_EQ(h % 2, 0);
  // The reported size must be the size of the file itself.
  EXPECT_EQ(Magick("identify -format '%w %h' cr.png"), std::to_string(w) + " " + std::to_string(h));
  Tool("title page cr.pg cr.tga --format 1");
  EXPECT_EQ(Magick("convert cr.tga -auto-orient ct.png && compare -metric AE ct.png cr.png null: 2>&1"), "0");
}

TEST_F(TitleDocTest, StyleFilesCarryOneStyleAndItsSample) {
  // Colour and size are given so that the style can be told apart by these values when it is read
  // back.
  ASSERT_EQ(Tool("title doc new s.pg 320 240 --colour 10,20,30 --size 80 --text Hi").status, 0);
  ASSERT_EQ(Tool("title style write s.pg st.ebt").status, 0);
  const std::string ebt = Get("st.ebt");
  ASSERT_FALSE(ebt.empty());
  EXPECT_EQ(static_cast<uint8_t>(ebt[0]) & 0x80, 0x80);
  const std::string plain = Tool("title doc dump st.ebt").out;
  const size_t header = plain.find("SEC_DocumentHeader{}"), styles = plain.find("SEC_StyleList{}"),
               picon = plain.find("SEC_Picon{}");
  // The sections must come in this order. A missing section is found at npos, the largest value,
  // so a missing picon would pass as the last one; that is why it is checked on its own.
  EXPECT_TRUE(header == 0 && styles > header && picon > styles && picon != std::string::npos);
  EXPECT_EQ(plain.find("SEC_PageInfo"), std::string::npos);
  EXPECT_EQ(plain.find("SEC_LayerList"), std::string::npos);
  EXPECT_NE(plain.find("BeginStyle{0}"), std::string::npos);
  // Together with the line before, this shows that exactly one style is in the file and is
  // numbered 0.
  EXPECT_EQ(plain.find("BeginStyle{1}"), std::string::npos);
  const ToolRun r = Tool("title style read st.ebt");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("style type 0 face \"Arial\" size 80.000000 80.000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("colour 10,20,30"), std::string::npos) << r.out;
  // A style's sample is 80 by 72, not the 64 by 48 of a page's picon.
  EXPECT_EQ(Lines(r.out, "picon"), std::vector<std::string>{"picon 80 72"});
  EXPECT_EQ(Tool("title style read none.ebt").out, "cannot open\n");
}

TEST_F(TitleDocTest, LargePagesOpenedInTheSmallEditorExportWhole) {
  // The page is far larger than the 640 by 480 the editor opens with, so an export limited to the
  // editor's size would cut it off or scale it. The composed picture is made at full size for
  // comparison.
  const std::string steps = "1920 1080 --text Big --box 1500,800,200,150,0,255,0";
  ASSERT_EQ(Tool("title doc new big.pg " + steps).status, 0);
  ASSERT_EQ(Tool("title compose c.png " + steps).status, 0);
  EXPECT_EQ(Tool("title page big.pg e.png").out, "size 1920 1080 format 0 alpha 1\n");
  EXPECT_EQ(Magick("compare -metric AE e.png c.png null: 2>&1"), "0");
}

TEST(TitleDocLoad, AFileThatCannotBeReadKeepsPageAndStyles) {
  // The tables and both caches are set up before the editor is built, and they are torn down after
  // it is gone.
  Tables_Init();
  GlyphCache()->Init();
  PageRenderCache()->Init();
  {
    // The editor lives in its own block so that its destructor runs before the caches are emptied
    // below.
    CGEditor editor(0, 640, 480, 640.0 / 480, 1.0, 1.0);
    editor.InsertCharAtCursor('A');
    const int32_t styles = editor.Styles()->Count();
    // The character and its style are remembered by address. After the failed loads the same
    // addresses must still be there, which a page that was cleared and rebuilt would hardly give.
    const CGChar* c = editor.CurrentLayer()->GetParagraph(0, 0)->chars.ItemAt(0);
    ASSERT_NE(c, nullptr);
    const CGStyle* style = c->style;
    EXPECT_EQ(editor.LoadPage("/nonexistent/page.pg"), 0);
    // A folder is the second way to fail: the path exists, yet there is no document to read from
    // it.
    EXPECT_EQ(editor.LoadPage("/"), 0);
    EXPECT_EQ(editor.Styles()->Count(), styles);
    EXPECT_EQ(editor.CurrentLayer()->GetParagraph(0, 0)->chars.ItemAt(0), c);
    EXPECT_EQ(c->style, style);
    // Lays the kept page out once more, so a page left half torn down by the failed loads would
    // show up here.
    editor.Relayout();
  }
  PageRenderCache()->Flush();
  FontCache()->Clear();
  Tables_Free();
}

TEST(TitleTga, RowsCodeRunsAndRawPacketsOfAtMost124) {
  // Encodes one row and lists its packets as run flag and pixel count. A source pixel takes four
  // bytes here whatever bpp is; bpp sets how many bytes each pixel takes in the output.
  auto packets = [](const std::vector<uint32_t>& row, int bpp) {
    std::string out;
    TitlePictureIO::EncodeTgaRow(reinterpret_cast<const uint8_t*>(row.data()), static_cast<int32_t>(row.size()), bpp,
                                 &out);
    std::vector<std::pair<bool, int>> p;
    size_t at = 0;
    while (at < out.size()) {
      const uint8_t h = static_cast<uint8_t>(out[at++]);
      p.push_back({(h & 0x80) != 0, (h & 0x7F) + 1});
      at += (h & 0x80) ? bpp : static_cast<size_t>(bpp) * ((h & 0x7F) + 1);
    }
    // The packets must end exactly at the end of the output, with no byte missing or left over.
    EXPECT_EQ(at, out.size());
    return p;
  };
  using P = std::vector<std::pair<bool, int>>;
  // 300 equal pixels split into 124 + 124 + 52, since no packet may exceed 124.
  EXPECT_EQ(packets(std::vector<uint32_t>(300, 0x11223344), 4), (P{{true, 124}, {true, 124}, {true, 52}}));
  std::vector<uint32_t> distinct(300);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint32_t>(i);
  EXPECT_EQ(packets(distinct, 3), (P{{false, 124}, {false, 124}, {false, 52}}));
  // Two equal pixels are enough for a run, and the single one left over goes into a raw packet.
  EXPECT_EQ(packets({7, 7, 9}, 4), (P{{true, 2}, {false, 1}}));
  // Alpha counts in 24-bit rows too: equal colours of different alpha are no run.
  EXPECT_EQ(packets({0x00FFFFFF, 0xFFFFFFFF}, 3), (P{{false, 2}}));
}

TEST_F(TitleDocTest, PicturesTravelInTheDocument) {
  Picture("pic.png", "red");
  // Both boxes use the same file, which gives two styles with one picture between them.
  const std::string steps =
      "320 240 --picture pic.png,300,300,200,150 --picture pic.png,800,300,100,100";
  // Composed while the red file is on disk, as the reference for the pages opened later without
  // it.
  ASSERT_EQ(Tool("title compose red.png " + steps).status, 0);
  ASSERT_EQ(Tool("title doc new p.pg " + steps + " --edit-mode 1").status, 0);
  const std::string doc = Get("p.pg");
  size_t blocks = 0;
  // Searching on from at + 1 finds each further block head, so the loop counts them all.
  for (size_t at = doc.find("EmbeddedImageFile{"); at != std::string::npos; at = doc.find("EmbeddedImageFile{", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 1u) << "one picture in two styles is embedded once";
  std::remove((dir_ / "pic.png").c_str());
  // The page has to open and draw with the picture file gone, from the embedded bytes alone.
  ASSERT_EQ(Tool("title page p.pg gone.png").status, 0);
  EXPECT_EQ(Magick("compare -metric AE gone.png red.png null: 2>&1"), "0");
  // A newer file on disk replaces the embedded bytes; an older one does not.
  Picture("pic.png", "blue");
  ASSERT_EQ(Tool("title compose blue.png " + steps).status, 0);
  // Setting the file's time decides its age without waiting. Magick runs whatever shell command it
  // is given, touch included.
  Magick("touch -d '2000-01-01' pic.png");
  Tool("title page p.pg old.png");
  EXPECT_EQ(Magick("compare -metric AE old.png red.png null: 2>&1"), "0");
  Magick("touch -d '2100-01-01' pic.png");
  Tool("title page p.pg new.png");
  // The file dated 2100 is newer than the stamp in the document, so the page shows the blue
  // picture from disk.
  EXPECT_EQ(Magick("compare -metric AE new.png blue.png null: 2>&1"), "0");
}

TEST_F(TitleDocTest, DocumentsNameNoFilesOutsideTheirFolders) {
  // A picture outside the document's folder, newer than the stamp 0: the
  // embedded bytes stay, and a name nothing embeds is not opened.
  plvtest::TempFolder elsewhere("plv_doc_elsewhere");
  const std::string outside = (elsewhere.path() / "x.png").string();
  Magick("convert -size 40x30 xc:blue '" + outside + "'");
  Golden g;
  g.picture = Picture("pic.png", "red");
  std::string text = GoldenText(g);
  // Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
  // the searched text could not loop for ever.
  auto swap = [&text](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  // Puts the outside path in the style's name, its image texture and the embedded block alike.
  // With the stamp at 0 the file on disk counts as newer, so only its place can keep it from being
  // used.
  swap("pic.png", outside);
  swap("0x1d0000000000000", "0x0");
  Put("d.pg", text);
  std::remove((dir_ / "pic.png").c_str());
  const ToolRun r = Tool("title doc read d.pg");
  // The size listed must still be that of the red picture from the document, not that of the blue
  // file outside.
  EXPECT_EQ(Lines(r.out, "embedded"),
            std::vector<std::string>{"embedded \"" + outside + "\" " + std::to_string(g.picture.size()) + " 0x0"});
  // Named only by a style, with no bytes: never read from the disk.
  std::string bare = GoldenText(Golden{});
  for (size_t at = bare.find("pic.png"); at != std::string::npos; at = bare.find("pic.png", at + outside.size()))
    bare.replace(at, 7, outside);
  Put("bare.pg", bare);
  Tool("title doc write bare.pg bare2.pg --edit-mode 1");
  // The writer embeds the bytes of pictures it has, so a document without an embedded block shows
  // that the outside file was not read.
  EXPECT_EQ(Get("bare2.pg").find("EmbeddedImageFile"), std::string::npos);
}

TEST_F(TitleDocTest, HostileDocumentsReadWithinTheirBounds) {
  Golden g;
  const std::string base = GoldenText(g);
  // Each case swaps one piece of a good document for a bad one. The picon cases claim more pixels
  // than the 8 bytes present: 100000 * 100000 * 4 is also far past 32 bits, while 64 * 48 * 4 =
  // 12288 is a size that agrees with itself but not with the data.
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"picon sizes lie", "PiconData{ 0 2 1 32 8 }", "PiconData{ 0 100000 100000 32 8 }"},
      {"picon past end", "PiconData{ 0 2 1 32 8 }", "PiconData{ 0 64 48 32 12288 }"},
      {"style number past the table", "BeginStyle{1}", "BeginStyle{5000}"},
      {"style naming no style", "Style{1}", "Style{1999}"},
      {"negative style", "Style{0}", "Style{-7}"},
      {"numbers not finite", "Line{ 80.000000", "Line{ nan"},
      {"infinite size", "SizeCur{60.000000 70.000000}", "SizeCur{1e999 inf}"},
      {"long name", "FieldIDName{\"\"Title\"\"}", "FieldIDName{\"\"" + std::string(3000, 'x') + "\"\"}"},
      {"long face", "FontGraphicName{\"\"\"\"}", "FontGraphicName{\"\"" + std::string(400, '\xc3') + "\"\"}"},
      {"many points", "RGBP{255 0 0 0.000000}", std::string(30 * 24, ' ') + "RGBP{1 1 1 0.5}"},
      {"cut short", "SEC_LayerList{}", "SEC_LayerList{}\r\nLayer{ 1 2"},
  };
  for (const Case& c : cases) {
    std::string text = base;
    const size_t at = text.find(c.from);
    // A case whose text is no longer in the golden document must fail here; otherwise it would
    // test the unchanged document.
    ASSERT_NE(at, std::string::npos) << c.name;
    text.replace(at, c.from.size(), c.to);
    // Ends the file right after "Layer{ 1 2", ten characters, in the middle of a line and with no
    // line end or section end after it.
    if (std::string(c.name) == "cut short") text = text.substr(0, text.find("Layer{ 1 2") + 10);
    // Starts again from the base text and puts 30 points in place of the first one, which is 23
    // characters long with its leading blank. With the blue point that follows, the spread has 31.
    if (std::string(c.name) == "many points") {
      std::string points;
      for (int i = 0; i < 30; ++i) points += " RGBP{1 1 1 0.5}";
      text = base;
      text.replace(text.find(" RGBP{255 0 0 0.000000}"), 23, points);
    }
    Put("h.pg", text);
    // A bad value must not make the read fail, and what was read must also be fit to be written
    // again.
    const ToolRun r = Tool("title doc read h.pg");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Tool("title doc write h.pg h2.pg --edit-mode 1").status, 0) << c.name;
  }
  // Embedded sizes that lie drop their block.
  std::string lying = base;
  // The section head with its line end is 24 characters long. Behind it go two blocks, one with a
  // negative size and one claiming far more bytes than the file holds.
  lying.replace(lying.find("SEC_EmbeddedGraphics{}\r\n"), 24,
                "SEC_EmbeddedGraphics{}\r\nEmbeddedImageFile{ \"\"a.png\"\" -5 0x0}\r\n\r\n"
                "EmbeddedImageFile{ \"\"b.png\"\" 999999999 0x0}\r\nxx\r\n");
  Put("l.pg", lying);
  const ToolRun r = Tool("title doc read l.pg");
  EXPECT_EQ(r.status, 0);
  // Neither block may be listed, and the rest of the document still reads with status 0.
  EXPECT_TRUE(Lines(r.out, "embedded").empty()) << r.out;
}

}  // namespace
