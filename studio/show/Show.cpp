/*
 * Keeps one show in memory: it opens, renames and saves it, times its actions, and fills the
 * publisher's set. Most members are properties bound to a shared property set, which
 * BindProperties exchanges when another show comes in. Opening unpacks pauses, script and actions
 * from that set into members, and Save packs them back before writing the file. The state number
 * links these paths: it tells whether a rename may delete old files and whether a save drops the
 * recording. PrepareForPublishing uses the start times that RecalculateTimes sets, so timing comes
 * first.
 */
#include "studio/show/Show.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "platform/win32/Clock.h"
#include "platform/win32/LocaleFormat.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDF.h"
#include "studio/show/BindChecks.h"
#include "studio/show/Content.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowFileIO.h"
#include "studio/show/ShowFolders.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"
#include "studio/show/ShowResults.h"
#include "studio/show/SyncMedia.h"
#include "studio/show/TimingFinders.h"

using showbind::BindChecked;

namespace {

constexpr uint32_t kOpenFlags = QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN;

// The caller owns the returned reference and releases it once the set is bound or stored; null
// means creation failed.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  return CreateRegisteredPropertySet(&set) == 0 ? set : nullptr;
}

// The stored thumbnail ("ICONDATA") of one set into another.
void CopyThumbnailData(IQBPropertySet* from, IQBPropertySet* to) {
  int32_t type = 0;
  uint32_t length = 0;
  // Without a buffer GetProp only reports the length, which sizes the vector for the second call.
  // A source with no thumbnail leaves the target as it was.
  if (!from || !to || from->GetProp(&type, 0, ShowAtom<"ICONDATA">(), nullptr, &length)) return;
  std::vector<uint8_t> bytes(length);
  if (from->GetProp(&type, 0, ShowAtom<"ICONDATA">(), bytes.data(), &length) == 0) {
    to->SetProp(type, 0, ShowAtom<"ICONDATA">(), bytes.data(), length);
  }
}

bool EndsWithXml(const std::u16string& path) { return IsXmlPropertySetName(path.c_str()); }

}  // namespace

CQBShow::CQBShow(IQBShowHost* host)
    : host_(host),
      showSet_(ShowAtom<"Show">()),
      actions_(host),
      version_(ShowAtom<"Version">()),
      entries_(ShowAtom<"Entries">()),
      path_(ShowAtom<"Path">()),
      filename_(ShowAtom<"Filename">()),
      startTime_(ShowAtom<"StartTime">()),
      length_(ShowAtom<"Length">()),
      recordedLength_(ShowAtom<"RecordedLength">()),
      scrollSpeed_(ShowAtom<"ScrollSpeed">()),
      fontHeight_(ShowAtom<"FontHeight">()),
      fontName_(ShowAtom<"FontName">()),
      fontFlags_(ShowAtom<"FontFlags">()),
      fontUseCustom_(ShowAtom<"FontUseCustom">()),
      saveCount_(ShowAtom<"SaveCount">()),
      state_(ShowAtom<"State">()),
      rerecordState_(ShowAtom<"RerecordState">()),
      publishableState_(ShowAtom<"PublishableState">()),
      referenceCount_(ShowAtom<"ReferenceCount">()),
      minutes_(ShowAtom<"Minutes">()),
      seconds_(ShowAtom<"Seconds">()),
      contentType_(ShowAtom<"ContentType">()),
      userIcon_(ShowAtom<"UserIcon">()),
      keyerVersion_(ShowAtom<"KeyerVersion">()),
      showWizard_(ShowAtom<"ShowWizard">()),
      publisher_(ShowAtom<"Publisher">()) {
  // These defaults wait in the members until Load binds them to a fresh set. DeleteRecordedMedia
  // also goes back to -1 for the recorded length.
  recordedLength_ = -1;
  scrollSpeed_ = 10;
  rerecordState_ = 1;
  keyerVersion_ = 1;
  IQBPropertySet* set = NewSet();
  showSet_ = set;
  if (set) set->Release();
  publisher_.CreateNew(true);
  showWizard_.CreateNew(true);
  if (IQBPropertySet* pub = publisher_.Value()) {
    const int32_t surface[4] = {320, 240, 0, 0};
    pub->SetProp(QBATOM_DATA, 0, ShowAtom<"renderSurface">(), surface, sizeof(surface));
  }
  StoreThumbnail();
  ListenToShowSet(true);
}

CQBShow::~CQBShow() {
  ListenToShowSet(false);
  actions_.Clear();
  DeleteBackgrounds();
  // The set may outlive the show: it keeps no input's content set.
  if (IQBPropertySet* set = showSet_.Value()) {
    IQBPropertySet* none = nullptr;
    // Each atom has three entries, one for each input number from 0 to 2.
    for (QBAtom atom : {ShowAtom<"ShowBkgd">(), ShowAtom<"CQBContentCam">(), ShowAtom<"CQBContentMic">()}) {
      for (uint32_t i = 0; i < 3; ++i) set->SetProp(QBATOM_PROPERTYSET, i, atom, &none, sizeof(none));
    }
  }
  if (mediaDescription_) mediaDescription_->Release();
}

