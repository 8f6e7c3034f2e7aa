// plvtool fmt FORMAT [ARG...]: prints what Quelbrook::String::Format makes of a
// format and its arguments.
//
// A command line only has text, so the format is split into its literal runs
// and its conversions; each conversion is formatted on its own by
// String::Format with arguments of the type it consumes ('*' widths and
// precisions as int, d i u x X o as int32 or, with ll/I64/I/z/j/t, int64,
// floating conversions as double, s/S as wide or narrow text by the Windows
// rules, c/C as the first unit of the text, p as a number), and the pieces are
// concatenated. The result is written as UTF-8 with a newline.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"
#include "studio/core/String.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

using Quelbrook::String;

bool ParseInt64(const std::string& text, int64_t* out) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int base = 10;
  if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t magnitude = 0;
  std::from_chars_result r = std::from_chars(p, end, magnitude, base);
  if (r.ec != std::errc() || r.ptr != end || p == end) return false;
  if (negative && magnitude > 0x8000000000000000ull) return false;
  *out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseDouble(const std::string& text, double* out) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  if (p < end && *p == '+') ++p;
  std::from_chars_result r = std::from_chars(p, end, *out);
  return r.ec == std::errc() && r.ptr == end && p != end;
}

struct Call {
  std::u16string format;
  int stars[2] = {0, 0};
  int starCount = 0;

  template <class... V>
  String Run(V... values) const {
    String out;
    const WCHAR* f = format.c_str();
    if (starCount == 0) {
      out.Format(f, values...);
    } else if (starCount == 1) {
      out.Format(f, stars[0], values...);
    } else {
      out.Format(f, stars[0], stars[1], values...);
    }
    return out;
  }
};

int Fmt(const Args& args) {
  if (args.empty()) return Fail("usage: plvtool fmt FORMAT [ARG...]");
  std::u16string fmt = Utf8ToUtf16(args[0]);
  size_t next = 1;
  auto take = [&](std::string* value) {
    if (next >= args.size()) return false;
    *value = args[next++];
    return true;
  };
  String result;
  const WCHAR* p = fmt.c_str();
  while (*p) {
    const WCHAR* run = p;
    while (*p && *p != u'%') ++p;
    if (p != run) result += String(run, static_cast<int>(p - run));
    if (!*p) break;
    FormatSpec spec;
    const WCHAR* end = ParseFormatSpec(p + 1, &spec);
    Call call;
    call.format.assign(p, end);
    p = end;
    std::string text;
    for (bool star : {spec.widthFromArg, spec.precisionFromArg}) {
      if (!star) continue;
      int64_t v;
      if (!take(&text) || !ParseInt64(text, &v) || v < INT32_MIN || v > INT32_MAX) {
        return Fail("'*' needs an int argument");
      }
      call.stars[call.starCount++] = static_cast<int>(v);
    }
    if (spec.arg != FormatArg::None && !take(&text)) {
      return Fail("missing argument for " + Utf16ToUtf8(call.format));
    }
    String piece;
    switch (spec.arg) {
      case FormatArg::None: piece = call.Run(); break;
      case FormatArg::Int32:
      case FormatArg::Int64: {
        int64_t v;
        if (!ParseInt64(text, &v)) return Fail("not an integer: " + text);
        if (spec.arg == FormatArg::Int32) {
          if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return Fail("out of 32-bit range: " + text);
          piece = call.Run(static_cast<int32_t>(static_cast<uint32_t>(v)));
        } else {
          piece = call.Run(static_cast<long long>(v));
        }
        break;
      }
      case FormatArg::Double: {
        double v;
        if (!ParseDouble(text, &v)) return Fail("not a number: " + text);
        piece = call.Run(v);
        break;
      }
      case FormatArg::Pointer: {
        int64_t v;
        if (!ParseInt64(text, &v)) return Fail("not an integer: " + text);
        int sink = 0;
        piece = spec.conversion == 'n' ? call.Run(static_cast<void*>(&sink))
                                       : call.Run(reinterpret_cast<void*>(static_cast<uintptr_t>(v)));
        break;
      }
      case FormatArg::WideString: {
        std::u16string wide = Utf8ToUtf16(text);
        piece = call.Run(wide.c_str());
        break;
      }
      case FormatArg::NarrowString: piece = call.Run(text.c_str()); break;
      case FormatArg::WideChar: {
        std::u16string wide = Utf8ToUtf16(text);
        piece = call.Run(static_cast<int>(wide.empty() ? 0 : wide[0]));
        break;
      }
      case FormatArg::NarrowChar:
        piece = call.Run(static_cast<int>(text.empty() ? 0 : static_cast<unsigned char>(text[0])));
        break;
    }
    result += piece;
  }
  if (next != args.size()) return Fail("more arguments than the format uses");
  std::string out = Utf16ToUtf8(std::u16string_view(result.GetString(), static_cast<size_t>(result.GetLength())));
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace

PLV_COMMAND("fmt", "FORMAT [ARG...]", Fmt);

}  // namespace plvtool
