/*
 * Carries the behaviour of the file, video setup and virtual-set pages. The file page forwards
 * open and new requests to the controller and changes its shown name only when they succeed. Both
 * SetNeutralFocus methods act only while the focus is on a descendant of their own window.
 */
#include "studio/shell/standins/Pages.h"

#include "platform/ui/Controls.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "platform/win32/WideChar.h"

namespace shell {

HRESULT CTabDlgFile::OpenShow(const std::u16string& path) {
  const HRESULT hr = GetControllerCalls().OpenShow(path);
  if (SUCCEEDED(hr)) SetFileName(path, 1);
  return hr;
}

HRESULT CTabDlgFile::RefreshFromShow(int32_t withWizard) {
  const HRESULT hr = GetControllerCalls().NewShow(withWizard);
  if (SUCCEEDED(hr)) SetFileName(std::u16string(), 0);
  return hr;
}

void CTabDlgFile::SetFileName(const std::u16string& name, int32_t) {
  fileName_ = name;
  SetText(kIdcFileName, name);
}

bool CTabDlgFile::SetNeutralFocus() {
  HWND focus = GetFocus();
  if (!Window() || !focus || !IsChild(Window(), focus)) return false;
  WCHAR cls[32] = {};
  GetClassNameW(focus, cls, 32);
  // Only an edit field gives up the focus here; the virtual-set page moves it away from any child
  // control.
  if (std::u16string(cls) != u"Edit") return false;
  SetFocus(GetDlgItem(Window(), kIdcNeutral));
  return true;
}

bool CTabDlgSetupVid::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  if (msg != WM_COMMAND || LOWORD(wParam) != 12444) return false;
  // Without a main view the click still counts as handled.
  if (CTavishView* view = CTavishView::Instance()) view->ShowSetupPage(kPageSetupAud);
  *result = 0;
  return true;
}

CTabDlgVScreen::~CTabDlgVScreen() {
  if (object_) object_->Release();
}

void CTabDlgVScreen::SetObject(IUnknown* object) {
  // AddRef comes before Release, so passing the object already held cannot drop its last
  // reference.
  if (object) object->AddRef();
  if (object_) object_->Release();
  object_ = object;
}

void CTabDlgVScreen::SetShowSet(IQBPropertySet*) {}

bool CTabDlgVScreen::SetNeutralFocus() {
  HWND focus = GetFocus();
  if (!Window() || !focus || !IsChild(Window(), focus)) return false;
  SetFocus(GetDlgItem(Window(), kIdcNeutral));
  return true;
}

}  // namespace shell
