// plvtool title compose: a title page made through the editor step by step,
// laid out, rendered and described.
//   title compose OUT.png W H [--aspect A] [--pixel-aspect P] [--type still|roll|crawl] [--items] STEP...
//     steps in order: --layer NAME, --face F, --size H, --width W, --weight N, --italic DEG, --rotate DEG,
//     --colour R,G,B, --outline SIZE,R,G,B, --shadow SIZE,DEG,R,G,B, --spacing S, --text TEXT,
//     --justify J, --valign V, --wrap 0|1, --margins T,B,L,R, --tab I,POS,KIND, --at X,Y,
//     --box X,Y,W,H[,R,G,B], --picture FILE,X,Y,W,H, --cursor P, --select P,N, --delete
//   prints the page, its layers, the lines of list 0 (and with --items every render item) and the caret,
//   in page units with six decimals; the page is written as a straight-alpha RGBA PNG.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/StartupTables.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitleComposeSteps.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// The upper limit for text sizes and widths and for the sides of boxes and pictures.
constexpr double kMaxSize = 100000;

}  // namespace

// Reads up to count finite numbers parted by commas. Without got there must be exactly count; with
// it, fewer are allowed and their number is stored, so "1,2,3,4" with count 7 gives 4. out may be
// partly filled when the result is false.
bool Numbers(const std::string& s, size_t count, double* out, size_t* got) {
  const char* p = s.data();
  const char* end = s.data() + s.size();
  size_t i = 0;
  for (; i < count; ++i) {
    auto r = std::from_chars(p, end, out[i]);
    if (r.ec != std::errc() || !std::isfinite(out[i])) return false;
    p = r.ptr;
    if (p == end) break;
    if (*p != ',') return false;
    ++p;
  }
  // The loop leaves by break with i on the last number, so i + 1 is how many were read. If a comma
  // follows the last allowed number the loop runs out and i + 1 is count + 1: "1,2,3" for count 2
  // gives 3 and is refused.
  if (got) *got = i + 1;
  else if (i + 1 != count) return false;
  return p == end;
}

namespace {

// Three whole numbers from 0 to 255, so the casts to a byte in the steps lose nothing.
bool Colour(const double* v) {
  for (int i = 0; i < 3; ++i)
    if (v[i] < 0 || v[i] > 255 || v[i] != std::floor(v[i])) return false;
  return true;
}

}  // namespace

