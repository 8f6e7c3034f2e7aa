// plvtool prompter input: Qt input events into the teleprompter window, with
// probes of its text and tiles; the window's controller calls are printed.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/UserConstants.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/prompter/ActionTile.h"
#include "tools/plvtool/PngOut.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

using namespace Quelbrook;
using namespace prompter;

struct KeyName {
  const char* name;
  UINT vk;
};
constexpr KeyName kKeys[] = {
    {"left", VK_LEFT},     {"right", VK_RIGHT},   {"up", VK_UP},         {"down", VK_DOWN},
    {"home", VK_HOME},     {"end", VK_END},       {"pageup", VK_PRIOR},  {"pagedown", VK_NEXT},
    {"delete", VK_DELETE}, {"backspace", VK_BACK}, {"return", VK_RETURN}, {"tab", VK_TAB},
    {"a", 'A'},            {"f", 'F'},             {"z", 'Z'},            {"y", 'Y'},
};

std::string Escape(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'"') out += "\\\"";
    else if (c == u'\\') out += "\\\\";
    else if (c == u'\n') out += "\\n";
    else if (c == u'\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

bool ParsePoint(const std::string& text, int* x, int* y) {
  int64_t a = 0, b = 0;
  const size_t c = text.find(',');
  if (c == std::string::npos || !ParseInt(text.substr(0, c), &a) || !ParseInt(text.substr(c + 1), &b)) return false;
  if (a < -32768 || a > 32767 || b < -32768 || b > 32767) return false;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return true;
}

bool Step(Stage& s, const std::string& step, std::string* error) {
  CQBTPDirWnd& p = *s.prompter;
  const HWND w = p.m_hWnd;
  const size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon), arg = colon == std::string::npos ? "" : step.substr(colon + 1);
  int x = 0, y = 0;
  if (verb == "char") {
    for (char16_t c : Utf8ToUtf16(arg)) {
      // Characters without a key of their own arrive as the typed character.
      if (c < 0x20 || c >= 0x7F) PostMessageW(w, WM_CHAR, c, 0);
      else SendUserKey(w, 0, c);
      Pump();
    }
  } else if (verb == "key") {
    std::string name = arg;
    bool ctrl = false, shift = false;
    for (size_t plus; (plus = name.rfind('+')) != std::string::npos; name.resize(plus)) {
      const std::string mod = name.substr(plus + 1);
      if (mod == "ctrl") ctrl = true;
      else if (mod == "shift") shift = true;
      else return *error = "bad key modifier " + mod, false;
    }
    UINT vk = 0;
    for (const KeyName& k : kKeys)
      if (name == k.name) vk = k.vk;
    if (!vk) return *error = "unknown key " + name, false;
    const char16_t typed = vk == VK_RETURN ? u'\r' : vk == VK_TAB ? u'\t' : vk == VK_BACK ? u'\b' : vk >= 'A' && vk <= 'Z' ? static_cast<char16_t>(vk + 32) : 0;
    SendUserKeyWithModifiers(w, vk, typed, ctrl, shift);
  } else if (verb == "press" || verb == "move" || verb == "release") {
    if (!ParsePoint(arg, &x, &y)) return *error = "bad point " + step, false;
    const UINT msg = verb == "press" ? WM_LBUTTONDOWN : verb == "move" ? WM_MOUSEMOVE : WM_LBUTTONUP;
    SendUserMouse(w, msg, x, y);
  } else if (verb == "wheel") {
    int64_t d = 0;
    if (!ParseInt(arg, &d) || d < -32768 || d > 32767) return *error = "bad wheel " + arg, false;
    SendUserWheel(w, static_cast<int>(d), 100, 100);
  } else if (verb == "drop") {
    const size_t at = arg.rfind('@');
    if (at == std::string::npos || !ParsePoint(arg.substr(at + 1), &x, &y)) return *error = "bad drop " + arg, false;
    std::vector<std::u16string> files;
    for (size_t start = 0; start <= at;) {
      size_t comma = arg.find(',', start);
      if (comma == std::string::npos || comma > at) comma = at;
      if (comma > start) files.push_back(Utf8ToUtf16(arg.substr(start, comma - start)));
      start = comma + 1;
    }
    SendUserDrop(w, files, x, y);
  } else if (verb == "undo" || verb == "redo") {
    PostMessageW(w, WM_COMMAND, verb == "undo" ? 57643 : 57644, 0);
  } else if (verb == "text") {
    Pump();
    std::printf("text \"%s\" anchor %d caret %d\n", Escape(p.Text()).c_str(), p.Anchor(), p.Caret());
  } else if (verb == "tiles") {
    Pump();
    for (size_t i = 0; i < s.actions.size(); ++i)
      if (const Action* t = p.FindTile(s.actions[i].get()))
        std::printf("tile %zu anchor %s flags 0x%X\n", i, Num(t->Anchor()).c_str(), t->Flags());
  } else if (verb == "shot") {
    Pump();
    PostMessageW(w, kTeleprompterRedrawMessage, 0, 0);
    Pump();
    std::vector<uint32_t> pixels;
    UINT bw = 0, bh = 0;
    if (!p.ReadBackBuffer(&pixels, &bw, &bh) ||
        !WritePngPicture(arg, pixels.data(), bw, bh, static_cast<int32_t>(bw * 4), PixelFormat::X8R8G8B8))
      return *error = "cannot write " + arg, false;
  } else {
    return *error = "unknown step " + step, false;
  }
  Pump();
  return true;
}

int PrompterInput(const Args& args) {
  Args rest;
  bool presenting = false;
  for (const std::string& a : args) {
    if (a == "--presenting") presenting = true;
    else rest.push_back(a);
  }
  RenderOptions o;
  std::string error;
  if (!ParseRender(rest, &o, &error)) return Fail("prompter input: " + error);
  Stage s;
  if (!SetUp(o, &s, &error)) return Fail("prompter input: " + error);
  CQBTPDirWnd& p = *s.prompter;
  p.SetOpenShowHandler([](const std::u16string& path) { std::printf("open-show %s\n", Utf16ToUtf8(path).c_str()); });
  p.SetEditingEnabled(presenting ? 0 : 1);
  p.SetScrollPosition(static_cast<float>(o.from), false);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  Pump();
  RecordHooks(&s, true);
  for (const std::string& step : o.rest)
    if (!Step(s, step, &error)) return Fail("prompter input: " + error);
  RecordHooks(&s, false);
  std::fflush(stdout);
  return 0;
}

PLV_COMMAND("prompter input",
            "SCRIPT [render options] [--presenting] STEP... (char:TEXT key:NAME[+ctrl][+shift] press:X,Y move:X,Y "
            "release:X,Y wheel:D drop:FILE[,FILE]@X,Y undo redo text tiles shot:FILE)",
            PrompterInput);

}  // namespace
}  // namespace plvtool
