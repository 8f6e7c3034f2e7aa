// The property sheet in wizard mode: one modal frame with Back, Next,
// Finish and Cancel under a stack of pages. Each page is a child dialog of
// the resource module's template, made on its first activation; the sheet
// talks to it by WM_NOTIFY (PSN_SETACTIVE, PSN_WIZNEXT, PSN_WIZBACK,
// PSN_WIZFINISH, PSN_QUERYCANCEL) and reads the answer from DWLP_MSGRESULT:
// 0 goes on in page order, -1 stays, any other value names the template id
// of the page to show. A page sets the buttons with PSM_SETWIZBUTTONS. A
// page added with PSP_HASHELP shows the Help button (IDHELP), which sends it
// PSN_HELP; a cancelled sheet sends PSN_RESET to every page it made.
//
// Lifecycle: construct -> AddPage... -> DoModal (1 finished, 0 cancelled)
// -> destroy. One sheet runs at a time on the user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/User.h"

constexpr UINT PSN_FIRST = static_cast<UINT>(-200);
constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
constexpr UINT PSN_RESET = PSN_FIRST - 3;
constexpr UINT PSN_HELP = PSN_FIRST - 5;
constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;
constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_CANCEL = 5;
constexpr DWORD PSP_USETITLE = 0x8;
constexpr DWORD PSP_HASHELP = 0x20;
constexpr DWORD PSH_WIZARD = 0x20;
constexpr int ID_PSBACK = 0x3023;
constexpr int ID_PSNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

namespace plvui {

class WizardSheet {
 public:
  // The id the modal-dialog hook (ModalDialogHook.h) is called with.
  static constexpr int kHookTemplateId = 0x7F00;

  WizardSheet() = default;
  ~WizardSheet();
  WizardSheet(const WizardSheet&) = delete;
  WizardSheet& operator=(const WizardSheet&) = delete;

  void SetResourceModule(HINSTANCE module) { module_ = module; }
  void SetCaption(const std::u16string& caption) { caption_ = caption; }
  // Runs on IDCANCEL before the sheet closes (after PSN_QUERYCANCEL let it).
  void SetCancelHandler(std::function<void()> handler) { onCancel_ = std::move(handler); }
  // Runs after every activation (drivers print the sheet's state).
  void SetActivationHandler(std::function<void()> handler) { onActivate_ = std::move(handler); }
  // Runs once the frame is made and its first page shown, before it is answered.
  void SetShownHandler(std::function<void()> handler) { onShown_ = std::move(handler); }
  // False when the module holds no template `templateId`.
  bool AddPage(int templateId, DLGPROC proc, LPARAM param, DWORD flags);
  // Removes every page (their windows are destroyed).
  void RemoveAllPages();
  INT_PTR DoModal(HWND owner);

  HWND Window() const { return frame_; }
  HWND CurrentPage() const;
  int CurrentTemplateId() const;
  DWORD Buttons() const { return buttons_; }
  size_t PageCount() const { return pages_.size(); }
  // Presses a button as the user would (PSBTN_*); false when it is disabled
  // or hidden.
  bool Press(int button);
  // The sheet running DoModal, or null.
  static WizardSheet* Running();

 private:
  struct Page {
    int templateId = 0;
    DLGPROC proc = nullptr;
    LPARAM param = 0;
    DWORD flags = 0;
    HWND window = nullptr;
  };
  static INT_PTR FrameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Notify(size_t index, UINT code);
  bool Activate(size_t index);
  void OnHelp();
  void OnNextOrBack(bool next);
  void OnFinish();
  void OnCancel();
  void SetButtons(DWORD flags);
  int IndexOf(int templateId) const;

  HINSTANCE module_ = nullptr;
  std::u16string caption_;
  std::vector<Page> pages_;
  HWND frame_ = nullptr;
  int current_ = -1;
  DWORD buttons_ = 0;
  std::function<void()> onCancel_, onActivate_, onShown_;
};

}  // namespace plvui