// Fixed notation with six decimals whatever the locale, so 2.5 gives "2.500000" and two runs can
// be compared as text.
std::string F(double v) {
  if (v == 0) v = 0;  // no "-0.000000"
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

namespace {

// At least four hexadecimal digits, more if needed: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
// The longest 32-bit code takes 11 bytes with its zero.
std::string U(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", code);
  return buf;
}

// \n, \t, \\ and \uXXXX; false for any other escape.
bool Unescape(const std::string& text, std::u16string* out) {
  // Collected in a local string, so *out stays as it was if the text is refused halfway.
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A lone backslash at the very end of the text isn't an escape; it falls through and is copied
    // as an ordinary character.
    if (c == '\\' && i + 1 < text.size()) {
      const char e = text[i + 1];
      if (e == 'n') units += u'\n', i += 2;
      else if (e == 't') units += u'\t', i += 2;
      else if (e == '\\') units += u'\\', i += 2;
      else if (e == 'u' && i + 6 <= text.size()) {
        uint32_t v = 0;
        auto r = std::from_chars(text.data() + i + 2, text.data() + i + 6, v, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 6) return false;
        units += static_cast<char16_t>(v);
        i += 6;
      } else {
        return false;
      }
      continue;
    }
    // UTF-8 to UTF-16.
    uint32_t cp = c;
    size_t n = 1;
    // The lead byte tells the length and holds the top bits. For C3 A9, C3 leaves 3 with n = 2,
    // and the loop below adds 0x29: 3 << 6 | 0x29 = 0xE9. Bytes 0x80 to 0xBF can't start a
    // character.
    if (c >= 0xF0) cp = c & 0x07, n = 4;
    else if (c >= 0xE0) cp = c & 0x0F, n = 3;
    else if (c >= 0xC0) cp = c & 0x1F, n = 2;
    else if (c >= 0x80) return false;
    // Refuses a character cut off by the end of the text before its bytes are read.
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    i += n;
    // Codes above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits
    // 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (cp >> 10));
      units += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  *out = units;
  return true;
}

// A size of 0 switches the surface off, so "--outline 0,0,0,0" removes an outline. The colour goes
// into point 0 of the colour box and is stored either way; rgb must have passed Colour.
void SolidSurface(CGSurfaceAttrs* s, double size, const double* rgb) {
  s->Enabled = size > 0 ? 1 : 0;
  s->SizeParam = size;
  CGColorBoxRenderer::SetPoint(&s->TextureColor, 0, static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                               static_cast<uint8_t>(rgb[2]), 0.0f);
}

}  // namespace

// One step on the editor; false for a step it refuses.
bool Step(CGEditor* editor, const std::string& name, const std::string& value) {
  // The text steps change default style 0 in place through a. Each branch checks its value before
  // it touches the editor, so a refused step leaves the page as the steps before it made it.
  TitleStyle* text = editor->DefaultStyle(0);
  CGStyleAttrs& a = text->attrs;
  // This is the layer current before the step; --layer changes that and must ask the editor again.
  CGLayer* layer = editor->CurrentLayer();
  double v[8] = {};
  // To be run after a change to a: the surface chain is linked first and the finished style is
  // then registered.
  auto restyle = [&] {
    Style_LinkSurfaceChain(&a);
    editor->RegisterDefaultStyle(text, 0);
  };
  if (name == "--layer") {
    if (value.size() > 135) return false;
    editor->AddLayer();
    // The new layer is the last one, so its index is the count less one. It becomes current, and
    // the steps that follow act on it.
    editor->SetCurrentLayer(editor->LayerCount() - 1, 0, 0, 0);
    // Cleared first because the name is copied without a terminating zero; layer can't be used
    // here since it still points to the earlier layer.
    std::memset(editor->CurrentLayer()->fieldIdName, 0, sizeof editor->CurrentLayer()->fieldIdName);
    std::memcpy(editor->CurrentLayer()->fieldIdName, value.data(), value.size());
    return true;
  }
  if (name == "--face") {
    if (value.empty() || value.size() > 255) return false;
    editor->SetDefaultTypeface(value.c_str());
    return true;
  }
  if (name == "--text") {
    std::u16string units;
    if (!Unescape(value, &units)) return false;
    // Newlines, typed or escaped, become paragraph breaks. The rest goes in one UTF-16 unit at a
    // time, so a surrogate pair takes two calls.
    for (char16_t u : units) {
      if (u == u'\n') editor->InsertParagraphBreak();
      else editor->InsertCharAtCursor(static_cast<uint16_t>(u));
    }
    return true;
  }
  if (name == "--delete") {
    editor->DeleteKey();
    return true;
  }
  if (name == "--picture") {
    // The first comma ends the file name, so a name with a comma in it can't be given. The rest is
    // X,Y,W,H.
    const size_t comma = value.find(',');
    if (comma == std::string::npos || comma == 0 || !Numbers(value.substr(comma + 1), 4, v)) return false;
    if (v[2] <= 0 || v[3] <= 0 || v[2] > kMaxSize || v[3] > kMaxSize) return false;
    const std::string file = value.substr(0, comma);
    int32_t pw = 0, ph = 0, bits = 0;
    // The picture's own size isn't used; the call shows that the file can be read before an object
    // is made for it.
    if (file.size() > 255 || !TitlePictureIO::Install()->GetInfo(file.c_str(), &pw, &ph, &bits)) return false;
    // Asked for with the object's size before it is added. AddPictureObject takes the size first
    // and the position after it, the reverse of the order in the step.
    const int32_t priority = layer->PriorityForNewObject(v[2], v[3]);
    editor->AddPictureObject(file.c_str(), v[2], v[3], v[0], v[1], priority, 0, 0, 0, true);
    return true;
  }
  if (name == "--box") {
    size_t got = 0;
    // Four numbers are the position and size, seven add a colour. Numbers also accepts 5 or 6
    // here, so the count is tested as well.
    if (!Numbers(value, 7, v, &got) || (got != 4 && got != 7)) return false;
    if (v[2] <= 0 || v[3] <= 0 || v[2] > kMaxSize || v[3] > kMaxSize) return false;
    if (got == 7) {
      if (!Colour(v + 4)) return false;
      // The colour is put into default style 1 before the box is added, and it isn't put back
      // afterwards.
      CGSurfaceAttrs& face = editor->DefaultStyle(1)->attrs.surface[0];
      CGColorBoxRenderer::SetPoint(&face.TextureColor, 0, static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[5]),
                                   static_cast<uint8_t>(v[6]), 0.0f);
    }
    const int32_t priority = layer->PriorityForNewObject(v[2], v[3]);
    editor->AddBoxObject(v[2], v[3], v[0], v[1], 0, priority, true);
    return true;
  }
  if (name == "--outline") {
    // v[0] is the size and v[1] to v[3] the colour, hence v + 1.
    if (!Numbers(value, 4, v) || v[0] < 0 || v[0] > 100 || !Colour(v + 1)) return false;
    SolidSurface(&a.surface[1], v[0], v + 1);
    restyle();
    return true;
  }
  if (name == "--shadow") {
    // The direction sits between size and colour, so the colour starts at v + 2. Any finite angle
    // is accepted.
    if (!Numbers(value, 5, v) || v[0] < 0 || v[0] > 100 || !Colour(v + 2)) return false;
    SolidSurface(&a.surface[3], v[0], v + 2);
    a.surface[3].DirectionDeg = v[1];
    restyle();
    return true;
  }
  if (name == "--colour") {
    if (!Numbers(value, 3, v) || !Colour(v)) return false;
    CGColorBoxRenderer::SetPoint(&a.surface[0].TextureColor, 0, static_cast<uint8_t>(v[0]),
                                 static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]), 0.0f);
    restyle();
    return true;
  }
  if (name == "--margins") {
    if (!Numbers(value, 4, v)) return false;
    // Kept in the order given: top, bottom, left, right. Describe adds margins[0], the top one, to
    // each baseline.
    std::copy(v, v + 4, layer->margins);
    return true;
  }
  if (name == "--tab") {
    // Slots 0 to 9 and kinds 0 to 3, both whole numbers since one is used as an index. The
    // position between them may be any finite number.
    if (!Numbers(value, 3, v) || v[0] < 0 || v[0] > 9 || v[0] != std::floor(v[0]) || v[2] < 0 || v[2] > 3 ||
        v[2] != std::floor(v[2]))
      return false;
    editor->tabPos[static_cast<int>(v[0])] = v[1];
    editor->tabKind[static_cast<int>(v[0])] = static_cast<int32_t>(v[2]);
    return true;
  }
  if (name == "--at") {
    if (!Numbers(value, 2, v)) return false;
    layer->StartParagraphAt(v[0], v[1]);
    return true;
  }
  if (name == "--select") {
    // The limit of 1e9 keeps both casts to int32_t in range; fractions are cut.
    if (!Numbers(value, 2, v) || v[0] < 0 || v[1] < 0 || v[0] > 1e9 || v[1] > 1e9) return false;
    layer->SetSelectionRange(0, static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), 1);
    return true;
  }
  // Single numbers from here on.
  if (!Numbers(value, 1, v)) return false;
  const double x = v[0];
  if (name == "--size" || name == "--width") {
    if (x <= 0 || x > kMaxSize) return false;
    // --size sets both entries and --width only the second, so the order matters: --size 60
    // --width 40 gives 60 and 40, while --width 40 --size 60 gives 60 twice.
    if (name == "--size") a.SizeCur[0] = a.SizeAssigned[0] = x;
    a.SizeCur[1] = a.SizeAssigned[1] = x;
  } else if (name == "--weight") {
    if (x < 0 || x > 1000) return false;
    a.Boldness = x;
  } else if (name == "--italic") {
    a.ItalicAngle = x;
  } else if (name == "--rotate") {
    a.BaselineUserPivotRotation = x;
  } else if (name == "--spacing") {
    // Goes through the editor and not through a, so it returns without restyling, as do the other
    // steps below that act on the editor or the layer.
    editor->SetCharSpacing(x);
    return true;
  } else if (name == "--justify") {
    if (x < 0 || x > 3 || x != std::floor(x)) return false;
    editor->JustifyLayer(static_cast<int32_t>(x));
    return true;
  } else if (name == "--valign") {
    if (x < 0 || x > 5 || x != std::floor(x)) return false;
    editor->SetVerticalJustify(static_cast<int32_t>(x));
    return true;
  } else if (name == "--wrap") {
    if (x != 0 && x != 1) return false;
    layer->wordWrap = static_cast<int32_t>(x);
    return true;
  } else if (name == "--cursor") {
    if (x < 0 || x > 1e9) return false;
    layer->SetCursorToPos(0, static_cast<int32_t>(x));
    return true;
  } else {
    return false;
  }
  // Only size, width, weight, italic and rotate get here, the steps that changed the style's
  // attributes.
  restyle();
  return true;
}

