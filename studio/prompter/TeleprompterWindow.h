// CQBTPDirWnd: the teleprompter window. It holds the teleprompter, gives it
// its window handle and draws one frame for each redraw message (4001) and
// each paint. Lifecycle: Create (the device is made with the window), then
// messages on the UI thread, DestroyWindow before the object goes.
#pragma once

#include <cstdint>

#include "platform/ui/WindowLib.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {

constexpr UINT kTeleprompterRedrawMessage = 4001;

class CQBTPDirWnd : public CWindowImpl<CQBTPDirWnd>, public CD3DTeleprompter {
 public:
  static LPCWSTR GetWndClassName() { return u"QBTPDirWnd"; }

  // A top-level or child window of the given client size; the device is made.
  HWND CreateTeleprompter(HWND parent, int32_t width, int32_t height, DWORD style);

  void SendRefresh() override;
  // Frames drawn by redraw messages and paints, and the clock-seam time of the last present.
  int64_t FramesDrawn() const { return frames_; }
  int64_t LastPresentTime() const { return lastPresent_; }
  HRESULT LastFrameResult() const { return lastResult_; }

  BEGIN_MSG_MAP(CQBTPDirWnd)
  MESSAGE_HANDLER(kTeleprompterRedrawMessage, OnRedrawRequest)
  MESSAGE_HANDLER(WM_PAINT, OnPaint)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  END_MSG_MAP()

 private:
  LRESULT OnRedrawRequest(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  void DrawFrame();

  int64_t frames_ = 0;
  int64_t lastPresent_ = 0;
  HRESULT lastResult_ = 0;
  bool layoutDone_ = false;
};

}  // namespace Quelbrook
