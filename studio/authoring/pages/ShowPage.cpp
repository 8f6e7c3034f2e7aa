/*
 * Runs the controls used during a show: transport buttons, prompter speed, clock, three camera
 * columns and live streaming. The settings groups and the show's property set are the shared
 * state: handlers write to them, and change notifications carry the values back to the controls. A
 * notification may arrive on another thread, in which case the work is posted to the page's window
 * as a private message. OnInit has to run before the controls work, since it fetches the groups;
 * SetShow attaches the show whose scroll speed is followed.
 */
#include "studio/authoring/pages/ShowPage.h"

#include <algorithm>
#include <string>

#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/thumbnails/IconCacheInterface.h"
#include "studio/core/ClassRegistry.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/controls/BitmapButton.h"
#include "studio/shell/controls/ShowClock.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/show/ShowPaths.h"

namespace authoring {
namespace {

// The code computes ids from the first column's. Frames and pictures step by two (pictures 13846,
// 13848, 13850), cut and transition buttons by one (13853 to 13855, 13856 to 13858), so
// renumbering the dialog must keep both patterns.
enum Control : int {
  kIdcPause = 12173, kIdcAdvance = 12174, kIdcNext = 12175, kIdcEndLast = 12177, kIdcEndOverlay = 12179,
  kIdcClock = 12218, kIdcSpeedBar = 12286, kIdcSpeedText = 12352, kIdcSwitcher = 13916, kIdcLiveMode = 13980,
  kIdcLiveStatus = 13981, kIdcLiveStartStop = 13982, kIdcLiveEnable = 13983, kIdcLiveSetup = 13986,
  kIdcCut1 = 13853, kIdcTransition1 = 13856, kIdcPicture1 = 13846, kIdcFrame1 = 13845, kIdcLiveLight = 13046,
  kIdcSpeedLabel = 12219,
};
constexpr UINT kPlaceholder1 = 13347;
constexpr int kPictureWidth = 84, kPictureHeight = 64, kPictureMargin = 2;
constexpr int kLightCells = 5;
const char16_t* const kCutEffect = u"\\Effects\\Cut.tfx";
const char16_t* const kDissolveEffect = u"\\Effects\\Dissolve.tfx";
constexpr int32_t kSpeedMin = 1;
constexpr int32_t kSpeedMax = 20;
constexpr UINT_PTR kPausedAdvanceTimer = 1;
constexpr UINT kPausedAdvanceMs = 200;

// The atom is looked up once, at the first call. Initialisation of a local static is thread-safe,
// which matters because property notifications can reach this from another thread.
const QBAtom& ScrollSpeedAtom() {
  static const QBAtom atom = AtomFromName("ScrollSpeed");
  return atom;
}

int32_t ReadOr(IQBPropertySet* set, const char* key, int32_t fallback) {
  // A missing group and a missing value both give the fallback, so callers need not check whether
  // the settings were found.
  if (!set) return fallback;
  return shell::ReadInt(set, key).value_or(fallback);
}

// A thumbnail cache by class id, or null.
IQBIconCache* MakeIconCache() {
  IUnknown* made = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBIconCache, IID_IUnknown, reinterpret_cast<void**>(&made))) || !made)
    return nullptr;
  // The cast adds no reference: on success the one from creation passes to the caller, who must
  // release it, and an object without the interface is released here.
  auto* cache = dynamic_cast<IQBIconCache*>(made);
  if (!cache) made->Release();
  return cache;
}

