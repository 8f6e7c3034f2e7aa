/*
 * Gives the option pages their cached title and passes their OK and Cancel to the owning pane;
 * also searches a source for a stream kind.
 */
#include "flvlib/ui/OptionsPane.h"

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/FullParametersPane.h"

namespace FLVCore {

const std::u16string& COptionsPane::GetTitle() {
  if (title.empty()) title = HostString(titleId);
  return title;
}

void COptionsPane::OnOK() {
  if (owner && owner->m_hWnd) ::SendMessageW(owner->m_hWnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

void COptionsPane::OnCancel() {
  if (owner && owner->m_hWnd) ::SendMessageW(owner->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

// False without a source. Streams whose description cannot be read are skipped.
bool SourceHasStream(Source* source, uint32_t kind) {
  if (!source) return false;
  const uint8_t n = source->GetNumStreams();
  for (uint8_t i = 0; i < n; ++i) {
    StreamDesc d{};
    if (source->GetStreamDescription(i, &d) == 0 && d.kind == kind) return true;
  }
  return false;
}

}  // namespace FLVCore
