// The editor's content operations: actions from files and sets, ApplyFile,
// CreateContent, AssignContent and the sound and sync-media slots.
#include <algorithm>
#include <new>

#include "studio/core/Path.h"
#include "studio/properties/Atom.h"
#include "studio/show/CameraFileName.h"
#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/Editor.h"
#include "studio/show/EffectSet.h"
#include "studio/show/OleContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/SyncMedia.h"

namespace {

// Counted in units of 100 nanoseconds: 15000000 of them make 1.5 s.
constexpr int64_t kGoToBlackLength = 15000000;

// Narrower than contenttype::IsStill: the OLE types 26 to 28 and 30 to 33 are left out, because
// NewContent sends those to CQBContentOLE.
bool IsStillPicture(int32_t t) { return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41; }

// The "Camera<n>.bmp" name of an input (0-2).
std::u16string CameraName(int32_t number) { return u"Camera" + std::u16string(1, char16_t(u'0' + number)) + u".bmp"; }

// Gives up the engine's layer slot of a content.
void ClearFromEngine(IQBShowHost* host, CQBContent* content) {
  // Both arguments may be null, so callers can pass an entry's slot without checking whether it is
  // filled.
  if (host && content) host->ForgetContent(content);
}

// A new content of a file kind (video, still, sound, animated title, text
// picture) loaded from `path`; a file named "Go To Black.bmp" lasts 1.5 s.
HRESULT MakeFileContent(IQBShowHost* host, int32_t type, const std::u16string& path, CQBContent** out) {
  using namespace contenttype;
  *out = nullptr;
  // Other types are refused before the factory is asked, so inputs, OLE and sync media can't be
  // made this way.
  if (!(IsVideo(type) || IsStillPicture(type) || IsAudio(type) || type == kAnimatedTitle || type == kTextPicture)) {
    return E_FAIL;
  }
  CQBContent* made = nullptr;
  HRESULT hr = ContentFactory::CreateContent(host, nullptr, type, &made);
  if (FAILED(hr)) return hr;
  // A factory that reports success but delivers nothing still counts as a failure.
  if (!made) return E_FAIL;
  // The flag is set ahead of SetPath so that it is already in place when the file is taken in.
  if (type == kAnimatedTitle) made->SetMediaSettingsFlag(1);
  hr = made->SetPath(&path, type != kTextPicture);
  if (FAILED(hr)) {
    delete made;
    return hr;
  }
  // The name is searched for anywhere after the first character, with case respected. A path with
  // a folder in front matches; the bare name at position 0 does not and keeps its own length.
  const size_t at = path.find(u"Go To Black.bmp");
  if (at != std::u16string::npos && at > 0) made->SetStoredLength(kGoToBlackLength);
  *out = made;
  return 0;
}

}  // namespace

void DiscardContent(CQBContent* content) {
  if (!content || content->IsCameraInput() || content->IsInputPlaceholder()) return;
  delete content;
}

int32_t FileTypeOfPath(const std::u16string& path) {
  CQBPathCString parsed(path.c_str(), 0);
  return parsed.GetFileType();
}

IQBShowHost* CQBEditor::ShowHost() const { return controller_ ? controller_->ShowHost() : nullptr; }

std::u16string CQBEditor::ProgramPath(const std::u16string& stored) const {
  IQBShowHost* host = ShowHost();
  return ResolveStoredPath(host, stored);
}

int32_t CQBEditor::Message(UINT id) {
  // Without a controller nothing is shown and the answer is 0; the placement code still returns
  // its failure.
  return controller_ ? controller_->ShowMessage(id, editormsg::kCaption, editormsg::kFlags) : 0;
}

HRESULT CQBEditor::CreateActionFromFile(const std::u16string& path, float position, int32_t track,
                                        std::unique_ptr<CQBAction>* out) {
  if (!out) return E_INVALIDARG;
  // Emptied first, so the caller holds no stale action when anything below fails; the half-built
  // one is deleted by its unique_ptr.
  out->reset();
  auto action = std::make_unique<CQBAction>(ShowHost());
  action->SetActOffset(position);
  // The last 1 becomes allowUnavailable in CreateContent, so the check for an unavailable effect
  // is skipped for live inputs.
  HRESULT hr = ApplyFile(action.get(), path, 1, track, 1);
  if (FAILED(hr)) return hr;
  *out = std::move(action);
  return hr;
}

