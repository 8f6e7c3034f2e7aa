// The content base's engine side: the objects a kind opens, the server's
// "mediaInfo" copied into the content set, defaults of video objects and
// texture preferences, volume, and places in the engine's grid.
#include <cmath>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/SyncResource.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/LayerGrid.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/ShowServerSettings.h"

namespace {

// Nulling the caller's pointer along with the release makes a second call harmless, so the
// teardown methods below can run in any state, including on objects that were never opened.
template <typename T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// Null without a host, and callers test for it, since a content can exist before or without an
// engine.
IQBShowEngine* CQBContent::Engine() const { return host_ ? host_->Engine() : nullptr; }

// Registers the media server's property set with the engine's synchroniser. A non-null
// synchroniser_ is the mark of being registered, so repeated calls add nothing, and a failed
// AddResource leaves it null so that a later call can try again.
void CQBContent::RegisterForPublishing() {
  IQBShowEngine* engine = Engine();
  IQBSyncResource* sync = engine ? engine->SourceSynchroniser() : nullptr;
  if (!sync || synchroniser_ || !mediaServerSet_) return;
  // Windows Media files are never waited for.
  const std::u16string path = GetFullPath();
  // A path without a dot gives an empty extension, which matches neither exclusion, so such a file
  // is registered. The comparison ignores case: ".WMV" is skipped just like ".wmv".
  const size_t dot = path.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : path.substr(dot);
  if (WcsICmp(ext.c_str(), u".wmv") == 0 || WcsICmp(ext.c_str(), u".asf") == 0) return;
  if (sync->AddResource(mediaServerSet_) < 0) return;
  // The synchroniser is kept beyond this call, so it needs a reference of its own;
  // UnregisterFromPublishing gives it back.
  sync->AddRef();
  synchroniser_ = sync;
}

void CQBContent::UnregisterFromPublishing() {
  if (!synchroniser_) return;
  // RemoveResource takes the same set that was added, so this has to run while mediaServerSet_ is
  // still held.
  synchroniser_->RemoveResource(mediaServerSet_);
  Release(synchroniser_);
}

// The order matters: unregistering needs mediaServerSet_, so it comes before that set is released,
// and the server is stopped before its last use here.
void CQBContent::ReleaseServer() {
  UnregisterFromPublishing();
  Release(mediaServerSet_);
  if (mediaServer_) mediaServer_->Stop();
  Release(mediaServer_);
}

void CQBContent::ReleaseAudioSource() {
  Release(audioSourceSet_);
  // Unlinks the producer first, because the source may outlive this reference if someone else
  // holds one.
  if (audioSource_) audioSource_->SetProducer(nullptr);
  Release(audioSource_);
}

void CQBContent::ReleaseVideoSource() {
  Release(videoSourceSet_);
  if (videoSource_) videoSource_->SetMediaServer(nullptr);
  Release(videoSource_);
}

void CQBContent::ReleaseLentSources() {
  ReleaseWipeSource();
  ReleaseAuxSource();
  ClearShape();
  ReleaseEngineSources();
}

// Takes everything down under the lock. Lent sources go first, because their release methods still
// talk to videoObject_; the object is then unlinked from its video and overlay sources, and is
// itself released last. The counters return to their unopened values, with -1 for no registration.
void CQBContent::ReleaseEngineObjects() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ReleaseLentSources();
  if (videoObject_) {
    videoObject_->SetVideoSource(nullptr);
    videoObject_->SetOverlaySource(nullptr);
  }
  ReleaseServer();
  ReleaseVideoSource();
  ReleaseAudioSource();
  Release(videoObject_);
  prepareCount_ = 0;
  registration_ = -1;
}

// On success the caller owns a reference and must release it. Without a server *out is null and
// the result is E_FAIL.
HRESULT CQBContent::GetMediaServerRef(IQBAVS1_MediaServer** out) {
  if (!out) return E_POINTER;
  *out = mediaServer_;
  if (!mediaServer_) return E_FAIL;
  mediaServer_->AddRef();
  return 0;
}

// Succeeds only if the property has exactly the size of the caller's record; a shorter or longer
// one counts as unread, so callers never act on a half-filled structure.
bool CQBContent::ReadMediaInfo(void* info, uint32_t size) {
  if (!mediaServerSet_) return false;
  int32_t type = 0;
  uint32_t length = size;
  return mediaServerSet_->GetProp(&type, 0, AtomFromName("mediaInfo"), info, &length) == 0 && length == size;
}

