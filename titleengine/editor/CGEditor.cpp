/*
 * Builds an editor for one page and keeps its shared state consistent: page geometry, default
 * styles, layers and input locale. Geometry and views are set up first. SyncValues then copies the
 * editor's fields into the values that layers read through the host interface and the scales that
 * styles are derived at, so it has to run after those fields change. Attribute changes are looked
 * up as whole blocks in the style table, and characters and templates point at the table's styles,
 * while the kind styles are the editor's own working copies. Changing the input charset may
 * replace the default typeface and reverses the tab stops for Arabic.
 */
#include "titleengine/editor/CGEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/win32/CodePages.h"
#include "platform/win32/KeyboardLayout.h"
#include "titleengine/document/CGFontList.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/EngineConfig.h"

namespace {

constexpr int32_t kArabicCharset = 178;

// Pictures are read through the page's embedded files.
bool EmbeddedSource(void* context, const char* name, const uint8_t** bytes, size_t* size) {
  // Hands out a pointer into the embedded record without copying, so the bytes are good only as
  // long as that record is unchanged. An empty record counts as not found.
  const CGEmbeddedFile* f = static_cast<CGEditor*>(context)->PictureBytes(name);
  if (!f || f->bytes.empty()) return false;
  *bytes = f->bytes.data();
  *size = f->bytes.size();
  return true;
}

void White(ALPHA_COLOR_BOX* box) { CGColorBoxRenderer::SetPoint(box, 0, 255, 255, 255, 0.0f); }

}  // namespace

CGEditor::CGEditor(int32_t type, int32_t w, int32_t h, double a, double pa, double z) {
  styles_ = std::make_unique<CGStyleTable>(&scales_);
  width = w;
  height = h;
  aspect = a;
  pixelAspect = pa;
  zoom = z;
  // Zoom above 1 is capped here: 2.0 gives 1.0, while 0.5 stays 0.5.
  effectiveZoom = z < 1.0 ? z : 1.0;
  ComputeGeometry();
  SetupPageView();
  CreateView(1, 64, 64, 64, 64, 144, 144, 1.0, 1.0);
  const double wd = std::max(width, 1), hd = std::max(height, 1);
  CreateView(2, 80, 72, 0, 0, 80000 / wd, 72000 / hd, 1.0, 1.0);
  CreateView(3, 80, 72, 30, 72, 80000 / wd, 72000 / hd, 1.0, 1.0);
  currentView_ = 0;
  SetPageType(type);
  pageWordWrap = 1;
  // Stops are fractions rising from about 0.167 for n = 0 to 0.767 for n = 9. MirrorTabStops
  // relies on this rising order to tell whether they are already reversed.
  for (int n = 0; n < kPageTabStops; ++n) tabPos[n] = (n + 1) / 15.0 + 0.1, tabKind[n] = 0;
  SetKeyboardRemap(Ini_GetInt("KEYBOARD", 0), false);
  BuildDefaultStyles();
  // Has to follow BuildDefaultStyles, which sets the inputCharset tested here.
  MirrorTabStops();
  ClearDirtyRegion();
  currentKind = 0;
  // Ends in SetInputCharset, which reads the text style's font name, so the kind styles must
  // already exist.
  ResetDocument();
  TitlePictureIO::Install()->SetSource(EmbeddedSource, this);
}

CGEditor::~CGEditor() {
  if (previewTimer_) previewTimer_->Delete();
  if (idleTimer_) idleTimer_->Delete();
  previewTimer_ = idleTimer_ = nullptr;
  if (previewBitmap_) previewBitmap_->Delete();
  previewBitmap_ = nullptr;
  if (background_) background_->Delete();
  background_ = nullptr;
  // Unhooks the picture source only while it still points at this editor; one installed by another
  // editor stays in place.
  if (TitlePictureIO::Install()->SourceContext() == this) TitlePictureIO::Install()->SetSource(nullptr, nullptr);
  // Characters in the layers point at styles of the table, so the layers go before it.
  layers_.Clear();
  styles_.reset();
  // Deleted separately because RegisterDefaultStyle gives the table only their attribute block,
  // not the objects.
  for (TitleStyle*& s : kindStyles_) {
    delete s;
    s = nullptr;
  }
  for (CGEditorView& v : views_) {
    if (v.bitmap) v.bitmap->Delete();
    if (v.backing) v.backing->Delete();
    v.bitmap = v.backing = nullptr;
  }
}

