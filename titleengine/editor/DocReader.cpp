// The title document reader (see CGDocIO.h). Tolerant: unknown tokens are
// skipped, missing values read 0, every loop stops at the document's end.
// Bounds the format leaves open are kept here: strings stop at 1,023 bytes
// and names at their fields on UTF-8 boundaries, picons only of 1..4096 a
// side with all their bytes present, blocks whose size runs past the end are
// dropped, style numbers outside 0..1,999 ignored, numbers not finite read 0.
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/FileSystem.h"

namespace {

constexpr size_t kQuotedMax = 1023;
constexpr int32_t kDocMaxPageSide = 16384;
constexpr int32_t kPiconMaxSide = 4096;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }

// The longest prefix of at most `limit` bytes that does not cut a UTF-8 sequence.
std::string Fit(const std::string& s, size_t limit) {
  if (s.size() <= limit) return s;
  // s[n] is the first byte to be dropped. While it is a continuation byte the cut lies inside a
  // sequence, so n steps back to the lead byte, which is dropped too: "a\xC3\xA9" with limit 2
  // goes from n = 2 to n = 1 and gives "a".
  size_t n = limit;
  while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void CopyName(char* field, size_t fieldSize, const std::string& s) {
  // One byte is kept back for the terminating zero, which the memset supplies; it also wipes the
  // tail of a longer name that was there before.
  const std::string t = Fit(s, fieldSize - 1);
  std::memset(field, 0, fieldSize);
  std::memcpy(field, t.data(), t.size());
}

}  // namespace

// Unscrambles the buffer and points the reader at it without copying, so the caller's buffer must
// outlive the read. A null buffer or a size of 0 or less gives end_ = 0, and the first Token then
// fails.
void CGDocIO::Begin(uint8_t* bytes, int64_t size) {
  const size_t n = bytes && size > 0 ? static_cast<size_t>(size) : 0;
  Unscramble(bytes, n);
  in_ = bytes;
  end_ = n;
  pos_ = tokenStart_ = 0;
  // Stays -1 until a DocVersion is read, so a document that names no version takes the oldest
  // branch of tests such as docVersion < 23.
  docVersion = -1;
  ResetCharState();
  planeOffsetCount_ = 0;
}

// Each successful call consumes at least one byte, which is what makes the while (Token(&t)) loops
// end. A line break ends a token but is not skipped in front of one: "}\r\n" yields "}" and then a
// token "\r", which the section loops pass over as unknown.
bool CGDocIO::Token(std::string* out) {
  out->clear();
  while (pos_ < end_ && IsBlank(in_[pos_])) ++pos_;
  tokenStart_ = pos_;
  while (pos_ < end_) {
    const uint8_t c = in_[pos_];
    if (IsBlank(c)) {
      ++pos_;
      break;
    }
    if ((c == '{' || c == '}')) {
      // A brace is a token by itself. Behind a word it only ends the word and stays unread, so
      // "SizeCur{" gives "SizeCur" and then "{".
      if (out->empty()) out->push_back(static_cast<char>(c)), ++pos_;
      break;
    }
    if ((c == '\r' || c == '\n') && !out->empty()) {
      ++pos_;
      if (pos_ < end_ && (in_[pos_] == '\r' || in_[pos_] == '\n')) ++pos_;
      break;
    }
    out->push_back(static_cast<char>(c));
    ++pos_;
  }
  // The last token may run up to the very end of the buffer, so reaching end_ counts as failure
  // only when nothing was collected.
  return pos_ < end_ || !out->empty();
}

// The token is consumed even when it does not match; nothing is put back.
bool CGDocIO::Expect(const char* token) {
  std::string t;
  Token(&t);
  return t == token;
}

// Consumes one token whatever it holds. Digits are read up to the first character that does not
// fit, so "12.7" gives 12, "0x1F" gives 31 and "-0x10" gives -16. A number too large for 64 bits
// leaves v at 0.
int64_t CGDocIO::Integer() {
  std::string t;
  Token(&t);
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '-')) return 0;
  const bool negative = t[0] == '-';
  const char* p = t.data() + (negative ? 1 : 0);
  const char* e = t.data() + t.size();
  int base = 10;
  if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2, base = 16;
  uint64_t v = 0;
  std::from_chars(p, e, v, base);
  return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

double CGDocIO::Double() {
  std::string t;
  Token(&t);
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '-')) return 0;
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // The first-character test turns away "inf" and "nan", but "-inf" gets past it and is parsed as
  // a number, so the result has to be checked for being finite as well.
  return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

