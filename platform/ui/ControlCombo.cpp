// Combo boxes: drop-down lists with or without an edit field, their items
// and selection; picks tell the parent CBN_*.
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTimer>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// Turns the opening and closing of Qt's popup into CBN_* notifications, with the control's dropped
// flag making sure that each opening is matched by one closing.
class PlvComboBox : public QComboBox {
 public:
  PlvComboBox(HWND h, QWidget* parent) : QComboBox(parent), hwnd_(h) {}
  void showPopup() override {
    {
      Lock lock(Mutex());
      Window* w = W(hwnd_);
      // A second call while the list is down stops here, so CBN_DROPDOWN is not repeated.
      if (!w || !w->control || w->control->dropped) return;
      w->control->dropped = true;
      // Starts each opening as "nothing picked"; ComboActivated sets it, and the closing step
      // reads it to tell a pick from a cancel.
      w->control->selectedWhileDropped = false;
    }
    // Sent after the lock is released and before the popup appears, so the parent can still fill
    // the list from its handler.
    Notify(hwnd_, CBN_DROPDOWN);
    if (!IsWindow(hwnd_)) return;
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    // The delayed step captures a copy of the handle because this widget may be gone when the
    // timer fires.
    HWND h = hwnd_;
    // Closing is told after the selection that may have ended it.
    QTimer::singleShot(0, [h] {
      bool cancelled;
      {
        Lock lock(Mutex());
        Window* w = W(h);
        // Qt may hide a popup that is not open, or hide it twice; only the first step to find the
        // flag set reports a closing.
        if (!w || !w->control || !w->control->dropped) return;
        w->control->dropped = false;
        cancelled = !w->control->selectedWhileDropped;
      }
      // A pick is heard as CBN_SELENDOK and then CBN_CLOSEUP, with CBN_SELCHANGE in front if the
      // item differs; a list closed without one gives CBN_SELENDCANCEL and then CBN_CLOSEUP.
      if (cancelled) Notify(h, CBN_SELENDCANCEL);
      Notify(h, CBN_CLOSEUP);
    });
  }

 private:
  HWND hwnd_;
};

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  const QString qa = ToQString(a), qb = ToQString(b);
  return QString::compare(qa, qb, Qt::CaseInsensitive);
}

// Refills the widget from the stored items after they change. The stored data leads and the widget
// follows, so callers update ControlData first and then call this with their lock released.
void RebuildComboWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* combo = w ? WidgetAs<QComboBox>(hwnd) : nullptr;
  if (!combo || !w->control) return;
  Syncing s(*w->control);
  combo->clear();
  for (const ComboItem& item : w->control->items) combo->addItem(ToQString(item.text));
  // Qt selects the first item when an empty box gets one, so the stored index, which may be -1,
  // has to be set after the filling.
  combo->setCurrentIndex(w->control->current);
  // Comes after the index, because setting an index replaces the edit field's text with that
  // item's.
  if (combo->isEditable()) combo->setEditText(ToQString(w->text));
}

// The lighter form of RebuildComboWidget for when the items are unchanged and only the selection
// or the text moved.
void ComboSelectionToWidget(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  auto* combo = w ? WidgetAs<QComboBox>(hwnd) : nullptr;
  if (!combo || !w->control) return;
  Syncing s(*w->control);
  combo->setCurrentIndex(w->control->current);
  if (combo->isEditable()) combo->setEditText(ToQString(w->text));
}

// Searches from the item after start and wraps round, so start itself is tried last. With 5 items
// and start 3 the order is 4, 0, 1, 2, 3.
int FindItem(const ControlData& d, int start, const std::u16string& text, bool exact) {
  const int count = static_cast<int>(d.items.size());
  if (count == 0) return static_cast<int>(CB_ERR);
  // A start of -1 gives 0, as does one out of range. The last index gives count, which the modulo
  // below turns into 0.
  const int first = (start < -1 || start >= count) ? 0 : start + 1;
  for (int n = 0; n < count; ++n) {
    const int i = (first + n) % count;
    const QString item = ToQString(d.items[static_cast<size_t>(i)].text);
    const QString wanted = ToQString(text);
    // Case is ignored in both modes; exact needs the whole text, and otherwise the item only has
    // to begin with it.
    if (exact ? item.compare(wanted, Qt::CaseInsensitive) == 0 : item.startsWith(wanted, Qt::CaseInsensitive)) return i;
  }
  return static_cast<int>(CB_ERR);
}

