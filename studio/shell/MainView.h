// CTavishView, the main view: the frame's client dialog (template 12007)
// with the preview in its monitor frame, the five transport buttons, the
// tab control over eleven page frames, the teleprompter over the file
// browser in a splitter, and the coach pane. It creates the controller in
// its dialog initialisation and is the controller's IQBTavUIMgr.
//
// Lifecycle: one per process (CTavishView::Instance while it exists),
// constructed by the frame, created as the frame's child inside its
// WM_CREATE. A failed initialisation leaves InitFailed() set and the window
// destroyed, so the frame's creation fails and the program unwinds. The
// frame calls Teardown on its WM_DESTROY; the destructor saves the
// application settings and releases the controller. Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/ui/DeviceNotification.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/ShellDrop.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/WindowLib.h"
#include "studio/control/Controller.h"
#include "studio/engine/QBDShowDevMgr.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/prompter/TeleprompterWindow.h"
#include "studio/prompter/ZebEditorView.h"
#include "studio/shell/RecentProjects.h"
#include "studio/shell/SettingsDialogs.h"
#include "studio/shell/TabFrame.h"
#include "studio/shell/ViewLayout.h"

namespace Gdiplus {
class Bitmap;
}

namespace shell {

enum ViewControlId : int {
  kIdcPreview = 12127, kIdcRehearse = 12126, kIdcRecord = 12125, kIdcReview = 12130, kIdcPublish = 12132,
  kIdcStop = 12192, kIdcArea = 12140, kIdcTabs = 12124
};
constexpr UINT kMsgApplyShowRefresh = 1125;
constexpr UINT_PTR kEventTimer = 1001;
constexpr UINT_PTR kDeviceRestartTimer = 1002;
constexpr UINT kDeviceRestartDelayMs = 2000;

class CMyStaticSplitter : public CSplitterWindowImpl<CMyStaticSplitter, false> {
 public:
  static LPCWSTR GetWndClassName() { return u"QBStaticSplitter"; }
};

// What the view shows now, for probes and tests.
struct ViewState {
  bool editing = true;
  bool showMode = false;
  bool performing = false;
  bool reviewing = false;
  bool fullScreen = false;
  int32_t tab = 0;
  int32_t page = 0;
  int32_t actionPage = 2;
  int32_t setupPage = 9;
};

class CTavishView final : public CDialogImpl<CTavishView>,
                          public IQBTavUIMgr,
                          public IZebEditorView,
                          public CMessageFilter,
                          public IQBMediaPubStyle,
                          public CIdleHandler {
 public:
  enum { IDD = 12007 };

  CTavishView();
  ~CTavishView();
  static CTavishView* Instance();

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnIdle() override { return FALSE; }

  // IUnknown: the view's own count; the frame owns the object.
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // IQBTavUIMgr (MainViewCallbacks.cpp).
  HRESULT EnterShowMode() override;
  HRESULT LeaveShowMode() override;
  HRESULT SetTeleprompterPosition(float y) override;
  HRESULT ScrollTeleprompterBy(float dy) override;
  HRESULT SetRunState(int32_t running) override;
  HRESULT Reserved8(int32_t) override;
  HRESULT SetClockTime(double seconds) override;
  HRESULT ShowEffectPage(void* object, int32_t value) override;
  HRESULT ShowAudioPage(void* object) override;
  HRESULT ShowContentPage(void* object, int32_t kind, int32_t trimMode) override;
  HRESULT SetShow(IQBPropertySet* set) override;
  HRESULT RunShowWizard(IQBPropertySet* set) override;
  // IQBMediaPubStyle.
  HRESULT StyleSettings(IQBPropertySet* settings) override;
  HRESULT RunStyleWizard(IQBPropertySet* settings, HWND parent) override;
  HRESULT GetFrameWindow(HWND* window) override;
  HRESULT GetPreviewWindow(HWND* window) override;
  HRESULT ConfirmShowTitleEdit() override;
  HRESULT SetTeleprompterText(const WCHAR* text, int32_t height, const WCHAR* face, int32_t flags) override;
  HRESULT SetTeleprompterHtmlText(const WCHAR* html, int32_t height, const WCHAR* face, int32_t flags) override;
  HRESULT GetTeleprompterText(const WCHAR** text, int32_t* length) override;
  HRESULT ExportTeleprompterLines(IQBPropertySet* set) override;
  HRESULT EnableTransport(bool rehearse, bool record, bool review, bool publish, bool stop) override;
  HRESULT GetTeleprompterScrollRange(float* range) override;
  HRESULT UpdateWindows() override;
  HRESULT NotifyCurrentPage9() override;
  HRESULT NotifyCurrentPage10() override;
  HRESULT RegisterDeviceNotification() override;
  HRESULT UnregisterDeviceNotification() override;
  HRESULT ShowBusyWindow(const WCHAR* text) override;
  HRESULT HideBusyWindow() override;
  HRESULT ShowProjectTypeDialog() override;
  HRESULT RefreshDeviceTabs() override;
  int32_t ShowHtmlMessageBox(const WCHAR* resource, int32_t button0, int32_t button1, int32_t button2) override;
  HRESULT AddRecentProject(const WCHAR* path) override;
  HRESULT CreateShortcuts(void* paths) override;
  HRESULT PassStringList(IQBTavUIMgr* target, const WCHAR* path) override;
  HRESULT ToggleTeleprompterSuspend() override;
  bool IsDVCameraSelected() override;
  bool WasCtrlDownAtStart() override;
  bool WasShiftDownAtStart() override;
  HRESULT AddTeleprompterAction(CQBAction* action, int32_t atCaret) override;
  HRESULT UpdateTeleprompterAction(CQBAction* action) override;
  HRESULT ShiftTeleprompterActions(CQBAction* action, float dy) override;
  HRESULT InsertTeleprompterSpace(int32_t characterIndex, float height) override;
  HRESULT RemoveAllTeleprompterActions(int32_t tellController) override;
  HRESULT RemoveTeleprompterAction(CQBAction* action) override;
  float GetTeleprompterPosition() override;
  int32_t GetTeleprompterTopMargin() override;
  HRESULT GetTileSize(SIZE* size) override;
  int32_t SelectTeleprompterAction(CQBAction* action) override;
  int32_t ActivateActionEffect(CQBAction* action) override;
  int32_t ActivateActionContent(CQBAction* action) override;
  int32_t DeactivateActions(int32_t value) override;
  HRESULT EnableFrameWindow(bool enable) override;
  float GetTeleprompterLineHeight() override;
  HRESULT LookupEffectName(const WCHAR* key, WCHAR* buffer, int32_t* size) override;
  HRESULT Reserved57(void*) override;
  HRESULT BeginTeleprompterUpdate() override;
  HRESULT EndTeleprompterUpdate() override;
  HRESULT Reserved60(void*) override;
  HRESULT RefreshVfxTab() override;

  // Frame and start-up.
  void SetFrame(HWND frame) { frame_ = frame; }
  bool InitFailed() const { return initFailed_; }
  void SelectMainTab(int32_t tab);
  // The view's modal state (the DV capture dialog over the file page): its
  // tab control keeps the current page.
  void SetModalState(bool modal) { modal_ = modal; }
  bool InModalState() const { return modal_; }
  void ShowSetupPage(int32_t page);
  void OnFirstShow();
  void Teardown();
  void ToggleCoachPane();
  void ToggleAdvancedActionWindow();
  bool IsFullScreenOutput() const { return fullScreenOutput_; }
  HRESULT GetStateWord() const { return lastTransport_; }
  CQBTavCtrl* Controller() const { return controller_; }
  // The view's commands (MainViewCommands.cpp); the command's result.
  HRESULT OnCommand(UINT id);

  // What the pages call on the view (MainViewCallbacks.cpp).
  // The show action of the teleprompter's selected tile (no reference), or null.
  CQBAction* GetSelectedActionObject();
  // Takes the path off the recent-projects list; S_FALSE when it was not listed.
  HRESULT RemoveRecentProject(const std::u16string& path);
  // Re-reads "ContentType"; a change reaches the file page's radio buttons.
  void OnContentTypeChanged();
  // Repaints the preview frame (after the output moved to the second monitor).
  void RefreshClock();
  // The main window's title: the product title, " - " and the show name.
  void SetShowTitle(const std::u16string& name);
  HWND FrameWindow() const { return frame_; }
  // The frame of page N (null outside 0-10 or before the tabs are built).
  CTabWnd* PageFrame(int32_t page) const {
    return page >= 0 && page < kPageCount ? pageTable_[static_cast<size_t>(page)] : nullptr;
  }

  // IZebEditorView: the title page editor's picture, painted over the
  // preview window while it is set.
  HWND PreviewWindow() override { return GetDlgItem(kIdcPreview); }
  void SetPreviewImage(Gdiplus::Bitmap* bitmap) override;
  void ResetTeleprompterActionStates(int32_t notify, int32_t except) override;
  Gdiplus::Bitmap* PreviewImage() const { return previewImage_; }

  // Probes.
  ViewState State() const;
  HWND PreviewFrame() const { return previewFrame_; }
  HWND TeleprompterWindow() const { return teleprompter_.m_hWnd; }
  Quelbrook::CQBTPDirWnd* Teleprompter() { return &teleprompter_; }
  HWND FileBrowser() const { return browser_; }
  HWND CoachPane() const { return coach_; }
  bool SplitterBarRect(RECT* out) const;
  HWND SplitterWindow() const { return splitter_.m_hWnd; }
  FilePageBase& FilePage() { return pages_.file.File(); }
  ShowPageBase& ShowPage() { return pages_.show.Show(); }
  AudioSetupPageBase& SetupAudioPage() { return pages_.setupAud.Audio(); }
  // The run state last set by the controller (SetRunState).
  bool Running() const { return running_; }
  // Frame ticks that ran (after coalescing) since the view was made.
  int64_t FrameTicks() const { return frameTicks_; }
  // Queued frame ticks taken away by a tick that ran (coalesced ticks).
  int64_t CoalescedTicks() const { return coalescedTicks_; }
  // The transport buttons' tooltip (null window before initialisation).
  CQBTooltip* TransportTooltip() { return tooltip_.get(); }
  // The capture device manager (null before initialisation).
  QBDShowDevMgr* DeviceManager() const { return devices_.get(); }
  // Asks whether to change the video input once keying was switched on (the virtual-set page).
  HRESULT PromptVideoInputChange();

 private:
  bool OnInitDialog();
  void OnSize();
  void OnTabSelChange();
  void ShowPage(int32_t page);
  void ApplyInputSetupRule();
  void QueueTabTopics(int32_t tab);
  void QueueActionTopics(int32_t page);
  void BringActionPage(int32_t page);
  void ClearActionPage();
  void StatusLine(UINT id);
  void OnFrameTick();
  void PaintPreviewFrame(HDC dc);
  void RestoreAfterPerformance();
  void PrepareForPerformance();
  HRESULT StartCommand(UINT id);
  void OpenRecentProject(int32_t index);
  void ResetRecentProjectsMenu(const RecentProjectList& list);
  void OnDeviceArrival();
  void CreateTooltip();
  bool StartDeviceManager();
  void OnDropFiles(HDROP drop);
  HMENU FrameMenu() const;

  static CTavishView* instance_;

  // Owned parts, in construction order.
  CMyStaticSplitter splitter_;
  Quelbrook::CQBTPDirWnd teleprompter_;
  HWND browser_ = nullptr;
  std::unique_ptr<PageDialog> browserPage_;  // the file browser, when the authoring layer gives one
  HWND coach_ = nullptr;
  TabFrames pages_;
  TabCtrl tabCtrl_;
  CContainedWindow previewFrameHook_{this, 1};
  CContainedWindow previewHook_{this, 2};
  Gdiplus::Bitmap* previewImage_ = nullptr;  // not owned
  std::unique_ptr<CQBTooltip> tooltip_;

  CQBTavCtrl* controller_ = nullptr;
  std::unique_ptr<QBDShowDevMgr> devices_;
  HWND frame_ = nullptr;
  HWND previewFrame_ = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> monitorFrame_;
  std::unique_ptr<Gdiplus::Bitmap> fullscreenActive_;
  SIZE preview_{};
  RECT previewRect_{};
  HDEVNOTIFY deviceNotify_ = nullptr;
  std::array<CTabWnd*, kPageCount> pageTable_{};
  int32_t currentPage_ = 0;
  int32_t lastActionPage_ = 2;
  int32_t lastSetupPage_ = 9;
  int32_t currentTab_ = 0;
  bool modal_ = false;
  int32_t contentType_ = 1;
  int32_t savedEnableTooltips_ = 1;
  int32_t savedTop_ = -1;
  int32_t frameWidth_ = 1024;
  int32_t frameHeight_ = 768;
  HRESULT lastTransport_ = 0;
  int64_t frameTicks_ = 0;
  int64_t coalescedTicks_ = 0;
  volatile LONG refs_ = 1;
  bool editing_ = true;
  bool fullScreenOutput_ = false;
  bool performing_ = false;
  bool reviewing_ = false;
  bool teleprompterFullScreen_ = false;
  bool frameMoved_ = false;
  bool layoutReady_ = false;
  bool running_ = false;
  bool initFailed_ = false;
  bool firstShown_ = false;
  bool deviceRestartPending_ = false;
};

}  // namespace shell
