/*
 * Ties the stored settings of one effect entry to the live contents built from them. The
 * constructor settles on a property set, binds the members to it and, for a stored set, builds the
 * spline, main content, pictures, sound and sync item. Later the setters swap a content and its
 * child set together, so the stored data follows the live objects. Prepare, execute and start
 * first work out which object stands for the entry, because a camera input is looked up by id_ at
 * that moment; the sound follows the main content.
 */
#include "studio/show/EffectSet.h"

#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Editor.h"
#include "studio/show/InputControl.h"
#include "studio/show/CameraTakePlayer.h"
#include "studio/show/Show.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/StoredContent.h"
#include "studio/show/SyncMedia.h"

namespace {

// Empties a stored path of the entry and takes its key out of the entry's set.
void RemoveStoredPath(Property<std::u16string>& member, IQBPropertySet* set, QBAtom atom) {
  // The member is emptied while it may still be bound, and unbound last. It stays detached
  // afterwards, which is why the path setters test IsBound before they store a new value.
  member = std::u16string();
  if (set) set->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  member.Bind(nullptr, false);
}

// Whether `set` holds a child set under `atom`.
bool HoldsSet(IQBPropertySet* set, QBAtom atom) {
  int32_t type = 0;
  IQBPropertySet* child = nullptr;
  uint32_t length = sizeof(child);
  if (set->GetProp(&type, 0, atom, &child, &length) != 0 || type != QBATOM_PROPERTYSET || !child) return false;
  child->Release();
  return true;
}

}  // namespace

QBEffectSet::QBEffectSet(IQBShowHost* host, IQBPropertySet* set)
    : host_(host),
      entrySet_(ShowAtom<"EffectSet">()),
      fxLayer_(ShowAtom<"FXLayer">()),
      vidNdx_(ShowAtom<"VidNdx">()),
      id_(ShowAtom<"ID">()),
      keyedNdx_(ShowAtom<"KeyedNdx">()),
      cloneNdx_(ShowAtom<"CloneNdx">()),
      userPath_(ShowAtom<"UserPath">()),
      path_(ShowAtom<"Path">()),
      wipeParticle_(ShowAtom<"WipeParticleSource">()),
      wipeSource_(ShowAtom<"WipeSource">()),
      object3d_(ShowAtom<"3DObjectSource">()),
      environSource_(ShowAtom<"EnvironSource">()),
      splinePath_(ShowAtom<"SplinePath">()),
      content_(ShowAtom<"Content">()),
      soundFx_(ShowAtom<"SoundFX">()),
      syncMedia_(ShowAtom<"SyncMedia">()) {
  id_ = -1;
  // GetProp without a buffer only asks whether the key exists. A child set is created for each of
  // these keys the stored set lacks, and for all four when there is no stored set.
  for (Property<IQBPropertySet*>* child : {&content_, &soundFx_, &syncMedia_, &splinePath_}) {
    uint32_t length = 0;
    if (!set || set->GetProp(nullptr, 0, child->GetKey(), nullptr, &length) != 0) child->CreateNew(true);
  }
  if (set) {
    entrySet_ = set;
  } else {
    IQBPropertySet* fresh = nullptr;
    CreateRegisteredPropertySet(&fresh);
    entrySet_ = fresh;
    if (fresh) fresh->Release();
  }
  // Binding needs entrySet_ filled, and LoadContents reads the bound members, so the order set,
  // bind, load must hold. A new entry has nothing to load and its loadResult_ stays 0.
  BindProperties();
  if (set) {
    storedSpline_ = HoldsSet(set, ShowAtom<"SplinePath">());
    CreateSurfaceGeometry();
    loadResult_ = LoadContents();
  }
}

// The contents go here, while the bound properties still exist; left to member destruction they
// would outlive them, since the properties are declared later and so destroyed first. main_ is a
// raw pointer and needs DropMain in any case, which deletes it only when ownsMain_ is set.
QBEffectSet::~QBEffectSet() {
  ReleaseEngineParts();
  wipe_.reset();
  environ_.reset();
  DropMain();
  sound_.reset();
  sync_.reset();
}

void QBEffectSet::DropMain() {
  if (ownsMain_) delete main_;
  main_ = nullptr;
  ownsMain_ = false;
}

IQBPropertySet* QBEffectSet::GetPropertySet() {
  IQBPropertySet* set = entrySet_.Value();
  if (set) set->AddRef();
  return set;
}

