// DV tape output of the media publisher: the rendered DV AVI file played out
// to the tape device through the DV device graph.
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/ProgressDlg.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

namespace {

constexpr int32_t kRetries = 5;
constexpr DWORD kRetryGapMs = 2000;

// One try and up to five more, 2 s apart; the last result.
template <typename Step>
HRESULT WithRetries(Step step) {
  HRESULT hr = step();
  for (int32_t i = 0; i < kRetries && FAILED(hr); ++i) {
    Sleep(kRetryGapMs);
    hr = step();
  }
  return hr;
}

}  // namespace

HRESULT CQBMediaPublisher::SendToTape() {
  std::u16string device;
  int32_t dvType = 1;
  if (SUCCEEDED(pgetf(current_, "DeviceCLSIDName%S", &device))) {
    if (FAILED(pgetf(current_, "DVType%i", &dvType))) dvType = 1;
  } else {
    device.clear();
  }
  int32_t preroll = 3;
  if (FAILED(pgetf(current_, "TapePreRoll%i", &preroll)) || preroll < 0 || preroll > 600) preroll = 3;
  if (device.size() >= kPubMaxPath) return E_INVALIDARG;  // refused, never cut
  // A device that cannot be bound sends nothing: the bind's failure.
  dshow::ComPtr<IBaseFilter> filter;
  HRESULT hr = device.empty() ? VFW_E_NOT_FOUND : BindFilterFromDisplayName(device.c_str(), filter.Out());
  if (hr == VFW_E_NOT_FOUND && !device.empty()) {
    // Names bind from the current device enumeration: enumerate once.
    QBDShowDVGraph devices;
    devices.EnumDVDevices(false);
    hr = BindFilterFromDisplayName(device.c_str(), filter.Out());
  }
  if (FAILED(hr) || !filter) return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  dvGraph_ = std::make_unique<QBDShowDVGraph>();
  dvGraph_->SetMessagePump([this] {
    GetPublishHost().Pump();
    if (progress_) progress_->Tick();
  });
  hr = dvGraph_->SelectDeviceNamed(filter.Get(), u"Tape Device");
  if (hr == 0) hr = dvType == 2 ? dvGraph_->BuildDVToTapeGraph(target_.c_str())
                                : dvGraph_->BuildEncodeToTapeGraph(target_.c_str());
  if (hr == 0) {
    // A step that still fails after its retries does not stop the sequence.
    WithRetries([this] { return dvGraph_->SetTransportMode(ED_MODE_RECORD_FREEZE); });
    WithRetries([this] { return dvGraph_->Pause(); });
    WithRetries([this] { return dvGraph_->SetTransportMode(ED_MODE_RECORD); });
    Sleep(static_cast<DWORD>(preroll) * 1000);
    hr = abortRequested_ ? kTapeCancelled : dvGraph_->Run();
    if (hr == 0) {
      tapeRunning_ = true;
      progress_->SetStatus(kMsgTapeTransfer, 0);
      progress_->StartTimer();
      hr = dvGraph_->WaitForCompletion(current_);
    }
    dvGraph_->SetTransportMode(ED_MODE_STOP);
  }
  dvGraph_->Stop();
  dvGraph_->RemoveSource();
  dvGraph_->Close();
  dvGraph_.reset();
  filter.Reset();
  tapeRunning_ = false;
  return hr;
}