// Each step runs only when the one before it succeeded, so a missing module, name or resource ends
// in null. The locked bytes belong to the loaded module and are not freed.
Gdiplus::Bitmap* LoadPackImage(const WCHAR* name) {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack ? FindResourceW(pack, name, u"Images") : nullptr;
  HGLOBAL data = found ? LoadResource(pack, found) : nullptr;
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // The rectangle is passed as two points, which turns both corners from screen into parent
  // coordinates, the ones SetWindowPos takes for a child.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// The constructing thread is remembered as the UI thread, and OnPropertyChanged compares against
// it. The page must therefore be constructed on the thread that runs its window.
CTabDlgShow::CTabDlgShow() : ShowPageBase(12011), uiThread_(std::this_thread::get_id()) {}

CTabDlgShow::~CTabDlgShow() {
  // Detaches from the show first, while the members a notification would touch still exist.
  SetShow(nullptr);
  cameraButtons_ = {};
  liveLight_.reset();
  tooltip_.reset();
  for (HBITMAP& b : placeholders_)
    if (b) DeleteObject(b), b = nullptr;
  if (iconCache_) iconCache_->Release();
  if (application_) {
    application_->RemoveNotification(this, 0, 0);
    application_->Release();
  }
  if (controller_) controller_->Release();
}

// Returns the new speed, or 0 for no change, which is free to mean that because the lowest speed
// is 1. A step right from 19 gives 20 and from 20 gives 0; a thumb dragged to 25 gives 20. The
// end-of-scroll code also gives 0.
int32_t CTabDlgShow::ScrollTarget(int code, int32_t p, int32_t tracked) {
  switch (code) {
    case SB_LINELEFT:
    case SB_PAGELEFT: return p <= kSpeedMin ? 0 : p - 1;
    case SB_LINERIGHT:
    case SB_PAGERIGHT: return p >= kSpeedMax ? 0 : p + 1;
    case SB_THUMBTRACK: return std::clamp(tracked, kSpeedMin, kSpeedMax);
    default: return 0;
  }
}

UINT CTabDlgShow::StartStopCaption(int32_t mode, int32_t status) {
  const bool broadcast = mode == 2;
  const UINT idle = broadcast ? 12967 : 12965, streaming = broadcast ? 12988 : 12966;
  if (status == 2) return streaming;
  // Status 4 splits by mode the same way OnLiveStartStop does. In modes 0 and 1 a click then
  // disconnects, so the text for a running stream shows; in mode 2 the click turns the streaming
  // setting on, so the idle text stays.
  if (status == 4) return broadcast ? 12967 : streaming;
  return idle;
}

void CTabDlgShow::MakeGrey(Pixels* image) {
  if (image->bytesPerPixel != 3 && image->bytesPerPixel != 4) return;
  const size_t step = static_cast<size_t>(image->bytesPerPixel);
  for (size_t at = 0; at + 2 < image->bytes.size(); at += step) {
    uint8_t* p = &image->bytes[at];
    // The weights add up to 1 and apply to the three bytes in memory order: 100, 200, 50 gives 30
    // + 118 + 5.5, stored as 153. A fourth byte is left alone.
    const double grey = 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
    p[0] = p[1] = p[2] = static_cast<uint8_t>(std::min(255.0, grey));
  }
}

void CTabDlgShow::Brighten(Pixels* image, int32_t amount) {
  if (image->bytesPerPixel != 3 && image->bytesPerPixel != 4) return;
  const size_t step = static_cast<size_t>(image->bytesPerPixel);
  for (size_t at = 0; at + 2 < image->bytes.size(); at += step)
    for (size_t c = 0; c < 3; ++c) {
      uint8_t& v = image->bytes[at + c];
      // The sum is formed as an int and clamped before it is narrowed, so 240 + 25 becomes 255
      // instead of wrapping round to 9.
      v = static_cast<uint8_t>(std::clamp(v + amount, 0, 255));
    }
}

// Builds the four button cells side by side: the picture, the picture moved 2 right and 2 down, a
// brightened one and a brightened grey one. Each cell is w + 2 wide and h + 2 high to leave room
// for the move. A 32 x 24 picture gives a strip of 136 x 26 with cells at 0, 34, 68 and 102, and
// the second picture starts at 36.
CTabDlgShow::Pixels CTabDlgShow::CameraButtonStrip(const Pixels& picture) {
  const int32_t w = picture.width, h = picture.height, bpp = picture.bytesPerPixel;
  Pixels strip;
  strip.width = 4 * w + 8;
  strip.height = h + 2;
  strip.bytesPerPixel = bpp;
  strip.bytes.assign(static_cast<size_t>(strip.width) * static_cast<size_t>(strip.height) * static_cast<size_t>(bpp), 0);
  // Makes the border pixels around the pictures opaque black, where zeroed fourth bytes would
  // leave them transparent.
  if (bpp == 4)
    for (size_t at = 3; at < strip.bytes.size(); at += 4) strip.bytes[at] = 255;
  // A picture with fewer bytes than its size calls for would be read past its end by the copies
  // below, so the blank strip is returned instead.
  if (w <= 0 || h <= 0 || picture.bytes.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp))
    return strip;
  // 0.2 x 128, as the button's brightened cells have it.
  constexpr int32_t kBrighter = 25;
  Pixels bright = picture, grey = picture;
  Brighten(&bright, kBrighter);
  MakeGrey(&grey);
  Brighten(&grey, kBrighter);
  const auto put = [&](const Pixels& from, int32_t x, int32_t y) {
    // Rows are taken as packed, without padding at their ends. Offsets are counted in pixels and
    // multiplied by the pixel size last.
    for (int32_t row = 0; row < h; ++row)
      std::copy_n(&from.bytes[static_cast<size_t>(row) * static_cast<size_t>(w * bpp)], static_cast<size_t>(w * bpp),
                  &strip.bytes[(static_cast<size_t>(row + y) * static_cast<size_t>(strip.width) + static_cast<size_t>(x)) *
                               static_cast<size_t>(bpp)]);
  };
  put(picture, 0, 0);
  put(picture, w + 4, 2);
  put(bright, 2 * w + 4, 0);
  put(grey, 3 * (w + 2), 0);
  return strip;
}

