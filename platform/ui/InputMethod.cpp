/*
 * Carries text composition between Qt and window procedures written for the WM_IME_* messages.
 * ImmGetContext creates the per-window record and turns on input-method events for the widget; a
 * window without a record gets no messages from here. RouteInputMethodEvent stores the text of a
 * Qt event in the record and then sends the message, so the window procedure can read it back with
 * ImmGetCompositionStringW while the send runs. ImmNotifyIME works the other way and makes Qt
 * commit or drop what is being composed. The position and open flag set by the window go back to
 * Qt through InputMethodQuery.
 */
#include "platform/ui/InputMethod.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLocale>
#include <QRect>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/ui/UiCore.h"
#include "platform/ui/UserMessageIds.h"
#include "platform/ui/UserMessaging.h"
#include "platform/ui/UserWindows.h"

// The state of one window. composing is true from just before the start message until just before
// the end message; result holds text only while its WM_IME_COMPOSITION is being sent.
struct InputContext {
  HWND window = nullptr;
  std::u16string composition;
  std::u16string result;
  bool composing = false;
  bool open = true;
  POINT at{0, 0};
};

namespace {

// Allocated once and not freed, so the map outlives the destruction of other statics at exit.
std::map<HWND, std::unique_ptr<InputContext>>& Contexts() {
  static auto* contexts = new std::map<HWND, std::unique_ptr<InputContext>>();
  return *contexts;
}

InputContext* ContextOf(HWND hwnd) {
  auto it = Contexts().find(hwnd);
  return it == Contexts().end() ? nullptr : it->second.get();
}

// Compares the address with the live records and does not read through it, so a handle left from
// an erased record can be passed in.
bool Known(HIMC context) {
  if (!context) return false;
  for (const auto& [hwnd, c] : Contexts())
    if (c.get() == context) return true;
  return false;
}

void Send(InputContext* c, UINT message, WPARAM w, LPARAM l) { SendMessageW(c->window, message, w, l); }

// The state is cleared before the message, so a handler that asks for the composition gets length
// 0 and a nested cancel finds nothing to end.
void EndComposition(InputContext* c) {
  c->composing = false;
  c->composition.clear();
  Send(c, WM_IME_ENDCOMPOSITION, 0, 0);
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  auto& all = Contexts();
  // Records of destroyed windows are dropped here, on the next request by any window; erase
  // returns the iterator to go on with.
  for (auto it = all.begin(); it != all.end();) it = IsWindow(it->first) ? std::next(it) : all.erase(it);
  std::unique_ptr<InputContext>& c = all[hwnd];
  if (!c) {
    c = std::make_unique<InputContext>();
    c->window = hwnd;
  }
  // Qt delivers input-method events only to widgets with this attribute.
  if (plvui::IsGuiThread())
    if (QWidget* widget = plvui::WidgetFor(hwnd)) widget->setAttribute(Qt::WA_InputMethodEnabled, true);
  return c.get();
}

BOOL ImmReleaseContext(HWND, HIMC context) { return Known(context) ? TRUE : FALSE; }

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bytes) {
  if (!Known(context)) return IMM_ERROR_GENERAL;
  const std::u16string* text = index == GCS_COMPSTR ? &context->composition
                               : index == GCS_RESULTSTR ? &context->result
                                                        : nullptr;
  if (!text) return IMM_ERROR_GENERAL;
  const size_t size = text->size() * sizeof(char16_t);
  if (!buffer || bytes == 0) return static_cast<LONG>(size);
  // Whole characters only: a surrogate pair is not split.
  size_t n = std::min<size_t>(size, bytes) / sizeof(char16_t);
  // Units 'a', high, low with a 4-byte buffer give n = 2; unit 1 is a high surrogate, so n becomes
  // 1 and 2 bytes are returned. No terminator is written.
  if (n > 0 && n < text->size() && (*text)[n - 1] >= 0xD800 && (*text)[n - 1] < 0xDC00) --n;
  std::memcpy(buffer, text->data(), n * sizeof(char16_t));
  return static_cast<LONG>(n * sizeof(char16_t));
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD, DWORD value) {
  if (!Known(context) || action != NI_COMPOSITIONSTR) return FALSE;
  QInputMethod* method = plvui::IsGuiThread() ? QGuiApplication::inputMethod() : nullptr;
  if (value == CPS_COMPLETE) {
    // commit() can deliver its event before it returns, and RouteInputMethodEvent then ends the
    // composition; the test of composing below covers both outcomes.
    if (method) method->commit();
    // An input method that did not commit at once: its text becomes the result here.
    if (context->composing) {
      if (!context->composition.empty()) {
        context->result = context->composition;
        context->composition.clear();
        Send(context, WM_IME_COMPOSITION, context->result[0], GCS_RESULTSTR);
        context->result.clear();
      }
      if (method) method->reset();
      // Tested again because the message handler or reset() may have ended the composition
      // already; a second end message would follow otherwise.
      if (context->composing) EndComposition(context);
    }
    return TRUE;
  }
  if (value == CPS_CANCEL) {
    if (method) method->reset();
    if (context->composing) EndComposition(context);
    return TRUE;
  }
  return FALSE;
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
  if (!Known(context) || !form) return FALSE;
  context->at = form->ptCurrentPos;
  // Makes Qt ask for the cursor rectangle again, which InputMethodQuery answers from the position
  // just stored.
  if (plvui::IsGuiThread()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
  return TRUE;
}

BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* comp, DWORD compBytes, const void*, DWORD) {
  if (!Known(context) || index != 0x0009 /* SCS_SETSTR */) return FALSE;
  context->composition.assign(static_cast<const char16_t*>(comp), comp ? compBytes / sizeof(char16_t) : 0);
  return TRUE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
  if (!Known(context)) return FALSE;
  context->open = open != FALSE;
  return TRUE;
}

