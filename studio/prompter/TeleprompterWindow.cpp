/*
 * Hosts the teleprompter in a window and decides when a frame is drawn. Refresh requests become
 * posted messages, and one frame answers all that are queued; paint messages draw directly.
 * Creation lays out the view before it makes the device, and a resize updates the layout before
 * the device reset, because skin meshes depend on the view height. The tile hooks go to the
 * controller and do nothing while there is none. Everything runs on the thread that owns the
 * window.
 */
#include "studio/prompter/TeleprompterWindow.h"

#include "platform/ui/InputMethod.h"
#include "platform/ui/Messages.h"
#include "platform/ui/ShellDrop.h"
#include "platform/ui/UserCaret.h"
#include "platform/ui/UserPainting.h"
#include "platform/win32/Clock.h"
#include "studio/control/Controller.h"

namespace Quelbrook {

namespace {
// The text area leaves 246 px on a 1024-wide screen at 96 DPI, else 260.
int32_t TextAreaInset() {
  // Worked out at the first call and kept, so a later change of screen width or DPI has no effect
  // on it.
  static const int32_t inset = [] {
    HDC screen = CreateCompatibleDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) DeleteDC(screen);
    return ::GetSystemMetrics(SM_CXSCREEN) == 1024 && dpi == 96 ? 246 : 260;
  }();
  return inset;
}
}  // namespace

HWND CQBTPDirWnd::CreateTeleprompter(HWND parent, int32_t width, int32_t height, DWORD style) {
  RECT r = {0, 0, width, height};
  if (!Create(parent, &r, u"Teleprompter", style, WS_EX_ACCEPTFILES)) return nullptr;
  UpdateLayout();
  // Until this is set OnSize ignores size messages, including those sent while the window is being
  // created.
  layoutDone_ = true;
  ::SetTimer(m_hWnd, 1, GetCaretBlinkTime(), nullptr);
  DragAcceptFiles(m_hWnd, TRUE);
  CreateDevice(m_hWnd);
  // The window takes part in the input method from now on.
  if (HIMC context = ImmGetContext(m_hWnd)) ImmReleaseContext(m_hWnd, context);
  DetectImeKind();
  OnFocusLost();
  return m_hWnd;
}

void CQBTPDirWnd::SendRefresh() {
  // The request is counted even when suppression keeps the message from being posted.
  ++refreshes_;
  if (suppressed_ > 0) return;
  if (m_hWnd) ::PostMessageW(m_hWnd, kTeleprompterRedrawMessage, 0, 0);
}

void CQBTPDirWnd::DrawFrame() {
  lastResult_ = RenderFrame();
  lastPresent_ = GetClock().Now();
  ++frames_;
}

LRESULT CQBTPDirWnd::OnRedrawRequest(UINT, WPARAM, LPARAM, BOOL&) {
  // Requests queued behind this one are met by the same frame.
  RemoveQueuedMessages(m_hWnd, kTeleprompterRedrawMessage);
  DrawFrame();
  return 0;
}

LRESULT CQBTPDirWnd::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  // The paint cycle runs even without a device: it validates the window, and without it the system
  // would go on sending WM_PAINT.
  PAINTSTRUCT ps{};
  ::BeginPaint(m_hWnd, &ps);
  ::EndPaint(m_hWnd, &ps);
  if (Device()) DrawFrame();
  return 0;
}

LRESULT CQBTPDirWnd::OnSize(UINT, WPARAM, LPARAM lParam, BOOL&) {
  const int32_t width = LOWORD(lParam), height = HIWORD(lParam);
  // A minimised window reports size 0, which must not reach the layout or the device. In full
  // screen the stored rectangle counts, not the client size.
  if (!layoutDone_ || width <= 0 || height <= 0 || IsFullScreen()) return 0;
  // The layout first: the skin is meshed for the view height on reset.
  UpdateLayout();
  if (Device()) ResetDevice();
  return 0;
}

void CQBTPDirWnd::UpdateLayout() {
  RECT use{};
  if (IsFullScreen()) {
    use = FullScreenRect();
  } else {
    // Without a window or client rectangle the former layout stays in force.
    if (!m_hWnd || !::GetClientRect(m_hWnd, &use)) return;
    SetClientWidth(use.right - use.left);
  }
  // A client area of 1280 by 720 with an inset of 260 gives a text area 1020 wide and a view 720
  // high.
  SetLayout(20, 59, static_cast<float>(use.right - use.left - TextAreaInset()), static_cast<float>(use.bottom - use.top));
}

LRESULT CQBTPDirWnd::OnExitSizeMove(UINT, WPARAM, LPARAM, BOOL&) {
  if (Device()) ResetDevice();
  return 0;
}

LRESULT CQBTPDirWnd::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) info->ptMinTrackSize = {100, 100};
  return 0;
}

LRESULT CQBTPDirWnd::OnTimer(UINT, WPARAM id, LPARAM, BOOL&) {
  // Timer 1 was started with the system's caret blink time, so each tick turns the caret phase
  // over.
  if (id == 1) SetCaretPhase(!CaretPhase());
  return 0;
}

void CQBTPDirWnd::SetEditingEnabled(int32_t mode) {
  editing_ = mode == 1;
  SetReadOnly(!editing_);
  if (!editing_) OnFocusLost();
}

bool CQBTPDirWnd::IsWindowShown() const { return m_hWnd && ::IsWindowVisible(m_hWnd); }

// --- Hooks ------------------------------------------------------------------


void CQBTPDirWnd::OnScriptChanged() {
  // The timeline is rebuilt from here only during loading; OnScriptEdited is the separate hook for
  // edits.
  if (IsLoading() && Controller()) Controller()->RebuildTimelineToEnd();
}

void CQBTPDirWnd::OnMoveAction(CQBAction* action, float anchor) {
  if (Controller()) Controller()->MoveAction(action, anchor, false);
}
void CQBTPDirWnd::OnEffectZoneDown(CQBAction* action) {
  if (Controller()) Controller()->SelectActionEffect(action);
}
void CQBTPDirWnd::OnSoundZoneDown(CQBAction* action) {
  if (Controller()) Controller()->SelectActionSound(action);
}
void CQBTPDirWnd::OnSyncZoneDown(CQBAction* action) {
  if (Controller()) Controller()->SelectActionLink(action);
}
void CQBTPDirWnd::OnContentZoneDown(CQBAction* action) {
  if (Controller()) Controller()->SelectAction(action);
}
void CQBTPDirWnd::OnEffectZoneUp(CQBAction*) {
  if (Controller()) Controller()->ResetSelection();
}
void CQBTPDirWnd::OnContentZoneUp(CQBAction*) {
  if (Controller()) Controller()->ClearSelection();
}
void CQBTPDirWnd::OnSoundZoneUp(CQBAction*) {
  if (Controller()) Controller()->ClearSoundSelection();
}
void CQBTPDirWnd::OnSyncZoneUp(CQBAction*) {
  if (Controller()) Controller()->ClearLinkSelection();
}
void CQBTPDirWnd::OnDeleteAction(CQBAction* action) {
  if (Controller()) Controller()->DeleteAction(action);
}

}  // namespace Quelbrook