// The caller gets a reference of its own and must release it; null when there is no set.
IQBPropertySet* CQBShow::GetPropertySet() {
  IQBPropertySet* set = showSet_.Value();
  if (set) set->AddRef();
  return set;
}

void CQBShow::BindProperties(IQBPropertySet* set) {
  showSet_ = set;
  // The last two arguments are the expected type and byte size: 4 for int32, 8 for int64, and 0
  // for strings, whose length varies.
  for (Property<std::u16string>* m : {&version_, &path_, &filename_}) BindChecked(*m, set, QBATOM_WCSTRING, 0);
  BindChecked(entries_, set, QBATOM_INT32, 4);
  for (Property<int64_t>* m : {&startTime_, &length_, &recordedLength_}) BindChecked(*m, set, QBATOM_INT64, 8);
  BindChecked(scrollSpeed_, set, QBATOM_INT32, 4);
  BindChecked(fontHeight_, set, QBATOM_INT32, 4);
  BindChecked(fontName_, set, QBATOM_WCSTRING, 0);
  for (Property<int32_t>* m : {&fontFlags_, &fontUseCustom_, &saveCount_, &state_, &rerecordState_,
                               &publishableState_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  BindChecked(referenceCount_, set, QBATOM_INT64, 8);
  for (Property<int32_t>* m : {&minutes_, &seconds_, &contentType_, &userIcon_, &keyerVersion_}) {
    BindChecked(*m, set, QBATOM_INT32, 4);
  }
  for (Property<IQBPropertySet*>* m : {&showWizard_, &publisher_}) {
    showbind::DropMismatched(set, m->GetKey(), 0, QBATOM_PROPERTYSET, 0);
    m->Bind(set, true);
    // A set without this child gets a new one, so later code has a publisher and wizard set to
    // write into.
    if (!m->Value()) m->CreateNew(true);
  }
}

// Starts a new show under the given path; unlike Open it reads no show file. Both ways out must
// switch listening back on.
HRESULT CQBShow::Load(const std::u16string& path) {
  ListenToShowSet(false);
  actions_.Clear();
  pauses_.clear();
  IQBPropertySet* set = NewSet();
  if (!set) {
    ListenToShowSet(true);
    return QBSHOW_E_UNREADABLE;
  }
  // The members' current values (the defaults) are written into the new set.
  IQBPropertySet* publisher = publisher_.Value();
  IQBPropertySet* wizard = showWizard_.Value();
  // Stored before BindProperties, which then finds these two children and does not create empty
  // ones.
  if (publisher) set->SetProp(QBATOM_PROPERTYSET, 0, ShowAtom<"Publisher">(), &publisher, sizeof(publisher));
  if (wizard) set->SetProp(QBATOM_PROPERTYSET, 0, ShowAtom<"ShowWizard">(), &wizard, sizeof(wizard));
  // Has to come before BindProperties, which replaces showSet_, the source of this copy.
  CopyThumbnailData(showSet_.Value(), set);
  BindProperties(set);
  set->Release();
  // SetPath deletes old files only in states 0 to 2, so state 3 must be set before that call to
  // keep the previous show's files.
  state_ = 3;
  ownNames_ = true;
  openedAt_ = FileClockNow();
  disk_ = DiskBaseline();
  SetPath(path, true);
  DeleteBackgrounds();
  if (host_) SetBackgroundContent(host_->CreateDefaultInputContent(), 0);
  script_.clear();
  if (host_) host_->SetTeleprompterText(script_, fontHeight_, fontName_, fontFlags_);
  ListenToShowSet(true);
  return 0;
}

void CQBShow::SetScript(std::u16string text) {
  script_ = std::move(text);
  if (host_) host_->SetTeleprompterText(script_, fontHeight_, fontName_, fontFlags_);
}

// Wraps OpenFile so that listening resumes whichever way it returns.
HRESULT CQBShow::Open(const std::u16string& path) {
  ListenToShowSet(false);
  HRESULT hr = OpenFile(path);
  ListenToShowSet(true);
  return hr;
}

// Reads into a separate set first, so a file that cannot be read leaves the current show as it is.
// Only after that are the actions and pauses dropped and the members bound to the new set.
HRESULT CQBShow::OpenFile(const std::u16string& path) {
  IQBPropertySet* set = NewSet();
  if (!set) return QBSHOW_E_UNREADABLE;
  uint64_t fingerprint = 0;
  HRESULT hr = showfile::Read(path, set, EndsWithXml(path), kOpenFlags, &fingerprint);
  if (hr) {
    set->Release();
    return QBSHOW_E_UNREADABLE;
  }
  // Taken while the set is still as read, before binding and the steps below change it;
  // TakeBaseline receives it at the very end.
  DiskBaseline read = BaselineOf(path, fingerprint, set);
  int32_t stored = 0;
  // A file without a state counts as 3. It is filled in before binding, so the previous show's
  // state is not carried over.
  if (!showbind::ReadInt32(set, ShowAtom<"State">(), 0, &stored)) {
    const int32_t saved = 3;
    set->SetProp(QBATOM_INT32, 0, ShowAtom<"State">(), &saved, 4);
  }
  actions_.Clear();
  pauses_.clear();
  BindProperties(set);
  set->Release();
  // Cleared here so SetPath does not delete the previous show's files, and again below because
  // SetPath ends by setting it.
  ownNames_ = false;
  xmlForm_ = EndsWithXml(path);
  SetPath(path, false);
  ownNames_ = false;  // an opened show's files are never deleted by a rename
  openedAt_ = FileClockNow();
  ReadPauseRecords();
  LoadBackgrounds();
  {
    IQBPropertySet* s = showSet_.Value();
    uint32_t length = 0;
    int32_t type = 0;
    script_.clear();
    // The length is in bytes, two to a character: 10 bytes make 5 characters. An odd length, an
    // empty entry or another type leaves the script empty.
    if (s->GetProp(&type, 0, ShowAtom<"TPScript">(), nullptr, &length) == 0 && type == QBATOM_WCSTRING &&
        length % 2 == 0 && length > 0) {
      script_.resize(length / 2);
      s->GetProp(&type, 0, ShowAtom<"TPScript">(), script_.data(), &length);
      script_.resize(length / 2);
    }
  }
  if (host_) host_->SetTeleprompterText(script_, fontHeight_, fontName_, fontFlags_);
  LoadThumbnail();
  ReadActions();
  // Versions compare as text, so "2.5" sorts before "3.0.0000.0" and has its tracks assigned; an
  // empty version does too.
  if (version_.Value() < std::u16string(u"3.0.0000.0")) AssignTracks();
  TakeBaseline(std::move(read));
  return 0;
}

void CQBShow::ReadPauseRecords() {
  pauses_.clear();
  IQBPropertySet* set = showSet_.Value();
  uint32_t count = 0;
  uint32_t length = 4;
  // With a null type pointer the call yields the number of entries instead of one entry's value.
  if (set->GetProp(nullptr, 0, ShowAtom<"PauseRecord">(), &count, &length)) return;
  for (uint32_t i = 0; i < count; ++i) {
    // Save writes the same layout: a 4-byte position at offset 0 and an 8-byte duration at offset
    // 8, with bytes 4 to 7 unused.
    uint8_t bytes[16];
    int32_t type = 0;
    length = 0;
    // A malformed record is skipped and the rest are still read, whereas ReadActions stops at the
    // first bad entry.
    if (set->GetProp(&type, i, ShowAtom<"PauseRecord">(), nullptr, &length) || length != 16) continue;
    length = 16;
    if (set->GetProp(&type, i, ShowAtom<"PauseRecord">(), bytes, &length)) continue;
    QBPauseRecord record;
    std::memcpy(&record.position, bytes, 4);
    std::memcpy(&record.duration, bytes + 8, 8);
    // A NaN position would fail the comparison in GetPauseTotalBefore and end its sum early,
    // losing the pauses after it.
    if (!std::isfinite(record.position)) continue;
    pauses_.push_back(record);
  }
}

void CQBShow::ReadActions() {
  IQBPropertySet* set = showSet_.Value();
  const QBAtom atom = ShowAtom<"Action">();
  int32_t built = 0;
  for (int32_t i = 0; i < entries_.Value(); ++i) {
    int32_t type = 0;
    IQBPropertySet* child = nullptr;
    uint32_t length = sizeof(child);
    // A missing or wrongly typed entry ends the reading, while a null child is only passed over.
    if (set->GetProp(&type, static_cast<uint32_t>(i), atom, &child, &length)) break;
    if (type != QBATOM_PROPERTYSET || length != sizeof(child)) break;
    if (!child) continue;
    loadingIndex_ = i;
    if (actions_.AddFromSet(child) == 0) ++built;
    child->Release();
  }
  // Only actions that were built count: five entries with a null at index 2 and no other failure
  // give 4.
  entries_ = built;
  RemoveActionChildren();
}

// The set holds action children only around reading and saving; in between, the list in actions_
// is the working copy.
void CQBShow::RemoveActionChildren() {
  if (IQBPropertySet* set = showSet_.Value()) set->RemoveProp(ShowAtom<"Action">(), 0, QBPS_DEFAULT_INDEX, true);
}

void CQBShow::AssignTracks() {
  // Shared by both branches below, so actions with and without an effect take turns: three in a
  // row that qualify get 6, 7, 6.
  bool first = true;
  for (int32_t i = 0; i < actions_.Count(); ++i) {
    CQBAction* action = actions_.GetAction(i);
    if (CQBEffect* e = action->Effect()) {
      int32_t track = e->GetTrack();
      if (track == 6) {
        track = first ? 6 : 7;
        first = !first;
      }
      action->SetTrack(track);
    } else {
      const int32_t old = action->Track();
      // Without an effect, old track 0 becomes 1, 1 becomes 2, and 2 becomes 6 or 7 in turn; other
      // values end as -1.
      int32_t track = -1;
      if (old == 0) {
        track = 1;
      } else if (old == 1) {
        track = 2;
      } else if (old == 2) {
        track = first ? 6 : 7;
        first = !first;
      }
      action->SetTrack(track);
    }
  }
}

void CQBShow::SetPath(const std::u16string& path, bool clearFolder) {
  // "/shows/a.b.tsh" gives folder "/shows/" and name "a.b": only the last extension is cut, and a
  // name whose only dot comes first stays whole.
  size_t cut = path.find_last_of(u"/\\");
  std::u16string folder = cut == std::u16string::npos ? std::u16string() : path.substr(0, cut + 1);
  // A relative path names a file below the working folder.
  if (!path.empty() && !IsAbsolutePathText(folder)) {
    std::error_code error;
    const std::string here = std::filesystem::current_path(error).string();
    if (!error && !here.empty()) folder = Utf8ToUtf16(here) + (here.back() == '/' ? u"" : u"/") + folder;
  }
  std::u16string name = cut == std::u16string::npos ? path : path.substr(cut + 1);
  size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  // The old folder, name and media folder must be copied before the calls below overwrite them, as
  // DeleteOldFiles needs all three.
  const std::u16string oldFolder = path_.Value();
  const std::u16string oldName = filename_.Value();
  const bool moveOld = (folder != oldFolder || name != oldName) && state_ >= 0 && state_ <= 2 && ownNames_ &&
                       !oldName.empty() && IsAbsolutePathText(oldFolder);
  const std::u16string oldMedia = mediaFolder_;
  // Passing false changes the name alone. The media is moved two steps later, when path_ is also
  // up to date.
  SetFilename(name, false);
  path_ = folder;
  const bool copied = SetMediaFolder(folder, name, clearFolder);
  ownNames_ = true;
  if (moveOld && copied) DeleteOldFiles(oldFolder, oldName, oldMedia);
}

// With `moveFolder` the show is renamed within its folder and its media goes along. SetPath passes
// false because it handles the media and the old files itself.
void CQBShow::SetFilename(const std::u16string& name, bool moveFolder) {
  const std::u16string oldName = filename_.Value();
  const std::u16string folder = path_.Value();
  const bool moveOld = moveFolder && name != oldName && state_ >= 0 && state_ <= 2 && ownNames_ && !oldName.empty() &&
                       IsAbsolutePathText(folder);
  const std::u16string oldMedia = mediaFolder_;
  filename_ = name;
  bool copied = true;
  if (moveFolder) copied = SetMediaFolder(folder, name, false);
  if (IQBPropertySet* publisher = publisher_.Value()) {
    std::u16string shown;
    showbind::ReadWide(publisher, ShowAtom<"ShowName">(), &shown);
    if (shown.size() > 260) shown.resize(260);
    // A shown name that differs from the new one only in case is kept. Otherwise it is replaced,
    // and the three target names are removed with it.
    if (shown.empty() || CompareUserTextNoCase(shown, name) != 0) {
      publisher->SetProp(QBATOM_WCSTRING, 0, ShowAtom<"ShowName">(), name.data(),
                         static_cast<uint32_t>(name.size() * 2));
      for (QBAtom atom : {ShowAtom<"TargetFilename">(), ShowAtom<"TargetFullname">(), ShowAtom<"TargetName">()}) {
        publisher->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
      }
    }
  }
  if (moveOld && copied) DeleteOldFiles(folder, oldName, oldMedia);
}

// Old files go only when this run named them and their media was copied whole.
void CQBShow::DeleteOldFiles(const std::u16string& folder, const std::u16string& name, const std::u16string& media) {
  showfolders::DeleteFile(folder + name + u".tsh");
  // By now mediaFolder_ names the new folder; if the old one is the same, the media is still in
  // use and stays.
  if (!media.empty() && media != mediaFolder_) showfolders::DeleteFolder(media);
}

// Accepts a leading slash or a colon as second character: "/shows/" and "C:/shows/" pass, "shows/"
// and an empty text do not. Renames and SetMediaFolder test this before deleting, so a relative
// folder is never removed.
bool CQBShow::IsAbsolutePathText(const std::u16string& folder) {
  return !folder.empty() && (folder[0] == u'/' || (folder.size() > 1 && folder[1] == u':'));
}

// Returns whether the media is complete in the new place, which callers require before deleting
// the old files. Folder "/shows/" and name "Talk" give "/shows/Talk_files/". An empty name clears
// the media folder and returns false.
bool CQBShow::SetMediaFolder(const std::u16string& folder, const std::u16string& name, bool clearFolder) {
  const std::u16string old = mediaFolder_;
  if (name.empty()) {
    mediaFolder_.clear();
    return false;
  }
  std::u16string media = folder + name + u"_files";
  // A fresh show name clears a leftover media folder; an existing show's folder is never cleared.
  if (clearFolder && !showpaths::FileExists(folder + name + u".tsh") && IsAbsolutePathText(folder)) {
    showfolders::DeleteFolder(media);
  }
  showfolders::CreateFolder(media);
  media += u'/';
  mediaFolder_ = media;
  // Nothing to copy counts as success: there was no earlier folder, or it has not changed.
  if (old.empty() || old == media) return true;
  return showfolders::CopyFolder(old, media);
}

// Moves the state to its modified partner: 0 and 2 to 1, 3 to 4, 5 to 6, 7 to 8. States 1, 4, 6
// and 8 stay, but the publishable state is still reset unless `keepPublishable` is set.
void CQBShow::MarkModified(bool modified, bool keepPublishable) {
  if (!modified) return;
  const int32_t s = state_;
  if (s == 0 || s == 2) state_ = 1;
  if (s == 3) state_ = 4;
  if (s == 5) state_ = 6;
  if (s == 7) state_ = 8;
  if (!keepPublishable) publishableState_ = 0;
}

// States 0 and 1 go to 2, and 3, 4, 5, 6 and 8 go to 7. Neither this method, MarkModified nor
// CommitState leads from 3 or above back to 0 to 2, the range in which a rename may delete files.
void CQBShow::BeginRecording() {
  const int32_t s = state_;
  if (s == 0 || s == 1) state_ = 2;
  if (s == 3 || s == 4 || s == 5 || s == 6 || s == 8) state_ = 7;
  rerecordState_ = 1;
}

void CQBShow::CommitState() {
  const int32_t s = state_;
  if (s == 0 || s == 1 || s == 4) state_ = 3;
  if (s == 2 || s == 7) state_ = 5;
  // rerecordState_ decides here: 1 keeps the recording and gives 5, anything else gives 3. For 0,
  // Save then deletes the recorded media.
  if (s == 6 || s == 8) state_ = rerecordState_ == 1 ? 5 : 3;
}

HRESULT CQBShow::Save(const std::u16string* newPath) {
  if (newPath) {
    xmlForm_ = EndsWithXml(*newPath);
    SetPath(*newPath, false);
  }
  IQBPropertySet* set = showSet_.Value();
  if (!set) return E_FAIL;
  // Both values must be read before CommitState changes the state: one undoes a failed save, the
  // other decides about the recording.
  const int32_t before = state_;
  const bool dropRecorded = (before == 6 || before == 8) && rerecordState_ == 0;
  CommitState();
  entries_ = actions_.Count();
  HRESULT hr = actions_.WriteActions(set);
  // Old records are cleared first, so a list that has become shorter leaves no stale entries
  // behind.
  set->RemoveProp(ShowAtom<"PauseRecord">(), 0, QBPS_DEFAULT_INDEX, true);
  for (size_t i = 0; hr == 0 && i < pauses_.size(); ++i) {
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &pauses_[i].position, 4);
    std::memcpy(bytes + 8, &pauses_[i].duration, 8);
    hr = set->SetProp(QBATOM_DATA, static_cast<uint32_t>(i), ShowAtom<"PauseRecord">(), bytes, 16);
  }
  version_ = host_ ? host_->ProgramVersion() : std::u16string(u"3.0.0000.0");
  if (hr == 0 && !script_.empty()) {
    hr = set->SetProp(QBATOM_WCSTRING, 0, ShowAtom<"TPScript">(), script_.data(),
                      static_cast<uint32_t>(script_.size() * 2));
  }
  if (hr == 0) {
    const std::u16string file = path_.Value() + filename_.Value() + (xmlForm_ ? u".xml" : u".tsh");
    hr = WriteShowFile(file, set);
  }
  // Any nonzero result puts the old state back, so an unsaved show is not taken for a saved one.
  if (hr) state_ = before;
  // Runs after a failure as well, since WriteActions may already have put children into the set.
  RemoveActionChildren();
  // The takes are deleted only once the new file is written, so a failed save keeps them.
  if (hr == 0 && dropRecorded) DeleteRecordedMedia();
  return hr;
}

namespace {

// A take file a player or recorder still holds may refuse deletion for a
// moment: tried up to 50 times, 15 ms apart.
void DeleteTakeFile(const std::u16string& path) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    // A file that does not exist counts as done at once. One that stays locked blocks the caller
    // for at least 50 times 15 ms, about 0.75 s.
    if (showfolders::DeleteFile(path) || !showpaths::FileExists(path)) return;
    Sleep(15);
  }
}

}  // namespace

