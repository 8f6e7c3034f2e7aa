/*
 * Runs the publishing wizard over live settings and rolls them back on Cancel. RunPublishingWizard
 * first copies the settings, then lets the sheet's pages edit the originals; the copy serves both
 * as the baseline for deciding whether a new render is needed and as the source for the rollback.
 * The sheet owns the page objects and holds its own references to both property sets. Init must
 * succeed before DoModal is called.
 */
#include "studio/publishing/PubPropSheet.h"

#include "platform/resources/Resources.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/MediaDescription.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"

CPubPropSheet::CPubPropSheet() {
  // Constructed Last, Main, What, RMHow, How, FlvHow, AviHow, Web, DVTransmit.
  pages_[kLast] = std::make_unique<CPubLastDlg>();
  pages_[kMain] = std::make_unique<CPubMainDlg>();
  pages_[kWhat] = std::make_unique<CPubWhatDlg>();
  pages_[kRMHow] = std::make_unique<CPubProfilePage>(CPubProfilePage::kRealMedia);
  pages_[kHow] = std::make_unique<CPubHowDlg>();
  pages_[kFlvHow] = std::make_unique<CPubProfilePage>(CPubProfilePage::kFlv);
  pages_[kAviHow] = std::make_unique<CPubProfilePage>(CPubProfilePage::kAvi);
  pages_[kWeb] = std::make_unique<CPubWebDlg>();
  pages_[kDVTransmit] = std::make_unique<CPubDVTransmitDlg>();
}

CPubPropSheet::~CPubPropSheet() {
  // The sheet goes first because its entries carry raw pointers to the pages. The pages go next,
  // while both property sets are still referenced.
  sheet_.RemoveAllPages();
  for (auto& page : pages_) page.reset();
  if (copy_) copy_->Release();
  if (current_) current_->Release();
}

HRESULT CPubPropSheet::Init(IQBPropertySet* copy, IQBPropertySet* current, CProfileManager* profiles, HWND frame,
                            void* style, void* vlog) {
  // Adding the new references before releasing the old ones keeps a set alive when Init is given
  // the same pointer again.
  if (copy) copy->AddRef();
  if (current) current->AddRef();
  if (copy_) copy_->Release();
  if (current_) current_->Release();
  copy_ = copy;
  current_ = current;
  frame_ = frame;
  sheet_.SetResourceModule(GetResourcePackModule());
  sheet_.SetCaption(PubString(14709));
  for (auto& page : pages_)
    if (!sheet_.AddPage(page->TemplateId(), CPubDlg::DialogProc, reinterpret_cast<LPARAM>(page.get()),
                        PSP_USETITLE | PSP_HASHELP))
      return E_FAIL;
  for (auto& page : pages_) page->SetContext(this, current, profiles, style, vlog);
  // Cancel tells every page first, in slot order.
  sheet_.SetCancelHandler([this] {
    for (auto& page : pages_)
      if (page) page->OnWizardCancel();
  });
  return 0;
}

INT_PTR CPubPropSheet::DoModal() {
  const INT_PTR result = sheet_.DoModal(frame_);
  if (frame_) InvalidateRect(frame_, nullptr, TRUE);
  return result;
}

bool CPubPropSheet::NeedsRender() const {
  int32_t rule = 0;
  // The leading :: is needed because this member hides the free function of the same name.
  return ::NeedsRender(current_, copy_, &rule);
}

void CPubPropSheet::GetThumbnail(ImageBuffer* image) const {
  ImageBuffer overlay;
  LoadThumbnailImages(image, &overlay, nullptr);
}

HRESULT RunPublishingWizard(IQBPropertySet* current, CProfileManager* profiles, HWND frame, void* style, void* vlog,
                            bool* clearNoRender) {
  if (clearNoRender) *clearNoRender = false;
  if (!current) return E_POINTER;
  if (ReadPubFlag(current, "NoWizard", false)) return 0;
  IQBPropertySet* copy = nullptr;
  HRESULT hr = CreatePropertySet(&copy);
  if (FAILED(hr) || !copy) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr = CopySettings(copy, current, true))) {
    copy->Release();
    return hr;
  }
  // The profile manager follows the selection keys from its own listener
  // (made by its Init) while the pages change them.
  INT_PTR result = 0;
  {
    // The inner block destroys the sheet and its pages before the settings are restored and the
    // last reference to the copy is dropped.
    CPubPropSheet sheet;
    hr = sheet.Init(copy, current, profiles, frame, style, vlog);
    if (SUCCEEDED(hr)) {
      result = sheet.DoModal();
      int32_t rule = 0;
      if (clearNoRender && NeedsRender(current, copy, &rule)) *clearNoRender = true;
    }
  }
  if (FAILED(hr)) {
    copy->Release();
    return hr;
  }
  const bool cancelled = result == 0;
  // Source and target are swapped compared with the first copy. A failed restore returns its error
  // instead of 1.
  if (cancelled) hr = CopySettings(current, copy, true);
  copy->Release();
  if (FAILED(hr)) return hr;
  return cancelled ? 1 : 0;
}
