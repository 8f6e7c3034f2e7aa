/*
 * Drives a DV camcorder from a wizard page: device list, live preview, tape transport buttons and
 * a running timecode. The work hangs on graph_, which RefreshDevices rebuilds from nothing on page
 * entry, device arrival and device loss, so device indices and filter pointers hold only until the
 * next refresh. SelectDevice turns a list index into a previewing device and switches the buttons
 * and the timecode timer with it. Window messages arrive through OnCommand and OnOtherMessage.
 * SavePage must read the chosen device before StopDevice drops the graph, and the destructor stops
 * whatever is still running.
 */
#include <cstdio>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DeviceNotification.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"
#include "studio/shell/controls/BitmapButton.h"

namespace {

constexpr int kPlay = 14134, kStop = 14132, kPause = 14133, kForward = 14135, kRewind = 14131;
// SelectDevice, Transport and OnCommand loop over this list, so a button missing here would not be
// enabled, repainted or dispatched.
constexpr int kTransportButtons[] = {kPlay, kRewind, kPause, kForward, kStop};
constexpr struct {
  int id;
  int bitmap;
} kTransportPictures[] = {{kPlay, 14013}, {kRewind, 14014}, {kPause, 14015}, {kForward, 14016}, {kStop, 14017}};
constexpr int kPreview = 14138;

// A 24 x 24 image list from a bitmap strip of the language resources.
HIMAGELIST LoadButtonImages(int bitmap) {
  // The list starts with room for four pictures, the number OnInitPage hands to SetImages. The
  // caller receives ownership of the list.
  HIMAGELIST list = ImageList_Create(24, 24, ILC_COLOR24, 4, 0);
  HBITMAP strip = LoadBitmapW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(bitmap));
  if (list && strip) ImageList_Add(list, strip, nullptr);
  // ImageList_Add copies the pixels, so the strip can be deleted at once, whether or not it was
  // added.
  if (strip) DeleteObject(strip);
  return list;
}

// Asks the graph for its video window. A missing graph or a graph without that interface gives an
// empty pointer, which callers test before use.
dshow::ComPtr<IVideoWindow> VideoWindow(QBDShowDVGraph* graph) {
  dshow::ComPtr<IVideoWindow> video;
  if (!graph || !graph->Graph() || FAILED(graph->Graph()->QueryInterface(IID_IVideoWindow, video.OutVoid())))
    return {};
  return video;
}
// Fastest forward and reverse play.
constexpr LONG kModePlayFastestForward = 5029;
constexpr LONG kModePlayFastestReverse = 5031;

}  // namespace

CPubDVTransmitDlg::CPubDVTransmitDlg() : CPubDlg(kPageDVTransmit) {}

CPubDVTransmitDlg::~CPubDVTransmitDlg() { StopDevice(); }

bool CPubDVTransmitDlg::OnInitPage() {
  for (const auto& picture : kTransportPictures) {
    // The button object is kept in buttons_ even when the dialog lacks the control, because a
    // subclassed window needs its object for as long as the window lives.
    auto button = std::make_unique<TavishBitmapButton>(BMPBTN_HOVER | BMPBTN_LATCHED, LoadButtonImages(picture.bitmap));
    button->SetImages(0, 1, 2, 3);
    if (HWND item = GetDlgItem(hwnd_, picture.id)) button->SubclassWindow(item);
    buttons_.push_back(std::move(button));
  }
  WatchDevices();
  return true;
}

