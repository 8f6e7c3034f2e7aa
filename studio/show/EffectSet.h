// One entry of an effect: places one source content on an engine layer and
// object slot. It owns the main content, an optional sound effect and the
// wipe and environment pictures; its settings live in its own set, stored as
// the effect's child "EffectSet"[i].
//
// Built over a stored set by its effect (LoadContents builds the contents
// through the content factory); deleted by its effect. A content that
// cannot be built leaves the stored "Content" set as it is. A stored
// "SplinePath" becomes the entry's spline when the spline class is
// registered; otherwise it stays stored data.
#pragma once

#include <memory>
#include <string>

#include "studio/properties/Property.h"
#include "studio/show/EffectParameter.h"

class CQBContent;
class CQBContentSyncMedia;
class IQBShowHost;
struct IQBAVS1_SurfaceGeometry;
struct IQBSpline;

class QBEffectSet : public QBPropertyNotification {
 public:
  // Binds over `set` (a reference is taken); null gives a new empty entry.
  QBEffectSet(IQBShowHost* host, IQBPropertySet* set);
  ~QBEffectSet() override;
  QBEffectSet(const QBEffectSet&) = delete;
  QBEffectSet& operator=(const QBEffectSet&) = delete;

  // The outcome of building the contents: E_FAIL when a stored content type
  // or a sound effect gave no content.
  HRESULT LoadResult() const { return loadResult_; }

  // The content to use now: the main content, or for a camera input (unless
  // `noReplace`, the input's take player while the show has a recording and
  // the director is idle) the host's active camera of its input when there is one.
  CQBContent* GetContent(bool noReplace = false);
  // The content itself as stored in the entry (camera placeholders included).
  CQBContent* MainContent() const { return main_; }
  CQBContent* SoundEffect() const { return sound_.get(); }
  CQBContent* WipeSource() const { return wipe_.get(); }
  CQBContent* Environment() const { return environ_.get(); }
  // Replaces the main content (taken over); null removes "Content".
  void SetContent(CQBContent* content);
  void ClearContent() { SetContent(nullptr); }
  // Lends an input's live camera (not taken over); null leaves a placeholder
  // "Content" (ContentType 10 with the entry's "ID") so the entry still names its input.
  void SetInputContent(CQBContent* camera);
  // Replaces the sound effect (taken over); null removes "SoundFX".
  void SetSoundEffect(CQBContent* content);
  void ClearSoundEffect() { SetSoundEffect(nullptr); }

  CQBContentSyncMedia* SyncMedia() const { return sync_.get(); }
  // Replaces the sync-media item (taken over); null removes "SyncMedia".
  void SetSyncMedia(CQBContentSyncMedia* item);
  void ClearSyncMedia() { SetSyncMedia(nullptr); }

  // -1 (for StartContent any place outside the grid) is the entry's own
  // FXLayer or VidNdx. A camera input prepares the input's active camera
  // (black without one) and executes what shows the input (CameraShowing).
  HRESULT PrepareContent(int32_t layer, int32_t slot);
  HRESULT ExecuteContent(int32_t layer, int32_t slot, bool fromTakes);
  // Starts the content, makes the main content the host's pending content,
  // then starts the sound effect.
  HRESULT StartContent(int32_t layer, int32_t slot);
  // What shows camera input `input` now: with `fromTakes`, a show with a
  // recording and a director neither rehearsing nor recording, the input's
  // camera take player; else the host's active camera. One that is not
  // prepared, or none, gives the host's black picture (null without one).
  CQBContent* CameraShowing(int32_t input, bool fromTakes) const;
  // A new picture of ContentType 21 showing "Images/NoCamera" (owned by the caller), or null.
  static CQBContent* NewNoCameraPicture(IQBShowHost* host);

