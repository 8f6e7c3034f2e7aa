// Owner-drawn buttons and statics: the parent draws them through WM_DRAWITEM.
#include <QAbstractButton>

#include "platform/ui/ControlKinds.h"

namespace plvui {

void PaintOwnerDrawn(HWND hwnd, UINT type, const Window* snapshot) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  DRAWITEMSTRUCT dis{};
  dis.CtlType = type;
  dis.CtlID = static_cast<UINT>(snapshot->id);
  dis.itemAction = ODA_DRAWENTIRE;
  if (type == ODT_BUTTON) {
    // The pressed state comes from the Qt widget, which is looked up only on the GUI thread; a
    // paint from any other thread goes out without ODS_SELECTED.
    if (auto* b = qobject_cast<QAbstractButton*>(IsGuiThread() ? WidgetFor(hwnd) : nullptr); b && b->isDown())
      dis.itemState |= ODS_SELECTED;
    if (GetFocus() == hwnd) dis.itemState |= ODS_FOCUS;
  }
  if (snapshot->style & WS_DISABLED) dis.itemState |= ODS_DISABLED;
  dis.hwndItem = hwnd;
  dis.hDC = dc;
  GetClientRect(hwnd, &dis.rcItem);
  // SendMessageW returns once the parent has handled the message, so the stack-based dis and the
  // DC stay valid throughout; EndPaint has to come after it.
  SendMessageW(snapshot->parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  EndPaint(hwnd, &ps);
}

bool ControlOwnerDrawn(const Window* w) {
  // Button types are numbers in a masked field, not separate flags. BS_OWNERDRAW shares bits with
  // other types, so the whole field is compared.
  if (w->cls->kind == Kind::Button) return (w->style & BS_TYPEMASK) == BS_OWNERDRAW;
  if (w->cls->kind == Kind::Static) return (w->style & SS_TYPEMASK) == SS_OWNERDRAW;
  return false;
}

}  // namespace plvui
