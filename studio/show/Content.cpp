/*
 * Keeps a content's state in a property set and turns changes of that set into action. A new
 * content creates its set and writes its setting blocks at once; one built over a stored set waits
 * for BindProperties, which ties members, blocks and listener to it. From then on changes arrive
 * in OnPropertyChanged, which applies them to sound, keying and media server and marks the show
 * modified where the kind of content calls for it. Start runs Prepare and then Execute, and the
 * methods that open media just to ask something pair their Prepare with a Reset.
 */
#include "studio/show/Content.h"

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/CloneContent.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

const GUID kDefaultContentFileType = {0x32913C59, 0x4883, 0x421B, {0x85, 0x2B, 0xF3, 0x0D, 0x5E, 0xE9, 0x9C, 0x7B}};

using showbind::BindChecked;

// The period is in units of 100 ns: 400000 gives exactly 25.0, while 200000 gives 50.0 and returns
// 50.00003. Zero or a negative period gives 0.0 instead of a division by zero.
double FrameRateFromPeriod(int32_t period) {
  if (period <= 0) return 0.0;
  const double rate = 10000000.0 / period;
  if (rate == 30.0 || rate == 25.0 || rate == 100.0) return rate;
  return rate + 0.00003;
}

CQBContent::CQBContent(IQBShowHost* host, IQBPropertySet* stored)
    : host_(host),
      contentSet_(ShowAtom<"Content">()),
      path_(ShowAtom<"Path">()),
      friendlyName_(ShowAtom<"FriendlyName">()),
      contentType_(ShowAtom<"ContentType">()),
      mstrKeyEnable_(ShowAtom<"MstrKeyEnable">()),
      isKeyBkgd_(ShowAtom<"IsKeyBkgd">()),
      muteOutput_(ShowAtom<"MuteOutput">()),
      muteVideo_(ShowAtom<"MuteVideo">()),
      useResCopyInt_(ShowAtom<"UseResCopyInt">()),
      hasAlphaInt_(ShowAtom<"HasAlphaInt">()),
      volume_(ShowAtom<"Volume">()),
      framerate_(ShowAtom<"Framerate">()),
      currentPosition_(ShowAtom<"CurrentPosition">()),
      isRunning_(ShowAtom<"IsRunning">()),
      isPaused_(ShowAtom<"IsPaused">()),
      rotation_(ShowAtom<"Rotation">()),
      stretchToFit_(ShowAtom<"StretchToFit">()),
      lockAspect_(ShowAtom<"LockAspect">()),
      originalWidth_(ShowAtom<"OriginalWidth">()),
      originalHeight_(ShowAtom<"OriginalHeight">()),
      fullscreenAnimatedTitle_(ShowAtom<"FullscreenAnimatedTitle">()),
      fillColor_(ShowAtom<"FillColor">()),
      edges_(ShowAtom<"Edges">()),
      enableCropping_(ShowAtom<"EnableCropping">()),
      freezeTime_(ShowAtom<"FreezeTime">()),
      length_(ShowAtom<"Length">()),
      lengthVirtual_(ShowAtom<"LengthVirtual">()),
      inPoint_(ShowAtom<"InPoint">()),
      outPoint_(ShowAtom<"OutPoint">()),
      referenceCount_(ShowAtom<"ReferenceCount">()),
      fadeIn_(ShowAtom<"AudioControl">()),
      fadeOut_(ShowAtom<"AudioControl">()),
      keywords_(ShowAtom<"Keywords">()),
      fileType_(ShowAtom<"File_Type">()),
      audioSpline_(ShowAtom<"AudioSpline">()) {
  muteOutput_ = 1;
  volume_ = 1.0f;
  framerate_ = 30.0;
  freezeTime_ = -1;
  inPoint_ = -1;
  outPoint_ = -1;
  fileType_ = kDefaultContentFileType;
  fadeIn_ = QBTav2_AudioControl{};
  fadeOut_ = QBTav2_AudioControl{};
  // Both fades live under the one atom "AudioControl"; index 1 keeps the fade-out apart from the
  // fade-in at the default index.
  fadeOut_.SetIndex(1, false);
  audioSpline_.CreateNew(false);
  cks_ = std::make_unique<CKSProps>();
  cks2_ = std::make_unique<CKS2Props>();
  ccs_ = std::make_unique<CCSProps>();
  mss_ = std::make_unique<MSSProps>();
  if (stored) {
    UseSet(stored);  // the blocks attach when the kind binds
    return;
  }
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  UseSet(set);
  // contentSet_ holds the set from here on, so the reference from its creation is dropped.
  if (set) set->Release();
  IQBPropertySet* own = contentSet_.Value();
  if (own) {
    // Each block is given a reference of its own to the set, here and in BindProperties.
    own->AddRef();
    cks_->Attach(own);
    cks_->Save();
    own->AddRef();
    cks2_->Attach(own);
    cks2_->Save();
    own->AddRef();
    ccs_->Attach(own);
    ccs_->Save();
    own->AddRef();
    mss_->Attach(own);
    mss_->Save();
  }
}

