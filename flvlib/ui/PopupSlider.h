// The popup slider of a numeric field: a small owner-drawn button that, when
// pressed, opens a borderless popup with one track under the mouse; the user
// drags the value and the owner hears every change and may correct it. At
// most one popup exists at a time. It closes on a click outside, on a drag
// that began beside the track and changed the value, on Enter, Ctrl or
// Escape, and when it loses the focus; then it deletes itself.
#pragma once

#include "flvlib/ui/Afx.h"

namespace FLVCore {

class IPopupSliderOwner {
 public:
  virtual void GetRange(int id, int* min, int* max, int* value) = 0;
  virtual void ValueChanging(int id, int* value) = 0;
  virtual void ValueChanged(int id, int* value) = 0;
  virtual void PopupClosed(int, int*) {}

 protected:
  ~IPopupSliderOwner() = default;
};

class CPopupSlider : public CWnd {
 public:
  // Null when a popup is already open or the window cannot be made.
  static CPopupSlider* Open(IPopupSliderOwner* owner, HWND button, bool vertical);
  static CPopupSlider* Current();

  int Value() const { return value_; }
  bool Vertical() const { return vertical_; }
  // Client geometry: the track and the thumb's centre for a value.
  RECT Track() const;
  POINT ThumbCentre(int value) const;
  void StartDragging() { dragging_ = true; }

 private:
  CPopupSlider(IPopupSliderOwner* owner, int id, bool vertical) : owner_(owner), vertical_(vertical), id_(id) {}
  ~CPopupSlider() override;
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  int ValueAt(int c) const;
  RECT ThumbRect() const;
  void SetValue(int v);
  void Close() { ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0); }
  void Paint();

  IPopupSliderOwner* owner_;
  int min_ = 0, max_ = 100, value_ = 0;
  bool vertical_;
  int id_;
  int lastFinal_ = -1;
  bool dragging_ = false, moved_ = false, changed_ = false;
  POINT first_{};
  bool firstSeen_ = false;
};

class CPopupSliderButton : public CButton {
 public:
  enum { kGlyph = 10071 };
  ~CPopupSliderButton() override { UnsubclassWindow(); }
  void Setup(IPopupSliderOwner* owner, bool vertical) {
    owner_ = owner;
    vertical_ = vertical;
    ModifyOwnerDraw();
  }
  void DrawItem(const DRAWITEMSTRUCT* item);

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void ModifyOwnerDraw();
  IPopupSliderOwner* owner_ = nullptr;
  bool vertical_ = false;
};

}  // namespace FLVCore
