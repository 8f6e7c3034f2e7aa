// The publishing wizard: a modal property sheet in wizard mode over nine
// page slots (Main, Web, What, RMHow, How, AviHow, DVTransmit, FlvHow,
// Last). The pages read and write the live settings themselves; the sheet
// owns them, hands each its context and answers two services: whether the
// current settings need a new render against the copy taken before the
// wizard, and the publication's thumbnail.
//
// Lifecycle: RunPublishingWizard makes the sheet, Init, DoModal, destroys
// it. User-interface thread only.
#pragma once

#include <array>
#include <memory>

#include "platform/ui/PropertySheet.h"
#include "studio/publishing/PubDlg.h"

struct ImageBuffer;

class CPubPropSheet {
 public:
  static constexpr size_t kSlots = 9;
  enum Slot { kMain, kWeb, kWhat, kRMHow, kHow, kAviHow, kDVTransmit, kFlvHow, kLast };

  CPubPropSheet();
  ~CPubPropSheet();
  CPubPropSheet(const CPubPropSheet&) = delete;
  CPubPropSheet& operator=(const CPubPropSheet&) = delete;

  HRESULT Init(IQBPropertySet* copy, IQBPropertySet* current, CProfileManager* profiles, HWND frame, void* style,
               void* vlog);
  // 0 cancelled, 1 finished.
  INT_PTR DoModal();

  bool NeedsRender() const;
  void GetThumbnail(ImageBuffer* image) const;
  CPubDlg* Page(Slot slot) const { return pages_[slot].get(); }
  plvui::WizardSheet& Sheet() { return sheet_; }

 private:
  std::array<std::unique_ptr<CPubDlg>, kSlots> pages_;
  plvui::WizardSheet sheet_;
  IQBPropertySet* copy_ = nullptr;
  IQBPropertySet* current_ = nullptr;
  HWND frame_ = nullptr;
};

// "NoWizard%b" true: 0 at once. Otherwise the wizard over `current`; on
// Cancel the settings are restored exactly. Returns 1 cancelled, 0
// finished, or a failure; *clearNoRender is set when the choices need a new
// render.
HRESULT RunPublishingWizard(IQBPropertySet* current, CProfileManager* profiles, HWND frame, void* style, void* vlog,
                            bool* clearNoRender);
