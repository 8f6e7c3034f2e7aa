// The show document: the "Show" property set with the show's settings, the
// sorted action list, the recorded pauses and the media folder
// "<Filename>_files/" beside the show file "<Filename>.tsh" (binary form;
// XML form for a name ending in ".xml").
//
// Lifecycle: constructed empty, then Load (a new show at a path) or Open (a
// show file); edited and saved; destroyed with its actions. Stored inputs,
// backgrounds and players stay in the set as they were read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "studio/properties/Property.h"
#include "studio/show/Actions.h"
#include "studio/show/ShowThumbnail.h"
#include "studio/show/TimingFinders.h"

class CQBContent;
class CQBEffect;
class IQBShowHost;
struct IQBVDF;

// A recorded pause: script position and duration (100 ns).
struct QBPauseRecord {
  float position;
  int64_t duration;
};

class CQBShow : public QBPropertyNotification {
 public:
  explicit CQBShow(IQBShowHost* host);
  ~CQBShow() override;
  CQBShow(const CQBShow&) = delete;
  CQBShow& operator=(const CQBShow&) = delete;

  // A new empty show whose files will be at `path`.
  HRESULT Load(const std::u16string& path);
  // Reads a show file: 0, or 0xC66D0001 with the open show unchanged.
  HRESULT Open(const std::u16string& path);
  // Writes the show file (to `newPath` when given): the result of the write.
  // The save holds the show file's lock (FileLock). When another program
  // changed the file since this run read or wrote it by adding actions, they
  // join this show's actions and the save writes both; when it changed
  // anything else the file is left as it is and 0xC66D0020 answered.
  HRESULT Save(const std::u16string* newPath = nullptr);
  // A property set held for comparing (released with the last holder).
  using SetCopy = std::shared_ptr<IQBPropertySet>;

  CQBActions& Actions() { return actions_; }
  // The clearing for a new show: the actions are deleted, the publisher set
  // is detached (the show stops following it and lets go of it) and the
  // input backgrounds are deleted. The host lets go of what it holds of them
  // first (their destructors tell it again).
  void ClearForNewShow();
  // The "Show" set with a reference added.
  IQBPropertySet* GetPropertySet();
  const std::u16string& GetPath() const { return path_.Value(); }
  const std::u16string& GetFilename() const { return filename_.Value(); }
  // Renames the show (also the controller's rename): the publisher's "ShowName"
  // follows and its target names are forgotten; with `moveFolder` the media
  // folder moves to the new name and a never-saved show's old files go.
  void SetFilename(const std::u16string& name, bool moveFolder);
  // The show takes the name (no folder, no extension) as its file name in its
  // own folder; its media folder follows. Nothing is saved.
  void Rename(const std::u16string& name) { SetPath(path_.Value() + name + u".tsh", false); }
  // The media folder with its trailing separator; empty without a path.
  const std::u16string& GetFilesFolder() const { return mediaFolder_; }

  int32_t State() const { return state_; }
  void SetState(int32_t state) { state_ = state; }
  void MarkModified(bool modified, bool keepPublishable);
  void SetModified() { MarkModified(true, false); }
  void CommitState();
  // A recording starts.
  void BeginRecording();
  bool IsRerecordAllowed() const { return rerecordState_ == 1; }
  // Performance stamps: engine time of show time 0, the recorded length,
  // "RerecordState" and "PublishableState".
  int64_t StartTime() const { return startTime_; }
  void SetStartTime(int64_t t) { startTime_ = t; }
  int64_t GetRecordedLength() const { return recordedLength_; }
  void SetRecordedLength(int64_t t) { recordedLength_ = t; }
  void SetRerecordState(int32_t state) { rerecordState_ = state; }
  void SetPublishableState(int32_t state) { publishableState_ = state; }
  void SetKeyerVersion(int32_t version) { keyerVersion_ = version; }
  int32_t GetKeyerVersion() const { return keyerVersion_; }

