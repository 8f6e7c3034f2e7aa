/*
 * Wraps Win32 windows, common controls and dialogs in small C++ classes that hold a window handle
 * and mostly turn each call into a window message. The way back from a handle to its object is a
 * window property, set when a dialog initialises or a control is subclassed and removed on
 * WM_NCDESTROY. Dialog messages enter at DialogProc and are sorted by Handle; those of subclassed
 * controls enter at SubclassProc and reach WindowProc. DoModal runs its own message loop over a
 * modeless dialog until EndDialog sets the shared ended flag, while dialogs made with Create
 * depend on AfxPumpMessage.
 */
#include "flvlib/ui/Afx.h"

#include "platform/resources/Resources.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace {

// The window properties that hold a dialog's object and a subclassed control's.
constexpr const WCHAR* kObjectKey = u"flv.afx.object";
// A separate key from the dialog's, so FromHandlePermanent never returns a subclassed control;
// WalkPreTranslateTree has to look under both.
constexpr const WCHAR* kSubclassKey = u"flv.afx.subclass";

// Enumeration callback: TRUE goes on to the next window, FALSE stops at the one stored. GetParent
// also returns the owner of a popup, so owned dialogs are passed over in favour of an unowned
// top-level window.
BOOL FirstVisible(HWND hwnd, LPARAM param) {
  if (!::IsWindowVisible(hwnd) || ::GetParent(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(param) = hwnd;
  return FALSE;
}

}  // namespace

CWnd::~CWnd() = default;

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  return hwnd ? static_cast<CWnd*>(::GetPropW(hwnd, kObjectKey)) : nullptr;
}

std::u16string CWnd::GetWindowText() const {
  const int n = ::GetWindowTextLengthW(m_hWnd);
  // One unit more than the length, because GetWindowTextW counts the terminator in its limit; the
  // resize then cuts the text to what was really copied.
  std::u16string text(static_cast<size_t>(n < 0 ? 0 : n) + 1, u'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  HWND hwnd = m_hWnd;
  const BOOL done = ::DestroyWindow(hwnd);
  if (done) m_hWnd = nullptr;
  return done;
}

BOOL CWnd::SubclassDlgItem(int id, CWnd* parent) {
  HWND hwnd = ::GetDlgItem(parent->m_hWnd, id);
  // An object holds one subclass at a time, since there is a single field for the old procedure.
  // The property below is set before the procedure is switched, so SubclassProc finds its object
  // from the first message on.
  if (!hwnd || m_oldProc) return FALSE;
  m_hWnd = hwnd;
  ::SetPropW(hwnd, kSubclassKey, this);
  m_oldProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
  return TRUE;
}

// Puts the control's own procedure back but keeps m_hWnd, so the object can still send messages to
// the control.
void CWnd::UnsubclassWindow() {
  if (!m_oldProc || !m_hWnd) return;
  if (::IsWindow(m_hWnd)) {
    ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_oldProc));
    ::RemovePropW(m_hWnd, kSubclassKey);
  }
  m_oldProc = nullptr;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) { return Default(msg, wParam, lParam); }

LRESULT CWnd::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
  return m_oldProc ? ::CallWindowProcW(m_oldProc, m_hWnd, msg, wParam, lParam)
                   : ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

LRESULT CWnd::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWnd* self = static_cast<CWnd*>(::GetPropW(hwnd, kSubclassKey));
  if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  // This is the last message a window gets, so the object is detached first and may outlive the
  // control. The old procedure is kept in a local because the field is cleared before the call,
  // and WindowProc doesn't see this message.
  if (msg == WM_NCDESTROY) {
    WNDPROC old = self->m_oldProc;
    ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    ::RemovePropW(hwnd, kSubclassKey);
    self->m_oldProc = nullptr;
    self->m_hWnd = nullptr;
    return ::CallWindowProcW(old, hwnd, msg, wParam, lParam);
  }
  return self->WindowProc(msg, wParam, lParam);
}

// Offers the message to each object from the target window up through its parents, ending with the
// window last, which is included. The first object to return TRUE consumes it; windows without an
// object are skipped.
BOOL CWnd::WalkPreTranslateTree(HWND last, MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    CWnd* object = FromHandlePermanent(h);
    if (!object) object = static_cast<CWnd*>(::GetPropW(h, kSubclassKey));
    if (object && object->PreTranslateMessage(msg)) return TRUE;
    if (h == last) break;
  }
  return FALSE;
}

