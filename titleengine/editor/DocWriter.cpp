// The title document writer (see CGDocIO.h): keyword lines ending in CR LF,
// numbers in the C locale whatever the process locale, raw blocks for the
// picon and the embedded pictures.
#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/EngineLog.h"

namespace {

// Builds a title document, or a file holding one style, as lines and raw blocks in a single memory
// buffer. WriteDocument fixes the order: NumberStyles numbers the styles in use, the style and
// layer writers then print those numbers, and style writing gathers the picture names that
// WriteEmbedded later matches against the editor's files. Character settings are written only when
// they change, against running state that starts afresh for each layer. Scrambling works on
// positions in the finished buffer, so it comes last.
constexpr size_t kInitialBuffer = 600000;
// The length must stay 16, because Scramble loads the table as two 64-bit words and also indexes
// it modulo 16.
constexpr uint8_t kScrambleTable[16] = {0x35, 0xA7, 0x1C, 0xE2, 0x58, 0x9B, 0x46, 0xD0,
                                        0x6F, 0x13, 0xC4, 0x7A, 0x2D, 0xB9, 0x81, 0xF6};

std::string Stars(int n) { return std::string(static_cast<size_t>(n), '*'); }

// printf's %f in the C locale.
std::string F(double v) {
  // Infinities and NaN become 0, since to_chars would otherwise put words such as "inf" where a
  // number belongs.
  if (!std::isfinite(v)) v = 0;
  // The largest double has 309 digits before the point; with sign, point and six decimals that is
  // 317 characters, so 400 is enough.
  char text[400];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("0.000000");
}

std::string D(int64_t v) { return std::to_string(v); }

// Lower case without leading zeros: 65 gives 0x41. Sixteen digits cover the full 64-bit range.
std::string Hex(uint64_t v) {
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v, 16);
  return "0x" + std::string(text, r.ptr);
}

// Names stand between doubled quotes, as in ""Arial"". The pointer must not be null.
std::string Q(const char* s) { return std::string("\"\"") + s + "\"\""; }

// Each word opens a brace that WriteColorBox closes at the end of its line. Kind 3 and unlisted
// kinds share the word of kind 0.
const char* KindWord(int kind) {
  switch (kind) {
    case 1: return " Circular{";
    case 2: return " Fourpoint{";
    case 4: return " SprBevel{";
    case 5: return " SprHoriz2{";
    case 6: return " SprVert2{";
    case 7: return " SprSide4{";
    default: return " Spread{";
  }
}

}  // namespace

// XORs the buffer with the table, then flips the top bit of the first byte, since subtracting 128
// from a byte does just that. Both steps undo themselves, so a second call restores the input. The
// flipped bit also marks the state: a document starts with 'S', 0x53, which becomes 0x66 after the
// XOR and 0xE6 after the subtraction.
void CGDocIO::Scramble(uint8_t* bytes, size_t size) {
  // Sixteen bytes at a time: the table repeats every 16 positions.
  uint64_t word[2];
  // memcpy is used because the byte buffer need not be aligned for 64-bit access.
  std::memcpy(word, kScrambleTable, 16);
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    uint64_t block[2];
    std::memcpy(block, bytes + i, 16);
    block[0] ^= word[0], block[1] ^= word[1];
    std::memcpy(bytes + i, block, 16);
  }
  // The tail starts at a multiple of 16, so i % 16 carries on from the table's first entry.
  for (; i < size; ++i) bytes[i] ^= kScrambleTable[i % 16];
  if (size) bytes[0] = static_cast<uint8_t>(bytes[0] - 128);
}

// Plain text starts with an ASCII byte whose top bit is clear and passes through unchanged, so
// callers can hand over either form. Empty input is left alone.
void CGDocIO::Unscramble(uint8_t* bytes, size_t size) {
  if (size && (bytes[0] & 0x80)) Scramble(bytes, size);
}

CGDocIO::CGDocIO(CGEditor* editor, int addStyles, int freshPage)
    : editor_(editor), addStyles_(addStyles), freshPage_(freshPage) {
  ResetBuffer();
  ResetCharState();
}

// The object owns whatever bitmap picon holds at the end and releases it here.
CGDocIO::~CGDocIO() {
  if (picon) picon->Delete();
}

// Reserving up front spares repeated regrowth while thousands of short lines are appended.
void CGDocIO::ResetBuffer() {
  buffer.clear();
  buffer.reserve(kInitialBuffer);
}

void CGDocIO::Put(const std::string& line) {
  buffer += line;
  buffer += "\r\n";
}