// Returns false without touching the buttons when there is no cache, no controller or no
// thumbnail, so they keep the images they had.
bool CTabDlgShow::SetCameraButtonImages(int first, const std::u16string& effect) {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (!iconCache_ || !ctrl) return false;
  const std::u16string path = showpaths::Resolve(effect, ctrl->ApplicationFolder());
  HBITMAP thumbnail = nullptr;
  if (FAILED(iconCache_->RequestIcon(path.c_str(), &thumbnail, nullptr, 0, 64, 48, 0, 1, 0, -1.0)) || !thumbnail)
    return false;
  std::unique_ptr<Gdiplus::Bitmap> full(Gdiplus::Bitmap::FromHBITMAP(thumbnail));
  DeleteObject(thumbnail);
  return full && ApplyCameraButtonImages(first, *full);
}

bool CTabDlgShow::ApplyCameraButtonImages(int first, const Gdiplus::Bitmap& thumbnail) {
  const Gdiplus::Bitmap* full = &thumbnail;
  // Halving a side of 1 would give 0, so pictures this small are refused.
  if (full->GetWidth() < 2 || full->GetHeight() < 2) return false;
  // Halved; the bitmaps here are stored top-down, so nothing is flipped.
  std::unique_ptr<Gdiplus::Bitmap> half(full->GetThumbnailImage(full->GetWidth() / 2, full->GetHeight() / 2));
  Gdiplus::BitmapData data;
  if (!half || half->LockBits(nullptr, Gdiplus::ImageLockModeRead, Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok)
    return false;
  Pixels picture;
  picture.width = static_cast<int32_t>(data.Width);
  picture.height = static_cast<int32_t>(data.Height);
  picture.bytes.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
  // Copied row by row because a locked 24-bit row may be padded to a multiple of four bytes: 33
  // pixels need 99 bytes but take 100. The strip code expects packed rows.
  for (int32_t row = 0; row < picture.height; ++row)
    std::copy_n(static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(row) * data.Stride,
                static_cast<size_t>(picture.width) * 3, &picture.bytes[static_cast<size_t>(row * picture.width) * 3]);
  half->UnlockBits(&data);
  const Pixels strip = CameraButtonStrip(picture);
  for (int i = 0; i < 3; ++i) {
    // The cut buttons are entries 0 to 2 and the transition buttons 3 to 5. Any first id other
    // than the first cut button's selects the transition row.
    TavishBitmapButton* button = cameraButtons_[static_cast<size_t>(first == kIdcCut1 ? i : 3 + i)].get();
    if (!button) continue;
    button->SetImageStrip(new Gdiplus::Bitmap(strip.width, strip.height, strip.width * 3, Gdiplus::PixelFormat24bppRGB,
                                              strip.bytes.data()),
                          4);
    button->SetImages(0, 1, 2, 3);
    if (button->m_hWnd) InvalidateRect(button->m_hWnd, nullptr, TRUE);
  }
  return true;
}

void CTabDlgShow::TakeDefaultEffect() {
  // The dissolve stands when the setting is missing or empty. Only the transition row follows the
  // setting; the cut row gets its picture once, in OnInit.
  std::u16string effect = kDissolveEffect;
  if (application_)
    if (auto stored = shell::ReadString(application_, "DefaultEffect", 0, 259); stored && !stored->empty()) effect = *stored;
  SetCameraButtonImages(kIdcTransition1, effect);
}

void CTabDlgShow::LayOutCameraColumns() {
  HWND page = Window();
  RECT client{};
  GetClientRect(page, &client);
  HWND frame0 = GetDlgItem(page, kIdcFrame1);
  if (!frame0) return;
  const RECT f0 = ChildRect(page, frame0);
  const int width = f0.right - f0.left;
  // One third of the free width is the gap between columns, half a gap at either edge.
  const int gap = std::max(0, static_cast<int>(client.right - client.left) - 3 * width) / 3;
  // With a client width of 400 and frames 100 wide the gap is 33, and left comes to 16, 149 and
  // 282. Without free width the gap is 0 and the columns start edge to edge.
  for (int column = 0; column < 3; ++column) {
    const int left = gap / 2 + column * (width + gap);
    for (int id : {kIdcFrame1 + 2 * column, kIdcPicture1 + 2 * column, kIdcCut1 + column, kIdcTransition1 + column}) {
      HWND item = GetDlgItem(page, id);
      if (!item) continue;
      const RECT r = ChildRect(page, item);
      // Offsets within the column follow the first column's.
      HWND model = GetDlgItem(page, id - (id >= kIdcCut1 ? column : 2 * column));
      const RECT m = ChildRect(page, model);
      SetWindowPos(item, nullptr, left + (m.left - f0.left), r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

// Puts the stock pictures back into the three picture controls. The bitmaps stay the page's own
// and are deleted in its destructor, after their last use here.
void CTabDlgShow::ShowPlaceholders() {
  HWND page = Window();
  for (int i = 0; i < 3; ++i)
    if (HWND picture = GetDlgItem(page, kIdcPicture1 + 2 * i)) {
      SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(placeholders_[static_cast<size_t>(i)]));
      InvalidateRect(picture, nullptr, TRUE);
    }
}

// The settings groups come first because the clock, the switcher box and the live controls all
// read them. The camera buttons must exist before their images are set, and the streamer before
// the live controls ask it for a status text.
void CTabDlgShow::OnInit() {
  HWND page = Window();
  iconCache_ = MakeIconCache();
  if (IQBPropertySet* root = shell::GetSettingsRoot()) {
    application_ = shell::GetOrMakeGroup(root, "Application");
    controller_ = shell::GetOrMakeGroup(root, "Controller");
    root->Release();
  }
  if (HWND clock = GetDlgItem(page, kIdcClock)) {
    clock_ = std::make_unique<CQBClock>(clock);
    clock_->SetTime(0);
    clock_->SetMode(0);
    clock_->ResetTime();
    TakeClockSettings();
  }
  // The camera columns: placeholders, pictures of 84 x 64 centred in their frames, the six buttons.
  for (int i = 0; i < 3; ++i) {
    placeholders_[static_cast<size_t>(i)] = static_cast<HBITMAP>(
        LoadImageW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kPlaceholder1 + static_cast<UINT>(i)),
                   IMAGE_BITMAP, 0, 0, 0));
    HWND frame = GetDlgItem(page, kIdcFrame1 + 2 * i), picture = GetDlgItem(page, kIdcPicture1 + 2 * i);
    if (frame && picture) {
      const RECT f = ChildRect(page, frame);
      // The picture shrinks when its frame is too small for it. In a frame of 100 x 80 it keeps 84
      // x 64 and sits 8 pixels in from the left and the top.
      const int w = std::min<int>(kPictureWidth, f.right - f.left - 2 * kPictureMargin),
                h = std::min<int>(kPictureHeight, f.bottom - f.top - 2 * kPictureMargin);
      SetWindowPos(picture, nullptr, f.left + (f.right - f.left - w) / 2, f.top + (f.bottom - f.top - h) / 2, w, h,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  for (size_t i = 0; i < cameraButtons_.size(); ++i) {
    cameraButtons_[i] = std::make_unique<TavishBitmapButton>(BMPBTN_HOVER | BMPBTN_IMAGESTRIP);
    const int id = i < 3 ? kIdcCut1 + static_cast<int>(i) : kIdcTransition1 + static_cast<int>(i) - 3;
    if (HWND item = GetDlgItem(page, id)) cameraButtons_[i]->SubclassWindow(item);
  }
  SetCameraButtonImages(kIdcCut1, kCutEffect);
  LayOutCameraColumns();
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, kSpeedMin, kSpeedMax, 0, speed_, 0};
  SetScrollInfo(GetDlgItem(page, kIdcSpeedBar), SB_CTL, &si, TRUE);
  SetText(kIdcSpeedText, Utf8ToUtf16(std::to_string(speed_)));
  SetModeCaption(0);
  CheckDlgButton(page, kIdcSwitcher, ReadOr(controller_, "EnableSwitcher", 0) ? BST_CHECKED : BST_UNCHECKED);
  // Show mode starts off, so all six camera buttons are disabled while the switcher box can be
  // used.
  EnableCameraButtons(0);
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller())
    ctrl->CreateInputMonitors(GetDlgItem(page, kIdcFrame1), GetDlgItem(page, kIdcFrame1 + 2),
                              GetDlgItem(page, kIdcFrame1 + 4));
  // Registered before the default effect is read, so a change that comes in between is still
  // reported.
  if (application_) application_->AddNotification(this, 0, 0, 0);
  TakeDefaultEffect();
  ShowPlaceholders();

  SendDlgItemMessageW(page, kIdcLiveMode, CB_RESETCONTENT, 0, 0);
  // The stored mode is the index in this list, so the order of the three texts must not change.
  for (UINT id : {12759u, 12723u, 12724u})
    SendDlgItemMessageW(page, kIdcLiveMode, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(id).c_str()));
  const int32_t mode = std::clamp(ReadOr(application_, "LiveStreamingOn", 2), 0, 2);
  SendDlgItemMessageW(page, kIdcLiveMode, CB_SETCURSEL, static_cast<WPARAM>(mode), 0);
  CheckDlgButton(page, kIdcLiveEnable,
                 ReadOr(application_, "EnableLiveStreaming", 0) ? BST_CHECKED : BST_UNCHECKED);
  // The status light: a latched strip button of five cells, one a status.
  liveLight_ = std::make_unique<TavishBitmapButton>(BMPBTN_LATCHED | BMPBTN_IMAGESTRIP);
  if (Gdiplus::Bitmap* cells = LoadPackImage(u"StreamingLite")) liveLight_->SetImageStrip(cells, kLightCells);
  liveLight_->SetImages(0, 1, 2, 3, 4);
  liveLight_->SetForcedState(0);
  if (HWND light = GetDlgItem(page, kIdcLiveLight)) liveLight_->SubclassWindow(light);
  // The streamer the live controls work on; made here when the controller has none yet.
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller(); ctrl && !ctrl->GetLiveStreamer())
    ctrl->CreateLiveStreamer(nullptr);
  int32_t status = ReadOr(application_, "LiveStatus", 0);
  // The light has no cell for status 6, which shares cell 3. OnPropertyChanged maps it the same
  // way.
  liveStatus_ = status == 6 ? 3 : status;
  RefreshLiveControls();
  CreateTooltip();
}

void CTabDlgShow::CreateTooltip() {
  tooltip_ = MakeDialogTooltips(Window(), {kIdcPause, kIdcAdvance, kIdcNext, kIdcSpeedBar, kIdcSpeedLabel, 12220,
                                           kIdcEndLast, 12212, kIdcLiveLight, 13049, kIdcCut1, kIdcCut1 + 1,
                                           kIdcCut1 + 2, kIdcTransition1, kIdcTransition1 + 1, kIdcTransition1 + 2,
                                           kIdcPicture1, kIdcPicture1 + 2, kIdcPicture1 + 4});
}

// Returning false leaves a message to the default handling. The kMsg cases are the private
// messages OnPropertyChanged posts when it cannot, or should not, do the work at once.
bool CTabDlgShow::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wParam) == CBN_SELCHANGE && LOWORD(wParam) == kIdcLiveMode) {
        OnLiveMode();
      } else if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == STN_CLICKED) {
        OnCommand(LOWORD(wParam));
      } else {
        return false;
      }
      *result = 0;
      return true;
    case WM_HSCROLL: {
      HWND bar = GetDlgItem(Window(), kIdcSpeedBar);
      if (reinterpret_cast<HWND>(lParam) != bar) return false;
      const int code = LOWORD(wParam);
      const int32_t target = ScrollTarget(code, GetScrollPos(bar, SB_CTL), static_cast<int16_t>(HIWORD(wParam)));
      // Only the show's property is written; the bar and the text move when the notification comes
      // back.
      if (target) SetScrollSpeed(target);
      // The timeline is rebuilt once, when the scrolling ends, not at every step of a drag.
      if (code == SB_ENDSCROLL) shell::GetControllerCalls().RebuildTimeline();
      *result = 0;
      return true;
    }
    case kMsgLiveRefresh:
      RefreshLiveControls();
      *result = 0;
      return true;
    case kMsgSpeedChanged:
      TakeScrollSpeed();
      *result = 0;
      return true;
    case kMsgClockSettings:
      TakeClockSettings();
      *result = 0;
      return true;
    case kMsgDefaultEffect:
      TakeDefaultEffect();
      *result = 0;
      return true;
    case WM_NOTIFY: return AnswerTooltipNotify(tooltip_.get(), lParam, result);
    case WM_TIMER:
      if (wParam != kPausedAdvanceTimer) return false;
      // Win32 timers repeat, so this one is stopped at its first tick to give a single advance.
      // Clearing the flag lets the next paused camera switch start it again.
      KillTimer(Window(), kPausedAdvanceTimer);
      paused200msPending_ = false;
      if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->AdvanceToNextAction();
      *result = 0;
      return true;
    case WM_DESTROY:
      // The timer, the input monitors and the settings notification are stopped while the window
      // still exists. The message itself goes on to the default handling.
      KillTimer(Window(), kPausedAdvanceTimer);
      StopSwitcher();
      if (application_) application_->RemoveNotification(this, 0, 0);
      return false;
    default: return false;
  }
}

