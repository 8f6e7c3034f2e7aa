// CHTMLWndMsgBox (dialog 12634): a message box whose body is an HTML page of
// the language library in the HTML pane 12635, with up to three buttons
// (12631-12633) whose texts the request names. Request and answer travel in
// one property set: HtmlWndButtonString[0-2] (a button whose entry has no
// value is hidden; texts are cut to 31 characters), HtmlWndResource, and
// HtmlWndReturnCode (-1 while the box is open, then the button's index, or
// 0 when the box is closed).
//
// Lifecycle: construct with the request (a reference is held), DoModal
// once, destroy.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace shell {

constexpr int kHtmlBoxId = 12634;
constexpr int kHtmlBoxFirstButton = 12631;
constexpr int kHtmlBoxBrowser = 12635;
constexpr size_t kHtmlBoxTextMax = 31;

class CHTMLWndMsgBox {
 public:
  CHTMLWndMsgBox(IQBPropertySet* request, HWND centreOn);
  ~CHTMLWndMsgBox();
  CHTMLWndMsgBox(const CHTMLWndMsgBox&) = delete;
  CHTMLWndMsgBox& operator=(const CHTMLWndMsgBox&) = delete;

  // The pressed button's id (12631-12633), or 0 when the box was closed.
  INT_PTR DoModal(HWND parent);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);

  IQBPropertySet* request_;
  HWND centreOn_;
};

// The view's HTML message box: the texts of the string ids (-1 leaves a
// button out; cut to 259 characters) and the resource go into a new set,
// the box runs over owner, and the set's return code comes back (-1 when
// the set could not be made or the box set nothing).
int32_t RunHtmlMessageBox(HWND owner, const WCHAR* resource, std::array<int32_t, 3> buttons);

// Cuts text to at most `units` UTF-16 units without splitting a surrogate pair.
std::u16string CutAtCharacter(const std::u16string& text, size_t units);

}  // namespace shell
