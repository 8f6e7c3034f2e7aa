// CGEditor's typing, paragraph breaks, deletion, graphic objects, line
// justification and the queries over the page's layers.
#include <algorithm>
#include <cstring>

#include "titleengine/editor/CGEditor.h"

// The template of kind 0 supplies the style and layout values, and it keeps the typed code
// afterwards. Returns null without a current layer or when the layer refuses the character.
CGChar* CGEditor::InsertCharAtCursor(uint16_t code) {
  if (!currentLayer_) return nullptr;
  CGChar& t = templates_[0];
  t.code = code;
  auto* c = new CGChar();
  c->CopyFrom(t);
  // The last two offsets belong to the single character, so a new one starts without those of the
  // template.
  c->objOffset[2] = c->objOffset[3] = 0.0;
  return currentLayer_->InsertChar(c) ? c : nullptr;
}

void CGEditor::InsertParagraphBreak() {
  if (!currentLayer_) return;
  currentLayer_->DeselectAll();
  currentLayer_->SplitParagraph();
}

// A selection on any layer but layer 0 goes first, even if the current layer has none. Otherwise
// the character at the cursor is removed, or the next paragraph is joined when the cursor stands
// at the paragraph's end.
void CGEditor::DeleteKey() {
  int32_t selected = 0, index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index)
    if (index > 0) selected += l->item->CountSelected(0) + l->item->CountSelected(1);
  if (selected) {
    index = 0;
    for (auto* l = layers_.First(); l; l = l->next, ++index)
      if (index > 0) l->item->DeleteSelected();
    InvalidateView();
    return;
  }
  if (!currentLayer_) return;
  CGLayer* layer = currentLayer_;
  layer->DeselectAll();
  const int32_t k = layer->curList;
  CGParagraph* p = layer->GetParagraph(k, layer->parIndex[k]);
  if (!p) return;
  if (layer->offset[k] >= p->Length()) {
    layer->JoinNextParagraph();
  } else {
    // The box must be added to the dirty region before the removal, since afterwards the character
    // is no longer there to tell which area needs redrawing.
    GrowPageBounds(p->chars.ItemAt(layer->offset[k]));
    p->RemoveCharAt(layer->offset[k]);
  }
}

// Steps back one place and then deletes forward, so a step that lands on a paragraph's end makes
// DeleteKey join the two paragraphs.
void CGEditor::BackspaceKey() {
  if (AnySelected() || !currentLayer_) {
    DeleteKey();
    return;
  }
  CGLayer* layer = currentLayer_;
  const int32_t k = layer->curList;
  // At the very start the cursor cannot step back, and DeleteKey would remove the character after
  // it.
  if (layer->offset[k] == 0 && layer->parIndex[k] == 0) return;
  layer->MoveCursor(-1);
  DeleteKey();
}

// Extending toggles the one character passed over. Going from 4 to 5 and going back from 5 to 4
// both toggle character 4, so turning round takes the selection back.
void CGEditor::CursorHorizontal(int32_t dir, bool extend) {
  CGLayer* layer = currentLayer_;
  if (!layer) return;
  const int32_t k = layer->curList;
  if (!extend) {
    layer->DeselectAll();
    layer->MoveCursor(dir);
    return;
  }
  const int32_t before = layer->GetCursorAbsPos(k);
  layer->MoveCursor(dir);
  const int32_t after = layer->GetCursorAbsPos(k);
  // At the end of the text the position does not change, and nothing may be toggled.
  if (after != before) layer->ToggleSelectAt(k, dir > 0 ? before : after);
}

// Keeps the offset within the line but stops at the end of the target line: start 20, offset 12
// and end 27 put the cursor at 27. A negative paragraph number means there is no line in that
// direction.
void CGEditor::CursorVertical(int32_t dir, bool extend) {
  CGLayer* layer = currentLayer_;
  if (!layer) return;
  const int32_t k = layer->curList;
  const CGLayer::CursorLineInfo info = layer->GetCursorLineInfo();
  const int32_t para = dir < 0 ? info.prevParagraph : info.nextParagraph;
  if (info.paragraph < 0 || para < 0) return;
  const int32_t start = dir < 0 ? info.prevStart : info.nextStart;
  const int32_t end = dir < 0 ? info.prevEnd : info.nextEnd;
  const int32_t before = layer->GetCursorAbsPos(k);
  layer->SetCursor(k, para, std::min(start + info.offsetInLine, end));
  const int32_t after = layer->GetCursorAbsPos(k);
  if (!extend) {
    layer->DeselectAll();
    return;
  }
  // The range leaves out its upper end: moving from 8 to 27 toggles characters 8 to 26, in either
  // direction.
  for (int32_t p = std::min(before, after); p < std::max(before, after); ++p) layer->ToggleSelectAt(k, p);
}

