// The pages of the keyer setup wizard: the base every page derives from
// (the page contract with the sheet, the themed background and the page's
// large and medium fonts, the "CheckSetupTips" setting of the KeyerWizard
// group) and the ten pages: main, three advice pages, the automatic set
// with its countdown, four one-slider pages and the last page.
//
// Lifecycle: made by CKeyerPropSheet, given its context by SetContext; the
// sheet makes a page's window on its first activation (DialogProc) and the
// window goes with the sheet's frame. Main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/ui/PropertySheet.h"
#include "platform/ui/User.h"

struct IQBPropertySet;

namespace authoring {

class CKeyerPropSheet;

// Page dialog ids, in sheet order.
enum KeyerPageId : int32_t {
  kKeyPageMain = 15047,
  kKeyPageVSetup = 15061,
  kKeyPageLighting = 15063,
  kKeyPageCamera = 15062,
  kKeyPageAutoSet = 15049,
  kKeyPageLevel = 15050,
  kKeyPageDesaturation = 15051,
  kKeyPageSpill = 15052,
  kKeyPageTransparency = 15096,
  kKeyPageLast = 15048,
};

class CKeyerDlg {
 public:
  CKeyerDlg(int32_t dialogId, int largeFontId, std::initializer_list<int> mediumFontIds);
  virtual ~CKeyerDlg();
  CKeyerDlg(const CKeyerDlg&) = delete;
  CKeyerDlg& operator=(const CKeyerDlg&) = delete;

  int32_t DialogId() const { return dialogId_; }
  HWND Window() const { return hwnd_; }
  // Property-page flags the sheet adds the page with.
  virtual DWORD PageFlags() const { return PSP_USETITLE; }
  void SetContext(CKeyerPropSheet* sheet, IQBPropertySet* content, IQBPropertySet* settings);
  static INT_PTR DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  // A page result: -1 none (or stay), 0 the neighbouring page, else the dialog id of the page to go to.
  virtual bool OnInitPage() { return true; }
  virtual LRESULT OnSetActive();
  virtual int32_t Validate() { return 0; }
  virtual bool CanLeave() { return true; }
  virtual void OnCancel() {}
  virtual int32_t GetNextPage() { return -1; }
  virtual int32_t GetBackPage() { return -1; }
  virtual void OnHelp() {}
  virtual bool OnCommand(int /*id*/, int /*code*/) { return false; }
  virtual bool OnOtherMessage(UINT /*msg*/, WPARAM, LPARAM) { return false; }
  LRESULT OnWizardNext();
  LRESULT OnWizardBack();

  // Posts the wizard buttons (PSWIZB_*) to the sheet.
  void SetWizardButtons(DWORD flags);
  bool Active() const { return active_; }
  int32_t CheckSetupTips() const;
  void SetCheckSetupTips(int32_t value);

 protected:
  INT_PTR OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  CKeyerPropSheet* sheet_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  HWND hwnd_ = nullptr;

 private:
  int32_t dialogId_;
  int largeFontId_;
  std::vector<int> mediumFontIds_;
  bool active_ = false;
};

// The window timer of the automatic set's countdown.
constexpr UINT_PTR kKeyerCountdownTimer = 89;

// The ten pages in sheet order.
std::vector<std::unique_ptr<CKeyerDlg>> MakeKeyerPages();

// A slider page's value of a slider position (1-256): position / 256, below
// 0.01 counting as 0; the level page stores half of it.
float KeyerSliderValue(int position, bool level);
// The slider position of a stored value (the level page's doubled), 1 to 256.
int KeyerSliderPosition(float stored, bool level);

}  // namespace authoring
