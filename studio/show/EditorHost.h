// The controller as the show editor and its undo items see it: the current
// show, the editing settings, messages, the render-loop bracket, the
// selection, the director's state, the view's teleprompter tiles and the
// content loaded for a drag. The controller fills it; the headless editor
// host answers for a program without a view (an idle director, nothing
// selected, messages kept in a list).
//
// Lifecycle: outlives the editor and every undo item made over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

class CQBAction;
class CQBContent;
class CQBContentSyncMedia;
class CQBEffect;
class CQBInputCtrl;
class CQBShow;
class IQBShowHost;
class UndoRedoable;
struct IQBPropertySet;

class IQBEditorHost {
 public:
  virtual ~IQBEditorHost() = default;

  virtual IQBShowHost* ShowHost() = 0;
  // The open show, or null.
  virtual CQBShow* Show() = 0;
  // The undo manager edits are recorded on.
  virtual UndoRedoable* UndoManager();

  // Settings: the timeline's "Snap", "SnapDistance" (seconds) and "Ripple",
  // the application's "ShowAdvActionWnd" and "DefaultEffect".
  virtual bool SnapOn() = 0;
  virtual float SnapDistance() = 0;
  virtual bool RippleOn() = 0;
  virtual bool ShowAdvActionWnd() = 0;
  // False when the setting cannot be read.
  virtual bool DefaultEffectSetting(std::u16string* path) = 0;
  // The one-shot default-effect request (1 cut, 2 dissolve, 0 the setting),
  // back to 0 once read.
  virtual int32_t TakeDefaultEffectRequest() = 0;

  // A message box of the language library's texts; the pressed button.
  virtual int32_t ShowMessage(UINT textId, UINT captionId, UINT flags) = 0;
  // The engine's render loop halted and started again (acknowledged).
  virtual HRESULT StopRendering() { return 0; }
  virtual HRESULT StartRendering() { return 0; }

  // Live inputs: whether a live camera runs, the current input (0-2) and
  // the live content of an input (not owned), or null.
  virtual bool HasLiveCamera() { return false; }
  virtual int32_t CurrentInput() { return 0; }
  virtual CQBContent* GetLiveContent(int32_t /*input*/) { return nullptr; }

  // Contents rebuilt from stored sets (owned by the caller; a camera input
  // may answer the live camera itself).
  virtual HRESULT CreateContent(IQBPropertySet* set, int32_t type, CQBContent** out);
  virtual HRESULT CreateSyncMedia(IQBPropertySet* set, CQBContentSyncMedia** out);

  // Selection and preview.
  virtual bool IsSelectedAction(CQBAction*) { return false; }
  virtual bool SelectionIsEffect() { return false; }
  virtual CQBEffect* CurrentEffect() { return nullptr; }
  virtual CQBEffect* RunningEffect() { return nullptr; }
  virtual void FinishCurrentAction() {}
  virtual void RestartEffect(CQBEffect*) {}
  virtual void RefreshSelection() {}
  virtual void RefreshSelectedPage(CQBAction*, int32_t /*page*/) {}
  virtual void SelectAction(CQBAction*) {}
  virtual void SelectEffect(CQBAction*) {}
  virtual void ClearSelection() {}
  virtual void ResetPreview() {}
  virtual void ClearSoundSelection() {}
  virtual void ClearSyncMediaSelection() {}
  virtual void RefreshContentAction(CQBContent*) {}

  // Director and controller state.
  virtual void StopActionsAt(int32_t /*index*/) {}
  virtual bool DirectorIdle() { return true; }
  // Rehearsing, recording, reviewing, or a pending, loaded or running content, or a current action.
  virtual bool Busy() { return false; }
  virtual bool LiveStreamingOn() { return false; }
  virtual bool InBulkEdit() { return false; }
  virtual void SetBulkEdit(bool) {}
  virtual bool PartialRecalculation() { return false; }

  // The view.
  virtual void EnableTransport(int32_t, int32_t, int32_t, int32_t, int32_t) {}
  virtual void RemoveTeleprompterAction(CQBAction*) {}
  virtual void AddTeleprompterAction(CQBAction*, bool /*isNew*/) {}
  virtual void UpdateTeleprompterAction(CQBAction*) {}
  virtual void EnableFrameWindow(bool) {}
  virtual void ViewLeaveShowMode() {}
  virtual void ViewEnterShowMode() {}

  // The content or effect loaded for the drag under way (not owned), or null.
  virtual CQBContent* DraggedContent() { return nullptr; }
  virtual CQBEffect* DraggedEffect() { return nullptr; }
};

// The editor host of a program without a view.
class HeadlessEditorHost : public IQBEditorHost {
 public:
  HeadlessEditorHost(IQBShowHost* showHost, CQBShow* show) : showHost_(showHost), show_(show) {}

  IQBShowHost* ShowHost() override { return showHost_; }
  CQBShow* Show() override { return show_; }
  void SetShow(CQBShow* show) { show_ = show; }

  bool SnapOn() override { return snap; }
  float SnapDistance() override { return snapDistance; }
  bool RippleOn() override { return ripple; }
  bool ShowAdvActionWnd() override { return showAdvActionWnd; }
  bool DefaultEffectSetting(std::u16string* path) override;
  int32_t TakeDefaultEffectRequest() override;
  // Kept in `messages`; answers IDOK.
  int32_t ShowMessage(UINT textId, UINT captionId, UINT flags) override;
  HRESULT StopRendering() override;
  HRESULT StartRendering() override;
  bool InBulkEdit() override { return bulkEdit; }
  void SetBulkEdit(bool on) override { bulkEdit = on; }
  void EnableTransport(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) override;
  CQBContent* DraggedContent() override { return dragContent; }
  CQBEffect* DraggedEffect() override { return dragEffect; }
  // The input control's cameras when one is given, else `liveInputs`.
  bool HasLiveCamera() override;
  int32_t CurrentInput() override { return currentInput; }
  CQBContent* GetLiveContent(int32_t input) override;

  struct Message {
    UINT text, caption, flags;
  };
  // Settings as the application's defaults give them.
  bool snap = true;
  float snapDistance = 0.5f;
  bool ripple = false;
  bool showAdvActionWnd = false;
  bool hasDefaultEffect = true;
  std::u16string defaultEffect = u"\\Effects\\Dissolve.tfx";
  int32_t defaultEffectRequest = 0;
  bool bulkEdit = false;
  CQBContent* dragContent = nullptr;
  CQBEffect* dragEffect = nullptr;
  CQBInputCtrl* inputs = nullptr;
  CQBContent* liveInputs[3] = {};
  int32_t currentInput = 0;
  std::vector<Message> messages;
  // Render loop: its stopped depth now, and the deepest it went.
  int32_t renderStopped = 0;
  int32_t renderStops = 0;
  int32_t transport[5] = {};

 private:
  IQBShowHost* showHost_;
  CQBShow* show_;
};