bool CQBContent::HasAudio() {
  QBMediaInfo info{};
  return ReadMediaInfo(&info, sizeof(info)) && info.hasAudio != 0;
}

// Fills in the range after media is assigned. Negative in and out points mean unset and become 0
// and the duration, while points already chosen are kept; the length follows the media every time.
void CQBContent::RefreshMediaInfo() {
  QBMediaInfo info{};
  if (!ReadMediaInfo(&info, sizeof(info))) return;
  // Listening is off around the assignments and back on after them. The early return sits above
  // this line, so no path leaves it off.
  Listen(false);
  if (inPoint_.Value() < 0) inPoint_ = 0;
  if (length_.Value() != info.duration) length_ = info.duration;
  if (outPoint_.Value() < 0) outPoint_ = info.duration;
  Listen(true);
}

// Polls the server and copies its state into the content's properties, assigning mostly on a
// difference so that unchanged values aren't set again on each poll. Returns the position in
// seconds, or 0.0 when there is no server set or no readable info; *position is then left
// untouched.
double CQBContent::UpdateMediaState(int64_t* position) {
  if (!mediaServerSet_) {
    if (isRunning_.Value()) isRunning_ = 0;
    return 0.0;
  }
  QBMediaInfo info{};
  if (!ReadMediaInfo(&info, sizeof(info))) return 0.0;
  if (position) *position = info.position;
  if (currentPosition_.Value() != info.position) currentPosition_ = info.position;
  const int32_t running = info.started ? 1 : 0, paused = info.paused ? 1 : 0;
  if (running != isRunning_.Value() || paused != isPaused_.Value()) {
    isRunning_ = running;
    isPaused_ = paused;
  }
  if (info.frameDuration != 0) {
    const double rate = FrameRateFromPeriod(info.frameDuration);
    if (rate > 0 && rate != framerate_.Value()) framerate_ = rate;
  }
  // Positions count 100-nanosecond units: 25000000 gives 2.5 seconds.
  return info.position / 10000000.0;
}

// Reads the stored record, changes a few fields and writes it back, so the fields not named here
// keep the source's values. A record of another size is refused rather than overwritten.
HRESULT CQBContent::ApplyTexturePreference(IQBAVS1_VideoSource* source) {
  if (!source) return E_FAIL;
  IQBPropertySet* set = nullptr;
  HRESULT hr = source->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  const QBAtom atom = AtomFromName("texturePreference");
  QBAVS1_TexturePreference pref{};
  int32_t type = 0;
  uint32_t length = sizeof(pref);
  hr = set->GetProp(&type, 0, atom, &pref, &length);
  if (hr == 0 && length != sizeof(pref)) hr = E_FAIL;
  if (hr == 0) {
    IQBShowEngine* engine = Engine();
    // Wipe patterns keep the size limits they have; other types are capped at the engine's render
    // size, if there is an engine.
    if (contentType_.Value() != contenttype::kWipePattern && engine) {
      pref.maxWidth = engine->RenderWidth();
      pref.maxHeight = engine->RenderHeight();
    }
    const bool publishing = engine && engine->Publishing();
    // Half width needs the host's setting and is suppressed while publishing, so published output
    // uses full width.
    pref.halfWidth = host_ && host_->UseHalfResImages() && !publishing ? 1 : 0;
    pref.formatChanged = 0;
    hr = set->SetProp(QBATOM_DATA, 0, atom, &pref, sizeof(pref));
  }
  set->Release();
  return hr;
}

HRESULT CQBContent::ApplyObjectDefaults(IQBAVS1_VideoObject* object) {
  if (!object) return E_FAIL;
  object->SetShape(0);
  object->SetGridSize(8, 6);
  IQBPropertySet* set = nullptr;
  HRESULT hr = object->GetPropertySet(&set);
  if (hr < 0 || !set) return hr < 0 ? hr : E_FAIL;
  const float opacity = 1.0f;
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("opacity"), &opacity, sizeof(opacity));
  const uint8_t state[7] = {};
  // The result returned is that of this write alone; the opacity write above doesn't affect it.
  hr = set->SetProp(QBATOM_DATA, 0, AtomFromName("renderState"), state, sizeof(state));
  set->Release();
  return hr;
}

HRESULT CQBContent::ResetObject(IQBAVS1_VideoObject* object, bool resetTransform) {
  // A null object stands for the content's own video object.
  IQBAVS1_VideoObject* target = object ? object : videoObject_;
  if (!target) return E_FAIL;
  HRESULT hr = ApplyObjectDefaults(target);
  if (resetTransform) ResetObjectTransform();
  ReleaseEngineSources();
  return hr;
}