// Reads a string enclosed in doubled quotes, as in ""Arial"". A single quote inside the text is
// kept, since only two in a row end it.
std::string CGDocIO::Quoted(size_t limit) {
  std::string s;
  // The opening quote is looked for within 32 bytes only, so a missing string cannot make the
  // search run off through the document.
  for (int i = 0; i < 32 && pos_ < end_ && in_[pos_] != '"'; ++i) ++pos_;
  pos_ = std::min(pos_ + 2, end_);
  while (pos_ < end_) {
    if (in_[pos_] == '"' && pos_ + 1 < end_ && in_[pos_ + 1] == '"') {
      pos_ += 2;
      break;
    }
    // Bytes over the maximum are dropped but still walked past, so that pos_ ends up behind the
    // closing quotes.
    if (s.size() < kQuotedMax) s.push_back(static_cast<char>(in_[pos_]));
    ++pos_;
  }
  return Fit(s, std::min(limit, kQuotedMax));
}

void CGDocIO::ReadHeaderSection() {
  std::string t;
  while (Token(&t)) {
    if (t == "DocVersion") {
      Expect("{");
      docVersion = static_cast<int32_t>(Integer());
      Expect("}");
    } else if (t == "SEC_End") {
      return;
    }
  }
}

// Simple settings go to the editor as they are read, while resolution and margins are collected
// and applied after the loop. With no editor the values are still parsed, which keeps the position
// right and docVersion up to date.
void CGDocIO::ReadPageInfo() {
  CGEditor* e = editor_;
  std::string t;
  int tab = 0;
  bool resolution = false, margins = false;
  int32_t w = 0, h = 0;
  double aspect = 0, m[4] = {};
  while (Token(&t)) {
    if (t == "SEC_End") break;
    if (t == "PageTypeStill" || t == "PageTypeRoll" || t == "PageTypeCrawl" || t == "PageTypeAnim") {
      if (e) e->pageType = t == "PageTypeStill" ? 0 : t == "PageTypeRoll" ? 1 : t == "PageTypeCrawl" ? 2 : 3;
      continue;
    }
    const bool known = t == "PageExportsAlpha" || t == "PageResolution" || t == "PageMargins" ||
                       t == "ExportFilename" || t == "PageTab" || t == "PageWordWrap" || t == "LineSpacing" ||
                       t == "LineJustify" || t == "LineHeightAD" || t == "DocVersion" || t == "PageGrids";
    // The braces and values of an unknown key are not skipped as a group; they come back as tokens
    // of their own and fall out here one by one.
    if (!known) continue;
    Expect("{");
    if (t == "PageExportsAlpha") {
      const int32_t v = static_cast<int32_t>(Integer());
      if (e) e->exportsAlpha = v;
    } else if (t == "PageResolution") {
      w = static_cast<int32_t>(Integer());
      h = static_cast<int32_t>(Integer());
      aspect = Double();
      // Catches an aspect that is missing or unreadable as well, because Double gives 0 for those.
      if (aspect < 0.1) aspect = static_cast<double>(1.3333f);
      resolution = true;
    } else if (t == "PageMargins") {
      for (double& v : m) v = Double();
      margins = true;
    } else if (t == "ExportFilename") {
      const std::string name = Quoted(259);
      if (e) e->exportFilename = name;
    } else if (t == "PageTab") {
      const double p = Double();
      const int32_t k = static_cast<int32_t>(Integer());
      if (e && tab < kPageTabStops) e->tabPos[tab] = p, e->tabKind[tab] = k;
      // Counted even when there is no room for the stop, so surplus tabs are parsed and ignored.
      ++tab;
    } else if (t == "PageWordWrap") {
      const int32_t v = static_cast<int32_t>(Integer());
      if (e) e->pageWordWrap = v;
    } else if (t == "LineSpacing") {
      const double v = Double();
      if (e) e->lineSpacing = v;
    } else if (t == "LineJustify") {
      const int32_t v = static_cast<int32_t>(Integer());
      if (e) e->justification = v;
    } else if (t == "LineHeightAD") {
      const double a = Double(), d = Double();
      if (e) e->lineAscent = a, e->lineDescent = d;
    } else if (t == "DocVersion") {
      docVersion = static_cast<int32_t>(Integer());
    } else if (t == "PageGrids") {
      double g[4];
      int32_t f[4];
      for (double& v : g) v = Double();
      for (int32_t& v : f) v = static_cast<int32_t>(Integer());
      if (e) std::copy(g, g + 4, e->gridValues), std::copy(f, f + 4, e->gridFlags);
    }
    Expect("}");
  }
  if (!e) return;
  // The page geometry follows the document's size, as a new page of that size would.
  if (resolution && w >= 1 && h >= 1 && w <= kDocMaxPageSide && h <= kDocMaxPageSide) {
    // The editor's pixel aspect is kept only if the page size stays the same; another size starts
    // with 1.0.
    const double pixelAspect = w == e->width && h == e->height ? e->pixelAspect : 1.0;
    e->NewPage(w, h, aspect, pixelAspect);
  }
  // Set after NewPage so that the document's margins prevail over any that the new page brings.
  if (margins) std::copy(m, m + 4, e->margins);
}