HRESULT CQBShow::DeleteRecordedMedia() {
  if (IQBPropertySet* set = showSet_.Value()) {
    set->RemoveProp(ShowAtom<"CQBContentCam">(), 0, QBPS_DEFAULT_INDEX, true);
    set->RemoveProp(ShowAtom<"CQBContentMic">(), 0, QBPS_DEFAULT_INDEX, true);
  }
  recordedLength_ = -1;
  // Without a media folder the names below would be relative and point into the working folder.
  if (mediaFolder_.empty()) return 0;
  for (int32_t input = 0; input < 3; ++input) {
    // Input 0 has no digit: its files start with "RawCamera" and "RawAudio", those of input 1 with
    // "RawCamera1" and "RawAudio1".
    const std::u16string suffix = input == 0 ? u"" : std::u16string(1, static_cast<char16_t>(u'0' + input));
    for (const char16_t* kind : {u"RawCamera", u"RawAudio"}) {
      const std::u16string base = mediaFolder_ + kind + suffix;
      DeleteTakeFile(base + u".source");
      for (int32_t j = 0; j <= 98; ++j) {
        const std::u16string segment = base + u".stream" + Utf8ToUtf16(std::to_string(j));
        // The first missing number ends the search, so segments after a gap are not reached.
        if (!showpaths::FileExists(segment)) break;
        DeleteTakeFile(segment);
      }
    }
  }
  return 0;
}