// The volume is sent only while KeepRunning is set, as that byte doubles as the audio switch;
// otherwise, or without settings, 0 is sent and volume_ keeps its value for later.
HRESULT CQBContent::ApplyVolume() {
  if (!audioSourceSet_) return 0;
  const float volume = mss_ && mss_->Get().KeepRunning ? volume_.Value() : 0.0f;
  return audioSourceSet_->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Volume"), &volume, sizeof(volume));
}

void CQBContent::AssignToGrid(int32_t layer, int32_t slot) {
  IQBShowEngine* engine = Engine();
  QBLayerGrid* grid = engine ? engine->Grid() : nullptr;
  // Skips the assignment when this content already holds the place, so repeated calls don't
  // disturb the grid.
  if (grid && grid->GetObject(layer, slot) != this) grid->AssignObject(layer, slot, this);
}

void CQBContent::RegisterSound() {
  IQBShowEngine* engine = Engine();
  if (!engine) return;
  // An index past the active list counts as unregistered but is kept, so
  // the content is not counted again on every call.
  if (registration_ > QBLayerGrid::kMaxActive - 1) return;
  if (registration_ > 0 && engine->GetSlotContent(registration_) == this) return;
  registration_ = engine->RegisterContent(this);
}

// Takes over the caller's reference to `made`, or creates a server when it is null. If Initialize
// fails, that reference is released here and the members stay as they were, so the caller must not
// release `made` in either case.
HRESULT CQBContent::OpenServer(IQBAVS1_MediaServer* made) {
  IQBAVS1_MediaServer* server = made ? made : NewMediaServer();
  if (!server) return E_OUTOFMEMORY;
  HRESULT hr = server->Initialize();
  if (hr < 0) {
    server->Release();
    return hr;
  }
  mediaServer_ = server;
  ApplyServerSettings(server);
  server->GetPropertySet(&mediaServerSet_);
  return 0;
}

HRESULT CQBContent::OpenAudioSource() {
  IQBShowEngine* engine = Engine();
  if (!engine) return E_FAIL;
  HRESULT hr = engine->CreateAudioSource(&audioSource_);
  if (hr < 0 || !audioSource_) return hr < 0 ? hr : E_FAIL;
  audioSource_->GetPropertySet(&audioSourceSet_);
  // Links the producer only if the server is already open, so OpenServer has to come first for
  // sound to be connected here.
  if (mediaServer_) audioSource_->SetProducer(mediaServer_);
  return 0;
}

HRESULT CQBContent::OpenVideoSource() {
  IQBShowEngine* engine = Engine();
  IQBGraphicDevice* device = engine ? engine->GraphicDevice() : nullptr;
  if (!device) return E_FAIL;
  IQBAVS1_VideoSource* source = NewVideoSource();
  if (!source) return E_OUTOFMEMORY;
  HRESULT hr = source->Initialize(nullptr, device);
  if (hr < 0) {
    source->Release();
    return hr;
  }
  // The member is set only after Initialize succeeds, so videoSource_ never points to an
  // uninitialised source from this method.
  videoSource_ = source;
  // The preference is applied before the media server is linked. Its result is ignored: a source
  // that refuses it is still opened.
  ApplyTexturePreference(source);
  source->GetPropertySet(&videoSourceSet_);
  if (mediaServer_) source->SetMediaServer(mediaServer_);
  return 0;
}

// Outside publishing, prefers the file whose name lacks the video standard suffix, provided it
// exists. While publishing, for an empty path, or when there is no suffix to remove, the path
// comes back unchanged.
std::u16string CQBContent::PlayablePath(const std::u16string& path) {
  IQBShowEngine* engine = Engine();
  if (path.empty() || (engine && engine->Publishing())) return path;
  CQBPathCString plain(path.c_str(), 0);
  if (plain.RemoveVideoStandardSuffix() != S_OK) return path;
  std::u16string other(plain.GetString());
  return showpaths::FileExists(other) ? other : path;
}

HRESULT CQBContent::AssignMedia(const std::u16string& path) {
  if (!mediaServer_) return E_FAIL;
  HRESULT hr = mediaServer_->AssignAVStream(path.c_str(), FALSE);
  if (hr < 0) return hr;
  IQBShowEngine* engine = Engine();
  // A null clock is passed when there is no engine.
  mediaServer_->SetReferenceClock(engine ? engine->ReferenceClock() : nullptr);
  RefreshMediaInfo();
  return hr;
}

