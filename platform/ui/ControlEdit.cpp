// Edits: single-line and multiline text with selection, limit, read-only
// and modify state; typing tells the parent EN_UPDATE and EN_CHANGE.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <algorithm>
#include <optional>

#include "platform/ui/ControlKinds.h"

namespace plvui {
namespace {

// Makes the table entry for edit controls and keeps two copies of the text in step: the window's
// own string and that of a Qt widget, when there is one. Typing runs from WM_CHAR into the widget,
// back through its signal into the window's string, and on to the parent. Text set by a message
// goes the other way, with syncing raised so the widget's signal is not taken for the user's.
// Functions here take the lock from Mutex() again while holding it, so it must be recursive. The
// parent is told after the local lock scope has ended.
void EditTextFromWidget(HWND hwnd, const QString& text) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control || w->control->syncing) return;
  w->text = FromQString(text);
  w->control->modified = true;
}

// Pushes the window's text into the widget. Off the GUI thread it does nothing, because a Qt
// widget may only be touched there.
void SetEditWidgetText(HWND hwnd) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control || !IsGuiThread()) return;
  QWidget* widget = WidgetFor(hwnd);
  // setPlainText fires textChanged at once. Without the raised count, the handler in CreateEdit
  // would store the text again and mark it modified.
  Syncing s(*w->control);
  const QString text = ToQString(w->text);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    // setText moves the caret to the end and clears the undo history even for the same text, so
    // equal text is left alone.
    if (line->text() != text) line->setText(text);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    QString plain = text;
    // The widget separates lines with "\n" alone. Compared unconverted, text with "\r\n" would
    // look different and be set again each time.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (area->toPlainText() != plain) area->setPlainText(plain);
  }
}

// Both pointers are written without a check, so they must not be null. With nothing selected,
// start and end are both the caret position.
void GetEditSelection(HWND hwnd, DWORD* start, DWORD* end) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  *start = *end = 0;
  if (!w || !w->control) return;
  // Off the GUI thread the widget stays null and both casts fail, so the answer comes from
  // selStart and selEnd as a message last stored them.
  QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    if (line->hasSelectedText()) {
      *start = static_cast<DWORD>(line->selectionStart());
      *end = static_cast<DWORD>(line->selectionEnd());
    } else {
      *start = *end = static_cast<DWORD>(line->cursorPosition());
    }
    return;
  }
  if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    const QTextCursor c = area->textCursor();
    *start = static_cast<DWORD>(c.selectionStart());
    *end = static_cast<DWORD>(c.selectionEnd());
    return;
  }
  *start = w->control->selStart;
  *end = w->control->selEnd;
}

// A negative or too large end means the end of the text: 0 and -1 on "hello" select 0 to 5. Start
// may lie after end, which leaves the caret at the lower position.
void SetEditSelection(HWND hwnd, int start, int end) {
  Lock lock(Mutex());
  Window* w = W(hwnd);
  if (!w || !w->control) return;
  const int length = static_cast<int>(w->text.size());
  if (start < 0) {
    // Removes the selection, leaving the caret where it is.
    DWORD s, e;
    GetEditSelection(hwnd, &s, &e);
    start = end = static_cast<int>(e);
  }
  if (end < 0 || end > length) end = length;
  start = std::min(start, length);
  // The stored pair is put in ascending order. The widget calls below get the original order,
  // which carries the direction.
  w->control->selStart = static_cast<DWORD>(std::min(start, end));
  w->control->selEnd = static_cast<DWORD>(std::max(start, end));
  QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
  Syncing s(*w->control);
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setSelection(start, end - start);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    QTextCursor c = area->textCursor();
    // The first call places the anchor and the second moves only the caret. Without KeepAnchor the
    // selection would collapse at end.
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    area->setTextCursor(c);
  }
}

void EditChanged(HWND hwnd) {
  Notify(hwnd, EN_UPDATE);
  Notify(hwnd, EN_CHANGE);
}

