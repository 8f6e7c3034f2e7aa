// CGEditor's samples, attribute following, drawing priorities, object
// moves, layer order, zoom, scrolling and the background picture.
#include <algorithm>
#include <cmath>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"

namespace {

constexpr double kSampleUnits = 36.0;

// The layout values from the priority on.
bool SameValues(const CGChar& a, const CGChar& b) {
  return a.priority == b.priority && a.charSpacing == b.charSpacing && a.extraAngle == b.extraAngle &&
         std::equal(a.objOffset, a.objOffset + 4, b.objOffset);
}

}  // namespace

// Shrinks the style of kind 0 to a height of 36 for one insertion and then puts it back. The
// proportions are kept: height 72 and width 48 give the ratio 1.5, so the width becomes 36 / 1.5 =
// 24.
void CGEditor::TypeSampleChar(uint16_t ch) {
  CGStyleAttrs& a = kindStyles_[0]->attrs;
  const CGStyleAttrs saved = a;
  const double ratio = a.SizeAssigned[1] != 0 ? a.SizeAssigned[0] / a.SizeAssigned[1] : 1.0;
  a.SizeAssigned[0] = a.SizeCur[0] = kSampleUnits;
  // A ratio of zero or one that is not finite would spoil the division, so such a style gets a
  // square size.
  a.SizeAssigned[1] = a.SizeCur[1] = ratio != 0 && std::isfinite(ratio) ? kSampleUnits / ratio : kSampleUnits;
  // The style is registered before the insertion, as AddBoxObject does before it copies its
  // template, and again once the saved attributes are back.
  RegisterDefaultStyle(kindStyles_[0], 0);
  InsertCharAtCursor(ch);
  a = saved;
  RegisterDefaultStyle(kindStyles_[0], 0);
}

// Kinds 4 to 7 add nothing, kind 3 adds a picture and the rest add a box. An unknown kind uses the
// style slot of kind 1.
void CGEditor::AddSampleObject(int32_t kind) {
  const int32_t k = kind >= 0 && kind < kEditorKinds ? kind : 1;
  const CGStyleAttrs saved = kindStyles_[k]->attrs;
  // The box style is saved as well as that of the kind, because AddBoxObject writes its size and
  // roundness into kind 1 whichever kind was asked for.
  const CGStyleAttrs savedBox = kindStyles_[1]->attrs;
  RegisterDefaultStyle(kindStyles_[k], k);
  if (kind < 3 || kind > 7) {
    AddBoxObject(kSampleUnits, kSampleUnits, 0, 0, kindStyles_[1]->attrs.Roundness, 0, true);
  } else if (kind == 3) {
    // The name must be a copy: AddPictureObject clears FontGraphicName before it copies the name
    // in, so a pointer into that field would arrive empty.
    const std::string name(kindStyles_[3]->attrs.FontGraphicName);
    if (!name.empty()) {
      AddPictureObject(name.c_str(), kSampleUnits, kSampleUnits, 0, 0, 0, 0, 0, 0, true);
    } else {
      // A picture kind without a name is shown as a box. Putting savedBox back below also undoes
      // this ObjectType.
      kindStyles_[1]->attrs.ObjectType = 1;
      AddBoxObject(kSampleUnits, kSampleUnits, 0, 0, 0, 0, true);
    }
  }
  kindStyles_[1]->attrs = savedBox;
  RegisterDefaultStyle(kindStyles_[1], 1);
  kindStyles_[k]->attrs = saved;
  RegisterDefaultStyle(kindStyles_[k], k);
}

// The first selected character speaks for the whole selection. Without a selection it is the
// character at the cursor, not the one before it, and the result may be null.
CGChar* CGEditor::GetAttributeChar() {
  CGLayer* layer = currentLayer_;
  if (!layer) return nullptr;
  if (layer->CountSelected(0) + layer->CountSelected(1) > 0) {
    CGChar* first = nullptr;
    ForSelectedChars([&first](CGChar* c) {
      if (!first) first = c;
    });
    if (first) return first;
  }
  CGChar *before = nullptr, *at = nullptr;
  layer->GetCharsAtCursor(&before, &at);
  return at;
}

// A null attrs or values tells SetKindAttrs that this part needs no change: attrs when the
// character has no style or shares the first template's, values when its layout values match the
// current kind's template. If both are null, nothing is posted and the result is false.
bool CGEditor::RefreshAttributesFromCursor() {
  CGChar* c = GetAttributeChar();
  if (!c) return false;
  auto* style = static_cast<TitleStyle*>(c->style);
  const CGStyleAttrs* attrs = style && style != templates_[0].style ? &style->attrs : nullptr;
  const CGChar* values = SameValues(*c, templates_[currentKind]) ? nullptr : c;
  if (!attrs && !values) return false;
  const int32_t kind = style ? style->attrs.ObjectType : 0;
  SetKindAttrs(kind >= 0 && kind < kEditorKinds ? kind : 0, attrs, values);
  PostCommand(74, nullptr, 0, 0, 0);
  return true;
}

// Sets just the first of the four offsets, on the selected characters or, when there are none, on
// the one GetAttributeChar finds.
bool CGEditor::SetCharOffsets(double value) {
  if (ForSelectedChars([value](CGChar* c) { c->objOffset[0] = value; })) return true;
  CGChar* c = GetAttributeChar();
  if (!c) return false;
  c->objOffset[0] = value;
  return true;
}

void CGEditor::SelectKind(int32_t kind) {
  if (kind >= 0 && kind < kEditorKinds) currentKind = kind;
}