// Registers the page window for arrivals and removals of capture devices, which then come in as
// WM_DEVICECHANGE. Both OnInitPage and LoadPage call it; the test on deviceNotify_ keeps a second
// call from registering twice and leaking the first handle.
void CPubDVTransmitDlg::WatchDevices() {
  if (deviceNotify_ || !hwnd_) return;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_CAPTURE;
  deviceNotify_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// Runs on every activation of the page. It restores the remembered device and the preroll, then
// lets RefreshDevices look for that device among those connected now.
LRESULT CPubDVTransmitDlg::LoadPage() {
  device_ = Text("DeviceCLSIDName");
  // A stored name of 260 or more characters is treated as no remembered device, so the first one
  // in the list is chosen.
  if (device_.size() >= 260) device_.clear();
  preroll_ = Int("TapePreRoll", 3);
  if (preroll_ > 20) preroll_ = 20;
  if (preroll_ < 0) preroll_ = 0;
  SetItemText(14137, PubString(14263));
  // Leaving the page stops watching; coming back watches again.
  WatchDevices();
  RefreshDevices();
  // Zero is shown as an empty box, and SavePage reads an empty box back as 0, so the value
  // survives the round trip.
  SetItemText(14289, preroll_ == 0 ? std::u16string() : Utf8ToUtf16(std::to_string(preroll_)));
  return 0;
}

// Replaces the graph and refills the device list. With preview false it ends after filling the
// list: the combo box shows an entry, but selected_ stays -1 and the timer stays off. With preview
// true it goes on to select, attach and run the device.
void CPubDVTransmitDlg::RefreshDevices(bool preview) {
  // The timer stops before the graph goes, since its tick reads the timecode from the graph's
  // devices.
  if (timer_ && hwnd_) KillTimer(hwnd_, kTimerId);
  timer_ = false;
  selected_ = -1;
  if (graph_) {
    graph_->Stop();
    graph_->Close();
    graph_.reset();
  }
  graph_ = std::make_unique<QBDShowDVGraph>();
  graph_->SetMessagePump([] { GetPublishHost().Pump(); });
  graph_->EnumDVDevices(true);
  SendDlgItemMessageW(hwnd_, 14126, CB_RESETCONTENT, 0, 0);
  const auto& devices = graph_->Devices();
  // With no device the box gets one line of explanation. It becomes entry 0, so code that reads
  // the selection compares it with Devices().size() before using it as an index.
  if (devices.empty()) SendDlgItemMessageW(hwnd_, 14126, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PubString(14284).c_str()));
  int remembered = -1;
  for (size_t i = 0; i < devices.size(); ++i) {
    SendDlgItemMessageW(hwnd_, 14126, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(devices[i].shownName.c_str()));
    // The first match wins. The comparison uses displayName, the value SavePage stores as
    // "DeviceCLSIDName", and not the shownName the user sees.
    if (remembered < 0 && devices[i].displayName == device_) remembered = static_cast<int>(i);
  }
  const int index = remembered < 0 ? 0 : remembered;
  SendDlgItemMessageW(hwnd_, 14126, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  if (!preview) return;
  if (!SelectDevice(devices.empty() ? -1 : index)) return;
  AttachPreview();
  if (FAILED(graph_->Run()) || !graph_->Graph()) return;
  dshow::ComPtr<IMediaEventEx> events;
  // From here on the graph posts kGraphEventMessage to the page, which GraphEvents answers. The
  // request belongs to this graph and has to be repeated for each new one.
  if (SUCCEEDED(graph_->Graph()->QueryInterface(IID_IMediaEventEx, events.OutVoid())) && events)
    events->SetNotifyWindow(reinterpret_cast<OAHWND>(hwnd_), static_cast<LONG>(kGraphEventMessage), 0);
}

// Puts the preview picture where the placeholder control stands and hides the placeholder. The
// picture stays invisible while it gets its owner and position, so it does not flash up as a
// separate window.
void CPubDVTransmitDlg::AttachPreview() {
  dshow::ComPtr<IVideoWindow> video = VideoWindow(graph_.get());
  HWND placeholder = GetDlgItem(hwnd_, kPreview);
  if (!video || !placeholder) return;
  video->put_Visible(FALSE);
  HWND owner = GetParent(placeholder);
  video->put_Owner(reinterpret_cast<OAHWND>(owner));
  RECT r{};
  GetWindowRect(placeholder, &r);
  // The position of an owned video window counts from its owner's client area, so the screen
  // rectangle is converted first. Two points cover both corners. A placeholder 320 wide gives a
  // picture 318 wide.
  MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&r), 2);
  video->SetWindowPosition(r.left, r.top, r.right - r.left - 2, r.bottom - r.top - 2);
  ShowWindow(placeholder, SW_HIDE);
  video->put_Visible(TRUE);
}