void CGDocIO::ReadStyleList() {
  std::string t;
  while (Token(&t)) {
    if (t == "BeginStyle") {
      // Steps back to the start of BeginStyle, because ReadStyle handles that token itself as the
      // key that carries the style number.
      pos_ = tokenStart_;
      ReadStyle();
    } else if (t == "SEC_End") {
      Token(&t);
      Token(&t);
      return;
    }
  }
}

// Fills attrs from one style and, at EndStyle, turns it into an editor style filed in styleSlots_
// under the document's number. The layer list refers to styles by that number, so the style list
// has to be read before the layers. If addStyles_ is off, the result is simply left in attrs.
void CGDocIO::ReadStyle() {
  std::memset(&attrs, 0, sizeof attrs);
  surfaceCounter_ = 0;
  curStyleNumber_ = -1;
  bool objectTypeRead = false;
  std::string t;
  while (Token(&t)) {
    if (t == "BeginSurface") {
      Expect("{");
      Expect("}");
      // Surfaces carry no index here; their order in the style decides it. The counter goes on
      // past kStyleSurfaces so that surplus ones are never written beyond the array.
      if (surfaceCounter_ < kStyleSurfaces) ReadSurface(surfaceCounter_);
      ++surfaceCounter_;
      continue;
    }
    if (t == "EndStyle") {
      Expect("{");
      Expect("}");
      if (addStyles_ && editor_) {
        TitleStyle* found = editor_->FindOrAddStyle(attrs);
        if (found && curStyleNumber_ >= 0 && curStyleNumber_ < kDocStyleSlots) styleSlots_[curStyleNumber_] = found;
      }
      return;
    }
    // Each name table is paired by index with the pointer table after it, so an entry must be
    // added or moved in both. In kInts, ObjectType must also stay first, as index 0 sets
    // objectTypeRead.
    static const char* kDoubles[] = {"BaselineUserPivotRotation", "ItalicAngle", "Boldness", "SmallCapsSizeScale",
                                     "Roundness", "SubscriptScale", "SubscriptOffsetFromDefaultPos",
                                     "UnderlineHeight", "UnderlineOffset"};
    double* doubles[] = {&attrs.BaselineUserPivotRotation, &attrs.ItalicAngle, &attrs.Boldness,
                         &attrs.SmallCapsSizeScale, &attrs.Roundness, &attrs.SubscriptScale,
                         &attrs.SubscriptOffsetFromDefaultPos, &attrs.UnderlineHeight, &attrs.UnderlineOffset};
    static const char* kInts[] = {"ObjectType", "FontType", "SmallCapsEnable", "FlashEnable", "UnderlineEnable",
                                  "GraphicAlphaMode", "GraphicBlackTrimLevel", "BeginStyle"};
    int32_t* ints[] = {&attrs.ObjectType, &attrs.FontType, &attrs.SmallCapsEnable, &attrs.FlashEnable,
                       &attrs.UnderlineEnable, &attrs.GraphicAlphaMode, &attrs.GraphicBlackTrimLevel,
                       &curStyleNumber_};
    bool done = false;
    for (size_t i = 0; i < std::size(kDoubles) && !done; ++i)
      if (t == kDoubles[i]) {
        Expect("{");
        *doubles[i] = Double();
        Expect("}");
        done = true;
      }
    for (size_t i = 0; i < std::size(kInts) && !done; ++i)
      if (t == kInts[i]) {
        Expect("{");
        *ints[i] = static_cast<int32_t>(Integer());
        Expect("}");
        if (i == 0) objectTypeRead = true;
        done = true;
      }
    if (done) continue;
    if (t == "FontGraphicName") {
      Expect("{");
      const std::string name = Quoted(255);
      CopyName(attrs.FontGraphicName, sizeof attrs.FontGraphicName, name);
      // The fallback font depends on token order: it applies only if an ObjectType of 0 came
      // before the empty name.
      if (name.empty() && objectTypeRead && attrs.ObjectType == 0) std::strcpy(attrs.FontGraphicName, "Arial");
      Expect("}");
    } else if (t == "SizeCur" || t == "SizeAssigned") {
      Expect("{");
      const double w = Double(), h = Double();
      Expect("}");
      double* target = t == "SizeCur" ? attrs.SizeCur : attrs.SizeAssigned;
      // The document's two values are stored in reverse: "SizeCur { 40 60 }" gives SizeCur[0] = 60
      // and SizeCur[1] = 40.
      target[0] = h, target[1] = w;
      // Below version 23 SizeCur supplies the assigned size too; a SizeAssigned token coming later
      // still replaces it.
      if (t == "SizeCur" && docVersion < 23) attrs.SizeAssigned[0] = h, attrs.SizeAssigned[1] = w;
    } else if (t == "SubscriptMode") {
      Expect("{");
      const double v = Double();
      // Clamped first because converting a double outside the int32 range is undefined behaviour.
      // The fraction is cut off: 1.9 becomes 1.
      attrs.SubscriptMode = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
      Expect("}");
    }
  }
}