// The target is one below lo and stops at 0: lo 3 gives 2, and lo 0 stays 0.
void CGEditor::LowerSelectionPriority() {
  if (!currentLayer_) return;
  int32_t lo = 0, hi = 0, below = 0, above = 0;
  currentLayer_->GetPriorityRange(&lo, &hi, &below, &above);
  currentLayer_->SetSelectedPriority(std::max(lo - 1, 0));
}

// The target is one above hi and stops at 255, the highest priority given here.
void CGEditor::RaiseSelectionPriority() {
  if (!currentLayer_) return;
  int32_t lo = 0, hi = 0, below = 0, above = 0;
  currentLayer_->GetPriorityRange(&lo, &hi, &below, &above);
  currentLayer_->SetSelectedPriority(std::min(hi + 1, 255));
}

// Passes a difference, not a target priority: lo 5 and below 3 give a shift of -2.
void CGEditor::ShiftSelectionDown() {
  if (!currentLayer_) return;
  int32_t lo = 0, hi = 0, below = 0, above = 0;
  currentLayer_->GetPriorityRange(&lo, &hi, &below, &above);
  currentLayer_->ShiftSelectedPriority(below - lo);
}

// Measured from the top of the selection: hi 7 and above 9 give a shift of 2.
void CGEditor::ShiftSelectionUp() {
  if (!currentLayer_) return;
  int32_t lo = 0, hi = 0, below = 0, above = 0;
  currentLayer_->GetPriorityRange(&lo, &hi, &below, &above);
  currentLayer_->ShiftSelectedPriority(above - hi);
}

void CGEditor::MoveSelectedObjects(double dx, double dy) {
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index)
    if (index > 0) l->item->MoveSelected(dx, dy);
}

// Index 1 is as far back as a layer can go, because layer 0 keeps its place. The current index and
// pointer follow the moved layer, so editing goes on in it.
void CGEditor::MoveLayerBack() {
  const int32_t i = currentLayerIndex_;
  if (i <= 1 || i >= layers_.Count()) return;
  layers_.Move(i, i - 1);
  currentLayerIndex_ = i - 1;
  currentLayer_ = layers_.ItemAt(i - 1);
}

// The last layer stays where it is: with 4 layers, index 3 is refused.
void CGEditor::MoveLayerForward() {
  const int32_t i = currentLayerIndex_;
  if (i <= 0 || i + 1 >= layers_.Count()) return;
  layers_.Move(i, i + 1);
  currentLayerIndex_ = i + 1;
  currentLayer_ = layers_.ItemAt(i + 1);
}

void CGEditor::SetZoom(double z) {
  if (!std::isfinite(z) || z <= 0) return;
  if (z < 1 && (width / z > 8192 || height / z > 8192)) return;
  zoom = z;
  // Above 1 the bitmap is not enlarged, so effectiveZoom stays at 1.
  effectiveZoom = z < 1 ? z : 1.0;
  SetupPageView();
  InvalidateView();
}

// The old picture goes first, so an empty path, a failed load or a picture narrower than 100
// pixels leaves no background.
void CGEditor::SetBackgroundPicture(const char* path) {
  if (background_) background_->Delete();
  background_ = nullptr;
  if (!path || !*path) return;
  int32_t w = 0, h = 0, bits = 0;
  const CGBitmap* loaded = TitlePictureIO::Install()->LoadPicture(path, &w, &h, &bits);
  if (!loaded || loaded->width < 100) return;
  // The editor keeps its own 32-bit copy, which it can delete later without touching the bitmap
  // that the loader returned.
  background_ = CGBitmap::Create(loaded->width, loaded->height, 32, "background picture");
  if (background_) CGBitmap::Blit(loaded, 0, 0, loaded->width, loaded->height, background_, 0, 0);
}

// Moves the view without changing its extent. A fraction of 1 puts the origin a tenth of the
// extent before the content's end: with the end at 200 and an extent of 100 the range is 190, so
// 0.5 gives origin 95 and far edge 195.
void CGEditor::ScrollToFraction(CGEditorView* v, double fx, bool setX, double fy, bool setY, bool snap) {
  if (!v || !std::isfinite(fx) || !std::isfinite(fy)) return;
  auto axis = [snap](double fraction, double max, double scale, double* origin, double* far) {
    const double extent = *far - *origin;
    // The lower limit keeps the range positive when there is little or no content;
    // GetScrollFractions divides by the same range.
    const double range = std::max(max - 0.1 * extent, 0.0001);
    double o = fraction * range;
    // Snapping rounds the origin to a whole pixel. The added 0.0001 keeps it just above the pixel
    // edge, so a later floor does not fall one pixel short.
    if (snap && scale != 0) o = (std::floor(o * scale + 0.5) + 0.0001) / scale;
    *origin = o;
    *far = o + extent;
  };
  if (setX) axis(fx, contentExtents_[2], v->scaleX, &v->originX, &v->farX);
  if (setY) axis(fy, contentExtents_[3], v->scaleY, &v->originY, &v->farY);
  SyncValues();
}

// The inverse of ScrollToFraction. Both must use the same range, or the scroll bar would drift
// from the view.
void CGEditor::GetScrollFractions(const CGEditorView* v, double* fx, double* fy) {
  *fx = *fy = 0;
  if (!v) return;
  const double rx = std::max(contentExtents_[2] - 0.1 * (v->farX - v->originX), 0.0001);
  const double ry = std::max(contentExtents_[3] - 0.1 * (v->farY - v->originY), 0.0001);
  *fx = v->originX / rx;
  *fy = v->originY / ry;
}
