/*
 * Keeps the dialog controls of one video or picture action in step with the property set of its
 * content. SetAction finds the effect and content sets and binds either the crop editor, for a
 * still, or the trim page and the times, for moving media. Input reaches OnMessage and is written
 * to the content; changes to volume, mute, trim points and play state come back through
 * OnPropertyChanged, which updates the controls. The flags moving_ and trimMode_ together decide
 * what ShowModeControls makes visible. Sound levels take a separate path, from the audio source
 * through OnSamples into the meter, between StartMonitoring and StopMonitoring.
 */
#include "studio/authoring/pages/VideoPage.h"

#include <cmath>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/ShellDrop.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/pages/AudioPage.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/EditableProperty.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/DShowUtils.h"
#include "studio/imaging/ImageOps.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/Coach.h"
#include "studio/shell/MainView.h"
#include "studio/shell/ShellText.h"
#include "studio/show/Action.h"
#include "studio/show/Content.h"

namespace authoring {
namespace {

// The four rotation buttons must keep consecutive ids, since the code uses id minus kIdcRotation0
// as the stored rotation: 13835 stands for rotation 2.
enum : int {
  kIdcPlay = 12415, kIdcStop = 13300, kIdcTrim = 12416, kIdcDone = 13302, kIdcColor = 12414, kIdcVolume = 12412,
  kIdcVolumeText = 12520, kIdcMute = 12418, kIdcInfo = 12411, kIdcTrimPlace = 13301, kIdcLevelBar = 12435,
  kIdcMeter = 12297, kIdcLights = 12462, kIdcVolumeLabel = 12413, kIdcLabelMax = 13328, kIdcLabelMin = 13329,
  kIdcLabelMid = 13334, kIdcStretch = 13831, kIdcRotationLabel = 13832, kIdcRotation0 = 13833,
  kIdcRotation3 = 13836, kIdcCropPlace = 13837, kIdcEnableCropping = 13838, kIdcLockAspect = 13839,
  kIdcTrimPlayIn = 12151
};
constexpr UINT_PTR kMeterTimer = 1;
constexpr UINT kMeterPeriodMs = 20;
// Stored times count ten million units to the second, so 1.5 seconds is 15,000,000.
constexpr double kUnits = 10000000.0;
constexpr UINT kUndoVideoVolume = 15006;

QBAtom Atom(const char* name) { return AtomFromName(name); }

}  // namespace

// A kind not listed here counts as moving, so a new still kind has to be added to the list or it
// gets the trim and volume controls.
bool IsMovingMediaKind(int32_t kind) {
  switch (kind) {
    case 4: case 5: case 6: case 7: case 12: case 19: case 20: case 41: return false;
    default: return true;
  }
}

// Both sides must exceed the minimum, or the pair is replaced as a whole. 1920 x 1080 at rotation
// 1 gives 1080 x 1920; 16 x 100 gives 16 x 12, and the fallback is not turned. Sizes missing from
// the content are read as 0 by BindCropEditor and end in the fallback too.
void CropReferenceSize(int32_t width, int32_t height, int32_t rotation, float* w, float* h) {
  if (width > 16 && height > 12) {
    const bool turned = rotation == 1 || rotation == 3;
    *w = static_cast<float>(turned ? height : width);
    *h = static_cast<float>(turned ? width : height);
  } else {
    *w = 16;
    *h = 12;
  }
}

// Trimming is judged by the playing length alone. With length 300, in 30 and out 270 the text
// shows 240 frames and the suffix; with in 0 and out 300 it shows the plain length.
std::u16string VideoLengthText(int64_t length, int64_t in, int64_t out, double rate) {
  const int64_t playing = out - in;
  if (length == playing) return FormatDuration(static_cast<double>(length), rate);
  return FormatDuration(static_cast<double>(playing), rate) + u" (Trimmed)";
}

CTabDlgActionsVid::CTabDlgActionsVid()
    : CTabDlgActions<12075>(HeaderIds{12408, 12409, 12407, 12410, 12411, 0, 0, 0}),
      crop_(std::make_unique<PropEditBounds>()) {}

// The audio listener is taken off before the meter is detached, because OnSamples writes into the
// meter. The thumbnail goes last, as it is a GDI handle that the page owns itself.
CTabDlgActionsVid::~CTabDlgActionsVid() {
  color_.reset();
  StopMonitoring();
  // The filter is removed just when OnInit managed to add it; the message loop would otherwise
  // keep a pointer to a destroyed page.
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  crop_->Attach(nullptr);
  ReleaseAction();
  meter_.Detach();
  if (thumbnail_) DeleteObject(thumbnail_);
}

// The listener and the fades let go of the content while the page still holds its reference, and
// the release follows. The pointers are nulled, so a second call does nothing.
void CTabDlgActionsVid::ReleaseAction() {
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

// Gives the fallback both without a content and when the property is absent, so callers choose the
// default that an untouched content shows.
int32_t CTabDlgActionsVid::ReadLong(const char* name, int32_t fallback) const {
  int32_t value = fallback;
  if (!content_ || !ReadInt32(content_, name, &value)) return fallback;
  return value;
}

void CTabDlgActionsVid::WriteLong(const char* name, int32_t value) {
  if (content_) content_->SetProp(QBATOM_INT32, 0, Atom(name), &value, sizeof value);
}

// Builds the child parts before the closing RefreshControls. That call matters when SetAction ran
// before the window existed, because RefreshControls returns at once without a window and the
// controls would stay unfilled.
void CTabDlgActionsVid::OnInit() {
  ActionPageHeader::OnInit();
  rate_ = 60;
  CreateTooltip({kIdcPlay, kIdcVolume, kIdcMute, kIdcColor, kIdcTrim, kIdcStop, kIdcDone, kIdcStretch,
                 kIdcEnableCropping, kIdcRotation0, kIdcRotation0 + 1, kIdcRotation0 + 2, kIdcRotation3,
                 kIdcLockAspect});
  HWND slider = Item(kIdcVolume);
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, kVolumeSliderMax));
  SendMessageW(slider, TBM_SETPOS, TRUE, kVolumeSliderMax);
  SendMessageW(slider, TBM_SETTICFREQ, 10, 0);
  fades_.Attach(Window(), tooltip_.get(), 13309, 13311, 13313, 13310, 13312, 13314);
  ShowWindow(Item(kIdcTrim), SW_SHOW);
  ShowWindow(Item(kIdcDone), SW_HIDE);
  ShowWindow(Item(kIdcStop), SW_HIDE);
  // The trim page is shown once here. From then on ShowModeControls shows and hides the
  // placeholder it was created on, not the page itself.
  trim_.Create(Item(kIdcTrimPlace));
  trim_.Show(true);
  ShowWindow(Item(kIdcTrimPlace), SW_HIDE);
  trimMode_ = false;
  lights_.Attach(Item(kIdcLights));
  bar_.Attach(Item(kIdcLevelBar));
  meter_.Attach(Item(kIdcMeter), &bar_, &lights_);
  ShowWindow(Item(kIdcMeter), SW_HIDE);
  SetTimer(Window(), kMeterTimer, kMeterPeriodMs, nullptr);
  // The crop editor over the placeholder's client area.
  if (HWND place = Item(kIdcCropPlace)) {
    RECT r{};
    GetClientRect(place, &r);
    // A RECT is passed as two points, so both corners move from the placeholder's client
    // coordinates to the dialog's, which is where the crop editor is created.
    MapWindowPoints(place, Window(), reinterpret_cast<POINT*>(&r), 2);
    crop_->Create(Window(), &r);
    crop_->Show(true);
  }
  // The filter lets PreTranslateMessage see wheel and character messages before the controls they
  // are meant for.
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(this) != FALSE;
  SetWindowLongPtrW(Window(), GWL_EXSTYLE, GetWindowLongPtrW(Window(), GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  DragAcceptFiles(Window(), TRUE);
  SetTypeText(shell::LoadShellText(12809));
  RefreshControls();
}

// Drops everything bound to the former action before taking the new one. No AddRef is made on the
// action here while ReleaseAction releases it, so the reference passed in becomes the page's.
// Monitoring stops and is not restarted here; that is left to WM_SHOWWINDOW and the preview calls.
void CTabDlgActionsVid::SetAction(IUnknown* action, int32_t kind) {
  ReleaseAction();
  crop_->Attach(nullptr);
  StopMonitoring();
  kind_ = kind;
  action_ = static_cast<IQBPropertySet*>(action);
  // Without an action the controls are still refreshed, with content_ null, so the readers fall
  // back to their defaults.
  if (!action_) {
    if (trim_.Window()) trim_.SetObject(nullptr, kind);
    RefreshControls();
    return;
  }
  moving_ = IsMovingMediaKind(kind);
  effect_ = ReadChild(action_, "Effect");
  content_ = FindActionContent(PageController(), effect_, kind);
  // A still gets its crop rectangle bound, while moving media leave the crop editor on nothing and
  // load their times for the length line.
  if (!moving_) {
    BindCrop();
  } else {
    if (trim_.Window()) trim_.SetObject(content_, kind);
    ReadTimes();
  }
  fades_.SetSet(content_);
  RefreshControls();
  if (color_ && content_) color_->SetObject(content_);
  // Listening starts last, so the InPoint, OutPoint and Length that ReadTimes may write above do
  // not come back to the page as changes.
  if (content_) content_->AddNotification(this, 0, 0, 0);
}

// Describes "Edges" to the editor as four floats, 16 bytes in all, whose maximum is the reference
// extent. The extent is computed at the time of the call, so a change of rotation or lock-aspect
// needs a new call. A 1920 x 1080 picture at rotation 1 gets the maximum (0, 0, 1080, 1920).
void BindCropEditor(PropEditBounds& editor, IQBPropertySet* content) {
  if (!content) {
    editor.Attach(nullptr);
    return;
  }
  auto read = [content](const char* name, int32_t fallback) {
    int32_t value = fallback;
    return ReadInt32(content, name, &value) ? value : fallback;
  };
  QBPropertyDefinition definition = QBPropertyDefinition::Zeroed();
  SetField(definition.name, QBPropertyDefinition::kNameChars, shell::LoadShellText(13878));
  definition.typeCode = QBATOM_VECTOR4;
  definition.valueSize = 16;
  definition.hint = 2;
  definition.flags = QBPropertyDefinition::kHasMaximum;
  // The extent is (x0, y0, width, height): the reference size from the origin.
  float extent[4] = {0, 0, 16, 12};
  CropReferenceSize(read("OriginalWidth", 0), read("OriginalHeight", 0), read("Rotation", 0), &extent[2], &extent[3]);
  std::memcpy(definition.maximum, extent, sizeof extent);
  auto* property = new QBEditableProperty(definition, content, "Edges", 0);
  editor.SetLockAspect(read("LockAspect", 1) != 0);
  editor.Attach(property);
  // This gives up the reference from creation; the property then lives by what the editor took in
  // Attach.
  property->Release();
}

void CTabDlgActionsVid::BindCrop() { BindCropEditor(*crop_, content_); }

// Loads the trim times and turns them into frames. A content whose InPoint is missing or -1 has
// not been measured yet: its file is measured once and the result stored as untrimmed. If
// measuring fails nothing is stored, the times are 0, and a later call tries again.
void CTabDlgActionsVid::ReadTimes() {
  int64_t length = 0, in = 0, out = 0;
  double rate = 30;
  if (content_) {
    if (!ReadDouble(content_, "Framerate", &rate)) rate = 30;
    if (!ReadInt64(content_, "InPoint", &in) || in == -1) {
      in = 0;
      // The current action's text is tried first as the path, and the content's own "Path" when
      // that is empty.
      CQBTavCtrl* controller = PageController();
      CQBAction* current = nullptr;
      std::u16string path;
      if (controller && SUCCEEDED(controller->GetCurrentAction(&current)) && current) path = current->GetDisplayText();
      if (path.empty()) ReadWide(content_, "Path", 0, 259, &path);
      const double seconds = path.empty() ? -1 : GetMediaStreamLength(ResolveContentPath(path).c_str(), true);
      // The bounds keep the product below within 64 bits: under 1e9 seconds gives under 1e16
      // units. Failure (-1), infinities and NaN are turned away as well.
      if (seconds != -1 && std::isfinite(seconds) && seconds >= 0 && seconds < 1e9) {
        length = out = static_cast<int64_t>(seconds * kUnits);
        // InPoint is written first. Once it is no longer -1, a further ReadTimes takes the branch
        // for stored times instead of measuring again.
        content_->SetProp(QBATOM_INT64, 0, Atom("InPoint"), &in, sizeof in);
        content_->SetProp(QBATOM_INT64, 0, Atom("OutPoint"), &out, sizeof out);
        content_->SetProp(QBATOM_INT64, 0, Atom("Length"), &length, sizeof length);
      }
    } else {
      ReadInt64(content_, "Length", &length);
      // A missing OutPoint means that the media plays to its end.
      if (!ReadInt64(content_, "OutPoint", &out)) out = length;
    }
  }
  if (length < 0) length = 0;
  rate_ = UsableFrameRate(rate);
  // The cast cuts off fractions: 15,000,000 units at 30 frames a second give 45 frames, and
  // 15,100,000 also give 45.
  auto frames = [this](int64_t t) { return static_cast<int64_t>(static_cast<double>(t) * rate_ / kUnits); };
  length_ = frames(length);
  in_ = frames(in);
  out_ = frames(out);
}

// Text and slider are touched just when they differ from the stored volume. A change that began at
// the slider thus comes back through OnPropertyChanged without moving a thumb that is already in
// place. A missing volume shows as 1.
void CTabDlgActionsVid::ShowVolume() {
  float stored = 1.0f;
  if (!ReadFloat(content_, "Volume", &stored)) stored = 1.0f;
  const double volume = ShownVolume(stored);
  const std::u16string text = VolumePercentText(volume);
  WCHAR shown[32] = {};
  GetWindowTextW(Item(kIdcVolumeText), shown, 32);
  if (text != shown) SetWindowTextW(Item(kIdcVolumeText), text.c_str());
  const LRESULT pos = VolumeSliderPosition(volume);
  if (SendMessageW(Item(kIdcVolume), TBM_GETPOS, 0, 0) != pos) SendMessageW(Item(kIdcVolume), TBM_SETPOS, TRUE, pos);
}

// Byte 2 of the block is 0 when the sound is muted. A block that cannot be read shows as not
// muted.
void CTabDlgActionsVid::ShowMute() {
  uint8_t block[kMediaServerSettingSize] = {};
  const bool muted = ReadBlock(content_, "mediaServerSetting", 0, block, kMediaServerSettingSize) && block[2] == 0;
  SendMessageW(Item(kIdcMute), BM_SETCHECK, muted ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The picture control does not own the bitmap; thumbnail_ does. Without a thumbnail the control is
// set to no image.
void CTabDlgActionsVid::RefreshThumbnail() {
  CQBTavCtrl* controller = PageController();
  const ImageBuffer* picture = nullptr;
  CQBAction* current = nullptr;
  if (controller && SUCCEEDED(controller->GetCurrentAction(&current)) && current) picture = current->GetThumbnail();
  if (!Window()) return;
  HBITMAP bitmap = picture ? ImageBuffer_CreateDIBSection(picture) : nullptr;
  if (HWND control = Item(ids_.picture))
    SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  // The old bitmap is deleted after the control has been given the new one, so the control is not
  // left showing a deleted handle.
  if (thumbnail_) DeleteObject(thumbnail_);
  thumbnail_ = bitmap;
}

// Reads the whole page afresh from the content and sets each group of controls for a still or for
// moving media. It relies on length_, in_, out_ and rate_ as ReadTimes left them, so after a
// change of the times ReadTimes has to run first.
void CTabDlgActionsVid::RefreshControls() {
  if (!Window()) return;
  std::u16string path;
  const bool hasPath = ReadWide(content_, "Path", 0, 259, &path) && !path.empty();
  path = ResolveContentPath(path);
  ShowVolume();
  ShowMute();
  RefreshThumbnail();
  fades_.Refresh();
  if (!moving_) {
    const int32_t rotation = ReadLong("Rotation", 0);
    // A rotation outside 1 to 3 checks the first button, so exactly one of the four is checked
    // whatever is stored.
    const int checked = rotation >= 1 && rotation <= 3 ? kIdcRotation0 + rotation : kIdcRotation0;
    for (int id = kIdcRotation0; id <= kIdcRotation3; ++id)
      SendMessageW(Item(id), BM_SETCHECK, id == checked ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(Item(kIdcStretch), BM_SETCHECK, ReadLong("StretchToFit", 0) ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(Item(kIdcLockAspect), BM_SETCHECK, ReadLong("LockAspect", 1) ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageW(Item(kIdcEnableCropping), BM_SETCHECK, ReadLong("EnableCropping", 0) ? BST_CHECKED : BST_UNCHECKED,
                 0);
    SetWindowTextW(Item(kIdcInfo), u"");
    SetTypeText(shell::LoadShellText(12810));
  } else {
    const std::u16string info = shell::FormatShellText(12937, VideoLengthText(length_, in_, out_, rate_));
    SetWindowTextW(Item(kIdcInfo), info.c_str());
    SetTypeText(shell::LoadShellText(12809));
  }
  ShowWindow(Item(kIdcPlay), hasPath ? SW_SHOW : SW_HIDE);
  ShowModeControls();
  // Without a path these controls are disabled, not hidden; their visibility was settled by
  // ShowModeControls above.
  for (int id : {static_cast<int>(kIdcPlay), ids_.pathLink, static_cast<int>(kIdcInfo),
                 static_cast<int>(kIdcVolumeLabel), static_cast<int>(kIdcLabelMax), static_cast<int>(kIdcLabelMin),
                 static_cast<int>(kIdcLabelMid), static_cast<int>(kIdcVolume), static_cast<int>(kIdcMute)})
    EnableWindow(Item(id), hasPath);
  EnableWindow(Item(kIdcTrim), TRUE);
  if (hasPath && moving_) ShowWindow(Item(kIdcInfo), SW_SHOW);
  ShowPathLink(path);
}

// Works in two steps: a still shows rotation, stretch and the cropping switch, and the lock and
// the editor appear when that switch is on as well. The placeholder stays hidden, as it just marks
// the editor's position.
void CTabDlgActionsVid::ShowCropControls() {
  const int shown = moving_ ? SW_HIDE : SW_SHOW;
  for (int id : std::initializer_list<int>{kIdcStretch, kIdcEnableCropping, kIdcRotationLabel, kIdcRotation0, kIdcRotation0 + 1,
                 kIdcRotation0 + 2, kIdcRotation3})
    ShowWindow(Item(id), shown);
  const bool cropping = !moving_ && ReadLong("EnableCropping", 0) != 0;
  ShowWindow(Item(kIdcLockAspect), cropping ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcCropPlace), SW_HIDE);
  crop_->Show(cropping);
}

// There are three states: a still, moving media, and moving media in trim mode. trimMode_ may stay
// set while a still is selected; it has no effect then, because each test also asks for moving_.
void CTabDlgActionsVid::ShowModeControls() {
  if (!Window()) return;
  const bool media = moving_ && !trimMode_;
  ShowWindow(Item(kIdcTrimPlace), moving_ && trimMode_ ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcDone), moving_ && trimMode_ ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcTrim), media ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcInfo), moving_ ? SW_SHOW : SW_HIDE);
  const int shown = media ? SW_SHOW : SW_HIDE;
  for (int id : std::initializer_list<int>{kIdcLevelBar, kIdcLights, kIdcMute, kIdcVolumeLabel, kIdcLabelMax,
                                          kIdcLabelMin, kIdcLabelMid, kIdcVolume, kIdcVolumeText})
    ShowWindow(Item(id), shown);
  fades_.Show(shown);
  ShowCropControls();
}

// Turns the slider position into a volume and hands it to volumeUndo_ with the scroll code. The
// percent text is not set here; it follows when the "Volume" change reaches ShowVolume.
void CTabDlgActionsVid::OnVolumeScroll(WORD code) {
  if (!content_) return;
  const LRESULT pos = SendMessageW(Item(kIdcVolume), TBM_GETPOS, 0, 0);
  volumeUndo_.OnScroll(content_, code, static_cast<float>(VolumeFromSliderPosition(static_cast<int32_t>(pos))), kUndoVideoVolume);
}

// Reads the block, changes byte 2 and writes it back, so the other settings in it are kept. A
// checked box stores 0, an unchecked one 1.
void CTabDlgActionsVid::OnMute() {
  uint8_t block[kMediaServerSettingSize] = {};
  // A block of another length is not this one: nothing is written over it.
  if (!ReadBlock(content_, "mediaServerSetting", 0, block, kMediaServerSettingSize)) {
    // The click has already changed the check mark, so ShowMute puts it back to what the content
    // says.
    ShowMute();
    return;
  }
  block[2] = SendMessageW(Item(kIdcMute), BM_GETCHECK, 0, 0) == BST_CHECKED ? 0 : 1;
  content_->SetProp(QBATOM_DATA, 0, Atom("mediaServerSetting"), block, kMediaServerSettingSize);
}

// In trim mode the click is passed on as a click on the trim page's own play button; otherwise the
// action selected in the main view is previewed. The buttons swap at once, without waiting for
// "IsRunning" to change.
void CTabDlgActionsVid::OnPlay() {
  if (trimMode_ && moving_ && trim_.Window()) {
    SendMessageW(trim_.Window(), WM_COMMAND, MAKEWPARAM(kIdcTrimPlayIn, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(trim_.Window(), kIdcTrimPlayIn)));
  } else {
    CQBTavCtrl* controller = PageController();
    shell::CTavishView* view = shell::CTavishView::Instance();
    CQBAction* selected = view ? view->GetSelectedActionObject() : nullptr;
    if (controller && selected) controller->PreviewAction(selected);
  }
  ShowWindow(Item(kIdcStop), SW_SHOW);
  ShowWindow(Item(kIdcPlay), SW_HIDE);
}

void CTabDlgActionsVid::OnStop() {
  if (CQBTavCtrl* controller = PageController()) controller->StopPendingContent();
  ShowWindow(Item(kIdcStop), SW_HIDE);
  ShowWindow(Item(kIdcPlay), SW_SHOW);
}

// One editor exists at a time: while color_ is set, further clicks do nothing. A failed creation
// clears color_ again so that a later click can retry. Opening the editor also starts playing,
// unless the controller has content pending.
void CTabDlgActionsVid::OnColorCorrection() {
  if (color_) return;
  color_ = std::make_unique<CEditorPropColorCorr>();
  if (!color_->CreateEditor(Window())) {
    color_.reset();
    return;
  }
  color_->SetObject(content_);
  shell::CTavishView* view = shell::CTavishView::Instance();
  CentreOnWindow(color_->Window(), view ? view->m_hWnd : nullptr);
  ShowWindow(color_->Window(), SW_SHOW);
  CQBTavCtrl* controller = PageController();
  if (controller && !controller->IsContentPending()) OnPlay();
}

// Stops first, so the page listens to one source at most and the call may be repeated. It fails
// when there is no controller, current action, content or audio source, and the meter then stays
// reset.
HRESULT CTabDlgActionsVid::StartMonitoring() {
  StopMonitoring();
  CQBTavCtrl* controller = PageController();
  CQBAction* current = nullptr;
  if (!controller || FAILED(controller->GetCurrentAction(&current)) || !current) return E_FAIL;
  CQBContent* content = current->MainContent();
  IQBAVS1_AudioSource* source = content ? content->GetAudioSource() : nullptr;
  if (!source) return E_FAIL;
  // The reference is held until StopMonitoring, which needs the source alive to take the listener
  // off.
  source->AddRef();
  source_ = source;
  source_->SetListener(this, 0);
  return S_OK;
}

// The listener goes before the reference, and the meter is reset after that so it does not keep
// the last level. It is harmless to call without a source.
void CTabDlgActionsVid::StopMonitoring() {
  if (source_) {
    source_->SetListener(nullptr, 0);
    source_->Release();
    source_ = nullptr;
  }
  meter_.Reset();
}

HRESULT CTabDlgActionsVid::OnFormat(uint32_t, const WAVEFORMATEX* format) {
  if (format) meter_.SetFormat(format->wBitsPerSample, format->nSamplesPerSec);
  return S_OK;
}

// Hands the samples to the meter and touches no window, as it does not run on the main thread.
// Empty buffers are skipped, and a missing start time counts as 0.
HRESULT CTabDlgActionsVid::OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime* start,
                                     const QBAudioTime*, BOOL) {
  if (data && bytes) meter_.AddSamples(start ? start->time : 0, data, bytes, 1.0f);
  return S_OK;
}

void CTabDlgActionsVid::SetMode(int32_t mode) {
  trimMode_ = mode == 1;
  ShowModeControls();
}

// A content that is not running counts as paused, which also covers absent properties. The buttons
// change on a transition of that combined state, while the trim page is told each time.
void CTabDlgActionsVid::UpdatePlayState() {
  int32_t running = 0, paused = 0;
  ReadInt32(content_, "IsRunning", &running);
  ReadInt32(content_, "IsPaused", &paused);
  const bool nowPaused = !running || paused != 0;
  if (nowPaused != paused_) {
    paused_ = nowPaused;
    ShowWindow(Item(kIdcStop), paused_ ? SW_HIDE : SW_SHOW);
    ShowWindow(Item(kIdcPlay), paused_ ? SW_SHOW : SW_HIDE);
  }
  if (trim_.Window()) trim_.RefreshPlayState();
}

// Returns 1 when the key was used and 0 when the caller may treat it as usual. In trim mode it
// commits the field being edited, index 0 being the in point; otherwise it commits a fade and
// moves the focus on.
int32_t CTabDlgActionsVid::HandleReturnKey() {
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

BOOL CTabDlgActionsVid::PreTranslateMessage(MSG* msg) {
  if (!msg || !Window()) return FALSE;
  // Marks the wheel before the slider handles the message, so that the scroll it causes finds the
  // mark set. The message is not swallowed by this line.
  if (msg->message == WM_MOUSEWHEEL && msg->hwnd == Item(kIdcVolume)) volumeUndo_.MarkWheel();
  return fades_.FilterChar(msg) ? TRUE : FALSE;
}

// Returning true means handled, with the answer in result; false leaves the message to further
// handling. Messages not named here go to the header class.
bool CTabDlgActionsVid::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if ((id == fades_.EditId(0) || id == fades_.EditId(1)) && code == EN_KILLFOCUS) {
        fades_.CommitDuration(id == fades_.EditId(1) ? 1 : 0);
        return false;
      }
      if (code != BN_CLICKED) break;
      if (id >= kIdcRotation0 && id <= kIdcRotation3) {
        WriteLong("Rotation", id - kIdcRotation0);
        // Rotations 1 and 3 swap the reference sides, so the crop editor has to be bound again
        // with the new extent.
        BindCrop();
        *result = 0;
        return true;
      }
      switch (id) {
        case kIdcPlay: OnPlay(); break;
        case kIdcStop: OnStop(); break;
        case kIdcTrim:
          trimMode_ = true;
          ShowModeControls();
          for (int32_t n : {45, 46, 47, 48, 49}) QBCOACH::GetCoach()->ShowStandardMessage(n);
          break;
        case kIdcDone:
          trimMode_ = false;
          ShowModeControls();
          for (int32_t n : {39, 40, 41, 42, 43, 44}) QBCOACH::GetCoach()->ShowStandardMessage(n);
          break;
        case kIdcMute: OnMute(); break;
        case kIdcColor: OnColorCorrection(); break;
        case kIdcStretch:
          WriteLong("StretchToFit", SendMessageW(Item(kIdcStretch), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          break;
        case kIdcEnableCropping:
          WriteLong("EnableCropping",
                    SendMessageW(Item(kIdcEnableCropping), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          ShowCropControls();
          break;
        case kIdcLockAspect:
          WriteLong("LockAspect", SendMessageW(Item(kIdcLockAspect), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          // BindCropEditor reads "LockAspect" when it binds, so the editor takes up the new value
          // through this call.
          BindCrop();
          break;
        default:
          if (id == fades_.CheckId(0) || id == fades_.CheckId(1)) {
            fades_.OnCheck(id == fades_.CheckId(1) ? 1 : 0);
            break;
          }
          return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
      }
      *result = 0;
      return true;
    }
    case kMsgColorCorrectionClosed:
      // Posted after the editor's window went: the object goes here, outside its own handling.
      *result = color_ ? 1 : 0;
      color_.reset();
      return true;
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
    // Monitoring follows the page's visibility, so a hidden page does not go on receiving samples.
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
      // Index 0 takes the first file of the drop and the rest are ignored. DragFinish below runs
      // in either case, since it frees the memory of the drop.
      if (DragQueryFileW(drop, 0, file, MAX_PATH)) DropFile(at, file);
      DragFinish(drop);
      *result = 0;
      return true;
    }
    case WM_DESTROY:
      KillTimer(Window(), kMeterTimer);
      StopMonitoring();
      // The listener comes off while the sets stay referenced; ReleaseAction gives them up later.
      if (content_) content_->RemoveNotification(this, 0, 0);
      fades_.SetSet(nullptr);
      return false;
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

// Changes of another set, or arriving without a window, are ignored. For the trim points the frame
// counts are read again before the controls, which show them, and the trim page moves the mark
// that changed.
HRESULT CTabDlgActionsVid::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set != content_ || !Window()) return 0;
  if (atom == Atom("Volume")) {
    ShowVolume();
  } else if (atom == Atom("IsPaused") || atom == Atom("IsRunning")) {
    UpdatePlayState();
  } else if (atom == Atom("InPoint") || atom == Atom("OutPoint")) {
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

HRESULT CTabDlgActionsVid::OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

// A removal can be treated as a change because the readers have defaults: once "Volume" is gone,
// the page shows volume 1.
HRESULT CTabDlgActionsVid::OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

}  // namespace authoring