// Switches the preview within the existing graph, without enumerating again. The old device's
// downstream filters are taken off first, because SelectDevice renders a fresh preview chain for
// the new one.
void CPubDVTransmitDlg::DeviceChosen() {
  const LRESULT sel = SendDlgItemMessageW(hwnd_, 14126, CB_GETCURSEL, 0, 0);
  if (sel < 0 || !graph_) return;
  if (selected_ >= 0 && static_cast<size_t>(selected_) < graph_->Devices().size())
    graph_->DisconnectDownstream(graph_->Devices()[selected_].filter.Get(), true);
  if (SelectDevice(static_cast<int>(sel))) graph_->Run();
}

// Drains the graph's event queue. One notification can stand for several events, so it reads until
// GetEvent has none left.
void CPubDVTransmitDlg::GraphEvents() {
  if (!graph_ || !graph_->Graph()) return;
  dshow::ComPtr<IMediaEventEx> events;
  if (FAILED(graph_->Graph()->QueryInterface(IID_IMediaEventEx, events.OutVoid())) || !events) return;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    // The pointer is kept only as a value to compare with the filter in use; it is not
    // dereferenced after its parameters are freed.
    const LONG_PTR lost = p1;
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE || code == EC_USERABORT) {
      // Posting the Stop click instead of calling Transport lets the queue be drained first and
      // sends the request down the same path as a real click.
      PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(kStop, BN_CLICKED), 0);
    } else if (code == EC_DEVICE_LOST && p2 == 0) {
      // A second parameter of 0 means the device was removed. If it was the one in use, the page
      // starts over with a preview; if it was another, only the list is rebuilt.
      const auto& devices = graph_->Devices();
      IBaseFilter* inUse = selected_ >= 0 && static_cast<size_t>(selected_) < devices.size()
                               ? devices[selected_].filter.Get()
                               : nullptr;
      if (inUse && reinterpret_cast<IUnknown*>(lost) == static_cast<IUnknown*>(inUse)) {
        if (timer_) KillTimer(hwnd_, kTimerId);
        timer_ = false;
        graph_->Stop();
        // The picture is hidden and detached from the page while its graph still exists, as
        // RefreshDevices drops the graph next.
        if (dshow::ComPtr<IVideoWindow> video = VideoWindow(graph_.get())) {
          video->put_Visible(FALSE);
          video->put_Owner(0);
        }
        RefreshDevices(true);
      } else {
        RefreshDevices(false);
      }
      return;  // the graph whose events these were is gone
    }
  }
}

void CPubDVTransmitDlg::DeviceArrived(WPARAM event, LPARAM data) {
  Sleep(500);
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  if (event != DBT_DEVICEARRIVAL || !broadcast || broadcast->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      broadcast->dbcc_classguid != KSCATEGORY_CAPTURE)
    return;
  RefreshDevices(true);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Makes the device at index current, or none for -1, a failed selection or a device type other
// than 1. Next, the transport buttons and the timecode field follow the result, so the user cannot
// go on without a usable device.
bool CPubDVTransmitDlg::SelectDevice(int index) {
  int32_t type = 0;
  const bool usable = graph_ && index >= 0 && SUCCEEDED(graph_->SelectDeviceByIndex(index)) &&
                      SUCCEEDED(graph_->GetDeviceType(&type)) && type == 1;
  if (!usable) {
    if (timer_) KillTimer(hwnd_, kTimerId);
    timer_ = false;
    SetWizardButtons(PSWIZB_BACK);
  } else {
    // Setting a timer with the same window and identifier replaces the running one, so choosing
    // devices repeatedly does not pile up timers. At 55 ms the timecode is refreshed about 18
    // times a second.
    timer_ = SetTimer(hwnd_, kTimerId, 55, nullptr) != 0;
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  }
  if (usable) graph_->RenderPreview();
  for (int id : kTransportButtons) Enable(id, usable);
  Enable(14151, usable);
  // Zero matches no button, so the first press on the new device is always carried out.
  lastButton_ = 0;
  selected_ = usable ? index : -1;
  return usable;
}

// Translates a button into a transport mode and sends it. Pressing the button already in effect
// does nothing. The call can hold the user-interface thread for 500 ms after each refused try.
void CPubDVTransmitDlg::Transport(int button) {
  if (button == lastButton_ || !graph_) return;
  LONG current = 0;
  graph_->GetTransportMode(&current);
  LONG mode = ED_MODE_STOP;
  switch (button) {
    case kPlay: mode = ED_MODE_PLAY; break;
    case kStop: mode = ED_MODE_STOP; break;
    case kPause: mode = ED_MODE_FREEZE; break;
    // The tape's present state decides between winding and fast picture search: from a stopped
    // tape Forward sends ED_MODE_FF, while during play it sends 5029. Rewind works the same way in
    // reverse.
    case kForward: mode = current == ED_MODE_STOP ? ED_MODE_FF : kModePlayFastestForward; break;
    case kRewind: mode = current == ED_MODE_STOP ? ED_MODE_REW : kModePlayFastestReverse; break;
    default: return;
  }
  // A refused mode is tried again, 500 ms apart, then given up silently.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (SUCCEEDED(graph_->SetTransportMode(mode))) break;
    Sleep(500);
  }
  for (int id : kTransportButtons)
    if (id != button) InvalidateRect(GetDlgItem(hwnd_, id), nullptr, FALSE);
  lastButton_ = button;
}

