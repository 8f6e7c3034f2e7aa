// plvtool title text: a text as the coverage of a black bitmap.
//   title text TEXT FACE W H OUT.png [--size F]   W x H RGBA PNG, black with the text's coverage in alpha
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "titleengine/graphics/CGBitmap.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

bool Number(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

int Text(const Args& args) {
  const char* usage = "usage: title text TEXT FACE W H OUT.png [--size F]";
  std::vector<std::string> plain;
  double size = 1.0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size" && i + 1 < args.size()) {
      if (!Number(args[++i], &size)) return Fail(usage);
    } else {
      plain.push_back(args[i]);
    }
  }
  double w = 0, h = 0;
  if (plain.size() != 5 || !Number(plain[2], &w) || !Number(plain[3], &h) || w < 1 || h < 1 || w > 4096 || h > 4096)
    return Fail(usage);
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");  // text is drawn through Qt
  const std::u16string text = Utf8ToUtf16(plain[0]);
  CGBitmap* b = Bitmap_CreateFromText(text.c_str(), plain[1].c_str(), static_cast<int32_t>(w), static_cast<int32_t>(h),
                                      size);
  const bool ok = b->pixels && SavePng(b, plain[4]);
  b->Delete();
  return ok ? 0 : Fail("cannot write " + plain[4]);
}

}  // namespace

PLV_COMMAND("title text", "TEXT FACE W H OUT.png [--size F]", Text);

}  // namespace plvtool
