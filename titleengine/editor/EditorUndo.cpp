// CGEditor's undo history: records of the selection before and after each
// edit and, for edits of the page, the page itself as a document.
#include <algorithm>

#include "titleengine/editor/CGDocIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGRenderCache.h"

// Stores the selection as triples of list, first character and length, counted through all
// paragraphs of the list. Characters 3 to 5 selected in list 0 give 0, 3, 3. At most 49 runs are
// kept; further ones are dropped.
CGEditor::SelectionState CGEditor::CaptureSelection() {
  SelectionState s;
  s.layer = currentLayerIndex_;
  CGLayer* layer = currentLayer_;
  if (!layer) return s;
  s.layerId = LayerId(layer);
  s.list = layer->curList;
  for (int k = 0; k < 2; ++k) {
    s.paragraph[k] = layer->parIndex[k];
    s.offset[k] = layer->offset[k];
    int32_t index = 0, runStart = -1;
    for (auto* p = layer->lists[k].First(); p; p = p->next)
      for (auto* c = p->item->chars.First(); c; c = c->next, ++index) {
        if (c->item->selected && runStart < 0) runStart = index;
        if (!c->item->selected && runStart >= 0) {
          if (s.runs.size() < 49 * 3) s.runs.insert(s.runs.end(), {k, runStart, index - runStart});
          runStart = -1;
        }
      }
    // A run that reaches the end of the list meets no unselected character to close it, so it is
    // closed here.
    if (runStart >= 0 && s.runs.size() < 49 * 3) s.runs.insert(s.runs.end(), {k, runStart, index - runStart});
  }
  return s;
}

// Ids are handed out on first use and tell layers apart when their index changes. 0 means that a
// layer has none yet, or that there is no layer.
int32_t CGEditor::LayerId(CGLayer* layer) {
  if (layer && layer->editorId == 0) layer->editorId = nextLayerId_++;
  return layer ? layer->editorId : 0;
}

std::vector<int32_t> CGEditor::LayerIds() {
  std::vector<int32_t> ids;
  for (auto* l = layers_.First(); l; l = l->next) ids.push_back(LayerId(l->item));
  return ids;
}

// A page put back holds the layers it held when it was taken.
void CGEditor::AssignLayerIds(const std::vector<int32_t>& ids) {
  size_t i = 0;
  for (auto* l = layers_.First(); l && i < ids.size(); l = l->next) l->item->editorId = ids[i++];
}

void CGEditor::RestoreSelection(const SelectionState& s) {
  // The state's own layer, found where it lies now; gone, nothing happens.
  int32_t index = -1, n = 0;
  for (auto* l = layers_.First(); l && index < 0; l = l->next, ++n)
    if (s.layerId != 0 && l->item->editorId == s.layerId) index = n;
  if (index < 0) return;
  // The mask keeps the list number within the two-element arrays.
  SetCurrentLayer(index, s.list, s.paragraph[s.list & 1], s.offset[s.list & 1]);
  CGLayer* layer = currentLayer_;
  if (!layer) return;
  layer->DeselectAll();
  // Positions past the end of the present text match no character, so a run that has become too
  // long is cut short.
  for (size_t r = 0; r + 2 < s.runs.size(); r += 3) {
    const int32_t k = s.runs[r], from = s.runs[r + 1], end = from + s.runs[r + 2];
    int32_t index = 0;
    for (auto* p = layer->lists[k].First(); p; p = p->next)
      for (auto* c = p->item->chars.First(); c; c = c->next, ++index)
        if (index >= from && index < end) c->item->selected = 1;
  }
}

// Writes the page as a document into memory. EndUndo compares two such strings to see whether an
// edit changed the page.
std::string CGEditor::PageBytes() {
  CGDocIO writer(this, 1, 0);
  writer.withPicon = 0;
  writer.ResetBuffer();
  writer.WriteDocument(0);
  return writer.buffer;
}

// Reading the document rebuilds the layers, so the caller must assign their ids again before it
// restores a selection. The current kind is set aside and put back, so undoing does not change the
// tool in use.
void CGEditor::RestorePage(const std::string& bytes) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  const int32_t kind = currentKind;
  ReregisterKindStyles();
  // Renders cached for the old page must not be used for the one read in.
  PageRenderCache()->Flush();
  CGDocIO reader(this, 1, 0);
  reader.ReadDocument(copy.data(), static_cast<int64_t>(copy.size()));
  currentKind = kind;
  InvalidateView();
}

void CGEditor::ResetUndo() {
  undo_.clear();
  undoPosition_ = 0;
  pendingOpen_ = 0;
}

// Opens a record that EndUndo completes; a second call before that replaces the first. With page
// set, the whole page is written out, so edits that only move the cursor or selection should leave
// it off.
void CGEditor::BeginUndo(int32_t kind, bool page) {
  pending_ = UndoRecord{};
  pending_.kind = kind;
  pending_.before = CaptureSelection();
  if (page) pending_.pageBefore = PageBytes(), pending_.idsBefore = LayerIds();
  pendingOpen_ = 1;
}

// An edit that changed nothing leaves no record and does not cut off the redo steps either.
void CGEditor::EndUndo() {
  if (!pendingOpen_) return;
  pendingOpen_ = 0;
  pending_.after = CaptureSelection();
  if (!pending_.pageBefore.empty()) {
    pending_.pageAfter = PageBytes();
    if (pending_.pageAfter == pending_.pageBefore) return;
    pending_.idsAfter = LayerIds();
  } else {
    const SelectionState& a = pending_.before;
    const SelectionState& b = pending_.after;
    if (a.layer == b.layer && a.list == b.list && a.runs == b.runs &&
        std::equal(a.paragraph, a.paragraph + 2, b.paragraph) && std::equal(a.offset, a.offset + 2, b.offset))
      return;
  }
  // A new edit drops the steps that could still be redone: with 5 records and position 3, the
  // records at 3 and 4 go, the new one takes index 3 and the position becomes 4.
  undo_.resize(static_cast<size_t>(undoPosition_));
  undo_.push_back(std::move(pending_));
  undoPosition_ = static_cast<int32_t>(undo_.size());
}

// Order matters: first the page, then the layer ids, then the selection, which looks for its layer
// by id. r points into undo_, so nothing called here may change that list.
void CGEditor::Undo() {
  if (undoPosition_ <= 0) return;
  const UndoRecord& r = undo_[static_cast<size_t>(--undoPosition_)];
  if (!r.pageBefore.empty()) RestorePage(r.pageBefore), AssignLayerIds(r.idsBefore);
  RestoreSelection(r.before);
}

// undoPosition_ counts the records in effect, so the one at that index is the next to apply.
void CGEditor::Redo() {
  if (undoPosition_ >= static_cast<int32_t>(undo_.size())) return;
  const UndoRecord& r = undo_[static_cast<size_t>(undoPosition_++)];
  if (!r.pageAfter.empty()) RestorePage(r.pageAfter), AssignLayerIds(r.idsAfter);
  RestoreSelection(r.after);
}
