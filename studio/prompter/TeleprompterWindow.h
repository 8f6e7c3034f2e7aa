// CQBTPDirWnd: the teleprompter window. It holds the teleprompter, gives it
// its window handle, draws one frame for the redraw messages (4001) waiting
// together and one for each paint, turns keyboard, mouse, wheel and drop
// messages into the teleprompter's operations and forwards the tile hooks to
// the controller.
// Lifecycle: Create (the device is made with the window), SetEditingEnabled
// when a show stops or starts, messages on the UI thread, DestroyWindow
// before the object goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

  // Editing is enabled for mode 1 (no show running); other modes are the
  // presentation, where input is ignored and the script is read only.
  void SetEditingEnabled(int32_t mode);
  bool IsEditingEnabled() const { return editing_; }
  int32_t MouseMode() const { return mode_; }
  int32_t CursorZone() const { return cursorZone_; }
  // The cursor WM_SETCURSOR shows for a cursor zone: 1 the I-beam, 5 and 7
  // north-south sizing, 6, 8, 9 and 10 the library's cursors 13115, 13118,
  // 13119 and 13116, any other the arrow.
  HCURSOR CursorForZone(int32_t zone);
  // A dropped show (".tsh") is opened by the host.
  void SetOpenShowHandler(std::function<void(const std::u16string&)> open) { openShow_ = std::move(open); }
  // Told after each edit of the script (not while it loads).
  void SetScriptEditedHandler(std::function<void()> edited) { scriptEdited_ = std::move(edited); }
  // Adds a dropped file at a window point through the controller.
  HRESULT AddDroppedFile(const std::u16string& path, float x, float y, bool single);
  // A presentation as slide actions from a window point (PresentationImport.cpp);
  // E_FAIL when it cannot be read.
  HRESULT ImportPresentation(const std::u16string& path, float x, float y);
  // The content folder effect and sound files are taken from (default: the environment's).
  void SetContentFolder(std::u16string folder) { contentFolder_ = std::move(folder); }
  // Context menus (ContextMenus.cpp): the menu of a ClassifyPoint code
  // (0 the script text, kept; the others built each time), its commands.
  HMENU BuildContextMenu(int32_t code, CQBAction* action);
  HRESULT OnContextCommand(UINT command, float y, int32_t code, CQBAction* action);
  HRESULT ApplyFontSize(int32_t size);
  // The object dialogs (ObjectDialogs.cpp): a picture of the clipboard saved
  // as a new PNG file, and a file to insert; false when cancelled or empty.
  bool PasteSpecialDialog(std::u16string* picture);
  bool InsertObjectDialog(std::u16string* path);
  // Raise and lower the redraw suppression; the last EndUpdate posts a redraw.
  void BeginUpdate() { ++suppressed_; }
  void EndUpdate();
  // Ctrl+F: with no search text the Find and Replace dialog asks for one
  // (FindReplaceDialog.cpp), else the next match is found.
  void FindFromKeyboard();
  HWND OpenFindDialog();
  void CloseFindDialog();
  HWND FindDialog() const { return findDialog_; }
  // The scroll bar's range as last set (minimum 0).
  int32_t ScrollBarMaximum() const { return scrollMax_; }

  // Hooks forwarded to the controller.
  void UpdateScrollBar(float totalHeight, float viewHeight) override;
  void SetScrollBarPos(float position, bool notify) override;
  // Lays the teleprompter out for the rectangle in use (the stored
  // full-screen rectangle while full screen, else the client rectangle).
  void UpdateLayout() override;
  void OnScriptChanged() override;
  void OnScriptEdited() override {
    if (scriptEdited_) scriptEdited_();
  }
  void OnMoveAction(CQBAction* action, float anchor) override;
  void OnEffectZoneDown(CQBAction* action) override;
  void OnSoundZoneDown(CQBAction* action) override;
  void OnSyncZoneDown(CQBAction* action) override;
  void OnContentZoneDown(CQBAction* action) override;
  void OnEffectZoneUp(CQBAction* action) override;
  void OnContentZoneUp(CQBAction* action) override;
  void OnSoundZoneUp(CQBAction* action) override;
  void OnSyncZoneUp(CQBAction* action) override;
  void OnDeleteAction(CQBAction* action) override;
  bool IsWindowShown() const override;
  HWND InputWindow() const override { return m_hWnd; }

  BEGIN_MSG_MAP(CQBTPDirWnd)
  MESSAGE_HANDLER(kTeleprompterRedrawMessage, OnRedrawRequest)
  MESSAGE_HANDLER(WM_PAINT, OnPaint)
  MESSAGE_HANDLER(WM_SIZE, OnSize)
  MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
  MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
  MESSAGE_HANDLER(WM_CHAR, OnChar)
  MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
  MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
  MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDoubleClick)
  MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
  MESSAGE_HANDLER(WM_MOUSEHOVER, OnMouseMove)
  MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
  MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
  MESSAGE_HANDLER(WM_DROPFILES, OnDropFiles)
  MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
  MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
  MESSAGE_HANDLER(WM_TIMER, OnTimer)
  MESSAGE_HANDLER(WM_COMMAND, OnCommand)
  MESSAGE_HANDLER(WM_CLOSE, OnClose)
  MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
  MESSAGE_HANDLER(WM_EXITSIZEMOVE, OnExitSizeMove)
  MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
  MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
  MESSAGE_HANDLER(WM_RBUTTONDOWN, OnRButtonDown)
  MESSAGE_HANDLER(WM_RBUTTONUP, OnRButtonUp)
  MESSAGE_HANDLER(WM_IME_STARTCOMPOSITION, OnImeStart)
  MESSAGE_HANDLER(WM_IME_COMPOSITION, OnImeCompose)
  MESSAGE_HANDLER(WM_IME_ENDCOMPOSITION, OnImeEnd)
  END_MSG_MAP()

 private:
  LRESULT OnRedrawRequest(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKeyUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnChar(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLButtonDoubleClick(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDropFiles(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnClose(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnVScroll(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnExitSizeMove(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRButtonDown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRButtonUp(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnImeStart(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnImeCompose(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnImeEnd(UINT, WPARAM, LPARAM, BOOL&);
  void CopyTray(CQBAction* action);
  void CopyTraySet();
  void PasteTray(float y);
  void PasteTraySet(float y);
  void MakeRoomAfter(CQBAction* action);
  // The tile and zone under a model point, made the hovered tile.
  Action* HoverAt(float x, float y, int32_t* zone);
  void DrawFrame();
  void Navigate(UINT key);
  void PointerMove(float x, float y, bool buttonDown, bool hover);
  void AutoScroll(float y, bool notify);
  void ReleaseDrag(float x, float y);

  int64_t frames_ = 0;
  int64_t lastPresent_ = 0;
  HRESULT lastResult_ = 0;
  bool layoutDone_ = false;
  bool editing_ = false;
  bool shift_ = false, ctrl_ = false;
  bool haveVerticalX_ = false;
  float verticalX_ = 0;
  int32_t mode_ = 0;
  int32_t cursorZone_ = 0;
  float pressX_ = 0, pressY_ = 0, pressScroll_ = 0;
  float dragX_ = 0, dragY_ = 0;
  int32_t scrollMax_ = 0;
  // The last right-button release (message, wParam, lParam) for the tile commands.
  MSG lastRightUp_{};
  HMENU textMenu_ = nullptr;
  HWND findDialog_ = nullptr;
  int32_t suppressed_ = 0;
  // The six cursors of the resource library (13115 to 13120), loaded once.
  HCURSOR libraryCursors_[6] = {};
  std::function<void(const std::u16string&)> openShow_;
  std::function<void()> scriptEdited_;
  std::u16string contentFolder_;
  struct SlidePosition {
    int32_t x = 0, y = 0;
  };
  bool ImportSlide(float scroll, const void* slide, const std::u16string& picture, SlidePosition* position,
                   int32_t index, HWND dialog);
};

}  // namespace Quelbrook