// The page is 1000 units high whatever its pixel size, and its width follows the shape: 1920 x
// 1080 with square pixels gives ratio 1.778 and 1777.8 units across. A width of 0 falls back to
// ratio 1. Safe area entries 0 and 1 run down the page, 2 and 3 across; the margins are reset to
// them on each call.
void CGEditor::ComputeGeometry() {
  const double h = height > 0 ? height : 1;
  ratio = width * pixelAspect / h;
  if (!std::isfinite(ratio) || ratio <= 0) ratio = 1;
  extentAcross = 1000 * ratio;
  extentDown = 1000.0;
  safeArea[0] = 0.1 * extentDown;
  safeArea[1] = 0.9 * extentDown;
  safeArea[2] = 0.1 * extentAcross;
  safeArea[3] = 0.9 * extentAcross;
  std::copy(safeArea, safeArea + 4, margins);
}

void CGEditor::SyncValues() {
  values_.extentAcross = extentAcross;
  values_.extentDown = extentDown;
  values_.pageType = pageType;
  values_.lineSpacing = lineSpacing;
  values_.carried = lineValue;
  values_.lineJustify = justification;
  std::copy(tabPos, tabPos + kPageTabStops, values_.tabPos);
  std::copy(tabKind, tabKind + kPageTabStops, values_.tabKind);
  const CGEditorView& v = views_[currentView_];
  values_.viewScaleX = v.scaleX;
  values_.viewScaleY = v.scaleY;
  values_.viewOriginX = v.originX;
  values_.viewOriginY = v.originY;
  values_.inputCharset = inputCharset;
  // Styles are scaled for view 0 even when another view is current, unlike the view values above.
  scales_.x = views_[0].scaleX;
  scales_.y = views_[0].scaleY;
}

void CGEditor::BuildDefaultStyles() {
  for (int k = 0; k < kEditorKinds; ++k) {
    kindStyles_[k] = new TitleStyle();
    kindStyles_[k]->attrs.ObjectType = k;
    templates_[k] = CGChar{};
    templates_[k].objectKind = k;
    templates_[k].priority = k == 0 ? 64 : 128;
  }
  CGStyleAttrs proto{};
  proto.ObjectType = 0;
  std::strcpy(proto.FontGraphicName, "Arial");
  proto.SizeCur[0] = proto.SizeCur[1] = proto.SizeAssigned[0] = proto.SizeAssigned[1] = 10.0;
  proto.Boldness = 400.0;
  proto.SmallCapsSizeScale = 0.9;
  proto.SubscriptScale = 0.5;
  CGSurfaceAttrs& face = proto.surface[0];
  face.Enabled = 1;
  face.GraphicsOpAmt = 255;
  face.DirectionDeg = 135.0;
  White(&face.TextureColor);
  for (CGSurfaceAttrs& s : proto.surface) {
    s.ColorMappingMode = 0;
    White(&s.AlphaMask);
  }
  SyncValues();
  auto* prototype = new TitleStyle();
  prototype->FromAttrs(proto, scales_.x, scales_.y);
  styles_->Append(prototype);
  kindStyles_[0]->attrs = proto;
  // The charset must be known before SetDefaultTypeface, which passes it to the font lookup.
  inputLocale = GetInputLocale();
  inputCharset = CharsetFromLocale(inputLocale);
  SetDefaultTypeface("Arial");
  // With 1000 units down the page this comes to 66.031 units.
  const double size = 0.8 * extentDown / 8 * 0.66031;
  for (int k = 0; k < kEditorKinds; ++k) {
    CGStyleAttrs& a = kindStyles_[k]->attrs;
    a.surface[0].Enabled = 1;
    a.SizeCur[0] = a.SizeCur[1] = a.SizeAssigned[0] = a.SizeAssigned[1] = size;
    a.surface[1].Enabled = 1, a.surface[1].SizeParam = 2.0;
    a.surface[2].Enabled = 0, a.surface[2].SizeParam = 2.0;
    a.surface[3].Enabled = 1, a.surface[3].SizeParam = 6.0, a.surface[3].DirectionDeg = 135.0;
    a.surface[4].Enabled = 0, a.surface[4].SizeParam = 2.0, a.surface[4].DirectionDeg = 135.0;
  }
  for (int s = 1; s <= 4; ++s) kindStyles_[3]->attrs.surface[s].Enabled = 0;
  Style_LinkSurfaceChain(&kindStyles_[0]->attrs);
  RegisterDefaultStyle(kindStyles_[0], 0);
  // The other kinds did not receive the prototype block, so their mapping mode and alpha mask are
  // set here, along with a face gradient from dark blue through blue to white.
  for (int k = 1; k < kEditorKinds; ++k) {
    CGSurfaceAttrs& face0 = kindStyles_[k]->attrs.surface[0];
    CGColorBoxRenderer::SetPoint(&face0.TextureColor, 0, 49, 49, 124, 0.0f);
    CGColorBoxRenderer::SetPoint(&face0.TextureColor, 1, 124, 124, 255, 0.5f);
    CGColorBoxRenderer::SetPoint(&face0.TextureColor, 2, 255, 255, 255, 1.0f);
    face0.ColorMappingMode = 0;
    White(&face0.AlphaMask);
    Style_LinkSurfaceChain(&kindStyles_[k]->attrs);
    RegisterDefaultStyle(kindStyles_[k], k);
  }
}