// The closing CR LF is not part of n. The line before a block states its length, and that count
// must leave these two bytes out.
void CGDocIO::PutRaw(const uint8_t* bytes, size_t n) {
  buffer.append(reinterpret_cast<const char*>(bytes), n);
  buffer += "\r\n";
}

// Sets values that ordinary characters do not carry, so the first character afterwards differs
// from all three and has its spacing, priority and offsets written out.
void CGDocIO::ResetCharState() {
  curPriority_ = -1;
  curCharSpacing_ = -99999.0;
  for (double& o : curObjOffset_) o = -99999.0;
}

void CGDocIO::WriteHeader() {
  Put("SEC_DocumentHeader{}");
  Put("DocType{ Bexcombe_Title_Document }");
  Put("DocVersion{" + D(kDocVersion) + "}");
  Put("SEC_End{}");
}

void CGDocIO::WritePageInfo() {
  CGEditor& e = *editor_;
  Put(Stars(25));
  Put("SEC_PageInfo{}");
  static const char* kTypes[] = {"PageTypeStill{}", "PageTypeRoll{}", "PageTypeCrawl{}", "PageTypeAnim{}"};
  // A page type outside 0 to 3 is written as a still page, which also keeps the index inside the
  // table.
  Put(e.pageType >= 0 && e.pageType <= 3 ? kTypes[e.pageType] : kTypes[0]);
  Put("PageExportsAlpha{" + D(e.exportsAlpha) + "}");
  Put("PageResolution{" + D(e.width) + " " + D(e.height) + " " + F(e.aspect) + " }");
  Put("PageMargins{" + F(e.margins[0]) + " " + F(e.margins[1]) + " " + F(e.margins[2]) + " " + F(e.margins[3]) + "}");
  Put("ExportFilename{" + Q(e.exportFilename.c_str()) + "}");
  for (int i = 0; i < kPageTabStops; ++i) Put("PageTab{" + F(e.tabPos[i]) + " " + D(e.tabKind[i]) + "}");
  Put("PageWordWrap{" + D(e.pageWordWrap) + "}");
  Put("LineSpacing{" + F(e.lineSpacing) + "}");
  Put("LineJustify{" + D(e.justification) + "}");
  Put("LineHeightAD{" + F(e.lineAscent) + " " + F(e.lineDescent) + "}");
  Put("SEC_End{}");
  Put(Stars(31));
}

// Numbers follow first use, counted from 0: characters in styles A, B, A and a layer default C
// give A 0, B 1 and C 2. It must run before any style or layer is written, since both print these
// numbers. Layer 0 is left out, so a style used only there gets no number.
void CGDocIO::NumberStyles() {
  CGStyleTable* table = editor_->Styles();
  // Marks left by an earlier save are cleared first; otherwise mark would skip those styles and
  // keep their old numbers.
  for (int32_t i = 0; i < table->Count(); ++i) table->At(i)->inDocument = 0;
  index_.clear();
  auto mark = [this](TitleStyle* s) {
    if (!s || s->inDocument) return;
    s->inDocument = 1;
    // The list's size before the push is the next free number, so index_[n] is the style numbered
    // n.
    s->documentNumber = static_cast<int32_t>(index_.size());
    index_.push_back(s);
  };
  for (int32_t l = 1; l < editor_->LayerCount(); ++l) {
    CGLayer* layer = editor_->Layer(l);
    for (auto& list : layer->lists)
      for (auto* p = list.First(); p; p = p->next)
        for (auto* c = p->item->chars.First(); c; c = c->next) mark(static_cast<TitleStyle*>(c->item->style));
  }
  // Defaults come after all characters, so a style used only as a default takes a number behind
  // those in the text.
  for (int32_t l = 1; l < editor_->LayerCount(); ++l) mark(editor_->Layer(l)->defaultTextFieldStyle);
}

// Null and unnumbered styles give 0, so the result can always be printed.
int32_t CGDocIO::StyleNumber(const CGStyle* style) {
  const auto* s = static_cast<const TitleStyle*>(style);
  if (!s || !s->inDocument) return 0;
  if (s->documentNumber >= kDocStyleSlots) {
    Engine_Log("document: style %d written as 0 (readers keep 2000 styles)\r\n", s->documentNumber);
    return 0;
  }
  return s->documentNumber;
}

// Keeps one entry per name regardless of case, so Logo.tga and LOGO.TGA count as one picture.
// WriteEmbedded compares in the same way.
void CGDocIO::AddName(const std::string& name) {
  if (name.empty()) return;
  for (const std::string& n : names_)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return;
  names_.push_back(name);
}

