/*
 * Runs the DV capture window around one QBDShowDVGraph that serves in turn for preview and for
 * capture. Proc() finds the object behind the window and passes messages on: buttons start or stop
 * a capture or move the tape, timers refresh timecode and status, and graph or device messages can
 * stop a capture or rebuild the preview. Starting a capture takes the preview down; stopping, or
 * failing to start, brings it back. path_ is the target that typing, browsing and numbering all
 * change, and overwriteConfirmed_ says whether it may replace a file. Create() has to come before
 * Start().
 */
#include "studio/authoring/dialogs/DvCaptureDialog.h"

#include <cstdio>
#include <iterator>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DeviceNotification.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/core/Path.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/shell/Coach.h"

namespace authoring {
namespace {

constexpr int kName = 12476, kBrowse = 12477, kStart = 12478, kStop = 12479, kStatus = 12490, kTimecode = 12497,
              kTimecodeLabel = 12498, kPlay = 12484, kPause = 12485, kStopTape = 12492, kFastForward = 12482,
              kRewind = 12483, kWindForward = 12481, kWindBack = 12480, kStepForward = 12486, kStepBack = 12488,
              kPlaceholder = 12489;
// The picture buttons and their bitmaps (four 24 x 24 images each).
constexpr struct {
  int id;
  int bitmap;
} kPictureButtons[] = {{kPlay, 12101}, {kPause, 12097}, {kStopTape, 12098}, {kFastForward, 12100}, {kRewind, 12099}};
// Everything that moves the tape, picture buttons included; BuildPreview() enables the whole set
// for a tape device and disables it otherwise.
constexpr int kTransportButtons[] = {kPlay,         kPause,        kStopTape,    kFastForward, kRewind,
                                     kWindForward,  kWindBack,     kStepForward, kStepBack};
// The mode every stop ends with; no deck knows it.
constexpr LONG kStopFinalMode = 4377;

// The callback is a function-local static, so it is constructed on first use and shared by all
// instances of the dialog.
std::function<void(const std::string&)>& Trace() {
  static std::function<void(const std::string&)> trace;
  return trace;
}

void Say(const std::string& line) {
  if (Trace()) Trace()(line);
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// ImageList_Add copies the pixels, so the strip can be deleted at once. If the bitmap does not
// load, the list is returned without images.
HIMAGELIST LoadButtonImages(int bitmap) {
  HIMAGELIST list = ImageList_Create(24, 24, ILC_COLOR24, 4, 0);
  HBITMAP strip = LoadBitmapW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(bitmap));
  if (list && strip) ImageList_Add(list, strip, nullptr);
  if (strip) DeleteObject(strip);
  return list;
}

}  // namespace

void CDVCaptureDlg::SetTrace(std::function<void(const std::string&)> trace) { Trace() = std::move(trace); }

std::u16string CDVCaptureDlg::StatusText(uint32_t elapsedMs, int32_t dropped) {
  char text[128];
  const char* plural = elapsedMs >= 2000 ? "s" : "";
  const unsigned seconds = elapsedMs / 1000, tenths = (elapsedMs % 1000) / 100;
  if (dropped >= 0)
    std::snprintf(text, sizeof text, "Captured %u.%u second%s (%d dropped).", seconds, tenths, plural, dropped);
  else
    std::snprintf(text, sizeof text, "Captured %u.%u second%s.", seconds, tenths, plural);
  return Utf8ToUtf16(text);
}

// Each BCD byte holds two decimal digits, so printing it as hex shows them unchanged: 0x01234510
// becomes "01:23:45:10".
std::u16string CDVCaptureDlg::TimecodeText(uint32_t bcd) {
  char text[32];
  std::snprintf(text, sizeof text, "%2.2x:%2.2x:%2.2x:%2.2x", (bcd >> 24) & 0xFF, (bcd >> 16) & 0xFF,
                (bcd >> 8) & 0xFF, bcd & 0xFF);
  return Utf8ToUtf16(text);
}

// Only a dot inside the file name starts an extension; one in a folder name is ignored. Trailing
// digits are stripped no further than the start of the name, so "D:/out/Tape12.avi" is offered to
// MakeUnique() as "D:/out/Tape.avi", and numbers do not pile up from one clip to the next.
std::u16string CDVCaptureDlg::NumberedPath(const std::u16string& path) {
  size_t nameStart = path.find_last_of(u"/\\");
  nameStart = nameStart == std::u16string::npos ? 0 : nameStart + 1;
  size_t dot = path.find_last_of(u'.');
  std::u16string base = path, ext = u".avi";
  if (dot != std::u16string::npos && dot >= nameStart) {
    base = path.substr(0, dot);
    ext = path.substr(dot);
  }
  while (base.size() > nameStart && base.back() >= u'0' && base.back() <= u'9') base.pop_back();
  CQBPathCString numbered((base + ext).c_str(), 0);
  numbered.MakeUnique(false);
  return numbered.GetString();
}

CDVCaptureDlg::CDVCaptureDlg(HWND filePage, int32_t value, HWND placeOver)
    : filePage_(filePage), value_(value), placeOver_(placeOver) {}

CDVCaptureDlg::~CDVCaptureDlg() {
  // The notification is cancelled while the window it is addressed to still exists. The IsWindow
  // test covers a parent that has already destroyed the dialog along with itself.
  if (deviceNotify_) UnregisterDeviceNotification(deviceNotify_);
  if (graph_) graph_->Close();
  if (dialog_ && IsWindow(dialog_)) DestroyWindow(dialog_);
}

HWND CDVCaptureDlg::Create(HWND parent) {
  // The object travels as the creation parameter; Proc() stores it on WM_INITDIALOG, so OnInit()
  // has already run when this call returns.
  dialog_ = CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kDvCaptureDialogId), parent, &Proc,
                               reinterpret_cast<LPARAM>(this));
  return dialog_;
}

