// plvtool prompter input: Qt input events into the teleprompter window, with
// probes of its text and tiles; the window's controller calls are printed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/DialogService.h"
#include "platform/ui/InputMethod.h"
#include "platform/ui/UserConstants.h"
#include "platform/ui/UserMenus.h"
#include "platform/ui/UserInput.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetClipboard.h"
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
// Names are matched exactly and in lower case, so key:z is known and key:Z is not. Letter codes
// are the capital letters, as Windows virtual keys have it.
constexpr KeyName kKeys[] = {
    {"left", VK_LEFT},     {"right", VK_RIGHT},   {"up", VK_UP},         {"down", VK_DOWN},
    {"home", VK_HOME},     {"end", VK_END},       {"pageup", VK_PRIOR},  {"pagedown", VK_NEXT},
    {"delete", VK_DELETE}, {"backspace", VK_BACK}, {"return", VK_RETURN}, {"tab", VK_TAB},
    {"a", 'A'},            {"f", 'F'},             {"z", 'Z'},            {"y", 'Y'},
};


// Answers the dialogs from the steps; a popup menu is printed as it opens.
class StepDialogs final : public plvui::ScriptedDialogService {
 public:
  // The menu is printed before the base class picks the answer, so the output shows what was on
  // offer whatever is chosen.
  UINT ChooseMenuItem(HMENU menu, HWND owner, POINT at) override {
    PrintMenu(menu);
    std::printf("end\n");
    return ScriptedDialogService::ChooseMenuItem(menu, owner, at);
  }

 private:
  // Calls itself for submenus, wrapping their items between a popup line and an end line so that
  // the nesting can be read back. The buffer holds 256 units with the terminator, so longer labels
  // are cut.
  static void PrintMenu(HMENU menu) {
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
      const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
      char16_t label[256] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), label, 256, MF_BYPOSITION);
      if (state & MF_SEPARATOR) {
        std::printf("separator\n");
      } else if (HMENU sub = GetSubMenu(menu, i)) {
        std::printf("popup \"%s\"\n", Escape(label).c_str());
        PrintMenu(sub);
        std::printf("end\n");
      } else {
        std::printf("item %u label \"%s\" enabled %d checked %d\n", GetMenuItemID(menu, i), Escape(label).c_str(),
                    (state & (MF_GRAYED | MF_DISABLED)) ? 0 : 1, (state & MF_CHECKED) ? 1 : 0);
      }
    }
  }
};

// Replaces the whole clipboard with one block in one format; emptying it first also removes other
// formats left by earlier steps.
void SetClipboardBlock(UINT format, const void* bytes, size_t size) {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (block) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, bytes, size);
      GlobalUnlock(block);
    }
    // Once SetClipboardData succeeds the system owns the block and it must not be freed here. Only
    // a refused block is still ours to free.
    if (!SetClipboardData(format, block)) GlobalFree(block);
  }
  CloseClipboard();
}

// Returns a copy of the raw bytes. The flag is what tells an absent format or a failed read from
// data, as both leave the string empty. The block stays the clipboard's and is only unlocked.
std::string ClipboardBlock(UINT format, bool* present) {
  std::string out;
  *present = false;
  if (!IsClipboardFormatAvailable(format) || !OpenClipboard(nullptr)) return out;
  if (HGLOBAL block = GetClipboardData(format)) {
    if (const void* p = GlobalLock(block)) {
      // GlobalSize may be larger than the size first asked for, so text readers have to cut at the
      // terminator themselves.
      out.assign(static_cast<const char*>(p), GlobalSize(block));
      GlobalUnlock(block);
      *present = true;
    }
  }
  CloseClipboard();
  return out;
}

