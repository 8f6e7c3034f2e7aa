/*
 * Supplies a dialog's tooltips on demand and keeps their settings up to date. Controls are
 * registered without text, so the tooltip window asks through OnGetDispInfo when a tip is due, and
 * the answer comes from the provider or the string resources. Bound settings are read once at
 * binding and again on each notification. Create has to come before AddControl, which fails
 * without the window, and before SetSettings, because a delay applied earlier is stored but not
 * sent to the window.
 */
#include "studio/shell/controls/Tooltip.h"

#include "platform/resources/Resources.h"
#include "platform/win32/Threads.h"
#include "studio/properties/FormattedAccess.h"

void TooltipAnsiText(const WCHAR* text, char* out, int size) {
  if (!out || size <= 0) return;
  int n = 0;
  for (const WCHAR* p = text; p && *p; ++p) {
    uint32_t c = *p;
    // Joins a surrogate pair and consumes its second half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. Reading p[1] stays within the string, as it is at worst the terminator. A
    // lone half becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    char bytes[4];
    int len = 0;
    if (c < 0x80) bytes[len++] = char(c);
    else if (c < 0x800) bytes[len++] = char(0xC0 | (c >> 6)), bytes[len++] = char(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      bytes[len++] = char(0xE0 | (c >> 12)), bytes[len++] = char(0x80 | ((c >> 6) & 0x3F)),
      bytes[len++] = char(0x80 | (c & 0x3F));
    else
      bytes[len++] = char(0xF0 | (c >> 18)), bytes[len++] = char(0x80 | ((c >> 12) & 0x3F)),
      bytes[len++] = char(0x80 | ((c >> 6) & 0x3F)), bytes[len++] = char(0x80 | (c & 0x3F));
    // Stops before a character that would not fit whole, leaving room for the terminator: with
    // size 4, "aéé" yields "aé", 3 bytes.
    if (n + len > size - 1) break;
    for (int i = 0; i < len; ++i) out[n++] = bytes[i];
  }
  out[n] = 0;
}

CQBTooltip::CQBTooltip(HWND owner)
    : m_owner(owner), m_enableAtom(AtomFromName("EnableTooltips")), m_timeoutAtom(AtomFromName("TooltipTimeout")) {}

CQBTooltip::~CQBTooltip() { Unbind(); }

HWND CQBTooltip::Create() {
  RegisterTooltipClass();
  m_tip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0, 0, m_owner,
                          nullptr, nullptr, nullptr);
  if (m_tip) SendMessageW(m_tip, TTM_ACTIVATE, TRUE, 0);
  return m_tip;
}

BOOL CQBTooltip::AddControl(HWND owner, HWND control, bool idIsWindow) {
  if (!m_tip || !control) return FALSE;
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.uFlags = TTF_SUBCLASS | (idIsWindow ? TTF_IDISHWND : 0);
  info.hwnd = owner;
  // The uId must match the flag: a window handle with TTF_IDISHWND, the control's id otherwise.
  // OnGetDispInfo makes the same distinction when it reads idFrom.
  info.uId = idIsWindow ? reinterpret_cast<UINT_PTR>(control) : static_cast<UINT_PTR>(GetDlgCtrlID(control));
  info.lpszText = LPSTR_TEXTCALLBACKW;
  return static_cast<BOOL>(SendMessageW(m_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)));
}

// Both registrations go before the reference is released, while the set is still held. The null
// pointer makes a repeated call do nothing.
void CQBTooltip::Unbind() {
  if (!m_settings) return;
  m_settings->RemoveNotification(this, m_enableAtom, 0);
  m_settings->RemoveNotification(this, m_timeoutAtom, 0);
  m_settings->Release();
  m_settings = nullptr;
}

void CQBTooltip::SetSettings(IQBPropertySet* settings) {
  Unbind();
  m_settings = settings;
  if (!m_settings) return;
  m_settings->AddRef();
  // Takes over the current values at once, since notifications only report later changes.
  Apply();
  m_settings->AddNotification(this, 0, m_enableAtom, 0);
  m_settings->AddNotification(this, 0, m_timeoutAtom, 0);
}

// May run on a notifying thread, which is why the two values are atomic. A setting that cannot be
// read leaves its previous value in force.
void CQBTooltip::Apply() {
  IQBPropertySet* set = m_settings;
  if (!set) return;
  int32_t enable = 0, timeout = 0;
  if (SUCCEEDED(pgetf(set, "EnableTooltips%i", &enable))) m_enabled = enable != 0;
  if (FAILED(pgetf(set, "TooltipTimeout%i", &timeout))) return;
  m_autoPop = timeout;
  if (!m_tip) return;
  // A change made on another thread posts: that thread may be one the window's thread waits for.
  const LPARAM delay = MAKELPARAM(LOWORD(timeout), 0);
  if (GetWindowThreadProcessId(m_tip, nullptr) == GetCurrentThreadId())
    SendMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, delay);
  else
    PostMessageW(m_tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, delay);
}

HRESULT CQBTooltip::OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) {
  if (atom == m_enableAtom || atom == m_timeoutAtom) Apply();
  return 0;
}

// A setting that first appears after binding is treated like a changed one.
HRESULT CQBTooltip::OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

LRESULT CQBTooltip::OnGetDispInfo(NMHDR* header, BOOL& handled) {
  // Set first, so that each early return below leaves the request unanswered.
  handled = FALSE;
  if (!header || !m_enabled) return 0;
  const bool ansi = header->code == TTN_GETDISPINFOA;
  if (!ansi && header->code != TTN_GETDISPINFOW) return 0;
  const UINT flags = ansi ? reinterpret_cast<NMTTDISPINFOA*>(header)->uFlags
                          : reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags;
  UINT id = static_cast<UINT>(header->idFrom);
  if (flags & TTF_IDISHWND) id = static_cast<UINT>(GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)));
  if (id == 0) return 0;
  m_text[0] = 0;
  if (!m_provider || m_provider->GetTooltipText(id, m_text, kTextSize) < 0) {
    if (LoadStringW(GetResourcePackModule(), id, m_text, kTextSize) <= 0) return 0;
  }
  // Guarantees termination even if the provider filled the whole buffer.
  m_text[kTextSize - 1] = 0;
  // Setting a maximum width also lets the tip wrap onto several lines.
  if (m_tip) SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, 200);
  // The answer is a pointer, not a copy, so the text lives in members that outlast this call; the
  // next request overwrites them.
  if (ansi) {
    TooltipAnsiText(m_text, m_ansi, kAnsiSize);
    reinterpret_cast<NMTTDISPINFOA*>(header)->lpszText = m_ansi;
  } else {
    reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = m_text;
  }
  // Raises the tip above other windows without moving, resizing or activating it.
  if (m_tip) SetWindowPos(m_tip, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  handled = TRUE;
  return 0;
}
