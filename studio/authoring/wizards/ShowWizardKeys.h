// Keys of the show wizard's pages and groups, and the grid the media lists
// are laid out in. A key: bits 16-31 the style value (4096 + the style's
// index, 0 outside the style pages), bit 15 the quick-setup flag, bits 0-14
// the page or group number. Pages and groups live in separate maps, so one
// key may name both.
#pragma once

#include <cstdint>

namespace wizard {

enum PageNumber : uint32_t {
  kKindsPage = 0,
  kStylesPage = 1,
  kSlatesPage = 2,
  kScenePage = 3,
  kTopicsPage = 4,
  kQuandrelPage = 5,
};

enum GroupNumber : uint32_t {
  kKindsGroup = 0,
  kStylesGroup = 1,
  kOpeningSlatesGroup = 2,
  kLowerThirdsGroup = 3,
  kBackgroundsGroup = 4,
  kMusicGroup = 5,
  kClosingSlatesGroup = 6,
  kTopicsGroup = 7,
  kQuandrelGroup = 8,
};

// The show kinds of the first page (radio item values).
enum ShowKind : uint32_t {
  kStyleKind = 256,
  kTopicKind = 257,
  kQuandrelKind = 258,
  kBlankKind = 259,
  kQuickSetupKind = 260,
};

// "ShowKey" of the ShowWizard settings.
enum ShowKey : int32_t {
  kQuickSetupShow = 0,
  kTopicShow = 1,
  kStyleShow = 2,
  kQuandrelShow = 3,
  kBlankShow = 4,
};

constexpr uint32_t kQuickSetupFlag = 0x8000;
constexpr uint32_t kFirstStyleValue = 4096;
constexpr uint32_t kFirstQuandrelValue = 8000;

constexpr uint32_t MakeKey(uint32_t styleValue, bool quickSetup, uint32_t number) {
  return (styleValue << 16) | (quickSetup ? kQuickSetupFlag : 0) | (number & 0x7FFF);
}
constexpr uint32_t KeyNumber(uint32_t key) { return key & 0x7FFF; }
constexpr uint32_t KeyStyle(uint32_t key) { return key >> 16; }
constexpr bool KeyQuickSetup(uint32_t key) { return (key & kQuickSetupFlag) != 0; }

// A style goes into the second column once the count already listed exceeds
// half the style elements (integer division).
constexpr bool StyleInSecondColumn(int listedBefore, int styleElements) { return listedBefore > styleElements / 2; }

// Walks a grid of entries: columns of at most 5, or of (count + 1) / 2 when
// the count exceeds 5, filled top to bottom, columns `columnStep` apart.
class GridCursor {
 public:
  GridCursor(int x, int y, int count, int columnStep = 200, int rowStep = 22)
      : m_x(x), m_y(y), m_columnStep(columnStep), m_rowStep(rowStep), m_perColumn(count > 5 ? (count + 1) / 2 : 5) {}

  int PerColumn() const { return m_perColumn; }
  // The position of entry `index` (0-based).
  int X(int index) const { return m_x + (index / m_perColumn) * m_columnStep; }
  int Y(int index) const { return m_y + (index % m_perColumn) * m_rowStep; }

 private:
  int m_x, m_y, m_columnStep, m_rowStep, m_perColumn;
};

}  // namespace wizard