void CGDocIO::WriteColorBox(const char* key, const ALPHA_COLOR_BOX& box) {
  std::string line = std::string(key) + "{";
  if (box.sourceKind) {
    // For a picture source the name is read from the box's own bytes, starting just after the
    // first. The spare zero byte ends a name that fills its field.
    char name[kColorBoxNameBytes + 1] = {};
    std::memcpy(name, reinterpret_cast<const char*>(&box) + 1, kColorBoxNameBytes);
    line += " Image{" + Q(name);
    AddName(name);
  } else {
    line += KindWord(box.spreadKind);
    // The stored count is capped so that a larger one cannot read past the point arrays.
    const int n = box.pointCount > kColorBoxMaxPoints ? kColorBoxMaxPoints : box.pointCount;
    for (int i = 0; i < n; ++i)
      line += " RGBP{" + D(box.points[i][0]) + " " + D(box.points[i][1]) + " " + D(box.points[i][2]) + " " +
              F(box.positions[i]) + "}";
    // Only kind 0 carries a rotation and only kind 1 a centre; the other kinds end after their
    // points.
    if (box.spreadKind == 0) line += " Rot{" + D(box.rotation) + "} ";
    else if (box.spreadKind == 1) line += " Cen{" + F(box.centreX) + " " + F(box.centreY) + "} ";
  }
  // Closes the inner word, Image or the kind, and then the key itself.
  line += "}   }";
  Put(line);
}

void CGDocIO::WriteStyle(TitleStyle* style, int32_t number) {
  const CGStyleAttrs& a = style->attrs;
  Put(Stars(50));
  Put("BeginStyle{" + D(number) + "}");
  // One byte longer than the 256 copied, so the name is terminated even when it fills the field.
  char face[257] = {};
  std::memcpy(face, a.FontGraphicName, 256);
  Put("ObjectType{" + D(a.ObjectType) + "}");
  Put("FontGraphicName{" + Q(face) + "}");
  // For object type 3 this field names a picture instead of a font, so it is noted for embedding.
  if (a.ObjectType == 3) AddName(face);
  Put("FontType{" + D(a.FontType) + "}");
  // Both size pairs are written with element 1 before element 0; a reader has to swap them back.
  Put("SizeCur{" + F(a.SizeCur[1]) + " " + F(a.SizeCur[0]) + "}");
  Put("SizeAssigned{" + F(a.SizeAssigned[1]) + " " + F(a.SizeAssigned[0]) + "}");
  Put("BaselineUserPivotRotation{" + F(a.BaselineUserPivotRotation) + "}");
  Put("ItalicAngle{" + F(a.ItalicAngle) + "}");
  Put("Boldness{" + F(a.Boldness) + "}");
  Put("SmallCapsSizeScale{" + F(a.SmallCapsSizeScale) + "}");
  Put("SmallCapsEnable{" + D(a.SmallCapsEnable) + "}");
  Put("Roundness{" + F(a.Roundness) + "}");
  Put("FlashEnable{" + D(a.FlashEnable) + "}");
  Put("SubscriptMode{" + F(a.SubscriptMode) + "}");
  Put("SubscriptScale{" + F(a.SubscriptScale) + "}");
  Put("SubscriptOffsetFromDefaultPos{" + F(a.SubscriptOffsetFromDefaultPos) + "}");
  Put("UnderlineEnable{" + D(a.UnderlineEnable) + "}");
  Put("UnderlineHeight{" + F(a.UnderlineHeight) + "}");
  Put("UnderlineOffset{" + F(a.UnderlineOffset) + "}");
  Put("GraphicAlphaMode{" + D(a.GraphicAlphaMode) + "}");
  Put("GraphicBlackTrimLevel{" + D(a.GraphicBlackTrimLevel) + "}");
  // Surfaces carry no number in the document. Their order in the array is all that identifies
  // them, and disabled ones are written too so that the places hold.
  for (const CGSurfaceAttrs& s : a.surface) {
    Put(Stars(14));
    Put("BeginSurface{}");
    Put("Enabled{" + D(s.Enabled) + "}");
    Put("BaseShapeSurface{" + D(s.BaseShapeSurface) + "}");
    Put("StyleType{" + D(s.StyleType) + "}");
    Put("GraphicsOp{" + D(s.GraphicsOp) + "}");
    Put("GraphicsOpAmt{" + D(s.GraphicsOpAmt) + "}");
    Put("DisplayPri{" + D(s.DisplayPri) + "}");
    Put("SizeParam{" + F(s.SizeParam) + "}");
    Put("FeatherSize{" + F(s.FeatherSize) + "}");
    Put("BevelType{" + D(s.BevelType) + "}");
    Put("BevelSize{" + F(s.BevelSize) + "}");
    Put("DirectionDeg{" + F(s.DirectionDeg) + "}");
    Put("DirectionOffset{" + F(s.DirectionOffset) + "}");
    Put("ColorMappingMode{" + D(s.ColorMappingMode) + "}");
    WriteColorBox("TextureColor", s.TextureColor);
    WriteColorBox("AlphaMask", s.AlphaMask);
    Put("ExcludeAlpha{" + D(s.ExcludeAlpha) + "}");
    Put("UseBlackTrim{" + D(s.UseBlackTrim) + "}");
    Put("InvertAlpha{" + D(s.InvertAlpha) + "}");
    Put("EndSurface{}");
  }
  Put("EndStyle{}");
}

