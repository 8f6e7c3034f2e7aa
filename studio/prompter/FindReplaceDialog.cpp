// The teleprompter's own Find and Replace dialog (nothing else sets the
// search texts): modeless, it hands the text, the replacement, the direction,
// whole word and match case to the teleprompter and finds the next match;
// Replace finds and replaces it (one undoable insert).
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/User.h"
#include "studio/prompter/TeleprompterWindow.h"

namespace Quelbrook {
namespace {

// Keeps a single modeless search dialog for a prompter window and turns its controls into search
// settings on that window. OpenFindDialog passes the window as the creation parameter, and
// FindProc stores it in the dialog's user data for later messages. The texts and flags live in the
// window, so a newly created dialog starts from the last search. Closing goes through
// CloseFindDialog, which also clears the handle.
constexpr int kIddFind = 15030, kIdcText = 15032, kIdcReplacement = 15034, kIdcWhole = 15035, kIdcCase = 15036,
              kIdcUp = 15037, kIdcDown = 15038, kIdcReplace = 15039;

// Reads at most 255 characters plus the terminator, so longer text is cut; the zeroed buffer
// yields an empty string if the read fails.
std::u16string ItemText(HWND dialog, int id) {
  char16_t text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

INT_PTR FindProc(HWND dialog, UINT msg, WPARAM w, LPARAM l) {
  // Null for messages that arrive before WM_INITDIALOG has stored the window, so the other cases
  // test it.
  auto* p = reinterpret_cast<CQBTPDirWnd*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, l);
      p = reinterpret_cast<CQBTPDirWnd*>(l);
      SetDlgItemTextW(dialog, kIdcText, p->SearchText().c_str());
      SetDlgItemTextW(dialog, kIdcReplacement, p->ReplaceText().c_str());
      CheckDlgButton(dialog, kIdcWhole, (p->SearchFlags() & 2) ? BST_CHECKED : BST_UNCHECKED);
      CheckDlgButton(dialog, kIdcCase, (p->SearchFlags() & 4) ? BST_CHECKED : BST_UNCHECKED);
      // Downwards unless the search was set upwards.
      CheckRadioButton(dialog, kIdcUp, kIdcDown, p->SearchText().empty() || (p->SearchFlags() & 1) ? kIdcDown : kIdcUp);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (!p) return FALSE;
      if (id == IDOK || id == kIdcReplace) {
        // Bit 1 is down, 2 whole word and 4 match case: down with match case gives 5.
        const uint32_t flags = (IsDlgButtonChecked(dialog, kIdcDown) == BST_CHECKED ? 1u : 0u) |
                               (IsDlgButtonChecked(dialog, kIdcWhole) == BST_CHECKED ? 2u : 0u) |
                               (IsDlgButtonChecked(dialog, kIdcCase) == BST_CHECKED ? 4u : 0u);
        p->SetSearch(ItemText(dialog, kIdcText), ItemText(dialog, kIdcReplacement), flags, id == kIdcReplace ? 2 : 0);
        p->FindNext();
        return TRUE;
      }
      if (id == IDCANCEL) {
        p->CloseFindDialog();
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      if (p) p->CloseFindDialog();
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void CQBTPDirWnd::FindFromKeyboard() {
  if (SearchText().empty()) OpenFindDialog();
  else FindNext();
}

HWND CQBTPDirWnd::OpenFindDialog() {
  // A live dialog is shown again with its fields as they were; a stale handle falls through to a
  // new one.
  if (findDialog_ && ::IsWindow(findDialog_)) {
    ::ShowWindow(findDialog_, SW_SHOW);
    return findDialog_;
  }
  findDialog_ = CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(kIddFind), m_hWnd, FindProc,
                                   reinterpret_cast<LPARAM>(this));
  if (findDialog_) ::ShowWindow(findDialog_, SW_SHOW);
  return findDialog_;
}

void CQBTPDirWnd::CloseFindDialog() {
  if (findDialog_ && ::IsWindow(findDialog_)) ::DestroyWindow(findDialog_);
  findDialog_ = nullptr;
}

}  // namespace Quelbrook
