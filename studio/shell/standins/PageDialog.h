// A page dialog until its own Part is built: a modeless child dialog made
// from its template in the language pack, sized to the rectangle its frame
// gives (not moved), with the operations the frames and the main view call.
//
// Lifecycle: constructed by its frame; Create on the frame's WM_CREATE; the
// window goes with the frame's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/ui/User.h"

namespace shell {

class PageDialog {
 public:
  explicit PageDialog(int32_t dialogId) : dialogId_(dialogId) {}
  virtual ~PageDialog() = default;
  PageDialog(const PageDialog&) = delete;
  PageDialog& operator=(const PageDialog&) = delete;

  HWND Create(HWND parent, const RECT* rect);
  HWND Window() const { return hwnd_; }
  int32_t DialogId() const { return dialogId_; }
  void Show(bool show);

  // The page's message handling; true when handled.
  virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnInit() {}
  // Moves the focus to the page's neutral control when a text field edits;
  // true when it did.
  virtual bool SetNeutralFocus() { return false; }

 protected:
  void SetText(int id, const std::u16string& text);

 private:
  static INT_PTR Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

  int32_t dialogId_;
  HWND hwnd_ = nullptr;
};

// An action page that keeps the action handed to it (one reference, released
// when the next one arrives or the page goes).
class ActionPage : public PageDialog {
 public:
  using PageDialog::PageDialog;
  ~ActionPage() override;
  void SetAction(IUnknown* action, int32_t kind);
  IUnknown* Action() const { return action_; }
  int32_t Kind() const { return kind_; }
  void SetMode(int32_t mode) { trimMode_ = mode == 1; }
  bool IsModeSet() const { return trimMode_; }

 private:
  IUnknown* action_ = nullptr;
  int32_t kind_ = 0;
  bool trimMode_ = false;
};

}  // namespace shell