void CGEditor::RegisterDefaultStyle(TitleStyle* style, int32_t kind) {
  if (!style || kind < 0 || kind >= kEditorKinds) return;
  SyncValues();
  style->attrs.ObjectType = kind;
  style->FromAttrs(style->attrs, scales_.x, scales_.y);
  TitleStyle* found = nullptr;
  styles_->FindOrAdd(style->attrs, &found);
  // One retry when the first call returns no style; if the second gives none either, the
  // template's style becomes null.
  if (!found) styles_->FindOrAdd(style->attrs, &found);
  templates_[kind].style = found;
}

void CGEditor::SetDefaultTypeface(const char* name) {
  if (!name || !*name) return;
  CGStyleAttrs& a = kindStyles_[0]->attrs;
  // strncpy writes at most 255 characters and adds no terminator to a longer name; the cleared
  // array supplies it.
  std::memset(a.FontGraphicName, 0, sizeof a.FontGraphicName);
  std::strncpy(a.FontGraphicName, name, 255);
  int32_t index = 0, charset = 0, type = 0;
  FontList()->Find(a.FontGraphicName, inputCharset, &index, &charset, &type);
  RegisterDefaultStyle(kindStyles_[0], 0);
}

void CGEditor::ApplyAttrs(const CGStyleAttrs& block, CGChar* c) {
  if (!c) return;
  SyncValues();
  TitleStyle* found = nullptr;
  styles_->FindOrAdd(block, &found);
  // Without a style from the table the character keeps the one it has.
  if (found) c->style = found;
}

void CGEditor::ApplyMaskedAttrs(const CGAttrChange& change, CGChar* c) {
  if (!c) return;
  CGStyleAttrs merged;
  Char_MergeMaskedAttrs(c, change.attrs, change.masks, &merged);
  ApplyAttrs(merged, c);
}

void CGEditor::ApplyAttrChange(const CGAttrChange& change) {
  // Merges into a fresh block per character, so a mixed selection is not flattened to one style.
  auto merge = [&change](CGChar* c) {
    CGStyleAttrs merged;
    Char_MergeMaskedAttrs(c, change.attrs, change.masks, &merged);
    Style_LinkSurfaceChain(&merged);
    return merged;
  };
  if (ForSelectedChars([&](CGChar* c) { ApplyAttrs(merge(c), c); })) return;
  // currentKind indexes both arrays unchecked and must lie in 0..8. Registering afterwards points
  // the template at the table style for the new block.
  kindStyles_[currentKind]->attrs = merge(&templates_[currentKind]);
  RegisterDefaultStyle(kindStyles_[currentKind], currentKind);
}

void CGEditor::SetCharSpacing(double value) {
  // Spacing is stored on the character, not in the style, so no table lookup is needed.
  if (!ForSelectedChars([value](CGChar* c) { c->charSpacing = value; })) templates_[currentKind].charSpacing = value;
}

void CGEditor::ResetDocument() {
  ClearEmbeddedFiles();
  ClearPage();
}

void CGEditor::ClearPage() {
  layers_.Clear();
  // Clearing the list leaves this pointer stale until SetCurrentLayer sets it again.
  currentLayer_ = nullptr;
  // The first layer added becomes the hidden layer 0, the second the user layer selected below.
  AddLayer()->visible = 0;
  AddLayer();
  SetCurrentLayer(1, 0, 0, 0);
  SetInputCharset(GetInputCharset(), GetInputLocale());
}

// Changes only the geometry and page view; layers and their text stay. SyncValues comes last so
// that it copies the new view's scale.
void CGEditor::NewPage(int32_t w, int32_t h, double a, double pa) {
  width = w;
  height = h;
  aspect = a;
  pixelAspect = pa;
  ComputeGeometry();
  SetupPageView();
  SyncValues();
}