// The style is the snapshot's, but live state is looked up again through W(hwnd) in each locked
// scope, since the window may have gone in the meantime.
std::optional<LRESULT> EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Window* snapshot) {
  const DWORD style = snapshot->style;
  switch (msg) {
    case WM_SETTEXT: {
      // Has to run first: SetEditWidgetText copies w->text to the widget, and nothing else in this
      // case sets it.
      DefWindowProcW(hwnd, msg, wParam, lParam);
      {
        Lock lock(Mutex());
        if (Window* w = W(hwnd); w && w->control) {
          w->control->modified = false;
          w->control->selStart = w->control->selEnd = 0;
        }
      }
      SetEditWidgetText(hwnd);
      EditChanged(hwnd);
      return TRUE;
    }
    case EM_GETSEL: {
      DWORD start, end;
      GetEditSelection(hwnd, &start, &end);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = start;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = end;
      // The return value has 16 bits for each position. A position such as 70000 does not fit, so
      // the caller gets -1 and must use the pointers.
      if (start > 0xFFFF || end > 0xFFFF) return -1;
      return MAKELRESULT(static_cast<WORD>(start), static_cast<WORD>(end));
    }
    case EM_SETSEL:
      // The cast through intptr_t keeps a wParam of -1 negative, which SetEditSelection takes as a
      // request to drop the selection.
      SetEditSelection(hwnd, static_cast<int>(static_cast<intptr_t>(wParam)), static_cast<int>(lParam));
      return 0;
    case EM_REPLACESEL: {
      const std::u16string insert = ToU16(reinterpret_cast<LPCWSTR>(lParam));
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        DWORD start, end;
        GetEditSelection(hwnd, &start, &end);
        // substr throws when it starts past the end, so both positions are clamped first.
        // Replacing 1 to 3 of "hello" with "XY" gives "hXYlo" and a caret of 1 + 2 = 3.
        start = std::min<DWORD>(start, static_cast<DWORD>(w->text.size()));
        end = std::min<DWORD>(std::max(start, end), static_cast<DWORD>(w->text.size()));
        w->text = w->text.substr(0, start) + insert + w->text.substr(end);
        w->control->modified = true;
        const DWORD caret = start + static_cast<DWORD>(insert.size());
        w->control->selStart = w->control->selEnd = caret;
      }
      SetEditWidgetText(hwnd);
      {
        // Setting the widget's text loses its caret, so it is put back from the stored position.
        Lock lock(Mutex());
        if (Window* w = W(hwnd); w && w->control)
          SetEditSelection(hwnd, static_cast<int>(w->control->selEnd), static_cast<int>(w->control->selEnd));
      }
      // The widget's own signal was ignored during the update, so the parent is told here.
      EditChanged(hwnd);
      return 0;
    }
    case EM_LIMITTEXT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w || !w->control) return 0;
      // Zero asks for the largest limit, 0x7FFFFFFE. The line widget is capped at 32767, while the
      // full value is kept for EM_GETLIMITTEXT and the check in WM_CHAR.
      w->control->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE));
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) line->setMaxLength(std::min(w->control->limit, 32767));
      return 0;
    }
    case EM_GETLIMITTEXT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control ? w->control->limit : 0;
    }
    case EM_SETREADONLY: {
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w) return FALSE;
        if (wParam) w->style |= ES_READONLY;
        else w->style &= ~ES_READONLY;
      }
      // The style bit alone does not reach the widget; SyncEdit copies it there.
      SyncWidget(hwnd);
      return TRUE;
    }
    case EM_GETMODIFY: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      return w && w->control && w->control->modified ? TRUE : FALSE;
    }
    case EM_SETMODIFY: {
      Lock lock(Mutex());
      if (Window* w = W(hwnd); w && w->control) w->control->modified = wParam != 0;
      return 0;
    }
    case EM_SETPASSWORDCHAR:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) line->setEchoMode(wParam ? QLineEdit::Password : QLineEdit::Normal);
      return 0;
    case EM_CANUNDO:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) return line->isUndoAvailable() ? TRUE : FALSE;
      return FALSE;
    case EM_UNDO:
      if (auto* line = WidgetAs<QLineEdit>(hwnd)) {
        line->undo();
        return TRUE;
      }
      return FALSE;
    case EM_EMPTYUNDOBUFFER: return 0;
    case EM_GETLINECOUNT: {
      Lock lock(Mutex());
      Window* w = W(hwnd);
      if (!w) return 1;
      // Counts line breaks, so empty text has one line and "a\r\nb" has two.
      return 1 + static_cast<LRESULT>(std::count(w->text.begin(), w->text.end(), u'\n'));
    }
    case EM_SCROLLCARET:
      if (auto* area = WidgetAs<QPlainTextEdit>(hwnd)) area->ensureCursorVisible();
      return TRUE;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Asking for all keys keeps a dialog from using Return to press its default button.
      if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS: Notify(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: Notify(hwnd, EN_KILLFOCUS); return 0;
    case WM_KEYDOWN:
      // Backspace, Return, Tab and Escape act as characters (WM_CHAR).
      if (wParam == VK_BACK || wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) return 0;
      // Text is entered through WM_CHAR alone. A key that brought its character along here as well
      // would enter it twice.
      ReplayKeyWithoutText(hwnd, msg);
      return 0;
    case WM_KEYUP: ReplayInput(hwnd, msg); return 0;
    case WM_CHAR: {
      QWidget* widget = IsGuiThread() ? WidgetFor(hwnd) : nullptr;
      const char16_t c = static_cast<char16_t>(wParam);
      if (style & ES_READONLY) return 0;
      if (c == 0x08) {
        if (widget) SendKeyToWidget(widget, Qt::Key_Backspace, QString());
        return 0;
      }
      if (c == 0x0D) {
        if ((style & ES_MULTILINE) && widget) SendKeyToWidget(widget, Qt::Key_Return, QStringLiteral("\r"));
        return 0;
      }
      // Drops the remaining control characters, such as Tab (0x09) and Escape (0x1B).
      if (c < 0x20) return 0;
      if ((style & ES_NUMBER) && !(c >= u'0' && c <= u'9')) {
        MessageBeep(0xFFFFFFFF);
        return 0;
      }
      char16_t put = c;
      // Only ASCII letters change case: "c" (0x63) becomes "C" (0x43), while an accented letter
      // stays as typed.
      if ((style & ES_UPPERCASE) && put >= u'a' && put <= u'z') put = static_cast<char16_t>(put - u'a' + u'A');
      if ((style & ES_LOWERCASE) && put >= u'A' && put <= u'Z') put = static_cast<char16_t>(put - u'A' + u'a');
      {
        Lock lock(Mutex());
        Window* w = W(hwnd);
        if (!w || !w->control) return 0;
        DWORD s, e;
        GetEditSelection(hwnd, &s, &e);
        // The selection is about to be replaced, so it does not count. With a limit of 5, five
        // characters of which two are selected count as 3 and the key is accepted; with none
        // selected it is refused.
        if (static_cast<int>(w->text.size()) - static_cast<int>(e - s) >= w->control->limit) {
          // Released early so that the parent's handler does not run under the lock.
          lock.unlock();
          Notify(hwnd, EN_MAXTEXT);
          return 0;
        }
      }
      if (widget) {
        SendKeyToWidget(widget, 0, QString(QChar(put)));
      } else {
        // Without a widget the text is edited here.
        std::u16string one(1, put);
        // EM_REPLACESEL also sets the modified flag and tells the parent, so this path ends like
        // typing in a widget. The send is synchronous, so the local string lives long enough.
        SendMessageW(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(one.c_str()));
      }
      return 0;
    }
    default: break;
  }
  return std::nullopt;
}