void CTabDlgShow::OnCommand(int id) {
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  CQBTavCtrl* ctrl = calls.Controller();
  switch (id) {
    case kIdcPause:
      if (shell::CTavishView* view = shell::CTavishView::Instance()) view->SetRunState(view->Running() ? 0 : 1);
      calls.TogglePause();
      break;
    case kIdcAdvance:
      if (ctrl) ctrl->AdvanceByAmount();
      break;
    case kIdcNext:
      if (ctrl) ctrl->AdvanceToNextAction();
      break;
    case kIdcEndLast: calls.FinishLastEffect(); break;
    case kIdcEndOverlay: calls.FinishOverlayEffect(); break;
    case kIdcSwitcher: {
      const bool on = IsDlgButtonChecked(Window(), kIdcSwitcher) == BST_CHECKED;
      // Written before StartSwitcher is called, because that reads the setting back and returns at
      // once while it is 0.
      if (controller_) shell::WriteInt(controller_, "EnableSwitcher", on ? 1 : 0);
      if (on) {
        StartSwitcher();
      } else {
        StopSwitcher();
        ShowPlaceholders();
        // Cleared after the monitors are detached, since StartSwitcher gave the controller this
        // mask's address. With the mask empty the next line disables all camera buttons.
        cameraMask_ = 0;
        EnableCameraButtons(showMode_ ? 1 : 0);
      }
      break;
    }
    case kIdcLiveEnable: OnLiveEnable(); break;
    case kIdcLiveStartStop: OnLiveStartStop(); break;
    case kIdcLiveSetup:
      // The view's live output command (refused while the output is on the second monitor).
      if (shell::CTavishView* view = shell::CTavishView::Instance()) view->OnCommand(13054);
      break;
    default:
      // Turns ids into cameras 1 to 3: picture 13848 gives (13848 - 13846) / 2 + 1 = 2. Cut
      // buttons pass mode 1 and transition buttons mode 0; a click on a picture passes 1, or 2
      // with Ctrl held.
      if (id >= kIdcCut1 && id < kIdcCut1 + 3) SwitchToCamera(id - kIdcCut1 + 1, 1);
      else if (id >= kIdcTransition1 && id < kIdcTransition1 + 3) SwitchToCamera(id - kIdcTransition1 + 1, 0);
      else if (id == kIdcPicture1 || id == kIdcPicture1 + 2 || id == kIdcPicture1 + 4)
        SwitchToCamera((id - kIdcPicture1) / 2 + 1, (GetKeyState(VK_CONTROL) & 0x8000) ? 2 : 1);
      break;
  }
}

