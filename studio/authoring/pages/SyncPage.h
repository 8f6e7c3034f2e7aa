// The sync and command action page (kind 24): the command the player of a
// published show receives, its content string, its target frame, and a
// named time marker. Command and frame come from fixed lists followed by
// the user's own entries, kept as histories (newest first, up to 10) in the
// Application settings ("CommandList", "FrameString").
//
// Lifecycle: as every action page (TabDlgActions.h); it holds the edited set
// with one listener between SetAction calls and the Application group for
// its whole life. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/core/Undo.h"
#include "studio/properties/Notification.h"

namespace authoring {

// Sets or (with an empty text) removes entry 0 of one wide-string property.
class UR_WCStringPropDelete : public UndoRedoable::UndoRedoItem {
 public:
  UR_WCStringPropDelete(IQBPropertySet* set, QBAtom atom, const std::u16string& text);
  HRESULT Do() override;
  void Undo() override;

 protected:
  ~UR_WCStringPropDelete() override;

 private:
  HRESULT Apply(const std::u16string& text);
  IQBPropertySet* set_;
  QBAtom atom_;
  std::u16string old_, new_;
};

// A history list of the settings: read (up to 10 entries) and committed.
std::vector<std::u16string> ReadHistory(IQBPropertySet* settings, const char* name);
// The text (trimmed) goes first; an existing equal entry moves up, the
// eleventh goes. False for an empty text.
bool CommitHistory(IQBPropertySet* settings, const char* name, const std::u16string& text, std::u16string* trimmed);

class CTabDlgActionsSync : public CTabDlgActions<12630>, public QBPropertyNotification {
 public:
  static constexpr int kFixedCommands = 4;
  static constexpr int kFixedFrames = 5;
  CTabDlgActionsSync();
  ~CTabDlgActionsSync() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void SetAction(IUnknown* action, int32_t kind) override;
  int32_t HandleReturnKey() override;
  bool SetNeutralFocus() override;
  void RefreshControls();
  IQBPropertySet* Edited() const { return edited_; }
  HWND CommandCombo() const { return command_; }
  HWND FrameCombo() const { return frame_; }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  // The literal stored for a fixed frame entry (1-4).
  static const char16_t* FrameLiteral(int index);

 private:
  HWND MakeCombo(int id);
  void FillCommands();
  void FillFrames();
  void ShowStatus(int index);
  void UpdateCaret(HWND combo, bool editable);
  void OnCommandSelected();
  void OnFrameSelected();
  void OnEndEdit(HWND combo, const std::u16string& text, bool changed);
  void OnEditKillFocus(int id);
  void RefreshTimes();
  bool Editable(HWND combo) const;
  static LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  IQBPropertySet* action_ = nullptr;
  IQBPropertySet* edited_ = nullptr;  // the entry's "SyncMedia" set, else the action's
  IQBPropertySet* app_ = nullptr;
  HWND command_ = nullptr, frame_ = nullptr;
  WNDPROC commandEditProc_ = nullptr, frameEditProc_ = nullptr;
  bool editing_ = false;
  bool commandEngaged_ = false, frameEngaged_ = false;
  bool caretShown_ = true;
  bool listening_ = true;
  int lastCommand_ = 0, lastFrame_ = 0;
};

}  // namespace authoring
