// CQBTavCtrl, the controller: the one object through which the main view
// drives the studio. It binds the program's settings groups, owns the engine
// manager (and through it the draw thread), the built-in contents and the
// current show, and answers the view's operations (IQBTavCtrl).
//
// Lifecycle: one instance per process, made by its class factory
// ({8380A26F-...}) -> Initialize (main thread; returns once the engine runs)
// -> operations on the main thread -> the last Release tears down (the
// draw thread is joined). Sub-managers not built yet (director, editor,
// producer, input control, live streamer) are absent: their steps do nothing.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/User.h"
#include "studio/control/AvsHost.h"
#include "studio/control/AvsMgr.h"
#include "studio/control/ControlIds.h"
#include "studio/control/Director.h"
#include "studio/control/NotificationWindow.h"
#include "studio/control/TavUIMgr.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/Property.h"
#include "studio/show/InputControl.h"
#include "studio/show/ShowHost.h"

class CQBAction;
class CQBAvsMonitorWnd;
class CQBContentCam;
class CQBShow;
class CQBContent;
class CQBAction;
class CQBEffect;
class CQBEditor;
class CQBContentSyncMedia;
class IQBEditorHost;
class CQBProducer;
struct IQBLiveStreaming;
struct IQBTavCtrl_ExportNotification;
struct QBExportSizes;
struct IQBImageIOManager;
struct IQBVDF;

enum IQBTavCtrlOperation : int32_t {
  kCtrlQueryInterface, kCtrlAddRef, kCtrlRelease, kCtrlInitialize, kCtrlGetApplicationSet, kCtrlGetShowSet,
  kCtrlGetCurrentCameraSet, kCtrlGetMicSet, kCtrlGetShowInputSet, kCtrlGetLiveStreamerSet, kCtrlGetDeviceManagerSet,
  kCtrlGetSysConfigSet, kCtrlSetSysConfigSet, kCtrlGetCurrentAction, kCtrlCalibrateInput, kCtrlStopRendering,
  kCtrlStartRendering, kCtrlResetEngine, kCtrlGetMicAudioObject, kCtrlGetMicSourceObject, kCtrlGetScene,
  kCtrlGetAudioDevice, kCtrlPlayTestClip, kCtrlStopTestClip, kCtrlStopInputs, kCtrlStartInputs,
  kCtrlSetAudioDeviceOption, kCtrlSetInputsMuted, kCtrlIsNotPaused, kCtrlSetLookAhead, kCtrlSetTileHeight,
  kCtrlSetScriptEnd, kCtrlSetAdvanceAmount, kCtrlShowKeyerBackground, kCtrlRestoreInputContent,
  kCtrlCreateLiveStreamer, kCtrlGetLiveStreamer, kCtrlLoadLiveStreamingSettings, kCtrlSaveLiveStreamingSettings,
  kCtrlApplyLiveStreamingProfile, kCtrlConnectLiveStreaming, kCtrlNotImplemented41, kCtrlNotImplemented42,
  kCtrlNotImplemented43, kCtrlOpenRecentProject, kCtrlOpenShow, kCtrlNewShow, kCtrlOpenQuickSetupShow,
  kCtrlSaveShowAs, kCtrlCloseShow, kCtrlGetShowFilePath, kCtrlDiscardTakes, kCtrlIsPublishedFileCurrent,
  kCtrlExportProject, kCtrlExportProjectAlt, kCtrlEndExport, kCtrlStopPerformance, kCtrlNoOperation57,
  kCtrlOnFrameTick, kCtrlFinishOverlayEffect, kCtrlFinishLastEffect, kCtrlSeekScript, kCtrlAdvanceToNextAction,
  kCtrlAdvanceByAmount, kCtrlTogglePause, kCtrlNotImplemented65, kCtrlNotImplemented66, kCtrlStartRehearsal,
  kCtrlStartRecording, kCtrlStartReview, kCtrlStartPublishing, kCtrlNoOperation71, kCtrlStopShow,
  kCtrlFindInputNeedingCalibration, kCtrlReserved74, kCtrlEngineKeyDown, kCtrlEngineKeyDown2, kCtrlRebuildTimeline,
  kCtrlCreateInputMonitors, kCtrlAttachInputMonitors, kCtrlDetachInputMonitors, kCtrlUpdateTransportButtons,
  kCtrlSetStartOffset, kCtrlCopyAction, kCtrlAddFileAtPosition, kCtrlAddActionFromFile, kCtrlGetActionContentValue,
  kCtrlDeleteAction, kCtrlNoOperation88, kCtrlNoOperation89, kCtrlClearAllItems, kCtrlNoOperation91,
  kCtrlRemoveActionMedia, kCtrlClearSelection, kCtrlSelectAction, kCtrlPreviewAction, kCtrlPreviewActionStill,
  kCtrlSetPreviewPosition, kCtrlSetPreviewPositionAudio, kCtrlStopPendingContent, kCtrlUpdatePendingThumbnail,
  kCtrlNotImplemented101, kCtrlNotImplemented102, kCtrlResetSelection, kCtrlSelectActionEffect,
  kCtrlPerformActionNow, kCtrlScrubAction, kCtrlRefreshShowTimes, kCtrlClearActionAudio, kCtrlClearSoundSelection,
  kCtrlSelectActionSound, kCtrlPreviewActionSound, kCtrlRemoveActionLink, kCtrlClearLinkSelection,
  kCtrlSelectActionLink, kCtrlNoOperation115, kCtrlAddAllTimeMarkers, kCtrlClearTimeMarkerFlags,
  kCtrlDeleteAllTimeMarkers, kCtrlGoToAction, kCtrlBeginMoveAction, kCtrlMoveAction, kCtrlEndMoveAction,
  kCtrlSetStartMark, kCtrlSetEndMark, kCtrlOpenFile, kCtrlPreviewFileAction, kCtrlRebuildTimelineToEnd,
  kCtrlRestartRunningContent, kCtrlRefreshContentAction, kCtrlGetMainSourceIndex, kCtrlGetGapToNextAction,
  kCtrlGetShowInputThumbnail, kCtrlGetShowIconBitmap, kCtrlApplyAction, kCtrlIsContentPending, kCtrlIsOutputFree,
  kCtrlIsClipLoadedManual, kCtrlHasCurrentAction, kCtrlStopPreview, kCtrlEnterInputSetup, kCtrlLeaveInputSetup,
  kCtrlBeginBatch, kCtrlEndBatch, kCtrlRequestShowIcon, kCtrlApplyShowIcon, kCtrlOpenFileWithPreviewWindow,
  kCtrlStopAll, kCtrlEnterModalState, kCtrlLeaveModalState, kCtrlBeginBulkEdit, kCtrlEndBulkEdit,
  kCtrlGetInputTakeInfo, kCtrlLoadSnapSource, kCtrlSnapTime, kCtrlResetSnap, kCtrlSnapToActions,
  kCtrlReloadContentKeypoints, kCtrlNotifyContentKeypoints, kCtrlOperationCount
};
static_assert(kCtrlOperationCount == 159);

