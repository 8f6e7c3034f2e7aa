// Word wrap, the line index and the mapping between positions and points.
#include <algorithm>
#include <cmath>

#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {

// Returns the index of the line's last character, or end_ when the rest fits; callers start the
// next line one past it. In "ab cd", if the "d" at 4 reaches the wrap edge, the search back finds
// the space at 2 and the next line starts at 3. Without a font the widths are 0 and line feeds
// alone end lines.
int32_t CD3DTeleprompter::FindLineEnd(int32_t lineStart) {
  const char16_t* t = block_.data();
  lineStart = std::clamp(lineStart, 0, end_);
  float x = left_;
  int32_t p = lineStart;
  for (; p < end_; ++p) {
    if (t[p] == 10) return p;
    x += font_ ? font_->Advance(t[p], x) : 0;
    if (x >= kWrapEdge) break;
  }
  if (p >= end_) return end_;
  // A space that crosses the edge stays at the end of this line instead of opening the next one.
  if (t[p] == 32) return p;
  for (int32_t q = p - 1; q > lineStart; --q)
    if (t[q] == 32) return q;
  // A line takes at least one character, even one wider than the wrap width.
  return p > lineStart ? p - 1 : p;
}

// Rebuilds lines_ from one line above charIndex, since a shortened word may now fit there. The
// index holds each line's start and closes with end_: five characters on one line give {0, 5}, an
// empty script {0}.
void CD3DTeleprompter::RewrapFrom(int32_t charIndex) {
  charIndex = std::clamp(charIndex, 0, end_);
  int32_t keep = std::max(0, LineFromChar(charIndex) - 1);
  keep = std::min<int32_t>(keep, static_cast<int32_t>(lines_.size()) - 1);
  while (keep > 0 && lines_[static_cast<size_t>(keep)] > end_) --keep;
  const size_t before = lines_.size();
  std::vector<int32_t> fresh;
  // Rounds the capacity up to the next block of 128: 200 kept entries reserve 256.
  fresh.reserve((static_cast<size_t>(keep) + 1) / 128 * 128 + 128);
  fresh.assign(lines_.begin(), lines_.begin() + keep + 1);
  if (!font_) {
    // Nothing can be measured without a font, so an index that would be cut short or runs past
    // end_ falls back to the single entry 0. wrapCurrent_ is not set on this path.
    if (lines_.size() != fresh.size() || fresh.back() > end_) fresh = {0};
    lines_.swap(fresh);
    return;
  }
  int32_t pos = fresh.back();
  // Each pass moves pos on by at least one character, because FindLineEnd does not return less
  // than its start; this ends the loop.
  while (pos < end_) {
    const int32_t e = FindLineEnd(pos);
    const int32_t next = std::min(e + 1, end_);
    fresh.push_back(next);
    pos = next;
  }
  lines_.swap(fresh);
  wrapCurrent_ = true;
  if (lines_.size() != before) TellScriptHeight(static_cast<float>(lines_.size()) * static_cast<float>(LineHeight()));
  RefreshScrollRange();
}

// Re-wraps around an edit and reuses the old index after it; block_ and end_ must already hold the
// edited text. Take {0, 10, 20, 30} with 3 characters inserted at 12: wrapping restarts at 0, and
// if it reaches a start at 23, that equals the old 20 plus 3, so 30 is copied as 33 and the loop
// stops.
void CD3DTeleprompter::RewrapEdit(int32_t at, int32_t removed, int32_t inserted, bool current) {
  if (!current || !font_ || at < 0 || removed < 0 || inserted < 0) return RewrapFrom(0);
  const int32_t delta = inserted - removed;
  const size_t before = lines_.size();
  // The last entry at or before the edit, and one line more for a word that may now fit above.
  const auto first = std::upper_bound(lines_.begin(), lines_.end(), at);
  size_t keep = static_cast<size_t>(std::max<std::ptrdiff_t>(0, (first - lines_.begin()) - 2));
  std::vector<int32_t> fresh(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(keep) + 1);
  size_t old = keep + 1;
  const int32_t editEnd = at + inserted, oldEditEnd = at + removed;
  int32_t pos = fresh.back();
  while (pos < end_) {
    const int32_t next = std::min(FindLineEnd(pos) + 1, end_);
    fresh.push_back(next);
    pos = next;
    // Starts inside the inserted text have no counterpart in the old index.
    if (pos < editEnd) continue;
    // Past the edit a line start the old index holds (moved) gives the rest.
    while (old < lines_.size() && (lines_[old] < oldEditEnd || lines_[old] + delta < pos)) ++old;
    if (old < lines_.size() && lines_[old] + delta == pos) {
      // From an equal line start the text is the same as before, so its breaks are too and need no
      // measuring.
      for (size_t k = old + 1; k < lines_.size(); ++k) fresh.push_back(lines_[k] + delta);
      break;
    }
  }
  lines_.swap(fresh);
  wrapCurrent_ = true;
  if (lines_.size() != before) TellScriptHeight(static_cast<float>(lines_.size()) * static_cast<float>(LineHeight()));
  RefreshScrollRange();
}

