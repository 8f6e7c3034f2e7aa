// An effect: what an action does to the picture and the sound. Its settings
// live in its "Effect" set, which the action stores; it owns its effect-set
// entries, each placing one source on an engine layer and slot.
//
// Lifecycle: made new, over an action's stored set, or loaded from an effect
// file (".tfx" binary, ".xml" XML form); deleted with its action, deleting
// its entries last to first.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Property.h"
#include "studio/show/EffectParameter.h"
#include "studio/show/EffectSet.h"

class CQBContent;
class CQBContentSyncMedia;
class IQBShowHost;
class QBLayerGrid;
struct IQBAVS1_VideoObject;
struct IQBSpline;

// "Flags" bits of an effect; unknown bits are carried as stored.
enum EffectFlag : int32_t {
  kEffectTwoWay = 0x1,
  kEffectFixedLength = 0x2,
  kEffectOverlay = 0x4,
  kEffectRenderClass1300 = 0x8,
  kEffectKeyed = 0x10,
  kEffectStartsShown = 0x40,
  kEffectOptionallyKeyed = 0x100,
};

// A 4 x 4 float matrix value (type 39).
struct QBTransformer {
  float m[16];
};
static_assert(sizeof(QBTransformer) == 64);

// {64446F79-83E6-4477-B993-FF6812B4BD8A}: the identity of an effect set.
extern const GUID kEffectSetGuid;
constexpr int32_t kEffectSetVersion = 0x10000;

class CQBEffect : public QBPropertyNotification {
 public:
  // A new effect, or one over a stored "Effect" set (a reference is taken).
  explicit CQBEffect(IQBShowHost* host, IQBPropertySet* set = nullptr);
  ~CQBEffect() override;
  CQBEffect(const CQBEffect&) = delete;
  CQBEffect& operator=(const CQBEffect&) = delete;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  // Loads an effect file: the XML form for a name ending in ".xml", else the
  // binary form. A failure leaves the effect unchanged.
  HRESULT LoadFromFile(const std::u16string& path);
  HRESULT LoadFromXml(const std::u16string& path);
  // The outcome of building the entries when the effect was bound to a set.
  HRESULT LoadResult() const { return loadResult_; }

  void SetProgressValue(float progress) { progress_ = progress; }
  float Progress() const { return progress_; }
  HRESULT SetLength(int32_t frames);
  // Stores "Path" without the application-folder prefix, then the thumbnail.
  void SetPath(const std::u16string& path);
  // The thumbnail cache's 64 x 48 picture of the effect file; the cache's result.
  HRESULT UpdateThumbnail();
  // The effect's thumbnail; null until one is made.
  const ImageBuffer* GetThumbnail() const { return thumbnail_.plane[0] ? &thumbnail_ : nullptr; }
  std::u16string GetFullPath() const;
  // "Path" as stored (the effect's name).
  const std::u16string& GetPath() const { return path_.Value(); }

  // Entries.
  size_t EntryCount() const { return entries_.size(); }
  QBEffectSet* Entry(size_t i) const { return i < entries_.size() ? entries_[i].get() : nullptr; }
  QBEffectSet* FindEffectSet(int32_t layer, int32_t slot) const;
  // A new empty entry on (layer, slot), stored as the next "EffectSet" child.
  QBEffectSet* AddEntry(int32_t layer, int32_t slot);
  CQBContent* FindContent(int32_t layer, int32_t slot) const;
  CQBContent* GetSoundEffect() const;
  CQBContentSyncMedia* GetSyncMedia() const;
  int32_t GetMainVidIndex() const;
  int32_t GetSourceVidIndex() const { return IsKeyed() ? 2 : GetMainVidIndex(); }
  bool GetCameraSlot(int32_t kind, int32_t* slot) const;
  int32_t GetRenderClass() const;
  int32_t GetTrack() const;
  int32_t GetEditPage() const;
  bool IsCameraEffect() const { return fxId_ >= 1900 && fxId_ <= 1999; }
  bool IsTitleEffect() const { return fxId_ >= 2000 && fxId_ <= 2099; }
  bool IsAudioEffect() const { return fxId_ == 1003 || fxId_ == 1004; }
  bool IsControlEffect() const { return fxId_ == 1006 || fxId_ == 1007 || fxId_ == 1009 || fxId_ == 1010; }
  bool IsFXId2100Range() const { return fxId_ >= 2100 && fxId_ <= 2199; }
  bool IsHoldEffect() const;
  bool IsFitted() const { return !IsHoldEffect(); }
  bool IsSmartTrigger() const;
  bool IsKeyed() const;
  bool StartsFullyShown() const;
  // The "Effect" set with a reference added.
  IQBPropertySet* GetPropertySet();