void Describe(CGEditor* editor, bool items) {
  const double* e = editor->ContentExtents();
  std::printf("page %d %d units %s %s extents %s %s %s %s\n", editor->width, editor->height,
              F(editor->extentAcross).c_str(), F(editor->extentDown).c_str(), F(e[0]).c_str(), F(e[1]).c_str(),
              F(e[2]).c_str(), F(e[3]).c_str());
  // Starts at 1, so layer 0 isn't listed; the line loop below does the same.
  for (int32_t i = 1; i < editor->LayerCount(); ++i) {
    CGLayer* layer = editor->Layer(i);
    std::printf("layer %d field %s isfield %d valign %d offset %s\n", i, layer->fieldIdName, layer->isField,
                layer->verticalJustify, F(layer->verticalOffset).c_str());
  }
  for (int32_t i = 1; i < editor->LayerCount(); ++i) {
    CGLayer* layer = editor->Layer(i);
    // p counts the paragraphs of the layer and l the lines within a paragraph, so l starts again
    // at 0 for each one.
    int32_t p = 0;
    for (auto* pn = layer->lists[0].First(); pn; pn = pn->next, ++p) {
      int32_t l = 0;
      for (auto* ln = pn->item->lines.First(); ln; ln = ln->next, ++l) {
        const CGLine* line = ln->item;
        std::printf("line %d %d %d baseline %s start %s width %s ascent %s descent %s first %d last %d\n", i, p, l,
                    F(layer->margins[0] + line->baseline).c_str(), F(line->startX).c_str(), F(line->width).c_str(),
                    F(line->ascent).c_str(), F(line->descent).c_str(), line->firstIndex, line->lastIndex);
        if (!items) continue;
        for (auto* n = line->items.First(); n; n = n->next) {
          const CGRenderItem* item = n->item;
          const CGQuad& q = item->q[3];
          // The smallest upright box around the four corners. All four are compared because the
          // corners of a turned quad have no fixed left or top one.
          double x0 = q.x()[0], x1 = x0, y0 = q.y()[0], y1 = y0;
          for (int k = 1; k < 4; ++k)
            x0 = std::fmin(x0, q.x()[k]), x1 = std::fmax(x1, q.x()[k]), y0 = std::fmin(y0, q.y()[k]),
            y1 = std::fmax(y1, q.y()[k]);
          std::printf("item %d %d %d char %d code %s draw %s glyph %d x %s y %s box %s %s %s %s\n", i, p, l,
                      item->index, U(item->code).c_str(), U(item->shapingCode).c_str(), item->glyph,
                      F(item->placedX).c_str(), F(item->placedY).c_str(), F(x0).c_str(), F(y0).c_str(),
                      F(x1).c_str(), F(y1).c_str());
        }
      }
    }
  }
  // Starts as zeros, so without a current layer the caret line still prints, with four 0,0
  // corners.
  CGQuad caret{};
  CGLayer* current = editor->CurrentLayer();
  if (current) current->ComputeCaretQuad(&caret, nullptr);
  std::printf("caret");
  for (int k = 0; k < 4; ++k) std::printf(" %s,%s", F(caret.x()[k]).c_str(), F(caret.y()[k]).c_str());
  std::printf(" left %d\n", current ? current->caretOnLeft : 0);
}