HRESULT CQBEditor::CreateActionFromSet(IQBPropertySet* set, float position, std::unique_ptr<CQBAction>* out) {
  if (!out) return E_INVALIDARG;
  out->reset();
  if (!set) return E_INVALIDARG;
  auto action = std::make_unique<CQBAction>(ShowHost(), nullptr);
  HRESULT hr = action->SetPropertySet(set);
  if (FAILED(hr)) return hr;
  // Set after the stored properties are loaded, so the requested position replaces any position
  // that came with the set.
  action->SetActOffset(position);
  if (CQBEffect* effect = action->Effect()) {
    for (size_t i = 0; i < effect->EntryCount(); ++i) {
      CQBContent* c = effect->Entry(i)->MainContent();
      if (c && c->UsesResourceCopy()) c->UpdateResourceCopy(false, false);
    }
  }
  *out = std::move(action);
  return 0;
}

HRESULT CQBEditor::ApplyFile(CQBAction* action, const std::u16string& path, int32_t sourceIndex, int32_t track,
                             int32_t flags) {
  if (path.empty() || !action) return E_FAIL;
  if (path.size() >= kEditPathChars) return E_INVALIDARG;
  const int32_t type = FileTypeOfPath(path);
  // Types 9 and 16 are effect files and change the action's effect; everything else is media and
  // becomes a content.
  if (type != 9 && type != 16) {
    return CreateContent(type, path, action, sourceIndex, track, nullptr, flags != 0, 0, nullptr);
  }
  HRESULT hr = ChangeEffect(type, path, action);
  if (FAILED(hr)) return hr;
  CQBEffect* effect = action->Effect();
  if (effect && controller_ && controller_->HasLiveCamera()) {
    const int32_t id = effect->FXId();
    const bool excluded = effect->IsControlEffect() || effect->IsCameraEffect() || (id >= 1500 && id <= 1599) ||
                          effect->IsAudioEffect() || id == 1005 || effect->IsKeyed();
    // An incoming source 1 left empty by the new effect is filled with the current camera, unless
    // the effect is one of the kinds excluded above.
    if (!excluded && !effect->FindContent(effect->IncomingLayer(), 1)) {
      const int32_t input = controller_->CurrentInput();
      // CurrentInput counts from 0 but the file names count from 1: input 0 asks for
      // "Camera1.bmp". The result is ignored, so the effect change stands even if no camera can be
      // put in.
      CreateContent(contenttype::kCamera, CameraName(input + 1), action, 1, -1, nullptr, true, 0, nullptr);
    }
  }
  // A track the action already has wins over the argument, including one that CreateContent chose
  // for the camera just above.
  if (action->Track() == -1) action->SetTrack(track);
  if (controller_) controller_->StartRendering();
  return hr;
}

CQBContent* CQBEditor::GetInputContent(const std::u16string& path, CQBAction* action, bool allowUnavailable) {
  if (!allowUnavailable && action && FAILED(action->CheckEffectAvailable())) {
    Message(editormsg::kEffectNotAvailable);
    return nullptr;
  }
  if (!controller_) return nullptr;
  const int32_t input = showpaths::CameraIndexOfFileName(path);
  // Three inputs exist, 0 to 2. The content returned still belongs to the input control and must
  // not be deleted by the caller.
  if (input < 0 || input > 2) return nullptr;
  return controller_->GetLiveContent(input);
}

CQBContent* CQBEditor::BuildContentFromFile(IQBShowHost* host, const std::u16string& path) {
  if (path.empty() || path.size() >= kEditPathChars) return nullptr;
  const int32_t type = FileTypeOfPath(path);
  if (type == contenttype::kCamera) {
    // A camera is an existing object lent by the host, while the other types below yield a new
    // content that the caller must free. DiscardContent respects that difference.
    return host ? host->GetActiveCamera(showpaths::CameraIndexOfFileName(path)) : nullptr;
  }
  CQBContent* made = nullptr;
  return SUCCEEDED(MakeFileContent(host, type, path, &made)) ? made : nullptr;
}