CQBContent::~CQBContent() {
  // Clones lose this source first, before the engine objects they borrow from it are released.
  ForgetCloneSource(this);
  ReleaseEngineObjects();
  ReleaseVolumeSpline();
  if (host_) host_->ForgetContent(this);
  cks_.reset();
  cks2_.reset();
  ccs_.reset();
  mss_.reset();
  Listen(false);
}

void CQBContent::UseSet(IQBPropertySet* set) {
  // Listen works on the set in contentSet_, so the listener must come off the old set before it is
  // replaced.
  Listen(false);
  contentSet_ = set;
}

// The caller gets its own reference and must release it.
IQBPropertySet* CQBContent::GetPropertySet() {
  IQBPropertySet* set = contentSet_.Value();
  if (set) set->AddRef();
  return set;
}

void CQBContent::Listen(bool on) { showbind::ListenToSet(contentSet_.Value(), this, on, &listening_); }

HRESULT CQBContent::BindProperties() {
  IQBPropertySet* set = contentSet_.Value();
  if (!set) return E_FAIL;
  // Listening stays off until the end, so that the values written while binding do not come back
  // as changes and mark the show modified.
  Listen(false);
  BindChecked(path_, set, QBATOM_WCSTRING, 0);
  BindChecked(friendlyName_, set, QBATOM_WCSTRING, 0);
  for (Property<int32_t>* m : {&contentType_, &mstrKeyEnable_, &isKeyBkgd_, &muteOutput_, &muteVideo_,
                               &useResCopyInt_, &hasAlphaInt_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  if (!contenttype::IsStill(contentType_)) BindChecked(volume_, set, QBATOM_FLOAT32, 4);
  BindChecked(framerate_, set, QBATOM_FLOAT64, 8);
  BindChecked(currentPosition_, set, QBATOM_INT64, 8);
  for (Property<int32_t>* m : {&isRunning_, &isPaused_, &rotation_, &stretchToFit_, &lockAspect_, &originalWidth_,
                               &originalHeight_, &fullscreenAnimatedTitle_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  BindChecked(fillColor_, set, QBATOM_ARGB32, 4);
  BindChecked(edges_, set, QBATOM_VECTOR4, 16);
  BindChecked(enableCropping_, set, QBATOM_INT32, 4);
  for (Property<int64_t>* m : {&freezeTime_, &length_, &lengthVirtual_, &inPoint_, &outPoint_, &referenceCount_}) {
    BindChecked(*m, set, QBATOM_INT64, 8);
  }
  BindChecked(fadeIn_, set, QBATOM_DATA, 40);
  BindChecked(fadeOut_, set, QBATOM_DATA, 40);
  BindChecked(keywords_, set, QBATOM_WCSTRING, 0);
  BindChecked(fileType_, set, QBATOM_GUID, 16);
  BindChecked(audioSpline_, set, QBATOM_PROPERTYSET, 0);
  // A set stored without a spline gets an empty one, so later code finds a set there.
  if (!audioSpline_.Value()) audioSpline_.CreateNew(true);

  int32_t flag = 0;
  // An older flag found in the set overrides the integer property that replaces it.
  if (showbind::TakeLegacyFlag(set, ShowAtom<"UseResCopy">(), &flag)) useResCopyInt_ = flag;
  if (showbind::TakeLegacyFlag(set, ShowAtom<"HasAlpha">(), &flag)) hasAlphaInt_ = flag;
  // Whatever the set had stored, a freshly bound content is neither running nor paused.
  isRunning_ = 0;
  isPaused_ = 0;

  set->AddRef();
  cks_->Attach(set);
  cks_->Save();
  set->AddRef();
  cks2_->Attach(set);
  cks2_->Save();
  set->AddRef();
  ccs_->Attach(set);
  ccs_->Save();
  set->AddRef();
  mss_->Attach(set);
  mss_->Save();
  Listen(true);
  return 0;
}

// Works in two passes for the content's own set: first the effects on fades, keypoints, volume and
// mute, which need no host, then block reloading and the modified mark, which are reached only
// with one.
HRESULT CQBContent::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set && atom == ShowAtom<"Time">() && (set == watchedFadeIn_ || set == watchedFadeOut_)) {
    // The old guard value is put back rather than cleared, so a nested call does not lift the
    // outer one. While it is set, a change of "AudioControl" does not run ApplyFades again.
    const bool was = keypointGuard_;
    keypointGuard_ = true;
    OnFadePointMoved(set == watchedFadeIn_);
    keypointGuard_ = was;
    return 0;
  }
  if (set != contentSet_.Value()) return 0;
  if (atom == ShowAtom<"AudioControl">() && !keypointGuard_) ApplyFades();
  if (atom == ShowAtom<"InPoint">() || atom == ShowAtom<"OutPoint">()) {
    RemapKeypoints();
    if (mediaServer_) ApplyServerSettings(mediaServer_);
  }
  if (atom == ShowAtom<"Volume">()) ApplyVolume();
  if (atom == ShowAtom<"MuteOutput">()) ApplyMuteToAudioSource(muteOutput_.Value() != 0);
  if (atom == ShowAtom<"mediaServerSetting">()) {
    mss_->Load();
    ApplyVolume();
  }
  if (atom == ShowAtom<"Volume">() || atom == ShowAtom<"mediaServerSetting">()) PropagateVolume(volume_.Value());
  if (!host_) return 0;
  // Blocks copied into a new content change no show.
  const auto markModified = [this] {
    if (!copyingBlocks_) host_->MarkShowModified();
  };
  const int32_t type = contentType_;
  const bool cameraKind = contenttype::IsCameraInput(type);
  const bool inputKind = contenttype::IsInput(type);
  if (atom == ShowAtom<"BCCS">()) {
    ccs_->Load();
    if (!cameraKind) markModified();
  } else if (atom == ShowAtom<"mediaServerSetting">()) {
    mss_->Load();
    if (!isKeyBkgd_.Value() && !inputKind) markModified();
  } else if (atom == ShowAtom<"Volume">()) {
    if (!isKeyBkgd_.Value() && type != 15 && type != 13) markModified();
  } else if (atom == ShowAtom<"CKS">()) {
    // The block is re-read before KeyBlocksChanged, since the camera's override writes the loaded
    // blocks to its video source. Key changes do not mark the show modified.
    if (cameraKind) cks_->Load(), KeyBlocksChanged();
  } else if (atom == ShowAtom<"CKS2">()) {
    if (cameraKind) cks2_->Load(), KeyBlocksChanged();
  } else if (atom == ShowAtom<"MstrKeyEnable">()) {
    SetKeyer2Enabled(mstrKeyEnable_.Value() != 0);
  } else if (atom == ShowAtom<"InPoint">() || atom == ShowAtom<"OutPoint">()) {
    if (!cameraKind) markModified();
  } else if (atom == ShowAtom<"CGText">() || atom == ShowAtom<"AudioControl">() || atom == ShowAtom<"LockAspect">() ||
             atom == ShowAtom<"Rotation">() || atom == ShowAtom<"StretchToFit">() || atom == ShowAtom<"FillColor">() ||
             atom == ShowAtom<"Edges">() || atom == ShowAtom<"EnableCropping">()) {
    markModified();
  }
  return 0;
}

// A failed Prepare returns before the placing lock is taken, with the place already recorded. The
// frame source is marked whatever Execute returns.
HRESULT CQBContent::Start(int32_t layer, int32_t slot, int32_t mode) {
  layer_ = layer;
  slot_ = slot;
  HRESULT hr = Prepare(layer, slot);
  if (hr < 0) return hr;
  PlacingLock guard(this);
  hr = Execute(layer, slot, mode);
  MarkFrameSource(layer, slot);
  return hr;
}

void CQBContent::MarkFrameSource(int32_t layer, int32_t slot) {
  if (IQBShowEngine* engine = Engine()) engine->SetObjectFrame(layer, slot, true);
}

HRESULT CQBContent::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  ResolvePlace(&layer, &slot);
  // Prepares only a content that was reset, so repeated calls do not raise the prepare count.
  if (runState_ == kContentReset) Prepare(layer, slot);
  runState_ = kContentExecutedAt;
  AssignToGrid(layer, slot);
  if (mediaServer_) mediaServer_->Seek(time);
  layer_ = layer;
  slot_ = slot;
  return 0;
}

bool CQBContent::FileExists() { return showpaths::FileExists(GetFullPath()); }

std::u16string CQBContent::GetFileName() { return showpaths::FileNameOf(path_.Value()); }

std::u16string CQBContent::GetFullPath() {
  if (path_.Value().empty()) return {};
  if (host_) {
    const std::u16string files = host_->ShowFilesFolder();
    if (!files.empty()) {
      // A file of the same name in the show's "Export_files" folder wins over the stored path.
      std::u16string candidate = showpaths::JoinName(showpaths::JoinName(files, u"Export_files"), GetFileName());
      if (showpaths::FileExists(candidate)) return candidate;
    }
  }
  return ResolveStoredPath(host_, path_.Value());
}

// A null path keeps the stored one and only refreshes what depends on it.
HRESULT CQBContent::SetPath(const std::u16string* path, bool updateThumbnail) {
  if (path) path_ = showpaths::CutFolderPrefix(*path, host_ ? host_->ApplicationFolder() : std::u16string());
  const int32_t type = contentType_;
  if (contenttype::IsVideo(type) || contenttype::IsAudio(type)) {
    // The media is opened just long enough to load the volume spline; the Reset gives back this
    // one Prepare.
    Prepare(1, 1);
    if (HasAudio()) LoadVolumeSpline(true);
    Reset();
  }
  if (updateThumbnail) UpdateThumbnail();
  return 0;
}

void CQBContent::DropThumbnail() {
  thumbnail_.Destroy();
  thumbnail_.Init();
}

HRESULT CQBContent::RequestThumbnail(const std::u16string& path, double seconds) {
  return RequestFileThumbnail(host_, path, seconds, &thumbnail_);
}

HRESULT CQBContent::UpdateThumbnail() {
  DropThumbnail();
  const std::u16string path = GetFullPath();
  if (path.empty()) return 0;
  const int64_t in = inPoint_.Value();
  // An in point of 50000000 asks for the picture at 5.0 seconds; an in point of zero or -1 passes
  // -1.0 instead.
  return RequestThumbnail(path, in > 0 ? static_cast<double>(in) / 10000000.0 : -1.0);
}

double CQBContent::GetLengthSeconds(bool whole) {
  if (contenttype::IsStill(contentType_)) return length_.Value() / 10000000.0;
  // With both points set, the whole length needs no media: in 20000000 and out 70000000 give 5.0
  // seconds. Otherwise a content without a server is opened for the question and reset afterwards.
  // When `whole` is false, the remaining time from the current position is returned.
  const bool open = !mediaServer_ && (!whole || inPoint_.Value() == -1 || outPoint_.Value() == -1);
  if (open) Prepare(2, 1);
  double seconds = 0.0;
  if (!mediaServer_) {
    if (whole) seconds = (outPoint_.Value() - inPoint_.Value()) / 10000000.0;
  } else {
    QBMediaInfo info{};
    if (ReadMediaInfo(&info, sizeof(info)))
      seconds = (outPoint_.Value() - (whole ? inPoint_.Value() : info.position)) / 10000000.0;
  }
  if (open) Reset();
  return seconds;
}

double CQBContent::GetMediaLengthSeconds() {
  double seconds = contenttype::IsInput(contentType_) ? (host_ ? host_->ShowTotalLength() : 0) / 10000000.0
                                                      : GetLengthSeconds(true);
  const int64_t virt = lengthVirtual_.Value();
  // The virtual length can only shorten: 40000000 cuts a 10 second clip to 4.0, but leaves a 3
  // second clip alone.
  if (virt > 0 && virt / 10000000.0 < seconds) seconds = virt / 10000000.0;
  return seconds;
}

HRESULT CQBContent::SetKeyer2Enabled(int32_t value) {
  CKS2 record = cks2_->Get();
  // Replaces only the first four bytes of the record; the remaining key settings are kept.
  std::memcpy(&record, &value, sizeof(value));
  cks2_->Edit() = record;
  return cks2_->Save();
}

HRESULT CQBContent::SetMediaSettingsFlag(uint8_t value) {
  if (!mss_) return 0;
  mss_->Edit().Loop = value;
  return mss_->Save();
}

HRESULT CQBContent::SetAudioMuted(bool mute) {
  if (!mss_) return 0;
  // The sense is inverted: muting stores 0, unmuting stores 1.
  mss_->Edit().KeepRunning = mute ? 0 : 1;
  return mss_->Save();
}

void CQBContent::CopyBlocksTo(CQBContent* target) const {
  if (!target || target == this) return;
  // Set on the target, because the saves below come back through the target's OnPropertyChanged,
  // which must not mark the show modified for them. It has to be cleared at the end, or later
  // edits would go unmarked.
  target->copyingBlocks_ = true;
  target->ccs_->Edit() = ccs_->Get();
  target->ccs_->Save();
  target->cks_->Edit() = cks_->Get();
  target->cks_->Save();
  target->cks2_->Edit() = cks2_->Get();
  target->cks2_->Save();
  target->mss_->CopyFrom(mss_->Get());
  target->copyingBlocks_ = false;
}