  // Playback. Run states: 0 idle, 1 prepared, 2 started, 3 running, 4 reset.
  HRESULT PrepareSources();
  HRESULT StartSources(bool engineBracket, bool allowTakes);
  // Positions the effect `frames` engine frames after its start.
  HRESULT PositionAt(int64_t frames);
  // The progress at a frame: holds at pause points and, two-way, at the end.
  double TimeToProgress(int64_t frames) const;
  // Stores the progress, eases it (see EasedProgress) and evaluates every
  // entry's spline at it into the engine objects that show its source.
  void SetProgress(float progress, bool force);
  // Copies the transform of the object at (srcLayer, srcSlot) onto the one at (dstLayer, dstSlot).
  void ForcePosition(int32_t srcLayer, int32_t srcSlot, int32_t dstLayer, int32_t dstSlot);
  // The first entry whose content has keying enabled (with `live`, the
  // content the engine shows at the entry's place); its layer in *layer.
  bool HasKeyingSource(int32_t* layer, bool live) const;
  // The eased progress of the last applied SetProgress.
  float EasedProgress() const { return eased_; }
  // The easing curve at `p` (0 to 1) with this effect's strengths.
  float Ease(float p) const;
  void ToggleWipeDirection() {
    if (flags_ & kEffectTwoWay) reversing_ = !reversing_;
  }
  bool Reversing() const { return reversing_; }
  // Places every source at show time `time` of an action starting at
  // `actionStart` (mode set: a performance seek; clear: holds only).
  HRESULT SeekSources(int64_t time, int64_t actionStart, int32_t layer, int32_t slot, bool mode);
  // The first incoming source that cannot play: true with the entry's slot
  // (`soundSlot` for a missing sound effect) and the missing file's path in
  // `text`. Camera inputs count only for kind 4 with a camera device, which
  // the headless host has none of.
  bool FindMissingSource(int32_t* slot, int32_t* soundSlot, std::u16string* text, int32_t kind);
  // Starts what a seek left paused (camera inputs executed, other media
  // servers run unless preloaded, the key background behind a keyed camera
  // too); always 0.
  HRESULT ResumeSources(bool mode);
  // Starts the sources for a preview without the director; the input
  // switch makes its content the input's and restarts the input's preview.
  HRESULT LoadSources();
  // Camera effects: the entry's key background duplicated from the show's
  // input, its clone built (a camera's, or the no-camera picture), and an
  // incoming entry without a content given the missing-input picture. With
  // `stopFirst` the host stops for the change once (`*stopped` remembers it).
  void ResolveCameraSources(QBEffectSet* entry, bool stopFirst, bool* stopped);
  void StopSources();
  void ResetSources();
  void ResetForSeek();
  void ResetToStart();
  int32_t PlayState() const { return playState_; }
  // The frame, relative to the show's start, from which a transition already
  // running at a performance's start point counts its progress.
  int64_t RelativeStartFrame() const { return relativeStartFrame_; }
  void SetRelativeStartFrame(int64_t frame) { relativeStartFrame_ = frame; }

  // Timing (R: the engine rate truncated; rates below 1 count as 30).
  int32_t GetLength() const { return length_; }
  double GetLengthFrames() const;
  double GetPauseSeconds(bool all) const;
  double GetTotalSeconds() const;
  int64_t GetTotalFrames() const;
  double GetOccupiedSeconds() const;
  double GetLongestSourceSeconds(bool whole, bool includeInputs) const;
  HRESULT FitToContent(CQBContent* content);

  // Appends what the property editors offer for the effect: the records of
  // its "parameters" set (read at every reset of its parameters, editing the
  // effect's set), then each entry's own and, for an entry with a wipe
  // picture and no particle images, "Wipe Transform" and "Wipe Tiling"; every
  // label and help text as the host translates it.
  void GetEditableProperties(QBEffectParameterList* list) const;
  const QBEffectParameterList& Parameters() const { return parameters_; }

  // Editing.
  // Title sources around an undoable take-out: each incoming title (6, 38)
  // or resource-copy content is guarded and reset, then released and its
  // copy remade (EffectTitleSources.cpp). Without the title-engine adapter
  // there is no title picture to render again.
  void SuspendTitleSources();
  void ResumeTitleSources();
  // Every entry's title or resource-copy content remakes its copy.
  void RefreshResourceCopies();
  void SetOverlay(bool on);
  void SetTwoWay(float pause);
  HRESULT GetKeyedLayer(int32_t* out) const;
  HRESULT SetKeyedLayer(int32_t mode);