HRESULT CQBEditor::NewContent(int32_t type, const std::u16string& path, CQBAction* action, bool allowUnavailable,
                              CQBContent** out) {
  using namespace contenttype;
  *out = nullptr;
  if (IsOle(type) || type == 29) return CQBContentOLE::CreateNew(type);
  if (type == kCamera || type == kInputClone) {
    CQBContent* live = GetInputContent(path, action, allowUnavailable);
    if (!live) return E_FAIL;
    // A clone is a separate new content; the plain camera type hands out the live one itself.
    if (type == kInputClone) return live->CreateClone(out);
    *out = live;
    return 0;
  }
  return MakeFileContent(ShowHost(), type, path, out);
}

HRESULT CQBEditor::CreateContent(int32_t contentType, const std::u16string& path, CQBAction* action,
                                 int32_t sourceIndex, int32_t track, CQBContent** out, bool allowUnavailable,
                                 intptr_t extra, CQBContent* existing) {
  (void)extra;
  if (out) *out = nullptr;
  if (path.size() >= kEditPathChars) return E_INVALIDARG;
  // A type of 0 means the path's extension decides.
  const int32_t type = contentType ? contentType : FileTypeOfPath(path);
  // Sync media has its own slot beside the main content, so it skips the track and placement
  // checks, and `out` stays null.
  if (type == contenttype::kSyncMedia) {
    if (!action) return E_INVALIDARG;
    if (!action->Effect() && !CreateDefaultEffect(contenttype::kSyncMedia, action)) return E_FAIL;
    CQBEffect* effect = action->Effect();
    if (!effect) return E_FAIL;
    auto* item = new (std::nothrow) CQBContentSyncMedia();
    if (!item) return E_OUTOFMEMORY;
    // The name has to be filled in before the next call, which takes the item over and deletes it
    // when there is no entry.
    FillTimeMarkerName(item, effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()));
    return SetSyncMediaOf(action, item);
  }
  CQBContent* content = existing;
  if (!content) {
    HRESULT hr = NewContent(type, path, action, allowUnavailable, &content);
    if (FAILED(hr)) return hr;
  }
  if (!action) {
    if (out) *out = content;
    return 0;
  }
  // From here until AssignContent this function answers for the content, so each refusal must go
  // through here to avoid a leak. That covers a content passed in as `existing` too.
  auto fail = [&](HRESULT hr) {
    DiscardContent(content);
    return hr;
  };
  // Checked before a default effect is made, so a refused drop doesn't leave a new effect on the
  // action.
  if (track >= 0 && FAILED(CheckTrackPlacement(type, track, content))) return fail(E_FAIL);
  if (!action->Effect()) {
    // The track can overrule the content's type when choosing the effect: a type 4 picture on
    // track 6 asks for the default of type 8, on track 0 for that of type 40, and on other tracks
    // for that of type 4.
    const int32_t defaultType = (track == 6 || track == 7) ? 8 : track == 0 ? 40 : type;
    if (!CreateDefaultEffect(defaultType, action)) return fail(E_FAIL);
  }
  CQBEffect* effect = action->Effect();
  if (!effect) return fail(E_FAIL);
  // With no track given, an action keeps the one it has. A fresh action takes its effect's track,
  // and a content with overlay alpha moves from track 1 to track 2.
  if (track < 0) {
    if (action->Track() == -1) {
      int32_t t = effect->GetTrack();
      if (t == 1 && HasOverlayAlpha(content)) t = 2;
      action->SetTrack(t);
    }
  } else {
    action->SetTrack(track);
  }
  // An audio effect accepts a video with its picture muted and accepts sounds; any other type is
  // refused with a message.
  if (effect->IsAudioEffect()) {
    if (contenttype::IsVideo(type)) {
      content->SetMuteVideo(true);
    } else if (!contenttype::IsAudio(type)) {
      Message(editormsg::kNotForAudioEffect);
      return fail(E_FAIL);
    }
  }
  if (FAILED(CheckKeyedPlacement(type, effect, content))) return fail(E_FAIL);
  // The caller's index holds only for pictures and videos in ordinary effects. An audio effect
  // uses entry 0, so a given 1 becomes 0, and a sound or a keyed effect uses the effect's own
  // video source.
  int32_t index = sourceIndex;
  if (effect->IsAudioEffect()) {
    index = 0;
  } else if (contenttype::IsAudio(type) || effect->IsKeyed()) {
    index = effect->GetSourceVidIndex();
  }
  HRESULT hr = AssignContent(action, index, track, content);
  // This return bypasses `fail` because AssignContent has already disposed of the content;
  // discarding it again would free it twice.
  if (FAILED(hr)) return hr;
  if (out) *out = content;
  return 0;
}