void CGEditor::SetPageType(int32_t type) {
  pageType = type;
  if (type == 1) JustifyLayer(0);
  if (type == 2) SetVerticalJustify(2);
  SetViewOrigin(&views_[0], 0, true, 0, true, true);
  SyncValues();
}

CGLayer* CGEditor::AddLayer() {
  SyncValues();
  auto* layer = new CGLayer(this, margins);
  layer->verticalJustify = verticalJustification;
  layer->wordWrap = pageWordWrap;
  layers_.Append(layer);
  return layer;
}

int CGEditor::SetCurrentLayer(int32_t index, int32_t list, int32_t paragraph, int32_t offset) {
  if (index < 0) return 0;
  // Too large an index selects the last layer and still returns 1: with three layers, 7 becomes 2.
  if (index >= layers_.Count() - 1) index = layers_.Count() - 1;
  currentLayerIndex_ = index;
  currentList_ = list;
  currentLayer_ = layers_.ItemAt(index);
  if (currentLayer_) currentLayer_->SetCursor(list, paragraph, offset);
  return 1;
}

int32_t CGEditor::GetInputLocale() {
  if (localeOverride) return overrideLocale & 0xFFFF;
  // The low word of a keyboard layout handle is its language identifier.
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)) & 0xFFFF);
}

int32_t CGEditor::GetInputCharset() { return CharsetFromLocale(GetInputLocale()); }

int32_t CGEditor::CodePageFromLocale(int32_t locale) {
  char digits[8] = {};
  int32_t page = 0;
  if (GetLocaleInfoA(static_cast<LCID>(locale & 0xFFFF), LOCALE_IDEFAULTANSICODEPAGE, digits, sizeof digits) > 0)
    page = std::atoi(digits);
  // Windows reports code page 0 for locales that have only Unicode, and the call itself can fail.
  // The listed East Asian and Thai locales then get a fixed page; others stay 0.
  if (page == 0) {
    if (locale == 1028 || locale == 3076) page = 950;
    else if (locale == 1041) page = 932;
    else if (locale == 1042) page = 949;
    else if (locale == 1054) page = 874;
    else if (locale == 2052) page = 936;
  }
  return page;
}

int32_t CGEditor::CharsetFromCodePage(int32_t codePage) {
  CHARSETINFO info{};
  // With this flag the API expects the number itself in the pointer argument, not an address. Code
  // page 1256 gives charset 178; a failure returns 0, the same value as the ANSI charset.
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(codePage)), &info, TCI_SRCCODEPAGE))
    return 0;
  return static_cast<int32_t>(info.ciCharset);
}

int32_t CGEditor::CodePageFromCharset(int32_t charset) {
  CHARSETINFO info{};
  if (!TranslateCharsetInfo(reinterpret_cast<DWORD*>(static_cast<uintptr_t>(charset)), &info, TCI_SRCCHARSET))
    return 0;
  return static_cast<int32_t>(info.ciACP);
}

// Adopts the charset if the default text font covers it, otherwise switches to a font that does.
// When no font is found, the old locale and charset stay, and the steps below work with those.
void CGEditor::SetInputCharset(int32_t charset, int32_t locale) {
  const char* face = kindStyles_[0]->attrs.FontGraphicName;
  if (FontList()->HasCharset(face, charset)) {
    inputLocale = locale, inputCharset = charset;
  } else if (const char* other = FontList()->FindFaceForCharset(charset, 0)) {
    std::string name(other);
    SetDefaultTypeface(name.c_str());
    inputLocale = locale, inputCharset = charset;
  }
  if (inputCharset == kArabicCharset && currentLayer_) {
    CGLine* line = currentLayer_->GetCursorLine(0, nullptr, nullptr, nullptr);
    if (line) line->SetJustify(2);
  }
  MirrorTabStops();
  SyncValues();
}

// Arabic keeps the stops in falling order, other charsets in rising order. Comparing the first
// with the tenth shows whether they are already right, so repeated calls do not flip them back.
void CGEditor::MirrorTabStops() {
  const bool arabic = inputCharset == kArabicCharset;
  const bool reverse = arabic ? tabPos[9] > tabPos[0] : tabPos[9] < tabPos[0];
  if (!reverse) return;
  for (int i = 0; i < 5; ++i) {
    std::swap(tabPos[i], tabPos[9 - i]);
    std::swap(tabKind[i], tabKind[9 - i]);
  }
  // Reversing direction also exchanges kinds 0 and 2; other kinds are unchanged.
  for (int32_t& k : tabKind) k = k == 0 ? 2 : k == 2 ? 0 : k;
}