int CListCtrl::InsertColumn(int column, const std::u16string& heading, int format, int width) {
  LVCOLUMNW c{};
  // A negative width leaves out LVCF_WIDTH, so the control ignores cx.
  c.mask = LVCF_TEXT | LVCF_FMT | LVCF_SUBITEM | (width >= 0 ? LVCF_WIDTH : 0u);
  c.fmt = format;
  c.cx = width;
  c.pszText = const_cast<LPWSTR>(heading.c_str());
  c.iSubItem = column;
  return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
}

int CListCtrl::InsertItem(int index, const std::u16string& text) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text.c_str());
  return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int index, int subItem, const std::u16string& text) {
  LVITEMW item{};
  item.iSubItem = subItem;
  item.pszText = const_cast<LPWSTR>(text.c_str());
  return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

std::u16string CListCtrl::GetItemText(int index, int subItem) const {
  // Grows the buffer until the text fits.
  for (size_t capacity = 256;; capacity *= 4) {
    std::u16string text(capacity, u'\0');
    LVITEMW item{};
    item.iSubItem = subItem;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(capacity);
    const LRESULT n = SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    if (n < 0) return {};
    // A result that fills the buffer may have been cut, so only a shorter one is accepted: with
    // 256 units, 254 characters return at once, while 255 cause another try with 1024. The second
    // test ends the growth for huge texts.
    if (static_cast<size_t>(n) + 1 < capacity || capacity > (1u << 24)) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
  }
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
  LVITEMW item{};
  item.state = state;
  item.stateMask = mask;
  return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::GetItemRect(int index, RECT* r, UINT code) const {
  if (!r) return FALSE;
  // The rectangle is input as well as output: the message reads the wanted part from left before
  // overwriting it.
  r->left = static_cast<LONG>(code);
  return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(r)));
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, UINT code, RECT* r) const {
  if (!r) return FALSE;
  // Here top carries the subitem index in, and left the wanted part.
  r->top = subItem;
  r->left = static_cast<LONG>(code);
  return static_cast<BOOL>(SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(r)));
}

int CTabCtrl::InsertItem(int index, const std::u16string& text) {
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<LPWSTR>(text.c_str());
  return static_cast<int>(SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

std::u16string CComboBox::GetLBText(int index) const {
  const LRESULT n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
  if (n < 0) return {};
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  const LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return text;
}

// Prefers the root of this thread's active window, then falls back to the first visible unowned
// window; null if there is neither.
HWND AfxGetMainWnd() {
  HWND active = ::GetActiveWindow();
  if (active) {
    HWND root = ::GetAncestor(active, GA_ROOT);
    if (root && ::GetWindowThreadProcessId(root, nullptr) == GetCurrentThreadId()) return root;
  }
  HWND first = nullptr;
  ::EnumThreadWindows(GetCurrentThreadId(), FirstVisible, reinterpret_cast<LPARAM>(&first));
  return first;
}

BOOL AfxPumpMessage() {
  MSG msg{};
  if (!::GetMessageW(&msg, nullptr, 0, 0)) return FALSE;
  // Dialogs of this layer take their keyboard messages (Tab, Enter, Escape),
  // after the windows of this layer on the way to them.
  HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root)) && CWnd::WalkPreTranslateTree(root, &msg))
    return TRUE;
  // The root is looked up again because a handler in the walk above may have destroyed the dialog,
  // which removes its property.
  if (root && dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root)) && ::IsDialogMessageW(root, &msg)) return TRUE;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
  return TRUE;
}