// Writes the layer's settings, then each list's paragraphs: the lines of a paragraph first, its
// characters after them. Style numbers must already be assigned.
void CGDocIO::WriteLayer(CGLayer* layer) {
  Put("");
  Put(Stars(31));
  Put("Layer{ " + F(layer->margins[0]) + " " + F(layer->margins[1]) + " " + F(layer->margins[2]) + " " +
      F(layer->margins[3]) + "  " + D(layer->verticalJustify) + " " + D(layer->wordWrap) + "  " +
      F(layer->verticalOffset) + "}");
  char field[137] = {};
  std::memcpy(field, layer->fieldIdName, sizeof layer->fieldIdName);
  Put("FieldIDName{" + Q(field) + "}");
  const TitleStyle* def = layer->defaultTextFieldStyle;
  if (def && def->inDocument) Put("DefaultTextFieldStyle{" + D(StyleNumber(def)) + "}");
  for (auto& list : layer->lists) {
    for (auto* pn = list.First(); pn; pn = pn->next) {
      CGParagraph* p = pn->item;
      Put("Paragraph{" + D(p->listIndex) + " " + D(p->direction) + " " + D(p->spare) + "}");
      for (auto* ln = p->lines.First(); ln; ln = ln->next) {
        const CGLine& l = *ln->item;
        Put("Line{ " + F(l.ascent) + " " + F(l.descent) + "  " + D(l.justify) + "  " + F(l.carried) + "  " +
            F(l.startIndent) + " " + F(l.endIndent) + "   " + F(l.stored7) + " " + F(l.stored8) + "   " +
            D(l.fixed) + " " + F(l.anchorX) + " " + F(l.anchorY) + "  " + D(l.metricsMode) + " " +
            F(l.lineSpacing) + "}");
      }
      // The style is repeated at the start of each paragraph, while spacing, priority and offsets
      // carry over from the one before. The first flag is needed because a first character with a
      // null style would equal this null and get no Style line.
      lastStyleWritten_ = nullptr;
      bool first = true;
      for (auto* cn = p->chars.First(); cn; cn = cn->next) {
        const CGChar& c = *cn->item;
        if (first || c.style != lastStyleWritten_) Put("Style{" + D(StyleNumber(c.style)) + "}");
        first = false;
        lastStyleWritten_ = c.style;
        if (c.charSpacing != curCharSpacing_) {
          curCharSpacing_ = c.charSpacing;
          Put("CharSpacing{" + F(c.charSpacing) + "}");
        }
        if (c.priority != curPriority_) {
          curPriority_ = c.priority;
          Put("ObjPriority{" + D(c.priority) + "}");
        }
        // A bytewise comparison, so 0.0 and -0.0 count as different; the cost is one extra line.
        if (std::memcmp(c.objOffset, curObjOffset_, sizeof curObjOffset_) != 0) {
          std::memcpy(curObjOffset_, c.objOffset, sizeof curObjOffset_);
          Put("ObjOffset{" + F(c.objOffset[0]) + " " + F(c.objOffset[1]) + " " + F(c.objOffset[2]) + " " +
              F(c.objOffset[3]) + "}");
        }
        switch (c.objectKind) {
          // Only the low 16 bits of the code are kept: 'A' becomes T{0x41}.
          case 0: Put("T{" + Hex(c.code & 0xFFFF) + "}"); break;
          // Objects are written as bare markers; their look comes from the Style line in force.
          case 1: Put("GfxBox{}"); break;
          case 3: Put("Picture{}"); break;
          case 4: Put("GfxEllipse{}"); break;
          default: break;
        }
      }
    }
  }
}

