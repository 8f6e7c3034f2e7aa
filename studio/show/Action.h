// An action: one step of a show, anchored at a script position
// ("ActOffset"), owning the effect it runs. Its document is the "Action"
// set, which the show stores as child "Action"[i].
//
// Made empty or over a stored set (SetPropertySet builds the effect from
// the "Effect" child); owned by the action list.
#pragma once

#include <memory>
#include <string>

#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Property.h"
#include "studio/show/Effect.h"

class CQBActions;
class IQBShowHost;

// What the view draws for a tile of an action or one of its sub-items
// (DescribeTrackItem). The sets carry a reference for the caller.
struct QBTrackItem {
  static constexpr size_t kTextChars = 260;  // the caller's text buffer, terminator included
  int32_t kindDone =
      -1;  // 0 main content, 1 its volume envelope, 2 effect, 3 sound effect, 4 sync media, 5 overlay effect
  IQBPropertySet* set = nullptr;
  IQBPropertySet* volumeSpline = nullptr;
  const ImageBuffer* bitmap = nullptr;
  std::u16string text;

  QBTrackItem() = default;
  QBTrackItem(const QBTrackItem&) = delete;
  QBTrackItem& operator=(const QBTrackItem&) = delete;
  ~QBTrackItem() { Clear(); }
  void Clear();
};

enum ActionRunState : int32_t {
  kActionIdle = 0,
  kActionSeeking = 1,
  kActionPreparing = 2,
  kActionPrepared = 3,
  kActionExecuted = 4,
  kActionCompleted = 5,
};

class CQBAction : public QBPropertyNotification {
 public:
  // An empty action with a new "Action" set.
  explicit CQBAction(IQBShowHost* host);
  // An action over a stored set: properties unbound until SetPropertySet.
  CQBAction(IQBShowHost* host, std::nullptr_t);
  ~CQBAction() override;
  CQBAction(const CQBAction&) = delete;
  CQBAction& operator=(const CQBAction&) = delete;

  // Takes the set (a reference), binds and builds the effect; the result is
  // that of building the effect.
  HRESULT SetPropertySet(IQBPropertySet* set);
  // E_FAIL without an "Effect" child or with an "FXId" of 0 or less.
  HRESULT CreateEffectFromSet();
  // Takes over the effect; its "ActOffset" becomes the action's.
  void SetEffect(std::unique_ptr<CQBEffect> effect);
  void DeleteEffect();
  CQBEffect* Effect() const { return effect_.get(); }

  float GetActOffset() const { return actOffset_; }
  void SetActOffset(float position);
  int64_t StartTime() const { return startTime_; }
  int64_t EndTime() const { return endTime_; }
  void SetStartTime(int64_t t);
  void SetEndTime(int64_t t) { endTime_ = t; }
  int32_t Track() const { return track_; }
  void SetTrack(int32_t track) { track_ = track; }
  int32_t ActType() const { return actType_; }
  int32_t Flags() const { return flags_; }
  int32_t RunState() const { return runState_; }
  // Performance (the director's calls). Prepare opens the effect's sources
  // early (not for the go-to and pause effects 1006, 1007, 1009).
  HRESULT Prepare();
  // Starts the effect: FXId 1006 / 1007 run the previous main / overlay
  // effect of `list` instead when there is one; 1009 pauses the show.
  HRESULT Execute(int32_t flag, const CQBActions* list);
  void MarkCompleted() { runState_ = kActionCompleted; }
  // Starts what the last Seek left paused (`frame` relative to the start).
  HRESULT StartPerf(int64_t frame);
  // Places the action at a show time: the effect's picture, and its
  // contents while the time lies within their span.
  HRESULT Seek(int64_t showTime, bool flag, bool* positioned);
  // The effect at `timeIntoAction` (100 ns): within the effect's duration it
  // seeks to that frame (incoming layer, main source); at or beyond it only
  // hold and keyed effects are finished (outgoing layer, source 1).
  HRESULT PositionEffect(int64_t timeIntoAction, bool flag, int32_t* layer, int32_t* sourceIndex, bool* positioned);
  void Reset(bool resetEffect);

  // 0xC66D0003 for the effect kinds an action may not run here.
  HRESULT CheckEffectAvailable() const;
  bool IsOverlay() const { return effect_ && (effect_->Flags() & kEffectOverlay); }
  // The main content: the entry of the incoming layer at the main source index.
  CQBContent* MainContent() const;
  // The "Action" set with a reference added.
  IQBPropertySet* GetPropertySet();

  // The main content's thumbnail; without one the action's own 64 x 48
  // picture (stock picture 21 for control effects, redrawn on every call,
  // else 20, drawn once); null without an effect or a picture.
  const ImageBuffer* GetThumbnail();
  // The effect's thumbnail; null without an effect.
  const ImageBuffer* GetEffectThumbnail() const;
  // The main content's full path; empty without effect or content.
  std::u16string GetDisplayText() const;
  // The tile item of `kind` by the action's "Track"; 0xC66D0008 when the
  // track has none of that kind (kindDone stays -1).
  HRESULT DescribeTrackItem(int32_t kind, QBTrackItem* out);
  // Kind 2 appends the effect's editable parameters (none without effect);
  // kinds 0 and 1 add nothing; other kinds E_FAIL.
  HRESULT GetEditableProperties(int32_t kind, QBEffectParameterList* list) const;
  // The keyed source pair of the effect moved to layer 1 or 2 (0: each layer
  // keeps one source); on success the show's times are recalculated. E_FAIL
  // without effect or when the effect refuses.
  HRESULT SetKeyedLayer(int32_t layer);
  // The effect's keyed source layer (0, 1 or 2); E_FAIL without effect.
  HRESULT GetKeyedLayer(int32_t* layer) const;
  // Single-precision sign of this anchor minus the other's.
  int32_t CompareByActOffset(const CQBAction& other) const;
  // Editing: for the web-links effect (FXId 1010) `flag` itself, else
  // whether the effect has a sync-media item; false without effect.
  bool HasSyncMedia(bool flag) const;

  // Queries of the teleprompter's tiles (ActionQueries.cpp).
  // The main content's set with a reference; E_FAIL and null without one.
  HRESULT GetContent(IQBPropertySet** out) const;
  // The main source entry has a sound-effect content.
  bool HasSoundEffect() const;
  // The effect is an overlay ("Flags" bit 2); false without effect.
  bool IsHidden() const;

 private:
  void BindProperties();

  IQBShowHost* host_;
  Property<IQBPropertySet*> actionSet_;
  std::unique_ptr<CQBEffect> effect_;
  bool seekPositioned_ = true;
  int32_t runState_ = kActionIdle;
  ImageBuffer thumbnail_;  // the action's own picture
  bool thumbnailDrawn_ = false;
  bool listening_ = false;

  Property<int32_t> collapseTray_;
  Property<IQBPropertySet*> effectChild_;
  Property<int64_t> startTime_;
  Property<int64_t> endTime_;
  Property<int32_t> flags_;
  Property<float> actOffset_;
  Property<int32_t> actType_;
  Property<int32_t> track_;
};