  // Stores "3DObjectSource" without the application-folder prefix; null clears and removes it.
  void Set3DObjectSource(const std::u16string* path);
  // Stores "EnvironSource" the same way and replaces the environment picture
  // by one showing the path (its Prepare result); null clears and removes it
  // and deletes the picture.
  HRESULT SetEnvironSource(const std::u16string* path);
  // The two values as stored (application-folder prefix cut).
  const std::u16string& Stored3DObjectSource() const { return object3d_.Value(); }
  const std::u16string& StoredEnvironSource() const { return environSource_.Value(); }
  // Absolute "UserPath" when set, else "Path"; empty when neither.
  std::u16string GetSourceFullPath() const;
  std::u16string GetWipeSourceFullPath() const;
  std::u16string Get3DObjectFullPath() const;
  std::u16string GetEnvironFullPath() const;
  const std::u16string& GetWipeParticleSource() const { return wipeParticle_.Value(); }
  bool HasWipeParticleSource() const { return !wipeParticle_.Value().empty(); }
  bool HasSourcePath() const { return !userPath_.Value().empty() || !path_.Value().empty(); }
  bool Has3DObjectSource() const { return !object3d_.Value().empty(); }

  int32_t Layer() const { return fxLayer_; }
  int32_t Slot() const { return vidNdx_; }
  int32_t InputId() const { return id_; }
  void SetLayer(int32_t layer) { fxLayer_ = layer; }
  void SetSlot(int32_t slot) { vidNdx_ = slot; }
  void SetInputId(int32_t id) { id_ = id; }
  int32_t KeyedNdx() const { return keyedNdx_; }
  int32_t CloneNdx() const { return cloneNdx_; }
  // The entry set with a reference added.
  IQBPropertySet* GetPropertySet();
  // The stored spline points, or null.
  IQBPropertySet* SplineSet() const { return splinePath_.Value(); }

  // Engine parts: the "SplinePath" spline and the surface geometry made
  // from "Geometry" (null when none; no references added).
  IQBSpline* Spline() const { return spline_; }
  IQBAVS1_SurfaceGeometry* Geometry() const { return geometry_; }
  IQBPropertySet* GeometrySet() const { return geometrySet_; }
  // At the spline point at `position`: the missing "position", "scale",
  // "translation" and "orientation" get their identity values. E_FAIL
  // without a spline or a point there.
  HRESULT EnsureSplineTransformDefaults(double position);
  // Removes those four values from the spline point at `position`.
  HRESULT ClearSplineTransform(double position);
  // Appends the entry's editable properties: "Wipe Pattern" ("WipeSource")
  // with a wipe picture, then "Particle Images" ("WipeParticleSource") when
  // that is set; "Content Path" ("UserPath") when set; then one per
  // parameter of the spline's "Parameters" set. E_FAIL without a spline.
  HRESULT GetEditableProperties(QBEffectParameterList* list) const;

 private:
  void BindProperties();
  HRESULT LoadContents();
  void CreateSpline();
  void CreateSurfaceGeometry();
  void ReleaseEngineParts();
  // A main content built from the entry's stored path alone.
  void LoadContentFromPath();
  std::u16string Resolve(const std::u16string& stored) const;
  void DropMain();
  bool ShowHasRecording() const;
  int32_t DirectorMode() const;
  CQBContent* TakePlayer(int32_t input) const;

  IQBShowHost* host_;
  IQBSpline* spline_ = nullptr;
  IQBAVS1_SurfaceGeometry* geometry_ = nullptr;
  IQBPropertySet* geometrySet_ = nullptr;
  Property<IQBPropertySet*> entrySet_;
  CQBContent* main_ = nullptr;
  bool ownsMain_ = false;
  std::unique_ptr<CQBContent> sound_;
  std::unique_ptr<CQBContent> wipe_;
  std::unique_ptr<CQBContent> environ_;
  std::unique_ptr<CQBContentSyncMedia> sync_;
  HRESULT loadResult_ = 0;
  bool storedSpline_ = false;

  Property<int32_t> fxLayer_;
  Property<int32_t> vidNdx_;
  Property<int32_t> id_;
  Property<int32_t> keyedNdx_;
  Property<int32_t> cloneNdx_;
  Property<std::u16string> userPath_;
  Property<std::u16string> path_;
  Property<std::u16string> wipeParticle_;
  Property<std::u16string> wipeSource_;
  Property<std::u16string> object3d_;
  Property<std::u16string> environSource_;
  Property<IQBPropertySet*> splinePath_;
  Property<IQBPropertySet*> content_;
  Property<IQBPropertySet*> soundFx_;
  Property<IQBPropertySet*> syncMedia_;
};