void PrintClipboard() {
  bool unicode = false, text = false;
  const std::string wide = ClipboardBlock(CF_UNICODETEXT, &unicode);
  const std::string narrow = ClipboardBlock(CF_TEXT, &text);
  if (unicode) {
    // Whole 16-bit units only; an odd last byte is dropped. The bytes are copied because a byte
    // string can't simply be read as char16_t.
    std::u16string t(wide.size() / 2, u'\0');
    std::memcpy(t.data(), wide.data(), t.size() * 2);
    // Cuts at the first terminator: units H, i, 0, 0 become "Hi". Without a terminator, find gives
    // npos and the minimum keeps the full length.
    t.resize(std::min(t.size(), t.find(u'\0')));
    std::printf("clip unicode \"%s\"\n", Escape(t).c_str());
  }
  if (text) std::printf("clip text \"%s\"\n", Escape(Utf8ToUtf16(narrow.substr(0, narrow.find('\0')))).c_str());
  if (!unicode && !text) std::printf("clip none\n");
}

// Prints what the clipboard holds in the two tray formats. The set format is tested first, so it
// wins if both are present.
void PrintTray() {
  const UINT single = RegisterClipboardFormatW(u"QBTavishTray"), several = RegisterClipboardFormatW(u"QBTavishTraySet");
  if (IsPropertySetOnClipboard(several)) {
    IQBPropertySet* set = nullptr;
    if (CreatePropertySet(&set) != 0 || !set) return;
    if (PastePropertySetFromClipboard(set, several) == 0) {
      int32_t count = 0, type = 0;
      float offset = 0;
      // The size is passed by pointer, so it is set afresh before each GetProp and never carries
      // over from the previous value's type.
      uint32_t size = sizeof(count);
      set->GetProp(&type, 0, AtomFromName("Count"), &count, &size);
      size = sizeof(offset);
      set->GetProp(&type, 0, AtomFromName("Offset"), &offset, &size);
      std::printf("tray set count %d offset %s\n", count, Num(offset).c_str());
      uint32_t entries = 0;
      size = sizeof(entries);
      // Called without a type pointer, this reads the number of entries that bounds the loop
      // below; on failure that number is 0 and no entry is printed.
      if (set->GetProp(nullptr, 0, AtomFromName("ActionOffset"), &entries, &size) != 0) entries = 0;
      for (uint32_t i = 0; i < entries; ++i) {
        float y = 0;
        size = sizeof(y);
        if (set->GetProp(&type, i, AtomFromName("ActionOffset"), &y, &size) == 0)
          std::printf("entry %u offset %s\n", i, Num(y).c_str());
      }
    }
    set->Release();
  } else if (IsPropertySetOnClipboard(single)) {
    std::printf("tray single\n");
  } else {
    std::printf("tray none\n");
  }
}

// Leaves x and y untouched unless both halves are valid.
bool ParsePoint(const std::string& text, int* x, int* y) {
  int64_t a = 0, b = 0;
  const size_t c = text.find(',');
  if (c == std::string::npos || !ParseInt(text.substr(0, c), &a) || !ParseInt(text.substr(c + 1), &b)) return false;
  // Mouse messages pack each coordinate into 16 signed bits. Without this test 40000 would arrive
  // as -25536.
  if (a < -32768 || a > 32767 || b < -32768 || b > 32767) return false;
  *x = static_cast<int>(a);
  *y = static_cast<int>(b);
  return true;
}

