#include "studio/authoring/wizards/KeyerPropSheet.h"

#include <cstring>

#include "platform/ui/WindowLib.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/control/Controller.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {

CKeyerPropSheet* g_running = nullptr;

void SetFloatAt(CKS2* block, size_t offset, float value) {
  std::memcpy(reinterpret_cast<uint8_t*>(block) + offset, &value, sizeof value);
}

}  // namespace

CQBTavCtrl* KeyerWizardController() { return PageController(); }

CKeyerPropSheet::CKeyerPropSheet() : keyAtom_(AtomFromName("CKS")), pages_(MakeKeyerPages()) {}

CKeyerPropSheet::~CKeyerPropSheet() {
  sheet_.RemoveAllPages();
  pages_.clear();
  if (content_) {
    if (listening_) content_->RemoveNotification(this, 0, 2);
    content_->Release();
  }
}

CKeyerPropSheet* CKeyerPropSheet::Running() { return g_running; }

CKeyerDlg* CKeyerPropSheet::Page(int32_t dialogId) const {
  for (const auto& page : pages_)
    if (page->DialogId() == dialogId) return page.get();
  return nullptr;
}

HRESULT CKeyerPropSheet::Init(IQBPropertySet* content, IQBPropertySet* settings, HWND owner) {
  owner_ = owner;
  if (content_) {
    if (listening_) content_->RemoveNotification(this, 0, 2);
    content_->Release();
    listening_ = false;
  }
  content_ = content;
  if (content) {
    content->AddRef();
    content->AddRef();  // the block's own
  }
  block_.Attach(content);
  backup_ = block_.Get();
  if (content_) listening_ = content_->AddNotification(this, 0, 0, 2) == 0;
  // The wizard starts from the defaults with no desaturation, full spill removal and no transparency.
  block_.Reset();
  CKS2& start = block_.Edit();
  SetFloatAt(&start, 20, 0.0f);
  SetFloatAt(&start, 40, 1.0f);
  SetFloatAt(&start, 24, 0.0f);
  block_.Save();

  sheet_.RemoveAllPages();
  sheet_.SetResourceModule(AppModule().GetResourceInstance());
  sheet_.SetCaption(shell::LoadShellText(12720));
  sheet_.SetShownHandler([this] { OnShown(); });
  sheet_.SetCancelHandler([this] { OnCancel(); });
  for (const auto& page : pages_) {
    if (!sheet_.AddPage(page->DialogId(), &CKeyerDlg::DialogProc, reinterpret_cast<LPARAM>(page.get()),
                        page->PageFlags()))
      return E_FAIL;
    page->SetContext(this, content, settings);
  }
  return 0;
}

INT_PTR CKeyerPropSheet::DoModal() {
  if (g_running) return 0;
  g_running = this;
  const INT_PTR result = sheet_.DoModal(owner_);
  g_running = nullptr;
  // The sheet is gone: the owner is drawn again and the input shows its own picture.
  if (owner_ && IsWindow(owner_)) {
    InvalidateRect(owner_, nullptr, TRUE);
    UpdateWindow(owner_);
  }
  if (CQBTavCtrl* controller = KeyerWizardController()) controller->RestoreInputContent();
  return result;
}

void CKeyerPropSheet::OnShown() {
  HWND frame = sheet_.Window();
  CentreOnWindow(frame, owner_ ? GetAncestor(owner_, GA_ROOT) : nullptr);
  RECT r{};
  GetWindowRect(frame, &r);
  SetWindowPos(frame, nullptr, r.left + 100, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (CQBTavCtrl* controller = KeyerWizardController()) controller->ShowKeyerBackground(-1);
}

void CKeyerPropSheet::OnCancel() {
  // The block as it was before the wizard (not the defaults it started from).
  block_.SetData(backup_);
}

HRESULT CKeyerPropSheet::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // A calibration changes the key settings: the working block follows the set.
  if (set && set == content_ && atom == keyAtom_) block_.Load();
  return 0;
}

}  // namespace authoring
