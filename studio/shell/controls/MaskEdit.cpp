// The mask edit's window side: keys, the reflected change notification,
// the mouse and its own caret.
#include "platform/fonts/Fonts.h"
#include "studio/shell/controls/Timecode.h"

CQBMaskEdit::~CQBMaskEdit() {
  // The window may outlive this object, so it must stop sending its messages here; the check
  // covers a window that is already gone.
  if (m_hWnd && ::IsWindow(m_hWnd)) UnsubclassWindow();
}

BOOL CQBMaskEdit::SubclassWindow(HWND hwnd) {
  if (!CWindowImpl<CQBMaskEdit>::SubclassWindow(hwnd)) return FALSE;
  ShowText();
  return TRUE;
}

void CQBMaskEdit::SetMask(const std::u16string& mask, char16_t placeholder) {
  m_mask.SetMask(mask, placeholder);
  ShowText();
}

void CQBMaskEdit::SetInputText(const std::u16string& chars) {
  m_mask.SetInputText(chars);
  ShowText();
}

void CQBMaskEdit::ShowText() {
  if (m_hWnd) ::SetWindowTextW(m_hWnd, m_mask.Text().c_str());
}

int CQBMaskEdit::Caret() const {
  DWORD start = 0;
  ::SendMessageW(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
  return static_cast<int>(start);
}

// Setting an empty selection moves the edit's insertion point; the visible caret is then placed
// separately to match.
void CQBMaskEdit::PlaceCaret(int pos) {
  ::SendMessageW(m_hWnd, EM_SETSEL, static_cast<WPARAM>(pos), pos);
  ShowOwnCaret(pos);
}

void CQBMaskEdit::ShowOwnCaret(int pos) {
  // Created once and remembered, so that the focus and drag handlers destroy only a caret made
  // here.
  if (!m_ownCaret) m_ownCaret = ::CreateCaret(m_hWnd, nullptr, 6, 12) != FALSE;
  if (!m_ownCaret) return;
  // At the caret's character: the width of the text before it, after the edit's margin.
  int x = 1;
  if (HDC dc = ::GetDC(m_hWnd)) {
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
    SIZE size{};
    const std::u16string& text = m_mask.Text();
    const int n = pos < 0 ? 0 : pos > static_cast<int>(text.size()) ? static_cast<int>(text.size()) : pos;
    if (n > 0) ::GetTextExtentPoint32W(dc, text.c_str(), n, &size);
    x += size.cx;
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  ::SetCaretPos(x, 1);
  ::ShowCaret(m_hWnd);
}

LRESULT CQBMaskEdit::OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (wParam == VK_BACK) {
    // The edit deletes on the character message that follows, so the key is only noted here for
    // the EN_CHANGE it will cause.
    m_backPressed = true;
    return 0;
  }
  // A Backspace that changed nothing (at the start) is forgotten by the next key.
  m_backPressed = false;
  if (wParam != VK_DELETE) {
    handled = FALSE;
    return 0;
  }
  // The edit never sees Delete: the input position at the caret is cleared here.
  const MaskText::Result r = m_mask.OnDelete(Caret());
  if (r.changed) ShowText();
  PlaceCaret(r.caret);
  return 0;
}

LRESULT CQBMaskEdit::OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  if (HIWORD(wParam) != EN_CHANGE) {
    handled = FALSE;
    return 0;
  }
  WCHAR buffer[261] = {};
  ::GetWindowTextW(m_hWnd, buffer, 261);
  const std::u16string shown(buffer);
  // ShowText raises EN_CHANGE as well. Text equal to the mask's is no user edit, and stopping here
  // keeps the two from calling each other endlessly.
  if (shown == m_mask.Text()) return 0;
  const MaskText::Key key = m_backPressed ? MaskText::Key::Back : MaskText::Key::None;
  m_backPressed = false;
  // The caret is read before ShowText, because replacing the text resets the selection.
  const MaskText::Result r = m_mask.OnChange(shown, Caret(), key);
  ShowText();
  if (r.beep) ::MessageBeep(0xFFFFFFFF);
  // No caret is placed on this path, since the edit is giving up the focus.
  if (r.focusToParent) {
    ::SetFocus(::GetParent(m_hWnd));
    return 0;
  }
  PlaceCaret(r.caret);
  return 0;
}

LRESULT CQBMaskEdit::OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_buttonDown = true;
  m_dragged = false;
  handled = FALSE;
  return 0;
}

LRESULT CQBMaskEdit::OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_buttonDown && !m_dragged) {
    // Only the first move of a drag gets here; the block caret is removed while text is being
    // selected.
    m_dragged = true;
    if (m_ownCaret) ::DestroyCaret();
    m_ownCaret = false;
  }
  handled = FALSE;
  return 0;
}

LRESULT CQBMaskEdit::OnLButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
  // The edit finishes its own handling first, so the selection read below is final.
  const LRESULT result = DefWindowProc(msg, wParam, lParam);
  DWORD start = 0, end = 0;
  ::SendMessageW(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (start == end) {
    int pos = static_cast<int>(start);
    // A plain click past the end or on a literal steps back one place: in 12:34 with a literal
    // colon, 5 becomes 4 and 2 becomes 1.
    if (pos > 0 && (pos >= static_cast<int>(m_mask.Text().size()) || m_mask.IsLiteral(static_cast<size_t>(pos)))) --pos;
    PlaceCaret(pos);
  }
  m_buttonDown = m_dragged = false;
  return result;
}

LRESULT CQBMaskEdit::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Windows keeps one caret per message queue, so it has to go before the next control makes its
  // own.
  if (m_ownCaret) ::DestroyCaret();
  m_ownCaret = false;
  handled = FALSE;
  return 0;
}
