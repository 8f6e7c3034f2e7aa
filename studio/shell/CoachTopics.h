// Which numbered coach messages a page of the main view offers: by tab, by
// setup page and by action page (with its content kind and trim mode).
#pragma once

#include <cstdint>
#include <vector>

namespace shell {

// Tab 0-3, or tab 4 with the setup page in front (9 or 10).
std::vector<int32_t> CoachTopicsForTab(int32_t tab, int32_t setupPage);
// The blank page and then these follow when the setup page changes.
std::vector<int32_t> CoachTopicsForSetupPage(int32_t setupPage);
// Action pages 2-7; page 2 offers none.
std::vector<int32_t> CoachTopicsForActionPage(int32_t page, int32_t kind, bool trimMode);

}  // namespace shell