// May be called again after a close. The device notification is registered just once, while the
// graph is made anew if Close() dropped it. With a null device the preview steps still run, but
// the caller gets E_POINTER.
HRESULT CDVCaptureDlg::Start(IBaseFilter* device, IBaseFilter* second) {
  if (!dialog_) return E_FAIL;
  device_ = device;
  second_ = second;
  if (QBCOACH::CQBCoach* coach = QBCOACH::GetCoach())
    for (int32_t message : {31, 32, 33, 34}) coach->ShowStandardMessage(message);
  if (!deviceNotify_) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = KSCATEGORY_CAPTURE;
    deviceNotify_ = RegisterDeviceNotificationW(dialog_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  BuildPreview();
  return device_ ? S_OK : E_POINTER;
}

void CDVCaptureDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  // buttons_ runs parallel to kPictureButtons; Transport() relies on the same index in both.
  for (size_t i = 0; i < std::size(kPictureButtons); ++i) {
    auto button = std::make_unique<TavishBitmapButton>(BMPBTN_HOVER | BMPBTN_LATCHED,
                                                       LoadButtonImages(kPictureButtons[i].bitmap));
    button->SetImages(0, 1, 2, 3);
    if (HWND item = GetDlgItem(dialog, kPictureButtons[i].id)) button->SubclassWindow(item);
    buttons_[i] = std::move(button);
  }
  // GetWindowRect gives screen coordinates, but a child window is positioned in its parent's
  // client area. With that area starting at (100, 50) on screen, a window at (300, 200) becomes
  // (200, 150). The rectangle is mapped as two points.
  if (placeOver_) {
    RECT r{};
    GetWindowRect(placeOver_, &r);
    if (HWND parent = GetParent(dialog)) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(dialog, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
  }
  tooltip_ = MakeDialogTooltips(dialog, {kName, kStop, kStart, kRewind, kFastForward, kPlay, kStopTape, kPause, 12475,
                                         12495, kBrowse});
  AppEnvironment* env = AppEnvironment::Get();
  std::u16string documents =
      env && env->folders ? std::u16string(env->folders->Get(AppFolders::kDocuments).GetString()) : u"";
  while (!documents.empty() && IsSeparator(documents.back())) documents.pop_back();
  path_ = NumberedPath(documents + u"/My Output/My Captured Clips/Capture.avi");
  ShowName();
}

bool CDVCaptureDlg::Running() const { return running_; }

// Puts the graph's video window where the placeholder sits, as a child of the placeholder's
// parent. It has to be repeated whenever the graph is rebuilt, since the new rendering brings its
// own video window. Without a graph or a video interface the placeholder stays as it is.
void CDVCaptureDlg::AttachVideo() {
  if (!graph_ || !graph_->Graph()) return;
  HWND placeholder = GetDlgItem(dialog_, kPlaceholder);
  dshow::ComPtr<IVideoWindow> video;
  if (FAILED(graph_->Graph()->QueryInterface(IID_IVideoWindow, video.OutVoid())) || !video) return;
  RECT r{};
  GetWindowRect(placeholder, &r);
  HWND owner = GetParent(placeholder);
  MapWindowPoints(nullptr, owner, reinterpret_cast<POINT*>(&r), 2);
  video->put_Owner(reinterpret_cast<OAHWND>(owner));
  // Two pixels less each way: a 320 x 240 placeholder gives a 318 x 238 picture.
  video->SetWindowPosition(r.left, r.top, r.right - r.left - 2, r.bottom - r.top - 2);
  ShowWindow(placeholder, SW_HIDE);
  video->put_Visible(TRUE);
}

void CDVCaptureDlg::BuildPreview() {
  // second_ is read only here, when the graph object is made; later rebuilds reuse that object
  // until Close() resets it.
  if (!graph_) graph_ = std::make_unique<QBDShowDVGraph>(second_.Get());
  graph_->SelectDevice(device_.Get());
  graph_->RenderPreview();
  int32_t width = 0, height = 0;
  graph_->GetVideoSize(&width, &height);
  // Preset to a value other than 1, so a query that leaves it untouched counts as "no tape" and
  // the transport and timecode controls stay off.
  int32_t type = 2;
  graph_->GetDeviceType(&type);
  const bool tape = type == 1;
  for (int id : {kTimecode, kTimecodeLabel}) {
    ShowWindow(GetDlgItem(dialog_, id), tape ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(dialog_, id), tape);
  }
  // Setting a timer id that is already running merely restarts it, so repeated rebuilds do not
  // stack timers.
  if (tape) SetTimer(dialog_, kTimecodeTimer, 55, nullptr);
  else KillTimer(dialog_, kTimecodeTimer);
  for (int id : kTransportButtons) EnableWindow(GetDlgItem(dialog_, id), tape);
  EnableWindow(GetDlgItem(dialog_, kStart), TRUE);
  EnableWindow(GetDlgItem(dialog_, kStop), FALSE);
  for (int id : {12495, 12496}) ShowWindow(GetDlgItem(dialog_, id), SW_HIDE);
  AttachVideo();
  // OnDeviceChange() consults this flag: only a preview that failed to run is rebuilt when a
  // device arrives.
  running_ = SUCCEEDED(graph_->Run());
  if (graph_->Graph()) {
    dshow::ComPtr<IMediaEventEx> events;
    // The graph posts kGraphEventMessage to the dialog when events are waiting, and
    // OnGraphEvents() then empties the queue.
    if (SUCCEEDED(graph_->Graph()->QueryInterface(IID_IMediaEventEx, events.OutVoid())) && events)
      events->SetNotifyWindow(reinterpret_cast<OAHWND>(dialog_), static_cast<LONG>(kGraphEventMessage), 0);
  }
}

void CDVCaptureDlg::ShowName() {
  const size_t slash = path_.find_last_of(u"/\\");
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path_.find_last_of(u'.');
  const std::u16string name = path_.substr(start, dot == std::u16string::npos || dot < start ? std::u16string::npos : dot - start);
  // Setting the text sends EN_CHANGE before the call returns. Without this flag OnCommand() would
  // take it for typing, and TakeTypedName() would clear the overwrite confirmation Browse() has
  // just stored.
  showingName_ = true;
  SetDlgItemTextW(dialog_, kName, name.c_str());
  showingName_ = false;
}

// Runs on every edit of the name field and swaps only the name, keeping folder and extension:
// "D:/out/Capture.avi" with "Beach" typed becomes "D:/out/Beach.avi". A refused name leaves path_
// at the last accepted one.
void CDVCaptureDlg::TakeTypedName() {
  WCHAR typed[MAX_PATH] = {};
  GetDlgItemTextW(dialog_, kName, typed, MAX_PATH);
  const std::u16string name = typed;
  // A name is a name: a separator would lead the capture into another folder.
  if (name.empty() || name.find_first_of(u"/\\") != std::u16string::npos || name == u"." || name == u"..") return;
  const size_t slash = path_.find_last_of(u"/\\");
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t dot = path_.find_last_of(u'.');
  const std::u16string ext = dot == std::u16string::npos || dot < start ? std::u16string() : path_.substr(dot);
  path_ = path_.substr(0, start) + name + ext;
  // The confirmation was given for the previous path and does not carry over to a new name.
  overwriteConfirmed_ = false;
}

void CDVCaptureDlg::Browse() {
  WCHAR path[MAX_PATH] = {};
  // One character less than the buffer, which starts zeroed, so the copy stays terminated; a
  // longer path is cut.
  path_.copy(path, MAX_PATH - 1);
  std::u16string filter = u"Audio/Video file";
  // The chooser expects pairs of null-terminated strings with an extra null at the end. The nulls
  // are pushed one by one because appending a literal stops at its first null.
  filter.push_back(0);
  filter += u"*.avi";
  filter.push_back(0);
  filter.push_back(0);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = u"So save it";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&ofn) || !path[0]) return;
  path_ = path;
  // The chooser asked before a file there is replaced.
  overwriteConfirmed_ = true;
  ShowName();
}

