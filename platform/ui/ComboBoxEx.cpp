/*
 * Makes a window that joins two child controls, a drop-down list and an edit laid over its
 * selection field, and answers for both under its own id. ComboBoxExProc passes list messages to
 * one child and text messages to the other, and turns their WM_COMMAND codes into notifications
 * for the parent. The ExState hung on the window as a property ties the parts together: it is made
 * in WM_CREATE, freed in WM_NCDESTROY, and records whether the edit's text came from typing or
 * from the list. The list owns items and selection, and ShowSelection copies the selected text
 * into the edit.
 */
#include "platform/ui/ComboBoxEx.h"

#include <algorithm>
#include <string>

namespace {

constexpr const char16_t* kStateProp = u"PlvComboBoxEx";
constexpr int kFieldHeight = 22;
constexpr int kArrowWidth = 20;

struct ExState {
  HWND combo = nullptr;
  HWND edit = nullptr;
  // Set when the edit changes while filling is off, and cleared by ShowSelection and on both focus
  // changes. CBEM_HASEDITCHANGED and EndEdit report it.
  bool changed = false;
  bool filling = false;  // the box sets the edit's text itself
};

// Gives null before WM_CREATE has set the property and again after WM_NCDESTROY has removed it, so
// callers must expect it.
ExState* StateOf(HWND hwnd) { return static_cast<ExState*>(GetPropW(hwnd, kStateProp)); }

void NotifyParent(HWND hwnd, WORD code) {
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

// Copies the list's selected text into the edit. With no selection, or an empty item, the edit
// becomes empty.
void ShowSelection(HWND hwnd, ExState* s) {
  const LRESULT sel = SendMessageW(s->combo, CB_GETCURSEL, 0, 0);
  std::u16string text;
  if (sel != CB_ERR) {
    const LRESULT length = SendMessageW(s->combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0);
    if (length > 0) {
      // CB_GETLBTEXT writes a closing zero as well: for a text of 3 units the string grows to 4
      // for the call and is then cut back to 3.
      text.resize(static_cast<size_t>(length) + 1);
      SendMessageW(s->combo, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<size_t>(length));
    }
  }
  // An EN_CHANGE that arrives during SetWindowTextW must not count as typing; the WM_COMMAND
  // branch ignores it while this flag is up.
  s->filling = true;
  SetWindowTextW(s->edit, text.c_str());
  s->filling = false;
  s->changed = false;
  (void)hwnd;
}

// Reads the changed flag and the edit's text as they stand, so it has to run before the caller
// clears the flag. A longer text is cut to fit szText.
void EndEdit(HWND hwnd, ExState* s, int why) {
  NMCBEENDEDITW end{};
  end.hdr.hwndFrom = hwnd;
  end.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  end.hdr.code = CBEN_ENDEDITW;
  end.fChanged = s->changed ? TRUE : FALSE;
  end.iNewSelection = static_cast<int>(SendMessageW(s->combo, CB_GETCURSEL, 0, 0));
  GetWindowTextW(s->edit, end.szText, CBEMAXSTRLEN);
  end.iWhy = why;
  SendMessageW(GetParent(hwnd), WM_NOTIFY, end.hdr.idFrom, reinterpret_cast<LPARAM>(&end));
}

// Creation and destruction are handled in a first switch because the state may not exist yet; the
// second switch can then rely on s being set.
LRESULT ComboBoxExProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ExState* s = StateOf(hwnd);
  switch (msg) {
    case WM_CREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      auto* state = new ExState;
      SetPropW(hwnd, kStateProp, state);
      // At least 28 wide, so that the edit, which gives up 20 for the arrow and 4 for its margins,
      // keeps a width of 4 or more.
      const int width = std::max(cs->cx, kArrowWidth + 8);
      // A requested height of 200 gives a field of 22, 0 also gives 22, and 15 stays 15.
      const int field = std::min(cs->cy > 0 ? cs->cy : kFieldHeight, kFieldHeight);
      state->combo = CreateWindowExW(0, u"ComboBox", u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 0, 0,
                                     width, field, hwnd, reinterpret_cast<HMENU>(static_cast<intptr_t>(1001)),
                                     cs->hInstance, nullptr);
      state->edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 2, 2,
                                    width - kArrowWidth - 4, field - 4, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(1002)), cs->hInstance, nullptr);
      // Both children cover the same area, so the edit must lie above the list's selection field
      // to be seen and clicked.
      if (state->edit) SetWindowPos(state->edit, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      // The height asked for is the list's; the window itself is its selection field, and the
      // scroll bars belong to the list, so nothing below the field is covered.
      const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VSCROLL | WS_HSCROLL));
      SetWindowPos(hwnd, nullptr, 0, 0, width, field, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (state->combo) SendMessageW(state->combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
      // Returning -1 from WM_CREATE makes the creation of the whole window fail, so a box with
      // only one child is not handed out.
      return state->combo && state->edit ? 0 : -1;
    }
    case WM_NCDESTROY:
      RemovePropW(hwnd, kStateProp);
      delete s;
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    default: break;
  }
  if (!s) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case CBEM_GETCOMBOCONTROL: return reinterpret_cast<LRESULT>(s->combo);
    case CBEM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(s->edit);
    case CBEM_HASEDITCHANGED: return s->changed ? TRUE : FALSE;
    case CBEM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const COMBOBOXEXITEMW*>(lParam);
      // Text is the only part of an item kept here; the image, indent and lParam fields are not
      // read. An iItem of -1 appends, as CB_INSERTSTRING does.
      if (!item || !(item->mask & CBEIF_TEXT) || !item->pszText) return -1;
      return SendMessageW(s->combo, CB_INSERTSTRING, static_cast<WPARAM>(item->iItem),
                          reinterpret_cast<LPARAM>(item->pszText));
    }
    case CBEM_GETITEMW: {
      auto* item = reinterpret_cast<COMBOBOXEXITEMW*>(lParam);
      if (!item || !(item->mask & CBEIF_TEXT) || !item->pszText || item->cchTextMax <= 0) return FALSE;
      const LRESULT length = SendMessageW(s->combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(item->iItem), 0);
      if (length < 0) return FALSE;
      std::u16string text(static_cast<size_t>(length) + 1, u'\0');
      SendMessageW(s->combo, CB_GETLBTEXT, static_cast<WPARAM>(item->iItem), reinterpret_cast<LPARAM>(text.data()));
      // Cuts the text to the caller's buffer and leaves room for the zero: "Hello" with cchTextMax
      // 4 copies 3 units, giving "Hel".
      const size_t n = std::min(static_cast<size_t>(length), static_cast<size_t>(item->cchTextMax - 1));
      text.copy(item->pszText, n);
      item->pszText[n] = 0;
      return TRUE;
    }
    case CB_SETCURSEL: {
      const LRESULT r = SendMessageW(s->combo, msg, wParam, lParam);
      // Runs even if the list refused the index: the list then has no selection, and the edit is
      // emptied to match.
      ShowSelection(hwnd, s);
      return r;
    }
    case CB_RESETCONTENT: {
      const LRESULT r = SendMessageW(s->combo, msg, wParam, lParam);
      ShowSelection(hwnd, s);
      return r;
    }
    case CB_GETCURSEL:
    case CB_GETCOUNT:
    case CB_GETLBTEXT:
    case CB_GETLBTEXTLEN:
    case CB_DELETESTRING:
    case CB_SHOWDROPDOWN:
    case CB_GETDROPPEDSTATE:
    case CB_FINDSTRINGEXACT:
    case CB_SETITEMDATA:
    case CB_GETITEMDATA:
      return SendMessageW(s->combo, msg, wParam, lParam);
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      return SendMessageW(s->edit, msg, wParam, lParam);
    case WM_SETFONT:
      SendMessageW(s->combo, msg, wParam, lParam);
      SendMessageW(s->edit, msg, wParam, lParam);
      return 0;
    case WM_ENABLE:
      EnableWindow(s->combo, static_cast<BOOL>(wParam));
      EnableWindow(s->edit, static_cast<BOOL>(wParam));
      return 0;
    // The edit is the part that holds the focus; its EN_SETFOCUS then starts the notifications to
    // the parent.
    case WM_SETFOCUS:
      SetFocus(s->edit);
      return 0;
    case WM_COMMAND: {
      const HWND from = reinterpret_cast<HWND>(lParam);
      const WORD code = HIWORD(wParam);
      if (from == s->combo) {
        // The edit is refilled before the parent hears of the pick, so a parent that reads the
        // window's text in its CBN_SELCHANGE handler gets the new item.
        if (code == CBN_SELCHANGE) ShowSelection(hwnd, s);
        // Only these list codes are passed on. The focus codes for the parent come from the edit
        // branch below, so they are not sent twice.
        if (code == CBN_SELCHANGE || code == CBN_SELENDOK || code == CBN_SELENDCANCEL || code == CBN_DROPDOWN ||
            code == CBN_CLOSEUP)
          NotifyParent(hwnd, code);
        return 0;
      }
      if (from == s->edit) {
        if (code == EN_SETFOCUS) {
          s->changed = false;
          NotifyParent(hwnd, CBN_SETFOCUS);
          NMHDR begin{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), CBEN_BEGINEDIT};
          SendMessageW(GetParent(hwnd), WM_NOTIFY, begin.idFrom, reinterpret_cast<LPARAM>(&begin));
        } else if (code == EN_CHANGE && !s->filling) {
          s->changed = true;
          NotifyParent(hwnd, CBN_EDITCHANGE);
        } else if (code == EN_KILLFOCUS) {
          // CBEN_ENDEDITW goes out while the changed flag still holds the result of this edit;
          // only then is it reset, and CBN_KILLFOCUS comes last.
          EndEdit(hwnd, s, CBENF_KILLFOCUS);
          s->changed = false;
          NotifyParent(hwnd, CBN_KILLFOCUS);
        }
        return 0;
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

bool RegisterComboBoxExClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(nullptr, WC_COMBOBOXEXW, &existing)) return true;
  WNDCLASSW wc{};
  // No hInstance is given, so the class is registered as global for windows made by other modules
  // to find it.
  wc.style = CS_GLOBALCLASS;
  wc.lpfnWndProc = &ComboBoxExProc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_COMBOBOXEXW;
  return RegisterClassW(&wc) != 0;
}