bool CTabDlgShow::CameraAvailable(int32_t camera) const {
  // Camera n is bit n - 1 of the mask, so a mask of 5 stands for cameras 1 and 3. Show mode and
  // the switcher setting must both be on as well.
  return showMode_ && ReadOr(controller_, "EnableSwitcher", 0) != 0 && (cameraMask_ & (1 << (camera - 1))) != 0;
}

void CTabDlgShow::SwitchToCamera(int32_t camera, int32_t mode) {
  if (!CameraAvailable(camera)) return;
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (!ctrl) return;
  const std::u16string file = u"Camera" + Utf8ToUtf16(std::to_string(camera)) + u".bmp";
  // The position carries the kind of switch as a negative marker: -5001 for mode 1, -5002 for mode
  // 2 and -5000 otherwise.
  const float position = mode == 1 ? -5001.0f : mode == 2 ? -5002.0f : -5000.0f;
  CQBAction* action = nullptr;
  ctrl->AddFileAtPosition(file.c_str(), &action, 0, position, 1, -1);
  // While paused the switch takes effect through one advance, a moment later.
  if (shell::GetControllerCalls().IsNotPaused() == 0 && !paused200msPending_) {
    // The flag keeps a second switch within the 200 ms from restarting the timer, so both share
    // one advance.
    paused200msPending_ = true;
    SetTimer(Window(), kPausedAdvanceTimer, kPausedAdvanceMs, nullptr);
  }
}

