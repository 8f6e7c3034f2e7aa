/*
 * Computes the main view's rectangles from measured input, without touching a window. The preview
 * size is fixed first, and the frame, the tab control, the right-hand area and the coach pane
 * follow from it in turn.
 */
#include "studio/shell/ViewLayout.h"

#include <cstdlib>

namespace shell {

// The strict comparison keeps the earlier width on a tie: 280 is 40 away from both 240 and 320,
// and gives 240 x 180.
SIZE PreviewSizeFor(int32_t width) {
  static constexpr int32_t kWidths[] = {240, 320, 400, 480};
  int32_t best = kWidths[0];
  for (int32_t w : kWidths)
    if (std::abs(w - width) < std::abs(best - width)) best = w;
  return {best, best * 3 / 4};
}

ViewLayout ComputeViewLayout(const ViewLayoutInput& in) {
  ViewLayout out;
  out.preview = PreviewSizeFor(in.previewWidth);
  // Six pixels of border on each side of the preview.
  const int32_t frameW = out.preview.cx + 12, frameH = out.preview.cy + 12;
  const int32_t tabClientW = in.tabClient.right - in.tabClient.left;
  const int32_t tabW = in.tab.right - in.tab.left;
  out.tab = in.tab;
  int32_t frameX = 6;
  // The narrower of the two is centred on the wider. With a 332 pixel frame that does not fit and
  // a 200 pixel tab control, the frame stays at 6 and the tab moves to 6 + 66 = 72.
  if (frameW < tabClientW) {
    frameX = in.tab.left + (tabW - frameW) / 2;
  } else {
    out.tab.left = frameX + (frameW - tabW) / 2;
    out.tab.right = out.tab.left + tabW;
  }
  out.previewFrame = {frameX, 6, frameX + frameW, 6 + frameH};
  out.preview12127 = {frameX + 6, 12, frameX + 6 + out.preview.cx, 12 + out.preview.cy};
  out.area.left = frameX + out.preview.cx + 22;
  out.area.top = in.area.top;
  out.area.right = in.view.cx;
  out.area.bottom = in.view.cy - 10;
  // Uses the area's full bottom edge, so it has to come before the area is shortened for the pane.
  out.coach = {out.area.left, out.area.bottom - kCoachPaneHeight, in.view.cx, out.area.bottom};
  // The bar is placed before the coach pane takes its share of the area.
  out.splitterPos = (out.area.bottom - out.area.top) * 60 / 100;
  if (in.coachShown) out.area.bottom -= kCoachShrink;
  return out;
}

RECT TabPageRect(const RECT& tabClient) {
  return {tabClient.left + 3, tabClient.top + 27, tabClient.right - 3, tabClient.bottom - 3};
}

}  // namespace shell