  int32_t FXId() const { return fxId_; }
  int32_t Flags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ = flags; }
  int32_t IncomingLayer() const { return incoming_; }
  int32_t OutgoingLayer() const { return outgoing_; }
  float Pause() const { return pause_; }
  void SetPause(float pause) { pause_ = pause; }
  float ActOffset() const { return actOffset_; }
  void SetActOffset(float offset) { actOffset_ = offset; }
  float EaseIn() const { return easeIn_; }
  float EaseOut() const { return easeOut_; }
  int64_t StartTime() const { return startTime_; }
  int64_t EndTime() const { return endTime_; }
  void SetTimes(int64_t start, int64_t end) {
    startTime_ = start;
    endTime_ = end;
  }
  void SetContentTimes(int64_t start, int64_t end) {
    contentStart_ = start;
    contentEnd_ = end;
  }
  int64_t ContentStartTime() const { return contentStart_; }
  int64_t ContentEndTime() const { return contentEnd_; }
  // Whole engine frames (the rate truncated) in `time` (100 ns).
  int64_t EngineFramesIn(int64_t time) const;
  // Finishes a running effect at once (end picture, or start for two-way
  // effects) and takes it off the engine; idle afterwards.
  void StopSeek();
  int32_t PauseOnComplete() const { return pauseOnComplete_; }
  // The pause points (progress 0 to 1) and their durations, in index order.
  int32_t PausePointCount() const;
  float PausePoint(int32_t i) const;
  float PausePointDuration(int32_t i) const;
  void SetPausePointDuration(int32_t i, float seconds);
  IQBShowHost* Host() const { return host_; }

 private:
  ImageBuffer thumbnail_;  // 64 x 48 picture of the effect file
  // The content a seek or resume drives for an entry, with its place (-1 when not given).
  struct EntrySource {
    CQBContent* content = nullptr;
    int32_t layer = -1;
    int32_t slot = -1;
  };
  EntrySource SelectEntrySource(QBEffectSet* entry, bool mode) const;
  bool IsSourceKeyed(int32_t layer, int32_t slot) const;
  // As IsSourceKeyed for the content the engine shows at (layer, slot).
  bool IsShownSourceKeyed(int32_t layer, int32_t slot) const;

  // Starting (EffectStart.cpp): the entries that play (not outgoing, or all
  // for 1003, or slot 2 of a keyed effect); a camera effect's entry plays
  // unless it is an incoming one whose key source is not keyed; the show's
  // input content behind a keyed content; the input switch (FXId 1005).
  bool IsPlayedEntry(const QBEffectSet* entry) const;
  bool CameraEntryPlays(const QBEffectSet* entry) const;
  CQBContent* KeyBackground(CQBContent* content) const;
  // Runs the content's media server unless the content is preloaded at its place.
  static void RunUnlessPreloaded(CQBContent* content);
  HRESULT SwitchInput(bool start);

  // Playback against the engine's places (EffectProgress.cpp).
  QBLayerGrid* EngineGrid() const;
  CQBContent* ShownContent(int32_t layer, int32_t slot) const;
  void ApplyProgressToObject(IQBSpline* spline, float p, int32_t layer, int32_t slot, bool force);
  // The reactions of the driven object to the effect's own values while a spline writes them.
  void OnPlaybackPropertyChanged(IQBPropertySet* set, QBAtom atom);
  void ApplyWipeValue(QBAtom atom);
  void ApplyRenderStateValue(QBAtom atom);
  // The wipe, environment, mesh and geometry of `entry` lent to `content` (EffectSources.cpp).
  void ApplyEntrySources(CQBContent* content, QBEffectSet* entry);
  // Every entry's sources lent again to what the engine shows at its place.
  void RefreshSourceLinks();

  HRESULT Load(const std::u16string& path, bool xml);
  void BindProperties();
  void ResetEffectParameters();
  HRESULT LoadEffectSets();
  void Adopt(IQBPropertySet* set);
  void Listen(bool on);
  double EngineRate() const;
  double ShowRate() const;
  void MoveIncoming(int32_t layer);

  IQBShowHost* host_;
  // Held by SetProgress and the reactions it causes (recursive: the spline
  // writes the effect's set while it is held).
  std::recursive_mutex playbackLock_;
  IQBAVS1_VideoObject* drivenObject_ = nullptr;
  IQBPropertySet* drivenSet_ = nullptr;
  CQBContent* drivenContent_ = nullptr;
  Property<IQBPropertySet*> effectSet_;
  std::vector<std::unique_ptr<QBEffectSet>> entries_;
  float progress_ = -1.0f;
  float eased_ = 0.0f;
  bool reversing_ = false;
  bool restartPending_ = false;
  int32_t playState_ = 0;
  int64_t relativeStartFrame_ = 0;
  bool fitting_ = false;
  bool listening_ = false;
  HRESULT loadResult_ = 0;

  Property<std::u16string> path_;
  QBEffectParameterList parameters_;
  Property<int32_t> entries32_;
  Property<int32_t> fxId_;
  Property<int32_t> length_;
  Property<int32_t> flags_;
  Property<int32_t> lockedSources_;
  Property<int32_t> zOrder_;
  Property<int32_t> pauseOnComplete_;
  Property<int32_t> incoming_;
  Property<int32_t> outgoing_;
  Property<float> pause_;
  Property<float> actOffset_;
  Property<int64_t> startTime_;
  Property<int64_t> endTime_;
  Property<int64_t> contentStart_;
  Property<int64_t> contentEnd_;
  Property<float> easeIn_;
  Property<float> easeOut_;
  Property<int32_t> renderOpaque_;
  Property<int32_t> renderShadow_;
  Property<int32_t> renderLight_;
  Property<int32_t> renderReflection_;
  Property<float> wipePercent_;
  Property<uint32_t> wipeColor_;
  Property<float> wipeSoftness_;
  Property<int32_t> invertWipe_;
  Property<int32_t> wipeMirror_;
  Property<QBTransformer, QBAtom, QBATOM_MATRIX44> wipeTransform_;
  Property<int32_t> count_;
};
