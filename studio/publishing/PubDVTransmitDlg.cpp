#include <cstdio>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int kPlay = 14134, kStop = 14132, kPause = 14133, kForward = 14135, kRewind = 14131;
constexpr int kTransportButtons[] = {kPlay, kRewind, kPause, kForward, kStop};
// Fastest forward and reverse play.
constexpr LONG kModePlayFastestForward = 5029;
constexpr LONG kModePlayFastestReverse = 5031;

}  // namespace

CPubDVTransmitDlg::CPubDVTransmitDlg() : CPubDlg(kPageDVTransmit) {}

CPubDVTransmitDlg::~CPubDVTransmitDlg() { StopDevice(); }

bool CPubDVTransmitDlg::OnInitPage() { return true; }

LRESULT CPubDVTransmitDlg::LoadPage() {
  device_ = Text("DeviceCLSIDName");
  if (device_.size() >= 260) device_.clear();
  preroll_ = Int("TapePreRoll", 3);
  if (preroll_ > 20) preroll_ = 20;
  if (preroll_ < 0) preroll_ = 0;
  SetItemText(14137, PubString(14263));
  RefreshDevices();
  SetItemText(14289, preroll_ == 0 ? std::u16string() : Utf8ToUtf16(std::to_string(preroll_)));
  return 0;
}

void CPubDVTransmitDlg::RefreshDevices() {
  StopDevice();
  graph_ = std::make_unique<QBDShowDVGraph>();
  graph_->SetMessagePump([] { GetPublishHost().Pump(); });
  graph_->EnumDVDevices(true);
  SendDlgItemMessageW(hwnd_, 14126, CB_RESETCONTENT, 0, 0);
  const auto& devices = graph_->Devices();
  if (devices.empty()) SendDlgItemMessageW(hwnd_, 14126, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PubString(14284).c_str()));
  int remembered = -1;
  for (size_t i = 0; i < devices.size(); ++i) {
    SendDlgItemMessageW(hwnd_, 14126, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(devices[i].shownName.c_str()));
    if (remembered < 0 && devices[i].displayName == device_) remembered = static_cast<int>(i);
  }
  const int index = remembered < 0 ? 0 : remembered;
  SendDlgItemMessageW(hwnd_, 14126, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SelectDevice(devices.empty() ? -1 : index);
}

bool CPubDVTransmitDlg::SelectDevice(int index) {
  int32_t type = 0;
  const bool usable = graph_ && index >= 0 && SUCCEEDED(graph_->SelectDeviceByIndex(index)) &&
                      SUCCEEDED(graph_->GetDeviceType(&type)) && type == 1;
  if (!usable) {
    if (timer_) KillTimer(hwnd_, kTimerId);
    timer_ = false;
    SetWizardButtons(PSWIZB_BACK);
  } else {
    timer_ = SetTimer(hwnd_, kTimerId, 55, nullptr) != 0;
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  }
  for (int id : kTransportButtons) Enable(id, usable);
  Enable(14151, usable);
  lastButton_ = 0;
  return usable;
}

void CPubDVTransmitDlg::Transport(int button) {
  if (button == lastButton_ || !graph_) return;
  LONG current = 0;
  graph_->GetTransportMode(&current);
  LONG mode = ED_MODE_STOP;
  switch (button) {
    case kPlay: mode = ED_MODE_PLAY; break;
    case kStop: mode = ED_MODE_STOP; break;
    case kPause: mode = ED_MODE_FREEZE; break;
    case kForward: mode = current == ED_MODE_STOP ? ED_MODE_FF : kModePlayFastestForward; break;
    case kRewind: mode = current == ED_MODE_STOP ? ED_MODE_REW : kModePlayFastestReverse; break;
    default: return;
  }
  // A refused mode is tried again, 500 ms apart, then given up silently.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (SUCCEEDED(graph_->SetTransportMode(mode))) break;
    Sleep(500);
  }
  lastButton_ = button;
}

void CPubDVTransmitDlg::ShowTimecode() {
  std::u16string text;
  const auto* devices = graph_ ? &graph_->Devices() : nullptr;
  const LRESULT sel = SendDlgItemMessageW(hwnd_, 14126, CB_GETCURSEL, 0, 0);
  if (devices && sel >= 0 && static_cast<size_t>(sel) < devices->size()) {
    dshow::ComPtr<IAMTimecodeReader> reader;
    TIMECODE_SAMPLE sample{};
    if (SUCCEEDED((*devices)[sel].filter->QueryInterface(IID_IAMTimecodeReader, reader.OutVoid())) && reader &&
        SUCCEEDED(reader->GetTimecode(&sample))) {
      const DWORD f = sample.timecode.dwFrames;
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%2.2x:%2.2x:%2.2x:%2.2x", (f >> 24) & 0xFF, (f >> 16) & 0xFF,
                    (f >> 8) & 0xFF, f & 0xFF);
      text = Utf8ToUtf16(buffer);
    }
  }
  SetItemText(14151, text);
}

HRESULT CPubDVTransmitDlg::SavePage() {
  const std::string digits = Utf16ToUtf8(ItemText(14289, 32));
  int32_t preroll = 0;
  try {
    preroll = digits.empty() ? 0 : std::stoi(digits);
  } catch (...) {
    preroll = 0;
  }
  preroll_ = preroll > 20 ? 20 : preroll < 0 ? 0 : preroll;
  SetInt("TapePreRoll", preroll_);
  const LRESULT sel = SendDlgItemMessageW(hwnd_, 14126, CB_GETCURSEL, 0, 0);
  if (graph_ && sel >= 0 && static_cast<size_t>(sel) < graph_->Devices().size()) {
    SetText("DeviceCLSIDName", graph_->Devices()[sel].displayName);
    SetText("DeviceName", graph_->Devices()[sel].shownName);
  } else {
    SetText("DeviceCLSIDName", u"");
    SetText("DeviceName", u"");
  }
  SetInt("TwoPassEncoding", 0);
  StopDevice();
  return 0;
}

void CPubDVTransmitDlg::StopDevice() {
  if (timer_ && hwnd_) KillTimer(hwnd_, kTimerId);
  timer_ = false;
  if (!graph_) return;
  graph_->Stop();
  graph_->RemoveSource();
  graph_->Close();
  graph_.reset();
}

bool CPubDVTransmitDlg::OnCommand(int id, int code) {
  if (id == 14126 && code == CBN_SELCHANGE) {
    const LRESULT sel = SendDlgItemMessageW(hwnd_, 14126, CB_GETCURSEL, 0, 0);
    if (sel >= 0) SelectDevice(static_cast<int>(sel));
    return true;
  }
  if (code != BN_CLICKED) return false;
  if (id == 14129) {
    BrowseTarget();
    return true;
  }
  for (int button : kTransportButtons) {
    if (button == id) {
      Transport(id);
      return true;
    }
  }
  return false;
}

bool CPubDVTransmitDlg::OnOtherMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR* result) {
  if (msg == WM_TIMER && wParam == kTimerId) {
    ShowTimecode();
    *result = TRUE;
    return true;
  }
  return false;
}