void QBEffectSet::BindProperties() {
  IQBPropertySet* set = entrySet_.Value();
  if (!set) return;
  for (Property<int32_t>* m : {&fxLayer_, &vidNdx_, &id_, &keyedNdx_, &cloneNdx_}) m->Bind(set, true);
  for (Property<std::u16string>* m : {&userPath_, &path_, &wipeParticle_, &wipeSource_, &object3d_, &environSource_}) {
    m->Bind(set, true);
  }
  for (Property<IQBPropertySet*>* m : {&splinePath_, &content_, &soundFx_, &syncMedia_}) m->Bind(set, true);
}

// A main content that cannot be built sets E_FAIL but does not stop the wipe and environment
// pictures; the sound and sync item are then skipped. A stored content type wins over a stored
// path, and a path that yields nothing is not counted as a failure. The pictures' Prepare results
// are not passed on either.
HRESULT QBEffectSet::LoadContents() {
  HRESULT result = 0;
  if (storedSpline_) CreateSpline();
  const int32_t type = StoredContentType(content_.Value());
  if (type != 0) {
    CQBContent* made = nullptr;
    ContentFactory::CreateContent(host_, content_.Value(), type, &made);
    if (made) {
      main_ = made;
      // The host's own active camera is only borrowed; anything else the factory returned is
      // owned. With id_ 2, a camera equal to GetActiveCamera(2) gives ownsMain_ false. The test
      // must come before id_ is overwritten from the content.
      ownsMain_ = !(type == contenttype::kCamera && host_ && made == host_->GetActiveCamera(id_));
      if (made->IsCameraInput()) id_ = made->GetInputIndex();
    } else if (type == contenttype::kCamera || type == contenttype::kInputClone) {
      // No camera for the input: a picture stands in; the stored "Content" stays.
      if (CQBContent* picture = NewNoCameraPicture(host_)) {
        main_ = picture;
        ownsMain_ = true;
      }
    }
    if (!main_) result = E_FAIL;
  } else if (HasSourcePath()) {
    LoadContentFromPath();
  }
  if (!wipeSource_.Value().empty()) {
    wipe_ = std::make_unique<CQBContentStored>(host_, nullptr, contenttype::kWipePattern);
    const std::u16string full = GetWipeSourceFullPath();
    wipe_->SetPath(&full, true);
    wipe_->Prepare(0, 0);
  }
  if (!environSource_.Value().empty()) {
    environ_ = std::make_unique<CQBContentStored>(host_, nullptr, contenttype::kEnvironment);
    const std::u16string full = GetEnvironFullPath();
    environ_->SetPath(&full, false);
    environ_->Prepare(0, 0);
  }
  if (result) return result;
  const int32_t soundType = StoredContentType(soundFx_.Value());
  if (soundType != 0) {
    CQBContent* made = nullptr;
    if (contenttype::IsAudio(soundType)) ContentFactory::CreateContent(host_, soundFx_.Value(), soundType, &made);
    if (!made) return E_FAIL;
    sound_.reset(made);
  }
  if (StoredContentType(syncMedia_.Value()) != 0) sync_ = std::make_unique<CQBContentSyncMedia>(syncMedia_.Value());
  return 0;
}

void QBEffectSet::LoadContentFromPath() {
  CQBContent* made = CQBEditor::BuildContentFromFile(host_, GetSourceFullPath());
  if (!made) return;
  const int32_t type = made->ContentType();
  main_ = made;
  ownsMain_ = !made->IsCameraInput();
  if (type == 6 || type == contenttype::kAnimatedTitle) {
    made->SetResourceCopyUse(false);
    IQBPropertySet* set = made->GetPropertySet();
    content_.Bind(nullptr, false);
    content_ = set;
    content_.Bind(entrySet_.Value(), false);
    if (set) set->Release();
  }
  if (contenttype::IsVideo(type) && fxLayer_.Value() == 0) made->SetMediaSettingsFlag(1);
}

void QBEffectSet::SetSyncMedia(CQBContentSyncMedia* item) {
  // reset deletes the previous item first, so item must be a different object from the one held.
  sync_.reset(item);
  if (item) {
    IQBPropertySet* set = item->GetPropertySet();
    syncMedia_.Bind(nullptr, false);
    syncMedia_ = set;
    syncMedia_.Bind(entrySet_.Value(), false);
    if (set) set->Release();
  } else {
    // An empty set in its place, as a new entry has: removing a link gives back the entry it was added to.
    IQBPropertySet* empty = nullptr;
    CreateRegisteredPropertySet(&empty);
    syncMedia_.Bind(nullptr, false);
    syncMedia_ = empty;
    syncMedia_.Bind(entrySet_.Value(), false);
    if (empty) empty->Release();
  }
}

CQBContent* QBEffectSet::NewNoCameraPicture(IQBShowHost* host) {
  CQBContent* picture = nullptr;
  ContentFactory::CreateContent(host, nullptr, contenttype::kTextPicture, &picture);
  if (!picture) return nullptr;
  const std::u16string noCamera = u"Images/NoCamera";
  picture->SetPath(&noCamera, true);
  return picture;
}

