// plvtool title edit: an editor without host window, changed only by posted
// commands, with probes of its text, cursor, selection and history.
//   title edit [PAGE.pg] [--size WxH] [--type still|roll|crawl] [--keyboard MODE] [--trace] STEP...
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/Clipboard.h"
#include "platform/win32/KeyboardLayout.h"
#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/PictureCache.h"
#include "titleengine/editor/TextImport.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitleComposeSteps.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// Drives a title editor from the command line by turning each STEP argument into posted commands,
// a probe or an output file. Edit reads the options, starts the Engine, creates the page,
// optionally loads a document, and feeds the steps in order to EditStep. That function handles
// simple commands itself and passes the others to KeyStep, Probe or Output. All steps share the
// one editor, so each sees what the earlier ones left behind, and the first step that fails ends
// the run. A second command, Pic, reads a picture cache file and saves it as PNG without using an
// editor.
struct Engine {
  Engine() {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::Install();
  }
  // Edit declares its Engine before the editor, so this runs after the editor has been destroyed,
  // while the caches it may use are still there until then.
  ~Engine() {
    PageRenderCache()->Flush();
    FontCache()->Clear();
    GlyphCache()->Shutdown();
    Tables_Free();
  }
};

// \n \t \\ \uXXXX; false for a bad escape.
bool Unescape(const std::string& s, std::u16string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    // Steps on to the character after the backslash. A lone backslash at the end of the text is a
    // bad escape.
    if (++i >= s.size()) return false;
    if (s[i] == 'n') out->push_back(u'\n');
    else if (s[i] == 't') out->push_back(u'\t');
    else if (s[i] == '\\') out->push_back(u'\\');
    else if (s[i] == 'u') {
      // substr stops at the end of the string, so an escape cut short shows up as fewer than four
      // digits. The digits are checked before stoul, which would otherwise throw or accept a sign.
      const std::string hex = s.substr(i + 1, 4);
      if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
      out->push_back(static_cast<char16_t>(std::stoul(hex, nullptr, 16)));
      i += 4;
    } else return false;
  }
  return true;
}