  // Set from the show's creation until a new or opened show is presented.
  bool IsLoading() const { return loading_; }
  void SetLoading(bool on) { loading_ = on; }
  // While the actions are read: the index of the "Action" entry being built;
  // afterwards the last one read (-1 before any).
  int32_t LoadingIndex() const { return loadingIndex_; }
  // The controller's "AdvAmt" becomes the teleprompter's line height, truncated.
  void UpdateAdvanceAmount();

  int32_t ScrollSpeed() const { return scrollSpeed_; }
  void SetScrollSpeed(int32_t speed) { scrollSpeed_ = speed; }
  const std::u16string& Script() const { return script_; }
  // The teleprompter text written as "TPScript" at save; the view shows it.
  void SetScript(std::u16string text);
  // The script as the user edited it in the view (the view is not told again).
  void TakeScript(std::u16string text) { script_ = std::move(text); }

  // Timing.
  void AddPauseRecord(float position, int64_t duration) { pauses_.push_back({position, duration}); }
  void ClearPauseRecords() { pauses_.clear(); }
  const std::vector<QBPauseRecord>& PauseRecords() const { return pauses_; }
  int64_t GetPauseTotalBefore(float position) const;
  int64_t GetTotalLength() const;
  int64_t GetLength() const { return length_; }
  void SetShowLength(int64_t t) { length_ = t; }
  // Milliseconds of show time per scroll unit.
  int32_t ScrollStep() const;
  int64_t PositionToTime(float position) const;
  int64_t GetMinimumLength() const;
  void RecalculateTimes(int32_t from, int32_t last);
  // The look-ahead the times are taken with: the host's (the controller
  // holds it), else the one set here.
  void SetLookAhead(int32_t l) { lookAhead_ = l; }
  int32_t LookAhead() const;
  void SetScriptLength(int32_t n) { scriptLength_ = n; }

  // Performing (ShowMissingMedia.cpp): every action's sources are there for
  // the mode (1 open, 2 rehearse, 4 record, 8 review, 16 publish); else the
  // first broken action is selected, the user told, and false returned.
  bool CheckMissingMedia(int32_t flags);
  // A keyed effect of action `index` takes its source's mesh and environment
  // picture from the nearest earlier action that is not keyed and is an
  // overlay exactly when it is one (its outgoing layer's source when the
  // keyed pair is on layer 1, else its incoming layer's).
  void InheritEffectSources(CQBEffect* effect, int32_t index);
  // A camera or audio take of some input is in the media folder.
  bool HasRecording() const;
  // After a recording with pauses (ShowScriptOffsets.cpp): the user is told,
  // the actions after each pause move by its script length (through the
  // view, else here), the pauses are dropped and the times taken again.
  void ApplyScriptOffsets();
  // Deletes the inputs' recorded takes (the descriptors and their segments).
  HRESULT DeleteRecordedMedia();
  // Discarding (ShowDiscard.cpp). The files of a new show count as this
  // run's when Load or a save named them, or the caller made them
  // (ClaimFiles). RemoveStaleImages deletes the media folder's pictures
  // written after both the show file and the open; DeleteFiles the takes,
  // the media folder's files and the show file of a show whose files are
  // this run's (E_FAIL and nothing deleted otherwise). SetRecordedState is
  // "State" after a recording (0, 1, 4 -> 3; 2, 7 -> 5; 6, 8 -> 5 or 3).
  void ClaimFiles() { ownNames_ = true; }
  bool FilesAreThisRuns() const { return ownNames_; }
  void RemoveStaleImages();
  HRESULT DeleteFiles();
  void SetRecordedState() { CommitState(); }
  std::u16string ShowFilePath() const;

  // The script's words without stop words, then each effect's keyword text.
  std::u16string CollectKeywords() const;
  HRESULT PrepareForPublishing();
  // The media description written by the last PrepareForPublishing (null
  // before); the show keeps its reference so the store outlives the call.
  IQBVDF* MediaDescription() const { return mediaDescription_; }

