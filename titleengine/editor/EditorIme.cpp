// CGEditor's input-method composition: typed at a remembered place, replaced
// by every update, marked by clause for the underlines.
#include <algorithm>
#include <cstring>

#include "titleengine/editor/CGEditor.h"

namespace {

constexpr size_t kImeUnits = 512;       // text field: 511 units and the NUL
constexpr size_t kImeAttributes = 1024; // one byte a unit from here
// Byte offsets into the record. The text takes bytes 0 to 1023 and the attributes 1024 to 1535;
// with the four-byte flag at 1544 a record needs at least 1548 bytes.
constexpr size_t kImeCursor = 1540, kImeHasAttributes = 1544;

}  // namespace

void CGEditor::ImeStart() {
  ime_ = ImeState{};
  // Remembers the layer and the place in its list 0, since each update goes back there to replace
  // the text.
  ime_.layer = currentLayerIndex_;
  if (currentLayer_) {
    ime_.paragraph = currentLayer_->parIndex[0];
    ime_.offset = currentLayer_->offset[0];
  }
}

bool CGEditor::ImeUpdate(const uint8_t* record) {
  size_t n = 0;
  char16_t text[kImeUnits];
  // Copied rather than cast, as the record is a plain byte pointer that need not be aligned for
  // wider types.
  std::memcpy(text, record, sizeof text);
  while (n < kImeUnits && text[n]) ++n;
  // Text without a NUL is refused before the page is touched.
  if (n == kImeUnits) return false;
  int32_t cursor = 0, hasAttributes = 0;
  std::memcpy(&cursor, record + kImeCursor, 4);
  std::memcpy(&hasAttributes, record + kImeHasAttributes, 4);
  if (ime_.layer < 0 || ime_.layer >= layers_.Count()) return false;
  SetCurrentLayer(ime_.layer, 0, ime_.paragraph, ime_.offset);
  CGLayer* layer = currentLayer_;
  if (!layer) return false;
  const bool changed = ime_.length > 0 || n > 0;
  CGParagraph* p = layer->GetParagraph(0, ime_.paragraph);
  // Takes out the previous composition. The offset stays put because the following characters move
  // down into it, and the length test stops the loop if the paragraph has become shorter.
  for (int32_t i = 0; p && i < ime_.length && ime_.offset < p->Length(); ++i) {
    GrowPageBounds(p->chars.ItemAt(ime_.offset));
    p->RemoveCharAt(ime_.offset);
  }
  layer->DeselectAll();
  ime_.composed = -1;
  for (size_t i = 0; i < n; ++i) {
    BeginUndo(0, true);
    CGChar* c = InsertCharAtCursor(static_cast<uint16_t>(text[i]));
    EndUndo();
    if (!c) continue;
    const uint8_t attribute = record[kImeAttributes + i];
    // Stored one higher so that 0 can mean unmarked. Attributes 0 0 1 1 give 1 1 2 2, and composed
    // becomes 2, the first unit with attribute 1.
    c->imeClause = hasAttributes ? attribute + 1 : 0;
    if (hasAttributes && attribute == 1 && ime_.composed < 0) ime_.composed = static_cast<int32_t>(i);
  }
  if (ime_.composed < 0 && n > 0) ime_.composed = 0;
  ime_.length = static_cast<int32_t>(n);
  p = layer->GetParagraph(0, ime_.paragraph);
  const int32_t length = p ? p->Length() : 0;
  layer->SetCursor(0, ime_.paragraph, std::clamp(ime_.offset + std::max(cursor, 0), 0, length));
  if (!hasAttributes)
    for (auto* q = layer->lists[0].First(); q; q = q->next)
      for (auto* c = q->item->chars.First(); c; c = c->next) c->item->imeClause = 0;
  return changed;
}

void CGEditor::ImeEnd() {
  if (ime_.layer >= 0 && ime_.layer < layers_.Count()) {
    CGLayer* layer = layers_.ItemAt(ime_.layer);
    CGParagraph* p = layer ? layer->GetParagraph(0, ime_.paragraph) : nullptr;
    // The composed text stays in the page; the cursor goes behind it. Zeroing the length below
    // keeps a later update from removing it.
    if (p) layer->SetCursor(0, ime_.paragraph, std::min(ime_.offset + ime_.length, p->Length()));
  }
  ime_.length = 0;
  ime_.composed = -1;
}

void CGEditor::GetImeWindowPos(int32_t* x, int32_t* y, int32_t width, int32_t height) {
  *x = *y = 0;
  if (ime_.composed < 0 || ime_.layer < 0 || ime_.layer >= layers_.Count()) return;
  CGLayer* layer = layers_.ItemAt(ime_.layer);
  CGParagraph* p = layer ? layer->GetParagraph(0, ime_.paragraph) : nullptr;
  const int32_t index = ime_.offset + ime_.composed;
  if (!p || index >= p->Length()) return;
  const CGChar* c = p->chars.ItemAt(index);
  const CGEditorView& v = views_[0];
  double left = 0, top = 0, right = 0, bottom = 0;
  MapPointWithView(c->box[0], c->box[2], &v, &left, &top);
  MapPointWithView(c->box[1], c->box[3], &v, &right, &bottom);
  double py = bottom + 20;
  // Without room below, the window goes above: bottom 1000, top 960 and height 100 in a view of
  // 1080 give 1020 + 100, which is too low, so y becomes 840.
  if (py + height > v.height) py = top - 20 - height;
  double px = std::min(left, v.width - width);
  // Applied last, so the left margin of 20 wins when the window is too wide for the view.
  px = std::max(px, 20.0);
  *x = static_cast<int32_t>(px);
  *y = static_cast<int32_t>(std::max(py, 0.0));
}

void CGEditor::CollectMarkedRuns() {
  markedRuns_.clear();
  CGLayer* layer = currentLayer_;
  if (!layer) return;
  for (auto* q = layer->lists[0].First(); q; q = q->next) {
    int32_t previous = 0;
    for (auto* node = q->item->chars.First(); node; node = node->next) {
      const CGChar* c = node->item;
      const int32_t attribute = c->imeClause;
      // A change of mark starts a run and an equal mark widens the last one, so 1 1 2 2 gives two
      // runs, with attributes 0 and 1. previous restarts at 0 in each paragraph, so runs do not
      // join across paragraphs.
      if (attribute != previous && attribute != 0) {
        if (markedRuns_.size() >= kMaxMarkedRuns) return;
        const double y = c->box[3] + 4;
        markedRuns_.push_back({c->box[0], y, c->box[1], y, attribute - 1});
      } else if (attribute != 0 && !markedRuns_.empty()) {
        markedRuns_.back().x1 = std::max(markedRuns_.back().x1, c->box[1]);
      }
      previous = attribute;
    }
  }
}
