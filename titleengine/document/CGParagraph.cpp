/*
 * Sets up a paragraph and edits its characters. The edits keep each character's back pointer right
 * but do not rebuild the lines, which stay as they were laid out until Layout runs again.
 */
#include "titleengine/document/CGParagraph.h"

#include "titleengine/document/CGLayer.h"

CGParagraph::~CGParagraph() {
  chars.Clear();
  lines.Clear();
}

void CGParagraph::Init(CGLayer* owner, int32_t list) {
  layer = owner;
  listIndex = list;
  endSelected = rightToLeft = direction = spare = 0;
  startY = 0;
  // Inverted start values, so that ordinary coordinates widen them; the result is dropped here.
  double running[4] = {99999, 99999, -99999, -99999};
  Layout(0, 0, running);
}

void CGParagraph::InsertChar(CGChar* c, int32_t index) {
  if (!c) return;
  c->paragraph = this;
  if (index < 0 || index > chars.Count()) index = chars.Count();
  chars.InsertAt(c, 0, index);
}

void CGParagraph::RemoveCharAt(int32_t index) {
  if (index < 0 || index >= chars.Count()) return;
  // The lines' items point at the character until the next layout.
  CGChar* c = chars.ItemAt(index);
  for (auto* l = lines.First(); l; l = l->next)
    for (auto* n = l->item->items.First(); n; n = n->next)
      if (n->item->character == c) n->item->character = nullptr;
  chars.RemoveAt(index);
}

void CGParagraph::MoveCharsTo(CGParagraph* other) {
  // Moving to itself would never end, as each detached character would be appended again. Taking
  // from the front keeps the order.
  if (!other || other == this) return;
  while (chars.Count() > 0) {
    CGChar* c = chars.DetachAt(0);
    c->paragraph = other;
    other->chars.Append(c);
  }
}
