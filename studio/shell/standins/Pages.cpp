#include "studio/shell/standins/Pages.h"

#include "platform/ui/Controls.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/controls/ShowClock.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/prompter/D3DTeleprompter.h"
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
  if (std::u16string(cls) != u"Edit") return false;
  SetFocus(GetDlgItem(Window(), kIdcNeutral));
  return true;
}

CTabDlgShow::CTabDlgShow() : PageDialog(kIddShowPage) {}
CTabDlgShow::~CTabDlgShow() { SetShow(nullptr); }

void CTabDlgShow::OnInit() {
  if (HWND clock = GetDlgItem(Window(), kIdcClock)) clock_ = std::make_unique<CQBClock>(clock);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, 1, 20, 0, speed_, 0};
  SetScrollInfo(GetDlgItem(Window(), kIdcSpeedBar), SB_CTL, &si, TRUE);
  SetModeCaption(0);
}

bool CTabDlgShow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg != WM_HSCROLL || reinterpret_cast<HWND>(lParam) != GetDlgItem(Window(), kIdcSpeedBar)) return false;
  int32_t speed = speed_;
  switch (LOWORD(wParam)) {
    case SB_LINELEFT: --speed; break;
    case SB_LINERIGHT: ++speed; break;
    case SB_PAGELEFT: speed -= 5; break;
    case SB_PAGERIGHT: speed += 5; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: speed = static_cast<int16_t>(HIWORD(wParam)); break;
    default: return false;
  }
  SetScrollSpeed(speed);
  *result = 0;
  return true;
}

void CTabDlgShow::SetShow(IQBPropertySet* set) {
  if (set) set->AddRef();
  if (show_) {
    show_->RemoveNotification(this, AtomFromName("ScrollSpeed"), 0);
    show_->Release();
  }
  show_ = set;
  if (!show_) return;
  show_->AddNotification(this, 0, AtomFromName("ScrollSpeed"), 0);
  // The page, its bar and the teleprompter follow the show at once.
  TakeScrollSpeed();
}

HRESULT CTabDlgShow::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set == show_ && atom == AtomFromName("ScrollSpeed")) TakeScrollSpeed();
  return 0;
}

void CTabDlgShow::TakeScrollSpeed() {
  int32_t speed = 0, type = 0;
  uint32_t size = sizeof speed;
  if (!show_ || show_->GetProp(&type, 0, AtomFromName("ScrollSpeed"), &speed, &size) != 0 || size != sizeof speed ||
      speed < 1 || speed > 20)
    return;
  speed_ = speed;
  Quelbrook::StoreTeleprompterSpeed(static_cast<uint32_t>(speed));
  if (Quelbrook::CD3DTeleprompter* prompter = Quelbrook::CD3DTeleprompter::Current()) {
    prompter->RefreshScrollRange();
    prompter->SendRefresh();
  }
  if (Window()) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, speed_, 0};
    SetScrollInfo(GetDlgItem(Window(), kIdcSpeedBar), SB_CTL, &si, TRUE);
  }
  SetText(kIdcSpeedText, Utf8ToUtf16(std::to_string(speed_)));
}

void CTabDlgShow::SetModeCaption(int32_t running) { SetText(kIdcModeCaption, running ? u"Running" : u"Paused"); }

void CTabDlgShow::SetClockTime(double seconds) {
  if (clock_) clock_->SetTime(seconds);
}

void CTabDlgShow::EnableSpeedBar(bool on) {
  if (Window()) EnableWindow(GetDlgItem(Window(), kIdcSpeedBar), on);
}

void CTabDlgShow::SetScrollSpeed(int32_t speed) {
  if (speed < 1) speed = 1;
  if (speed > 20) speed = 20;
  // Written into the show; the bar follows when the change comes back.
  if (show_) {
    show_->SetProp(QBATOM_INT32, 0, AtomFromName("ScrollSpeed"), &speed, sizeof speed);
    return;
  }
  speed_ = speed;
  if (Window()) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, speed_, 0};
    SetScrollInfo(GetDlgItem(Window(), kIdcSpeedBar), SB_CTL, &si, TRUE);
  }
}

HWND CTabDlgShow::ClockWindow() const { return Window() ? GetDlgItem(Window(), kIdcClock) : nullptr; }

bool CTabDlgSetupVid::OnMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
  if (msg != WM_COMMAND || LOWORD(wParam) != 12444) return false;
  if (CTavishView* view = CTavishView::Instance()) view->ShowSetupPage(kPageSetupAud);
  *result = 0;
  return true;
}

CTabDlgVScreen::~CTabDlgVScreen() {
  if (object_) object_->Release();
}

void CTabDlgVScreen::SetObject(IUnknown* object) {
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