HRESULT CQBEditor::AssignContent(CQBAction* action, int32_t sourceIndex, int32_t /*track*/, CQBContent* content) {
  if (!action || !content) {
    DiscardContent(content);
    return E_INVALIDARG;
  }
  const int32_t type = content->ContentType();
  // Title pictures (6) and animated titles are left out of this refresh of the resource copy.
  if (type != 6 && type != contenttype::kAnimatedTitle && content->UsesResourceCopy()) {
    content->UpdateResourceCopy(true, false);
  }
  CQBEffect* effect = action->Effect();
  if (!effect) {
    DiscardContent(content);
    return 0;
  }
  // Camera effects are exempt from the overlay rule.
  if (!effect->IsCameraEffect()) {
    if (HRESULT hr = CheckOverlayRule(content, effect, type); FAILED(hr)) {
      DiscardContent(content);
      return hr;
    }
  }
  const int32_t layer = effect->IncomingLayer();
  // Effect 1900 shows its sources 0 and 1 again in entries 2 and 3, so a content for source 1 also
  // goes into entry 3. Each entry needs its own object, hence the clone; if cloning fails, the
  // second entry stays as it was.
  if (effect->FXId() == 1900 && (sourceIndex == 0 || sourceIndex == 1)) {
    if (QBEffectSet* cameraEntry = effect->FindEffectSet(layer, sourceIndex == 0 ? 2 : 3)) {
      CQBContent* clone = nullptr;
      if (SUCCEEDED(content->CreateClone(&clone)) && clone) {
        cameraEntry->SetContent(clone);
        if (!content->IsCameraInput()) cameraEntry->SetInputId(-1);
      }
    }
  }
  QBEffectSet* entry = effect->FindEffectSet(layer, sourceIndex);
  if (!entry) {
    DiscardContent(content);
    return 0;
  }
  IQBShowHost* host = ShowHost();
  int32_t page = 2;
  if (effect->IsAudioEffect()) {
    // The engine must forget the old content before the entry replaces it, since its pointer may
    // not be valid afterwards. The sound and picture branches keep the same order.
    ClearFromEngine(host, entry->MainContent());
    entry->SetContent(content);
  } else if (contenttype::IsAudio(type)) {
    ClearFromEngine(host, entry->SoundEffect());
    entry->SetSoundEffect(content);
    page = 3;
  } else {
    CQBContent* old = entry->MainContent();
    if (old && !old->IsCameraInput()) ClearFromEngine(host, old);
    // When one title replaces another, the old one's generated files are kept: going from type 6
    // to 38 deletes nothing, while a video replacing type 6 removes them if it used a resource
    // copy.
    const bool bothTitles = old && (old->ContentType() == 6 || old->ContentType() == contenttype::kAnimatedTitle) &&
                            (type == 6 || type == contenttype::kAnimatedTitle);
    if (old && !bothTitles && !old->IsCameraInput() && old->UsesResourceCopy()) old->DeleteGeneratedFiles();
    // A live camera is only lent to the entry, whereas any other content becomes the entry's own.
    if (content->IsCameraInput()) {
      entry->SetInputContent(content);
    } else {
      entry->SetContent(content);
    }
    // A content that isn't a camera cuts the entry's tie to an input; effect 1005 keeps its input
    // id.
    if (!content->IsCameraInput() && effect->FXId() != 1005) entry->SetInputId(-1);
    effect->FitToContent(content);
  }
  if (controller_) {
    if (controller_->IsSelectedAction(action)) controller_->RefreshSelectedPage(action, page);
    if (effect == controller_->CurrentEffect()) {
      // A running effect has to be finished and restarted to pick up the new content; one that is
      // merely current only needs its selection redrawn.
      if (effect == controller_->RunningEffect()) {
        controller_->FinishCurrentAction();
        controller_->RestartEffect(effect);
      } else {
        controller_->RefreshSelection();
      }
    }
  }
  return 0;
}

