/*
 * Holds one effect of a show over a property set: its timing, flags, layers and the entries that
 * carry its sources. Loading adopts a set, binds the members to its keys and builds one entry for
 * each stored child; the later methods work on those bound values, so that order must hold. Length
 * is stored in show frames, while playback and seeking count engine frames. Seeking turns a frame
 * into a progress from 0 to 1, taking pause points and the return pass of two-way effects into
 * account.
 */
#include "studio/show/Effect.h"

#include <algorithm>
#include <cmath>

#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/BindChecks.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowFileIO.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

const GUID kEffectSetGuid = {0x64446F79, 0x83E6, 0x4477, {0xB9, 0x93, 0xFF, 0x68, 0x12, 0xB4, 0xBD, 0x8A}};

using showbind::BindChecked;

namespace {

constexpr QBTransformer kIdentity = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// Ranges of effect ids that start with stronger easing; 1450 and 1500 are inside, 1400 is not.
bool InEaseRange(int32_t id) {
  return (id >= 1500 && id <= 1599) || (id >= 1100 && id <= 1199) || (id >= 1200 && id <= 1299) ||
         (id >= 2100 && id <= 2199) || (id >= 1450 && id <= 1499);
}

}  // namespace

// With a set the effect is rebuilt from it and any failure is kept in loadResult_, as a
// constructor cannot return one. Without a set it starts on a fresh one stamped with identity and
// version.
CQBEffect::CQBEffect(IQBShowHost* host, IQBPropertySet* set)
    : host_(host),
      effectSet_(ShowAtom<"Effect">()),
      path_(ShowAtom<"Path">()),
      entries32_(ShowAtom<"Entries">()),
      fxId_(ShowAtom<"FXId">()),
      length_(ShowAtom<"Length">()),
      flags_(ShowAtom<"Flags">()),
      lockedSources_(ShowAtom<"LockedSources">()),
      zOrder_(ShowAtom<"ZOrder">()),
      pauseOnComplete_(ShowAtom<"PauseOnComplete">()),
      incoming_(ShowAtom<"IncomingLayer">()),
      outgoing_(ShowAtom<"OutgoingLayer">()),
      pause_(ShowAtom<"Pause">()),
      actOffset_(ShowAtom<"ActOffset">()),
      startTime_(ShowAtom<"StartTime">()),
      endTime_(ShowAtom<"EndTime">()),
      contentStart_(ShowAtom<"ContentStartTime">()),
      contentEnd_(ShowAtom<"ContentEndTime">()),
      easeIn_(ShowAtom<"EaseIn">()),
      easeOut_(ShowAtom<"EaseOut">()),
      renderOpaque_(ShowAtom<"RenderState_opaque">()),
      renderShadow_(ShowAtom<"RenderState_shadow">()),
      renderLight_(ShowAtom<"RenderState_light">()),
      renderReflection_(ShowAtom<"RenderState_reflection">()),
      wipePercent_(ShowAtom<"WipePercent">()),
      wipeColor_(ShowAtom<"WipeColor">()),
      wipeSoftness_(ShowAtom<"WipeSoftness">()),
      invertWipe_(ShowAtom<"InvertWipe">()),
      wipeMirror_(ShowAtom<"WipeMirror">()),
      wipeTransform_(ShowAtom<"WipeTransform">()),
      count_(ShowAtom<"Count">()) {
  // No set is attached yet, so these defaults cannot overwrite stored values.
  incoming_ = 2;
  outgoing_ = 1;
  easeIn_ = 1.0f;
  easeOut_ = 1.0f;
  for (Property<int64_t>* m : {&startTime_, &endTime_, &contentStart_, &contentEnd_}) *m = -1;
  wipeColor_ = 0x808080u;
  wipeSoftness_ = 8.0f;
  wipeTransform_ = kIdentity;
  if (set) {
    Adopt(set);
    BindProperties();
    ResetEffectParameters();
    loadResult_ = LoadEffectSets();
    UpdateThumbnail();
  } else {
    IQBPropertySet* fresh = nullptr;
    CreateRegisteredPropertySet(&fresh);
    Adopt(fresh);
    if (fresh) fresh->Release();
    BindProperties();
    if (IQBPropertySet* own = effectSet_.Value()) {
      // A 32-byte block: the GUID in the first 16, the version in the next 4, the rest zero.
      uint8_t guid[32] = {};
      std::memcpy(guid, &kEffectSetGuid, 16);
      std::memcpy(guid + 16, &kEffectSetVersion, 4);
      own->SetProp(QBATOM_DATA, 0, ShowAtom<"GUID">(), guid, 32);
      own->SetProp(QBATOM_INT32, 0, ShowAtom<"VERSION">(), &kEffectSetVersion, 4);
    }
  }
  // Last, so that the writes made during setup do not call back into a half-built effect.
  Listen(true);
}