std::optional<LRESULT> ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  // The low two bits hold the kind as a number, so they are compared as a whole and not tested bit
  // by bit.
  const bool list = (style & 3) == CBS_DROPDOWNLIST;
  switch (msg) {
    case WM_CREATE: {
      int closed = 0;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        // The height given at creation is the dropped-down one, so it is saved here before the
        // window shrinks to its closed height.
        w->control->listHeight = w->rect.height();
        auto* combo = WidgetAs<QComboBox>(hwnd);
        closed = combo ? combo->sizeHint().height() : 21;
      }
      // This passes through WM_WINDOWPOSCHANGING below with a height equal to the closed one,
      // which leaves the saved list height alone.
      SetWindowPos(hwnd, nullptr, 0, 0, snapshot->rect.width(), closed, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The height given is the dropped-down height; the box keeps its own.
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      // With SWP_NOSIZE the height in pos has no meaning and must not be stored.
      if (!pos || (pos->flags & SWP_NOSIZE)) return 0;
      Lock lock(Mutex());
      Window* w = W(hwnd);
      auto* combo = WidgetAs<QComboBox>(hwnd);
      const int closed = combo ? combo->sizeHint().height() : 21;
      // With a closed height of 24, a request for 200 stores 200 and sizes the box to 24; a
      // request for 24 keeps the stored 200.
      if (w && w->control && pos->cy > closed) w->control->listHeight = pos->cy;
      pos->cy = closed;
      return 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      int index;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        ComboItem item{ToU16(reinterpret_cast<LPCWSTR>(lParam)), 0};
        const int count = static_cast<int>(d.items.size());
        if (msg == CB_ADDSTRING) {
          index = count;
          if (style & CBS_SORT) {
            // The new item goes behind all that compare equal or lower, so equal texts keep their
            // order of arrival: "b" added to a, B, c lands at index 2. CB_INSERTSTRING places by
            // index and does not sort.
            index = 0;
            while (index < count && CompareNoCase(d.items[static_cast<size_t>(index)].text, item.text) <= 0) ++index;
          }
        } else {
          index = static_cast<int>(static_cast<intptr_t>(wParam));
          // A negative index appends. An index equal to count is also accepted; beyond that the
          // insert fails.
          if (index < 0) index = count;
          if (index > count) return CB_ERR;
        }
        d.items.insert(d.items.begin() + index, item);
        // Keeps the same item selected when one goes in at or before it: current 2 with an insert
        // at 1 becomes 3. No selection, -1, is below every index and stays.
        if (d.current >= index) ++d.current;
      }
      RebuildComboWidget(hwnd);
      return index;
    }
    case CB_DELETESTRING: {
      LRESULT left;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        if (index < 0 || index >= static_cast<int>(d.items.size())) return CB_ERR;
        d.items.erase(d.items.begin() + index);
        // Removing the selected item leaves nothing selected. A drop-down list loses its text too,
        // since it shows only items, while an edit field keeps what it holds. Removing an earlier
        // item moves the index down by one.
        if (d.current == index) {
          d.current = -1;
          if (list) w->text.clear();
        } else if (d.current > index) {
          --d.current;
        }
        left = static_cast<LRESULT>(d.items.size());
      }
      RebuildComboWidget(hwnd);
      return left;
    }
    case CB_RESETCONTENT: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        w->control->items.clear();
        w->control->current = -1;
        w->text.clear();
      }
      RebuildComboWidget(hwnd);
      return CB_OKAY;
    }
    case CB_GETCOUNT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? static_cast<LRESULT>(w->control->items.size()) : 0;
    }
    case CB_GETCURSEL: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->current >= 0 ? w->control->current : CB_ERR;
    }
    case CB_SETCURSEL: {
      LRESULT result;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return CB_ERR;
        ControlData& d = *w->control;
        const int index = static_cast<int>(static_cast<intptr_t>(wParam));
        // An index of -1 is the usual way to clear the selection. It returns CB_ERR although the
        // clearing took place, so the result alone does not show a failure.
        if (index < 0 || index >= static_cast<int>(d.items.size())) {
          d.current = -1;
          w->text.clear();
          result = CB_ERR;
        } else {
          d.current = index;
          w->text = d.items[static_cast<size_t>(index)].text;
          result = index;
        }
      }
      // No CBN_SELCHANGE is sent for a selection set by message; ComboActivated sends it for the
      // user's picks.
      ComboSelectionToWidget(hwnd);
      return result;
    }
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= static_cast<int>(w->control->items.size())) return CB_ERR;
      const std::u16string& text = w->control->items[static_cast<size_t>(index)].text;
      // The sender's buffer must hold the text and a closing zero, that is CB_GETLBTEXTLEN plus 1
      // units. The returned length leaves the zero out.
      if (msg == CB_GETLBTEXT) {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (!out) return CB_ERR;
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
      }
      return static_cast<LRESULT>(text.size());
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control || !lParam) return CB_ERR;
      return FindItem(*w->control, static_cast<int>(static_cast<intptr_t>(wParam)), ToU16(reinterpret_cast<LPCWSTR>(lParam)),
                      msg == CB_FINDSTRINGEXACT);
    }
    case CB_SELECTSTRING: {
      int index;
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control || !lParam) return CB_ERR;
        index = FindItem(*w->control, static_cast<int>(static_cast<intptr_t>(wParam)),
                         ToU16(reinterpret_cast<LPCWSTR>(lParam)), false);
      }
      // No match leaves the current selection as it was, unlike CB_SETCURSEL with a bad index.
      if (index == CB_ERR) return CB_ERR;
      return SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    case CB_SETITEMDATA:
    case CB_GETITEMDATA: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      const int index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= static_cast<int>(w->control->items.size())) return CB_ERR;
      ComboItem& item = w->control->items[static_cast<size_t>(index)];
      // Items start with a data value of 0, so that is what comes back until CB_SETITEMDATA stores
      // another.
      if (msg == CB_GETITEMDATA) return item.data;
      item.data = lParam;
      return TRUE;
    }
    case CB_SHOWDROPDOWN:
      // Goes through the overridden popup methods, so the parent gets the same notifications as
      // when the user opens or closes the list.
      if (auto* combo = WidgetAs<QComboBox>(hwnd)) {
        if (wParam) combo->showPopup();
        else combo->hidePopup();
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->dropped ? TRUE : FALSE;
    }
    case CB_SETDROPPEDWIDTH: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      w->control->droppedWidth = static_cast<int>(wParam);
      if (auto* combo = WidgetAs<QComboBox>(hwnd)) combo->view()->setMinimumWidth(static_cast<int>(wParam));
      return static_cast<LRESULT>(wParam);
    }
    case CB_GETDROPPEDWIDTH: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return CB_ERR;
      // The list is reported at least as wide as the box, even if a smaller width was set.
      return std::max(w->control->droppedWidth, w->rect.width());
    }
    case CB_GETITEMHEIGHT: {
      TEXTMETRICW tm;
      GetFontMetrics(snapshot->font, &tm);
      return tm.tmHeight + 2;
    }
    case CB_SETITEMHEIGHT: return 0;
    // A limit of 0 means the maximum of 32767, and larger values are cut to it. Without an edit
    // field the message has no effect.
    case CB_LIMITTEXT:
      if (auto* combo = WidgetAs<QComboBox>(hwnd); combo && combo->lineEdit())
        combo->lineEdit()->setMaxLength(wParam ? static_cast<int>(std::min<WPARAM>(wParam, 32767)) : 32767);
      return TRUE;
    case WM_SETTEXT: {
      if (list) {
        // A drop-down list shows only its items: select the matching one.
        const int index = static_cast<int>(SendMessageW(hwnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lParam));
        // A text that matches no item is refused, and both selection and text stay as they are.
        if (index == CB_ERR) return CB_ERR;
        SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        return TRUE;
      }
      DefWindowProcW(hwnd, msg, wParam, lParam);
      ComboSelectionToWidget(hwnd);
      return TRUE;
    }
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_SETFOCUS: Notify(hwnd, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: Notify(hwnd, CBN_KILLFOCUS); return 0;
    default: break;
  }
  return std::nullopt;
}

