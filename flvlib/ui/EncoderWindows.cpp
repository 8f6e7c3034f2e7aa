// The encoder's parameter windows: the modal dialog and the embedded pane on
// the writer's settings.
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/FullParametersPane.h"

namespace FLVCore {

// The dialog works on the writer's own settings through a pointer. The preview ends whatever the
// result; only an accepted dialog also updates the defaults.
bool Encoder::DisplayParametersDialog(uint32_t mode) {
  ResourceScope scope;
  modeFlags = mode;
  CFullParametersDialog dialog(&writer->settings(), *this, nullptr);
  const INT_PTR result = dialog.DoModal();
  if (source) source->EndPreview();
  if (result == IDCANCEL || result < 0) return false;
  s_DefaultSettings.CopyEncodingFields(writer->settings());
  return true;
}

// Returns 0xFFFFFFFF for unusable arguments. A failed creation returns 0 with *pane null, so the
// caller must test *pane as well. A pane that was made is later freed by EmbedParametersPaneDone.
uint32_t Encoder::EmbedParametersPane(CWnd* parent, int32_t x, int32_t y, uint32_t mode, CWnd** pane) {
  ResourceScope scope;
  if (pane) *pane = nullptr;
  // A parent without a window of this thread cannot hold the pane.
  if (!parent || !parent->m_hWnd || !::IsWindow(parent->m_hWnd) || !pane) return 0xFFFFFFFF;
  modeFlags = mode;
  auto* made = new CFullParametersPane(&writer->settings(), *this, parent);
  if (!made->Create(CFullParametersPane::IDD, parent)) {
    delete made;
    return 0;
  }
  ::SetWindowPos(made->m_hWnd, HWND_TOP, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  *pane = made;
  return 0;
}

// No pane counts as valid, a window of another class does not. The check is a saving exchange, so
// it also stores the values.
bool Encoder::EmbedParametersValid(CWnd* pane) {
  if (!pane) return true;
  auto* p = dynamic_cast<CFullParametersPane*>(pane);
  return p && p->UpdateData(TRUE);
}

// Values are read before the delete because the controls go with the pane; the pointer is dead
// afterwards.
uint32_t Encoder::EmbedParametersPaneDone(CWnd* pane, bool accept) {
  ResourceScope scope;
  if (pane) {
    if (accept)
      if (auto* p = dynamic_cast<CFullParametersPane*>(pane)) p->UpdateData(TRUE);
    if (source) source->EndPreview();
    delete pane;
  }
  if (accept) s_DefaultSettings.CopyEncodingFields(writer->settings());
  return 0;
}

}  // namespace FLVCore