void CDVCaptureDlg::StartCapture() {
  if (capturing_ || !graph_) return;
  // A target that is there and was not confirmed in the chooser is kept: the
  // capture takes the next free name.
  if (GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES && !overwriteConfirmed_) {
    CQBPathCString numbered(path_.c_str(), 0);
    numbered.MakeUnique(false);
    path_ = numbered.GetString();
    ShowName();
  }
  // Removes the file whose replacement was confirmed. If nothing is there the call just fails, and
  // its result is ignored.
  DeleteFileW(path_.c_str());
  CreateParentFolder(path_.c_str());
  // The preview has to release the device before the capture graph can be built on it.
  graph_->Stop();
  graph_->RemoveSource();
  std::u16string lower = path_;
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (lower.find(u".avi") == std::u16string::npos) path_ += u".avi";
  HRESULT hr = graph_->BuildCaptureToFileGraph(path_.c_str());
  if (SUCCEEDED(hr)) {
    AttachVideo();
    hr = graph_->Pause();
    if (SUCCEEDED(hr)) {
      // Gives the paused graph half a second to get ready before data flows. The dialog's thread
      // is blocked meanwhile.
      Sleep(500);
      hr = graph_->Run();
    }
  }
  if (SUCCEEDED(hr)) {
    // Taken after Run(), so the wait above is not counted as captured time.
    startTick_ = GetTickCount();
    SetTimer(dialog_, kStatusTimer, 55, nullptr);
    capturing_ = true;
    // A confirmation is good for one capture; the next one on an existing name is numbered again.
    overwriteConfirmed_ = false;
    EnableWindow(GetDlgItem(dialog_, kStart), FALSE);
    EnableWindow(GetDlgItem(dialog_, kStop), TRUE);
    return;
  }
  // The capture could not be built or run, so the preview returns. Start and Stop keep their
  // state, as they are switched only on success.
  graph_->RemoveSource();
  graph_->RenderPreview();
  AttachVideo();
  running_ = SUCCEEDED(graph_->Run());
}

