// TavishBitmapButton: a push button that shows a picture by its state
// (normal, pushed, hover or focus, disabled, and a fifth the owner can
// force), from an image list or from a GDI+ strip of equal cells. Options:
// 3D edges, a push-button background, hover mode (the state follows the
// mouse, a click fires on release inside, the parent may hear 2022 on entry
// and 2023 on leave with a hand cursor meanwhile), auto-repeat at the
// keyboard's delay and speed, and a latched press. It subclasses the dialog's
// button (SubclassWindow) and draws it itself; images belong to the button
// unless shared.
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/GdiPlus.h"
#include "platform/ui/Theme.h"
#include "platform/ui/WindowLib.h"

// Style flags.
constexpr DWORD BMPBTN_HOVER = 0x01;
constexpr DWORD BMPBTN_3D = 0x02;
constexpr DWORD BMPBTN_3D_DOUBLE = 0x04;
constexpr DWORD BMPBTN_AUTOSIZE = 0x08;
constexpr DWORD BMPBTN_SHAREIMAGES = 0x10;
constexpr DWORD BMPBTN_AUTOREPEAT = 0x20;
constexpr DWORD BMPBTN_LATCHED = 0x40;
constexpr DWORD BMPBTN_IMAGESTRIP = 0x80;
constexpr DWORD BMPBTN_THEMED = 0x100;

// Messages posted to the parent in hover mode with notify-on-hover.
constexpr UINT WM_BMPBTN_HOVERENTER = 2022;
constexpr UINT WM_BMPBTN_HOVERLEAVE = 2023;

// The button's behaviour, independent of the window-library class above it.
class BitmapButtonCore {
 public:
  enum State { kNormal = 0, kPushed = 1, kHover = 2, kDisabled = 3, kFifth = 4 };
  static constexpr UINT_PTR kDelayTimer = 1000;
  static constexpr UINT_PTR kRepeatTimer = 1001;

  BitmapButtonCore(DWORD style, HIMAGELIST images);
  virtual ~BitmapButtonCore();
  BitmapButtonCore(const BitmapButtonCore&) = delete;
  BitmapButtonCore& operator=(const BitmapButtonCore&) = delete;

  HIMAGELIST SetImageList(HIMAGELIST images);
  HIMAGELIST GetImageList() const { return m_images; }
  // The strip (taken over unless images are shared) and its cell count (4 unless set).
  void SetImageStrip(Gdiplus::Bitmap* strip, int count = 4);
  void SetImageCount(int count) { m_count = count > 0 ? count : 1; }
  // Image indexes of the states; -1 is no image of its own.
  void SetImages(int normal, int pushed = -1, int focusOrHover = -1, int disabled = -1, int fifth = -1);
  void SetForcedState(int state);
  int ForcedState() const { return m_forced; }
  void SetToolTipText(const WCHAR* text);
  void SetColorByState(bool on) { m_colorByState = on; }
  void SetNotifyParentOnHover(bool on) { m_notifyHover = on; }
  DWORD Style() const { return m_style; }
  bool SizeToImage();

  int CurrentState() const;
  int ImageIndex(int state) const;
  bool Pressed() const { return m_flags & kPressedFlag; }
  bool MouseOver() const { return m_flags & kOverFlag; }
  HWND Tooltip() const { return m_tooltip; }
  // Draws the button as it is now into `dc` (the client area).
  void Draw(HDC dc);

 protected:
  // The subclassed button's own processing of a message.
  virtual LRESULT CallDefault(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  void Attach(HWND hwnd);
  BOOL Handle(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

 private:
  static constexpr unsigned kOverFlag = 1, kFocusFlag = 2, kPressedFlag = 4;
  void SetFlag(unsigned flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
  void RedrawNow();
  void Click();
  void FillBackground(HDC dc);
  void AddTool();
  void OnPress(bool startTimer, LPARAM lParam, UINT msg, WPARAM wParam);

  HWND m_button = nullptr;
  DWORD m_style;
  HIMAGELIST m_images;
  std::unique_ptr<Gdiplus::Bitmap> m_strip;
  int m_count = 4;
  int m_index[5] = {-1, -1, -1, -1, -1};
  int m_forced = -1;
  unsigned m_flags = 0;
  COLORREF m_pushedColor, m_hoverColor, m_normalColor;
  bool m_colorByState = true;
  bool m_notifyHover = false;
  std::u16string m_tipText;
  HTHEME m_theme = nullptr;
  HWND m_tooltip = nullptr;
};

template <class T>
class TavishBitmapButtonImpl : public CWindowImpl<T>, public BitmapButtonCore {
 public:
  explicit TavishBitmapButtonImpl(DWORD style = 0, HIMAGELIST images = nullptr) : BitmapButtonCore(style, images) {}
  ~TavishBitmapButtonImpl() override {
    if (this->m_hWnd && ::IsWindow(this->m_hWnd)) this->UnsubclassWindow();
  }

  BOOL SubclassWindow(HWND hwnd) {
    if (!CWindowImpl<T>::SubclassWindow(hwnd)) return FALSE;
    Attach(hwnd);
    return TRUE;
  }

  BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId = 0) override {
    return mapId == 0 && Handle(msg, wParam, lParam, result);
  }

 protected:
  LRESULT CallDefault(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return this->DefWindowProc(msg, wParam, lParam);
  }
};

class TavishBitmapButton : public TavishBitmapButtonImpl<TavishBitmapButton> {
 public:
  explicit TavishBitmapButton(DWORD style = 0, HIMAGELIST images = nullptr)
      : TavishBitmapButtonImpl<TavishBitmapButton>(style, images) {}
};