CQBEffect::~CQBEffect() {
  // First, while the effect is whole: the engine lets go of it.
  if (host_) host_->ForgetEffect(this);
  Listen(false);
  while (!entries_.empty()) entries_.pop_back();
}

// Listening stops while the old set is still held, and the entries go because they were built over
// its children. It leaves the effect unbound and silent: the caller must bind again and switch
// listening back on.
void CQBEffect::Adopt(IQBPropertySet* set) {
  Listen(false);
  while (!entries_.empty()) entries_.pop_back();
  effectSet_ = set;
}

void CQBEffect::Listen(bool on) { showbind::ListenToSet(effectSet_.Value(), this, on, &listening_); }

IQBPropertySet* CQBEffect::GetPropertySet() {
  IQBPropertySet* set = effectSet_.Value();
  if (set) set->AddRef();
  return set;
}

// Ties each member to its key in the current set. It must run again after every Adopt, or the
// members would not follow the new set.
void CQBEffect::BindProperties() {
  IQBPropertySet* set = effectSet_.Value();
  if (!set) return;
  BindChecked(path_, set, QBATOM_WCSTRING, 0);
  for (Property<int32_t>* m : {&entries32_, &fxId_, &length_, &flags_, &lockedSources_, &zOrder_, &pauseOnComplete_,
                               &incoming_, &outgoing_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  showbind::BindFloatKey(pause_, set);
  showbind::BindFloatKey(actOffset_, set);
  for (Property<int64_t>* m : {&startTime_, &endTime_, &contentStart_, &contentEnd_}) {
    BindChecked(*m, set, QBATOM_INT64, 8);
  }
  BindChecked(easeIn_, set, QBATOM_FLOAT32, 4);
  BindChecked(easeOut_, set, QBATOM_FLOAT32, 4);
  for (Property<int32_t>* m : {&renderOpaque_, &renderShadow_, &renderLight_, &renderReflection_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  BindChecked(wipePercent_, set, QBATOM_FLOAT32, 4);
  BindChecked(wipeColor_, set, QBATOM_UINT32, 4);
  BindChecked(wipeSoftness_, set, QBATOM_FLOAT32, 4);
  BindChecked(invertWipe_, set, QBATOM_INT32, 4);
  BindChecked(wipeMirror_, set, QBATOM_INT32, 4);
  BindChecked(wipeTransform_, set, QBATOM_MATRIX44, 64);
  BindChecked(count_, set, QBATOM_INT32, 4);
}

void CQBEffect::ResetEffectParameters() {
  // Needs fxId_ already bound. Ids in the easing ranges get 2.5 on each load, whatever ease the
  // set had.
  if (InEaseRange(fxId_)) {
    easeIn_ = 2.5f;
    easeOut_ = 2.5f;
  }
  parameters_.clear();
  IQBPropertySet* set = effectSet_.Value();
  if (!set) return;
  set->RemoveProp(ShowAtom<"ICONDATA">(), 0, QBPS_DEFAULT_INDEX, true);
  int32_t type = 0;
  uint32_t length = 0;
  // The first call asks only for type and length, so a property of another shape is never read
  // into the pointer.
  if (set->GetProp(&type, 0, ShowAtom<"parameters">(), nullptr, &length) || type != QBATOM_PROPERTYSET ||
      length != sizeof(IQBPropertySet*)) {
    return;
  }
  IQBPropertySet* parameters = nullptr;
  if (set->GetProp(&type, 0, ShowAtom<"parameters">(), &parameters, &length) || !parameters) return;
  parameters_ = ReadEffectParameters(parameters, set);
  parameters->Release();
}

HRESULT CQBEffect::LoadEffectSets() {
  IQBPropertySet* set = effectSet_.Value();
  if (!set) return 0;
  const QBAtom entryAtom = ShowAtom<"EffectSet">();
  // "Entries" is bounded by the child slots the set really holds.
  uint32_t slots = 0;
  uint32_t countLength = 4;
  if (set->GetProp(nullptr, 0, entryAtom, &slots, &countLength)) slots = 0;
  // The smaller number wins: 6 entries claimed over 4 stored children loads 4, and a negative
  // count loads none.
  const int64_t count = std::min<int64_t>(entries32_.Value(), slots);
  for (int32_t i = 0; i < count; ++i) {
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    // An unreadable child is skipped and loading goes on, so entries_ can be shorter than the
    // stored count.
    if (set->GetProp(&type, static_cast<uint32_t>(i), entryAtom, &child, &length)) continue;
    if (type != QBATOM_PROPERTYSET || length != sizeof(child) || !child) continue;
    auto entry = std::make_unique<QBEffectSet>(host_, child);
    child->Release();
    if (fxId_ == 1005 && entry->InputId() == -1) entry->SetInputId(0);
    const HRESULT hr = entry->LoadResult();
    entries_.push_back(std::move(entry));
    // The failed entry stays in the list, but the children after it are not loaded.
    if (hr) return E_FAIL;
  }
  return 0;
}

HRESULT CQBEffect::LoadFromFile(const std::u16string& path) { return Load(path, IsXmlPropertySetName(path.c_str())); }

HRESULT CQBEffect::LoadFromXml(const std::u16string& path) { return Load(path, true); }

HRESULT CQBEffect::Load(const std::u16string& path, bool xml) {
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreateRegisteredPropertySet(&set);
  if (hr) return hr;
  // The file is read into a separate set, so a failed read leaves the effect as it was. Once read,
  // the set is adopted even if an entry fails later. SetPath comes after the binding so that the
  // path lands in the new set.
  hr = showfile::Read(path, set, xml, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  if (hr == 0) {
    Adopt(set);
    BindProperties();
    ResetEffectParameters();
    SetPath(path);
    hr = LoadEffectSets();
    Listen(true);
  }
  set->Release();
  return hr;
}

HRESULT CQBEffect::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  OnPlaybackPropertyChanged(set, atom);
  // Only changes of the effect's own set count. fitting_ holds back the recalculation while
  // FitToContent writes several timing values in a row.
  if (set != effectSet_.Value() || fitting_ || !host_) return 0;
  if (atom == ShowAtom<"SmartTrigger">() || atom == ShowAtom<"Pause">() || atom == ShowAtom<"PausePointDuration">() ||
      atom == ShowAtom<"Length">()) {
    host_->RecalculateTimes();
  }
  return 0;
}

HRESULT CQBEffect::SetLength(int32_t frames) {
  // Audio effects ignore the new length, yet the call reports success.
  if (!IsAudioEffect()) length_ = frames;
  return 0;
}

void CQBEffect::SetPath(const std::u16string& path) {
  // The stored path is relative where the application folder can be cut off; GetFullPath resolves
  // it again.
  path_ = showpaths::CutFolderPrefix(path, host_ ? host_->ApplicationFolder() : std::u16string());
  UpdateThumbnail();
}

HRESULT CQBEffect::UpdateThumbnail() {
  const std::u16string file = GetFullPath();
  if (file.empty()) {
    thumbnail_.Destroy();
    thumbnail_.Init();
    return E_FAIL;
  }
  return RequestFileThumbnail(host_, file, -1.0, &thumbnail_);
}

std::u16string CQBEffect::GetFullPath() const {
  if (path_.Value().empty()) return {};
  return ResolveStoredPath(host_, path_.Value());
}

QBEffectSet* CQBEffect::FindEffectSet(int32_t layer, int32_t slot) const {
  for (const auto& e : entries_) {
    if (e->Layer() == layer && e->Slot() == slot) return e.get();
  }
  return nullptr;
}

QBEffectSet* CQBEffect::AddEntry(int32_t layer, int32_t slot) {
  IQBPropertySet* set = effectSet_.Value();
  if (!set) return nullptr;
  auto entry = std::make_unique<QBEffectSet>(host_, nullptr);
  entry->SetLayer(layer);
  entry->SetSlot(slot);
  IQBPropertySet* child = entry->GetPropertySet();
  const uint32_t index = static_cast<uint32_t>(entries32_.Value());
  // The child is written at the index after the last counted one, and the count rises only once
  // that worked. If it fails the entry is dropped and null returned, so set, count and list stay
  // in step.
  const HRESULT hr = set->SetProp(QBATOM_PROPERTYSET, index, ShowAtom<"EffectSet">(), &child, sizeof(child));
  if (child) child->Release();
  if (hr) return nullptr;
  entries32_ = entries32_.Value() + 1;
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

CQBContent* CQBEffect::FindContent(int32_t layer, int32_t slot) const {
  QBEffectSet* e = FindEffectSet(layer, slot);
  return e ? e->MainContent() : nullptr;
}

CQBContent* CQBEffect::GetSoundEffect() const {
  QBEffectSet* e = FindEffectSet(incoming_, GetSourceVidIndex());
  return e ? e->SoundEffect() : nullptr;
}

CQBContentSyncMedia* CQBEffect::GetSyncMedia() const {
  QBEffectSet* e = FindEffectSet(incoming_, GetSourceVidIndex());
  return e ? e->SyncMedia() : nullptr;
}

int32_t CQBEffect::GetMainVidIndex() const {
  // Keyed wins over the id: a keyed 1900 gives slot 2, not 5.
  if (IsKeyed()) return 2;
  switch (fxId_.Value()) {
    case 1003:
    case 1005:
      return 0;
    case 1900:
      return 5;
    case 1908:
      return 2;
    default:
      return 1;
  }
}

bool CQBEffect::GetCameraSlot(int32_t kind, int32_t* slot) const {
  if (fxId_ != 1900 || (kind != 0 && kind != 1)) return false;
  if (slot) *slot = kind == 0 ? 2 : 3;
  return true;
}

int32_t CQBEffect::GetRenderClass() const {
  // The flag decides first. Otherwise ids 1500 to 1599 and 1900 to 1999 give 1500 only if an
  // incoming entry holds a content of type 6 or 38.
  if (flags_ & kEffectRenderClass1300) return 1300;
  const int32_t id = fxId_;
  if ((id >= 1500 && id <= 1599) || (id >= 1900 && id <= 1999)) {
    for (const auto& e : entries_) {
      CQBContent* c = e->MainContent();
      if (e->Layer() == incoming_ && c && (c->ContentType() == 6 || c->ContentType() == 38)) return 1500;
    }
  }
  return 1000;
}

// The order of the tests matters: 1005 stays on track 0 even with the overlay flag set, and an
// overlay goes to track 2 before audio is considered. GetEditPage tests in the same order.
int32_t CQBEffect::GetTrack() const {
  if (IsControlEffect()) return 8;
  if (fxId_ == 1005) return 0;
  if (flags_ & kEffectOverlay) return 2;
  if (IsAudioEffect()) return 6;
  return 1;
}

int32_t CQBEffect::GetEditPage() const {
  if (IsControlEffect() || fxId_ == 1005) return 0;
  if (flags_ & kEffectOverlay) return 5;
  if (IsAudioEffect()) return 0;
  return 2;
}

bool CQBEffect::IsHoldEffect() const {
  const int32_t f = flags_;
  return (f & kEffectFixedLength) && !(f & (kEffectTwoWay | kEffectOverlay)) && !IsTitleEffect();
}

bool CQBEffect::IsSmartTrigger() const {
  int32_t value = 0;
  return showbind::ReadInt32(effectSet_.Value(), ShowAtom<"SmartTrigger">(), 0, &value) && value != 0;
}

bool CQBEffect::IsKeyed() const {
  if (flags_ & kEffectKeyed) return true;
  if (!(flags_ & kEffectOptionallyKeyed)) return false;
  int32_t layer = 0;
  // An optionally keyed effect counts as keyed only while both entries sit in one layer; a pair
  // split over layers 1 and 2 gives layer 0 and so false.
  return GetKeyedLayer(&layer) == 0 && (layer == 1 || layer == 2);
}

bool CQBEffect::StartsFullyShown() const {
  if ((flags_ & kEffectStartsShown) || fxId_ == 1000) return true;
  const int32_t id = fxId_;
  if ((id >= 1500 && id <= 1599) || (id >= 1900 && id <= 1999) || IsAudioEffect()) return false;
  if (IsKeyed()) return id == 1803;
  // The entries' first spline points decide once a spline engine evaluates them.
  return true;
}

double CQBEffect::EngineRate() const {
  double rate = host_ ? host_->EngineFrameRate() : 30.0;
  // Written as a negation so that NaN also falls back to 30. The rate is then cut to a whole
  // number: 29.97 becomes 29. ShowRate keeps its fraction.
  if (!(rate >= 1.0) || !std::isfinite(rate)) rate = 30.0;
  return std::trunc(rate);
}

double CQBEffect::ShowRate() const {
  double rate = host_ ? host_->ShowFrameRate() : 30.0;
  if (!(rate > 0.0) || !std::isfinite(rate)) rate = 30.0;
  return rate;
}

// Converts the stored length from show frames to engine frames: 60 at a show rate of 30 with an
// engine rate of 60 gives 120. Effect 1000 gives 0 whatever is stored.
double CQBEffect::GetLengthFrames() const {
  if (fxId_ == 1000) return 0.0;
  return EngineRate() * length_.Value() / ShowRate();
}

int32_t CQBEffect::PausePointCount() const {
  IQBPropertySet* set = effectSet_.Value();
  int32_t n = 0;
  float value = 0;
  while (showbind::ReadFloat(set, ShowAtom<"PausePoint">(), static_cast<uint32_t>(n), &value)) ++n;
  return n;
}

float CQBEffect::PausePoint(int32_t i) const {
  float value = 0;
  showbind::ReadFloat(effectSet_.Value(), ShowAtom<"PausePoint">(), static_cast<uint32_t>(i), &value);
  return value;
}

float CQBEffect::PausePointDuration(int32_t i) const {
  float value = 0;
  showbind::ReadFloat(effectSet_.Value(), ShowAtom<"PausePointDuration">(), static_cast<uint32_t>(i), &value);
  return value;
}

void CQBEffect::SetPausePointDuration(int32_t i, float seconds) {
  if (IQBPropertySet* set = effectSet_.Value()) {
    set->SetProp(QBATOM_FLOAT32, static_cast<uint32_t>(i), ShowAtom<"PausePointDuration">(), &seconds, 4);
  }
}

// Without all, only pause points at or after the current progress count. With points at 0.2 and
// 0.6 of 3 s each and progress 0.5, the result is 3, or 6 with all. GetTotalSeconds therefore
// shrinks during playback.
double CQBEffect::GetPauseSeconds(bool all) const {
  double sum = 0.0;
  const int32_t n = PausePointCount();
  for (int32_t i = 0; i < n; ++i) {
    const float duration = PausePointDuration(i);
    if (!(duration > 0.0f)) continue;
    if (all || PausePoint(i) >= progress_) sum += duration;
  }
  return sum;
}

double CQBEffect::GetTotalSeconds() const { return GetLengthFrames() / EngineRate() + GetPauseSeconds(false); }

// One pass with its pause: 30 frames at rate 30, pause 2 and no pause points give 90. PositionAt
// uses this as the border to the return pass.
int64_t CQBEffect::GetTotalFrames() const {
  const double r = EngineRate();
  return static_cast<int64_t>((pause_.Value() + GetLengthFrames() / r + GetPauseSeconds(true)) * r);
}

double CQBEffect::GetOccupiedSeconds() const {
  const double d = GetLengthFrames() / EngineRate() + GetPauseSeconds(true);
  // A two-way effect runs its pass twice but holds its pause once: a pass of 1 s with pause 2
  // occupies 4 s.
  return (flags_ & kEffectTwoWay) ? d + d + pause_.Value() : d + pause_.Value();
}

double CQBEffect::GetLongestSourceSeconds(bool whole, bool includeInputs) const {
  if (fxId_ == 1005) return 0.0;
  double longest = 0.0;
  for (const auto& e : entries_) {
    if (e->Layer() != incoming_) continue;
    if (CQBContent* c = e->MainContent()) {
      double s = 0.0;
      // An animated title counts as long as the effect itself runs; a camera input counts only
      // when the caller asks for inputs.
      if (c->ContentType() == contenttype::kAnimatedTitle) {
        s = GetTotalSeconds();
      } else if (!c->IsCameraInput() || includeInputs) {
        s = c->GetLengthSeconds(whole);
      }
      if (s > longest) longest = s;
    }
    if (CQBContent* sound = e->SoundEffect()) longest = std::max(longest, sound->GetLengthSeconds(whole));
  }
  return longest;
}

// Stretches the effect to the content's length by the one value its kind allows: pause, pause
// points or length. The content types listed, camera inputs and other fixed-length effects are
// refused, which ChangeEffect reads as not fitted.
HRESULT CQBEffect::FitToContent(CQBContent* content) {
  if (!content || content->IsCameraInput()) return E_FAIL;
  const int32_t t = content->ContentType();
  if (t == 13 || t == 15 || t == 38 || t == 19 || t == 4 || t == 5 || t == 12 || t == 6 || t == 7 || t == 20 ||
      t == 41) {
    return E_FAIL;
  }
  fitting_ = true;
  const double fps = ShowRate();
  const double len = content->GetLengthSeconds(true);
  HRESULT result = 0;
  if (flags_ & (kEffectTwoWay | kEffectOverlay)) {
    // Both passes are taken off first: 10 s of content and a 1 s pass leave a pause of 8 s. A
    // content shorter than the two passes leaves the pause alone and still succeeds.
    const double rest = len - 2.0 * (length_.Value() / fps);
    if (rest > 0) pause_ = static_cast<float>(rest);
  } else if (IsTitleEffect() || !(flags_ & kEffectFixedLength)) {
    const int32_t n = PausePointCount();
    if (n > 0) {
      // The remainder is shared evenly: 10 s of content, a 1 s length and 2 points give 4.5 s
      // each.
      const double each = (len - length_.Value() / fps) / n;
      if (each > 0) {
        for (int32_t i = 0; i < n; ++i) SetPausePointDuration(i, static_cast<float>(each));
      }
    } else {
      const double frames = len * fps;
      // 10 s at 30 frames a second gives 300. The range test keeps the conversion from
      // overflowing; a value outside it leaves the length unchanged.
      if (std::isfinite(frames) && frames >= 0 && frames < 2147483647.0) SetLength(static_cast<int32_t>(frames));
    }
  } else {
    result = E_FAIL;
  }
  fitting_ = false;
  return result;
}

void CQBEffect::MoveIncoming(int32_t layer) {
  // The old layer is kept in a local, as the entries must be matched against it before incoming_
  // changes.
  const int32_t from = incoming_;
  for (const auto& e : entries_) {
    if (e->Layer() == from) e->SetLayer(layer);
  }
  incoming_ = layer;
}

// Switching on moves the incoming entries to layer 3, and switching off returns them to the layer
// opposite the outgoing one.
void CQBEffect::SetOverlay(bool on) {
  if (on) {
    MoveIncoming(3);
    flags_ = flags_ | kEffectOverlay;
    // Title and keyed effects leave here, so their pause and two-way flag stay as they were.
    if (IsTitleEffect() || IsKeyed()) return;
    if (pause_.Value() == 0.0f) pause_ = host_ ? host_->PauseSetting() : 2.0f;
  } else {
    MoveIncoming(outgoing_ == 1 ? 2 : 1);
    flags_ = flags_ & ~kEffectOverlay;
    // Ids 1500 to 1599 keep their pause and two-way flag when they stop being an overlay.
    if (fxId_ >= 1500 && fxId_ <= 1599) return;
    pause_ = 0.0f;
  }
  SetTwoWay(pause_);
}

// The flag follows the pause: any non-zero pause means the effect plays back out again.
void CQBEffect::SetTwoWay(float pause) {
  flags_ = pause != 0.0f ? (flags_ | kEffectTwoWay) : (flags_ & ~kEffectTwoWay);
}

// Gives 1 or 2 when slots 1 and 2 both sit in that layer, and 0 with success when the pair is
// split as (1,1) and (2,1). Any other arrangement fails with layer 0; an effect without keyed
// flags fails before out is written.
HRESULT CQBEffect::GetKeyedLayer(int32_t* out) const {
  if (!(flags_ & (kEffectKeyed | kEffectOptionallyKeyed))) return E_FAIL;
  int32_t layer = 0;
  HRESULT hr = 0;
  if (FindEffectSet(1, 1) && FindEffectSet(1, 2)) {
    layer = 1;
  } else if (FindEffectSet(2, 1) && FindEffectSet(2, 2)) {
    layer = 2;
  } else if (!(FindEffectSet(1, 1) && FindEffectSet(2, 1))) {
    hr = E_FAIL;
  }
  if (out) *out = layer;
  return hr;
}

// Rearranges the two keyed entries: mode 0 splits them over layers 1 and 2, modes 1 and 2 put both
// in that layer. Only optionally keyed effects may change.
HRESULT CQBEffect::SetKeyedLayer(int32_t mode) {
  if (!(flags_ & kEffectOptionallyKeyed)) return E_FAIL;
  // All four places are looked up before anything moves, so the tests below see the arrangement as
  // it was.
  QBEffectSet* p = FindEffectSet(1, 1);
  QBEffectSet* q = FindEffectSet(1, 2);
  QBEffectSet* r = FindEffectSet(2, 1);
  QBEffectSet* s = FindEffectSet(2, 2);
  switch (mode) {
    case 0:
      if (p && q) {
        // The pair parts to (1,1) and (2,1), as from layer 2.
        q->SetLayer(2);
        q->SetSlot(1);
      } else if (r && s) {
        r->SetLayer(1);
        s->SetSlot(1);
      } else if (!(p && r)) {
        return E_FAIL;
      }
      incoming_ = 1;
      outgoing_ = 2;
      return 0;
    case 1:
      if (p && q) return 0;
      if (r && s) {
        r->SetLayer(1);
        s->SetLayer(1);
      } else if (p && r) {
        // From the split form the entry at (2,1) becomes (1,2), beside the one already at (1,1).
        r->SetLayer(1);
        r->SetSlot(2);
      } else {
        return E_FAIL;
      }
      incoming_ = 1;
      outgoing_ = 1;
      return 0;
    case 2:
      if ((!p || !q) && r && s) return 0;
      if (p && q) {
        p->SetLayer(2);
        q->SetLayer(2);
      } else if (p && r) {
        p->SetLayer(2);
        r->SetSlot(2);
      } else {
        return E_FAIL;
      }
      incoming_ = 2;
      outgoing_ = 2;
      return 0;
    default:
      return E_FAIL;
  }
}

// Shows the effect as it looks at an engine frame counted from its start. The first call prepares
// and starts the sources and enters play state 3; later calls only move the progress, until
// StopSeek ends it. A source failure is returned, but the position is still applied.
HRESULT CQBEffect::PositionAt(int64_t frames) {
  HRESULT result = 0;
  if (playState_ != 3) {
    if (playState_ != 1) result = PrepareSources();
    if (result >= 0) {
      result = StartSources(false, true);
      if (result >= 0 && frames != 0) SetProgress(0.0f, true);
    }
    restartPending_ = true;
  }
  if (flags_ & kEffectTwoWay) {
    const int64_t total = GetTotalFrames();
    // Past one pass the effect runs backwards: with a total of 90, frame 100 turns the direction
    // and becomes frame 10 of the return. Seeking back below the border turns it again.
    if (frames > total) {
      if (!reversing_) ToggleWipeDirection();
      frames -= total;
    } else if (reversing_) {
      ToggleWipeDirection();
    }
  }
  double x = std::min(TimeToProgress(frames), 1.0);
  if (!std::isfinite(x)) x = 0.0;
  if (x > 0.0) RefreshSourceLinks();
  SetProgress(x < 0 ? 0.0f : static_cast<float>(x), true);
  playState_ = 3;
  return result < 0 ? result : 0;
}

// Walks the pause points in stored order, which must be ascending, and removes the time spent in
// each. With a length of 100 frames, rate 30 and a 1 s pause at 0.25, frame 20 gives 0.2, frame 40
// lies inside the pause and gives 0.25, and frame 80 gives 0.5.
double CQBEffect::TimeToProgress(int64_t frames) const {
  const double r = EngineRate();
  const double l = GetLengthFrames();
  double rest = static_cast<double>(frames);
  IQBPropertySet* set = effectSet_.Value();
  for (uint32_t i = 0;; ++i) {
    float point = 0;
    float duration = 0;
    if (!showbind::ReadFloat(set, ShowAtom<"PausePoint">(), i, &point) ||
        !showbind::ReadFloat(set, ShowAtom<"PausePointDuration">(), i, &duration)) {
      break;
    }
    const double at = l * point;
    if (at > rest) break;
    const double d = duration * r;
    if (at + d > rest) return point;
    rest -= d;
  }
  // On the forward pass the effect holds at 1.0 for its pause once the length is used up.
  if ((flags_ & kEffectTwoWay) && !reversing_ && l <= rest) {
    const double d = pause_.Value() * r;
    if (l + d > rest) return 1.0;
    rest -= d;
  }
  // A zero length would divide by zero; the frames themselves are returned, and PositionAt cuts
  // anything above 1 down to 1.
  return l == 0.0 ? rest : rest / l;
}

// Bends linear progress into an S curve, with easeIn_ for the first half and easeOut_ for the
// second. 0, 0.5 and 1 stay where they are, and ease 1 keeps the motion linear.
float CQBEffect::Ease(float p) const {
  if (p == 0.5f) return p;
  float e = p < 0.5f ? easeIn_.Value() : easeOut_.Value();
  if (e == 1.0f || p == 0.0f || p == 1.0f || !std::isfinite(e)) return p;
  p = std::clamp(p, 0.0f, 1.0f);
  const double g = GetTotalSeconds();
  double strength = e;
  // Longer effects ease harder: ease 2.5 over 10 s gives strength 3.5, and progress 0.25 then
  // becomes about 0.126.
  if (g > 1.0) strength += std::log10(g);
  const double h = strength / 2.0;
  const double denominator = 2.0 * std::tanh(h);
  if (denominator == 0.0 || !std::isfinite(denominator)) return p;
  const double eased = (std::tanh(strength * p - h) + std::tanh(h)) / denominator;
  if (!std::isfinite(eased)) return p;
  return static_cast<float>(std::clamp(eased, 0.0, 1.0));
}

void CQBEffect::StopSources() {
  for (const auto& e : entries_) {
    if (e->Layer() != incoming_) continue;
    if (CQBContent* c = e->GetContent()) c->Pause();
    if (CQBContent* sound = e->SoundEffect()) sound->Pause();
  }
}

void CQBEffect::ResetSources() {
  for (const auto& e : entries_) {
    // Layer 0 is reset along with the incoming one, although StopSources leaves it playing.
    if (e->Layer() != incoming_ && e->Layer() != 0) continue;
    if (CQBContent* c = e->MainContent()) c->Reset();
    if (CQBContent* sound = e->SoundEffect()) sound->Reset();
  }
  playState_ = 4;
}

void CQBEffect::ResetForSeek() {
  restartPending_ = true;
  // -1 lies before every pause point from 0 to 1, so GetPauseSeconds counts them all again. Unlike
  // ResetToStart this leaves the play state alone and asks for a restart.
  progress_ = -1.0f;
  relativeStartFrame_ = 0;
}

void CQBEffect::ResetToStart() {
  restartPending_ = false;
  progress_ = -1.0f;
  playState_ = 4;
  relativeStartFrame_ = 0;
}

// Converts 100 ns units to whole engine frames: 25000000 at rate 30 gives 75. The clamp stays
// inside the 64-bit range so that the cast is defined.
int64_t CQBEffect::EngineFramesIn(int64_t time) const {
  const double frames = EngineRate() * static_cast<double>(time) / 10000000.0;
  if (!std::isfinite(frames)) return 0;
  return static_cast<int64_t>(std::clamp(frames, -9.0e18, 9.0e18));
}

void CQBEffect::StopSeek() {
  if (playState_ != 3) return;
  reversing_ = false;
  restartPending_ = false;
  // A seek left midway is settled at an end: a two-way effect goes back to 0, any other runs to 1.
  // An overlay already at an end is put to 0, too.
  if (progress_ > 0.0f && progress_ < 1.0f) {
    SetProgress((flags_ & kEffectTwoWay) ? 0.0f : 1.0f, true);
  } else if (flags_ & kEffectOverlay) {
    SetProgress(0.0f, true);
  }
  if (host_) host_->FinishEffect(this, true);
  playState_ = 0;
}