// Reached from the Stop button, from the graph's end events and from Close(). Without a capture it
// skips to the transport command at the end.
void CDVCaptureDlg::StopCapture() {
  if (capturing_ && graph_) {
    // Writes the final time and dropped count while the capture graph is still there to be asked.
    OnTimer(kStatusTimer);
    graph_->Stop();
    KillTimer(dialog_, kStatusTimer);
    capturing_ = false;
    Say("capture " + Utf16ToUtf8(path_));
    graph_->RemoveSource();
    graph_->RenderPreview();
    AttachVideo();
    running_ = SUCCEEDED(graph_->Run());
    EnableWindow(GetDlgItem(dialog_, kStart), TRUE);
    EnableWindow(GetDlgItem(dialog_, kStop), FALSE);
    // The finished clip now occupies its name, so the next target is picked right away.
    path_ = NumberedPath(path_);
    ShowName();
  }
  SetMode(kStopFinalMode);
}

void CDVCaptureDlg::SetMode(LONG mode) {
  Say("transport " + std::to_string(mode));
  if (graph_) graph_->SetTransportMode(mode);
}

void CDVCaptureDlg::Transport(int id) {
  LONG mode = 0;
  switch (id) {
    case kPlay: mode = ED_MODE_PLAY; break;
    case kPause: mode = ED_MODE_FREEZE; break;
    case kStopTape: mode = ED_MODE_STOP; break;
    case kWindForward: mode = ED_MODE_FF; break;
    case kWindBack: mode = ED_MODE_REW; break;
    case kStepForward: mode = ED_MODE_STEP_FWD; break;
    case kStepBack: mode = ED_MODE_STEP_REV; break;
    case kFastForward:
    case kRewind: {
      // A second press of the same fast button is ignored; the other buttons send their mode again
      // each time.
      if (lastTransport_ == id) return;
      // A stopped tape is wound, a moving one is played at its fastest speed so the picture stays
      // visible. Fast forward thus sends ED_MODE_FF from stop and ED_MODE_PLAY_FASTEST_FWD during
      // play. If the mode cannot be read, the preset makes it count as stopped.
      LONG current = ED_MODE_STOP;
      if (graph_) graph_->GetTransportMode(&current);
      const bool stopped = current == ED_MODE_STOP;
      mode = id == kFastForward ? (stopped ? ED_MODE_FF : ED_MODE_PLAY_FASTEST_FWD)
                                : (stopped ? ED_MODE_REW : ED_MODE_PLAY_FASTEST_REV);
      break;
    }
    default: return;
  }
  SetMode(mode);
  lastTransport_ = id;
  // The other picture buttons lose their pressed look.
  for (size_t i = 0; i < std::size(kPictureButtons); ++i)
    if (kPictureButtons[i].id != id && buttons_[i]) buttons_[i]->SetForcedState(-1);
}

