// plvtool title shapeline TEXT [--face F] [--size S] [--weight W] [--italic] [--ratio R] [--spacing L]
//     [--widths W1,W2,...] [--wrap 0|1] [--keyboard K]
// One character per UTF-16 unit of TEXT (UTF-8, "\uXXXX" taken), shaped as
// one paragraph: each visual glyph, each character's extent, then the line
// count and the unbroken line's width.
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGLineShaper.h"
#include "titleengine/graphics/EngineConfig.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Shapes a text as one paragraph with the title engine and prints the resulting numbers; nothing
// is drawn. The arguments are read in one pass, and a number that does not parse as a whole ends
// the command with the usage text. The single TEXT becomes UTF-16 units, each pushed into the
// shaper with the same face, size, weight and spacing, and one call then shapes them together.
// Glyphs, extents and totals are printed from what that call leaves behind.
bool ParseDouble(const std::string& s, double* out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The parse must reach the end of the string: "12" passes, while "12px" stops at the "p" and is
  // refused, although *out already holds 12 by then.
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseInt(const std::string& s, int32_t* out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string Fixed6(double v) {
  char text[64];
  // 1e9 gives "1000000000.000000". A value too long for the buffer, such as 1e60 with 61 digits,
  // the point and six decimals, comes back as "nan".
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("nan");
}

// UTF-16 of the text with each "\uXXXX" taken as that unit.
bool Units(const std::string& text, std::u16string* out) {
  std::string plain;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "\\u") == 0) {
      uint32_t v = 0;
      if (i + 6 > text.size()) return false;
      const auto r = std::from_chars(text.data() + i + 2, text.data() + i + 6, v, 16);
      if (r.ec != std::errc() || r.ptr != text.data() + i + 6) return false;
      *out += Utf8ToUtf16(plain);
      plain.clear();
      out->push_back(static_cast<char16_t>(v));
      i += 6;
      continue;
    }
    // Bytes are gathered and converted as a run, because one byte of a multi-byte UTF-8 character
    // cannot be decoded alone.
    plain.push_back(text[i++]);
  }
  *out += Utf8ToUtf16(plain);
  return true;
}

int ShapeLine(const Args& args) {
  const char* usage =
      "usage: title shapeline TEXT [--face F] [--size S] [--weight W] [--italic] [--ratio R] [--spacing L] "
      "[--widths W1,W2,...] [--wrap 0|1] [--keyboard K]";
  std::string face = "Arial";
  double size = 100, ratio = 1, spacing = 0;
  int32_t weight = 400, italic = 0, wrap = 1;
  std::vector<double> widths = {1e9};
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that needs a value but stands last matches no branch of its own and ends in the
    // "--" refusal below.
    const bool more = i + 1 < args.size();
    if (a == "--face" && more) {
      face = args[++i];
    } else if (a == "--size" && more) {
      if (!ParseDouble(args[++i], &size)) return Fail(usage);
    } else if (a == "--weight" && more) {
      if (!ParseInt(args[++i], &weight) || weight < 0 || weight > 1000) return Fail(usage);
    } else if (a == "--italic") {
      italic = 1;
    } else if (a == "--ratio" && more) {
      if (!ParseDouble(args[++i], &ratio)) return Fail(usage);
    } else if (a == "--spacing" && more) {
      if (!ParseDouble(args[++i], &spacing)) return Fail(usage);
    } else if (a == "--widths" && more) {
      widths.clear();
      const std::string list = args[++i];
      // The bound includes list.size() so that an empty last piece is still parsed and refused.
      // "100,200" reads from 0 and 4, then stops at 8; "100," reads an empty piece at 4 and fails.
      for (size_t at = 0; at <= list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        double w = 0;
        if (!ParseDouble(list.substr(at, comma - at), &w)) return Fail(usage);
        widths.push_back(w);
        at = comma + 1;
      }
    } else if (a == "--wrap" && more) {
      if (!ParseInt(args[++i], &wrap) || (wrap != 0 && wrap != 1)) return Fail(usage);
    } else if (a == "--keyboard" && more) {
      int32_t keyboard = 0;
      if (!ParseInt(args[++i], &keyboard)) return Fail(usage);
      const std::string line = "KEYBOARD=" + std::to_string(keyboard) + "\n";
      // Applied while the arguments are still being read, so it precedes the shaping wherever the
      // option stands.
      Ini_ParseConfig(line.data(), line.size());
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return Fail(usage);
    } else {
      plain.push_back(a);
    }
  }
  std::u16string text;
  if (plain.size() != 1 || !Units(plain[0], &text)) return Fail(usage);
  CGLineShaper shaper;
  shaper.Clear();
  for (char16_t c : text) shaper.PushChar(c, face.c_str(), size, weight, italic, ratio, spacing);
  // One extent for each unit pushed; Shape gets only the bare pointer, so the two counts must stay
  // equal.
  std::vector<CGCharExtent> extents(text.size());
  int32_t glyphs = 0, lines = 0;
  double width = 0;
  shaper.Shape(static_cast<int32_t>(widths.size()), widths.data(), wrap, extents.data(), &glyphs, &lines, &width);
  for (int32_t v = 0; v < glyphs; ++v) {
    const CGShapedGlyph& g = shaper.Visual()[v];
    std::printf("glyph %d source %d code U+%04X draw U+%04X index %u group %d form %d line %d x %s min %s max %s\n", v,
                g.source, g.code, g.drawCode, g.glyphIndex, g.group, g.form, g.line, Fixed6(g.lineX).c_str(),
                Fixed6(g.minX).c_str(), Fixed6(g.maxX).c_str());
  }
  for (size_t i = 0; i < extents.size(); ++i)
    std::printf("char %zu start %s end %s\n", i, Fixed6(extents[i].startX).c_str(), Fixed6(extents[i].endX).c_str());
  std::printf("lines %d width %s\n", shaper.LineCount(), Fixed6(width).c_str());
  FontCache()->Clear();
  return 0;
}

}  // namespace

PLV_COMMAND("title shapeline",
            "TEXT [--face F] [--size S] [--weight W] [--italic] [--ratio R] [--spacing L] [--widths W1,W2,...] "
            "[--wrap 0|1] [--keyboard K]",
            ShapeLine);

}  // namespace plvtool
