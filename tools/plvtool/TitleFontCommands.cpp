// plvtool title fonts ...: the title engine's font list and fonts.
//   title fonts list                         face NAME type T sets C1,C2,... per face, then faces N
//   title fonts find NAME [--charset C]      found F index I charset C type T, then has 0|1
//   title fonts for-charset C [--vertical]   face NAME, or none
//   title fonts open FACE [--weight W] [--italic] [--keyboard K] [CODE...]
//       the font of the cache at size 2000 and each code's glyph, box and substitute
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/graphics/EngineConfig.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// An empty string needs no test of its own, because from_chars reports invalid_argument for it.
// Trailing text and values beyond 32 bits are refused as well.
bool ParseInt(const std::string& s, int32_t* out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Gives six decimals whatever the locale, so 1.5 becomes "1.500000". to_chars writes no
// terminating zero, hence the string is built from the end pointer it returns.
std::string Fixed6(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  return std::string(text, r.ptr);
}

// "U+XXXX" or one character (a BMP code).
bool ParseCode(const std::string& s, uint16_t* out) {
  // "U+0041" gives 0x41, and "U+1F600" is refused for being above 0xFFFF. The length test lets a
  // lone "U" through to the branch below, where it counts as the character itself.
  if (s.size() > 2 && (s[0] == 'U' || s[0] == 'u') && s[1] == '+') {
    uint32_t v = 0;
    const auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v > 0xFFFF) return false;
    *out = static_cast<uint16_t>(v);
    return true;
  }
  // The length is counted in UTF-16 units, so a character outside the BMP, which takes two, is
  // refused like a two-letter string.
  const std::u16string units = Utf8ToUtf16(s);
  if (units.size() != 1) return false;
  *out = units[0];
  return true;
}

int FontsList(const Args& args) {
  if (!args.empty()) return Fail("usage: title fonts list");
  CGFontList* list = FontList();
  // The list is built before the loop asks for its face count.
  list->EnsureBuilt();
  for (int32_t i = 0; i < list->FaceCount(); ++i) {
    const CGFaceRecord& face = list->Face(i);
    std::string sets;
    for (int32_t k = 0; k < face.charsetCount; ++k) {
      if (k) sets += ',';
      sets += std::to_string(face.charsets[k]);
    }
    std::printf("face %s type %d sets %s\n", list->FaceName(i), face.fontType, sets.c_str());
  }
  std::printf("faces %d\n", list->FaceCount());
  return 0;
}

int FontsFind(const Args& args) {
  const char* usage = "usage: title fonts find NAME [--charset C]";
  std::vector<std::string> plain;
  int32_t wanted = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option with nothing after it fails the second test and becomes a plain word, so "NAME
    // --charset" leaves two plain words and ends in the usage message.
    if (args[i] == "--charset" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], &wanted) || wanted < 0 || wanted > 255) return Fail(usage);
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 1) return Fail(usage);
  // The three outputs start at 0, so the line printed below has defined values even if the search
  // finds nothing and leaves them alone.
  int32_t index = 0, charset = 0, type = 0;
  const int found = FontList()->Find(plain[0].c_str(), wanted, &index, &charset, &type);
  std::printf("found %d index %d charset %d type %d\n", found, index, charset, type);
  std::printf("has %d\n", FontList()->HasCharset(plain[0].c_str(), wanted));
  return 0;
}

int FontsForCharset(const Args& args) {
  const char* usage = "usage: title fonts for-charset C [--vertical]";
  int32_t charset = 0, vertical = 0;
  std::vector<std::string> plain;
  for (const std::string& a : args) {
    if (a == "--vertical") vertical = 1;
    else plain.push_back(a);
  }
  if (plain.size() != 1 || !ParseInt(plain[0], &charset) || charset < 0 || charset > 255) return Fail(usage);
  // A null face means that no face was found for the charset. That prints "none" and still counts
  // as success, so scripts must read the output, not the exit status.
  const char* face = FontList()->FindFaceForCharset(charset, vertical);
  if (face) std::printf("face %s\n", face);
  else std::printf("none\n");
  return 0;
}

int FontsOpen(const Args& args) {
  const char* usage = "usage: title fonts open FACE [--weight W] [--italic] [--keyboard K] [CODE...]";
  int32_t weight = 400, italic = 0;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--weight" && more) {
      if (!ParseInt(args[++i], &weight) || weight < 0 || weight > 1000) return Fail(usage);
    } else if (a == "--italic") {
      italic = 1;
    } else if (a == "--keyboard" && more) {
      int32_t keyboard = 0;
      if (!ParseInt(args[++i], &keyboard)) return Fail(usage);
      // The keyboard is set by feeding the engine's config parser one line of text, such as
      // "KEYBOARD=2". It happens while the options are read, so it is in force before the font is
      // fetched, wherever the option stands.
      const std::string line = "KEYBOARD=" + std::to_string(keyboard) + "\n";
      Ini_ParseConfig(line.data(), line.size());
    } else {
      plain.push_back(a);
    }
  }
  if (plain.empty()) return Fail(usage);
  std::vector<uint16_t> codes;
  // plain[0] is the face, so the codes start at index 1. All of them are parsed before the cache
  // is asked for the font, so one bad code stops the command with no output.
  for (size_t i = 1; i < plain.size(); ++i) {
    uint16_t code = 0;
    if (!ParseCode(plain[i], &code)) return Fail(usage);
    codes.push_back(code);
  }
  // The font belongs to the cache: this command never deletes it, and the pointer is good only
  // until the Clear call at the end.
  TitleFont* font = FontCache()->Get(plain[0].c_str(), 0, 2000, weight, italic);
  if (!font) return Fail("no font " + plain[0]);
  // The temporary strings from Fixed6 live until the end of this whole statement, so their c_str
  // pointers stay valid during the printf.
  std::printf("font em %d ascent %s descent %s average %s maximum %s default %u mode %d first U+%04X vertical %d "
              "symbol %d charset %d\n",
              font->emHeight, Fixed6(font->ascent).c_str(), Fixed6(font->descent).c_str(),
              Fixed6(font->averageWidth).c_str(), Fixed6(font->maximumWidth).c_str(), font->defaultGlyph, font->mode,
              font->firstCode, font->vertical, font->symbol, font->charset);
  for (uint16_t code : codes) {
    // Metrics and glyph are reset for each code, so values from the previous code can't show up in
    // this one's line.
    GLYPHMETRICS m{};
    uint16_t glyph = 0;
    font->GetGlyphMetrics(code, &glyph, &m);
    std::printf("U+%04X glyph %u bbox %u %u origin %d %d advance %d %d substitute U+%04X\n", code, glyph,
                m.gmBlackBoxX, m.gmBlackBoxY, m.gmptGlyphOrigin.x, m.gmptGlyphOrigin.y, m.gmCellIncX, m.gmCellIncY,
                font->SubstituteMissingForm(code));
  }
  // This must follow the last use of font, since the cache owns it.
  FontCache()->Clear();
  return 0;
}

}  // namespace

PLV_COMMAND("title fonts list", "", FontsList);
PLV_COMMAND("title fonts find", "NAME [--charset C]", FontsFind);
PLV_COMMAND("title fonts for-charset", "C [--vertical]", FontsForCharset);
PLV_COMMAND("title fonts open", "FACE [--weight W] [--italic] [--keyboard K] [CODE...]", FontsOpen);

}  // namespace plvtool
