// plvtool fonts ...: glyph outlines as the fonts stand-in hands them out.
//   fonts glyph FACE HEIGHT TEXT [--ansi] [--index] [--raw FILE]
// The font is CreateFontW(-HEIGHT, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, ..., FACE).
// Per character: "U+XXXX size N bbox BX BY origin OX OY advance AX AY", then
// "polygon X Y", "line X Y ...", "qspline X Y ..." records (y up). --ansi passes
// the Windows-1252 byte to the A form; --index takes TEXT as comma-separated
// glyph indices; --raw writes the last GGO_NATIVE buffer.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fonts/GlyphOutline.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Gives the shortest decimal text that reads back as the same double, so 0.5 prints as "0.5".
// std::to_chars writes no terminator, so the string is cut at r.ptr.
std::string Decimal(double v) {
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

std::string Fixed(FIXED f) { return Decimal(FixedToDouble(f)); }

// Succeeds only when the whole string is one number: empty text, a leading plus, a trailing letter
// or an overflow fails. Negative values pass, so callers check the range.
bool ParseInt(const std::string& s, long long* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Walks the nested GGO_NATIVE layout: polygon headers, each followed by curve records that fill
// the rest of its cb bytes. A polygon with one two-point line has cb 36: 16 for the header, 4 for
// the curve's type and count, 8 for each point.
void PrintRecords(const std::vector<uint8_t>& buffer) {
  size_t at = 0;
  while (at + sizeof(TTPOLYGONHEADER) <= buffer.size()) {
    TTPOLYGONHEADER h;
    std::memcpy(&h, buffer.data() + at, sizeof h);
    // cb includes the header itself. A value of 0 would keep the walk from moving on, and one
    // beyond the buffer would read past its end, so either stops the printing.
    if (h.cb < sizeof h || at + h.cb > buffer.size()) break;
    std::printf("polygon %s %s\n", Fixed(h.pfxStart.x).c_str(), Fixed(h.pfxStart.y).c_str());
    size_t p = at + sizeof h;
    const size_t end = at + h.cb;
    while (p + 4 <= end) {
      WORD head[2];
      std::memcpy(head, buffer.data() + p, 4);
      p += 4;
      std::string line = head[0] == TT_PRIM_LINE ? "line" : head[0] == TT_PRIM_QSPLINE ? "qspline" : "cspline";
      // The point count comes from the buffer too, so the loop is also held to the polygon's end.
      for (WORD i = 0; i < head[1] && p + 8 <= end; ++i, p += 8) {
        POINTFX fx;
        std::memcpy(&fx, buffer.data() + p, 8);
        line.append(" ").append(Fixed(fx.x)).append(" ").append(Fixed(fx.y));
      }
      std::printf("%s\n", line.c_str());
    }
    at = end;
  }
}

int FontsGlyph(const Args& args) {
  std::vector<std::string> plain;
  bool ansi = false, index = false;
  std::string raw;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--ansi") ansi = true;
    else if (args[i] == "--index") index = true;
    else if (args[i] == "--raw" && i + 1 < args.size()) raw = args[++i];
    else plain.push_back(args[i]);
  }
  if (plain.size() != 3) return Fail("usage: fonts glyph FACE HEIGHT TEXT [--ansi] [--index] [--raw FILE]");
  long long height = 0;
  // The bounds keep the later cast to int and the negation exact; CreateFontW takes a negative
  // height as character height, not cell height.
  if (!ParseInt(plain[1], &height) || height <= 0 || height > 100000) return Fail("bad HEIGHT " + plain[1]);
  std::vector<UINT> codes;
  if (index) {
    size_t start = 0;
    // The <= lets an empty last item reach ParseInt and be refused: for "3," the second pass
    // starts at 2, the text's size. For "3,17" start goes 0, 2, 5 and the loop ends.
    while (start <= plain[2].size()) {
      size_t comma = plain[2].find(',', start);
      if (comma == std::string::npos) comma = plain[2].size();
      long long v = 0;
      if (!ParseInt(plain[2].substr(start, comma - start), &v) || v < 0 || v > 0xFFFF)
        return Fail("bad glyph index list " + plain[2]);
      codes.push_back(static_cast<UINT>(v));
      start = comma + 1;
    }
  } else {
    const std::u16string text = Utf8ToUtf16(plain[2]);
    for (size_t i = 0; i < text.size(); ++i) {
      char32_t c = text[i];
      // Joins a surrogate pair into one code point and steps over its second half: D83D DE00 gives
      // 0x10000 + 0xF400 + 0x200 = 0x1F600.
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      codes.push_back(static_cast<UINT>(c));
    }
  }
  const std::u16string face = Utf8ToUtf16(plain[0]);
  HFONT font = CreateFontW(-static_cast<int>(height), 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                           reinterpret_cast<LPCWSTR>(face.c_str()));
  HDC dc = CreateCompatibleDC(nullptr);
  if (!font || !dc) return Fail("no device context or font");
  SelectObject(dc, font);
  // FIXED holds its fraction before its whole part, so {0, 1} is 1.0 and the outline is not scaled
  // or turned.
  const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
  std::vector<uint8_t> last;
  int status = 0;
  for (UINT code : codes) {
    UINT pass = code;
    // Glyph indices are not characters, so with --index they skip the code page step even for the
    // A form.
    if (ansi && !index) {
      uint8_t byte = 0;
      if (!UnicodeToCp1252(code, &byte)) {
        status = Fail("U+" + std::to_string(code) + " has no Windows-1252 byte");
        break;
      }
      pass = byte;
    }
    const UINT format = index ? GGO_GLYPH_INDEX : 0;
    auto call = [&](UINT f, GLYPHMETRICS* gm, DWORD size, void* buffer) {
      return ansi ? GetGlyphOutlineA(dc, pass, f | format, gm, size, buffer, &identity)
                  : GetGlyphOutlineW(dc, pass, f | format, gm, size, buffer, &identity);
    };
    GLYPHMETRICS gm{};
    // A null buffer only asks for the byte count. Zero is a valid answer for a glyph without
    // contours; failure is GDI_ERROR.
    const DWORD size = call(GGO_NATIVE, &gm, 0, nullptr);
    if (size == GDI_ERROR || call(GGO_METRICS, &gm, 0, nullptr) == GDI_ERROR) {
      char text[32];
      std::snprintf(text, sizeof text, "U+%04X", code);
      status = Fail(std::string("no outline for ") + text);
      break;
    }
    std::printf("U+%04X size %u bbox %u %u origin %d %d advance %d %d\n", code, size, gm.gmBlackBoxX, gm.gmBlackBoxY,
                gm.gmptGlyphOrigin.x, gm.gmptGlyphOrigin.y, gm.gmCellIncX, gm.gmCellIncY);
    last.assign(size, 0);
    // An empty glyph skips this call, which with size 0 would be another size query.
    if (size > 0 && call(GGO_NATIVE, &gm, size, last.data()) != size) {
      status = Fail("the outline changed size");
      break;
    }
    PrintRecords(last);
  }
  if (status == 0 && !raw.empty()) {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
    if (!out) status = Fail("cannot write " + raw);
  }
  // The DC goes first because the font is still selected into it. Failures inside the loop break
  // instead of returning so that they reach this cleanup.
  DeleteDC(dc);
  DeleteObject(font);
  return status;
}

}  // namespace

PLV_COMMAND("fonts glyph", "FACE HEIGHT TEXT [--ansi] [--index] [--raw FILE]", FontsGlyph);

}  // namespace plvtool