void CGDocIO::ReadSurface(int32_t index) {
  CGSurfaceAttrs& s = attrs.surface[index];
  static const char* kInts[] = {"Enabled", "BaseShapeSurface", "StyleType", "GraphicsOp",
                                "GraphicsOpAmt", "DisplayPri", "BevelType"};
  int32_t* ints[] = {&s.Enabled, &s.BaseShapeSurface, &s.StyleType, &s.GraphicsOp,
                     &s.GraphicsOpAmt, &s.DisplayPri, &s.BevelType};
  static const char* kDoubles[] = {"SizeParam", "FeatherSize", "BevelSize", "DirectionDeg", "DirectionOffset"};
  double* doubles[] = {&s.SizeParam, &s.FeatherSize, &s.BevelSize, &s.DirectionDeg, &s.DirectionOffset};
  static const char* kTruncated[] = {"ColorMappingMode", "ExcludeAlpha", "InvertAlpha", "UseBlackTrim"};
  int32_t* truncated[] = {&s.ColorMappingMode, &s.ExcludeAlpha, &s.InvertAlpha, &s.UseBlackTrim};
  std::string t;
  while (Token(&t)) {
    if (t == "EndSurface") {
      Token(&t);
      Token(&t);
      break;
    }
    if (t == "TextureColor" || t == "AlphaMask") {
      Expect("{");
      ALPHA_COLOR_BOX* box = t == "TextureColor" ? &s.TextureColor : &s.AlphaMask;
      ReadColorBox(box);
      // Below version 24, masks on surfaces other than the first are parsed only to move past
      // them; the result is replaced by a single white point at position 0. There is no Expect for
      // the closing brace since ReadColorBox consumes it.
      if (t == "AlphaMask" && index >= 1 && docVersion < 24) {
        std::memset(box, 0, sizeof *box);
        CGColorBoxRenderer::SetPoint(box, 0, 255, 255, 255, 0.0f);
      }
      continue;
    }
    bool done = false;
    for (size_t i = 0; i < std::size(kInts) && !done; ++i)
      if (t == kInts[i]) {
        Expect("{");
        *ints[i] = static_cast<int32_t>(Integer());
        Expect("}");
        done = true;
      }
    for (size_t i = 0; i < std::size(kDoubles) && !done; ++i)
      if (t == kDoubles[i]) {
        Expect("{");
        *doubles[i] = Double();
        // Index 3 is DirectionDeg. Documents up to version 18 count it from a direction 135
        // degrees away, so a stored 0 becomes 135; the sum is not wrapped at 360.
        if (i == 3 && docVersion <= 18) *doubles[i] += 135;
        Expect("}");
        done = true;
      }
    for (size_t i = 0; i < std::size(kTruncated) && !done; ++i)
      if (t == kTruncated[i]) {
        Expect("{");
        *truncated[i] = static_cast<int32_t>(std::clamp(Double(), -2147483648.0, 2147483647.0));
        Expect("}");
        done = true;
      }
  }
  // EndSurface breaks out of the loop instead of returning, so that this also runs for a surface
  // that was closed normally, not just at the document's end.
  Style_LinkSurfaceChain(&attrs);
}

