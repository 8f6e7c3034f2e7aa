// The built-in controls inside the window layer: the state a control keeps,
// the table entry that makes one kind of control (class, messages, widget),
// and the helpers the kinds share. One file per kind (Control<Kind>.cpp)
// defines its entry; Controls.cpp holds the table and the common handling.
#pragma once

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/UiCore.h"

namespace plvui {

struct ComboItem {
  std::u16string text;
  LPARAM data = 0;
};

struct ControlData {
  // Buttons.
  WPARAM check = BST_UNCHECKED;
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
  // Edits.
  int limit = 30000;
  bool modified = false;
  DWORD selStart = 0, selEnd = 0;
  // Combo boxes.
  std::vector<ComboItem> items;
  int current = -1;
  bool dropped = false;
  bool selectedWhileDropped = false;
  int listHeight = 100;
  int droppedWidth = 0;
  // Trackbars, scroll bars, progress bars.
  int min = 0, max = 100, pos = 0;
  int page = -1;  // trackbar: -1 follows the range
  UINT scrollPage = 0;
  int line = 1;
  int ticFreq = 1;
  int trackPos = 0;
  bool tracking = false;
  bool actionInPress = false;
  int step = 10;
  COLORREF barColor = CLR_DEFAULT;
  // Programmatic widget updates in progress (their signals are not the user's).
  int syncing = 0;
};

// Widget updates the layer makes itself, while they last.
struct Syncing {
  explicit Syncing(ControlData& d) : data(d) { ++data.syncing; }
  ~Syncing() { --data.syncing; }
  ControlData& data;
};

// One kind of built-in control. Its messages run on the window's thread
// with a snapshot of the window; its widget is made and kept in step on the
// GUI thread with the table lock held.
struct ControlKind {
  Kind kind = Kind::User;
  const WCHAR* className = nullptr;
  UINT classStyle = 0;
  int background = 0;  // a system colour index + 1, 0 for none
  // The messages the kind answers itself; nullopt leaves one to the common handling.
  std::optional<LRESULT> (*proc)(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) = nullptr;
  QWidget* (*create)(Window* w, QWidget* parent) = nullptr;
  // Copies the control's state into its widget; may change the focus policy.
  void (*sync)(Window* w, QWidget* widget, Qt::FocusPolicy& focus) = nullptr;
  // False when the widget no longer fits the style (a new one is made); null: always fits.
  bool (*keepsWidget)(const Window* w, const QWidget* widget) = nullptr;
  // The WM_CTLCOLOR* message that asks the parent for colours; null: none.
  UINT (*colorMessage)(const Window* w) = nullptr;
};

extern const ControlKind kButtonKind;
extern const ControlKind kStaticKind;
extern const ControlKind kEditKind;
extern const ControlKind kComboKind;
extern const ControlKind kTrackbarKind;
extern const ControlKind kScrollBarKind;
extern const ControlKind kProgressKind;

// The entry of a kind; null for windows that are not built-in controls.
const ControlKind* KindOf(Kind kind);

inline Window* W(HWND hwnd) { return Find(hwnd); }

// WM_COMMAND with the code to the parent of a child control.
void Notify(HWND hwnd, WORD code);
// WM_HSCROLL / WM_VSCROLL with the code and position to the parent.
void NotifyScroll(HWND hwnd, bool vertical, WORD code, int pos);

// The control's widget as T, on the GUI thread only.
template <class T>
T* WidgetAs(HWND hwnd) {
  if (!IsGuiThread()) return nullptr;
  return qobject_cast<T*>(WidgetFor(hwnd));
}

QPixmap PixmapFor(HANDLE image, UINT type);

// Trackbars and scroll bars share their codes (TB_LINEUP == SB_LINEUP ...).
bool ScrollCodeForAction(int action, WORD* code);
bool ScrollCodeForKey(WPARAM vk, WORD* code);

// Sends WM_DRAWITEM for an owner-drawn button or static (ControlOwnerDrawn.cpp).
void PaintOwnerDrawn(HWND hwnd, UINT type, const Window* snapshot);

}  // namespace plvui