void CGDocIO::WritePicon(const CGBitmap* b) {
  Put(Stars(31));
  Put("SEC_Picon{}");
  // A missing bitmap, or one without pixels, is written as 0 by 0 with an empty block, so the
  // section keeps its form.
  const int32_t w = b && b->pixels ? b->width : 0, h = b && b->pixels ? b->height : 0;
  const int64_t n = static_cast<int64_t>(w) * h * 4;
  Put("PiconData{ 0 " + D(w) + " " + D(h) + " 32 " + D(n) + " }");
  std::string rows;
  rows.reserve(static_cast<size_t>(n));
  // Rows are packed to width times 4 bytes, dropping any padding in the pitch, so the block
  // matches the stated size: 64 by 48 gives 12288 bytes.
  for (int32_t y = 0; y < h; ++y)
    rows.append(reinterpret_cast<const char*>(b->pixels + static_cast<int64_t>(y) * b->pitch),
                static_cast<size_t>(w) * 4);
  PutRaw(reinterpret_cast<const uint8_t*>(rows.data()), rows.size());
  Put("SEC_End{}");
  Put(Stars(31));
}

// Writes only files whose names were noted while the styles were written, so it must follow the
// style list. A picture that no written style names is left out of the document.
void CGDocIO::WriteEmbedded() {
  Put(Stars(31));
  Put("SEC_EmbeddedGraphics{}");
  for (const auto& f : editor_->EmbeddedFiles()) {
    bool named = false;
    for (const std::string& n : names_) named = named || strcasecmp(n.c_str(), f->name.c_str()) == 0;
    if (!named) continue;
    Put("EmbeddedImageFile{ " + Q(f->name.c_str()) + " " + D(static_cast<int64_t>(f->bytes.size())) + " " +
        Hex(f->fileTime) + "}");
    PutRaw(f->bytes.data(), f->bytes.size());
  }
  Put("SEC_End{}");
  Put(Stars(31));
}

// Exports the page to a temporary file and copies its bytes into the document. If no temporary can
// be made or nothing can be read back, the section is omitted altogether.
void CGDocIO::WriteExport() {
  std::string path;
  if (!editor_->MakeExportTemporary(&path)) return;
  editor_->ExportPage(path.c_str(), 0, editor_->PageHasTransparency());
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  // Removed before the check below, so a failed or empty export leaves no file behind.
  std::remove(path.c_str());
  if (!f || bytes.empty()) return;
  Put(Stars(31));
  Put("SEC_EmbeddedExportFile{}");
  Put("EmbeddedImageFile{ " + Q(path.c_str()) + " " + D(static_cast<int64_t>(bytes.size())) + " 0x0}");
  PutRaw(bytes.data(), bytes.size());
  Put("SEC_End{}");
  Put(Stars(31));
}

// Appends to the buffer without clearing it, so a second document from the same object needs
// ResetBuffer first. The result is always 1.
int CGDocIO::WriteDocument(int withExport) {
  ResetCharState();
  WriteHeader();
  WritePageInfo();
  NumberStyles();
  // Names from an earlier document would otherwise pull their pictures into this one.
  names_.clear();
  Put(Stars(31));
  Put("SEC_StyleList{}");
  CGStyleTable* table = editor_->Styles();
  // Styles appear in table order, not number order; each BeginStyle line carries its own number.
  for (int32_t i = 0; i < table->Count(); ++i) {
    TitleStyle* s = table->At(i);
    if (s->inDocument) WriteStyle(s, StyleNumber(s));
  }
  Put("SEC_End{}");
  Put(Stars(31));
  Put(Stars(31));
  Put("SEC_LayerList{}");
  for (int32_t l = 1; l < editor_->LayerCount(); ++l) {
    // Makes each layer state its own spacing, priority and offsets instead of inheriting them from
    // the layer before.
    ResetCharState();
    WriteLayer(editor_->Layer(l));
  }
  Put("SEC_End{}");
  Put(Stars(31));
  if (withPicon) {
    CGBitmap* preview = editor_->RenderPagePreview(64, 48);
    WritePicon(preview);
    if (preview) preview->Delete();
  }
  WriteEmbedded();
  if (withExport) WriteExport();
  // Nothing may be appended after this point. In edit mode the text stays readable.
  if (!Ini_EditMode()) Scramble(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  return 1;
}

// The style is numbered 0 without NumberStyles, as the file holds no other. A null style leaves
// the list empty, and pictures are named but not embedded.
int CGDocIO::WriteStyleFile(TitleStyle* style, const CGBitmap* sample) {
  ResetCharState();
  WriteHeader();
  names_.clear();
  Put(Stars(31));
  Put("SEC_StyleList{}");
  if (style) WriteStyle(style, 0);
  Put("SEC_End{}");
  Put(Stars(31));
  WritePicon(sample);
  if (!Ini_EditMode()) Scramble(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  return 1;
}