// Reads W and H at from, then the options. *ok is set only at the end, so each early return means
// refusal and the options returned with it aren't complete.
ComposeOptions ParseComposeOptions(const Args& args, size_t from, bool* ok) {
  ComposeOptions o;
  *ok = false;
  if (args.size() < from + 2) return o;
  double w = 0, h = 0;
  if (!Numbers(args[from], 1, &w) || !Numbers(args[from + 1], 1, &h) || w < 1 || h < 1 || w > 8192 || h > 8192 ||
      w != std::floor(w) || h != std::floor(h))
    return o;
  o.width = static_cast<int32_t>(w), o.height = static_cast<int32_t>(h);
  // Square pixels are assumed until --aspect replaces this: 1920 x 1080 gives 1.777778.
  o.aspect = w / h;
  size_t i = from + 2;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--aspect" && more) {
      if (!Numbers(args[++i], 1, &o.aspect) || o.aspect <= 0) return o;
    } else if (a == "--pixel-aspect" && more) {
      if (!Numbers(args[++i], 1, &o.pixelAspect) || o.pixelAspect <= 0 || o.pixelAspect > 16) return o;
    } else if (a == "--type" && more) {
      const std::string& t = args[++i];
      if (t == "still") o.type = 0;
      else if (t == "roll") o.type = 1;
      else if (t == "crawl") o.type = 2;
      else return o;
    } else if (a == "--items") {
      o.items = true;
    } else {
      // The first argument that isn't one of these options starts the steps, and its index is
      // handed on as firstStep. An option without its value stops the loop here too.
      break;
    }
  }
  o.firstStep = i;
  *ok = true;
  return o;
}