int32_t CD3DTeleprompter::LineFromChar(int32_t index) const {
  const int32_t n = static_cast<int32_t>(lines_.size());
  index = std::clamp(index, 0, end_);
  if (index >= lines_.back()) {
    if (index > 0 && index == end_ && block_[static_cast<size_t>(index - 1)] == 10) return n - 1;
    return std::max(0, n - 2);
  }
  // Last k with entry k <= index.
  auto it = std::upper_bound(lines_.begin(), lines_.end(), index);
  return std::max(0, static_cast<int32_t>(it - lines_.begin()) - 1);
}

// Advance gets the running x from left_ on, as in FindLineEnd, so a span that begins at a line
// start measures as it did when wrapped.
float CD3DTeleprompter::MeasureSpan(int32_t from, int32_t to) {
  if (!font_) return 0;
  float x = left_;
  const char16_t* t = block_.data();
  for (int32_t i = std::max(0, from); i < std::min(to, end_); ++i) x += font_->Advance(t[i], x);
  return x - left_;
}

void CD3DTeleprompter::PointFromChar(int32_t p, float* x, float* y) {
  p = std::clamp(p, 0, end_);
  const int32_t line = LineFromChar(p);
  const int32_t start = lines_[std::min<size_t>(static_cast<size_t>(line), lines_.size() - 1)];
  *y = top_ - scroll_ + static_cast<float>(LineHeight()) * static_cast<float>(line);
  *x = left_ + (start <= p ? MeasureSpan(start, p) : 0);
}

void CD3DTeleprompter::GetCaretBottomPoint(float* x, float* y) {
  PointFromChar(caret_, x, y);
  *y += static_cast<float>(LineHeight());
}

int32_t CD3DTeleprompter::CharFromPoint(float x, float y) {
  const float lh = static_cast<float>(LineHeight());
  // The negated comparisons here and below also catch NaN, which would otherwise reach the
  // conversion to an integer.
  if (!(lh > 0)) return 0;
  const float r = (y + scroll_ - top_) / lh;
  if (!(r >= 0)) return 0;
  const int32_t n = static_cast<int32_t>(lines_.size());
  // Below the last line the answer is the script's end. Past this check line + 1 is a valid entry.
  if (!(r < static_cast<float>(n - 1))) return end_;
  const int32_t line = static_cast<int32_t>(r);
  const int32_t start = std::min(lines_[static_cast<size_t>(line)], end_);
  int32_t stop = std::min(lines_[static_cast<size_t>(line) + 1], end_);
  // A point right of a line that a line feed ends lands before the line feed.
  if (stop > start && block_[static_cast<size_t>(stop - 1)] == 10) --stop;
  if (x < left_) return start;
  float edge = left_;
  const char16_t* t = block_.data();
  for (int32_t i = start; i < stop; ++i) {
    const float right = edge + font_->Advance(t[i], edge);
    // The nearer edge wins, and a tie goes right: for a character from 10 to 18, x = 13 gives i, x
    // = 14 gives i + 1.
    if (right > x) return (x - edge < right - x) ? i : i + 1;
    edge = right;
  }
  return stop;
}

}  // namespace Quelbrook