void CDVCaptureDlg::OnTimer(UINT_PTR id) {
  if (id == kTimecodeTimer) {
    // Stays empty if the device has no timecode reader or the read fails, which blanks the field
    // instead of leaving an old value.
    std::u16string text;
    dshow::ComPtr<IAMTimecodeReader> reader;
    TIMECODE_SAMPLE sample{};
    if (device_ && SUCCEEDED(device_->QueryInterface(IID_IAMTimecodeReader, reader.OutVoid())) && reader &&
        SUCCEEDED(reader->GetTimecode(&sample)))
      text = TimecodeText(sample.timecode.dwFrames);
    SetDlgItemTextW(dialog_, kTimecode, text.c_str());
  } else if (id == kStatusTimer && graph_) {
    QBDShowDVGraph::DroppedFramesRecord record;
    LONG dropped = 0, delivered = 0;
    const bool counted = SUCCEEDED(graph_->GetDroppedFrames(&record, &dropped, &delivered));
    // The unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFF00 to 0x00000100
    // is 0x200, or 512 ms. Passing -1 leaves out the dropped count.
    SetDlgItemTextW(dialog_, kStatus, StatusText(GetTickCount() - startTick_, counted ? dropped : -1).c_str());
  }
}

void CDVCaptureDlg::OnGraphEvents() {
  if (!graph_ || !graph_->Graph()) return;
  dshow::ComPtr<IMediaEventEx> events;
  if (FAILED(graph_->Graph()->QueryInterface(IID_IMediaEventEx, events.OutVoid())) || !events) return;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // One message may stand for several events, so the queue is read until it is empty; the zero
  // timeout keeps the call from waiting.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE || code == EC_USERABORT) {
      // Posted as a Stop click rather than called, because StopCapture() rebuilds the graph whose
      // events are being read here.
      PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(kStop, BN_CLICKED), 0);
    } else if (code == EC_DEVICE_LOST && p2 == 0) {
      KillTimer(dialog_, kTimecodeTimer);
      KillTimer(dialog_, kStatusTimer);
      graph_->Stop();
      running_ = false;
      dshow::ComPtr<IVideoWindow> video;
      if (SUCCEEDED(graph_->Graph()->QueryInterface(IID_IVideoWindow, video.OutVoid())) && video) {
        // The old video window is hidden and detached from the dialog before BuildPreview()
        // attaches a new one.
        video->put_Visible(FALSE);
        video->put_Owner(0);
      }
      BuildPreview();
      // The graph has just been rebuilt, so the loop does not go on with the old event interface.
      return;
    }
  }
}

