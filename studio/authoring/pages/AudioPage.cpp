/*
 * Runs a page that plays, meters and trims the audio of one action and sets its volume, mute and
 * fades. SetAction finds the action's content, and ReadTimes and RefreshControls turn its
 * properties into control states. Handlers write to the content, whose notices come back through
 * OnPropertyChanged and update the controls. While monitoring is on, the page listens to an audio
 * source and feeds its samples to the meter, which a timer advances. The window has to exist
 * before controls can be refreshed.
 */
#include "studio/authoring/pages/AudioPage.h"

#include <cmath>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/ShellDrop.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/MainView.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/Coach.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"

namespace authoring {
namespace {

enum : int {
  kIdcPlay = 12388, kIdcStop = 13305, kIdcTrim = 12389, kIdcDone = 13304, kIdcVolume = 12384, kIdcVolumeText = 12519,
  kIdcMute = 12417, kIdcInfo = 12390, kIdcTrimPlace = 13303, kIdcLevelBar = 12435, kIdcMeter = 12460,
  kIdcLights = 12465, kIdcVolumeLabel = 12386, kIdcLabelMax = 13330, kIdcLabelMin = 13331, kIdcLabelMid = 13335
};
constexpr UINT_PTR kMeterTimer = 1;
constexpr UINT kMeterPeriodMs = 20;
// Stored times count ten million units to the second.
constexpr double kUnits = 10000000.0;

QBAtom Atom(const char* name) { return AtomFromName(name); }

}  // namespace

CTabDlgActionsAud::CTabDlgActionsAud()
    : CTabDlgActions<12080>(HeaderIds{12394, 12393, 12392, 12391, 12390, kIdcPlay, kIdcStop, kIdcTrim}) {}

// The audio source is detached first, so it no longer holds this page as its listener while the
// rest is taken down. The message filter is removed only if OnInit managed to add it.
CTabDlgActionsAud::~CTabDlgActionsAud() {
  StopMonitoring();
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  ReleaseAction();
  meter_.Detach();
}

// Notices are switched off before the content is released. Each pointer is cleared, so a second
// call does nothing, and fades_ drops the reference it holds on its own.
void CTabDlgActionsAud::ReleaseAction() {
  if (content_) {
    content_->RemoveNotification(this, 0, 0);
    fades_.SetSet(nullptr);
    content_->Release();
    content_ = nullptr;
  }
  if (effect_) effect_->Release();
  effect_ = nullptr;
  if (action_) action_->Release();
  action_ = nullptr;
}

void CTabDlgActionsAud::OnInit() {
  ActionPageHeader::OnInit();
  rate_ = 60;
  CreateTooltip({kIdcVolume, kIdcPlay, kIdcMute, kIdcTrim, kIdcStop, kIdcDone});
  HWND slider = Item(kIdcVolume);
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, kVolumeSliderMax));
  SendMessageW(slider, TBM_SETPOS, TRUE, kVolumeSliderMax);
  SendMessageW(slider, TBM_SETTICFREQ, 10, 0);
  fades_.Attach(Window(), tooltip_.get(), 13315, 13317, 13319, 13316, 13318, 13320);
  ShowWindow(Item(kIdcDone), SW_HIDE);
  ShowWindow(Item(kIdcStop), SW_HIDE);
  ShowWindow(Item(kIdcTrim), SW_SHOW);
  // The trim control is created on the placeholder. Hiding the placeholder afterwards starts the
  // page in normal mode, in line with trimMode_.
  trim_.Create(Item(kIdcTrimPlace));
  trim_.Show(true);
  ShowWindow(Item(kIdcTrimPlace), SW_HIDE);
  trimMode_ = false;
  lights_.Attach(Item(kIdcLights));
  bar_.Attach(Item(kIdcLevelBar));
  meter_.Attach(Item(kIdcMeter), &bar_, &lights_);
  ShowWindow(Item(kIdcMeter), SW_HIDE);
  // At 20 ms the meter is advanced up to 50 times a second, until WM_DESTROY stops the timer.
  SetTimer(Window(), kMeterTimer, kMeterPeriodMs, nullptr);
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(this) != FALSE;
  SetWindowLongPtrW(Window(), GWL_EXSTYLE, GetWindowLongPtrW(Window(), GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  DragAcceptFiles(Window(), TRUE);
  SetTypeText(shell::LoadShellText(12811));
  RefreshControls();
}

// Takes over the caller's reference to the action: none is added here, yet ReleaseAction gives one
// up. A null action empties the page.
void CTabDlgActionsAud::SetAction(IUnknown* action, int32_t kind) {
  ReleaseAction();
  // The state is noted before StopMonitoring clears it, so that metering can resume for the new
  // action.
  const bool wasMonitoring = Monitoring();
  StopMonitoring();
  kind_ = kind;
  action_ = static_cast<IQBPropertySet*>(action);
  if (!action_) {
    if (trim_.Window()) trim_.SetObject(nullptr, kind);
    RefreshControls();
    return;
  }
  effect_ = ReadChild(action_, "Effect");
  content_ = FindActionContent(PageController(), effect_, kind);
  if (trim_.Window()) trim_.SetObject(content_, kind);
  ReadTimes();
  fades_.SetSet(content_);
  RefreshControls();
  if (wasMonitoring) StartMonitoring();
  // Subscribing comes last because ReadTimes may write the in and out points, and those writes
  // would otherwise call back into this page halfway through the switch.
  if (content_) content_->AddNotification(this, 0, 0, 0);
}

// Fills length_, in_ and out_ in hundredths of a second. An InPoint that is missing or -1 means
// the range is not set yet: the media file is then measured and the full range is stored in the
// content. For a file of 2.5 seconds that stores 0 and 25,000,000, and the page holds 0 and 250.
void CTabDlgActionsAud::ReadTimes() {
  int64_t length = 0, in = 0, out = 0;
  if (content_) {
    if (!ReadInt64(content_, "InPoint", &in) || in == -1) {
      in = 0;
      std::u16string path;
      ReadWide(content_, "Path", 0, 259, &path);
      const double seconds = path.empty() ? -1 : GetMediaStreamLength(ResolveContentPath(path).c_str(), false);
      // Rejects the failure value -1 and anything that is not a plausible length. The upper bound
      // keeps the product with kUnits near 1e16 at most, well inside 64 bits. If the test fails,
      // nothing is stored and the times stay 0.
      if (seconds != -1 && std::isfinite(seconds) && seconds >= 0 && seconds < 1e9) {
        length = out = static_cast<int64_t>(seconds * kUnits);
        content_->SetProp(QBATOM_INT64, 0, Atom("InPoint"), &in, sizeof in);
        content_->SetProp(QBATOM_INT64, 0, Atom("OutPoint"), &out, sizeof out);
        content_->SetProp(QBATOM_INT64, 0, Atom("Length"), &length, sizeof length);
      }
    } else {
      ReadInt64(content_, "Length", &length);
      // Without an OutPoint the range runs to the end of the content.
      if (!ReadInt64(content_, "OutPoint", &out)) out = length;
    }
  }
  if (length < 0) length = 0;
  rate_ = 100;
  // Fractions are cut off, not rounded: 12,345,678 units give 123.
  auto hundredths = [](int64_t t) { return static_cast<int64_t>(static_cast<double>(t) * 100 / kUnits); };
  length_ = hundredths(length);
  in_ = hundredths(in);
  out_ = hundredths(out);
}

void CTabDlgActionsAud::ShowVolume() {
  float stored = 1.0f;
  // Content without a stored volume is shown at 1.0.
  if (!ReadFloat(content_, "Volume", &stored)) stored = 1.0f;
  // What is stored stays untouched until the slider moves; the page shows it clamped.
  const double volume = ShownVolume(stored);
  const std::u16string text = VolumePercentText(volume);
  WCHAR shown[32] = {};
  GetWindowTextW(Item(kIdcVolumeText), shown, 32);
  // Text and slider are set only when they differ, which spares repainting when a notice repeats
  // what is already shown.
  if (text != shown) SetWindowTextW(Item(kIdcVolumeText), text.c_str());
  const LRESULT pos = VolumeSliderPosition(volume);
  if (SendMessageW(Item(kIdcVolume), TBM_GETPOS, 0, 0) != pos) SendMessageW(Item(kIdcVolume), TBM_SETPOS, TRUE, pos);
}

void CTabDlgActionsAud::ShowMute() {
  uint8_t block[kMediaServerSettingSize] = {};
  // Byte 2 of the block is 0 when muted. A missing block, or one of another length, shows as not
  // muted.
  const bool muted = ReadBlock(content_, "mediaServerSetting", 0, block, kMediaServerSettingSize) && block[2] == 0;
  SendMessageW(Item(kIdcMute), BM_SETCHECK, muted ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CTabDlgActionsAud::RefreshControls() {
  if (!Window()) return;
  std::u16string path;
  const bool hasPath = ReadWide(content_, "Path", 0, 259, &path) && !path.empty();
  path = ResolveContentPath(path);
  ShowVolume();
  ShowMute();
  fades_.Refresh();
  // Controls that need a media file are enabled only when the content has a path, judged by the
  // stored path before it is resolved.
  for (int id : {static_cast<int>(kIdcPlay), ids_.pathLink, static_cast<int>(kIdcInfo), static_cast<int>(kIdcVolumeLabel), static_cast<int>(kIdcLabelMax), static_cast<int>(kIdcLabelMin), static_cast<int>(kIdcLabelMid),
                 static_cast<int>(kIdcVolume), static_cast<int>(kIdcMute)})
    EnableWindow(Item(id), hasPath);
  ShowWindow(Item(kIdcInfo), SW_SHOW);
  SetTypeText(shell::LoadShellText(kind_ == 1004 ? 12812 : 12811));
  // The range is passed with its rate of 100 per second, so an in point of 250 and an out point of
  // 1000 give 750, or 7.5 seconds.
  const std::u16string info = shell::FormatShellText(12937, FormatDuration(static_cast<double>(out_ - in_), 100));
  SetWindowTextW(Item(kIdcInfo), info.c_str());
  ShowPathLink(path);
  UpdateModeControls();
}

void CTabDlgActionsAud::OnVolumeScroll(WORD code) {
  if (!content_) return;
  // The position is asked of the slider because the scroll message carries it only for the thumb
  // codes, not for keys or clicks on the channel.
  const LRESULT pos = SendMessageW(Item(kIdcVolume), TBM_GETPOS, 0, 0);
  volumeUndo_.OnScroll(content_, code, static_cast<float>(VolumeFromSliderPosition(static_cast<int32_t>(pos))), 15005u);
}

void CTabDlgActionsAud::OnMute() {
  uint8_t block[kMediaServerSettingSize] = {};
  // A block of another length is not this one: nothing is written over it.
  if (!ReadBlock(content_, "mediaServerSetting", 0, block, kMediaServerSettingSize)) {
    ShowMute();
    return;
  }
  // The button state is inverted on its way into the block: checked stores 0, unchecked 1. The
  // other bytes go back as they were read.
  block[2] = SendMessageW(Item(kIdcMute), BM_GETCHECK, 0, 0) == BST_CHECKED ? 0 : 1;
  content_->SetProp(QBATOM_DATA, 0, Atom("mediaServerSetting"), block, kMediaServerSettingSize);
}

void CTabDlgActionsAud::OnPlay() {
  CQBTavCtrl* controller = PageController();
  shell::CTavishView* view = shell::CTavishView::Instance();
  CQBAction* selected = view ? view->GetSelectedActionObject() : nullptr;
  if (controller && selected) {
    if (kind_ == 1004) controller->PreviewActionSound(selected);
    else controller->PreviewAction(selected);
  }
  // Comes after the preview calls because StartMonitoring takes its source from the action that is
  // current in the controller.
  StartMonitoring();
  ShowWindow(Item(kIdcStop), SW_SHOW);
  ShowWindow(Item(kIdcPlay), SW_HIDE);
}

void CTabDlgActionsAud::OnStop() {
  if (CQBTavCtrl* controller = PageController()) controller->StopPendingContent();
  StopMonitoring();
  ShowWindow(Item(kIdcStop), SW_HIDE);
  ShowWindow(Item(kIdcPlay), SW_SHOW);
}

// Listens to the main content of the controller's current action, which is looked up afresh and
// not taken from content_. Any earlier source is dropped first, so at most one is held; on failure
// none is, and the meter stays reset.
HRESULT CTabDlgActionsAud::StartMonitoring() {
  StopMonitoring();
  CQBTavCtrl* controller = PageController();
  CQBAction* current = nullptr;
  if (!controller || FAILED(controller->GetCurrentAction(&current)) || !current) return E_FAIL;
  CQBContent* content = current->MainContent();
  IQBAVS1_AudioSource* source = content ? content->GetAudioSource() : nullptr;
  if (!source) return E_FAIL;
  source->AddRef();
  source_ = source;
  source_->SetListener(this, 0);
  return S_OK;
}

// The listener is cleared while the source is still held, then the reference goes. The meter is
// reset even if nothing was attached, so calling this twice does no harm.
void CTabDlgActionsAud::StopMonitoring() {
  if (source_) {
    source_->SetListener(nullptr, 0);
    source_->Release();
    source_ = nullptr;
  }
  meter_.Reset();
}

HRESULT CTabDlgActionsAud::OnFormat(uint32_t, const WAVEFORMATEX* format) {
  if (format) meter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
  return S_OK;
}

HRESULT CTabDlgActionsAud::OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime* start,
                                     const QBAudioTime*, BOOL) {
  // A buffer without a start time is entered at time 0, and an empty one is skipped.
  if (data && bytes) meter_.AddSamples(start ? start->time : 0, data, bytes, 1.0f);
  return S_OK;
}

void CTabDlgActionsAud::SetMode(int32_t mode) {
  trimMode_ = mode == 1;
  UpdateModeControls();
}

// Swaps the trim controls with the normal ones. The play and stop buttons are left out, as they
// follow playback and not the mode. Going through fades_.Show makes the fade group remember that
// it is hidden.
void CTabDlgActionsAud::UpdateModeControls() {
  if (!Window()) return;
  const int inTrim = trimMode_ ? SW_SHOW : SW_HIDE;
  const int normal = trimMode_ ? SW_HIDE : SW_SHOW;
  ShowWindow(Item(kIdcTrimPlace), inTrim);
  ShowWindow(Item(kIdcDone), inTrim);
  ShowWindow(Item(kIdcTrim), normal);
  for (int id : {kIdcLevelBar, kIdcLights, kIdcMute, kIdcVolumeLabel, kIdcVolume, kIdcVolumeText, kIdcLabelMax,
                 kIdcLabelMin, kIdcLabelMid})
    ShowWindow(Item(id), normal);
  fades_.Show(normal);
}

void CTabDlgActionsAud::UpdatePlayState() {
  int32_t running = 0, paused = 0;
  ReadInt32(content_, "IsRunning", &running);
  ReadInt32(content_, "IsPaused", &paused);
  // Anything not running counts as paused, as does content that lacks both keys. Only running 1
  // with paused 0 shows the stop button.
  const bool nowPaused = !running || paused != 0;
  // The buttons are touched only when the state flips, while the trim control is refreshed on
  // every call.
  if (nowPaused != paused_) {
    paused_ = nowPaused;
    ShowWindow(Item(kIdcStop), paused_ ? SW_HIDE : SW_SHOW);
    ShowWindow(Item(kIdcPlay), paused_ ? SW_SHOW : SW_HIDE);
  }
  if (trim_.Window()) trim_.RefreshPlayState();
}

// Returns 1 when the key was used up by committing an edit and 0 when it was not. In trim mode
// edit 0 is the in point and the other one the out point; a negative number means that neither has
// the focus.
int32_t CTabDlgActionsAud::HandleReturnKey() {
  if (trimMode_) {
    const int edit = trim_.FocusedEdit();
    if (!trim_.EditInProgress() || edit < 0) return 0;
    if (edit == 0) trim_.CommitInFromEdit();
    else trim_.CommitOutFromEdit();
    return 1;
  }
  if (!fades_.CommitFocusedEdit()) return 0;
  if (HWND next = GetNextDlgGroupItem(Window(), GetFocus(), FALSE)) SetFocus(next);
  return 1;
}

// Sees messages before they are dispatched. A wheel turn over the slider is only marked for
// volumeUndo_ and still goes on to the slider; returning TRUE drops a character the fade boxes
// refuse.
BOOL CTabDlgActionsAud::PreTranslateMessage(MSG* msg) {
  if (!msg || !Window()) return FALSE;
  if (msg->message == WM_MOUSEWHEEL && msg->hwnd == Item(kIdcVolume)) volumeUndo_.MarkWheel();
  return fades_.FilterChar(msg) ? TRUE : FALSE;
}

bool CTabDlgActionsAud::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if ((id == fades_.EditId(0) || id == fades_.EditId(1)) && code == EN_KILLFOCUS) {
        fades_.CommitDuration(id == fades_.EditId(1) ? 1 : 0);
        // The duration has been committed, but false leaves the focus notice open to further
        // handling.
        return false;
      }
      if (code != BN_CLICKED) break;
      switch (id) {
        case kIdcPlay: OnPlay(); break;
        case kIdcStop: OnStop(); break;
        case kIdcTrim:
          trimMode_ = true;
          for (int32_t n : {61, 62, 63, 64}) QBCOACH::GetCoach()->ShowStandardMessage(n);
          UpdateModeControls();
          break;
        case kIdcDone:
          trimMode_ = false;
          for (int32_t n : {56, 57, 58, 59, 60}) QBCOACH::GetCoach()->ShowStandardMessage(n);
          UpdateModeControls();
          break;
        case kIdcMute: OnMute(); break;
        default:
          if (id == fades_.CheckId(0) || id == fades_.CheckId(1)) {
            fades_.OnCheck(id == fades_.CheckId(1) ? 1 : 0);
            break;
          }
          // Clicks on ids this page does not know belong to the shared header.
          return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
      }
      *result = 0;
      return true;
    }
    case WM_VSCROLL:
      if (reinterpret_cast<HWND>(lParam) != Item(kIdcVolume)) return false;
      OnVolumeScroll(LOWORD(wParam));
      *result = 0;
      return true;
    case WM_TIMER:
      if (wParam != kMeterTimer) return false;
      meter_.OnTimer();
      *result = 0;
      return true;
    // Metering follows visibility, so a hidden page does not stay attached to an audio source.
    case WM_SHOWWINDOW:
      if (wParam) StartMonitoring();
      else StopMonitoring();
      return false;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item) return false;
      if (item->CtlID == kIdcLevelBar) bar_.Paint(item->hDC, item->rcItem);
      else if (item->CtlID == kIdcLights) lights_.Paint(item->hDC, item->rcItem);
      else return false;
      *result = TRUE;
      return true;
    }
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wParam);
      POINT at{};
      DragQueryPoint(drop, &at);
      WCHAR file[MAX_PATH] = {};
      // Only the first of several dropped files is used. DragFinish frees the drop data, so it has
      // to follow the queries.
      if (DragQueryFileW(drop, 0, file, MAX_PATH)) DropFile(at, file);
      DragFinish(drop);
      *result = 0;
      return true;
    }
    case WM_DESTROY:
      // Timer, listener and notices all end while the window still exists. The reference to
      // content_ is kept until ReleaseAction.
      KillTimer(Window(), kMeterTimer);
      StopMonitoring();
      if (content_) content_->RemoveNotification(this, 0, 0);
      fades_.SetSet(nullptr);
      return false;
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

HRESULT CTabDlgActionsAud::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Notices from any other set are ignored, as are those that arrive while there is no window to
  // update.
  if (set != content_ || !Window()) return 0;
  if (atom == Atom("Volume")) {
    ShowVolume();
  } else if (atom == Atom("IsPaused") || atom == Atom("IsRunning")) {
    UpdatePlayState();
  } else if (atom == Atom("InPoint") || atom == Atom("OutPoint")) {
    // The times are read again first because RefreshControls builds the duration text from in_ and
    // out_.
    ReadTimes();
    RefreshControls();
    if (trim_.Window()) {
      if (atom == Atom("InPoint")) trim_.RefreshInPoint();
      else trim_.RefreshOutPoint();
    }
  } else if (atom == Atom("mediaServerSetting")) {
    ShowMute();
  }
  return 0;
}

HRESULT CTabDlgActionsAud::OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

// A removal can share this path because the readers fall back to defaults: a removed Volume shows
// as 1.0 and a removed mediaServerSetting as not muted.
HRESULT CTabDlgActionsAud::OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

}  // namespace authoring