CDialog::~CDialog() {
  // Derived parts of the object are already gone here, so their overrides don't run for the
  // destroy messages. A dialog that needs them must be destroyed earlier.
  if (m_hWnd && ::IsWindow(m_hWnd)) CWnd::DestroyWindow();
}

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  HWND owner = parent ? ::GetAncestor(parent, GA_ROOT) : nullptr;
  m_modal = true;
  // Reset before creation, because WM_INITDIALOG runs inside CreateDialogParamW and OnInitDialog
  // may already call EndDialog. The dialog is then never shown and the loop is skipped.
  m_ended = false;
  m_result = IDCANCEL;
  HWND dialog = ::CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(m_nIDHelp), owner,
                                     &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (!dialog) {
    m_modal = false;
    return -1;
  }
  // Remembers whether the owner was enabled, so a nested dialog doesn't enable a window that an
  // outer one had disabled.
  const bool reenable = owner && ::IsWindowEnabled(owner);
  if (owner) ::EnableWindow(owner, FALSE);
  if (!m_ended) ::ShowWindow(dialog, SW_SHOWNORMAL);
  // A tool or test that must not wait answers the dialog here.
  if (!m_ended) plvui::AnswerModalDialog(dialog, static_cast<int>(m_nIDHelp));
  MSG msg{};
  // Hiding or destroying the window by other means also ends the loop, and the result is then
  // IDCANCEL.
  while (!m_ended && ::IsWindow(dialog) && ::IsWindowVisible(dialog)) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // WM_QUIT is posted again with its exit code so that the outer message loop ends too.
    if (got == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    if (WalkPreTranslateTree(dialog, &msg)) continue;
    if (!::IsDialogMessageW(dialog, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  const int result = m_ended ? m_result : IDCANCEL;
  // The owner is enabled before the dialog is destroyed; otherwise Windows could not activate it
  // and might bring another application forward.
  if (owner && reenable) ::EnableWindow(owner, TRUE);
  if (::IsWindow(dialog)) ::DestroyWindow(dialog);
  if (owner && ::IsWindow(owner)) ::SetActiveWindow(owner);
  m_modal = false;
  return result;
}

BOOL CDialog::PreTranslateMessage(MSG*) { return FALSE; }

// Fills combo boxes from a text resource with the dialog's own id; without one they stay as they
// are. Handle calls this before OnInitDialog, so the entries exist when UpdateData first runs.
void CDialog::ExecuteDlgInit() {
  HMODULE module = GetResourcePackModule();
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(m_nIDHelp), MAKEINTRESOURCEW(240));
  if (!found) return;
  const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
  if (!data) return;
  for (const auto& [id, text] : ParseDlgInit(std::string_view(data, ::SizeofResource(module, found))))
    ::SendDlgItemMessageW(m_hWnd, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Returns at once, without a loop. A null parent keeps the one set earlier.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDHelp = templateId;
  if (parent) m_pParentWnd = parent;
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  HWND made = ::CreateDialogParamW(GetResourcePackModule(), MAKEINTRESOURCEW(templateId), owner,
                                   &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  return made != nullptr;
}

BOOL CDialog::UpdateData(BOOL save) {
  if (!m_hWnd) return FALSE;
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return dx.Failed() ? FALSE : TRUE;
}

// Records the outcome for DoModal's loop. The dialog was created modeless, so DoModal destroys the
// window itself afterwards.
void CDialog::EndDialog(int result) {
  m_ended = true;
  m_result = result;
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed exchange leaves the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

INT_PTR CDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CDialog* self = nullptr;
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    self->m_hWnd = hwnd;
    ::SetPropW(hwnd, kObjectKey, self);
  } else {
    // Messages that arrive before WM_INITDIALOG find no property and get the default handling.
    self = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd));
  }
  if (!self) return FALSE;
  return self->Handle(msg, wParam, lParam);
}

INT_PTR CDialog::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: ExecuteDlgInit(); return OnInitDialog();
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
      // BN_CLICKED is 0, so the commands IsDialogMessageW makes from Enter and Escape take these
      // same paths.
      if (code == BN_CLICKED && id == IDOK) {
        OnOK();
        return TRUE;
      }
      if (code == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
        return TRUE;
      }
      return OnCommand(wParam, lParam);
    }
    case WM_DESTROY: OnDestroy(); return FALSE;
    case WM_NCDESTROY:
      ::RemovePropW(m_hWnd, kObjectKey);
      m_hWnd = nullptr;
      return FALSE;
    default: {
      LRESULT result = 0;
      // A dialog procedure's return value only says whether the message was handled, so the actual
      // result goes into DWLP_MSGRESULT.
      if (!OnMessage(msg, wParam, lParam, &result)) return FALSE;
      ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
      return TRUE;
    }
  }
}

// Reads lines of the form "id text": "1001 Two words" gives 1001 and "Two words". Empty lines,
// lines starting with # and malformed ones are skipped; repeated ids are kept in order, one entry
// each.
std::vector<std::pair<int, std::u16string>> ParseDlgInit(std::string_view data) {
  std::vector<std::pair<int, std::u16string>> entries;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    // At most five digits are let through, so id can't overflow; 70000 passes here but fails the
    // 65535 limit below.
    if (space == 0 || space == std::string_view::npos || space > 5) continue;
    int id = 0;
    bool digits = true;
    for (size_t i = 0; i < space; ++i) {
      if (line[i] < '0' || line[i] > '9') digits = false;
      else id = id * 10 + (line[i] - '0');
    }
    if (!digits || id > 65535) continue;
    entries.emplace_back(id, Utf8ToUtf16(line.substr(space + 1)));
  }
  return entries;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // An object that already has a handle, for example from SubclassDlgItem, is left alone, so
  // repeated exchanges bind once. Only the handle is stored; messages aren't routed to the object.
  if (control.m_hWnd) return;
  control.m_hWnd = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control.m_hWnd) dx->Fail();
}
