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
#include <string>

#include "platform/com/Guid.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Property.h"
#include "studio/show/ContentSettings.h"
#include "studio/show/ContentTypes.h"

class IQBShowHost;
struct IQBSpline;
struct IQBAVS1_VideoObject;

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
  // The engine video object the content shows (no reference), or null.
  virtual IQBAVS1_VideoObject* GetVideoObject() { return nullptr; }
  // The content stands for an input of the show (its input index is GetInputIndex).
  virtual bool IsInputPlaceholder() { return false; }
  virtual int32_t GetSlot() { return slot_; }
  virtual HRESULT AppendKeywordText(std::u16string*) { return E_FAIL; }
  // The content a clone shows; kinds that are not clones do not take one.
  virtual HRESULT SetCloneSource(CQBContent*) { return E_NOTIMPL; }
  // Remakes the thumbnail; kinds without a picture keep none.
  virtual HRESULT UpdateThumbnail() { return 0; }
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
  virtual const ImageBuffer* GetThumbnail() { return nullptr; }
  int32_t RunState() const { return runState_; }
  IQBShowHost* Host() const { return host_; }
  const CKSProps& KeyBlock() const { return *cks_; }
  const CKS2Props& Key2Block() const { return *cks2_; }
  const CCSProps& ColorBlock() const { return *ccs_; }
  const MSSProps& ServerBlock() const { return *mss_; }

 protected:
  void Listen(bool on);
  // Fade lengths in seconds for a media length of `length`.
  void FadeDurations(double length, double* fadeIn, double* fadeOut) const;
  void Watch(IQBPropertySet** slot, IQBPropertySet* point);
  void StopWatching();
  void ReleaseVolumeSpline();

  IQBShowHost* host_;
  Property<IQBPropertySet*> contentSet_;
  int32_t runState_ = kContentUnloaded;
  int32_t layer_ = -1;
  int32_t slot_ = -1;
  bool listening_ = false;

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
};