// Needs a current layer, which the callers check. The text cursor is kept in the single slot
// saved_, so a second push before PopObjectCursor would lose the first.
void CGEditor::PushObjectCursor(double x, double y, bool newParagraph) {
  CGLayer* layer = currentLayer_;
  saved_ = {currentLayerIndex_, currentList_, layer->curList, layer->parIndex[layer->curList],
            layer->offset[layer->curList]};
  SetCurrentLayer(currentLayerIndex_, 1, 0, 0);
  if (newParagraph) layer->AppendParagraph(1);
  const int32_t last = layer->lists[1].Count() - 1;
  CGParagraph* p = layer->GetParagraph(1, last);
  // The first line of the last object paragraph is pinned at x, y. Without a new paragraph this
  // moves the anchor of the existing one.
  if (p && p->lines.Count() > 0) {
    CGLine* line = p->lines.First()->item;
    line->fixed = 1;
    line->anchorX = x;
    line->anchorY = y;
  }
  // The cursor goes behind the last object, so the next insertion is added at the end.
  layer->SetCursor(1, last, p ? p->Length() : 0);
}

void CGEditor::PopObjectCursor() {
  SetCurrentLayer(saved_.layer, saved_.list, 0, 0);
  // SetCurrentLayer was given position 0, 0, so the saved paragraph and offset still have to be
  // set.
  if (currentLayer_) currentLayer_->SetCursor(saved_.cursorList, saved_.paragraph, saved_.offset);
}

// The size and roundness stay in the default style of kind 1 afterwards; a caller that needs the
// old values must save them, as AddSampleObject does. In the size arrays element 0 is the height
// and element 1 the width.
CGChar* CGEditor::AddBoxObject(double w, double h, double x, double y, double roundness, int32_t priority,
                               bool newParagraph) {
  if (!currentLayer_) return nullptr;
  PushObjectCursor(x, y, newParagraph);
  CGStyleAttrs& a = kindStyles_[1]->attrs;
  a.SizeAssigned[0] = a.SizeCur[0] = h;
  a.SizeAssigned[1] = a.SizeCur[1] = w;
  a.Roundness = roundness;
  RegisterDefaultStyle(kindStyles_[1], 1);
  auto* c = new CGChar();
  c->CopyFrom(templates_[1]);
  c->priority = priority;
  if (!currentLayer_->InsertChar(c)) c = nullptr;
  RenderPage(false);
  // The region has just been drawn, so it is emptied to keep the next render from repeating it.
  ClearDirtyRegion();
  PopObjectCursor();
  return c;
}

// Writes its values into the default style of kind 3, where they remain. Unlike AddBoxObject it
// does not render, so the picture shows with the next render.
CGChar* CGEditor::AddPictureObject(const char* name, double w, double h, double x, double y, int32_t priority,
                                   int32_t excludeAlpha, int32_t useBlackTrim, int32_t invertAlpha,
                                   bool newParagraph) {
  if (!currentLayer_ || !name) return nullptr;
  PushObjectCursor(x, y, newParagraph);
  CGStyleAttrs& a = kindStyles_[3]->attrs;
  a.SizeAssigned[0] = a.SizeCur[0] = h;
  a.SizeAssigned[1] = a.SizeCur[1] = w;
  a.Roundness = 0;
  // Clearing the field and copying at most one byte less than its size keeps the name terminated;
  // a longer name is cut.
  std::memset(a.FontGraphicName, 0, sizeof a.FontGraphicName);
  std::strncpy(a.FontGraphicName, name, sizeof a.FontGraphicName - 1);
  CGSurfaceAttrs& face = a.surface[0];
  CGColorBoxRenderer::InitPicture(&face.TextureColor, a.FontGraphicName);
  face.ExcludeAlpha = excludeAlpha;
  face.UseBlackTrim = useBlackTrim;
  face.InvertAlpha = invertAlpha;
  // Only the face carries the picture, so the other four surfaces are switched off.
  for (int s = 1; s <= 4; ++s) a.surface[s].Enabled = 0;
  RegisterDefaultStyle(kindStyles_[3], 3);
  auto* c = new CGChar();
  c->CopyFrom(templates_[3]);
  c->priority = priority;
  if (!currentLayer_->InsertChar(c)) c = nullptr;
  PopObjectCursor();
  return c;
}

// Frees the text lines from fixed anchors and indents, which would otherwise compete with the
// justification. The object list is left alone, and the value is kept for later even without a
// current layer.
void CGEditor::JustifyLayer(int32_t j) {
  if (currentLayer_)
    for (auto* p = currentLayer_->lists[0].First(); p; p = p->next)
      for (auto* l = p->item->lines.First(); l; l = l->next) {
        l->item->justify = j;
        l->item->fixed = 0;
        l->item->startIndent = l->item->endIndent = 0.0;
      }
  justification = j;
  SyncValues();
}

void CGEditor::SetVerticalJustify(int32_t mode) {
  if (currentLayer_) {
    currentLayer_->verticalJustify = mode;
    // Mode 0 also resets the character offsets, so none stay behind from an earlier mode.
    if (mode == 0) currentLayer_->ResetCharOffsets();
  }
  verticalJustification = mode;
}

void CGEditor::RefreshLayerContentFlags() {
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index)
    if (index > 0) l->item->RefreshContentFlags(0);
}

// The numbers are layer indexes, so moving a layer changes them. If layers 1 and 3 are fields, the
// result is 1, 3; layer 0 is left out.
std::vector<int32_t> CGEditor::ListTextFields() {
  std::vector<int32_t> numbers;
  numbers.reserve(static_cast<size_t>(layers_.Count()));
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index)
    if (index > 0 && l->item->isField) numbers.push_back(index);
  return numbers;
}
