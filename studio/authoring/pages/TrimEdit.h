// The trim page inside the audio and video pages' trim mode: the in and out
// points of the content (100 ns), the preview position on a slider, single
// steps, play and stop, and the trimmed clip saved as a reference file.
// Video contents step by a frame of "Framerate" (30 when unusable), audio
// contents by 1/100 s.
//
// Lifecycle: Create under the owning page's placeholder; SetObject attaches
// a content (one reference held, with a listener) or detaches with null.
// Main thread only.
#pragma once

#include <string>

#include "studio/authoring/pages/PageFormat.h"
#include "studio/properties/Notification.h"
#include "studio/shell/standins/PageDialog.h"

struct IQBPropertySet;
class CQBAction;
class CQBTooltip;

namespace authoring {

class CTabDlgTrimEdit : public shell::PageDialog, public QBPropertyNotification {
 public:
  enum Kind { kNone = 0, kVideo = 1, kAudio = 2 };
  CTabDlgTrimEdit();
  ~CTabDlgTrimEdit() override;

  HWND Create(HWND parent);
  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // Takes a reference of its own; kind 0 reads the set's "ContentType".
  void SetObject(IQBPropertySet* set, int32_t kind);
  void Refresh();
  void RefreshInPoint();
  void RefreshOutPoint();
  void RefreshPlayState();
  void CommitInFromEdit();
  void CommitOutFromEdit();
  bool EditInProgress() const { return editing_; }
  // The focus is in the in (0) or out (1) edit; -1 otherwise.
  int FocusedEdit() const;
  // Button 812: the set saved as a reference file the user names.
  bool SaveReferenceFile();

  static Kind KindOf(int32_t contentKind);
  const TrimPoints& Points() const { return points_; }
  int64_t Position() const { return position_; }
  Kind ContentKind() const { return kind_; }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  void CommitIn(int64_t t);
  void CommitOut(int64_t t);
  void Seek(int64_t t);
  void RefreshPosition();
  void ShowTime(int id, int64_t t);
  bool ReadSeconds(int id, int64_t* out) const;
  void EnableSaveButton();
  HWND Item(int id) const { return Window() ? GetDlgItem(Window(), id) : nullptr; }

  IQBPropertySet* set_ = nullptr;
  CQBAction* action_ = nullptr;
  Kind kind_ = kNone;
  TrimPoints points_;
  int64_t position_ = 0;
  int64_t resetIn_ = 0, resetOut_ = 0;
  double ticksPer100ns_ = 0;
  double scale_ = 0;
  int sliderWidth_ = 1024;
  bool editing_ = false, updating_ = false, dragging_ = false, paused_ = true;
  CQBTooltip* tooltip_ = nullptr;
};

}  // namespace authoring
