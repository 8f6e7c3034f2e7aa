/*
 * Keeps one style object per distinct attribute block, so that equal requests share it, and
 * remembers each block added through FindOrAdd for later lookup by history number.
 */
#include "titleengine/document/CGStyleTable.h"

#include <cstring>

CGStyleTable::CGStyleTable(const CGViewScales* scales) : scales_(scales) {
  auto* first = new TitleStyle();
  styles_.Append(first);
}

CGStyleTable::~CGStyleTable() { Clear(); }

// Drops the default style as well; history numbers start again from 0.
void CGStyleTable::Clear() {
  styles_.Clear();
  history_.clear();
  addedCount_ = 0;
}

void CGStyleTable::Append(TitleStyle* style) {
  if (style) styles_.Append(style);
}

int32_t CGStyleTable::FindOrAdd(const CGStyleAttrs& block, TitleStyle** result) {
  int32_t index = 0;
  for (auto* n = styles_.First(); n && index < styles_.Count(); n = n->next, ++index) {
    if (std::memcmp(&n->item->attrs, &block, sizeof block) == 0) {
      if (result) *result = n->item;
      return index;
    }
  }
  auto* style = new TitleStyle();
  style->FromAttrs(block, scales_ ? scales_->x : 1, scales_ ? scales_->y : 1);
  ++addedCount_;
  styles_.Append(style);
  history_.push_back(std::make_unique<CGStyleAttrs>(block));
  // History numbers are not table positions, because the default style has no snapshot: the first
  // block FindOrAdd adds to a new table takes position 1 but history 0.
  style->historyIndex = static_cast<int32_t>(history_.size()) - 1;
  if (result) *result = style;
  return styles_.Count() - 1;
}

const CGStyleAttrs* CGStyleTable::GetAttrsAt(int32_t n) const {
  if (n < 0 || static_cast<size_t>(n) >= history_.size()) return nullptr;
  return history_[static_cast<size_t>(n)].get();
}