void CGDocIO::ReadColorBox(ALPHA_COLOR_BOX* box) {
  std::memset(box, 0, sizeof *box);
  // The position in this table is the value stored in spreadKind, so "SprBevel" gives 4. The empty
  // entry keeps number 3 occupied and is never matched; removing it would shift the kinds behind
  // it.
  static const char* kKinds[] = {"Spread", "Circular", "Fourpoint", "", "SprBevel", "SprHoriz2", "SprVert2", "SprSide4"};
  std::string t;
  while (Token(&t)) {
    if (t == "}") return;
    if (t == "Image") {
      Expect("{");
      const std::string name = Quoted(kColorBoxNameBytes - 1);
      CopyName(reinterpret_cast<char*>(box) + 1, kColorBoxNameBytes, name);
      box->sourceKind = 1;
      continue;
    }
    int kind = -1;
    for (int k = 0; k < 8; ++k)
      if (kKinds[k][0] && t == kKinds[k]) kind = k;
    if (kind < 0) continue;
    box->spreadKind = static_cast<uint8_t>(kind);
    Expect("{");
    int n = 0;
    while (Token(&t)) {
      if (t == "}") break;
      if (t == "RGBP") {
        Expect("{");
        const int64_t r = Integer(), g = Integer(), b = Integer();
        const double p = Double();
        Expect("}");
        // Points beyond the maximum are parsed and dropped. Colour values keep their low 8 bits
        // only, so 256 is stored as 0.
        if (n < kColorBoxMaxPoints) {
          box->points[n][0] = static_cast<uint8_t>(r), box->points[n][1] = static_cast<uint8_t>(g);
          box->points[n][2] = static_cast<uint8_t>(b), box->positions[n] = static_cast<float>(p);
          box->pointCount = static_cast<uint8_t>(++n);
        }
      } else if (t == "Rot") {
        Expect("{");
        // Goes through int32 because a negative double cannot be converted straight to an unsigned
        // type. The value wraps at 65536, not at 360: -90 is stored as 65446.
        box->rotation = static_cast<uint16_t>(static_cast<int32_t>(std::clamp(Double(), -1e9, 1e9)));
        Expect("}");
      } else if (t == "Cen") {
        Expect("{");
        box->centreX = static_cast<float>(Double());
        box->centreY = static_cast<float>(Double());
        Expect("}");
      }
    }
    // One point is a plain colour; it takes two to make a spread.
    if (n > 1) box->spread = 1;
  }
}

// Builds a character from the running state: ObjPriority, CharSpacing, ObjOffset and Style tokens
// set no character themselves but hold for those that follow. editor_ must be set, as the default
// style comes from it.
CGChar* CGDocIO::NewChar(int32_t kind, uint32_t code) {
  auto* c = new CGChar();
  // Copied first, since the assignments below have to override the template's values.
  c->CopyFrom(templateChar_);
  c->code = code;
  c->objectKind = kind;
  c->priority = curPriority_;
  c->charSpacing = curCharSpacing_;
  std::copy(curObjOffset_, curObjOffset_ + 4, c->objOffset);
  // A character always has a style: the document's current one, else the default style.
  c->style = curStyle_ ? curStyle_ : editor_->Styles()->At(0);
  return c;
}