// Gives printable ASCII that stays on one line between quotes. It is not an exact inverse of
// Unescape, which refuses the \" written here.
std::string Escape(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'"') out += "\\\"";
    else if (c == u'\\') out += "\\\\";
    else if (c == u'\n') out += "\\n";
    else if (c == u'\t') out += "\\t";
    else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else {
      // The longest result is a backslash, a u and four digits, which with the terminator makes 7
      // bytes. A character outside the basic plane comes out as two escapes, one for each
      // surrogate.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

void Post(CGEditor* e, int32_t code, const void* data = nullptr, int32_t size = 0, int32_t flags = 0) {
  e->PostCommand(code, data, 0, size, flags);
}

// The pointer refers to this function's own parameter, so the four bytes are valid only until
// PostInt returns.
void PostInt(CGEditor* e, int32_t code, int32_t v) { Post(e, code, &v, 4); }

// The text with its locale as another program would offer it.
bool SetClipboardText(uint32_t locale, std::u16string text) {
  // The terminator is part of the clipboard data: "ab" becomes three units, so the block below is
  // 6 bytes. The text is taken by value, which leaves the caller's string alone.
  text.push_back(u'\0');
  if (!OpenClipboard(nullptr)) return false;
  // The clipboard has to be emptied after opening and before SetClipboardData, so that this
  // process becomes its owner and old formats do not remain beside the new ones.
  bool ok = EmptyClipboard();
  for (auto [format, bytes, size] : {std::tuple<UINT, const void*, size_t>{CF_LOCALE, &locale, 4},
                                     {CF_UNICODETEXT, text.data(), text.size() * 2}}) {
    // Once ok is false no further block is allocated, the block stays null and ok stays false, so
    // a failure on the locale also skips the text.
    HGLOBAL block = ok ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
    if (void* p = block ? GlobalLock(block) : nullptr) {
      std::memcpy(p, bytes, size);
      GlobalUnlock(block);
    }
    ok = block && SetClipboardData(format, block);
    // A successful SetClipboardData hands the block over to the system, which must then be the one
    // to free it. Only a block that was refused is still ours.
    if (block && !ok) GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

void Probe(CGEditor* e, const std::string& name) {
  if (name == "clip") {
    uint32_t locale = 0;
    std::u16string text;
    if (CGTextImport::GetClipboardText(&locale, &text)) std::printf("clip \"%s\"\n", Escape(text).c_str());
    else std::printf("clip none\n");
  } else if (name == "text") {
    for (int32_t l = 1; l < e->LayerCount(); ++l) {
      CGLayer* layer = e->Layer(l);
      std::printf("layer %d visible %d\n", l, layer->visible);
      // Paragraph numbers start again for each layer and, further down, for the second list.
      int32_t p = 0;
      for (auto* n = layer->lists[0].First(); n; n = n->next, ++p) {
        std::u16string t;
        for (auto* c = n->item->chars.First(); c; c = c->next) t.push_back(static_cast<char16_t>(c->item->code));
        std::printf("para %d %d \"%s\"\n", l, p, Escape(t).c_str());
      }
      p = 0;
      for (auto* n = layer->lists[1].First(); n; n = n->next, ++p) {
        int32_t i = 0;
        for (auto* c = n->item->chars.First(); c; c = c->next, ++i)
          std::printf("object %d %d %d kind %d priority %d\n", l, p, i, c->item->objectKind, c->item->priority);
      }
    }
  } else if (name == "cursor") {
    CGLayer* layer = e->CurrentLayer();
    // With no current layer the list, paragraph and offset are all printed as 0.
    const int32_t k = layer ? layer->curList : 0;
    std::printf("cursor layer %d list %d para %d offset %d\n", e->CurrentLayerIndex(), k,
                layer ? layer->parIndex[k] : 0, layer ? layer->offset[k] : 0);
  } else if (name == "selected") {
    const CGEditor::SelectionState s = e->CaptureSelection();
    int32_t n = 0;
    // runs is a flat list of triples whose third number is a count. For {0, 5, 3, 2, 0, 4} the sum
    // takes indexes 2 and 5 and prints "selected 7", followed by two run lines.
    for (size_t r = 2; r < s.runs.size(); r += 3) n += s.runs[r];
    std::printf("selected %d\n", n);
    for (size_t r = 0; r + 2 < s.runs.size(); r += 3)
      std::printf("run %d %d %d\n", s.runs[r], s.runs[r + 1], s.runs[r + 2]);
  } else if (name == "history") {
    std::printf("history position %d total %zu\n", e->UndoPosition(), e->UndoRecords().size());
    int32_t i = 0;
    for (const auto& r : e->UndoRecords()) std::printf("record %d kind %d\n", i++, r.kind);
  } else if (name == "chars") {
    for (int32_t l = 1; l < e->LayerCount(); ++l)
      for (int k = 0; k < 2; ++k) {
        int32_t p = 0;
        for (auto* n = e->Layer(l)->lists[k].First(); n; n = n->next, ++p) {
          int32_t i = 0;
          for (auto* c = n->item->chars.First(); c; c = c->next, ++i) {
            // Stays -1 if the character's style is not in the editor's style table.
            int32_t style = -1;
            // This n is a style index and hides the paragraph node n only inside the search. The
            // test on style stops it at the first match.
            for (int32_t n = 0; n < e->Styles()->Count() && style < 0; ++n)
              if (e->Styles()->At(n) == c->item->style) style = n;
            std::printf("char %d %d %d %d code %u style %d priority %d spacing %s selected %d\n", l, k, p, i,
                        static_cast<unsigned>(c->item->code), style, c->item->priority,
                        F(c->item->charSpacing).c_str(), c->item->selected);
          }
        }
      }
  }
}

struct Key {
  const char* name;
  int32_t code;
};
// The numbers are command codes. The arrows must stay within 6 to 9, because KeyStep recognises
// them by that range.
constexpr Key kKeys[] = {{"backspace", 3}, {"enter", 4}, {"delete", 5}, {"left", 8}, {"right", 9},
                         {"up", 6},        {"down", 7},  {"home", 12},  {"end", 13}};

bool KeyStep(CGEditor* e, std::string v) {
  bool shift = false, ctrl = false;
  for (;;) {
    // Modifiers come after the key and are taken off from the right: "home+ctrl" leaves "home"
    // with ctrl set. "shift+left" fails, since "left" is not a modifier.
    const size_t plus = v.rfind('+');
    if (plus == std::string::npos) break;
    const std::string mod = v.substr(plus + 1);
    if (mod == "shift") shift = true;
    else if (mod == "ctrl") ctrl = true;
    else return false;
    v.resize(plus);
  }
  for (const Key& k : kKeys) {
    if (v != k.name) continue;
    int32_t code = k.code;
    // Ctrl turns home and end into two other commands, 10 and 11. For the other keys it is
    // accepted but changes nothing.
    if (ctrl && code == 12) code = 10;
    if (ctrl && code == 13) code = 11;
    // Only the arrows carry a value, 1 with shift and 0 without. The remaining keys are posted
    // with no data, so shift has no effect on them.
    if (code >= 6 && code <= 9) PostInt(e, code, shift ? 1 : 0);
    else Post(e, code);
    return true;
  }
  return false;
}

bool Output(CGEditor* e, const std::string& kind, const std::string& v) {
  if (kind == "render") {
    // The layout is brought up to date first, because it also renders view 0, whose bitmap is
    // saved next.
    LayoutComposed(e);
    return SavePng(e->View(0)->bitmap, v);
  }
  if (kind == "save") {
    e->SavePage(v.c_str());
    return true;
  }
  if (kind == "preview") {
    // W,H,OUT.png[,OUT.pic]
    std::vector<std::string> parts;
    size_t from = 0;
    // Splits at no more than three commas, so "320,240,a.png" gives three parts, and a fourth part
    // keeps any further commas of its own.
    for (size_t c; parts.size() < 3 && (c = v.find(',', from)) != std::string::npos; from = c + 1)
      parts.push_back(v.substr(from, c - from));
    parts.push_back(v.substr(from));
    double size[2] = {};
    // Both sides are checked against kMaxSide before they are converted to integers and used for
    // the preview's size.
    if (parts.size() < 3 || !Numbers(parts[0], 1, &size[0]) || !Numbers(parts[1], 1, &size[1]) || size[0] < 1 ||
        size[1] < 1 || size[0] > PictureCache::kMaxSide || size[1] > PictureCache::kMaxSide)
      return false;
    CGBitmap* preview = e->RenderPagePreview(static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1]));
    if (!preview) return false;
    bool ok = SavePng(preview, parts[2]);
    // The cache file is written only if the PNG was saved, a fourth part was given and the preview
    // carries picon information.
    if (ok && parts.size() == 4 && preview->GetPiconInfo())
      ok = PictureCache::Write(*preview->GetPiconInfo(), preview, parts[3].c_str()) == 1;
    preview->Delete();
    return ok;
  }
  // export:OUT[:FORMAT]
  std::string path = v;
  int32_t format = 0;
  // The last colon separates the format, so the path may contain colons itself as long as a format
  // follows. Without any colon the ending decides: "a.tga" gives 1, while "a.tga:0" stays 0.
  const size_t colon = v.rfind(':');
  if (colon != std::string::npos) {
    double f = 0;
    if (!Numbers(v.substr(colon + 1), 1, &f)) return false;
    format = static_cast<int32_t>(f);
    path = v.substr(0, colon);
  } else if (path.size() > 4 && path.compare(path.size() - 4, 4, ".tga") == 0) {
    format = 1;
  }
  // The command's data block holds the path from byte 0 and the format at byte 520. The block
  // starts as zeros and the path must be shorter than 520, so at least one zero always ends it.
  std::vector<uint8_t> block(544, 0);
  if (path.size() >= 520) return false;
  std::memcpy(block.data(), path.data(), path.size());
  std::memcpy(block.data() + 520, &format, 4);
  Post(e, 35, block.data(), static_cast<int32_t>(block.size()));
  // Reads exportSize straight after the post, and so relies on the command having been carried out
  // by then.
  std::printf("export %s width %d height %d\n", path.c_str(), e->exportSize[0], e->exportSize[1]);
  return true;
}

bool EditStep(CGEditor* e, const std::string& step) {
  // Only the first colon splits the step, so "export:a.tga:1" has the kind "export" and the value
  // "a.tga:1".
  const size_t colon = step.find(':');
  const std::string kind = step.substr(0, colon);
  const std::string v = colon == std::string::npos ? std::string() : step.substr(colon + 1);
  if (colon == std::string::npos) {
    if (kind == "undo") Post(e, 53);
    else if (kind == "redo") Post(e, 54);
    else if (kind == "select-all") Post(e, 87);
    else if (kind == "layer-new") Post(e, 45);
    else if (kind == "copy") Post(e, 82);
    else if (kind == "cut") Post(e, 84);
    else if (kind == "paste") Post(e, 81);
    else if (kind == "text" || kind == "cursor" || kind == "selected" || kind == "history" || kind == "chars" ||
             kind == "clip")
      Probe(e, kind);
    else return false;
    return true;
  }
  if (kind == "type") {
    std::u16string text;
    if (!Unescape(v, &text)) return false;
    // One command for each UTF-16 unit, posted after the whole text has been unescaped, so a bad
    // escape types nothing. An empty value posts nothing and still succeeds.
    for (char16_t c : text) PostInt(e, 0, c);
    return true;
  }
  if (kind == "key") return KeyStep(e, v);
  if (kind == "clip-set") {
    std::u16string text;
    // A bad escape stops here, before the clipboard is opened, and leaves its contents as they
    // were.
    return Unescape(v, &text) && SetClipboardText(static_cast<uint32_t>(e->inputLocale), text);
  }
  if (kind == "box") {
    double n[4] = {};
    if (!Numbers(v, 4, n)) return false;
    std::vector<uint8_t> block(320, 0);
    const int32_t boxKind = 1;
    std::memcpy(block.data(), &boxKind, 4);
    // Four doubles take 32 bytes, from 264 to 295, which stays inside the 320-byte block. The 1
    // before them sits in the first four bytes.
    std::memcpy(block.data() + 264, n, 32);
    Post(e, 15, block.data(), 320, 1);
    return true;
  }
  if (kind == "layer") {
    double n = 0;
    // Layer 0 is accepted here, although the text and chars probes list layers from 1.
    if (!Numbers(v, 1, &n) || n < 0 || n >= e->LayerCount()) return false;
    e->SetCurrentLayer(static_cast<int32_t>(n), 0, 0, 0);
    return true;
  }
  if (kind == "spacing") {
    double n = 0;
    if (!Numbers(v, 1, &n)) return false;
    Post(e, 19, &n, 8);
    return true;
  }
  if (kind == "cmd") {
    // Splits CODE, CODE:i:N or CODE:d:X. "cmd:0:i:65" posts the same as "type:A", and
    // "cmd:19:d:2.5" the same as "spacing:2.5". Two parts, or more than three, are refused.
    const std::vector<std::string> parts = [&] {
      std::vector<std::string> out;
      size_t s = 0;
      for (size_t c; (c = v.find(':', s)) != std::string::npos; s = c + 1) out.push_back(v.substr(s, c - s));
      out.push_back(v.substr(s));
      return out;
    }();
    double code = 0;
    if (!Numbers(parts[0], 1, &code) || code < 0 || code > 999) return false;
    if (parts.size() == 1) {
      Post(e, static_cast<int32_t>(code));
    } else if (parts.size() == 3 && (parts[1] == "i" || parts[1] == "d")) {
      double x = 0;
      if (!Numbers(parts[2], 1, &x)) return false;
      if (parts[1] == "i") PostInt(e, static_cast<int32_t>(code), static_cast<int32_t>(x));
      else Post(e, static_cast<int32_t>(code), &x, 8);
    } else {
      return false;
    }
    return true;
  }
  if (kind == "render" || kind == "save" || kind == "export" || kind == "preview") return Output(e, kind, v);
  return false;
}

void TraceStart(void*, int32_t code) { std::printf("command %d\n", code); }
void TraceDone(void*, int32_t code, int32_t r, int32_t f, int32_t s) {
  std::printf("done %d relayout %d render %d scroll %d\n", code, r, f, s);
}

int Edit(const Args& args) {
  const char* usage =
      "usage: title edit [PAGE.pg] [--size WxH] [--type still|roll|crawl] [--keyboard MODE] [--trace] STEP...";
  size_t i = 0;
  std::string page;
  int32_t w = 640, h = 480, type = 0, keyboard = -1;
  bool trace = false;
  // Only the first argument can be the page, and it must end in .pg and contain no colon, since a
  // colon marks a step.
  if (i < args.size() && args[i].rfind("--", 0) != 0 && args[i].find(':') == std::string::npos &&
      args[i].size() > 3 && args[i].compare(args[i].size() - 3, 3, ".pg") == 0)
    page = args[i++];
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--size" && i + 1 < args.size()) {
      const std::string& s = args[++i];
      const size_t x = s.find('x');
      double n[2] = {};
      if (x == std::string::npos || !Numbers(s.substr(0, x), 1, &n[0]) || !Numbers(s.substr(x + 1), 1, &n[1]) ||
          n[0] < 1 || n[1] < 1 || n[0] > 8192 || n[1] > 8192)
        return Fail(usage);
      w = static_cast<int32_t>(n[0]);
      h = static_cast<int32_t>(n[1]);
    } else if (a == "--type" && i + 1 < args.size()) {
      const std::string& t = args[++i];
      if (t == "still") type = 0;
      else if (t == "roll") type = 1;
      else if (t == "crawl") type = 2;
      else return Fail(usage);
    } else if (a == "--keyboard" && i + 1 < args.size()) {
      double k = 0;
      if (!Numbers(args[++i], 1, &k) || k < 0 || k > 99) return Fail(usage);
      keyboard = static_cast<int32_t>(k);
    } else if (a == "--trace") {
      trace = true;
    } else {
      // The first argument that is not a complete option starts the steps, so options have to come
      // before them. A trailing --size without a value also ends up here and is then reported as a
      // bad step.
      break;
    }
  }
  Engine engine;
  // The cast keeps the division from being done in integers: 640 x 480 gives 1.333 and not 1.
  CGEditor editor(0, w, h, static_cast<double>(w) / h, 1.0, 1.0);
  editor.NewPage(w, h, static_cast<double>(w) / h, 1.0);
  editor.SetPageType(type);
  if (!page.empty() && !editor.LoadPage(page.c_str())) return Fail("cannot open " + page);
  if (keyboard >= 0) editor.SetKeyboardRemap(keyboard);
  // Set after the page has been loaded, so the trace starts with the commands of the steps.
  if (trace) {
    editor.traceStart = TraceStart;
    editor.traceDone = TraceDone;
  }
  for (; i < args.size(); ++i)
    if (!EditStep(&editor, args[i])) return Fail("bad step " + args[i]);
  return 0;
}