void CTabDlgShow::EnableCameraButtons(int32_t showMode) {
  // Stored before the window check, so the mode is kept even without a window, and before the
  // loop, because CameraAvailable reads it. The switcher box is locked while show mode is on.
  showMode_ = showMode != 0;
  HWND page = Window();
  if (!page) return;
  EnableWindow(GetDlgItem(page, kIdcSwitcher), !showMode_);
  for (int32_t camera = 1; camera <= 3; ++camera) {
    const bool on = CameraAvailable(camera);
    EnableWindow(GetDlgItem(page, kIdcCut1 + camera - 1), on);
    EnableWindow(GetDlgItem(page, kIdcTransition1 + camera - 1), on);
  }
}

void CTabDlgShow::StartSwitcher() {
  if (switcher_ || ReadOr(controller_, "EnableSwitcher", 0) == 0) return;
  switcher_ = true;
  ShowPlaceholders();
  // The mask's bits come from the controller through this address; the code here only clears them.
  // StopSwitcher therefore has to run before the page goes away, which WM_DESTROY sees to.
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->AttachInputMonitors(&cameraMask_);
  EnableCameraButtons(showMode_ ? 1 : 0);
}

void CTabDlgShow::StopSwitcher() {
  if (!switcher_) return;
  if (CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller()) ctrl->DetachInputMonitors();
  switcher_ = false;
}

void CTabDlgShow::SetShow(IQBPropertySet* set) {
  // The new reference is taken before the old one is released, so passing the set already held
  // cannot destroy it. Null just detaches.
  if (set) set->AddRef();
  if (show_) {
    show_->RemoveNotification(this, ScrollSpeedAtom(), 0);
    show_->Release();
  }
  show_ = set;
  if (!show_) return;
  show_->AddNotification(this, 0, ScrollSpeedAtom(), 0);
  // A notification reports later changes only, so the current speed is read here.
  TakeScrollSpeed();
}