// The user picked an item (mouse or keys).
void ComboActivated(HWND hwnd, int index) {
  bool changed;
  {
    Lock lock(Mutex());
    Window* w = W(hwnd);
    // Signals raised while the code itself is writing to the widget are not picks of the user.
    if (!w || !w->control || w->control->syncing) return;
    ControlData& d = *w->control;
    if (index < 0 || index >= static_cast<int>(d.items.size())) return;
    // Picking the item already selected still sends CBN_SELENDOK, but no CBN_SELCHANGE.
    changed = d.current != index;
    d.current = index;
    w->text = d.items[static_cast<size_t>(index)].text;
    // Read by the delayed step in hidePopup, which would otherwise report this closing as a
    // cancel.
    if (d.dropped) d.selectedWhileDropped = true;
  }
  if (changed) Notify(hwnd, CBN_SELCHANGE);
  Notify(hwnd, CBN_SELENDOK);
}

QWidget* CreateCombo(Window* w, QWidget* parent) {
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  auto* combo = new PlvComboBox(hwnd, parent);
  const bool editable = (style & 3) != CBS_DROPDOWNLIST;
  combo->setEditable(editable);
  // By default Qt adds typed text to its list on Enter, and the widget would then hold items that
  // the stored list lacks.
  combo->setInsertPolicy(QComboBox::NoInsert);
  // Qt emits activated for a user's choice only, not for setCurrentIndex, so selections set by
  // message do not come back here.
  QObject::connect(combo, &QComboBox::activated, combo, [hwnd](int index) { ComboActivated(hwnd, index); });
  if (editable && combo->lineEdit()) {
    // Fires for typing and not for setEditText. The text is stored before the parent is told, so
    // its handlers can read the new value; the selected index is not touched.
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, combo, [hwnd](const QString& text) {
      {
        Lock lock(Mutex());
        Window* x = W(hwnd);
        if (!x || !x->control || x->control->syncing) return;
        x->text = FromQString(text);
      }
      Notify(hwnd, CBN_EDITUPDATE);
      Notify(hwnd, CBN_EDITCHANGE);
    });
  }
  return combo;
}

