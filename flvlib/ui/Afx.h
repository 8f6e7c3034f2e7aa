// The window classes the FLV library's windows are written against: a small
// MFC-shaped layer over the window layer (platform/ui). A CWnd wraps one
// window handle; a CDialog is made from a numbered template of the current
// resource module, modal (DoModal) or modeless (Create), and moves data
// between its members and its controls in DoDataExchange (UpdateData).
// The control classes send their messages; they own no window of their own
// (their handles belong to the dialog that made them).
//
// Lifecycle of a dialog: constructed (no window) -> DoModal / Create ->
// OnInitDialog (the loading exchange) -> commands (OnOK, OnCancel,
// OnCommand) -> EndDialog / DestroyWindow -> OnDestroy -> no window again.
// Everything runs on the thread that made the window.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TabControl.h"
#include "platform/ui/User.h"

class CWnd;

// Moves data one way between a dialog's members and its controls.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_pDlgWnd(dialog), m_bSaveAndValidate(save) {}
  // Marks the exchange as failed (MFC throws here; this layer returns).
  void Fail() { m_failed = true; }
  bool Failed() const { return m_failed; }

  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;

 private:
  bool m_failed = false;
};

class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The object made for `hwnd` by this layer (a dialog), else null.
  static CWnd* FromHandlePermanent(HWND hwnd);

  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsWindow() const { return m_hWnd && ::IsWindow(m_hWnd); }
  void SetWindowText(const std::u16string& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }
  std::u16string GetWindowText() const;
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
  }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
  }
  BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    return ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  BOOL SetWindowPos(HWND after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
  }
  BOOL GetWindowRect(RECT* r) const { return ::GetWindowRect(m_hWnd, r); }
  BOOL GetClientRect(RECT* r) const { return ::GetClientRect(m_hWnd, r); }
  BOOL Invalidate(BOOL erase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, erase); }
  BOOL RedrawWindow(UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, nullptr, nullptr, flags);
  }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
  virtual BOOL DestroyWindow();

  // Offered a queued message before it is dispatched; TRUE consumes it.
  virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
  // Offers `msg` to the objects of this layer on the windows from its target
  // up to `last` (inclusive), nearest first, as a modal loop does.
  static BOOL WalkPreTranslateTree(HWND last, MSG* msg);

  // Takes over control `id` of `parent`: its messages reach WindowProc first.
  BOOL SubclassDlgItem(int id, CWnd* parent);
  // Gives the window back its own procedure.
  void UnsubclassWindow();

 protected:
  // Messages of a subclassed control; the default passes them on.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  WNDPROC m_oldProc = nullptr;
};

// The application's main window: the host's active top-level window of the
// calling thread, else its first visible top-level window; null for none.
HWND AfxGetMainWnd();
// Takes one message from the thread's queue (waiting for one) and handles
// it; FALSE when it was WM_QUIT (then taken from the queue).
BOOL AfxPumpMessage();

class CDialog : public CWnd {
 public:
  CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}
  ~CDialog() override;

  // Runs the dialog modally: IDOK, IDCANCEL or the EndDialog result; -1
  // when the template is not in the current resource module.
  virtual INT_PTR DoModal();
  // Makes the modeless window; FALSE when it cannot be made.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Offered every message of the modal loop after the windows below it.
  BOOL PreTranslateMessage(MSG* msg) override;
  // The exchange in one direction; FALSE when it failed.
  BOOL UpdateData(BOOL save = TRUE);
  void EndDialog(int result);

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  // The loading exchange; TRUE lets the dialog set the focus.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  // WM_COMMAND other than IDOK / IDCANCEL; TRUE when handled.
  virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
  // Any other message; TRUE when handled (`*result` is the answer).
  virtual BOOL OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
  virtual void OnDestroy() {}

  UINT m_nIDHelp;
  CWnd* m_pParentWnd;

 private:
  // Fills the template's combo boxes from the module's initialisation data
  // (type 240, named by the template id): one "CONTROLID text" a line.
  void ExecuteDlgInit();
  bool m_modal = false;
  bool m_ended = false;
  int m_result = 0;
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
};

// The combo entries of a template's initialisation data: one "CONTROLID text"
// a line (UTF-8; "#" lines, blank lines and lines without an id in 0-65535
// and a space are skipped).
std::vector<std::pair<int, std::u16string>> ParseDlgInit(std::string_view data);

// Binds a control of the dialog to `control` (on the first exchange).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);

class CStatic : public CWnd {};
class CEdit : public CWnd {
 public:
  void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
};
class CButton : public CWnd {
 public:
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
};
class CProgressCtrl : public CWnd {
 public:
  void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high))); }
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
};
class CTabCtrl : public CWnd {
 public:
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int InsertItem(int index, const std::u16string& text);
  BOOL GetItemRect(int index, RECT* r) const {
    return static_cast<BOOL>(SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(r)));
  }
  // The tab the user is on (this control has no separate focus).
  int GetCurFocus() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  void SetCurFocus(int index) { SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index)); }
};

// The report-view list control (SysListView32).
class CListCtrl : public CWnd {
 public:
  int InsertColumn(int column, const std::u16string& heading, int format = LVCFMT_LEFT, int width = -1);
  int GetColumnWidth(int column) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  int InsertItem(int index, const std::u16string& text);
  BOOL SetItemText(int item, int subItem, const std::u16string& text);
  std::u16string GetItemText(int item, int subItem) const;
  BOOL DeleteItem(int item) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(item))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  int GetNextItem(int start, UINT flags) const {
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), static_cast<LPARAM>(flags)));
  }
  // The first selected row, -1 for none.
  int GetSelectedRow() const { return GetNextItem(-1, LVNI_SELECTED); }
  UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
  BOOL SetItemState(int item, UINT state, UINT mask);
  UINT GetItemState(int item, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
  }
  BOOL GetItemRect(int item, RECT* r, UINT code) const;
  BOOL GetSubItemRect(int item, int subItem, UINT code, RECT* r) const;
  BOOL EnsureVisible(int item) { return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(item))); }
  BOOL RedrawItems(int first, int last) {
    return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last)));
  }
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  DWORD SetExtendedStyle(DWORD style) {
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
  }
  // The row and column at a client point (-1 for none).
  int SubItemHitTest(LVHITTESTINFO* info) const {
    return static_cast<int>(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
  }
};

class CComboBox : public CWnd {
 public:
  int AddString(const std::u16string& text) {
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  }
  int InsertString(int index, const std::u16string& text) {
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())));
  }
  int DeleteString(int index) { return static_cast<int>(SendMessage(CB_DELETESTRING, static_cast<WPARAM>(index))); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  std::u16string GetLBText(int index) const;
};