// Carries out one step against the window. Input steps queue or send messages and the Pump at the
// end lets the window handle them, so the next step sees their effect. A bad step fills error and
// returns false through the comma expression, skipping that Pump.
bool Step(Stage& s, StepDialogs& dialogs, const std::string& step, std::string* error) {
  CQBTPDirWnd& p = *s.prompter;
  const HWND w = p.m_hWnd;
  const size_t colon = step.find(':');
  // Splits at the first colon only, so arguments may contain more: answer:box:6 gives the verb
  // answer and the argument box:6. A step without a colon is all verb.
  const std::string verb = step.substr(0, colon), arg = colon == std::string::npos ? "" : step.substr(colon + 1);
  int x = 0, y = 0;
  if (verb == "char") {
    // Goes by UTF-16 units, so a character outside the basic plane arrives as two messages, one
    // per surrogate. Pumping inside the loop lets the window handle one unit before the next.
    for (char16_t c : Utf8ToUtf16(arg)) {
      // Characters without a key of their own arrive as the typed character.
      if (c < 0x20 || c >= 0x7F) PostMessageW(w, WM_CHAR, c, 0);
      else SendUserKey(w, 0, c);
      Pump();
    }
  } else if (verb == "key") {
    std::string name = arg;
    bool ctrl = false, shift = false;
    // Takes modifiers off the end one at a time: left+ctrl+shift loses shift, then ctrl, and
    // leaves left to look up.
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
    // The character that goes with the key: letters become lower case by adding 32 (A is 65, a is
    // 97), while arrows and other keys without text send 0.
    const char16_t typed = vk == VK_RETURN ? u'\r' : vk == VK_TAB ? u'\t' : vk == VK_BACK ? u'\b' : vk >= 'A' && vk <= 'Z' ? static_cast<char16_t>(vk + 32) : 0;
    SendUserKeyWithModifiers(w, vk, typed, ctrl, shift);
  } else if (verb == "press" || verb == "move" || verb == "release") {
    // A press may hold Shift or Ctrl: press:X,Y+shift.
    std::string point = arg;
    UINT held = 0;
    // With press:10,20+shift the held key is Shift and the point is cut back to 10,20 before it is
    // parsed.
    if (const size_t plus = point.find('+'); plus != std::string::npos) {
      const std::string mod = point.substr(plus + 1);
      held = mod == "shift" ? VK_SHIFT : mod == "ctrl" ? VK_CONTROL : 0;
      if (!held) return *error = "bad modifier " + mod, false;
      point.resize(plus);
    }
    if (!ParsePoint(point, &x, &y)) return *error = "bad point " + step, false;
    const UINT msg = verb == "press" ? WM_LBUTTONDOWN : verb == "move" ? WM_MOUSEMOVE : WM_LBUTTONUP;
    // The modifier goes with the message's key state.
    if (held) PostMessageW(w, msg, (held == VK_SHIFT ? MK_SHIFT : MK_CONTROL) | (msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0),
                           MAKELPARAM(x, y));
    else SendUserMouse(w, msg, x, y);
  } else if (verb == "wheel") {
    int64_t d = 0;
    if (!ParseInt(arg, &d) || d < -32768 || d > 32767) return *error = "bad wheel " + arg, false;
    SendUserWheel(w, static_cast<int>(d), 100, 100);
  } else if (verb == "drop") {
    // The last @ separates the point, so file names may contain one.
    const size_t at = arg.rfind('@');
    if (at == std::string::npos || !ParsePoint(arg.substr(at + 1), &x, &y)) return *error = "bad drop " + arg, false;
    std::vector<std::u16string> files;
    // Commas past the @ belong to the point, so they are clamped to it. In a.png,b.png@10,20 the @
    // is at 11: the first pass takes 0 to 5, the second finds the comma at 14, clamps it to 11 and
    // takes 6 to 11, and start 12 ends the loop. Empty names are skipped.
    for (size_t start = 0; start <= at;) {
      size_t comma = arg.find(',', start);
      if (comma == std::string::npos || comma > at) comma = at;
      if (comma > start) files.push_back(Utf8ToUtf16(arg.substr(start, comma - start)));
      start = comma + 1;
    }
    SendUserDrop(w, files, x, y);
  } else if (verb == "copy" || verb == "cut" || verb == "paste") {
    // The control characters a keyboard produces for Ctrl+C, Ctrl+X and Ctrl+V: 3, 24 and 22.
    PostMessageW(w, WM_CHAR, verb == "copy" ? 3 : verb == "cut" ? 24 : 22, 0);
  } else if (verb == "clip-set") {
    std::u16string t = Utf8ToUtf16(arg);
    // The terminator is part of clipboard text and is counted in the size: "ab" makes a block of 6
    // bytes.
    t.push_back(u'\0');
    SetClipboardBlock(CF_UNICODETEXT, t.data(), t.size() * 2);
  } else if (verb == "clip-set-ansi") {
    std::string t = arg;
    t.push_back('\0');
    SetClipboardBlock(CF_TEXT, t.data(), t.size());
  } else if (verb == "clip") {
    Pump();
    PrintClipboard();
  } else if (verb == "clip-save") {
    // The format name ends at the first colon, so the file path may contain colons but the name
    // may not.
    const size_t c = arg.find(':');
    if (c == std::string::npos || c == 0) return *error = "bad clip-save " + arg, false;
    bool present = false;
    const std::string bytes = ClipboardBlock(RegisterClipboardFormatW(Utf8ToUtf16(arg.substr(0, c)).c_str()), &present);
    if (!present) return *error = "nothing of " + arg.substr(0, c) + " on the clipboard", false;
    FILE* f = std::fopen(arg.substr(c + 1).c_str(), "wb");
    // A short write counts as a failure too. The file may have opened by then, so it is closed
    // before returning.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      if (f) std::fclose(f);
      return *error = "cannot write " + arg.substr(c + 1), false;
    }
    std::fclose(f);
  } else if (verb == "ime-start") {
    // The two texts are the composition and the result. The last argument stays true while the
    // composition goes on, and ime-end is the step that passes false.
    SendUserInputMethod(w, u"", u"", true);
  } else if (verb == "ime-comp") {
    SendUserInputMethod(w, Utf8ToUtf16(arg), u"", true);
  } else if (verb == "ime-result") {
    SendUserInputMethod(w, u"", Utf8ToUtf16(arg), true);
  } else if (verb == "ime-end") {
    SendUserInputMethod(w, u"", u"", false);
  } else if (verb == "search") {
    const size_t c = arg.find(':');
    int64_t flags = 0;
    if (c == std::string::npos || !ParseInt(arg.substr(0, c), &flags) || flags < 0 || flags > 7)
      return *error = "bad search " + arg, false;
    // Changes the search text and flags and hands back the current replacement and mode. The
    // replace step does the reverse, keeping text and flags, so the two can be given one after the
    // other.
    p.SetSearch(Utf8ToUtf16(arg.substr(c + 1)), p.ReplaceText(), static_cast<uint32_t>(flags), p.SearchMode());
  } else if (verb == "replace") {
    p.SetSearch(p.SearchText(), Utf8ToUtf16(arg), p.SearchFlags(), 2);
  } else if (verb == "choose") {
    int64_t id = 0;
    if (!ParseInt(arg, &id) || id < 0 || id > 0xFFFF) return *error = "bad choose " + arg, false;
    // This stores an answer for a menu that opens later, so choose has to come before the rclick
    // that needs it.
    dialogs.AnswerMenu(static_cast<UINT>(id));
  } else if (verb == "answer") {
    if (arg.compare(0, 4, "box:") == 0) {
      int64_t id = 0;
      if (!ParseInt(arg.substr(4), &id) || id < 0 || id > 100) return *error = "bad answer " + arg, false;
      dialogs.AnswerMessageBox(static_cast<int>(id));
    } else if (arg.compare(0, 5, "font:") == 0) {
      const std::string rest = arg.substr(5);
      // When the first colon is missing, b takes over npos, so the single test on b covers both.
      // For font:Arial:12:1 the face is Arial, the size 120 tenths of a point and the weight 700;
      // adding 2 to the flags makes it italic.
      const size_t a = rest.find(':'), b = a == std::string::npos ? a : rest.find(':', a + 1);
      int64_t points = 0, flags = 0;
      if (b == std::string::npos || a == 0 || !ParseInt(rest.substr(a + 1, b - a - 1), &points) ||
          !ParseInt(rest.substr(b + 1), &flags) || points < 1 || points > 500 || flags < 0 || flags > 3)
        return *error = "bad answer " + arg, false;
      plvui::FontChoice font;
      // lfFaceName has room for 32 units including the terminator, hence at most 31 of the name.
      const std::u16string face = Utf8ToUtf16(rest.substr(0, a)).substr(0, 31);
      std::copy(face.begin(), face.end(), font.font.lfFaceName);
      font.font.lfWeight = (flags & 1) ? 700 : 400;
      font.font.lfItalic = (flags & 2) ? 1 : 0;
      font.pointSizeTenths = static_cast<int>(points * 10);
      dialogs.AnswerFont(font);
    } else {
      return *error = "bad answer " + arg, false;
    }
  } else if (verb == "rclick") {
    if (!ParsePoint(arg, &x, &y)) return *error = "bad point " + step, false;
    int32_t code = 8;
    // The point is classified before the click, which may change what lies there. If the call
    // leaves code alone, 8 is printed.
    p.ClassifyPoint(static_cast<float>(x), static_cast<float>(y), &code, nullptr);
    std::printf("menu %d\n", code);
    std::fflush(stdout);
    SendUserMouse(w, WM_RBUTTONDOWN, x, y);
    // The press is handled before the release is sent, as with a real click. A menu that opens
    // prints its items after the "menu" line above.
    Pump();
    SendUserMouse(w, WM_RBUTTONUP, x, y);
  } else if (verb == "tray") {
    Pump();
    PrintTray();
  } else if (verb == "font") {
    Pump();
    std::u16string face;
    int32_t height = 0, flags = 0, custom = 0;
    // The property set is a reference this step has to release. Without a controller or a set, the
    // line still comes out, with an empty face and zeros.
    if (IQBPropertySet* show = s.controller ? ShowSetOf(s) : nullptr) {
      pgetf(show, "FontName%S", &face);
      pgetf(show, "FontHeight%i", &height);
      pgetf(show, "FontFlags%i", &flags);
      pgetf(show, "FontUseCustom%i", &custom);
      show->Release();
    }
    std::printf("font face \"%s\" height %d flags %d custom %d\n", Escape(face).c_str(), height, flags, custom);
  } else if (verb == "undo" || verb == "redo") {
    PostMessageW(w, WM_COMMAND, verb == "undo" ? 57643 : 57644, 0);
  } else if (verb == "text") {
    Pump();
    std::printf("text \"%s\" anchor %d caret %d\n", Escape(p.Text()).c_str(), p.Anchor(), p.Caret());
  } else if (verb == "tiles") {
    Pump();
    // The number is the action's place in the stage's list, so an action without a tile leaves a
    // gap: if the second of three has none, tiles 0 and 2 are printed.
    for (size_t i = 0; i < s.actions.size(); ++i)
      if (const Action* t = p.FindTile(s.actions[i].get()))
        std::printf("tile %zu anchor %s flags 0x%X\n", i, Num(t->Anchor()).c_str(), t->Flags());
  } else if (verb == "shot") {
    // The first Pump clears what is still queued; the second runs the redraw, so the back buffer
    // that is read shows the current state. Its pixels are 4 bytes each in rows without padding,
    // hence the stride of bw * 4.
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

// Builds the stage, then plays the steps in order. What ParseRender does not recognise as script
// or option ends up in o.rest and is taken as a step.
int PrompterInput(const Args& args) {
  Args rest;
  bool presenting = false;
  for (const std::string& a : args) {
    // Taken out before ParseRender sees the arguments, so the option may stand anywhere among
    // them.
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
  // Recording starts after the setup and its Pump, so calls caused by preparing the window stay
  // out of the printed record.
  RecordHooks(&s, true);
  StepDialogs dialogs;
  // The first bad step ends the run; lines printed by the steps before it stand.
  for (const std::string& step : o.rest)
    if (!Step(s, dialogs, step, &error)) return Fail("prompter input: " + error);
  RecordHooks(&s, false);
  std::fflush(stdout);
  return 0;
}

PLV_COMMAND("prompter input",
            "SCRIPT [render options] [--presenting] STEP... (char:TEXT key:NAME[+ctrl][+shift] press:X,Y[+shift|+ctrl] move:X,Y "
            "release:X,Y wheel:D drop:FILE[,FILE]@X,Y undo redo copy cut paste clip-set:TEXT clip-set-ansi:TEXT clip "
            "clip-save:NAME:FILE ime-start ime-comp:TEXT ime-result:TEXT ime-end search:FLAGS:TEXT replace:TEXT "
            "choose:ID answer:box:ID answer:font:FACE:POINTS:FLAGS rclick:X,Y tray font text tiles shot:FILE)",
            PrompterInput);

}  // namespace
}  // namespace plvtool