// Reacts to the show's scroll speed and to four application settings, and ignores other sets and
// atoms. On the UI thread most changes are applied directly; from another thread they are posted,
// because the controls belong to the UI thread.
HRESULT CTabDlgShow::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  const bool onUi = std::this_thread::get_id() == uiThread_;
  if (set == show_ && atom == ScrollSpeedAtom()) {
    if (onUi) TakeScrollSpeed();
    else PostToPage(kMsgSpeedChanged);
    return 0;
  }
  if (set != application_) return 0;
  static const QBAtom kLiveStatus = AtomFromName("LiveStatus"), kHideFrames = AtomFromName("HideClockFrames"),
                      kVideoType = AtomFromName("AppVideoType"), kDefaultEffect = AtomFromName("DefaultEffect");
  if (atom == kLiveStatus) {
    const int32_t status = ReadOr(application_, "LiveStatus", 0);
    liveStatus_ = status == 6 ? 3 : status;
    // Posted even on the UI thread, so the refresh, which may itself write a setting, runs after
    // the code that changed the status has returned.
    PostToPage(kMsgLiveRefresh);
  } else if (atom == kHideFrames || atom == kVideoType) {
    if (onUi) TakeClockSettings();
    else PostToPage(kMsgClockSettings);
  } else if (atom == kDefaultEffect) {
    if (onUi) TakeDefaultEffect();
    else PostToPage(kMsgDefaultEffect);
  }
  return 0;
}

void CTabDlgShow::PostToPage(UINT msg) {
  // With a null window PostMessageW would post to the calling thread's own queue, so the change is
  // dropped instead.
  if (Window()) PostMessageW(Window(), msg, 0, 0);
}