  // Thumbnail: the picture (the program's default show picture until one is
  // stored or read) and its 64 x 48 bitmap.
  const QBShowThumbnail& Thumbnail() const { return thumbnail_; }
  // Encodes the picture into "ICONDATA" and "<media folder><Filename>.jpg".
  HRESULT StoreThumbnail();
  // Decodes "ICONDATA"; the thumbnail is unchanged when there is none or it cannot be read.
  HRESULT LoadThumbnail();
  HRESULT SetThumbnailPicture(const ImageBuffer& picture) { return thumbnail_.SetPicture(picture); }
  // Kind 1 saves the screen grab (none is kept here); other kinds mark the
  // thumbnail as the user's, flip it and store it.
  HRESULT SetUserIcon(int32_t kind);

  // Recordings and active inputs (ShowInputs.cpp). A recording of an input
  // is its take descriptor "RawCamera"/"RawAudio" + suffix + ".source" in
  // the media folder (suffix none for input 0, else the input number).
  bool HasCameraRecording(int32_t input) const;
  bool HasAudioRecording(int32_t input) const;
  // The content shown for an input (not owned; null when none); an index
  // outside 0-2 gives null. Setting another content gives it "IsKeyBkgd" 1,
  // a looping media server, "Volume" 0 and the previous one's "FreezeTime".
  CQBContent* ActiveInputContent(int32_t input) const;
  void SetActiveInputContent(CQBContent* content, int32_t input);
  // A content being deleted is no longer an active input.
  void ForgetInputContent(const CQBContent* content);
  // Default inputs (ShowDefaultInputs.cpp): each input's background, made
  // by the host on first use when none was read. GetActiveInput is the
  // active content, else the default; ResetActiveInputs makes the defaults
  // the active contents again.
  CQBContent* DefaultInputContent(int32_t input);
  CQBContent* GetActiveInput(int32_t input);
  void ResetActiveInputs();

  // Input backgrounds (ShowBackgrounds.cpp): the key background of each
  // input (owned), built from "ShowBkgd"[i] when a show file is opened, or a
  // copy of the host's default input picture when an input is first shown.
  // An input outside 0-2 is the host's current input.
  CQBContent* BackgroundContent(int32_t input) const;
  // Takes `content` over; the old background is deleted, its "FreezeTime"
  // passes to the new one, which becomes the input's active content.
  void SetBackgroundContent(CQBContent* content, int32_t input);
  // The active content; the background becomes it when none is shown.
  CQBContent* GetActiveInputContent(int32_t input);

  // Changes of the show's sets (ShowChanges.cpp): "BkgdVideo" rebuilds the
  // current input's background, "ScrollSpeed" goes to the director,
  // "FontHeight" to the controller's font settings, the publisher's
  // "Invalidate" marks the show modified but still publishable.
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  // The content of the file "BkgdVideo" names (resolved against the
  // application folder) becomes the current input's background, its set
  // "ShowBkgd"[input]; an empty path stores a null reference and clears it.
  void LoadBackgroundFromSetting();