// Walks a flat stream in which Layer, Paragraph and Line each open a context for the tokens after
// them. Tokens before the first layer are skipped, and a null paragraph means that lines and
// characters are parsed but dropped. Needs editor_, which ReadDocument checks before calling.
void CGDocIO::ReadLayerList() {
  std::string t;
  CGParagraph* paragraph = nullptr;
  while (Token(&t)) {
    if (t == "SEC_End") return;
    if (t == "Layer") {
      Expect("{");
      editor_->AddLayer();
      readLayerIndex_ = editor_->LayerCount() - 1;
      readLayer_ = editor_->Layer(readLayerIndex_);
      for (double& m : readLayer_->margins) m = Double();
      readLayer_->verticalJustify = static_cast<int32_t>(Integer());
      // Older documents lack these two values. Reading them regardless would swallow the closing
      // brace and the token after it.
      if (docVersion >= 20) readLayer_->wordWrap = static_cast<int32_t>(Integer());
      if (docVersion >= 23) readLayer_->verticalOffset = Double();
      Expect("}");
      // Emptied so that the document's paragraphs do not land behind any that the new layer
      // already holds.
      readLayer_->lists[0].Clear();
      readLayer_->lists[1].Clear();
      readLayer_->SetCursor(0, 0, 0);
      readParagraph_ = -1;
      readLine_ = 0;
      paragraph = nullptr;
      layerOffsetSeen_ = false;
      ResetCharState();
      continue;
    }
    if (!readLayer_) continue;
    if (t == "Paragraph") {
      Expect("{");
      const int64_t k = Integer();
      const int32_t direction = static_cast<int32_t>(Integer()), spare = static_cast<int32_t>(Integer());
      Expect("}");
      // A layer has just the two lists 0 and 1. For another number the paragraph is set to null,
      // so its content is dropped and not added to the paragraph before it.
      if (k != 0 && k != 1) {
        paragraph = nullptr;
        continue;
      }
      readList_ = static_cast<int32_t>(k);
      paragraph = readLayer_->AppendParagraph(readList_);
      paragraph->listIndex = readList_;
      paragraph->direction = direction;
      paragraph->spare = spare;
      readParagraph_ = readLayer_->lists[readList_].Count() - 1;
      readLine_ = 0;
      editor_->SetCurrentLayer(readLayerIndex_, readList_, readParagraph_, 0);
      // Every Line token appends a line of its own, so lines the paragraph starts with must go.
      paragraph->lines.Clear();
    } else if (t == "Line") {
      Expect("{");
      double v[13] = {}, extra[4] = {};  // the oldest layout's four recomputed values
      // The tables list, in file order, the 1-based slot of v each value belongs to; negative
      // entries go to extra. In version 17 the first value has slot 3 and lands in v[2], the
      // justification, and the ninth has slot -1 and lands in extra[0].
      static const int kOld17[] = {3, 4, 5, 6, 13, 9, 10, 11, -1, -2, 1, -3, -4, 2};
      static const int kOld[] = {1, 2, 3, 4, 5, 6, 13, 7, 8, 9, 10, 11};
      static const int kNew[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
      const int* layout = kNew;
      size_t count = 13;
      if (docVersion == 17) layout = kOld17, count = 14;
      else if (docVersion < 21) layout = kOld, count = 12;
      for (size_t i = 0; i < count; ++i) {
        const int slot = layout[i];
        // Slots 3, 9 and 12 are the justify, fixed and metricsMode values. A double holds any
        // int32 exactly, so they can share the array with the others.
        const bool integer = slot == 3 || slot == 9 || slot == 12;
        const double x = integer ? static_cast<double>(static_cast<int32_t>(Integer())) : Double();
        if (slot > 0) v[slot - 1] = x;
        else extra[-slot - 1] = x;
      }
      Expect("}");
      (void)extra;
      if (!paragraph) continue;
      // Up to version 21, lines of list 0 lose their fixed flag and both indents. This precedes
      // the copy into readLines, so the record shows the zeros too.
      if (readList_ == 0 && docVersion <= 21) v[8] = v[4] = v[5] = 0;
      CGLineValues values;
      values.ascent = v[0], values.descent = v[1], values.justify = static_cast<int32_t>(v[2]);
      values.carried = v[3], values.startIndent = v[4], values.endIndent = v[5];
      values.fixed = static_cast<int32_t>(v[8]), values.anchorX = v[9], values.anchorY = v[10];
      values.lineSpacing = v[12];
      auto* line = new CGLine(paragraph, values, v[0] + v[1]);
      line->stored7 = v[6], line->stored8 = v[7];
      line->metricsMode = static_cast<int32_t>(v[11]);
      paragraph->lines.Append(line);
      ReadLine r{readLayerIndex_, readList_, readParagraph_, readLine_++, {}};
      std::copy(v, v + 13, r.v);
      readLines.push_back(r);
    } else if (t == "Style" || t == "DefaultTextFieldStyle") {
      Expect("{");
      const int64_t n = Integer();
      Expect("}");
      // A number out of range or without a style in its slot leaves the current style in force.
      if (n < 0 || n >= kDocStyleSlots || !styleSlots_[n]) continue;
      if (t == "Style") curStyle_ = styleSlots_[n];
      else readLayer_->defaultTextFieldStyle = styleSlots_[n];
    } else if (t == "T") {
      Expect("{");
      // Only the low 16 bits are kept: 65601 (0x10041) becomes 0x41.
      const uint32_t code = static_cast<uint32_t>(Integer()) & 0xFFFF;
      Expect("}");
      if (!paragraph) continue;
      CGChar* c = NewChar(0, code);
      // Unless the layer has already named a default text field style, its first character's style
      // becomes the default.
      if (!readLayer_->defaultTextFieldStyle) readLayer_->defaultTextFieldStyle = static_cast<TitleStyle*>(c->style);
      if (readLayer_->InsertChar(c)) editor_->StepCursor(1);
    } else if (t == "Picture" || t == "GfxBox" || t == "GfxEllipse") {
      Expect("{");
      Expect("}");
      if (!paragraph) continue;
      // A fourth offset strictly between -6 and 6 is snapped to 0 for pictures: 5.5 becomes 0,
      // while 6 stays. The running state itself is changed, so later objects see the 0 until the
      // next ObjOffset.
      if (t == "Picture" && curObjOffset_[3] > -6 && curObjOffset_[3] < 6) curObjOffset_[3] = 0;
      readLayer_->InsertChar(NewChar(t == "Picture" ? 3 : t == "GfxBox" ? 1 : 4, 0));
    } else if (t == "ObjPriority") {
      Expect("{");
      curPriority_ = static_cast<int32_t>(Integer());
      Expect("}");
    } else if (t == "CharSpacing") {
      Expect("{");
      curCharSpacing_ = Double();
      Expect("}");
    } else if (t == "ObjOffset") {
      Expect("{");
      for (double& o : curObjOffset_) o = Double();
      Expect("}");
      // Only the first ObjOffset of a layer also sets the layer's field offset; later ones affect
      // characters alone.
      if (!layerOffsetSeen_) {
        readLayer_->fieldOffsetX = curObjOffset_[2];
        readLayer_->fieldOffsetY = curObjOffset_[3];
        readLayer_->fieldOffsetSet = 1;
        layerOffsetSeen_ = true;
      }
    } else if (t == "FieldIDName") {
      Expect("{");
      CopyName(readLayer_->fieldIdName, sizeof readLayer_->fieldIdName, Quoted(135));
      Expect("}");
    } else if (t == "LayerPlaneVerticalOffsetFromTopMargin") {
      Expect("{");
      Integer();
      const double v = Double();
      Expect("}");
      if (planeOffsetCount_ < 2) {
        readLayer_->planeOffset[planeOffsetCount_] = v;
        readLayer_->planeOffsetSet[planeOffsetCount_] = 1;
      }
      ++planeOffsetCount_;
    }
  }
}

// With keep false the pixel data is only jumped over and no bitmap is made.
void CGDocIO::ReadPiconSection(bool keep) {
  std::string t;
  while (Token(&t)) {
    if (t == "SEC_End") {
      Token(&t);
      Token(&t);
      return;
    }
    if (t != "PiconData") continue;
    Expect("{");
    Integer();
    const int64_t w = Integer(), h = Integer();
    Integer();
    const int64_t n = Integer();
    Expect("}");
    pos_ = std::min(pos_ + 2, end_);
    // The side limits are tested before the product is formed, so w * h * 4 cannot overflow; its
    // largest value is 4096 * 4096 * 4 = 67,108,864 bytes.
    const bool sound = w >= 1 && h >= 1 && w <= kPiconMaxSide && h <= kPiconMaxSide && n == w * h * 4 &&
                       static_cast<int64_t>(end_ - pos_) >= n;
    if (!sound) continue;
    if (keep) {
      CGBitmap* b = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "picon");
      if (b->pixels)
        for (int64_t y = 0; y < h; ++y) std::memcpy(b->pixels + y * b->pitch, in_ + pos_ + y * w * 4, w * 4);
      // If there are several picons the last one wins, and the one it replaces is deleted here.
      if (picon) picon->Delete();
      picon = b;
    }
    pos_ += static_cast<size_t>(n);
  }
}

