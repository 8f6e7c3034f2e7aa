// The controller's content factory, opening files for a look, drops of
// files on the script or on an action (one undo step each, a web link
// joining it) and the snap source a drag along the script is measured with.
#include <cmath>
#include <filesystem>
#include <memory>
#include <new>

#include "platform/ui/ShellApi.h"
#include "platform/win32/WideChar.h"
#include "studio/app/MediaFileInfo.h"
#include "studio/control/Controller.h"
#include "studio/control/EditTransaction.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/PropertySetFileFields.h"
#include "studio/show/Action.h"
#include "studio/show/Actions.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/EditOperations.h"
#include "studio/show/Editor.h"
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/SyncMedia.h"

namespace {

// FileTypeOfPath turns a path into a type number, and that number picks the branch when a file is
// opened, dropped or loaded as a snap source. OpenFile starts the file for a look, while
// AddFileAtPosition changes the show through undo items inside transactions. CreateContent builds
// content from a type and a property set, and opening a stored set goes through it. The snap calls
// share snapType_, snapPath_, snapContent_ and snapEffect_: LoadSnapSource has to fill them before
// SnapTime can place anything, and ResetSnap empties them again.
constexpr UINT kCaption = 11042;
constexpr UINT kBoxFlags = MB_ICONHAND | MB_TOPMOST;
constexpr UINT kOpenWhilePerforming = 11045;
constexpr UINT kDropWhileReviewing = 11078;
constexpr UINT kDropWhileModal = 11124;
constexpr UINT kOpenWhileModal = 11125;
constexpr UINT kDropUnreadable = 11129;
// From here to kAddWebLink the numbers name undo steps: they are handed to QBEditTransaction, not
// to ShowMessage.
constexpr UINT kChangeEffect = 11201;
constexpr UINT kChangeMedia = 11202;
constexpr UINT kAddAction = 11203;
constexpr UINT kAddWebLink = 11205;
// The file type whose content kind is not known from the path; LoadStoredContent has to read the
// file to find it.
constexpr int32_t kStoredSet = 39;

// False for a sound or video file that exists but that the media detector
// cannot read as one (it would never play); true for every other file.
bool PlayableIfMedia(const std::u16string& file, int32_t type) {
  const MediaFileInfo::Kind kind = MediaFileInfo::KindOf(type);
  if (kind != MediaFileInfo::Kind::kVideo && kind != MediaFileInfo::Kind::kAudio) return true;
  std::error_code ec;
  // A path that is no regular file passes, so that only existing files can be refused. The
  // error_code form returns false on a file system error instead of throwing.
  if (!std::filesystem::is_regular_file(std::filesystem::path(Utf16ToUtf8(file)), ec)) return true;
  MediaFileInfo info;
  // Reading without an error is not enough: a file with neither a video nor an audio duration
  // above 0 is refused as well.
  return SUCCEEDED(info.Read(file.c_str())) && (info.videoDuration > 0 || info.audioDuration > 0);
}

bool IsPicture(int32_t t) { return (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41; }
bool IsEffectFile(int32_t t) { return t == 9 || t == 16; }
bool IsDocument(int32_t t) { return t == 34 || t == 35; }
bool IsMediaFile(int32_t t) { return contenttype::IsVideo(t) || contenttype::IsAudio(t); }
// The gate in front of ContentFactory in CreateContent. A type that fails it gives no content and
// no error there.
bool FactoryBuilds(int32_t t) {
  return contenttype::IsVideo(t) || IsPicture(t) || contenttype::IsAudio(t) || contenttype::IsOle(t) ||
         t == contenttype::kAnimatedTitle;
}

// A stored content set (one reference) with "ReferenceFilename" set, when the
// file loads and its "FILE_TYPE" is one of the two content kinds; else null.
IQBPropertySet* LoadStoredContent(const std::u16string& path) {
  GUID kind{};
  IQBPropertySet* set = nullptr;
  // A set can be there even though the read failed, so the failure path releases it before
  // returning null.
  if (FAILED(ReadFileTypeGuid(path.c_str(), &kind, &set)) || !set) {
    if (set) set->Release();
    return nullptr;
  }
  if (!IsEqualGUID(kind, kStoredVideoContentFile) && !IsEqualGUID(kind, kStoredAudioContentFile)) {
    set->Release();
    return nullptr;
  }
  psetf(set, "ReferenceFilename%S", path.c_str());
  return set;
}

// The action after the last one anchored at `offset`: the index to look from.
int32_t IndexAfterOffset(const CQBActions& list, float offset) {
  // With matches at indexes 2 and 3, last ends as 3 and the result is 4. Without a match last
  // stays -1 and the result is 0, so a search from it covers the whole list.
  int32_t last = -1;
  for (int32_t i = list.FindByActOffset(offset, 0); i >= 0; i = list.FindByActOffset(offset, i + 1)) last = i;
  return last + 1;
}

// "file://" and the absolute path, every byte outside the unreserved set and
// '/' percent-encoded.
std::string FileUrl(const std::u16string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(Utf16ToUtf8(path)), ec);
  // When the absolute path cannot be formed, the path is used as it was given.
  const std::string absolute = ec ? Utf16ToUtf8(path) : p.lexically_normal().string();
  std::string url = "file://";
  static const char kHex[] = "0123456789ABCDEF";
  // The bytes are taken as unsigned char because a negative value would index kHex out of range. A
  // space, 0x20, becomes "%20"; the UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : absolute) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace

// Returns 0 even when nothing was built, so callers must test the out pointers, which are nulled
// first. Sync media comes back only through outSyncMedia and every other kind only through out.
HRESULT CQBTavCtrl::CreateContent(IQBPropertySet* set, int32_t type, CQBContent** out,
                                  CQBContentSyncMedia** outSyncMedia) {
  if (out) *out = nullptr;
  if (outSyncMedia) *outSyncMedia = nullptr;
  // Type 0 means that the caller leaves the choice to the set.
  if (type == 0) type = StoredContentType(set);
  if (type == contenttype::kCamera || type == contenttype::kInputClone) {
    // Without a set the id stays -1, and GetActiveCamera decides what that means.
    int32_t id = -1;
    if (set) pgetf(set, "ID%i", &id);
    CQBContent* camera = GetActiveCamera(id);
    if (!camera || !out) return 0;
    // A camera is handed out as the controller's own object, not a copy, so the caller must not
    // take ownership of it. An input clone is made from the same camera by CreateClone.
    if (type == contenttype::kCamera) {
      *out = camera;
    } else {
      camera->CreateClone(out);
    }
    return 0;
  }
  if (type == contenttype::kSyncMedia) {
    if (outSyncMedia && set) *outSyncMedia = new (std::nothrow) CQBContentSyncMedia(set);
    return 0;
  }
  if (!FactoryBuilds(type) || !out) return 0;
  ContentFactory::CreateContent(this, set, type, out);
  return 0;
}

// Gives -1 when no set can be created or the file does not load. AddFileAtPosition compares the
// result with 1010 to tell one kind of effect file from the rest.
int32_t CQBTavCtrl::EffectFXIdOfFile(const std::u16string& path) {
  int32_t fxId = -1;
  IQBPropertySet* set = nullptr;
  if (FAILED(CreateRegisteredPropertySet(&set)) || !set) return fxId;
  if (SUCCEEDED(LoadPropertySetFile(path.c_str(), set, 20))) pgetf(set, "FXId%i", &fxId);
  set->Release();
  return fxId;
}

HRESULT CQBTavCtrl::OpenDocument(const std::u16string& path) {
  // A URL, so that no name is ever read as an option of the opener.
  const std::u16string url = Utf8ToUtf16(FileUrl(path));
  const std::u16string documents = ProjectsFolder();
  // With no projects folder the directory argument is null, and the opened program then starts in
  // the current directory.
  ShellExecuteW(nullptr, u"open", url.c_str(), nullptr, documents.empty() ? nullptr : documents.c_str(), SW_SHOW);
  return 0;
}

HRESULT CQBTavCtrl::OpenFileWithPreviewWindow(const std::u16string& path, HWND window) {
  // Stored before OpenFile, which may start the content before it returns. The window stays set
  // after this call.
  wizardPreviewWindow_ = window;
  return OpenFile(path);
}

// A 0 result does not mean that something was opened. The modal and performing cases show a
// message, while an empty path, one of kEditPathChars or more, and an unknown type are passed over
// silently.
HRESULT CQBTavCtrl::OpenFile(const std::u16string& path) {
  if (modal_) {
    ShowMessage(kOpenWhileModal, kCaption, kBoxFlags);
    return 0;
  }
  if (!(DirectorMode() & kDirectorIdle)) {
    ShowMessage(kOpenWhilePerforming, kCaption, kBoxFlags);
    return 0;
  }
  if (path.empty() || path.size() >= kEditPathChars) return 0;
  const int32_t type = FileTypeOfPath(path);
  if (type == 0) return 0;
  // The show's state is saved before anything is opened and put back at the end, but only if there
  // was a show before and there still is one.
  const bool hadShow = show_ != nullptr;
  const int32_t state = hadShow ? show_->State() : 0;
  CQBEditor* editor = Editor();
  if (IsEffectFile(type)) {
    OpenEffectFile(path);
  } else if (IsDocument(type)) {
    OpenDocument(path);
  } else if (editor) {
    FinishCurrentAction(false, true);
    // For a sound only the registered contents are released; the layers are stopped just for the
    // other kinds.
    if (contenttype::IsAudio(type)) {
      if (avsMgr_) avsMgr_->ReleaseAllRegisteredContents();
    } else {
      StopLayers(true, true, true, true, true);
    }
    CQBContent* content = nullptr;
    bool owned = false, fromSet = false;
    // Sound and video are opened as a whole action. openedAction_ keeps that action and the
    // content is its main content, so owned stays false and SetLoadedContent is not called for it.
    if (IsMediaFile(type)) {
      std::unique_ptr<CQBAction> action;
      editor->CreateActionFromFile(path, 0, -1, &action);
      if (action) {
        KeepOpenedAction(std::move(action));
        SetCurrentAction(openedAction_.get());
        content = openedAction_->MainContent();
      }
    } else if (IsPicture(type) || type == contenttype::kAnimatedTitle) {
      ContentFactory::CreateContent(this, nullptr, type, &content);
      owned = content != nullptr;
    } else if (type == contenttype::kCamera || type == contenttype::kInputClone) {
      content = GetActiveCamera(CameraIndexFromFileName(path));
    } else if (type == kStoredSet) {
      if (IQBPropertySet* set = LoadStoredContent(path)) {
        CreateContent(set, StoredContentType(set), &content, nullptr);
        // CreateContent may have returned the controller's shared camera, which must not be kept
        // as loaded content. Other content from a stored set is new and is kept.
        owned = content != nullptr && content->ContentType() != contenttype::kCamera;
        fromSet = true;
        set->Release();
      }
    }
    if (content && content->ContentType() != contenttype::kCamera) {
      // Content built from a stored set already has its data from that set, so the path of the set
      // file is not put over it.
      if (!fromSet) content->SetPath(&path, false);
      content->SetMediaSettingsFlag(1);
      if (owned) SetLoadedContent(content);
    }
    if (content) content->Start(2, contenttype::IsAudio(type) ? 0 : 1, 1);
    editor->RefreshCommandState();
    if (avsMgr_) avsMgr_->StartRendering();
  }
  if (hadShow && show_) show_->SetState(state);
  return 0;
}

// Adds the default web links to one action if it has no sync media, its effect shows a full frame
// title and the links file exists. A null action means the first one found at offset; otherwise
// offset is not read.
void CQBTavCtrl::AttachWebLinks(CQBAction* action, float offset) {
  if (!show_) return;
  if (!action) action = show_->Actions().GetAction(show_->Actions().FindByActOffset(offset, 0));
  if (!action || action->HasSyncMedia(true)) return;
  CQBEffect* effect = action->Effect();
  if (!effect || !EffectShowsFullFrameTitle(effect)) return;
  const std::u16string links = showpaths::Resolve(defaulteffects::kWebLinks, ContentFolder());
  if (!showpaths::FileExists(links)) return;
  {
    QBEditTransaction t(EditorHost()->UndoManager(), kAddWebLink);
    t.Add(new (std::nothrow) UndoRedoActionChgMedia(Editor(), action, links, 0, 0, contenttype::kSyncMedia, nullptr));
  }
  // The effect and its sync media are fetched after the edit, so that the marker is set on the
  // item the edit left there, if any.
  if (CQBContentSyncMedia* item = action->Effect() ? action->Effect()->GetSyncMedia() : nullptr) {
    item->SetTimeMarker(true);
  }
}

// The action in *inOut decides the edit: a given one has its effect or media changed, while null
// adds a new action and hands it back through inOut.
HRESULT CQBTavCtrl::AddFileAtPosition(const char16_t* path, CQBAction** inOut, float, float offset, int32_t track,
                                      int32_t value) {
  if (DirectorMode() & (kDirectorReview | kDirectorPublish)) {
    ShowMessage(kDropWhileReviewing, kCaption, kBoxFlags);
    return 0;
  }
  if (modal_) {
    ShowMessage(kDropWhileModal, kCaption, kBoxFlags);
    return 0;
  }
  CQBEditor* editor = Editor();
  // The comparison of offset with itself fails only for NaN, which could not be turned into a
  // whole script unit further down.
  if (!show_ || !editor || !(offset == offset)) return E_INVALIDARG;
  const std::u16string file = path ? path : u"";
  if (file.size() >= kEditPathChars) return E_INVALIDARG;  // refused, never cut
  CQBAction* target = inOut ? *inOut : nullptr;
  CQBActions& list = show_->Actions();
  // Only an action of the current show may be changed, so a pointer that is not in its list is
  // refused before any edit.
  if (target && list.IndexOf(target) < 0) return E_INVALIDARG;
  if (manualStopPreview_ == 0) FinishCurrentAction(false, true);
  // These exact values must be read before the next step overwrites offset. They choose dropKind_
  // and then count as "no position", like anything at or below -5000.
  if (offset == -5001.0f) dropKind_ = 1;
  if (offset == -5002.0f) dropKind_ = 2;
  if (offset <= -5000.0f) {
    const float position = director_ ? director_->ScriptPosition() : 0.0f;
    // The action is placed ahead of the script position. At position 100.4 with lookAhead_ 20 the
    // sum is 128.4 and offset becomes 128; without a director the position counts as 0 and the
    // result is 28.
    offset = std::floor(position + static_cast<float>(lookAhead_) + 8.0f);
  }
  int32_t type = file.empty() ? -1 : FileTypeOfPath(file);
  IQBPropertySet* set = type == kStoredSet ? LoadStoredContent(file) : nullptr;
  // A stored set that did not load makes no edit and shows no message of its own; the call still
  // returns 0.
  const bool unusableSet = type == kStoredSet && !set;
  if (!set && !IsEffectFile(type) && !PlayableIfMedia(file, type)) {
    ShowMessage(kDropUnreadable, kCaption, kBoxFlags);
    return 0;
  }
  UndoRedoable* undo = EditorHost()->UndoManager();
  if (target) {
    if (!unusableSet) {
      // An effect file with this id is handled as sync media, so it goes to the media branch and
      // leaves the action's effect file alone.
      if (IsEffectFile(type) && EffectFXIdOfFile(file) == 1010) type = contenttype::kSyncMedia;
      if (IsEffectFile(type)) {
        QBEditTransaction t(undo, kChangeEffect);
        t.Add(new (std::nothrow) UndoRedoActionChgEffect(editor, target, file, offset, track));
      } else {
        QBEditTransaction t(undo, kChangeMedia);
        const int32_t mediaType = set ? StoredContentType(set) : type;
        t.Add(new (std::nothrow) UndoRedoActionChgMedia(editor, target, file, offset, track, mediaType, set));
        // Called while the change's transaction is open, so one undo takes back both. The -1 is
        // not used, since the action is given.
        AttachWebLinks(target, -1.0f);
      }
    }
  } else if (!unusableSet) {
    // The new action's anchor is a whole script unit.
    const float anchor = static_cast<float>(static_cast<int32_t>(offset));
    // Taken before the add so that the lookup afterwards skips older actions at the same anchor.
    // For offset 12.7 the anchor is 12; with actions there at indexes 3 and 4 the search starts at
    // 5.
    const int32_t from = IndexAfterOffset(list, anchor);
    {
      QBEditTransaction t(undo, kAddAction);
      if (set) {
        t.Add(new (std::nothrow) UndoRedoActionAddProps(editor, set, offset, track, value));
      } else {
        t.Add(new (std::nothrow) UndoRedoActionAdd(editor, file, offset, track, value, 0, 0));
      }
      AttachWebLinks(nullptr, offset);
    }
    if (inOut) *inOut = list.GetAction(list.FindByActOffset(anchor, from));
  }
  if (set) set->Release();
  editor->RefreshCommandState();
  return 0;
}

// The old source is dropped first, so a failed call never leaves a previous one to snap with. Only
// pictures, animated titles and effects get an object; for other known types the type and path are
// kept, which is what SnapTime works from.
HRESULT CQBTavCtrl::LoadSnapSource(const std::u16string* path) {
  snapContent_.reset();
  snapEffect_.reset();
  snapType_ = 0;
  if (!path || path->empty()) return E_FAIL;
  snapPath_ = *path;
  snapType_ = FileTypeOfPath(*path);
  if (snapType_ == 0) return QBSHOW_E_NO_TRACK_FOR_TYPE;
  if (IsPicture(snapType_) || snapType_ == contenttype::kAnimatedTitle) {
    CQBContent* content = nullptr;
    ContentFactory::CreateContent(this, nullptr, snapType_, &content);
    if (content) content->SetPath(path, false);
    snapContent_.reset(content);
  } else if (IsEffectFile(snapType_)) {
    snapEffect_.reset(new (std::nothrow) CQBEffect(this));
    if (snapEffect_) {
      const HRESULT hr = snapType_ == 9 ? snapEffect_->LoadFromFile(*path) : snapEffect_->LoadFromXml(*path);
      // A failed load drops the effect but keeps the type and path, so SnapTime can still look for
      // a track.
      if (FAILED(hr)) snapEffect_.reset();
    }
  }
  return 0;
}

HRESULT CQBTavCtrl::SnapTime(int64_t time, int32_t kind, int32_t track, int32_t* outTrack, int32_t* outTab,
                             int64_t* outTime, int32_t* outSnapped, CQBAction** outAction) {
  int32_t localTrack = 0, localTab = 0, localSnapped = 0;
  CQBAction* localAction = nullptr;
  // Missing out pointers are aimed at locals because the steps below read outSnapped and outTab
  // back.
  if (!outTrack) outTrack = &localTrack;
  if (!outTab) outTab = &localTab;
  if (!outSnapped) outSnapped = &localSnapped;
  if (!outAction) outAction = &localAction;
  CQBEditor* editor = Editor();
  // Nothing loaded (or a type no track takes): nothing to place.
  if (snapType_ <= 0 || !editor) {
    if (outTime) *outTime = -1;
    return QBSHOW_E_NO_TRACK_FOR_TYPE;
  }
  const HRESULT hr = editor->GetTrackForContentType(snapType_, snapPath_, kind, outTrack, outTab);
  int64_t snapped = editor->SnapToActions(time, track, kind, outSnapped, outAction, nullptr);
  // With snapping off, the editor's time is used only if it reports a snap; otherwise the caller's
  // time is kept.
  if (snap_ == 0 && *outSnapped == 0) snapped = time;
  if (outTime) *outTime = snapped;
  // For track 5 and tab 5 only a snapped value of 1 counts as a fit. outTime has been written by
  // then, so the caller gets the time along with the error.
  if (track == 5 && *outTab == 5 && *outSnapped != 1) return QBSHOW_E_DROP_DOES_NOT_FIT;
  return hr;
}

HRESULT CQBTavCtrl::ResetSnap() {
  // SnapTime tests for 0 or less, so this -1 and the 0 left by an unknown type both mean that
  // there is nothing to place.
  snapType_ = -1;
  snapPath_.clear();
  snapContent_.reset();
  snapEffect_.reset();
  return 0;
}

HRESULT CQBTavCtrl::SnapToActions(int64_t time, int32_t kind, int32_t track, int32_t* outSnapped,
                                  CQBAction** outAction, int64_t* outTime) {
  CQBEditor* editor = Editor();
  // Without an editor the time comes back unchanged, and outSnapped and outAction are not written.
  const int64_t snapped = editor ? editor->SnapToActions(time, track, kind, outSnapped, outAction, nullptr) : time;
  if (outTime) *outTime = snapped;
  return 0;
}