// Runs name and value pairs until one is refused and returns the status of Fail, or 0. Steps
// already taken aren't undone. --items may stand between steps and only sets *items.
int RunComposeSteps(CGEditor* editor, const Args& args, size_t from, bool* items) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--items") {
      *items = true;
      continue;
    }
    const bool flag = name == "--delete";
    // --delete is the one step without a value. For the others the next argument is taken as the
    // value whatever it looks like, even if it begins with "--".
    if (!flag && i + 1 >= args.size()) return Fail("step " + name + " needs a value");
    if (!Step(editor, name, flag ? std::string() : args[i + 1]))
      return Fail("bad step " + name + (flag ? "" : " " + args[i + 1]));
    if (!flag) ++i;
  }
  return 0;
}

// Takes an editor whose steps are done and leaves the page rendered in view 0.
void LayoutComposed(CGEditor* editor) {
  // Lines hold their items only once laid out, which the content marks look at.
  editor->Relayout();
  editor->RefreshLayerContentFlags();
  // Laid out again because the content flags have only just been refreshed from the first layout.
  editor->Relayout();
  editor->SetCurrentView(0);
  editor->RenderPage(true);
  // Comes after rendering, when no changed region is left to draw.
  editor->ClearDirtyRegion();
}

namespace {

// Sets up the engine, runs the steps, lays the page out, saves it and prints its description, in
// that order. The arguments ahead of the steps are checked before anything is set up, so those
// returns have nothing to release.
int Compose(const Args& args) {
  const char* usage =
      "usage: title compose OUT.png W H [--aspect A] [--pixel-aspect P] [--type still|roll|crawl] [--items] STEP...";
  if (args.size() < 3) return Fail(usage);
  double w = 0, h = 0;
  if (!Numbers(args[1], 1, &w) || !Numbers(args[2], 1, &h) || w < 1 || h < 1 || w > 8192 || h > 8192 ||
      w != std::floor(w) || h != std::floor(h))
    return Fail(usage);
  double aspect = w / h, pixelAspect = 1.0;
  int32_t type = 0;
  bool items = false;
  size_t i = 3;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--aspect" && more) {
      if (!Numbers(args[++i], 1, &aspect) || aspect <= 0) return Fail(usage);
    } else if (a == "--pixel-aspect" && more) {
      if (!Numbers(args[++i], 1, &pixelAspect) || pixelAspect <= 0 || pixelAspect > 16) return Fail(usage);
    } else if (a == "--type" && more) {
      const std::string& t = args[++i];
      if (t == "still") type = 0;
      else if (t == "roll") type = 1;
      else if (t == "crawl") type = 2;
      else return Fail(usage);
    } else if (a == "--items") {
      items = true;
    } else {
      break;
    }
  }
  // From here on errors only set status, so that the releases at the end run in every case.
  Tables_Init();
  GlyphCache()->Init();
  PageRenderCache()->Init();
  TitlePictureIO::Install();
  int status = 0;
  {
    // The editor lives in a block of its own so that it is destroyed before the caches and tables
    // below are released.
    const auto iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
    CGEditor editor(0, iw, ih, aspect, pixelAspect, 1.0);
    editor.NewPage(iw, ih, aspect, pixelAspect);
    editor.SetPageType(type);
    // Goes on from where the option loop stopped and ends at the first step that fails.
    for (; i < args.size() && status == 0; ++i) {
      const std::string& name = args[i];
      if (name == "--items") {
        items = true;
        continue;
      }
      const bool flag = name == "--delete";
      if (!flag && i + 1 >= args.size()) status = Fail("step " + name + " needs a value");
      else if (!Step(&editor, name, flag ? std::string() : args[i + 1]))
        status = Fail("bad step " + name + (flag ? "" : " " + args[i + 1]));
      // Skips the value just used. After a missing value this is harmless, since status has
      // already ended the loop.
      if (!flag) ++i;
    }
    if (status == 0) {
      // Lines hold their items only once laid out, which the content marks look at.
      editor.Relayout();
      editor.RefreshLayerContentFlags();
      editor.Relayout();
      editor.SetCurrentView(0);
      editor.RenderPage(true);
      editor.ClearDirtyRegion();
      // The description is printed only once the picture is saved, so a failed write gives no
      // listing.
      if (!SavePng(editor.View(0)->bitmap, args[0])) status = Fail("cannot write " + args[0]);
      else Describe(&editor, items);
    }
  }
  // The rendered pages go first, then fonts and glyphs, and the tables, which were set up first,
  // go last.
  PageRenderCache()->Flush();
  FontCache()->Clear();
  GlyphCache()->Shutdown();
  Tables_Free();
  return status;
}

}  // namespace

PLV_COMMAND("title compose",
            "OUT.png W H [--aspect A] [--pixel-aspect P] [--type still|roll|crawl] [--items] STEP...", Compose);

}  // namespace plvtool