// Reads a block header and copies the raw bytes behind it. On false, name and stamp are already
// overwritten, bytes is untouched and pos_ stands just after the header. A size of 0 is valid and
// gives an empty block.
bool CGDocIO::ReadBlock(std::string* name, std::vector<uint8_t>* bytes, uint64_t* stamp) {
  Expect("{");
  *name = Quoted(259);
  const int64_t size = Integer();
  *stamp = static_cast<uint64_t>(Integer());
  Expect("}");
  pos_ = std::min(pos_ + 2, end_);
  if (size < 0 || size > static_cast<int64_t>(end_ - pos_)) return false;
  bytes->assign(in_ + pos_, in_ + pos_ + size);
  pos_ += static_cast<size_t>(size);
  return true;
}

void CGDocIO::ReadEmbeddedSection(bool forExport) {
  std::string t, name;
  std::vector<uint8_t> bytes;
  uint64_t stamp = 0;
  while (Token(&t)) {
    if (t == "SEC_End") break;
    if (t != "EmbeddedImageFile") continue;
    // ReadBlock comes first in the condition so that the data is passed over even when nothing is
    // to be stored.
    if (!ReadBlock(&name, &bytes, &stamp) || forExport || !editor_) continue;
    uint64_t diskTime = 0;
    std::string disk;
    // A permitted file on disk is preferred to the embedded copy only if it is strictly newer;
    // with equal times the embedded data is used.
    if (editor_->DiskPictureAllowed(name.c_str(), &disk) && CGFileSys::GetFileTime(disk.c_str(), &diskTime) &&
        diskTime > stamp) {
      if (CGEmbeddedFile* added = editor_->AddEmbeddedFile(disk.c_str())) {
        // Keeps the name used in the document, not the disk path. If the disk file could not be
        // added, control falls through to the embedded data.
        added->name = name;
        continue;
      }
    }
    editor_->AddEmbeddedFileData(name.c_str(), bytes.data(), static_cast<int64_t>(bytes.size()), stamp);
  }
  if (editor_) editor_->ClearEmbeddedFileUse();
}