// title pic FILE.pic W H OUT.png: the cache file read at W x H.
int Pic(const Args& args) {
  const char* usage = "usage: title pic FILE.pic W H OUT.png";
  double size[2] = {};
  if (args.size() != 4 || !Numbers(args[1], 1, &size[0]) || !Numbers(args[2], 1, &size[1]) || size[0] < 1 ||
      size[1] < 1 || size[0] > PictureCache::kMaxSide || size[1] > PictureCache::kMaxSide)
    return Fail(usage);
  Engine engine;
  // The low 16 bits of a keyboard layout handle hold the input language identifier, which is what
  // is passed on here.
  CGBitmap* b = PictureCache::Read(static_cast<int32_t>(size[0]), static_cast<int32_t>(size[1]), args[0].c_str(),
                                   static_cast<int32_t>(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)) & 0xFFFF));
  if (!b) return Fail(usage);
  const CGPiconInfo* h = b->GetPiconInfo();
  std::u16string caption;
  // The name field has a fixed size, so the loop ends at its zero or at the end of the array,
  // whichever comes first. With no picon information the caption stays empty.
  for (size_t i = 0; h && i < sizeof h->name / 2 && h->name[i]; ++i) caption.push_back(h->name[i]);
  const bool ok = SavePng(b, args[3]);
  if (h)
    std::printf("pic width %d height %d bpp %d locale %d caption \"%s\"\n", h->width, h->height, h->bitsPerPixel,
                h->locale, Escape(caption).c_str());
  // Comes after the last use of h, which was obtained from this bitmap.
  b->Delete();
  return ok ? 0 : Fail("cannot write " + args[3]);
}

}  // namespace

PLV_COMMAND("title pic", "FILE.pic W H OUT.png", Pic);
PLV_COMMAND("title edit", "[PAGE.pg] [--size WxH] [--type still|roll|crawl] [--keyboard MODE] [--trace] STEP...",
            Edit);

}  // namespace plvtool