DWORD ImmGetProperty(HKL, DWORD index) { return index == IGP_PROPERTY ? IME_PROP_AT_CARET : 0; }

namespace {

// On the GUI thread the input method's locale names the input language.
uint16_t InputMethodLanguage() {
  if (!plvui::IsGuiThread() || !QGuiApplication::inputMethod()) return 0;
  return LanguageIdOfLocaleName(QGuiApplication::inputMethod()->locale().name().toStdString());
}

const bool g_languageSourceInstalled = (SetInputLanguageSource(&InputMethodLanguage), true);

}  // namespace

namespace plvui {

bool RouteInputMethodEvent(HWND hwnd, QInputMethodEvent* event) {
  InputContext* c = ContextOf(hwnd);
  if (!c || !event) return false;
  const std::u16string preedit = event->preeditString().toStdU16String();
  const std::u16string commit = event->commitString().toStdU16String();
  const bool attributes = !event->attributes().isEmpty();
  // Text or attributes open a composition. A bare commit therefore sends the start message, one
  // GCS_RESULTSTR message and the end message.
  if (!c->composing && (!preedit.empty() || !commit.empty() || attributes)) {
    c->composing = true;
    Send(c, WM_IME_STARTCOMPOSITION, 0, 0);
  }
  // The commit goes first because one event can finish old text and begin a new preedit.
  if (!commit.empty()) {
    c->result = commit;
    c->composition.clear();
    Send(c, WM_IME_COMPOSITION, commit[0], GCS_RESULTSTR);
    c->result.clear();
  }
  // An empty preedit is reported once, when it replaces text that was showing; composing is tested
  // again because a handler may have ended it.
  if (c->composing && (!preedit.empty() || !c->composition.empty())) {
    c->composition = preedit;
    Send(c, WM_IME_COMPOSITION, preedit.empty() ? 0 : preedit[0], GCS_COMPSTR | GCS_CURSORPOS);
  }
  if (c->composing && preedit.empty() && !attributes) EndComposition(c);
  event->accept();
  return true;
}

QVariant InputMethodQuery(HWND hwnd, int query) {
  InputContext* c = ContextOf(hwnd);
  if (!c) return QVariant();
  switch (query) {
    case Qt::ImEnabled: return c->open;
    case Qt::ImCursorRectangle: return QRect(c->at.x, c->at.y, 1, 1);
    default: return QVariant();
  }
}

}  // namespace plvui

bool SendUserInputMethod(HWND hwnd, const std::u16string& preedit, const std::u16string& commit, bool open) {
  QWidget* widget = plvui::IsGuiThread() ? plvui::WidgetFor(hwnd) : nullptr;
  if (!widget) return false;
  QList<QInputMethodEvent::Attribute> attributes;
  // The cursor attribute is what RouteInputMethodEvent takes as a sign that an empty preedit still
  // belongs to a running composition.
  if (!preedit.empty() || open)
    attributes.append({QInputMethodEvent::Cursor, static_cast<int>(preedit.size()), 1, QVariant()});
  QInputMethodEvent e(QString::fromStdU16String(preedit), attributes);
  if (!commit.empty()) e.setCommitString(QString::fromStdU16String(commit));
  QCoreApplication::sendEvent(widget, &e);
  return true;
}