// Called on each timer tick. When there is no device, no reader or no timecode, the text stays
// empty and the field is cleared instead of showing an old value.
void CPubDVTransmitDlg::ShowTimecode() {
  std::u16string text;
  const auto* devices = graph_ ? &graph_->Devices() : nullptr;
  const LRESULT sel = SendDlgItemMessageW(hwnd_, 14126, CB_GETCURSEL, 0, 0);
  if (devices && sel >= 0 && static_cast<size_t>(sel) < devices->size()) {
    dshow::ComPtr<IAMTimecodeReader> reader;
    TIMECODE_SAMPLE sample{};
    if (SUCCEEDED((*devices)[sel].filter->QueryInterface(IID_IAMTimecodeReader, reader.OutVoid())) && reader &&
        SUCCEEDED(reader->GetTimecode(&sample))) {
      // The four bytes hold hours, minutes, seconds and frames as binary-coded decimal, so
      // printing them in hexadecimal gives the right digits: 0x01023015 becomes "01:02:30:15".
      // That is 11 characters, within the buffer of 16.
      const DWORD f = sample.timecode.dwFrames;
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%2.2x:%2.2x:%2.2x:%2.2x", (f >> 24) & 0xFF, (f >> 16) & 0xFF,
                    (f >> 8) & 0xFF, f & 0xFF);
      text = Utf8ToUtf16(buffer);
    }
  }
  SetItemText(14151, text);
}

// Runs on Next and on Back alike, through the base class. It stores the preroll and the device,
// then releases the device.
HRESULT CPubDVTransmitDlg::SavePage() {
  const std::string digits = Utf16ToUtf8(ItemText(14289, 32));
  int32_t preroll = 0;
  try {
    // Text without a leading number, or a number too large for int, throws and counts as 0. Digits
    // followed by other characters are read up to those characters.
    preroll = digits.empty() ? 0 : std::stoi(digits);
  } catch (...) {
    preroll = 0;
  }
  // Keeps the stored value within 0 to 20, the range LoadPage enforces too: "35" is saved as 20.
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
  // Must stay behind the reads above, since it destroys the graph that owns the device names.
  StopDevice();
  return 0;
}

// Ends timer, device watch and graph, in that order, so that no further tick or device message is
// requested for a graph being taken apart. Handles and flags are cleared on the way, which makes a
// second call, such as the destructor's after SavePage, do nothing.
void CPubDVTransmitDlg::StopDevice() {
  if (timer_ && hwnd_) KillTimer(hwnd_, kTimerId);
  timer_ = false;
  if (deviceNotify_) UnregisterDeviceNotification(deviceNotify_);
  deviceNotify_ = nullptr;
  selected_ = -1;
  if (!graph_) return;
  graph_->Stop();
  graph_->RemoveSource();
  graph_->Close();
  graph_.reset();
}

bool CPubDVTransmitDlg::OnCommand(int id, int code) {
  if (id == 14126 && code == CBN_SELCHANGE) {
    DeviceChosen();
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

bool CPubDVTransmitDlg::OnOtherMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg == WM_TIMER && wParam == kTimerId) {
    ShowTimecode();
    *result = TRUE;
    return true;
  }
  if (msg == kGraphEventMessage) {
    GraphEvents();
    *result = TRUE;
    return true;
  }
  if (msg == WM_DEVICECHANGE) {
    DeviceArrived(wParam, lParam);
    *result = TRUE;
    return true;
  }
  return false;
}