int64_t CQBShow::GetPauseTotalBefore(float position) const {
  // Durations as read may be anything: the sum saturates at the int64 ends.
  int64_t total = 0;
  for (const QBPauseRecord& p : pauses_) {
    // -1 asks for all pauses. Otherwise the list must be in rising order, as the first pause not
    // before `position` ends the sum: with pauses at 10, 20 and 30, position 20 counts only the
    // first.
    if (position != -1.0f && !(p.position < position)) break;
    // A sum overflows only when both terms have the same sign, so the duration's sign tells which
    // end was passed.
    if (__builtin_add_overflow(total, p.duration, &total))
      total = p.duration > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return total;
}

int64_t CQBShow::GetTotalLength() const {
  const int64_t pauses = GetPauseTotalBefore(-1.0f);
  int64_t total = 0;
  if (__builtin_add_overflow(length_.Value(), pauses, &total))
    total = pauses > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return total;
}

int32_t CQBShow::LookAhead() const {
  int32_t l = 0;
  if (host_ && host_->GetLookAhead(&l)) return l;
  return lookAhead_;
}

// Milliseconds for one unit of position; a higher speed gives a shorter step. Speed 1 gives 44,
// the default 10 gives 30 (30.5 rounded down), and 20 gives 15. Speeds outside 1 to 20 are
// clamped.
int32_t CQBShow::ScrollStep() const {
  const int32_t speed = std::clamp(scrollSpeed_.Value(), 1, 20);
  return static_cast<int32_t>(std::floor((21 - speed) * 1.5 + 14));
}

// Times are in units of 100 ns. Position 100 at step 30 is 30 * 100 * 10000 = 30000000, or 3 s.
// The clamp keeps the value inside int64, where the cast is defined, and a position that is not
// finite gives 0.
int64_t CQBShow::PositionToTime(float position) const {
  const double t = static_cast<double>(ScrollStep()) * position * 10000.0;
  if (!std::isfinite(t)) return 0;
  return static_cast<int64_t>(std::clamp(t, -9.0e18, 9.0e18));
}

int64_t CQBShow::GetMinimumLength() const {
  return PositionToTime(static_cast<float>(LookAhead() / 2 + scriptLength_));
}

// Returns -1 when either action has no effect, which the caller takes as no shift.
int64_t CQBShow::GetEarliestNextStart(CQBAction* action, CQBAction* next) const {
  if (!action || !next || !action->Effect() || !next->Effect()) return -1;
  CQBEffect* e = action->Effect();
  CQBEffect* n = next->Effect();
  double d = e->GetLongestSourceSeconds(true, false);
  // A source without a length counts as one frame, at 30 frames a second if the host gives no
  // rate.
  if (d == 0.0) d = 1.0 / (host_ && host_->ShowFrameRate() > 0 ? host_->ShowFrameRate() : 30.0);
  auto run = [](CQBEffect* x) {
    double v = x->GetTotalSeconds() + x->Pause();
    if (x->Flags() & kEffectTwoWay) v += x->GetTotalSeconds();
    return v;
  };
  const double f = run(e);
  const double o = run(n);
  // The next action waits for this effect's own run, or until its run would end together with this
  // source. At step 30, with runs of 2 s and 1 s and a 10 s source, max(2, 10 - 1) = 9 s makes 300
  // units; an offset of 100 then gives position 400, or 12 s.
  const double units = (1000.0 / ScrollStep()) * std::max(f, std::max(f, d) - o);
  return PositionToTime(static_cast<float>(action->GetActOffset() + units));
}

void CQBShow::RecalculateTimes(int32_t from, int32_t last) {
  const int32_t count = actions_.Count();
  if (count == 0) {
    SetShowLength(std::max<int64_t>(0, GetMinimumLength()));
    return;
  }
  if (last < 0 || last >= count) last = count - 1;
  from = std::clamp(from, 0, last);
  int64_t shift = 0;
  // Starts at 0 even when `from` is later, because the shifts of earlier smart triggers add up;
  // start times are written only from `from` on.
  for (int32_t i = 0; i <= last; ++i) {
    CQBAction* action = actions_.GetAction(i);
    if (i >= from) {
      const int64_t t = shift + GetPauseTotalBefore(action->GetActOffset());
      // The start lies the look-ahead distance before the action's offset, but never before
      // position 0.
      const float anchor = std::max(0.0f, action->GetActOffset() - static_cast<float>(LookAhead()));
      action->SetStartTime(t + PositionToTime(anchor));
    }
    if (i < last && action->Effect() && action->Effect()->IsSmartTrigger()) {
      CQBAction* next = actions_.GetAction(i + 1);
      const int64_t earliest = GetEarliestNextStart(action, next);
      // Moves all following actions either way: an earliest start of 12 s against a scripted 10 s
      // adds 2 s, against 15 s it takes 3 s off.
      if (earliest >= 0) shift += earliest - PositionToTime(next->GetActOffset());
    }
  }
  int64_t largest = -1;
  // Taken after the start times are set. ActionEnd looks up other actions' ends here, so the ends
  // it stores during the loop do not affect the actions after it.
  const std::vector<showtiming::EffectTiming> timing = showtiming::Snapshot(actions_);
  for (int32_t i = from; i <= last; ++i) {
    const int64_t end = ActionEnd(i, timing);
    if (end > largest) largest = end;
  }
  // Covers the whole list, since an action outside the recalculated range may end last.
  for (int32_t i = 0; i < count; ++i) largest = std::max(largest, actions_.GetAction(i)->EndTime());
  SetShowLength(std::max(largest, GetMinimumLength()));
}

// Picks the end by kind of effect, stores it in effect and action, and returns it. In each branch
// -1 means undecided, which the fallback near the end settles. Indexes found in `timing` match
// those in actions_, so both must come from the same list.
int64_t CQBShow::ActionEnd(int32_t i, const std::vector<showtiming::EffectTiming>& timing) const {
  using namespace showtiming;
  CQBAction* action = actions_.GetAction(i);
  CQBEffect* e = action->Effect();
  if (!e) return action->EndTime();
  const EffectTiming& self = timing[static_cast<size_t>(i)];
  const int64_t start = action->StartTime();
  auto endOf = [&](int32_t j) { return timing[static_cast<size_t>(j)].end; };
  int64_t end = -1;
  if (e->IsAudioEffect()) {
    end = start + static_cast<int64_t>(e->GetLongestSourceSeconds(true, false) * 10000000.0);
  } else if (self.overlay) {
    end = self.end;
    int32_t j = FindNextKeyedOnLayer(timing, i, self.incoming);
    // Tried only when the first search found nothing and this action is keyed itself.
    if (j < 0 && self.keyed) j = FindEarlierKeyedOverlap(timing, i);
    if (j >= 0) end = endOf(j);
  } else if (self.hold && self.keyed) {
    const int32_t p = FindNextOnSameLayer(timing, i);
    int32_t deciding = -1;
    if (self.keyedLayer == 1) {
      const int32_t h = FindPreviousHold(timing, i, -1);
      if (p < 0) {
        deciding = h;
      } else if (h >= 0) {
        const EffectTiming& held = timing[static_cast<size_t>(h)];
        // The earlier hold decides only if it began before this action, is still running at its
        // start, and ends before p. With a start of 5, a hold from 2 to 9 and p ending at 12, the
        // end is 9; if p ends at 8, it is 8.
        deciding = endOf(p) > held.end && held.end > start && held.start < start ? h : p;
      }
    } else {
      const int32_t h = FindEarlierOverlap(timing, i);
      // The candidate that ends first decides, with p taking a tie. If neither exists, the result
      // stays -1.
      deciding = h >= 0 && (p < 0 || endOf(p) > endOf(h)) ? h : p;
    }
    if (deciding >= 0) end = endOf(deciding);
  } else if (self.hold) {
    const int32_t p = FindNextOnSameLayer(timing, i);
    if (p >= 0) {
      end = endOf(p);
    } else if (i + 1 < actions_.Count()) {
      const int64_t next = timing[static_cast<size_t>(i) + 1].present ? endOf(i + 1) : -1;
      // Lasts at least as long as its own source. The last action of the list does not come here
      // and is left to the fallback.
      end = std::max(next, start + static_cast<int64_t>(e->GetLongestSourceSeconds(true, true) * 10000000.0));
    }
  } else {
    end = self.end;
    const int32_t j = FindNextKeyedOnLayer(timing, i, self.incoming);
    // Only a keyed action that starts before this one is over changes the end, and then its end is
    // taken, not its start.
    if (j >= 0 && actions_.GetAction(j)->StartTime() < end) end = endOf(j);
  }
  if (end < 0) {
    const double r = e->GetOccupiedSeconds();
    double f = e->GetLongestSourceSeconds(true, true);
    if (i == actions_.Count() - 1 && f == 0.0) {
      const int64_t m = GetMinimumLength();
      // A last action without source length is stretched to the minimum length: start 20 s and
      // minimum 60 s give 40 s. If its occupied time already goes past the minimum, it gets one
      // second more than that time.
      f = start + static_cast<int64_t>(r * 10000000.0) > m ? r + 1.0 : (m - start) / 10000000.0;
    }
    end = start + static_cast<int64_t>(std::max(r, f) * 10000000.0);
  }
  e->SetContentTimes(start, end);
  // SetContentTimes has to run first, as the effect's EndTime is read after it; the action lasts
  // until the later of the two.
  const int64_t actionEnd = std::max(end, e->EndTime());
  action->SetEndTime(actionEnd);
  return actionEnd;
}

// Joins the script's words, less the stop words, with the text of each effect's content and sync
// item. Words keep their case and their duplicates: "The red door." gives "red door ".
std::u16string CQBShow::CollectKeywords() const {
  static const char* const kStopWords[] = {"a",    "about", "am",  "an",   "and",  "are",  "at",   "as",  "be",
                                           "been", "by",    "do",  "for",  "from", "had",  "has",  "have", "he",
                                           "hers", "his",   "i",   "in",   "is",   "it",   "me",   "not", "of",
                                           "on",   "or",    "our", "she",  "that", "this", "the",  "them", "they",
                                           "to",   "us",    "was", "we",   "were", "will", "with", "you"};
  auto separator = [](char16_t c) {
    // Apostrophes and hyphens are not separators, so "don't" stays one word.
    return c <= 0x20 || std::u16string_view(u"\"()[]{}.,?!;:").find(c) != std::u16string_view::npos;
  };
  auto stop = [&](const std::u16string& word) {
    for (const char* s : kStopWords) {
      const size_t n = std::strlen(s);
      if (word.size() != n) continue;
      bool same = true;
      for (size_t k = 0; k < n && same; ++k) {
        char16_t c = word[k];
        // Lowers ASCII letters only, which is enough because the stop words are all ASCII.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        same = c == static_cast<char16_t>(s[k]);
      }
      if (same) return true;
    }
    return false;
  };
  std::u16string out;
  std::u16string word;
  // Runs one step past the end so that the last word is written out too.
  for (size_t i = 0; i <= script_.size(); ++i) {
    if (i < script_.size() && !separator(script_[i])) {
      word += script_[i];
      continue;
    }
    if (!word.empty() && !stop(word)) {
      out += word;
      out += u' ';
    }
    word.clear();
  }
  for (int32_t i = 0; i < actions_.Count(); ++i) {
    CQBEffect* effect = actions_.GetAction(i)->Effect();
    if (!effect) continue;
    std::u16string text;
    if (CQBContent* content = actions_.GetAction(i)->MainContent()) content->AppendKeywordText(&text);
    if (CQBContentSyncMedia* item = effect->GetSyncMedia()) item->GetKeywordText(&text);
    if (text.empty()) continue;
    out += text;
    out += u' ';
  }
  return out;
}

// Without a host, or when the export fails, the target keeps what it had.
void CQBShow::StoreScriptOffsets(IQBPropertySet* target) {
  IQBPropertySet* offsets = NewSet();
  if (!offsets) return;
  if (host_ && host_->ExportTeleprompterLines(offsets) == 0) {
    target->SetProp(QBATOM_PROPERTYSET, 0, ShowAtom<"TPSCRIPTOFFSET">(), &offsets, sizeof(offsets));
  }
  offsets->Release();
}

HRESULT CQBShow::PrepareForPublishing() {
  IQBPropertySet* pub = publisher_.Value();
  if (!pub) return E_FAIL;
  pub->RemoveProp(ShowAtom<"SyncMedia">(), 0, QBPS_DEFAULT_INDEX, true);
  const int64_t total = GetTotalLength();
  const double rate = host_ && host_->ShowFrameRate() > 0 ? host_->ShowFrameRate() : 30.0;
  CQBContentSyncMedia* previous = nullptr;
  uint32_t k = 0;
  for (int32_t i = 0; i < actions_.Count(); ++i) {
    CQBAction* action = actions_.GetAction(i);
    CQBEffect* effect = action->Effect();
    CQBContentSyncMedia* item = effect ? effect->GetSyncMedia() : nullptr;
    if (!item) continue;
    const int64_t start = action->StartTime();
    item->SetTime(start);
    // Assumes the item lasts to the end of the show; a later item may shorten it below.
    item->SetLength(total - start);
    IQBPropertySet* itemSet = item->GetPropertySet();
    // k counts only actions that have an item, so the stored entries are numbered without holes.
    pub->SetProp(QBATOM_PROPERTYSET, k++, ShowAtom<"SyncMedia">(), &itemSet, sizeof(itemSet));
    if (itemSet) itemSet->Release();
    if (!item->GetCommand().empty() && !item->GetContentString().empty()) {
      // Ends the previous item one frame before this one starts. At 30 frames a second, items at
      // 10 s and 25 s leave the first about 14.97 s. Items lacking a command or content neither
      // cut others nor get cut.
      if (previous) previous->SetLength(start - static_cast<int64_t>(10000000.0 / rate) - previous->Time());
      previous = item;
    }
  }
  const int32_t gaps = 0;
  pub->SetProp(QBATOM_INT32, 0, ShowAtom<"RecordingHasGaps">(), &gaps, 4);
  // The total length again, in the same time units as the start times, not a number of frames.
  const int64_t frames = GetTotalLength();
  pub->SetProp(QBATOM_INT64, 0, ShowAtom<"FrameCount">(), &frames, 8);
  StoreScriptOffsets(pub);
  IQBPropertySet* rss = NewSet();
  // If this set cannot be created, the keywords and thumbnail are left out and the media
  // description is still written.
  if (rss) {
    const std::u16string keywords = CollectKeywords();
    rss->SetProp(QBATOM_WCSTRING, 0, ShowAtom<"Keywords">(), keywords.data(),
                 static_cast<uint32_t>(keywords.size() * 2));
    CopyThumbnailData(showSet_.Value(), rss);
    pub->SetProp(QBATOM_PROPERTYSET, 0, ShowAtom<"RSSGen">(), &rss, sizeof(rss));
    rss->Release();
  }
  return WriteMediaDescription();
}
