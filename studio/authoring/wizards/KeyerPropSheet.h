// The keyer setup wizard: a property sheet in wizard mode over ten pages
// that set up the second keyer of the current camera input. Every change
// is written at once into the content's "CKS2" block, so the engine keys
// live; Cancel writes back the block as it was before the wizard.
//
// Lifecycle: construct -> Init (content set, the KeyerWizard settings
// group, owner) -> DoModal -> destroy. While it runs the main preview shows
// the keying background on the current input; once the sheet is gone the
// input's own picture comes back. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/PropertySheet.h"
#include "studio/authoring/wizards/KeyerPages.h"
#include "studio/properties/Notification.h"
#include "studio/show/ContentSettings.h"

class CQBTavCtrl;

namespace authoring {

class CKeyerPropSheet : public QBPropertyNotification {
 public:
  CKeyerPropSheet();
  ~CKeyerPropSheet() override;
  CKeyerPropSheet(const CKeyerPropSheet&) = delete;
  CKeyerPropSheet& operator=(const CKeyerPropSheet&) = delete;

  // Loads and backs up the block, starts the working block from the
  // defaults (desaturation 0, spill 1, transparency 0) and adds the pages;
  // a failure when a page cannot be added (the sheet is not to be run).
  HRESULT Init(IQBPropertySet* content, IQBPropertySet* settings, HWND owner);
  // 1 finished, 0 cancelled.
  INT_PTR DoModal();

  CKS2Props& Block() { return block_; }
  const CKS2& Backup() const { return backup_; }
  HRESULT SaveBlock() { return block_.Save(); }
  plvui::WizardSheet& Sheet() { return sheet_; }
  CKeyerDlg* Page(int32_t dialogId) const;
  HWND Owner() const { return owner_; }
  // The sheet running DoModal, or null.
  static CKeyerPropSheet* Running();

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

 private:
  void OnShown();
  void OnCancel();

  CKS2Props block_;
  CKS2 backup_{};
  IQBPropertySet* content_ = nullptr;
  bool listening_ = false;
  HWND owner_ = nullptr;
  QBAtom keyAtom_ = 0;
  std::vector<std::unique_ptr<CKeyerDlg>> pages_;
  plvui::WizardSheet sheet_;
};

// The controller the wizard asks to show and calibrate inputs (the main view's), or null.
CQBTavCtrl* KeyerWizardController();

}  // namespace authoring
