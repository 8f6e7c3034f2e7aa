// The content base: one thing (a file, a picture, a live input, a take...)
// that an effect brings onto the picture or the sound track. All of its
// settings live in its "Content" property set, which the show stores.
//
// Lifecycle: a kind constructs the base (a new empty set holding the four
// settings blocks), then binds to a new set or, over a stored one, calls
// BindProperties. The owner deletes it through the virtual destructor;
// property members are unbound without writing back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/com/Guid.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Property.h"
#include "studio/show/ContentSettings.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/ShowEngine.h"

class IQBShowHost;
class IQBShowEngine;
struct IQBSpline;
struct IQBAVS1_MediaServer;
struct IQBAVS1_VideoSource;
struct IQBAVS1_VideoObject;
struct IQBAVS1_AudioSource;
struct IQBSyncResource;
struct IQBAVS1_SurfaceGeometry;
struct IStream;

// The slots of a content, in their order.
enum class ContentOperation : int32_t {
  OnPropertyAdded, OnPropertyRebound, OnPropertyRead, OnPropertyChanged, OnPropertyRemoved, Destructor,
  Start, Prepare, Resume, Execute, Pause, Reset, Unload, ExecuteAt, StartRecording, ResumeRecording,
  StopRecording, CleanRecorder, StartProducer, RefreshPosition, LoadVolumeSpline, RemapKeypoints, ApplyFades,
  ReloadKeypoints, OnFadePointMoved, SyncRecordedLength, RefitEffect, ApplyVolumeEnvelope, UpdateIfDirty,
  GetInputIndex, SetInputIndex, SetLengthVirtual, FileExists, IsCameraInput, CanPreload, UpdateResourceCopy,
  Calibrate, OpenImageStream, SetCloneSource, GetFileName, GetFullPath, SetPath, GetFriendlyName,
  SetFriendlyName, GetLengthSeconds, GetMediaLengthSeconds, GetLayer, GetSlot, UpdateMediaState,
  GetVideoSource, GetVideoObject, GetMediaServerRef, GetMediaServer, GetAudioSource, GetVolumeSpline,
  UpdateThumbnail, GetThumbnail, ApplyObjectDefaults, ResetObject, ApplyServerSettings, ApplyTexturePreference,
  ApplyAudioMatrix, RegisterForPublishing, UnregisterFromPublishing, AppendKeywordText, FillCommands, RunCommand,
  DeleteGeneratedFiles, BindProperties, PropagateVolume, PropagateMute, Count
};

// A four-float rectangle (value type 36).
struct QBRect4 {
  float left, top, right, bottom;
};
static_assert(sizeof(QBRect4) == 16);

// A fade of the volume envelope ("AudioControl", 40 bytes of raw data).
struct QBTav2_AudioControl {
  uint8_t enabled;
  uint8_t unused1[15];
  float duration;
  uint8_t unused2[20];
};
static_assert(sizeof(QBTav2_AudioControl) == 40);

// The wipe an effect lends a content, written into its video object's "wipeConfig".
struct QBContentWipe {
  float value = 1.0f;
  uint32_t color = 0;
  float softness = 0.0f;
  float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint8_t reverse = 0;
  int32_t mirror = 0;
  int32_t count = 0;
};

// {32913C59-4883-421B-852B-F30D5EE99C7B}: the default "File_Type".
extern const GUID kDefaultContentFileType;

// The frame rate of a media frame period in 100 ns: exact for 30, 25 and
// 100 per second, else 10,000,000 / period + 0.00003; 0 for no period.
double FrameRateFromPeriod(int32_t period);