// A camera entry never gives null: without a take player it falls through to the live camera, and
// without that to main_ itself. For other contents main_ is returned at once, null included.
CQBContent* QBEffectSet::GetContent(bool noReplace) {
  if (!main_ || !main_->IsCameraInput()) return main_;
  if (!noReplace && ShowHasRecording() && DirectorMode() == kDirectorIdle) {
    if (CQBContent* player = TakePlayer(id_)) return player;
  }
  CQBContent* camera = host_ ? host_->GetActiveCamera(id_) : nullptr;
  return camera ? camera : main_;
}

bool QBEffectSet::ShowHasRecording() const {
  CQBShow* show = host_ ? host_->CurrentShow() : nullptr;
  return show && show->HasRecording();
}

int32_t QBEffectSet::DirectorMode() const {
  IQBShowEngine* engine = host_ ? host_->Engine() : nullptr;
  return engine ? engine->DirectorMode() : kDirectorIdle;
}

CQBContent* QBEffectSet::TakePlayer(int32_t input) const {
  CQBInputCtrl* inputs = host_ ? host_->InputControl() : nullptr;
  return inputs ? inputs->CameraPlayer(input) : nullptr;
}

CQBContent* QBEffectSet::CameraShowing(int32_t input, bool fromTakes) const {
  const int32_t mode = DirectorMode();
  CQBContent* camera = nullptr;
  // Only the rehearse and record bits block takes here, while GetContent asks for exactly the idle
  // mode. Once this branch is taken the live camera is no fallback: a missing or unprepared player
  // ends in the black picture.
  if (fromTakes && ShowHasRecording() && !(mode & (kDirectorRehearse | kDirectorRecord))) {
    camera = TakePlayer(input);
  } else if (host_) {
    camera = host_->GetActiveCamera(input);
  }
  if (camera && camera->RunState() >= kContentPrepared) return camera;
  return host_ ? host_->BlackPicture() : nullptr;
}

void QBEffectSet::SetContent(CQBContent* content) {
  if (main_ && !main_->IsCameraInput()) DropMain();
  main_ = content;
  // Ownership is assumed for whatever is passed in; SetInputContent withdraws it straight after
  // for a lent camera.
  ownsMain_ = content != nullptr;
  if (content) {
    IQBPropertySet* set = content->GetPropertySet();
    content_.Bind(nullptr, false);
    content_ = set;
    content_.Bind(entrySet_.Value(), false);
    if (set) set->Release();
    // id_ follows the camera, since later lookups at the host and the input control go by id_ and
    // not by main_.
    if (content->IsCameraInput()) id_ = content->GetInputIndex();
  } else {
    content_.Bind(entrySet_.Value(), true);
    content_.RemoveFromSet();
    content_ = nullptr;
  }
}

void QBEffectSet::SetInputContent(CQBContent* camera) {
  if (camera) {
    SetContent(camera);
    ownsMain_ = false;
    return;
  }
  // main_ stays null after this, but the stored set still names the input: with id_ 3 it holds the
  // camera type and "ID" 3, so a later load asks the factory for a camera again. If no set can be
  // created, "Content" is removed instead.
  DropMain();
  IQBPropertySet* placeholder = nullptr;
  if (CreatePropertySet(&placeholder) < 0 || !placeholder) {
    SetContent(nullptr);
    return;
  }
  const int32_t type = contenttype::kCamera, id = id_;
  placeholder->SetProp(QBATOM_INT32, 0, ShowAtom<"ContentType">(), &type, sizeof(type));
  placeholder->SetProp(QBATOM_INT32, 0, ShowAtom<"ID">(), &id, sizeof(id));
  content_.Bind(nullptr, false);
  content_ = placeholder;
  content_.Bind(entrySet_.Value(), false);
  placeholder->Release();
}

void QBEffectSet::SetSoundEffect(CQBContent* content) {
  sound_.reset(content);
  if (content) {
    IQBPropertySet* set = content->GetPropertySet();
    soundFx_.Bind(nullptr, false);
    soundFx_ = set;
    soundFx_.Bind(entrySet_.Value(), false);
    if (set) set->Release();
  } else {
    soundFx_.Bind(entrySet_.Value(), true);
    soundFx_.RemoveFromSet();
    soundFx_ = nullptr;
  }
}

