// plvtool title compose from the tests: runs it in a folder, parses what it
// prints and reads the picture's alpha back through ImageMagick.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace composetest {

// One "item" line of the output, filled in the order the fields are printed. The two character
// codes are printed as U+ and hex digits and kept here as numbers.
struct Item {
  int layer, paragraph, line, character;
  uint32_t code, draw;
  int glyph;
  double x, y, box[4];
};

// One "line" line of the output. Layer, paragraph and line number come first without labels, the
// other values each follow a label.
struct Line {
  int layer, paragraph, line;
  double baseline, start, width, ascent, descent;
  int first, last;
};

// One "layer" line of the output. The field name is free text and may hold spaces, so Compose cuts
// it out separately.
struct Layer {
  int index;
  std::string field;
  int isField, valign;
  double offset;
};

// What one Compose run gave. The defaults stand when the tool prints nothing, so a test should
// check status before it trusts the zeros. The caret holds four points as x, y pairs: point i is
// at 2 * i and 2 * i + 1.
struct Output {
  int status = -1;
  double units[2] = {}, extents[4] = {};
  std::vector<Layer> layers;
  std::vector<Line> lines;
  std::vector<Item> items;
  double caret[8] = {};
  int caretLeft = 0;
  std::string err;
};

// Fixture for tests that compose a picture and then measure it. Compose runs the tool in the
// test's folder and parses its report, and the ImageMagick helpers read the picture files from
// that same folder.
class ComposeTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    tool_ = std::filesystem::path(PLV_BINARY_DIR) / "bin/plvtool";
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
  }

  // `env` goes before the tool (e.g. "env -u LC_ALL LC_CTYPE=he_IL.UTF-8").
  Output Compose(const std::string& args, const std::string& env = "LC_ALL=de_DE.UTF-8") {
    // The environment text stands directly before the tool, so it can be plain assignments or a
    // whole env command. It reaches the child process alone; the parsing below uses the test's own
    // locale.
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " '" + tool_.string() + "' title compose " +
                            args + " > out.txt 2> err.txt";
    const int status = std::system(cmd.c_str());
    Output o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.err = Get("err.txt");
    std::istringstream in(Get("out.txt"));
    std::string line;
    // Each line is handled by its first word, and lines with other heads are ignored. The string k
    // swallows the labels between the values.
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::string head, k;
      w >> head;
      if (head == "page") {
        // The page size is read just to step over it; Output does not keep it.
        int pw, ph;
        w >> pw >> ph >> k >> o.units[0] >> o.units[1] >> k >> o.extents[0] >> o.extents[1] >> o.extents[2] >>
            o.extents[3];
      } else if (head == "layer") {
        Layer l{};
        w >> l.index >> k;
        std::string rest;
        std::getline(w, rest);
        // The last " isfield " ends the name, so a name with spaces or even that word survives.
        // For " Title isfield 1" it is found at 6, and five characters from index 1 give "Title".
        const size_t at = rest.rfind(" isfield ");
        l.field = rest.substr(1, at - 1);
        std::istringstream r(rest.substr(at));
        r >> k >> l.isField >> k >> l.valign >> k >> l.offset;
        o.layers.push_back(l);
      } else if (head == "line") {
        Line l{};
        w >> l.layer >> l.paragraph >> l.line >> k >> l.baseline >> k >> l.start >> k >> l.width >> k >> l.ascent >>
            k >> l.descent >> k >> l.first >> k >> l.last;
        o.lines.push_back(l);
      } else if (head == "item") {
        Item it{};
        std::string code, draw;
        w >> it.layer >> it.paragraph >> it.line >> k >> it.character >> k >> code >> k >> draw >> k >> it.glyph >> k >>
            it.x >> k >> it.y >> k >> it.box[0] >> it.box[1] >> it.box[2] >> it.box[3];
        // Skips the "U+" and reads the rest as hex, so "U+0041" gives 65. A line without the code
        // throws here, which fails the test.
        it.code = static_cast<uint32_t>(std::stoul(code.substr(2), nullptr, 16));
        it.draw = static_cast<uint32_t>(std::stoul(draw.substr(2), nullptr, 16));
        o.items.push_back(it);
      } else if (head == "caret") {
        for (int i = 0; i < 4; ++i) {
          std::string pair;
          w >> pair;
          // Each point is one word such as "12.5,40.0", split at its comma.
          const size_t comma = pair.find(',');
          o.caret[2 * i] = std::stod(pair.substr(0, comma));
          o.caret[2 * i + 1] = std::stod(pair.substr(comma + 1));
        }
        w >> k >> o.caretLeft;
      }
    }
    return o;
  }

  // ImageMagick's answer for the picture.
  std::string Magick(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && " + args + " > magick.txt 2>&1";
    // Returns an empty string for a failed command as well as for a silent one. The text includes
    // what the last command writes to stderr, where compare puts its result.
    if (std::system(cmd.c_str()) != 0) return "";
    std::string s = Get("magick.txt");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // The ink box (x, y, w, h) of the picture's alpha, by identify; false when it has none.
  bool InkBox(const std::string& png, int box[4], const std::string& crop = "") {
    // The %@ format prints the bounding box as WxH+X+Y, so the size is scanned into box[2] and
    // box[3] before the position: "40x30+5+6" gives 5, 6, 40, 30.
    const std::string s =
        Magick("convert " + png + " -alpha extract " + crop + " -format '%@' info:");
    return std::sscanf(s.c_str(), "%dx%d+%d+%d", &box[2], &box[3], &box[0], &box[1]) == 4 && box[2] > 0 &&
           box[3] > 0;
  }
  // The alpha channel as bytes, row by row.
  std::vector<uint8_t> Alpha(const std::string& png, int* w, int* h) {
    const std::string size = Magick("identify -format '%w %h' " + png);
    if (std::sscanf(size.c_str(), "%d %d", w, h) != 2) return {};
    // Raw gray output has no header and one byte per pixel at depth 8, so pixel x, y is at y * w +
    // x. That is why the size is asked for first.
    Magick("convert " + png + " -alpha extract -depth 8 gray:alpha.raw");
    const std::string bytes = Get("alpha.raw");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  // The pixel's "R,G,B,A" (0..255 each).
  std::string PixelAt(const std::string& png, int x, int y) {
    // int() cuts the fraction off, so a channel at exactly one half gives 127, not 128.
    return Magick("convert " + png + " -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                  "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)],%[fx:int(255*p{" +
                  std::to_string(x) + "," + std::to_string(y) + "}.b)],%[fx:int(255*p{" + std::to_string(x) + "," +
                  std::to_string(y) + "}.a)]' info:");
  }

  std::filesystem::path tool_;
};

}  // namespace composetest
