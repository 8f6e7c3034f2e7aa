// CCoachDlg, the coach pane of the main view (dialog 15074): the coach's
// receiver, showing each page it hands over in the HTML pane 13828, with OK
// (switches the view's ShowCoach off) and next (13831, the coach's Next).
// The page name is copied on the coach thread under the pane's lock and
// loaded on the UI thread when 1125 arrives; next is enabled only while
// more than one page is queued.
//
// Lifecycle: CreateCoachPane makes the window and starts the coach with it;
// the pane owns itself, detaches from the coach on WM_DESTROY and is freed
// with its window.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/User.h"

namespace QBCOACH {

constexpr int kCoachPaneId = 15074;
constexpr int kCoachBrowserId = 13828;
constexpr int kCoachFrameId = 13829;
constexpr int kCoachTitleId = 13844;
constexpr int kCoachNextId = 13831;

HWND CreateCoachPane(HWND parent);
// Lays the pane out for a frame of width x height (designed for 1024 wide).
void LayoutCoachPane(HWND pane, int32_t width, int32_t height);
// The page last loaded into the pane ("" before the first).
std::u16string CoachPanePage(HWND pane);

}  // namespace QBCOACH
