// The main view's layout rules, apart from the windows: the preview size
// chosen from the dialog's preview control, the monitor frame around it,
// the right-hand area with the splitter, and the coach pane.
#pragma once

#include <cstdint>

#include "platform/ui/User.h"

namespace shell {

constexpr int32_t kCoachPaneHeight = 120;
constexpr int32_t kCoachShrink = 124;

// 240, 320, 400 or 480 wide (4:3), the nearest to the width; ties take the smaller.
SIZE PreviewSizeFor(int32_t width);

struct ViewLayoutInput {
  SIZE view{};             // the view's client size
  RECT tab{};              // the tab control (view coordinates)
  RECT tabClient{};        // its client rectangle (its own coordinates)
  int32_t previewWidth = 0;  // control 12127 in pixels, times the dialog's ratio
  RECT area{};             // control 12140 as the template places it
  bool coachShown = true;
};

struct ViewLayout {
  SIZE preview{};
  RECT previewFrame{};  // view coordinates
  RECT preview12127{};  // view coordinates (inside the frame at +6, +6)
  RECT tab{};           // the tab control, centred under a wider frame
  RECT area{};          // 12140
  RECT coach{};
  int32_t splitterPos = 0;  // from the area's top, 60 % of its height before the coach pane shows
};

ViewLayout ComputeViewLayout(const ViewLayoutInput& in);

// The pages' rectangle in the tab control's client area.
RECT TabPageRect(const RECT& tabClient);

}  // namespace shell