HRESULT CQBContent::PauseAtInPoint() {
  if (!mediaServer_) return E_FAIL;
  const int64_t in = inPoint_.Value();
  // Both 0 and the unset value -1 skip the seek, leaving the server where it stands before it is
  // paused.
  if (in > 0) {
    HRESULT hr = mediaServer_->Seek(in);
    if (hr < 0) return hr;
  }
  return mediaServer_->Pause();
}

// A set freeze time decides at once. Otherwise the host must freeze backgrounds, the director must
// be neither reviewing nor publishing, and layer or slot must be 0: places (0, 3) and (2, 0) pass,
// (2, 3) doesn't.
bool CQBContent::StaysFrozen(int32_t layer, int32_t slot) {
  if (freezeTime_.Value() != -1) return true;
  if (!host_ || !host_->FreezeBackgrounds()) return false;
  if (layer != 0 && slot != 0) return false;
  IQBShowEngine* engine = Engine();
  const int32_t mode = engine ? engine->DirectorMode() : kDirectorIdle;
  if (mode == kDirectorReview || mode == kDirectorPublish) return false;
  // Only a content the effect set built from a stored source path stays frozen.
  return markedBySourcePath_;
}

// Starts from the server's current setting and writes it back changed, so fields not assigned here
// survive.
HRESULT CQBContent::ApplyMovieSettings(IQBAVS1_MediaServer* server) {
  // The media server scales video to the preview size unless the director publishes.
  constexpr int32_t kPreviewWidth = 320;
  constexpr int32_t kPreviewHeight = 240;
  QBMediaServerSetting s{};
  HRESULT hr = showserver::ReadSetting(server, &s);
  if (hr < 0) return hr;
  const MediaServerSetting& own = mss_->Get();
  s.loop = own.Loop;
  s.flag1 = muteVideo_.Value() ? 1 : 0;
  s.keepRunning = 1;
  s.frameRate = static_cast<int32_t>(own.FrameRate);
  // -1 means the point is unset, in which case the server's own start or stop time stays.
  if (inPoint_.Value() != -1) s.startTime = inPoint_.Value();
  if (outPoint_.Value() != -1) s.stopTime = outPoint_.Value();
  IQBShowEngine* engine = Engine();
  const bool publishing = engine && engine->Publishing();
  s.width = publishing ? static_cast<int32_t>(engine->RenderWidth()) : kPreviewWidth;
  s.height = publishing ? static_cast<int32_t>(engine->RenderHeight()) : kPreviewHeight;
  return showserver::WriteSetting(server, s);
}

// A movie with its picture muted takes no grid place and is registered for its sound only.
void CQBContent::PlaceMovie(int32_t layer, int32_t slot) {
  if (muteVideo_.Value()) {
    RegisterSound();
  } else {
    AssignToGrid(layer, slot);
  }
}

// Places and freezes the movie, then seeks unless the content can be preloaded. Without a media
// server it still records the place and run state and returns 0.
HRESULT CQBContent::ExecuteMovieAt(int64_t time, int32_t layer, int32_t slot) {
  constexpr uint32_t kSettleMs = 500;
  HRESULT hr = 0;
  if (mediaServer_) {
    PlaceMovie(layer, slot);
    hr = mediaServer_->Freeze();
    if (!CanPreload(layer, slot)) {
      hr = mediaServer_->Seek(time);
      int32_t state = 0;
      // GetState is called for its timeout, giving the seek up to 500 ms to settle; the state it
      // reports isn't used.
      if (hr >= 0) mediaServer_->GetState(kSettleMs, &state);
    }
  }
  layer_ = layer;
  slot_ = slot;
  runState_ = kContentExecutedAt;
  return hr;
}

// Does nothing if an object exists, so it can be called before each use. A new object is stored
// only once it is initialised; on failure it is released and videoObject_ stays null.
HRESULT CQBContent::MakeVideoObject() {
  if (videoObject_) return 0;
  IQBShowEngine* engine = Engine();
  IQBGraphicDevice* device = engine ? engine->GraphicDevice() : nullptr;
  if (!device) return E_FAIL;
  IQBAVS1_VideoObject* object = NewVideoObject();
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->Initialize(device);
  if (hr < 0) {
    object->Release();
    return hr;
  }
  videoObject_ = object;
  return 0;
}
