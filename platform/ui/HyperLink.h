// The window library's hyperlink: a static control subclassed to draw its
// label underlined in the link colour, show the hand cursor and send its
// parent WM_COMMAND (its id, BN_CLICKED) when clicked. It keeps a target
// text (what the link stands for) beside the label it shows.
//
// Lifecycle: constructed unattached; SubclassWindow on an existing static;
// the subclass ends when the window goes or the object is destroyed.
// Main thread only.
#pragma once

#include <string>

#include "platform/ui/User.h"

class CHyperLink {
 public:
  CHyperLink() = default;
  ~CHyperLink();
  CHyperLink(const CHyperLink&) = delete;
  CHyperLink& operator=(const CHyperLink&) = delete;

  // The static becomes a link (owner-drawn, notifying); false for a null window.
  bool SubclassWindow(HWND hwnd);
  void UnsubclassWindow();
  HWND Window() const { return hwnd_; }

  void SetLabel(const std::u16string& label);
  const std::u16string& Label() const { return label_; }
  void SetHyperLink(const std::u16string& target) { target_ = target; }
  const std::u16string& HyperLink() const { return target_; }

  static constexpr COLORREF kLinkColor = 0x00CC0000;  // blue (BGR)
  static constexpr COLORREF kDisabledColor = 0x00808080;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Paint();

  HWND hwnd_ = nullptr;
  WNDPROC previous_ = nullptr;
  HFONT underlined_ = nullptr;
  std::u16string label_;
  std::u16string target_;
  bool pressed_ = false;
};