 private:
  void BindProperties(IQBPropertySet* set);
  // Open's steps while the show does not listen to its set.
  HRESULT OpenFile(const std::u16string& path);
  // Input backgrounds: the stored ones of an opened show; all deleted.
  void LoadBackgrounds();
  void DeleteBackgrounds();
  // Video (1-3, 23) and still (4-7, 12, 19, 20, 41) kinds make backgrounds.
  static bool IsBackgroundType(int32_t type);
  // `content` (null: a null reference) as "ShowBkgd"[input].
  void StoreBackgroundSet(IQBPropertySet* content, int32_t input);
  // Follows changes of the "Show", "Publisher" and "ShowWizard" sets.
  void ListenToShowSet(bool on);
  // No director, or the director's mode is idle.
  bool DirectorIdle();
  int32_t InputOrCurrent(int32_t input) const;
  // An input's shown content: "IsKeyBkgd" 1, a looping media server, "Volume" 0, `freeze`.
  static void MarkInputContent(CQBContent* content, int64_t freeze);
  void SetPath(const std::u16string& path, bool clearFolder);
  // True when the folder is in place and the old media folder was copied whole.
  bool SetMediaFolder(const std::u16string& folder, const std::u16string& name, bool clearFolder);
  static bool IsAbsolutePathText(const std::u16string& folder);
  void DeleteOldFiles(const std::u16string& folder, const std::u16string& name, const std::u16string& media);
  void AssignTracks();
  void ReadPauseRecords();
  void ReadActions();
  void RemoveActionChildren();
  int64_t GetEarliestNextStart(CQBAction* action, CQBAction* next) const;
  int64_t ActionEnd(int32_t i, const std::vector<showtiming::EffectTiming>& timing) const;
  HRESULT WriteMediaDescription();
  // The view's script lines as child "TPSCRIPTOFFSET" of `target`, when the view gives them.
  void StoreScriptOffsets(IQBPropertySet* target);
  // Saving beside other programs (ShowSaveGuard.cpp): the file's write
  // under its lock; the actions another program added to the file joining
  // this run's list (0xC66D0020 when it changed anything else); what this
  // run knows the file holds.
  HRESULT WriteShowFile(const std::u16string& file, IQBPropertySet* set);
  HRESULT TakeOthersActions(const std::u16string& file, IQBPropertySet* set);
  struct DiskBaseline {
    std::u16string file;  // empty: no file read or written yet (a new show)
    uint64_t fingerprint = 0;
    std::vector<SetCopy> actions;  // each action as the file holds it, without its times
    SetCopy settings;              // the show set without its actions and rewritten entries
  };
  // What `set`, as read from or written to `file`, holds.
  static DiskBaseline BaselineOf(const std::u16string& file, uint64_t fingerprint, IQBPropertySet* set);
  void TakeBaseline(DiskBaseline baseline);
  DiskBaseline disk_;

  IQBShowHost* host_;
  Property<IQBPropertySet*> showSet_;
  // Declared before the actions so it outlives the contents they delete.
  CQBContent* activeInputs_[3] = {};
  CQBContent* backgrounds_[3] = {};
  CQBActions actions_;
  std::vector<QBPauseRecord> pauses_;
  std::u16string mediaFolder_;
  std::u16string script_;
  int32_t lookAhead_ = 2;
  int32_t scriptLength_ = 0;
  int32_t loadingIndex_ = -1;
  bool loading_ = false;
  bool ownNames_ = false;  // "Path"/"Filename" were set by this run, not read from a file
  int64_t openedAt_ = 0;   // file-clock time of the last Load or Open
  static int64_t FileClockNow();
  bool xmlForm_ = false;
  QBShowThumbnail thumbnail_;
  IQBVDF* mediaDescription_ = nullptr;
  IQBPropertySet* listenedSets_[3] = {};  // "Show", "Publisher", "ShowWizard" listened to (held by the show)

  Property<std::u16string> version_;
  Property<int32_t> entries_;
  Property<std::u16string> path_;
  Property<std::u16string> filename_;
  Property<int64_t> startTime_;
  Property<int64_t> length_;
  Property<int64_t> recordedLength_;
  Property<int32_t> scrollSpeed_;
  Property<int32_t> fontHeight_;
  Property<std::u16string> fontName_;
  Property<int32_t> fontFlags_;
  Property<int32_t> fontUseCustom_;
  Property<int32_t> saveCount_;
  Property<int32_t> state_;
  Property<int32_t> rerecordState_;
  Property<int32_t> publishableState_;
  Property<int64_t> referenceCount_;
  Property<int32_t> minutes_;
  Property<int32_t> seconds_;
  Property<int32_t> contentType_;
  Property<int32_t> userIcon_;
  Property<int32_t> keyerVersion_;
  Property<IQBPropertySet*> showWizard_;
  Property<IQBPropertySet*> publisher_;
};