// Takes play no part here: a camera entry prepares the live camera. The sound goes to slot 1
// whatever slot the main content uses, and a failed main content leaves it unprepared.
HRESULT QBEffectSet::PrepareContent(int32_t layer, int32_t slot) {
  if (layer == -1) layer = fxLayer_;
  if (slot == -1) slot = vidNdx_;
  CQBContent* content = main_;
  if (content && content->IsCameraInput()) {
    // The input's active camera, or black in its place.
    CQBContent* camera = host_ ? host_->GetActiveCamera(id_) : nullptr;
    content = camera ? camera : (host_ ? host_->BlackPicture() : nullptr);
  }
  if (content) {
    HRESULT hr = content->Prepare(layer, slot);
    if (hr < 0) return hr;
  }
  if (sound_) return sound_->Prepare(layer, 1);
  return 0;
}

HRESULT QBEffectSet::ExecuteContent(int32_t layer, int32_t slot, bool fromTakes) {
  CQBContent* content = main_;
  // Takes concern camera inputs only: a take player is run by the input
  // control, so it is executed without running. Clips, sound files and the
  // entry's sound always run, or a performance would show a clip's first
  // frame and play no sound.
  int32_t mode = 1;
  if (content && content->IsCameraInput()) {
    mode = fromTakes ? 0 : 1;
    content = CameraShowing(id_, fromTakes);
    if (content && content == (host_ ? host_->BlackPicture() : nullptr)) {
      // Black stands in for an input that is not prepared, at the entry's place.
      mode = 1;
      // The black picture belongs to the host and not to this entry, so the place is filled in for
      // it; other contents get -1 passed on unchanged. A layer filled in here also reaches the
      // sound below.
      if (layer == -1) layer = fxLayer_;
      if (slot == -1) slot = vidNdx_;
    }
  }
  if (content) {
    HRESULT hr = content->Execute(layer, slot, mode);
    if (hr < 0) return hr;
  }
  if (sound_) sound_->Execute(layer, 1, 1);
  return 0;
}

// Places outside the grid fall back one by one: with layer 0 and slot -1 only the slot comes from
// vidNdx_. GetContent may give a take player or live camera to start, yet the pending content is
// main_. A failed start returns before the pending content is set or the sound is started.
HRESULT QBEffectSet::StartContent(int32_t layer, int32_t slot) {
  if (layer < 0 || layer >= QBLayerGrid::kLayers) layer = fxLayer_;
  if (slot < 0 || slot >= QBLayerGrid::kSlots) slot = vidNdx_;
  CQBContent* content = GetContent();
  if (content) {
    HRESULT hr = content->Start(layer, slot, 1);
    if (hr < 0) return hr;
  }
  // The preview shows it until it is stopped or replaced.
  if (host_) host_->SetPendingContent(main_);
  if (sound_) sound_->Start(layer, 1, 1);
  return 0;
}

void QBEffectSet::Set3DObjectSource(const std::u16string* path) {
  if (!path) {
    RemoveStoredPath(object3d_, entrySet_.Value(), ShowAtom<"3DObjectSource">());
    return;
  }
  if (!object3d_.IsBound()) object3d_.Bind(entrySet_.Value(), false);
  // Cutting the application folder keeps the stored path free of where that folder lies; Resolve
  // makes it absolute again. Without a host an empty prefix is passed.
  object3d_ = showpaths::CutFolderPrefix(*path, host_ ? host_->ApplicationFolder() : std::u16string());
}

HRESULT QBEffectSet::SetEnvironSource(const std::u16string* path) {
  if (!path) {
    RemoveStoredPath(environSource_, entrySet_.Value(), ShowAtom<"EnvironSource">());
    environ_.reset();
    return 0;
  }
  if (!environSource_.IsBound()) environSource_.Bind(entrySet_.Value(), false);
  environSource_ = showpaths::CutFolderPrefix(*path, host_ ? host_->ApplicationFolder() : std::u16string());
  // Built after the source is stored, because GetEnvironFullPath reads it back. If Prepare fails,
  // its result is returned while the path and picture stay.
  environ_ = std::make_unique<CQBContentStored>(host_, nullptr, contenttype::kEnvironment);
  const std::u16string full = GetEnvironFullPath();
  environ_->SetPath(&full, false);
  return environ_->Prepare(0, 0);
}

std::u16string QBEffectSet::Resolve(const std::u16string& stored) const {
  if (stored.empty()) return {};
  return ResolveStoredPath(host_, stored);
}

std::u16string QBEffectSet::GetSourceFullPath() const {
  return Resolve(!userPath_.Value().empty() ? userPath_.Value() : path_.Value());
}
std::u16string QBEffectSet::GetWipeSourceFullPath() const { return Resolve(wipeSource_.Value()); }
std::u16string QBEffectSet::Get3DObjectFullPath() const { return Resolve(object3d_.Value()); }
std::u16string QBEffectSet::GetEnvironFullPath() const { return Resolve(environSource_.Value()); }