struct IQBTavCtrl : IUnknown {
  virtual HRESULT Initialize(IQBTavUIMgr* ui, IQBPropertySet* settings, HWND viewWindow, HWND ownerWindow,
                             HMODULE resourceModule, void* pubStyle, void* vlogCallback) = 0;
  virtual IQBPropertySet* GetApplicationSet() = 0;
  virtual IQBPropertySet* GetShowSet() = 0;
  virtual IQBPropertySet* GetDeviceManagerSet() = 0;
  virtual IQBPropertySet* GetSysConfigSet() = 0;
  virtual HRESULT SetSysConfigSet(IQBPropertySet* set) = 0;
  virtual HRESULT StopRendering() = 0;
  virtual HRESULT StartRendering() = 0;
  virtual HRESULT GetScene(IQBAVS1** out) = 0;
  virtual HRESULT GetAudioDevice(IQBAudioDevice** out) = 0;
  virtual HRESULT PlayTestClip() = 0;
  virtual HRESULT StopTestClip() = 0;
  virtual int32_t IsNotPaused() = 0;
  virtual int32_t SetLookAhead(float x) = 0;
  virtual int32_t SetTileHeight(int32_t height) = 0;
  virtual HRESULT SetScriptEnd(float end) = 0;
  virtual HRESULT SetAdvanceAmount(int32_t amount) = 0;
  virtual HRESULT NotImplemented41() = 0;
  virtual HRESULT NotImplemented42() = 0;
  virtual HRESULT NotImplemented43() = 0;
  virtual HRESULT NotImplemented57() = 0;
  virtual HRESULT NotImplemented65() = 0;
  virtual HRESULT NotImplemented66() = 0;
  virtual HRESULT NoOperation71() = 0;
  virtual HRESULT EngineKeyDown(uint32_t key) = 0;
  virtual HRESULT EngineKeyDown2(uint32_t key) = 0;
  virtual HRESULT NoOperation88() = 0;
  virtual HRESULT NotImplemented89() = 0;
  virtual HRESULT NotImplemented91() = 0;
  virtual HRESULT NotImplemented101() = 0;
  virtual HRESULT NotImplemented102() = 0;
  virtual HRESULT NotImplemented115() = 0;
  virtual bool IsOutputFree() = 0;
  virtual bool IsClipLoadedManual() = 0;
  // The action's edited content applied: its content thumbnail dropped, its
  // tile updated, a running effect finished and its title contents shown
  // from their stored texts again. E_FAIL for none.
  virtual HRESULT ApplyAction(CQBAction* action) = 0;
  // 1 while the performance has a current action.
  virtual int32_t HasCurrentAction() = 0;
  // Ends any running preview (nothing while a clip is loaded by hand).
  virtual HRESULT StopPreview() = 0;

  // Teleprompter operations (the window's hooks, its tiles and drops).
  virtual HRESULT GetCurrentAction(CQBAction** out) = 0;
  virtual HRESULT SetStartOffset(float position) = 0;
  // A new action from an action's property set (a pasted tile) at a script y.
  virtual HRESULT CopyAction(IQBPropertySet* set, int32_t unused, float targetOffset, int32_t unused2) = 0;
  virtual HRESULT AddFileAtPosition(const char16_t* path, CQBAction** inOut, float x, float y, int32_t dropFlag,
                                    int32_t index) = 0;
  virtual HRESULT AddActionFromFile(const char16_t* path, CQBAction** inOut, IUnknown* object, int32_t kind, float x,
                                    float y) = 0;
  virtual int32_t GetActionContentValue(CQBAction* action) = 0;
  virtual HRESULT DeleteAction(CQBAction* action) = 0;
  virtual HRESULT ClearAllItems() = 0;
  virtual HRESULT RemoveActionMedia(CQBAction* action) = 0;
  virtual HRESULT ClearSelection() = 0;
  virtual HRESULT SelectAction(CQBAction* action) = 0;
  virtual HRESULT PreviewAction(CQBAction* action) = 0;
  virtual HRESULT PreviewActionStill(CQBAction* action) = 0;
  virtual HRESULT SetPreviewPosition(CQBAction* action, int64_t time) = 0;
  virtual HRESULT ResetSelection() = 0;
  virtual HRESULT SelectActionEffect(CQBAction* action) = 0;
  virtual HRESULT PerformActionNow(CQBAction* action) = 0;
  virtual HRESULT ClearActionAudio(CQBAction* action) = 0;
  virtual HRESULT ClearSoundSelection() = 0;
  virtual HRESULT SelectActionSound(CQBAction* action) = 0;
  virtual HRESULT PreviewActionSound(CQBAction* action) = 0;
  virtual HRESULT RemoveActionLink(CQBAction* action) = 0;
  virtual HRESULT ClearLinkSelection() = 0;
  virtual HRESULT SelectActionLink(CQBAction* action) = 0;
  virtual HRESULT AddAllTimeMarkers() = 0;
  virtual HRESULT DeleteAllTimeMarkers() = 0;
  virtual HRESULT MoveAction(CQBAction* action, float position, bool flag) = 0;
  virtual HRESULT SetStartMark(CQBAction* action, int32_t flag) = 0;
  virtual HRESULT SetEndMark(CQBAction* action, int32_t flag) = 0;
  virtual HRESULT RebuildTimelineToEnd() = 0;
  virtual HRESULT GetMainSourceIndex(CQBAction* action, int32_t* flag) = 0;
  // The earliest start (seconds) for the action after this one; -1 when none.
  virtual HRESULT GetGapToNextAction(CQBAction* action, double* out) = 0;
  virtual HRESULT BeginBatch() = 0;
  virtual HRESULT EndBatch() = 0;
  virtual HRESULT RequestShowIcon(int32_t kind) = 0;
  virtual HRESULT BeginBulkEdit() = 0;
  virtual HRESULT EndBulkEdit() = 0;