void CDVCaptureDlg::OnDeviceChange(WPARAM event, LPARAM data) {
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  // The class GUID is compared last, since that field exists only in broadcasts of the interface
  // type.
  if (event != DBT_DEVICEARRIVAL || !broadcast || broadcast->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      broadcast->dbcc_classguid != KSCATEGORY_CAPTURE)
    return;
  if (!Running()) BuildPreview();
}

void CDVCaptureDlg::Close(int) {
  // Comes first so that the clip is finished while graph and timers still exist. The preview this
  // brings back is torn down again just below.
  if (capturing_) StopCapture();
  for (UINT_PTR timer : {kTimecodeTimer, kSpareTimer, kStatusTimer}) KillTimer(dialog_, timer);
  if (graph_) graph_->Close();
  graph_.reset();
  running_ = false;
  ShowWindow(dialog_, SW_HIDE);
  // The callback runs last, when the window is hidden and the graph is gone; no member is used
  // after it. The window itself is kept for another Start().
  if (closed_) closed_();
}

void CDVCaptureDlg::OnCommand(int id, int code) {
  if (id == kName) {
    if (code == EN_CHANGE && !showingName_) TakeTypedName();
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kStart: StartCapture(); return;
    case kStop: StopCapture(); return;
    case kBrowse: Browse(); return;
    case IDOK:
    case IDCANCEL: Close(id); return;
    // Transport() ignores ids it does not know, so other controls may end up here.
    default: Transport(id); return;
  }
}

INT_PTR CDVCaptureDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG has stored the object, hence the tests
  // below.
  auto* self = reinterpret_cast<CDVCaptureDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CDVCaptureDlg*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      if (self) self->OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_TIMER:
      if (self) self->OnTimer(wParam);
      return TRUE;
    case kGraphEventMessage:
      if (self) self->OnGraphEvents();
      return TRUE;
    case WM_DEVICECHANGE:
      if (self) self->OnDeviceChange(wParam, lParam);
      return TRUE;
    case WM_CLOSE:
      if (self) self->Close(IDCANCEL);
      return TRUE;
    case WM_CTLCOLORSTATIC: return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
