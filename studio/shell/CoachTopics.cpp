/*
 * Fixed tables that turn a tab, setup page or action page into the numbers of its coach messages;
 * a tab or action page without an entry gives an empty list.
 */
#include "studio/shell/CoachTopics.h"

namespace shell {

std::vector<int32_t> CoachTopicsForTab(int32_t tab, int32_t setupPage) {
  switch (tab) {
    case 0: return {6, 7, 8, 9};
    case 1: return {10, 11, 12, 13};
    case 2: return {14};
    case 3: return {15, 16, 17, 18, 19, 20};
    // Message 21 comes first, then the same numbers CoachTopicsForSetupPage gives, so the two
    // lists must change together.
    case 4: return setupPage == 10 ? std::vector<int32_t>{21, 27, 28, 29, 30}
                                   : std::vector<int32_t>{21, 22, 23, 24, 25, 26};
    default: return {};
  }
}

std::vector<int32_t> CoachTopicsForSetupPage(int32_t setupPage) {
  if (setupPage == 10) return {27, 28, 29, 30};
  return {22, 23, 24, 25, 26};
}

std::vector<int32_t> CoachTopicsForActionPage(int32_t page, int32_t kind, bool trimMode) {
  switch (page) {
    case 3: return {35, 36, 37};
    case 4: return trimMode ? std::vector<int32_t>{61, 62, 63, 64} : std::vector<int32_t>{56, 57, 58, 59, 60};
    case 5: return {65, 66, 67, 68, 69};
    case 6:
      // These kinds are tested before trim mode: kind 5 gives {38} whether trimMode is set or not.
      if ((kind >= 4 && kind <= 7) || kind == 12 || kind == 19 || kind == 20 || kind == 41) return {38};
      if (trimMode) return {45, 46, 47, 48, 49};
      return {39, 40, 41, 42, 43, 44};
    case 7: return {50, 51, 52, 53, 54, 55};
    default: return {};
  }
}

}  // namespace shell