// The signal handlers capture the handle, not w, and look the window up again when they run.
// Passing the widget as context ends each connection with the widget.
QWidget* CreateEdit(Window* w, QWidget* parent) {
  const HWND hwnd = w->handle;
  const DWORD style = w->style;
  QWidget* widget = nullptr;
  if (style & ES_MULTILINE) {
    auto* area = new QPlainTextEdit(parent);
    area->setTabChangesFocus(true);
    // textChanged also fires for changes made by the program, so the handler checks syncing to
    // find the user's.
    QObject::connect(area, &QPlainTextEdit::textChanged, area, [hwnd, area] {
      bool user;
      {
        Lock lock(Mutex());
        Window* x = W(hwnd);
        user = x && x->control && !x->control->syncing;
      }
      if (!user) return;
      // Turns "a\nb" from the widget into "a\r\nb", the form the window's text keeps.
      EditTextFromWidget(hwnd, area->toPlainText().replace(QStringLiteral("\n"), QStringLiteral("\r\n")));
      EditChanged(hwnd);
    });
    widget = area;
  } else {
    auto* line = new QLineEdit(parent);
    line->setMaxLength(std::min(w->control ? w->control->limit : 30000, 32767));
    // textEdited is not emitted for setText, so this handler needs no check of its own.
    QObject::connect(line, &QLineEdit::textEdited, line, [hwnd](const QString& text) {
      EditTextFromWidget(hwnd, text);
      EditChanged(hwnd);
    });
    widget = line;
  }
  return widget;
}

// Does not raise syncing itself. The caller must do so, or setPlainText would come back through
// textChanged as a user's edit. The focus policy is left as it is.
void SyncEdit(Window* w, QWidget* widget, Qt::FocusPolicy& focus) {
  const DWORD style = w->style;
  Qt::Alignment align = (style & ES_RIGHT) ? Qt::AlignRight : (style & ES_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  const bool frame = (style & WS_BORDER) || (w->exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setAlignment(align | Qt::AlignVCenter);
    line->setReadOnly(style & ES_READONLY);
    line->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
    line->setFrame(frame);
    const QString text = ToQString(w->text);
    if (line->text() != text) line->setText(text);
  } else if (auto* area = qobject_cast<QPlainTextEdit*>(widget)) {
    area->setReadOnly(style & ES_READONLY);
    area->setFrameStyle(frame ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
    // Either horizontal scrolling style turns wrapping off; otherwise lines wrap at the widget's
    // width.
    area->setLineWrapMode((style & (ES_AUTOHSCROLL | WS_HSCROLL)) ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    QString plain = ToQString(w->text);
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (area->toPlainText() != plain) area->setPlainText(plain);
  }
}

// Follows the Win32 rule that a read-only or disabled edit asks for its colours as a static
// control does.
UINT EditColorMessage(const Window* w) {
  return (w->style & (ES_READONLY | WS_DISABLED)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
}

}  // namespace

extern const ControlKind kEditKind = {
    .kind = Kind::Edit, .className = WC_EDITW, .classStyle = CS_DBLCLKS | CS_PARENTDC, .proc = EditProc,
    .create = CreateEdit, .sync = SyncEdit, .colorMessage = EditColorMessage};

}  // namespace plvui