HRESULT CQBEditor::SetSyncMediaOf(CQBAction* action, CQBContentSyncMedia* item) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  // The item goes to the incoming layer's video source, the same entry whose title text
  // CreateContent used for the name.
  QBEffectSet* entry = effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
  if (!entry) {
    delete item;
    return E_FAIL;
  }
  entry->SetSyncMedia(item);
  return 0;
}

HRESULT CQBEditor::SetSoundEffectOf(CQBAction* action, CQBContent* content) {
  CQBEffect* effect = action ? action->Effect() : nullptr;
  QBEffectSet* entry = effect ? effect->FindEffectSet(effect->IncomingLayer(), effect->GetSourceVidIndex()) : nullptr;
  if (!entry) {
    DiscardContent(content);
    return E_FAIL;
  }
  ClearFromEngine(ShowHost(), entry->SoundEffect());
  entry->SetSoundEffect(content);
  return 0;
}

void CQBEditor::FillTimeMarkerName(CQBContentSyncMedia* item, QBEffectSet* entry) {
  if (!item || !entry) return;
  CQBContent* main = entry->MainContent();
  // Only titles carry text for a name; for other contents the item keeps the name it has.
  if (!main || (main->ContentType() != 6 && main->ContentType() != contenttype::kAnimatedTitle)) return;
  IQBPropertySet* set = main->GetPropertySet();
  if (!set) return;
  std::u16string name;
  const QBAtom atom = AtomFromName("CGText");
  // Reads the values by index until one is missing or isn't a string; 4096 is just an upper bound.
  for (uint32_t i = 0; i < 4096; ++i) {
    int32_t valueType = 0;
    uint32_t length = 0;
    // A first call without a buffer gets the type and the length in bytes. Capped at 260 bytes,
    // each text gives at most 130 characters to the name.
    if (set->GetProp(&valueType, i, atom, nullptr, &length) || valueType != QBATOM_WCSTRING) break;
    length = std::min<uint32_t>(length, 260);
    std::u16string text(length / 2, u'\0');
    if (set->GetProp(&valueType, i, atom, text.data(), &length)) break;
    text.resize(length / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    // Texts are joined by a space: "Hello" and "World" become "Hello World".
    if (!name.empty()) name += u' ';
    name += text;
  }
  set->Release();
  if (name.empty()) return;
  // 259 characters plus the terminator fill the 260 that kEditPathChars allows.
  if (name.size() > 259) name.resize(259);
  item->SetTimeMarkerName(&name);
}

void CQBEditor::AddCameraPlaceholder(CQBAction* action, CQBEffect* effect) {
  if (!action || !effect || !(effect->IsCameraEffect() || effect->FXId() == 1005)) return;
  // The number counts from 1 and is turned back to a 0-based input below. Effect 1900 takes the
  // first camera whatever input is current; without a controller the first is used as well.
  const int32_t number = effect->FXId() == 1900 ? 1 : (controller_ ? controller_->CurrentInput() : 0) + 1;
  const int32_t slot = effect->FXId() == 1908 ? 2 : 1;
  QBEffectSet* entry = effect->FindEffectSet(effect->IncomingLayer(), slot);
  // An entry that already has a content is left alone.
  if (!entry || entry->MainContent()) return;
  CQBContent* live = controller_ ? controller_->GetLiveContent(number - 1) : nullptr;
  if (live) {
    entry->SetInputContent(live);
  } else {
    // With no live camera, the entry keeps the input's id and an empty content, so it still
    // records which input belongs there.
    entry->SetInputId(number - 1);
    entry->SetInputContent(nullptr);
  }
}