 protected:
  ~IQBTavCtrl() = default;
};

// Folders the controller works in (the application folders 1-3 of the
// application environment); the host that creates the controller gives them.
struct QBControllerFolders {
  std::u16string bin;
  std::u16string projects;
  std::u16string content;
};

class CQBTavCtrl final : public IQBTavCtrl,
                         public RefCounted,
                         public QBPropertyNotification,
                         public IQBAvsHost,
                         public IQBShowHost {
 public:
  static constexpr uint32_t kEngineReadyWaitMs = 10000;

  CQBTavCtrl();
  ~CQBTavCtrl() override;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

  HRESULT Initialize(IQBTavUIMgr* ui, IQBPropertySet* settings, HWND viewWindow, HWND ownerWindow,
                     HMODULE resourceModule, void* pubStyle, void* vlogCallback) override;
  IQBPropertySet* GetApplicationSet() override;
  IQBPropertySet* GetShowSet() override;
  IQBPropertySet* GetDeviceManagerSet() override;
  IQBPropertySet* GetSysConfigSet() override;
  HRESULT SetSysConfigSet(IQBPropertySet* set) override;
  HRESULT StopRendering() override;
  HRESULT StartRendering() override;
  HRESULT GetScene(IQBAVS1** out) override;
  HRESULT GetAudioDevice(IQBAudioDevice** out) override;
  HRESULT PlayTestClip() override;
  HRESULT StopTestClip() override;
  int32_t IsNotPaused() override { return director_ && director_->Paused() ? 0 : 1; }
  int32_t SetLookAhead(float x) override;
  int32_t SetTileHeight(int32_t height) override;
  HRESULT SetScriptEnd(float end) override;
  HRESULT SetAdvanceAmount(int32_t amount) override;
  HRESULT NotImplemented41() override { return E_NOTIMPL; }
  HRESULT NotImplemented42() override { return E_NOTIMPL; }
  HRESULT NotImplemented43() override { return E_NOTIMPL; }
  HRESULT NotImplemented57() override { return E_NOTIMPL; }
  HRESULT NotImplemented65() override { return E_NOTIMPL; }
  HRESULT NotImplemented66() override { return E_NOTIMPL; }
  HRESULT NoOperation71() override { return 0; }
  HRESULT EngineKeyDown(uint32_t key) override;
  HRESULT EngineKeyDown2(uint32_t key) override;
  HRESULT NoOperation88() override { return 0; }
  HRESULT NotImplemented89() override { return E_NOTIMPL; }
  HRESULT NotImplemented91() override { return E_NOTIMPL; }
  HRESULT NotImplemented101() override { return E_NOTIMPL; }
  HRESULT NotImplemented102() override { return E_NOTIMPL; }
  HRESULT NotImplemented115() override { return E_NOTIMPL; }
  bool IsOutputFree() override;
  bool IsClipLoadedManual() override;
  HRESULT ApplyAction(CQBAction* action) override;
  int32_t HasCurrentAction() override { return currentAction_ ? 1 : 0; }

  // Teleprompter operations (ControllerTeleprompter.cpp).
  HRESULT GetCurrentAction(CQBAction** out) override;
  HRESULT SetStartOffset(float position) override;
  HRESULT AddFileAtPosition(const char16_t* path, CQBAction** inOut, float x, float y, int32_t dropFlag,
                            int32_t index) override;
  HRESULT AddActionFromFile(const char16_t* path, CQBAction** inOut, IUnknown* object, int32_t kind, float x,
                            float y) override;
  HRESULT DeleteAction(CQBAction* action) override;
  HRESULT ClearSelection() override;
  HRESULT SelectAction(CQBAction* action) override;
  HRESULT PreviewAction(CQBAction* action) override;
  HRESULT PreviewActionStill(CQBAction* action) override;
  HRESULT SetPreviewPosition(CQBAction* action, int64_t time) override;
  HRESULT ResetSelection() override;
  HRESULT SelectActionEffect(CQBAction* action) override;
  HRESULT PerformActionNow(CQBAction* action) override;
  HRESULT ClearSoundSelection() override;
  HRESULT SelectActionSound(CQBAction* action) override;
  HRESULT PreviewActionSound(CQBAction* action) override;
  HRESULT ClearLinkSelection() override;
  HRESULT SelectActionLink(CQBAction* action) override;
  HRESULT MoveAction(CQBAction* action, float position, bool flag) override;
  HRESULT SetStartMark(CQBAction* action, int32_t flag) override;
  HRESULT SetEndMark(CQBAction* action, int32_t flag) override;
  HRESULT RebuildTimelineToEnd() override;
  HRESULT GetMainSourceIndex(CQBAction* action, int32_t* flag) override;
  HRESULT BeginBatch() override;
  HRESULT EndBatch() override;
  HRESULT BeginBulkEdit() override;
  HRESULT EndBulkEdit() override;
  float StartOffset() const { return startOffset_; }
  // The selected action (source, effect, sound or link), or null.
  CQBAction* SelectedAction() const;
  int32_t BatchDepth() const { return batchDepth_; }

  // Settings reactions (the change callback of the Controller, Application
  // and Performance groups).
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  // Start-up helpers and internal operations other parts call.
  void SetFolders(QBControllerFolders folders) { folders_ = std::move(folders); }
  // Binds the settings groups and members to the application settings (the
  // defaults written where keys are missing) and listens to them; Initialize
  // does this first. The caller keeps its reference.
  HRESULT BindSettingsSet(IQBPropertySet* settings);
  void SetReady(bool ready);
  bool IsReady() const { return previewReady_; }
  int32_t ShowMessage(UINT textId, UINT captionId, UINT flags);
  HRESULT LoadImageDefinitions();
  HRESULT CreateBuiltInContents();
  HRESULT RestartInputPreview(int32_t index);
  HRESULT StopLayers(bool layer0, bool layer1, bool layer2, bool layer3, bool stopRendering);
  void SetLoadedContent(CQBContent* content);
  void SetPendingContent(CQBContent* content) override;
  CQBContent* LoadedContent() const { return loadedContent_; }
  CQBContent* PendingContent() const { return pendingContent_; }
  void ApplySecondMonitorOutput();
  void CheckSecondMonitorAdapter() override;
  HRESULT ApplyVideoSafeZoom();
  // The current show: replaced by a new one (the controller owns it), the
  // view told; null closes it.
  void ReplaceShow(std::unique_ptr<CQBShow> show);
  CQBShow* Show() const { return show_.get(); }
  // Shows the engine's start-up errors and carries out the draw thread's
  // requests to the window layer; the view calls it on frame ticks.
  void ProcessEngineRequests();
  CQBAvsMgr* EngineManager() const { return avsMgr_.get(); }
  IQBTavUIMgr* View() const { return ui_; }
  HWND ViewWindowHandle() const { return viewWindow_; }
  HWND OutputWindowHandle() const { return outputWindow_; }
  CQBContent* BuiltIn(int32_t index) const { return builtIn_[static_cast<size_t>(index)]; }
  int32_t LookAhead() const { return lookAhead_; }
  int32_t HalfTileHeight() const { return halfTileHeight_; }
  IQBPropertySet* Group(int32_t index) const { return groups_[static_cast<size_t>(index)]; }
  int32_t ShowKey() const { return showKey_; }
  int32_t FrameRateSetting() const { return framerate_; }
  // The harness hook of the engine: the draw thread holds the ready signal.
  void SetEngineReadyDelayMs(uint32_t ms) { readyDelayMs_ = ms; }
  // Where messages 1124 and 1125 go when that is not the window the engine
  // presents into (a view that shows the frames in a child); set before
  // Initialize.
  void SetMessageWindow(HWND window) { messageWindow_ = window; }

  // IQBAvsHost.
  int32_t RenderFramerate() override { return renderFramerate_; }
  bool EnableHiResPrev() override { return enableHiResPrev_ != 0; }
  bool EnableVSync() override { return enableVSync_ != 0; }
  int32_t EnableSWVertexProcessing() override { return enableSWVertexProcessing_; }
  void SetEnableSWVertexProcessing(int32_t value) override { enableSWVertexProcessing_ = value; }
  QBSecondMonOutput SecondMonOutput() override { return secondMonOutput_.Value(); }
  bool ShowAudioClipLight() override { return showAudioClipLight_ != 0; }
  int32_t AudioOutputId() override;
  HWND OutputWindow() override;
  HWND ViewWindow() override { return messageWindow_ ? messageWindow_ : viewWindow_; }
  std::u16string ContentFolder() override { return folders_.content; }
  int64_t ShowStartTime() override;
  // IQBAvsHost: pending content and live streaming (ControllerAudio.cpp).
  bool HasPendingContent() override { return pendingContent_ != nullptr; }
  IQBLiveStreaming* LiveStreamer() override { return liveStreamer_; }
  bool EnableLiveStreaming() override { return enableLiveStreaming_ != 0; }
  int32_t LiveStreamingOn() override { return liveStreamingOn_; }
  void UnmuteInputOutputs() override;

  // IQBShowHost.
  std::u16string ApplicationFolder() override { return folders_.bin; }
  std::u16string ShowFilesFolder() override;
  CQBContent* GetActiveCamera(int32_t index) override;
  void MarkShowModified() override;
  double ShowFrameRate() override { return framerate_ > 0 ? framerate_ : 30.0; }
  double EngineFrameRate() override;
  float PauseSetting() override { return pause_; }
  // The view's LookupEffectName; E_FAIL without a view.
  HRESULT LookupEffectName(const std::u16string& key, std::u16string* text) override;
  void ForgetContent(CQBContent* content) override;
  // Through the thumbnail cache (HostPlaceholders.h); E_NOTIMPL without one.
  HRESULT GetStockThumbnail(int32_t index, ImageBuffer* out) override;
  HRESULT RequestIcon(const std::u16string& path, double seconds, ImageBuffer* out) override;
  // Deleted actions and effects, and the show's clearing for a new show (ControllerShowClear.cpp).
  void ForgetAction(CQBAction* action) override;
  void ForgetEffect(CQBEffect* effect) override;
  // Before the show deletes its actions and backgrounds: the director's
  // pending action, the running effect and its action, the current action
  // and every listed effect of the show are let go, then the show clears.
  void ClearShowForNewShow();
  // The advance amount the show takes from the view (ControllerProducer.cpp).
  float TeleprompterLineHeight() override;
  void TakeAdvanceAmount(int32_t amount) override { SetAdvanceAmount(amount); }
  IQBShowEngine* Engine() override { return avsMgr_ ? avsMgr_->ShowEngine() : nullptr; }
  bool FreezeBackgrounds() override { return freezeBackgrounds_ != 0; }
  bool UseHalfResImages() override { return useHalfResImages_ != 0; }
  bool EnableMipMap() override { return enableMipMap_ != 0; }
  // What effects fall back on while they start their sources (ControllerEffectSources.cpp).
  CQBShow* CurrentShow() override { return show_.get(); }
  CQBContent* BlackPicture() override;
  CQBContent* MissingInputPicture() override;
  // The running effect's sources start again from a stop of every layer (ControllerPreview.cpp).
  HRESULT RestartRunningContent();
  void RestartPreviewOf(int32_t input) override;
  void StopForSourceChange() override;
  void StopForBackgroundChange() override;
  // The show's scroll speed and teleprompter font changes (ControllerShowChanges.cpp).
  void TakeScrollSpeed(int32_t speed) override;
  void TakeTeleprompterFont(int32_t height, int32_t flags, int32_t useCustom, const std::u16string& name) override;
  // The show's script goes to the view's teleprompter (an empty one: the
  // default script text), and back (ControllerTeleprompter.cpp).
  void SetTeleprompterText(const std::u16string& text, int32_t fontHeight, const std::u16string& fontName,
                           int32_t fontFlags) override;
  std::u16string GetTeleprompterText() override;
  // The user edited the teleprompter's script: the show keeps the text and is modified.
  void OnScriptEdited(std::u16string_view text);
  bool FreezeVScreen() override;
  // A show input's default content (ControllerDefaultInputs.cpp).
  CQBContent* CreateDefaultInputContent() override;

  void SelectBrokenAction(CQBAction* action) override;
  HRESULT ShiftTeleprompterActions(CQBAction* action, float dy) override {
    return ui_ ? ui_->ShiftTeleprompterActions(action, dy) : E_NOTIMPL;
  }
  bool GetLookAhead(int32_t* out) override {
    *out = lookAhead_;
    return true;
  }

  // Inputs, preview, selection and monitor windows (ControllerInputs.cpp,
  // ControllerPreview.cpp, MonitorWindows.cpp).
  HRESULT CreateInputControl();
  void DeleteInputControl();
  CQBInputCtrl* InputControl() const override { return inputCtrl_.get(); }
  int32_t GetCurrentInput() override;
  int32_t GetCurrentAudioInput();
  CQBContent* GetShowInput(int32_t index);
  CQBContent* GetLiveMic(int32_t index) override;
  CQBContent* GetActiveMic(int32_t index) override;
  // The input number a camera file name gives ("Camera3.png" 2, "Camera.png" 0); -1 when it gives none.
  static int32_t CameraIndexFromFileName(const std::u16string& path);
  HRESULT StartInputs();
  HRESULT StopInputs(bool restart);
  HRESULT CalibrateInput(int32_t index);
  HRESULT SetInputsMuted(int32_t muted);
  HRESULT FindInputNeedingCalibration(bool* found, int32_t* index);
  HRESULT EnterInputSetup(int32_t index);
  HRESULT LeaveInputSetup();
  bool InInputSetup() const { return inputSetup_; }
  IQBPropertySet* GetCurrentCameraSet();
  IQBPropertySet* GetMicSet(int32_t index);
  // The keying wizard's background on an input (outside 0-2: the current
  // one), its own content kept the first time; RestoreInputContent puts the
  // kept content back on that input. Both restart its preview and answer 0.
  HRESULT ShowKeyerBackground(int32_t index);
  HRESULT RestoreInputContent();
  // The thumbnail of the current input's content (not owned), or null.
  const ImageBuffer* GetShowInputThumbnail();
  void ResetPreview();
  void ShowContentLoadError(CQBContent* content);
  int64_t ScriptOffsetToTime(float offset);
  float TimeToScriptOffset(int64_t time);
  HRESULT CreateInputMonitors(HWND parent0, HWND parent1, HWND parent2);
  HRESULT AttachInputMonitors(int32_t* mask);
  HRESULT DetachInputMonitors();
  CQBAvsMonitorWnd* Monitor(int32_t input) const;
  CQBContentCam* MonitorCamera(int32_t input) const;
  bool MonitorsAttached() const { return monitorsAttached_; }
  HRESULT StopPendingContent();
  HRESULT ScrubAction(CQBAction* action, float fraction);
  HRESULT GetGapToNextAction(CQBAction* action, double* out) override;
  HRESULT StopPreview() override;
  HRESULT SetPreviewPositionAudio(CQBAction* action, int64_t time);
  HRESULT UpdatePendingThumbnail(CQBAction* action);
  HRESULT GoToAction(CQBAction* action);
  IQBPropertySet* GetShowInputSet();
  HRESULT GetMicAudioObject(IUnknown** out);
  HRESULT GetMicSourceObject(IUnknown** out);
  HRESULT SetAudioDeviceOption(uint32_t value);
  // "ActType" of the show's current action: 5 without one, 0 without a show.
  int32_t GetCurrentActionType();
  // Every action reset (with their effects: the pauses dropped and the times recalculated).
  void ResetAllActions(bool resetEffects);
  // A capture of the next frame as the show's icon (kind 1), or the user's icon data (other kinds).
  HRESULT RequestShowIcon(int32_t kind) override;
  // The view's answer to message 1125: the show takes the icon and is modified.
  HRESULT ApplyShowIcon();
  int32_t KeyerVersion() override { return keyerVersion_; }
  bool UseHalfResDVPreview() override { return useHalfResDVPreview_ != 0; }
  int32_t IsContentPending() { return pendingContent_ ? 1 : 0; }
  int32_t SelectedIndex() const { return selectedIndex_; }
  int32_t SelectionKind() const { return selectionKind_; }
  // The script position the preview stands at (what ScrubAction last set), and the fraction it used.
  float PreviewScriptPosition() const { return previewPosition_; }
  double LastScrubFraction() const { return lastScrubFraction_; }
  // Producing: projects, exports, publishing and live streaming (slots
  // 9, 35-40, 44-47, 49, 53-55, 70 and the engine manager's publishing host).
  CQBProducer* Producer();
  HRESULT OpenRecentProject(int32_t index);
  HRESULT OpenShow(const std::u16string& path);
  HRESULT NewShow(int32_t kind);
  HRESULT OpenQuickSetupShow();
  UINT_PTR QuickSetupTimer() const { return quickSetupTimer_; }
  // "KeyerVersion" as an opened show sets it.
  void SetKeyerVersionSetting(int32_t version) { keyerVersion_ = version; }
  HRESULT CloseShow(int32_t revertOnNo, int32_t unmodifiedToo);
  // The show saved as "<Path><Filename>.tsh" under the wait cursor; a given
  // path (folder, name and extension) first becomes the show's.
  HRESULT SaveShow(const WCHAR* path);
  // The show takes the name as its file name and its media folder follows in
  // the same folder; nothing is saved. E_NOTIMPL (callers ignore it), or
  // E_INVALIDARG for a name that would leave the folder ("/", "\", "..",
  // control characters, over 255 UTF-8 bytes), which changes nothing.
  HRESULT SaveShowAs(const std::u16string& name);
  // The show file's path; empty without a show.
  std::u16string GetShowFilePath() const;
  HRESULT ExportProject(const std::u16string& path, int32_t flags, IQBTavCtrl_ExportNotification* notification);
  HRESULT ExportProjectAlt(const std::u16string& path, int32_t flags, QBExportSizes* sizes);
  HRESULT EndExport();
  HRESULT StartPublishing();
  void GoIdle();
  void SetDirectorMode(int32_t mode) {
    directorMode_ = mode;
    if (director_) director_->SetMode(mode);
  }
  void SetShowKey(int32_t key) { showKey_ = key; }
  // Set while a new show is built from the show wizard's answers: contents
  // made then take the wizard's media paths and title lines.
  bool IsWizardShow() const { return wizardShow_; }
  void SetWizardShow(bool on) { wizardShow_ = on; }
  IQBPropertySet* WizardShowSettings() override { return wizardShow_ ? groups_[kShowWizard] : nullptr; }
  int32_t CurrentActionType() override { return GetCurrentActionType(); }
  // Set while the show wizard runs (its previews play into the wizard's window).
  void SetWizardPreview(bool on) { wizardPreview_ = on; }
  bool ShowAdvancedActionWindow() const { return showAdvActionWnd_ != 0; }
  bool LiveStreamingEnabled() const { return enableLiveStreaming_ != 0; }
  std::u16string ProjectsFolder() const { return folders_.projects; }
  HRESULT PrepareLiveStreaming();
  IQBPropertySet* GetLiveStreamerSet();
  HRESULT CreateLiveStreamer(IQBLiveStreaming** out);
  IQBLiveStreaming* GetLiveStreamer() { return liveStreamer_; }
  IQBPropertySet* LiveStreamingSettings() const { return liveSettings_; }
  HRESULT LoadLiveStreamingSettings(const WCHAR* settingsFile, const WCHAR* profileFile);
  HRESULT SaveLiveStreamingSettings(const WCHAR* file);
  HRESULT ApplyLiveStreamingProfile();
  HRESULT ConnectLiveStreaming();
  int32_t DirectorMode() override { return director_ ? director_->Mode() : directorMode_; }
  CQBShow* PublishedShow() override { return show_.get(); }
  IQBTavUIMgr* PublishingView() override { return ui_; }
  void DirectorBeginPublishing(CQBAvsMgr* manager) override;
  void DirectorStopByMode() override;
  HRESULT DirectorStepResult() override;
  void PrepareSecondPass() override;
  void AfterPublishing() override;

  // Built-in contents, in their order of creation.
  enum BuiltInContent : int32_t {
    kBlack, kWatermark, kSourceA, kSourceB, kDefaultInput, kCountdown, kTestClip, kVanity, kMissingInput,
    kNoThumbnail, kKeyerBackground, kBuiltInCount
  };
  // Settings groups, in their order.
  enum SettingsGroup : int32_t {
    kRoot, kController, kApplication, kDevices, kQuickSetupShow, kShowGroup, kShowWizard, kPerformance, kSysConfig,
    kTimeline, kGroupCount
  };


  // Performance: the director, the notification window of the UI thread and
  // the controller steps a performance runs (operations 51, 56, 58, 61-64,
  // 67-69, 72, 142, 143 and their internal steps).
  CQBDirector* Director() const { return director_.get(); }
  QBNotificationWindow* NotificationWindow() { return &notificationWindow_; }
  HRESULT DiscardTakes(int32_t unused);
  HRESULT StopPerformance();
  HRESULT OnFrameTick();
  // The first running overlay effect (Flags bit 2) and the last running
  // effect, each asked to finish without waiting (slots 59 and 60).
  HRESULT FinishOverlayEffect();
  HRESULT FinishLastEffect();
  HRESULT SeekScript(float x);
  HRESULT AdvanceToNextAction();
  HRESULT AdvanceByAmount();
  HRESULT TogglePause();
  HRESULT StartRehearsal();
  HRESULT StartRecording();
  HRESULT StartReview();
  HRESULT StopShow();
  // The show's times recalculated and the director's seek marks reset (slot 77).
  HRESULT RebuildTimeline();
  // The editor's command state refreshed (slot 81).
  HRESULT UpdateTransportButtons();
  bool InBatch() const { return batchDepth_ > 0; }
  void AddPause(int64_t amount, bool record);
  void FinishCurrentAction(bool resetPreview, bool refreshCommands);
  void SetCurrentAction(CQBAction* action);
  void SetRunningEffect(CQBEffect* effect);
  void SetRunningEffectAction(CQBAction* action) { runningEffectAction_ = action; }
  CQBEffect* RunningEffect() const { return runningEffect_; }
  CQBAction* CurrentAction() const { return currentAction_; }
  CQBEffect* PositionedEffect() const { return positionedEffect_; }
  void SetPositionedEffect(CQBEffect* effect) { positionedEffect_ = effect; }
  bool IsFinishingAction() const { return finishing_; }
  // The black content on layer 1, object slot 1.
  void ShowBlack();
  bool EnableScrubbing() const { return enableScrubbing_ != 0; }
  bool ShowCountdownOn() const { return showCountdown_ != 0; }
  bool PreloadVideosOn() const { return preloadVideos_ != 0; }
  bool ShowRecLightOn() const { return showRecLight_ != 0; }
  bool ShowAudioClipLightOn() const { return showAudioClipLight_ != 0; }
  bool VanityOn() const { return vanityFlag_ != 0; }
  bool ShowSafeAreaOn() const { return showSafeArea_ != 0; }
  bool ZoomToVideoSafeOn() const { return zoomToVideoSafe_ != 0; }
  bool EnableKeyingAlwaysOn() const { return enableKeyingAlways_ != 0; }
  int32_t AdvAmt() const { return advAmt_; }
  bool DirectorVanityShown() override;
  void DirectorStep(int64_t renderTime, bool noRunningEffects) override;
  bool DirectorPassDue() override;
  void OnEffectCompleted(CQBEffect* effect) override;
  void PauseShow() override;

  // Engine reset (ControllerEngineReset.cpp, operation 17).
  HRESULT ResetEngine();
 private:
  void BindSettings(IQBPropertySet* settings);
  void UnbindSettings();
  HRESULT ShowEngineTimeout();
  void ShowEngineError(const QBEngineError& error);
  void ListenToGroups(bool on);

  std::u16string Text(UINT id) const;

  IQBTavUIMgr* ui_ = nullptr;
  HWND viewWindow_ = nullptr;
  HWND ownerWindow_ = nullptr;
  HWND messageWindow_ = nullptr;  // null: the view window
  HWND outputWindow_ = nullptr;
  HWND wizardPreviewWindow_ = nullptr;
  HCURSOR savedCursor_ = nullptr;
  HMODULE resourceModule_ = nullptr;
  QBControllerFolders folders_;
  int32_t lookAhead_ = 20;
  int32_t halfTileHeight_ = 50;
  float scriptEnd_ = 0;
  bool previewReady_ = false;
  bool wizardPreview_ = false;
  bool wizardShow_ = false;
  bool listening_ = false;
  bool quietChange_ = false;
  uint32_t readyDelayMs_ = 0;
  HANDLE readyEvent_ = nullptr;
  CRITICAL_SECTION finishLock_;
  bool finishLockReady_ = false;
  HANDLE mutex_ = nullptr;
  IUnknown* iconCache_ = nullptr;
  IQBImageIOManager* imageIO_ = nullptr;
  IQBVDF* vdf_ = nullptr;
  std::unique_ptr<CQBAvsMgr> avsMgr_;
  std::unique_ptr<CQBShow> show_;
  std::array<CQBContent*, kBuiltInCount> builtIn_{};
  CQBContent* loadedContent_ = nullptr;
  CQBContent* pendingContent_ = nullptr;
  std::array<IQBPropertySet*, kGroupCount> groups_{};

  // Inputs, preview, selection and monitor windows.
  friend class QBControllerInputSite;
  void EndPreview(bool resetPreview);
  // The selection of an action's sound or link tile (kind 3 or 4); false without action or show.
  bool SelectTile(CQBAction* action, int32_t kind);
  // The box for an action whose source `missing` cannot play (text `textId` formatted with the name).
  void ShowMissingSource(const std::u16string& missing, UINT textId, HWND owner);
  std::unique_ptr<IQBInputSite> inputSite_;
  std::unique_ptr<CQBInputCtrl> inputCtrl_;
  std::array<std::unique_ptr<IQBShowHost>, CQBInputCtrl::kInputs> monitorHosts_;
  std::array<std::unique_ptr<CQBAvsMonitorWnd>, CQBInputCtrl::kInputs> monitors_;
  std::array<HWND, CQBInputCtrl::kInputs> monitorWindows_{};
  std::array<CQBContentCam*, CQBInputCtrl::kInputs> monitorCameras_{};
  bool monitorsAttached_ = false;
  bool inputSetup_ = false;
  int32_t inputPictureIndex_ = 0;
  std::array<CQBContent*, CQBInputCtrl::kInputs> savedInputPictures_{};
  bool stillPreview_ = false;
  int32_t selectedIndex_ = -1;
  int32_t selectionKind_ = 0;
  int32_t previewLayer_ = 0;
  int32_t previewSlot_ = 0;
  CQBEffect* positionedEffect_ = nullptr;
  float previewPosition_ = 0;
  int32_t showIconKind_ = 0;
  double lastScrubFraction_ = 0;
  // Producing.
  void ReleaseProducing();
  std::unique_ptr<CQBProducer> producer_;
  // The quick-setup show's recording timer: a thread timer of the UI thread
  // on the clock seam, armed once the show opened; 0 when none.
  static constexpr UINT kQuickSetupRecordMs = 3000;
  static void OnQuickSetupTimer(HWND, UINT, UINT_PTR id, DWORD);
  void KillQuickSetupTimer();
  UINT_PTR quickSetupTimer_ = 0;
  int32_t directorMode_ = kDirectorIdle;
  IQBPropertySet* liveSettings_ = nullptr;
  IQBLiveStreaming* liveStreamer_ = nullptr;

  Property<QBSecondMonOutput, QBAtom, QBATOM_DATA> secondMonOutput_;
  Property<int32_t> showAudioClipLight_, showCountdown_, freezeBackgrounds_, useHalfResImages_, useHalfResDVPreview_,
      manualStopPreview_, framerate_, renderFramerate_, enableMipMap_, enableSwitcher_, enableLiveStreaming_,
      liveStreamingOn_, freezeVScreen_, advAmt_;
  Property<float> pause_;
  Property<int32_t> enableVSync_, enableSWVertexProcessing_, enableHiResPrev_, preloadVideos_, fontHeight_;
  Property<std::u16string> fontName_;
  Property<int32_t> fontFlags_, fontUseCustom_, showRecLight_, showSafeArea_, enableKeyingAlways_, vanityFlag_,
      zoomToVideoSafe_, uiSmoothScroll_;
  Property<std::u16string> defaultEffect_;
  Property<int32_t> enableScrubbing_, showAdvActionWnd_, showKey_, keyerVersion_, snap_, ripple_;
  Property<float> snapDistance_, defaultStillLength_;

  // Performance state.
  HRESULT EndPreviewForPerformance();
  void RememberScrubbedInput();
  HRESULT CheckRecordingPreconditions();
  bool EndMarkBeforeStart();
  void CreatePerformanceParts();
  void DestroyPerformanceParts();
  std::unique_ptr<CQBDirector> director_;
  QBNotificationWindow notificationWindow_;
  CQBAction* currentAction_ = nullptr;
  CQBEffect* runningEffect_ = nullptr;
  CQBAction* runningEffectAction_ = nullptr;
  bool finishing_ = false;
  // Teleprompter state.
  float startOffset_ = 0;
  CQBAction* startMark_ = nullptr;
  CQBAction* endMark_ = nullptr;
  // The draw thread opens a publication's batch while the UI thread may open others.
  std::atomic<int32_t> batchDepth_{0};
  int32_t bulkDepth_ = 0;

  // Drops, file opening, snapping and action-list edits, through the show
  // editor the controller hosts (ControllerEditorHost.cpp, ControllerDrops.cpp,
  // ControllerEdits.cpp).
 public:
  struct EditDeleter {
    void operator()(CQBEditor* p) const;
    void operator()(IQBEditorHost* p) const;
    void operator()(CQBContent* p) const;
    void operator()(CQBEffect* p) const;
    void operator()(CQBAction* p) const;
  };
  // The show editor over the controller (made on first use).
  CQBEditor* Editor();
  IQBEditorHost* EditorHost();
  // The content factory: type 0 reads "ContentType%i" of the set; a sync-media
  // item (24) goes to outSyncMedia. Always 0; nothing built leaves the outputs null.
  HRESULT CreateContent(IQBPropertySet* set, int32_t type, CQBContent** out, CQBContentSyncMedia** outSyncMedia);
  HRESULT OpenFile(const std::u16string& path);
  HRESULT OpenFileWithPreviewWindow(const std::u16string& path, HWND window);
  HRESULT LoadSnapSource(const std::u16string* path);
  HRESULT SnapTime(int64_t time, int32_t kind, int32_t track, int32_t* outTrack, int32_t* outTab, int64_t* outTime,
                   int32_t* outSnapped, CQBAction** outAction);
  HRESULT ResetSnap();
  HRESULT SnapToActions(int64_t time, int32_t kind, int32_t track, int32_t* outSnapped, CQBAction** outAction,
                        int64_t* outTime);
  HRESULT CopyAction(CQBAction* action, int32_t unused, float targetOffset, int32_t unused2);
  HRESULT CopyAction(IQBPropertySet* set, int32_t unused, float targetOffset, int32_t unused2) override;
  // The main content's answer; 0 without action, effect or content.
  int32_t GetActionContentValue(CQBAction* action) override;
  HRESULT ClearAllItems() override;
  HRESULT RefreshShowTimes();
  HRESULT ClearActionAudio(CQBAction* action) override;
  HRESULT RemoveActionLink(CQBAction* action) override;
  HRESULT AddAllTimeMarkers() override;
  HRESULT ClearTimeMarkerFlags();
  HRESULT DeleteAllTimeMarkers() override;
  HRESULT BeginMoveAction(CQBAction* action, float offset);
  HRESULT EndMoveAction(CQBAction* action, float offset);
  // 0 ordinary, 1 and 2 the special drop positions of the last drop.
  int32_t DropKind() const { return dropKind_; }
  int32_t SnapType() const { return snapType_; }
  bool InBulkEditMode() const { return bulkDepth_ != 0; }
  void SetModal(bool on) { modal_ = on; }
  // Stand-alone actions of files looked at and removing an action's media (ControllerActionPreviews.cpp).
  HRESULT PreviewFileAction(const std::u16string& path);
  HRESULT RemoveActionMedia(CQBAction* action) override;
  HRESULT PreviewEffectOfAction(CQBAction* action);
  CQBAction* OpenedAction() const { return openedAction_.get(); }

 private:
  friend class QBControllerEditorHost;
  void DropEdits();
  void AttachWebLinks(CQBAction* action, float offset);
  int32_t EffectFXIdOfFile(const std::u16string& path);
  HRESULT OpenDocument(const std::u16string& path);
  HRESULT OpenEffectFile(const std::u16string& path);
  // The opened action takes the place of the last one, which leaves the preview and the engine.
  void KeepOpenedAction(std::unique_ptr<CQBAction> action);
  void DiscardOpenedAction();
  void MoveWithRipple(CQBAction* action, float offset);
  std::unique_ptr<IQBEditorHost, EditDeleter> editorHost_;
  std::unique_ptr<CQBEditor, EditDeleter> editor_;
  std::unique_ptr<CQBContent, EditDeleter> snapContent_;
  std::unique_ptr<CQBEffect, EditDeleter> snapEffect_;
  // The stand-alone action of a media file opened for a look.
  std::unique_ptr<CQBAction, EditDeleter> openedAction_;
  int32_t snapType_ = -1;
  std::u16string snapPath_;
  int32_t dropKind_ = 0;
  float moveAnchor_ = 0;
  bool moveOpen_ = false;
  bool modal_ = false;
  int32_t defaultEffectRequest_ = 0;
};

// The one controller of the process (null before it is made and after its teardown).
CQBTavCtrl* GetController();
// The view of the controller (null until Initialize).
IQBTavUIMgr* GetControllerView();
// The class factory, registered once in the class registry.
HRESULT RegisterControllerFactory();
// The quick-setup flag the shell sets for "-brz".
void SetQuickSetupMode(bool on);
bool IsQuickSetupMode();