void CTabDlgShow::TakeScrollSpeed() {
  int32_t speed = 0, type = 0;
  uint32_t size = sizeof speed;
  // A read that fails or has another size leaves the shown speed as it is.
  if (!show_ || show_->GetProp(&type, 0, ScrollSpeedAtom(), &speed, &size) != 0 || size != sizeof speed) return;
  // Shown clamped; the show keeps its value until the bar moves.
  speed_ = std::clamp(speed, kSpeedMin, kSpeedMax);
  // The prompter gets the clamped speed as well: a show value of 35 runs and shows as 20. Nothing
  // is written back to the show, so this cannot set off another notification.
  Quelbrook::StoreTeleprompterSpeed(static_cast<uint32_t>(speed_));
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

void CTabDlgShow::TakeClockSettings() {
  if (!clock_) return;
  // Any video type other than 0 counts as type 1, while the compact form needs a setting of
  // exactly 1.
  clock_->SetFrameRateType(ReadOr(application_, "AppVideoType", 0) != 0 ? 1 : 0);
  clock_->SetCompact(ReadOr(application_, "HideClockFrames", 0) == 1);
}

void CTabDlgShow::SetModeCaption(int32_t running) { SetText(kIdcPause, shell::LoadShellText(running ? 12763 : 12764)); }

void CTabDlgShow::SetClockTime(double seconds) {
  if (clock_) clock_->SetTime(seconds);
}

void CTabDlgShow::EnableSpeedBar(bool on) {
  if (Window()) EnableWindow(GetDlgItem(Window(), kIdcSpeedBar), on);
}

// Changes the show's property and nothing else; the bar, the text and the prompter follow through
// OnPropertyChanged and TakeScrollSpeed. Without a show the call does nothing.
void CTabDlgShow::SetScrollSpeed(int32_t speed) {
  if (!show_) return;
  speed = std::clamp(speed, kSpeedMin, kSpeedMax);
  show_->SetProp(QBATOM_INT32, 0, ScrollSpeedAtom(), &speed, sizeof speed);
}

HWND CTabDlgShow::ClockWindow() const { return Window() ? GetDlgItem(Window(), kIdcClock) : nullptr; }

bool CTabDlgShow::CheckLiveStreamer() {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  IQBLiveStreaming* streamer = ctrl ? ctrl->GetLiveStreamer() : nullptr;
  // Only S_OK passes; S_FALSE is a success code too but counts as not configured. On failure the
  // streaming setting is turned off before the message box, so callers must read it again.
  if (streamer && streamer->IsConfigured() == S_OK) return true;
  if (application_) shell::WriteInt(application_, "EnableLiveStreaming", 0);
  MessageBoxW(Window(), shell::LoadShellText(12690).c_str(), shell::LoadShellText(12691).c_str(),
              MB_OK | MB_ICONEXCLAMATION);
  return false;
}

void CTabDlgShow::UpdateInputsMuted() {
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  // The inputs are muted exactly while streaming is disabled, so this has to be called after the
  // setting is written.
  if (ctrl) ctrl->SetInputsMuted(ReadOr(application_, "EnableLiveStreaming", 0) == 0 ? 1 : 0);
  if (shell::CTavishView* view = shell::CTavishView::Instance()) view->SetupAudioPage().UpdateMuteCheck();
}

void CTabDlgShow::OnLiveEnable() {
  HWND page = Window();
  if (!CheckLiveStreamer()) {
    // The click has already changed the box, so its mark is set again from the setting, which the
    // failed check has just turned off.
    CheckDlgButton(page, kIdcLiveEnable,
                   ReadOr(application_, "EnableLiveStreaming", 0) ? BST_CHECKED : BST_UNCHECKED);
    return;
  }
  const bool on = IsDlgButtonChecked(page, kIdcLiveEnable) == BST_CHECKED;
  if (application_) shell::WriteInt(application_, "EnableLiveStreaming", on ? 1 : 0);
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  // Restarted after the setting is written, so the new run begins with it in place.
  calls.StopRendering();
  calls.StartRendering();
  UpdateInputsMuted();
  for (int id : {kIdcLiveStartStop, kIdcLiveMode, kIdcLiveStatus}) EnableWindow(GetDlgItem(page, id), on);
}

// One button serves three cases. Status 2, or status 4 in modes 0 and 1, disconnects; status 4 in
// mode 2 only turns the streaming setting on; any other status applies the profile and prepares a
// new stream. StartStopCaption has to pick its text by the same cases.
void CTabDlgShow::OnLiveStartStop() {
  shell::ControllerCalls& calls = shell::GetControllerCalls();
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (CheckLiveStreamer()) {
    // Neither pointer can be null here, because CheckLiveStreamer has just found both.
    IQBLiveStreaming* streamer = calls.Controller()->GetLiveStreamer();
    const int32_t status = ReadOr(application_, "LiveStatus", 0);
    const int32_t mode = ReadOr(application_, "LiveStreamingOn", 2);
    bool done = false;
    if (status == 2 || (status == 4 && mode != 2)) {
      shell::WriteInt(application_, "EnableLiveStreaming", 0);
      done = SUCCEEDED(streamer->Disconnect());
    } else if (status == 4) {
      shell::WriteInt(application_, "EnableLiveStreaming", 1);
      done = true;
    } else {
      // The setting is turned on only once the profile is applied, and rendering restarts with it
      // before Prepare is called.
      const bool applied = SUCCEEDED(streamer->ApplyProfile());
      if (applied) {
        shell::WriteInt(application_, "EnableLiveStreaming", 1);
        calls.StopRendering();
        calls.StartRendering();
        done = SUCCEEDED(streamer->Prepare());
      }
    }
    // A new start thus restarts rendering twice, once before Prepare and once after it succeeds.
    if (done) {
      calls.StopRendering();
      calls.StartRendering();
      UpdateInputsMuted();
    }
  }
  calls.UpdateTransportButtons();
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void CTabDlgShow::OnLiveMode() {
  const LRESULT mode = SendDlgItemMessageW(Window(), kIdcLiveMode, CB_GETCURSEL, 0, 0);
  // The list answers -1 when nothing is selected, and that must not be stored as a mode.
  if (mode < 0 || !application_) return;
  shell::WriteInt(application_, "LiveStreamingOn", static_cast<int32_t>(mode));
  const int32_t status = ReadOr(application_, "LiveStatus", 0);
  // Statuses 3 and 6 both show cell 3 of the light. Choosing a mode sets them back to 0, and the
  // status notification then refreshes the controls.
  if (status == 3 || status == 6) shell::WriteInt(application_, "LiveStatus", 0);
  RefreshStartStopCaption();
}

void CTabDlgShow::RefreshLiveControls() {
  HWND page = Window();
  if (!page) return;
  // One copy serves the whole pass, as a notification on another thread may change the member
  // meanwhile.
  const int32_t status = liveStatus_;
  const bool busy = status == 2 || status == 4;
  // A status outside 0..6 shows the first cell.
  if (liveLight_) {
    // The five cells take statuses 0 to 4. A 5 shows cell 0, and a 6 was turned into 3 before it
    // got here.
    liveLight_->SetForcedState(status >= 0 && status < kLightCells ? status : 0);
    if (liveLight_->m_hWnd) InvalidateRect(liveLight_->m_hWnd, nullptr, TRUE);
  }
  // Outside statuses 2 and 4 the streaming setting is switched off. It is written only when it is
  // on, so a refresh does not repeat the write.
  if (!busy && application_ && ReadOr(application_, "EnableLiveStreaming", 0) != 0)
    shell::WriteInt(application_, "EnableLiveStreaming", 0);
  EnableWindow(GetDlgItem(page, kIdcLiveEnable), !busy);
  EnableWindow(GetDlgItem(page, kIdcLiveMode), !busy);
  CQBTavCtrl* ctrl = shell::GetControllerCalls().Controller();
  if (IQBLiveStreaming* streamer = ctrl ? ctrl->GetLiveStreamer() : nullptr) {
    std::u16string profile, connection;
    // The connection text wins over the profile's; when the call fails, the old text stays.
    if (SUCCEEDED(streamer->GetStatusText(&profile, &connection)))
      SetText(kIdcLiveStatus, connection.empty() ? profile : connection);
  }
  RefreshStartStopCaption();
  InvalidateRect(page, nullptr, FALSE);
}

void CTabDlgShow::RefreshStartStopCaption() {
  // Clamped as in OnInit, so the caption and the list agree on a stored mode out of range.
  const int32_t mode = std::clamp(ReadOr(application_, "LiveStreamingOn", 2), 0, 2);
  SetText(kIdcLiveStartStop, shell::LoadShellText(StartStopCaption(mode, liveStatus_)));
}

}  // namespace authoring