void CGDocIO::ReadExportSection() {
  std::string t, name;
  std::vector<uint8_t> bytes;
  uint64_t stamp = 0;
  while (Token(&t)) {
    if (t == "SEC_End") return;
    if (t != "EmbeddedImageFile") continue;
    // A later file in the section replaces an earlier one, so the last one read is what remains.
    if (ReadBlock(&name, &bytes, &stamp)) exportName = name, exportBytes = bytes;
  }
}

// Hands each section to its reader in document order and skips what it does not know. The return
// value is always 1, even for an empty buffer, so it says nothing about what was found.
int CGDocIO::ReadDocument(uint8_t* bytes, int64_t size) {
  Begin(bytes, size);
  // When the page is not fresh, old content is removed first: the layers down to one, and the
  // embedded files. Layers read later are added behind the one that remains.
  if (editor_ && !freshPage_) {
    while (editor_->LayerCount() > 1) editor_->RemoveLastLayer();
    editor_->ClearEmbeddedFiles();
  }
  std::string t;
  while (Token(&t)) {
    if (t == "SEC_DocumentHeader") ReadHeaderSection();
    else if (t == "SEC_PageInfo") ReadPageInfo();
    else if (t == "SEC_StyleList") ReadStyleList();
    else if (t == "SEC_LayerList" && editor_) ReadLayerList();
    else if (t == "SEC_Picon") ReadPiconSection(true);
    else if (t == "SEC_EmbeddedGraphics") ReadEmbeddedSection(false);
    else if (t == "SEC_EmbeddedExportFile") ReadExportSection();
  }
  if (editor_ && !freshPage_) {
    // Layer 1 is made current next, so it has to exist even if the document brought no layers.
    if (editor_->LayerCount() < 2) editor_->AddLayer();
    editor_->SetCurrentLayer(1, 0, 0, 0);
    editor_->RefreshLayerContentFlags();
  }
  return 1;
}

int CGDocIO::ReadPicon(uint8_t* bytes, int64_t size, CGBitmap** out) {
  *out = nullptr;
  Begin(bytes, size);
  std::string t;
  while (Token(&t)) {
    if (t != "SEC_Picon") continue;
    ReadPiconSection(true);
    if (!picon) return 0;
    *out = picon;
    // The bitmap now belongs to the caller; clearing the member keeps a later read from deleting
    // it. Only the first picon section is tried.
    picon = nullptr;
    return 1;
  }
  return 0;
}

int CGDocIO::ReadExportFile(uint8_t* bytes, int64_t size) {
  Begin(bytes, size);
  CGEditor* keep = editor_;
  // The editor is detached while reading so that the shared section readers cannot change it, and
  // is put back after the loop.
  editor_ = nullptr;
  std::string t;
  bool found = false;
  while (Token(&t)) {
    // These sections are walked although their content is not wanted, because their raw bytes
    // could contain text that looks like a section name.
    if (t == "SEC_Picon") ReadPiconSection(false);
    else if (t == "SEC_EmbeddedGraphics") ReadEmbeddedSection(true);
    else if (t == "SEC_EmbeddedExportFile") ReadExportSection(), found = true;
  }
  editor_ = keep;
  return found && !exportBytes.empty() ? 1 : 0;
}
