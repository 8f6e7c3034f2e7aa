// The script's wrapped lines with their character index, vertical offset
// and show time, written into a property set ("TPSCRIPTOFFSET").
#include <cmath>
#include <cstring>

#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {

// Walks lines_, whose entries are the start indices of the wrapped lines, and writes four
// properties per line under the line's number. The last entry is not written itself; it only ends
// the line before it. The result is true when there is no line to write, with or without a set.
bool CD3DTeleprompter::ExportLineTimings(IQBPropertySet* set) {
  const int32_t n = static_cast<int32_t>(lines_.size()) - 1;
  if (!set) return n <= 0;
  const QBAtom textLine = AtomFromName("TEXTLINE"), charIndex = AtomFromName("CHARINDEX");
  const QBAtom charOffset = AtomFromName("CHAROFFSET"), timeOffset = AtomFromName("TIMEOFFSET");
  const float lh = static_cast<float>(LineHeight());
  // Milliseconds times 10000 are 100 ns units. The time is cut to a whole unit before it becomes
  // seconds: at 2.5 ms per pixel, y = 14 gives 350000 units, or 0.035 s.
  const double perPixel = MillisecondsPerPixel() * 10000.0;
  float y = 14;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t start = lines_[static_cast<size_t>(i)];
    if (i > 0 && i == n - 1 && start == lines_[static_cast<size_t>(i) - 1]) break;
    const int32_t stop = i + 1 < static_cast<int32_t>(lines_.size()) ? lines_[static_cast<size_t>(i) + 1] : end_;
    const uint32_t idx = static_cast<uint32_t>(i);
    if (stop > start) {
      set->SetProp(QBATOM_WCSTRING, idx, textLine, block_.data() + start,
                   static_cast<uint32_t>(stop - start) * sizeof(char16_t));
    } else {
      const char16_t space = u' ';
      set->SetProp(QBATOM_WCSTRING, idx, textLine, &space, sizeof(space));
    }
    set->SetProp(QBATOM_INT32, idx, charIndex, &start, sizeof(start));
    set->SetProp(QBATOM_FLOAT32, idx, charOffset, &y, sizeof(y));
    const float seconds = static_cast<float>(std::trunc(static_cast<double>(y) * perPixel) / 10000000.0);
    set->SetProp(QBATOM_FLOAT32, idx, timeOffset, &seconds, sizeof(seconds));
    y += lh;
  }
  // Gives up the caller's reference, even when the loop wrote nothing.
  set->Release();
  return n <= 0;
}

void CD3DTeleprompter::RefreshTakes(IQBPropertySet* devices) {
  takes_.clear();
  if (!devices) return;
  const QBAtom take = AtomFromName("Take");
  uint32_t count = 0, size = sizeof(count);
  if (devices->GetProp(nullptr, 0, take, &count, &size) != 0 || size != sizeof(count)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // A take entry is a 40-byte block: start at 8, end at 16 (100 ns).
    uint8_t block[40];
    int32_t type = 0;
    uint32_t length = 0;
    // Asks for the size first, so an entry that is not exactly 40 bytes is skipped before the
    // read.
    if (devices->GetProp(&type, i, take, nullptr, &length) != 0 || length != sizeof(block)) continue;
    length = sizeof(block);
    if (devices->GetProp(&type, i, take, block, &length) != 0 || length != sizeof(block)) continue;
    int64_t start = 0, stop = 0;
    std::memcpy(&start, block + 8, 8);
    std::memcpy(&stop, block + 16, 8);
    // Kept as start and length: 20000000 to 50000000 becomes {20000000, 30000000, 0}.
    if (stop > start && start >= 0) takes_.push_back({start, stop - start, 0});
  }
  SendRefresh();
}

}  // namespace Quelbrook
