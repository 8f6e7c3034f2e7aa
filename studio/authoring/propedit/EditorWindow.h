// The window side every property editor shares: a modeless child dialog
// made from the editor's template, moved and sized to the rectangle its host
// gives, with a bold caption font, a tooltip over its controls and the
// commit of a value box when it loses the focus. Also the parsing of typed
// numbers (an expression; what is no finite number counts as 0) and their
// fixed text form.
//
// Lifecycle: the host constructs the editor, calls Create once and keeps it;
// the dialog goes with the host's windows (detaching the editor) or with the
// editor object. Main thread only.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "studio/authoring/propedit/EditBase.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {

class WndPropEditBase : public CEditBase {
 public:
  explicit WndPropEditBase(int32_t dialogId);
  ~WndPropEditBase() override;

  void Show(bool show) override;
  HWND Create(HWND parent, const RECT* rect) override;

  HWND Window() const { return hwnd_; }
  int32_t DialogId() const { return dialogId_; }
  HWND Item(int id) const { return hwnd_ ? GetDlgItem(hwnd_, id) : nullptr; }

 protected:
  // Moves and sizes the dialog, makes the caption font; editors extend it.
  virtual void OnInitDialog();
  // The editor's own messages; true when handled.
  virtual bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnDestroy();
  // A value box lost the focus: take its text into the value.
  virtual void OnEditCommitted(int id, HWND edit) { (void)id, (void)edit; }
  // The value boxes whose focus loss commits.
  virtual bool IsValueBox(int id) const {
    (void)id;
    return false;
  }
  void CreateTooltip(std::initializer_list<int> ids);
  void SetCaption(int id, const QBPropertyDefinition& definition);

  std::unique_ptr<CQBTooltip> tooltip_;

 private:
  static INT_PTR Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);

  int32_t dialogId_;
  HWND hwnd_ = nullptr;
  RECT rect_{};
  bool hasRect_ = false;
};

// A box's text (up to 511 characters) as an expression; 0 when it is none or
// its value is not finite.
float ParseTypedNumber(const std::u16string& text);
float ReadTypedBox(HWND box);
// "%5.2f" and "%d" in the C locale.
std::u16string FormatFixed(double value);
std::u16string FormatInt(int64_t value);
std::u16string WindowText(HWND window, int capacity = 1025);

}  // namespace authoring
