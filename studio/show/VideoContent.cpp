/*
 * Plays a video file through a media server and manages its life by counting Prepare calls. The
 * first Prepare opens the server, the audio source and the video source, assigns the file and ties
 * the video source to the video object; the Reset that brings the count back to 0 releases the
 * server and sources. Execute places the movie on a layer and runs the server, preparing first if
 * there is none. A change of the virtual length can move the volume envelope's points.
 */
#include "studio/show/VideoContent.h"

#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/properties/Atom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"

const GUID kVideoContentFileType = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};

CQBContentVid::CQBContentVid(IQBShowHost* host, int32_t type) : CQBMediaFileContent(host) {
  contentType_ = type;
  fileType_ = kVideoContentFileType;
  BindProperties();
}

CQBContentVid::CQBContentVid(IQBShowHost* host, IQBPropertySet* set) : CQBMediaFileContent(host, set) {
  BindProperties();
  ApplyShowWizardPath();
  UpdateThumbnail();
  ApplyVolume();
  LoadVolumeSpline(false);
}

HRESULT CQBContentVid::Prepare(int32_t layer, int32_t slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ++prepareCount_;
  layer_ = layer;
  slot_ = slot;
  if (layer == 0) {
    // A background video loops silently.
    Listen(false);
    // Listening is switched off around these two writes and on again after them; the calls must
    // stay paired.
    SetMediaSettingsFlag(1);
    volume_ = 0.0f;
    Listen(true);
  }
  HRESULT hr = 0;
  if (!mediaServer_) {
    // Each step runs only if the one before succeeded, and the order matters: the video object can
    // take the video source only once both exist.
    hr = OpenServer();
    if (hr >= 0) hr = OpenAudioSource();
    if (hr >= 0) hr = OpenVideoSource();
    if (hr >= 0) hr = AssignMedia(PlayablePath(GetFullPath()));
    if (hr >= 0) hr = MakeVideoObject();
    if (hr >= 0) hr = videoObject_->SetVideoSource(videoSource_);
    if (hr >= 0) RegisterForPublishing();
    if (hr < 0) {
      ReleaseServer();
      ReleaseVideoSource();
      ReleaseAudioSource();
      if (videoObject_) videoObject_->Release();
      videoObject_ = nullptr;
      return hr;
    }
  }
  // Only the first Prepare resets the object and goes to the in point; a nested one leaves a
  // running movie where it is.
  if (prepareCount_ == 1) {
    ResetObject(nullptr, false);
    if (videoSourceSet_) {
      const BCCS& colour = ccs_->Get();
      videoSourceSet_->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), &colour, sizeof(colour));
    }
    PauseAtInPoint();
  }
  runState_ = kContentPrepared;
  return hr;
}

HRESULT CQBContentVid::Execute(int32_t layer, int32_t slot, int32_t mode) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  if (!mediaServer_) {
    // This Prepare raises the count like an explicit one, so it needs its own Reset.
    HRESULT hr = Prepare(layer, slot);
    if (hr < 0 || !mediaServer_) {
      layer_ = layer;
      slot_ = slot;
      return hr < 0 ? hr : E_FAIL;
    }
  }
  HRESULT hr = 0;
  if (videoSource_) {
    PlaceMovie(layer, slot);
    ApplyWipeSource();
    ApplyVolume();
  }
  // A content that stays frozen, or a mode of 0, is placed but the server is not run, and the run
  // state is not set to executing.
  if (!CanPreload(layer, slot) && mode) {
    hr = mediaServer_->Run();
    if (hr >= 0) runState_ = kContentExecuting;
  }
  layer_ = layer;
  slot_ = slot;
  return hr;
}

HRESULT CQBContentVid::ExecuteAt(int64_t time, int32_t layer, int32_t slot) {
  PlacingLock guard(this);
  ResolvePlace(&layer, &slot);
  return ExecuteMovieAt(time, layer, slot);
}

HRESULT CQBContentVid::Reset() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A surplus Reset returns here, so the count cannot go below 0.
  if (prepareCount_ <= 0) return 0;
  --prepareCount_;
  ResetObject(nullptr, false);
  ReleaseLentSources();
  Pause();
  if (prepareCount_ == 0) {
    // The video object outlives the server, so it lets go of its source before that source is
    // released.
    if (videoObject_) videoObject_->SetVideoSource(nullptr);
    ReleaseServer();
    ReleaseVideoSource();
    ReleaseAudioSource();
  }
  registration_ = -1;
  runState_ = kContentReset;
  return 0;
}

void CQBContentVid::SetLengthVirtual(int64_t length) {
  const int64_t in = inPoint_.Value(), out = outPoint_.Value();
  // Compared before the new length is stored. With in 0 and out 100000000, a length of 50000000
  // remaps the points unless it was already the virtual length; a length of 100000000, or an in or
  // out of -1, does not.
  const bool move = in != -1 && out != -1 && length != out - in && length != lengthVirtual_.Value();
  lengthVirtual_ = length;
  if (move) RemapKeypoints();
}

bool CQBContentVid::CanPreload(int32_t layer, int32_t slot) { return StaysFrozen(layer, slot); }

HRESULT CQBContentVid::ApplyServerSettings(IQBAVS1_MediaServer* server) { return ApplyMovieSettings(server); }
