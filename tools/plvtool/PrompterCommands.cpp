// plvtool prompter ...: the teleprompter's script wrapped, drawn, scrolled
// and driven from the shell.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

using namespace Quelbrook;

bool ParseInt(const std::string& text, int64_t* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

std::string Num(double v) {
  if (!std::isfinite(v)) v = 0;
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// The show's script and its font keys, as the show hands them to the view.
class ScriptHost : public HeadlessShowHost {
 public:
  void SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                           int32_t fontFlags) override {
    HeadlessShowHost::SetTeleprompterText(text, fontHeight, fontName, fontFlags);
    script = text;
    height = fontHeight;
    face = fontName;
    flags = fontFlags;
  }
  std::u16string script, face;
  int32_t height = 0, flags = 0;
};

struct Script {
  std::u16string text;
  std::u16string face = u"Arial";
  int32_t height = 22;
  uint32_t flags = 0;
  int32_t speed = 10;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

bool ReadScript(const std::string& path, Script* out, std::string* error) {
  if (EndsWith(path, ".tsh")) {
    RegisterShowPropertyNames();
    ScriptHost host;
    CQBShow show(&host);
    const HRESULT hr = show.Open(Utf8ToUtf16(path));
    if (hr) return *error = path + ": " + Hex(hr), false;
    out->text = show.Script();
    if (!host.face.empty()) out->face = host.face;
    if (host.height > 0) out->height = host.height;
    out->flags = static_cast<uint32_t>(host.flags) & 3;
    out->speed = show.ScrollSpeed();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = path + ": cannot read", false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  out->text = ScriptTextFromUtf8(bytes);
  return true;
}

// FACE:HEIGHT[:FLAGS]
bool ParseFont(const std::string& spec, Script* out) {
  const size_t a = spec.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = spec.find(':', a + 1);
  int64_t height = 0, flags = 0;
  if (!ParseInt(spec.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), &height)) return false;
  if (b != std::string::npos && !ParseInt(spec.substr(b + 1), &flags)) return false;
  if (height < 1 || height > 500 || flags < 0 || flags > 3) return false;
  out->face = Utf8ToUtf16(spec.substr(0, a));
  out->height = static_cast<int32_t>(height);
  out->flags = static_cast<uint32_t>(flags);
  return true;
}

int PrompterLines(const Args& args) {
  std::string path, font;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--font" && i + 1 < args.size()) font = args[++i];
    else if (path.empty()) path = args[i];
    else return Fail("prompter lines: usage: prompter lines SCRIPT [--font FACE:HEIGHT[:FLAGS]]");
  }
  if (path.empty()) return Fail("prompter lines: usage: prompter lines SCRIPT [--font FACE:HEIGHT[:FLAGS]]");
  Script script;
  std::string error;
  if (!ReadScript(path, &script, &error)) return Fail("prompter lines: " + error);
  if (!font.empty() && !ParseFont(font, &script)) return Fail("prompter lines: bad --font " + font);
  if (script.speed >= 1 && script.speed <= 20) StoreTeleprompterSpeed(static_cast<uint32_t>(script.speed));
  CD3DTeleprompter prompter;
  SetTeleprompterText(prompter, &script.text, script.height, script.face, script.flags);
  if (!prompter.ScriptFont()) return Fail("prompter lines: no font for the script");
  std::printf("line-height %d\n", prompter.LineHeight());
  const auto& lines = prompter.LineIndex();
  const std::u16string_view text = prompter.Text();
  for (size_t k = 0; k + 1 < lines.size(); ++k) {
    const int32_t s = lines[k], e = lines[k + 1];
    const int32_t visible = (e > s && text[static_cast<size_t>(e - 1)] == 10) ? e - 1 : e;
    std::printf("line %zu start %d end %d width %s\n", k, s, e, Num(prompter.MeasureSpan(s, visible)).c_str());
  }
  return 0;
}

PLV_COMMAND("prompter lines", "SCRIPT [--font FACE:HEIGHT[:FLAGS]]", PrompterLines);

}  // namespace
}  // namespace plvtool