class CQBContent : public QBPropertyNotification {
 public:
  // With `stored`, the content takes that set (a reference added) instead of
  // a new one, and the kind binds over it.
  explicit CQBContent(IQBShowHost* host, IQBPropertySet* stored = nullptr);
  ~CQBContent() override;
  CQBContent(const CQBContent&) = delete;
  CQBContent& operator=(const CQBContent&) = delete;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  virtual HRESULT Start(int32_t layer, int32_t slot, int32_t mode);
  virtual HRESULT Prepare(int32_t layer, int32_t slot) = 0;
  virtual HRESULT Resume() { return E_FAIL; }
  virtual HRESULT Execute(int32_t, int32_t, int32_t) { return E_FAIL; }
  virtual HRESULT Pause() { return E_NOTIMPL; }
  virtual HRESULT Reset() { return E_NOTIMPL; }
  virtual HRESULT Unload() { return E_NOTIMPL; }
  virtual HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot);
  virtual int32_t GetInputIndex() { return 0; }
  virtual void SetInputIndex(int32_t) {}
  virtual void SetLengthVirtual(int64_t length) { lengthVirtual_ = length; }
  virtual bool FileExists();
  virtual bool IsCameraInput() { return contenttype::IsCameraInput(contentType_); }
  // The name and extension of "Path"; empty when "Path" is.
  virtual std::u16string GetFileName();
  // The absolute path: the show's "Export_files" copy when it exists, else
  // "Path" resolved against the application folder.
  virtual std::u16string GetFullPath();
  // Stores "Path" without the application-folder prefix.
  virtual HRESULT SetPath(const std::u16string* path, bool updateThumbnail);
  virtual std::u16string GetFriendlyName() { return friendlyName_.Value(); }
  virtual void SetFriendlyName(const std::u16string* name) {
    if (name) friendlyName_ = *name;
  }
  virtual double GetLengthSeconds(bool whole);
  virtual double GetMediaLengthSeconds();
  virtual int32_t GetLayer() { return layer_; }
  // The content stands for an input of the show (its input index is GetInputIndex).
  virtual bool IsInputPlaceholder() { return false; }
  virtual int32_t GetSlot() { return slot_; }
  virtual HRESULT AppendKeywordText(std::u16string*) { return E_FAIL; }
  // The content a clone shows; kinds that are not clones do not take one.
  virtual HRESULT SetCloneSource(CQBContent*) { return E_NOTIMPL; }
  // Remakes the thumbnail: the thumbnail cache's 64 x 48 picture of
  // GetFullPath at "InPoint" (the default frame without one); nothing
  // without a path. Kinds without a picture of their own keep none.
  virtual HRESULT UpdateThumbnail();
  // A live input's volume or mute copied to its counterpart (the live input
  // and the take player of one input); other kinds keep theirs.
  virtual void PropagateVolume(float) {}
  virtual void PropagateMute(int32_t) {}
  // A new content over a copy of the set, with the four settings blocks
  // (a camera input answers itself); E_FAIL for a type that cannot be copied.
  HRESULT Duplicate(CQBContent** out);
  // A new clone showing this content (ContentType 17 for a camera input).
  HRESULT CreateClone(CQBContent** out);
  // Binds every member to the content set; see the class comment.
  virtual HRESULT BindProperties();

  // The content set with a reference added.
  IQBPropertySet* GetPropertySet();
  // Replaces the content set (one reference taken) without binding.
  void UseSet(IQBPropertySet* set);
  HRESULT SetKeyer2Enabled(int32_t value);
  HRESULT SetMediaSettingsFlag(uint8_t value);
  uint8_t GetMediaSettingsFlag() const { return mss_ ? mss_->Get().Loop : 0; }
  HRESULT SetAudioMuted(bool mute);
  bool IsAudioMuted() const { return mss_ && mss_->Get().KeepRunning == 0; }
  bool IsKeyingEnabled() const { return cks2_->Get().Enabled || cks_->Get().Enabled; }
  int64_t GetEffectiveLength() const {
    return lengthVirtual_.Value() > 0 ? lengthVirtual_.Value() : length_.Value();
  }
  // The four settings blocks copied into `target` (of the media-server
  // block only what MSSProps::CopyFrom takes), each saved.
  void CopyBlocksTo(CQBContent* target) const;

  int32_t ContentType() const { return contentType_; }
  int64_t InPoint() const { return inPoint_; }
  int64_t OutPoint() const { return outPoint_; }
  int64_t StoredLength() const { return length_; }
  int64_t FreezeTime() const { return freezeTime_; }
  // A time inside the media: looped into its span when the media loops,
  // else the freeze time when there is one; at most the span.
  int64_t ClampContentTime(int64_t t) const;
  // The volume envelope's stored set ("AudioSpline"; not referenced), or null.
  IQBPropertySet* AudioSplineSet() const { return audioSpline_.Value(); }
  // Volume envelope: the spline of volume points over the played part (0 the
  // in point, 1 the end) and the two fades kept consistent with it. Without
  // a spline every step does nothing.
  virtual HRESULT LoadVolumeSpline(bool create);
  virtual HRESULT RemapKeypoints();
  virtual HRESULT ApplyFades();
  virtual HRESULT ReloadKeypoints(bool watch);
  virtual HRESULT OnFadePointMoved(bool fadeIn);
  // ReloadKeypoints(true) with the keypoint guard set.
  HRESULT ReloadKeypointsGuarded();
  HRESULT AddVolumeKeypoint(double position, float volume, double mediaTime, int32_t flags,
                            IQBPropertySet** watchOut);
  // The volume spline (not referenced), or null.
  IQBSpline* GetVolumeSpline() const { return volumeSpline_; }
  // The content's 64 x 48 thumbnail; null until a thumbnail is made for it.
  virtual const ImageBuffer* GetThumbnail() { return thumbnail_.plane[0] ? &thumbnail_ : nullptr; }

  // Engine side. The objects a kind opens live from its first Prepare to the
  // Reset that undoes it (the video object until destruction); the getters
  // add no reference.
  virtual IQBAVS1_VideoSource* GetVideoSource() { return videoSource_; }
  virtual IQBAVS1_VideoObject* GetVideoObject() { return videoObject_; }
  virtual IQBAVS1_MediaServer* GetMediaServer() { return mediaServer_; }
  virtual IQBAVS1_AudioSource* GetAudioSource() { return audioSource_; }
  // The media server with a reference added; E_FAIL without one.
  virtual HRESULT GetMediaServerRef(IQBAVS1_MediaServer** out);
  // The play position in seconds; the "mediaInfo" position, running and
  // paused bytes and frame rate copied into the set. 0 without a server.
  virtual double UpdateMediaState(int64_t* position);
  virtual HRESULT RefreshPosition() {
    UpdateMediaState(nullptr);
    return 0;
  }
  // Evaluates the volume envelope at the play position into the audio source.
  virtual HRESULT ApplyVolumeEnvelope() { return 0; }
  virtual bool CanPreload(int32_t, int32_t) { return false; }
  // Pictures' working copies: true when a copy was made.
  virtual bool UpdateResourceCopy(bool /*force*/, bool /*duplicate*/) { return false; }
  // The picture to show as a stream at position 0 (one reference).
  virtual HRESULT OpenImageStream(IStream**) { return E_NOTIMPL; }
  virtual void DeleteGeneratedFiles() {}
  virtual HRESULT ApplyServerSettings(IQBAVS1_MediaServer*) { return E_NOTIMPL; }
  virtual HRESULT ApplyTexturePreference(IQBAVS1_VideoSource* source);
  // Shape 0, an 8 x 6 grid, opacity 1 and a plain render state.
  HRESULT ApplyObjectDefaults(IQBAVS1_VideoObject* object);
  // ApplyObjectDefaults on `object` or the own video object, then the
  // transform when asked.
  HRESULT ResetObject(IQBAVS1_VideoObject* object, bool resetTransform);
  // "Volume" into the audio source, 0 while the audio-enabled byte is clear.
  HRESULT ApplyVolume();
  // While the show wizard builds a new show: the path its answers give for
  // the current action's type (ShowWizardContent.cpp). True when applied.
  bool ApplyShowWizardPath();
  // The wizard's title lines into the stored "CGText" entries whose
  // "CGLabel" the wizard's labels name (ShowWizardContent.cpp).
  void ApplyWizardTitleTexts();
  // The wizard's "ShowKey" is 1 or 3 (a topic or Quandrel template: its
  // contents keep their own paths and texts).
  bool WizardKeepsTemplate() const;
  // The has-audio byte of the server's "mediaInfo".
  bool HasAudio();
  // "InPoint", "Length" and "OutPoint" from the server's "mediaInfo".
  void RefreshMediaInfo();
  // Places the content at (layer, slot) of the engine's grid unless it is there.
  void AssignToGrid(int32_t layer, int32_t slot);
  // A layer or slot of -1 (as effect entries execute) is the place the content was prepared for.
  void ResolvePlace(int32_t* layer, int32_t* slot) const {
    if (*layer < 0) *layer = layer_;
    if (*slot < 0) *slot = slot_;
  }
  // Registers the content's sound with the engine unless it holds a live entry.
  void RegisterSound();
  // The engine's active-content index, -1 when not registered; the engine
  // gives it anew when its table moves or drops the content.
  int32_t Registration() const { return registration_; }
  void SetRegistration(int32_t index) { registration_ = index; }
  // Start's last step: the engine's frame source is (layer, slot).
  void MarkFrameSource(int32_t layer, int32_t slot);
  // The volume spline handed to the media server as its envelope
  // notification (none without a spline); 0 without a server.
  HRESULT ApplyServerEnvelope();
  int32_t PreparationCount() const { return prepareCount_; }
  // Editing: the settings the show editor reads and sets.
  bool HasAlphaFlag() const { return hasAlphaInt_.Value() != 0; }
  bool IsFullscreenAnimatedTitle() const { return fullscreenAnimatedTitle_.Value() != 0; }
  bool UsesResourceCopy() const { return useResCopyInt_.Value() != 0; }
  void SetMuteVideo(bool on) { muteVideo_ = on ? 1 : 0; }
  void SetResourceCopyUse(bool on) { useResCopyInt_ = on ? 1 : 0; }
  void SetStoredLength(int64_t length) { length_ = length; }
  // Called on the new content of Duplicate before it is handed out; a
  // failure deletes it and is Duplicate's result.
  virtual HRESULT OnDuplicated(CQBContent* /*source*/) { return 0; }

  // Sources an effect lends the content's video object: a wipe picture (with
  // its configuration and particle picture), an environment picture, an
  // outside surface geometry and a mesh. Each Set holds a reference (the
  // previous one released); Apply hands it to the video object when both
  // exist; Release takes it off again.
  void SetWipeSourceObject(IQBAVS1_VideoSource* source);
  QBContentWipe& WipeConfig() { return wipe_; }
  HRESULT ApplyWipeSource();
  void ReleaseWipeSource();
  // Made absolute against the application folder; null or empty clears.
  void SetWipeParticlePath(const std::u16string* path);
  void ClearWipeParticlePath();
  void SetAuxSource(IQBAVS1_VideoSource* source);
  void ApplyAuxSource();
  void ReleaseAuxSource();
  void SetSurfaceGeometry(IQBAVS1_SurfaceGeometry* geometry, IQBPropertySet* geometrySet);
  void ApplySurfaceGeometry();
  void ReleaseEngineSources();
  // At most 259 characters; null clears.
  void SetMeshPath(const std::u16string* path);
  void ApplyMeshPath();
  void ClearShape();
  void ResetObjectTransform();
  bool HasWipeSource() const { return wipeSource_ != nullptr; }
  bool HasAuxSource() const { return auxSource_ != nullptr; }
  IQBAVS1_SurfaceGeometry* SurfaceGeometry() const { return geometry_; }
  bool HasMeshPath() const { return !meshPath_.empty(); }
  // "audioPreference" byte 2 of the audio source := mute.
  HRESULT ApplyMuteToAudioSource(bool mute);
  HRESULT SetObjectResolution(float resolution);
  // The effect set built the content from a stored source path.
  void MarkFromSourcePath() { markedBySourcePath_ = true; }
  // The guard byte: while set the content's own reactions to its key points
  // stay quiet (a suspended title source holds it).
  void SetKeypointGuard(bool on) { keypointGuard_ = on; }
  bool KeypointGuard() const { return keypointGuard_; }
  int32_t RunState() const { return runState_; }
  IQBShowHost* Host() const { return host_; }
  const CKSProps& KeyBlock() const { return *cks_; }
  const CKS2Props& Key2Block() const { return *cks2_; }
  const CCSProps& ColorBlock() const { return *ccs_; }
  const MSSProps& ServerBlock() const { return *mss_; }

 protected:
  // A keyer block ("CKS", "CKS2") of the set changed and was read again; a
  // camera hands it on to its running video source.
  virtual void KeyBlocksChanged() {}
  // The thumbnail cache's picture of `path` at `seconds` (-1.0: the default
  // frame) becomes the thumbnail; the cache's result. DropThumbnail frees it.
  HRESULT RequestThumbnail(const std::u16string& path, double seconds);
  void DropThumbnail();
  void Listen(bool on);
  // Fade lengths in seconds for a media length of `length`.
  void FadeDurations(double length, double* fadeIn, double* fadeOut) const;
  void Watch(IQBPropertySet** slot, IQBPropertySet* point);
  void StopWatching();
  void ReleaseVolumeSpline();
  IQBShowEngine* Engine() const;
  // Releases every engine object and its set.
  void ReleaseEngineObjects();
  void ReleaseServer();
  // The media server's set registered with the engine's synchroniser (when
  // it has one for its frames) so that frames wait for its samples; taken
  // off again when the server is released.
  void RegisterForPublishing();
  void UnregisterFromPublishing();
  void ReleaseAudioSource();
  void ReleaseVideoSource();
  // A value of the server's "mediaInfo"; false when it cannot be read.
  bool ReadMediaInfo(void* info, uint32_t size);
  // The steps the file kinds share: a media server initialised with the
  // kind's settings (its set held); an engine audio source fed by it; the
  // file assigned (local paths only) with the engine clock and the media
  // information taken over; the first pause at the in point. OpenServer
  // takes over `made` (a server of another class) when given.
  HRESULT OpenServer(IQBAVS1_MediaServer* made = nullptr);
  HRESULT OpenAudioSource();
  HRESULT OpenVideoSource();
  HRESULT AssignMedia(const std::u16string& path);
  HRESULT PauseAtInPoint();
  // The movie kinds' rules: a frozen key background ("FreezeTime" set, or a
  // marked background while "FreezeBackgrounds" is on) is neither run nor
  // sought; their settings block pushed into a media server.
  bool StaysFrozen(int32_t layer, int32_t slot);
  HRESULT ApplyMovieSettings(IQBAVS1_MediaServer* server);
  // A movie's ExecuteAt: sound only with "MuteVideo", else placed at (layer,
  // slot); frozen, then sought and settled unless it stays frozen. Run state 5.
  HRESULT ExecuteMovieAt(int64_t time, int32_t layer, int32_t slot);
  // Sound only with "MuteVideo" (registered), else the picture at (layer, slot).
  void PlaceMovie(int32_t layer, int32_t slot);
  // A new video object for the engine's device, kept as the content's.
  HRESULT MakeVideoObject();
  // Every source an effect lent is taken off the video object.
  void ReleaseLentSources();
  // The path a file kind plays: without a video-standard suffix when that
  // file exists and the director does not publish.
  std::u16string PlayablePath(const std::u16string& path);

  // The content's own lock. Lock order: the engine's frame lock before it.
  // Start, Execute and ExecuteAt place and register the content in the
  // engine's tables, so they hold both (PlacingLock); Prepare, Reset and
  // Pause hold the content's lock only and never reach the frame lock.
  std::recursive_mutex lock_;
  class PlacingLock {
   public:
    explicit PlacingLock(CQBContent* content) : engine_(content->Engine()), own_(content->lock_) {
      if (engine_) engine_->LockFrame();
      own_.lock();
    }
    ~PlacingLock() {
      own_.unlock();
      if (engine_) engine_->UnlockFrame();
    }
    PlacingLock(const PlacingLock&) = delete;
    PlacingLock& operator=(const PlacingLock&) = delete;

   private:
    IQBShowEngine* engine_;
    std::recursive_mutex& own_;
  };
  IQBAVS1_MediaServer* mediaServer_ = nullptr;
  IQBPropertySet* mediaServerSet_ = nullptr;
  IQBSyncResource* synchroniser_ = nullptr;  // with a reference while registered
  IQBAVS1_VideoSource* videoSource_ = nullptr;
  IQBPropertySet* videoSourceSet_ = nullptr;
  IQBAVS1_VideoObject* videoObject_ = nullptr;
  IQBAVS1_AudioSource* audioSource_ = nullptr;
  IQBPropertySet* audioSourceSet_ = nullptr;
  int32_t prepareCount_ = 0;
  bool markedBySourcePath_ = false;
  IQBAVS1_VideoSource* wipeSource_ = nullptr;
  QBContentWipe wipe_;
  std::u16string wipeParticlePath_;
  IQBAVS1_VideoSource* auxSource_ = nullptr;
  IQBAVS1_SurfaceGeometry* geometry_ = nullptr;
  IQBPropertySet* geometrySet_ = nullptr;
  std::u16string meshPath_;
  // The engine's active-content index, -1 when not registered.
  int32_t registration_ = -1;

  IQBShowHost* host_;
  Property<IQBPropertySet*> contentSet_;
  int32_t runState_ = kContentUnloaded;
  int32_t layer_ = -1;
  int32_t slot_ = -1;
  bool listening_ = false;
  // Set while CopyBlocksTo writes this content's blocks.
  bool copyingBlocks_ = false;

  std::unique_ptr<CKSProps> cks_;
  std::unique_ptr<CKS2Props> cks2_;
  std::unique_ptr<CCSProps> ccs_;
  std::unique_ptr<MSSProps> mss_;

  Property<std::u16string> path_;
  Property<std::u16string> friendlyName_;
  Property<int32_t> contentType_;
  Property<int32_t> mstrKeyEnable_;
  Property<int32_t> isKeyBkgd_;
  Property<int32_t> muteOutput_;
  Property<int32_t> muteVideo_;
  Property<int32_t> useResCopyInt_;
  Property<int32_t> hasAlphaInt_;
  Property<float> volume_;
  Property<double> framerate_;
  Property<int64_t> currentPosition_;
  Property<int32_t> isRunning_;
  Property<int32_t> isPaused_;
  Property<int32_t> rotation_;
  Property<int32_t> stretchToFit_;
  Property<int32_t> lockAspect_;
  Property<int32_t> originalWidth_;
  Property<int32_t> originalHeight_;
  Property<int32_t> fullscreenAnimatedTitle_;
  Property<uint32_t, QBAtom, QBATOM_ARGB32> fillColor_;
  Property<QBRect4, QBAtom, QBATOM_VECTOR4> edges_;
  Property<int32_t> enableCropping_;
  Property<int64_t> freezeTime_;
  Property<int64_t> length_;
  Property<int64_t> lengthVirtual_;
  Property<int64_t> inPoint_;
  Property<int64_t> outPoint_;
  Property<int64_t> referenceCount_;
  Property<QBTav2_AudioControl, QBAtom, QBATOM_DATA> fadeIn_;
  Property<QBTav2_AudioControl, QBAtom, QBATOM_DATA> fadeOut_;
  Property<std::u16string> keywords_;
  Property<GUID> fileType_;
  Property<IQBPropertySet*> audioSpline_;

  IQBSpline* volumeSpline_ = nullptr;
  IQBPropertySet* watchedFadeIn_ = nullptr;
  IQBPropertySet* watchedFadeOut_ = nullptr;
  bool keypointGuard_ = false;
  ImageBuffer thumbnail_;  // 64 x 48; empty until made
};