void SyncCombo(Window* w, QWidget* widget, Qt::FocusPolicy& focus) {
  ControlData& d = *w->control;
  auto* combo = qobject_cast<QComboBox*>(widget);
  if (!combo) return;
  // Only the number of items is compared here, so a change that keeps the count has to go through
  // RebuildComboWidget to be seen.
  if (combo->count() != static_cast<int>(d.items.size())) {
    combo->clear();
    for (const ComboItem& item : d.items) combo->addItem(ToQString(item.text));
  }
  combo->setCurrentIndex(d.current);
  // Writing the same text again would move the user's cursor to the end, so it is skipped.
  if (combo->isEditable() && combo->currentText() != ToQString(w->text)) combo->setEditText(ToQString(w->text));
  // Turns the stored height into rows: 200 with a font height of 16 gives 200 / 18 = 11. The inner
  // limit avoids dividing by zero, and the outer one keeps at least one row for a small height.
  combo->setMaxVisibleItems(std::max(1, d.listHeight / std::max(1, combo->fontMetrics().height() + 2)));
}

// Drop-down lists without an edit field ask for the edit colours as well.
UINT ComboColorMessage(const Window*) { return WM_CTLCOLOREDIT; }

}  // namespace

extern const ControlKind kComboKind = {
    .kind = Kind::ComboBox, .className = WC_COMBOBOXW, .classStyle = CS_DBLCLKS | CS_PARENTDC, .proc = ComboProc,
    .create = CreateCombo, .sync = SyncCombo, .colorMessage = ComboColorMessage};

}  // namespace plvui
