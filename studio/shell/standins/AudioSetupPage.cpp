// The audio setup page's monitoring: two level meters, the output meter on
// the engine's audio device and the input meter on the current microphone.
#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/standins/Pages.h"

namespace shell {
namespace {

enum AudioSetupControl : int {
  kIdcOutputMeter = 12297, kIdcOutputBar = 12150, kIdcOutputLights = 12464, kIdcInputMeter = 12458,
  kIdcInputBar = 12157, kIdcInputLights = 12463, kIdcVideoSetup = 12449
};
constexpr UINT_PTR kMeterTimer = 1;
// 20 ms asks for about 50 meter updates a second.
constexpr UINT kMeterPeriodMs = 20;

}  // namespace

// The sources hold this object as their listener, so they are let go before the meters they feed
// are detached.
CTabDlgSetupAud::~CTabDlgSetupAud() {
  StopMonitoring();
  outputMeter_.Detach();
  inputMeter_.Detach();
}

void CTabDlgSetupAud::OnInit() {
  HWND page = Window();
  outputBar_.Attach(GetDlgItem(page, kIdcOutputBar));
  outputLights_.Attach(GetDlgItem(page, kIdcOutputLights));
  inputBar_.Attach(GetDlgItem(page, kIdcInputBar));
  inputLights_.Attach(GetDlgItem(page, kIdcInputLights));
  // The meters receive the addresses of the bars and lights, which are therefore attached first.
  outputMeter_.Attach(GetDlgItem(page, kIdcOutputMeter), &outputBar_, &outputLights_);
  inputMeter_.Attach(GetDlgItem(page, kIdcInputMeter), &inputBar_, &inputLights_);
  // The timer runs from here until WM_DESTROY, also while the page is hidden; listening itself
  // starts and stops with WM_SHOWWINDOW.
  SetTimer(page, kMeterTimer, kMeterPeriodMs, nullptr);
}

// True only when LiveStatus can be read and equals 2. Without a controller or settings it is
// false, and the page uses the device itself.
bool CTabDlgSetupAud::LiveStreamerOwnsDevice() const {
  CQBTavCtrl* ctrl = GetControllerCalls().Controller();
  IQBPropertySet* live = ctrl ? ctrl->LiveStreamingSettings() : nullptr;
  int32_t status = 0;
  return live && SUCCEEDED(pgetf(live, "LiveStatus%i", &status)) && status == 2;
}

void CTabDlgSetupAud::StartMonitoring() {
  // A microphone still held is dropped so that the current one is fetched. This must precede
  // setting monitoring_, which StopMonitoring clears.
  if (mic_) StopMonitoring();
  monitoring_ = true;
  CQBTavCtrl* ctrl = GetControllerCalls().Controller();
  if (!ctrl) return;
  IUnknown* object = nullptr;
  if (SUCCEEDED(ctrl->GetMicAudioObject(&object)) && object) {
    void* source = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_IQBAVS1_AudioSource, &source)) && source) {
      // mic_ keeps the reference gained from QueryInterface until StopMonitoring; the one on
      // object is released below in either case.
      mic_ = static_cast<IQBAVS1_AudioSource*>(source);
      mic_->SetListener(this, kSourceInput);
    }
    object->Release();
  }
  // A device already held is kept. While the live streamer has the device, the page neither
  // fetches it nor sets a listener, so the output meter gets no samples from it.
  if (!device_ && !LiveStreamerOwnsDevice() && SUCCEEDED(ctrl->GetAudioDevice(&device_)) && device_)
    device_->SetListener(this, kSourceOutput);
}

void CTabDlgSetupAud::StopMonitoring() {
  monitoring_ = false;
  if (device_) {
    // Ownership is checked again because streaming may have begun since StartMonitoring; clearing
    // the listener then could remove the streamer's. The page's own reference is released
    // regardless.
    if (!LiveStreamerOwnsDevice()) device_->SetListener(nullptr, kSourceOutput);
    device_->Release();
    device_ = nullptr;
  }
  if (mic_) {
    mic_->SetListener(nullptr, kSourceInput);
    mic_->Release();
    mic_ = nullptr;
  }
  // Comes after the listeners are removed, so that the meters do not keep showing the last level.
  outputMeter_.Reset();
  inputMeter_.Reset();
}

// The cookie given to SetListener tells the two sources apart: kSourceOutput selects the output
// meter and any other value the input meter.
HRESULT CTabDlgSetupAud::OnFormat(uint32_t cookie, const WAVEFORMATEX* format) {
  if (!format) return E_POINTER;
  if (cookie == kSourceOutput) {
    outputMeter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
    outputMeter_.Reset();
  } else {
    inputMeter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
  }
  return S_OK;
}

HRESULT CTabDlgSetupAud::OnSamples(uint32_t cookie, const void* data, uint32_t bytes, const QBAudioTime* start,
                                   const QBAudioTime*, BOOL) {
  if (!data || bytes == 0) return S_OK;
  const int64_t time = start ? start->time : 0;
  // Output samples are scaled by masterFactor_, while the microphone is metered at its own level,
  // factor 1. A missing start time counts as 0.
  if (cookie == kSourceOutput) outputMeter_.AddSamples(time, data, bytes, masterFactor_);
  else inputMeter_.AddSamples(time, data, bytes, 1.0f);
  return S_OK;
}

// True means the message is answered and *result is set; false lets it be processed further, even
// where the page has already acted on it, as for WM_SHOWWINDOW and WM_DESTROY.
bool CTabDlgSetupAud::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) != kIdcVideoSetup) return false;
      if (CTavishView* view = CTavishView::Instance()) view->ShowSetupPage(kPageSetupVid);
      *result = 0;
      return true;
    case WM_TIMER:
      if (wParam != kMeterTimer) return false;
      outputMeter_.OnTimer();
      inputMeter_.OnTimer();
      *result = 0;
      return true;
    case WM_SHOWWINDOW:
      if (wParam) StartMonitoring();
      else StopMonitoring();
      return false;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item) return false;
      // The bars and lights are owner-drawn, so each is painted here by its control id; other
      // controls are left to further processing.
      switch (item->CtlID) {
        case kIdcOutputBar: outputBar_.Paint(item->hDC, item->rcItem); break;
        case kIdcInputBar: inputBar_.Paint(item->hDC, item->rcItem); break;
        case kIdcOutputLights: outputLights_.Paint(item->hDC, item->rcItem); break;
        case kIdcInputLights: inputLights_.Paint(item->hDC, item->rcItem); break;
        default: return false;
      }
      *result = TRUE;
      return true;
    }
    case WM_DESTROY:
      // The timer is stopped while the window handle still exists, and the listeners are removed
      // without waiting for the destructor.
      KillTimer(Window(), kMeterTimer);
      StopMonitoring();
      return false;
    default: return false;
  }
}

}  // namespace shell
