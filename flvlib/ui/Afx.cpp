#include "flvlib/ui/Afx.h"

#include "platform/resources/Resources.h"
#include "platform/win32/Threads.h"

namespace {

// The window property that holds a dialog's object.
constexpr const WCHAR* kObjectKey = u"flv.afx.object";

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

std::u16string CComboBox::GetLBText(int index) const {
  const LRESULT n = SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
  if (n < 0) return {};
  std::u16string text(static_cast<size_t>(n) + 1, u'\0');
  const LRESULT got = SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return text;
}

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
  // Dialogs of this layer take their keyboard messages (Tab, Enter, Escape).
  HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root && dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(root)) && ::IsDialogMessageW(root, &msg)) return TRUE;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
  return TRUE;
}

CDialog::~CDialog() {
  if (m_hWnd && ::IsWindow(m_hWnd)) CWnd::DestroyWindow();
}

INT_PTR CDialog::DoModal() {
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  return ::DialogBoxParamW(GetResourcePackModule(), MAKEINTRESOURCEW(m_nIDHelp), parent, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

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

void CDialog::EndDialog(int result) {
  if (m_hWnd) ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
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
    self = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd));
  }
  if (!self) return FALSE;
  return self->Handle(msg, wParam, lParam);
}

INT_PTR CDialog::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam), code = HIWORD(wParam);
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
      if (!OnMessage(msg, wParam, lParam, &result)) return FALSE;
      ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
      return TRUE;
    }
  }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd) return;
  control.m_hWnd = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (!control.m_hWnd) dx->Fail();
}
