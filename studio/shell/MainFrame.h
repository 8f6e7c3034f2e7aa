// CMainFrame, the program's top-level window: menu bar and accelerators
// (resource 12006), the placement kept in the Application settings, the
// main view as its client, the menu commands that are not the view's, the
// hand-over from a second start, and the question before it closes.
//
// Lifecycle: constructed by RunStudio, placed (ComputePlacement), created
// (its WM_CREATE creates the view, whose initialisation creates the
// controller), shown; WM_CLOSE asks the controller, WM_DESTROY tears the
// view down and the last message posts the quit message. Deleted after the
// message loop. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowLib.h"
#include "studio/shell/MainView.h"

namespace shell {

constexpr const WCHAR* kFrameClassName = u"{2BFB00EB-0027-4E65-9C4B-8792F1B05CC0}";
constexpr const WCHAR* kHandOverMessageName = u"220E3324-758D-4e61-9476-4D5CE352CF09";
constexpr DWORD kFrameStyle = 0x96CF0000u;
// Posted by the frame's creation: runs the tip of the day when its setting asks for it.
constexpr UINT kStartTipMessage = WM_APP + 1;

class CMainFrame final : public CWindowImpl<CMainFrame>, public CMessageFilter {
 public:
  static LPCWSTR GetWndClassName() { return kFrameClassName; }
  static UINT GetWndClassStyle() { return 0; }

  CMainFrame();
  ~CMainFrame();
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  BOOL PreTranslateMessage(MSG* msg) override;

  // Creates the window with the caption, menu and accelerators of 12006.
  HWND CreateFrame(const RECT& rect, DWORD style);
  // The first show, when the window layer did not report it (state 2 -> 3).
  void NoteShown();
  CTavishView* View() const { return view_.get(); }
  int32_t StateNumber() const { return state_; }

 private:
  bool OnCreate();
  void OnWindowPosChanged(const WINDOWPOS* pos);
  void OnHandOver();
  void OnFirstShown();
  // The tip of the day: at start only when its setting asks for it.
  void RunTipOfTheDay(bool atStart);
  bool OnClose();
  void OnInitMenuPopup(HMENU popup);
  bool OnCommand(UINT id);
  void ToggleTimelineKey(const char* key);

  int32_t state_ = 0;
  std::unique_ptr<CTavishView> view_;
  HACCEL accelerators_ = nullptr;
  UINT handOverMessage_ = 0;
  std::u16string undoLabel_, undoAccel_, redoLabel_, redoAccel_;
};

}  // namespace shell
