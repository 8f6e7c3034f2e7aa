/*
 * Builds the program's main view and keeps its parts in step: the preview, the tab pages, the
 * splitter with teleprompter and browser, the coach pane, the controller and the capture devices.
 * OnInitDialog makes them in order of dependence and sets layoutReady_ last; OnSize does nothing
 * before that. The current tab and page and the remembered action and setup pages are shared by
 * the methods that switch pages, and they decide whether input setup is on and which coach topics
 * appear. Teardown lets go of the show while the windows still exist, and the destructor later
 * releases the controller.
 */
#include "studio/shell/ShellText.h"
#include "studio/shell/MainView.h"

#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/Clock.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Messages.h"
#include "platform/ui/ShellDrop.h"
#include "platform/ui/TabControl.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/app/Splash.h"
#include "studio/app/SystemInfo.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/EventManager.h"
#include "studio/core/Undo.h"
#include "studio/shell/CoachTopics.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/ShellIds.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/SettingsDialogs.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/Coach.h"
#include "studio/shell/CoachPane.h"

namespace shell {
namespace {

// The position in this table is the tab number that OnTabSelChange switches on, so the order of
// the labels and those cases must change together.
constexpr UINT kTabLabels[kTabCount] = {12798, 12799, 12800, 12803, 12804};
constexpr int kTransportIds[5] = {kIdcRehearse, kIdcRecord, kIdcReview, kIdcPublish, kIdcStop};

// The rectangle is mapped as two points from screen to parent coordinates. With the parent's
// client origin at (100, 200), a child at (110, 220)-(210, 260) comes out as (10, 20)-(110, 60).
RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Gives null when the image is not in the pack. The caller owns the bitmap; the resource bytes
// belong to the loaded module and are not freed here.
Gdiplus::Bitmap* LoadPackImage(const WCHAR* name) {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = FindResourceW(pack, name, u"Images");
  if (!found) return nullptr;
  HGLOBAL data = LoadResource(pack, found);
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

// The image scaled from its source size into a bitmap of the given size.
std::unique_ptr<Gdiplus::Bitmap> ScaledImage(const WCHAR* name, int width, int height) {
  std::unique_ptr<Gdiplus::Bitmap> source(LoadPackImage(name));
  // A missing or undecodable image and an empty target size all end in null, which OnInitDialog
  // treats as a failed start.
  if (!source || source->GetLastStatus() != Gdiplus::Ok || width <= 0 || height <= 0) return nullptr;
  auto target = std::make_unique<Gdiplus::Bitmap>(width, height);
  Gdiplus::Graphics(target.get())
      .DrawImage(source.get(), Gdiplus::Rect{0, 0, width, height}, 0, 0, static_cast<int>(source->GetWidth()),
                 static_cast<int>(source->GetHeight()));
  return target;
}

}  // namespace

CTavishView* CTavishView::instance_ = nullptr;

CTavishView::CTavishView() = default;

// The order matters: the settings are saved first, and the shared controller calls are detached
// before the controller is released. controller_ is cleared before Release, so callbacks that test
// it, such as the device manager's camera query, find null instead of an object on its way out.
CTavishView::~CTavishView() {
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->settings)
    env->settings->SaveToFile(env->GetAppSettingsPath());
  GetControllerCalls().Detach();
  if (controller_) {
    CQBTavCtrl* c = controller_;
    controller_ = nullptr;
    c->Release();
  }
  devices_.reset();
  if (EVENTMGR::EventManager* events = EVENTMGR::EventManager::Instance()) {
    (void)events;
    EVENTMGR::EventManager::Destroy();
  }
  QBCOACH::ReleaseGlobalCoach();
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
  if (instance_ == this) instance_ = nullptr;
  if (GetZebEditorView() == this) SetZebEditorView(nullptr);
}

CTavishView* CTavishView::Instance() { return instance_; }

// The out pointer is cleared before the interface is checked, so a refused request leaves null.
// Both accepted ids give the same IQBTavUIMgr pointer, with a reference added.
HRESULT CTavishView::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IQBTavUIMgr) return E_NOINTERFACE;
  *object = static_cast<IQBTavUIMgr*>(this);
  AddRef();
  return S_OK;
}

ULONG CTavishView::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
// Reaching 0 deletes nothing: the frame owns the view through a unique_ptr, and the count does not
// govern its life.
ULONG CTavishView::Release() { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

void CTavishView::StatusLine(UINT id) {
  IQBPMSplash* status = GetStartupState().status;
  if (!status) return;
  const std::u16string text = LoadShellText(id), source = LoadShellText(12881);
  status->AddStatus(text.c_str(), source.c_str(), 3);
}

HMENU CTavishView::FrameMenu() const { return frame_ ? ::GetMenu(frame_) : nullptr; }

// False does not destroy the window: the WM_INITDIALOG handler notes it in initFailed_, which the
// frame reads after Create. Each early return leaves the later members unset, so code that also
// runs after a failure must test them.
bool CTavishView::OnInitDialog() {
  // 1-3.
  instance_ = this;
  editing_ = true;
  StatusLine(12882);
  {
    SettingsGroup app("Application");
    if (!ReadInt(app, "ShowCoach")) WriteInt(app, "ShowCoach", 1);
    // OnSize measures growth against these two values, so they have to stand for the frame size
    // that this first layout belongs to.
    frameWidth_ = ReadInt(app, "AppScreenWidth").value_or(1024);
    frameHeight_ = ReadInt(app, "AppScreenHeight").value_or(768);
  }
  // 4. A system without DirectX 9 cannot run the engine.
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->systemInfo && env->systemInfo->directXMajor < 9) {
    ShowHtmlMessageBox(u"Misc/DXERRHTML", 12663, -1, -1);
    return false;
  }
  // 5. The controls; the view fills the frame's client area.
  HWND preview = GetDlgItem(kIdcPreview), tabs = GetDlgItem(kIdcTabs), area = GetDlgItem(kIdcArea);
  if (!preview || !tabs || !area) return false;
  tabCtrl_.SubclassWindow(tabs);
  if (frame_) {
    RECT client{};
    ::GetClientRect(frame_, &client);
    MoveWindow(0, 0, client.right, client.bottom, FALSE);
  }
  RECT viewClient{};
  GetClientRect(&viewClient);
  // 6-9. The dialog's scale ratio, the preview and its frame, the area.
  RECT ratio{0, 0, 100, 100};
  // 100 by 100 dialog units become pixels, which shows how far the font stretches one direction
  // against the other. With 200 by 160 pixels a preview 320 wide becomes 320 * 200 / 160 = 400.
  // The lower bound of 1 keeps the division defined.
  MapDialogRect(m_hWnd, &ratio);
  const int smaller = std::max<int>(1, std::min(ratio.right, ratio.bottom));
  const RECT previewRect = ChildRect(m_hWnd, preview);
  ViewLayoutInput in;
  in.view = {viewClient.right, viewClient.bottom};
  in.tab = ChildRect(m_hWnd, tabs);
  ::GetClientRect(tabs, &in.tabClient);
  in.previewWidth = (previewRect.right - previewRect.left) * ratio.right / smaller;
  in.area = ChildRect(m_hWnd, area);
  {
    SettingsGroup app("Application");
    in.coachShown = ReadInt(app, "ShowCoach").value_or(1) != 0;
  }
  const ViewLayout layout = ComputeViewLayout(in);
  preview_ = layout.preview;
  previewFrame_ = ::CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
                                    SS_OWNERDRAW, layout.previewFrame.left, layout.previewFrame.top,
                                    layout.previewFrame.right - layout.previewFrame.left,
                                    layout.previewFrame.bottom - layout.previewFrame.top, m_hWnd, nullptr, nullptr,
                                    nullptr);
  // Messages of the frame arrive in ProcessWindowMessage under map 1 and those of the preview
  // window under map 2.
  if (previewFrame_) previewFrameHook_.SubclassWindow(previewFrame_);
  previewRect_ = layout.preview12127;
  ::SetParent(preview, m_hWnd);
  ::MoveWindow(preview, layout.preview12127.left, layout.preview12127.top, preview_.cx, preview_.cy, FALSE);
  previewHook_.SubclassWindow(preview);
  ::MoveWindow(tabs, layout.tab.left, layout.tab.top, layout.tab.right - layout.tab.left,
               layout.tab.bottom - layout.tab.top, FALSE);
  // The button group is centred on the tab control, keeping its spacing.
  RECT group{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int id : kTransportIds) {
    const RECT r = ChildRect(m_hWnd, GetDlgItem(id));
    group = {std::min(group.left, r.left), std::min(group.top, r.top), std::max(group.right, r.right),
             std::max(group.bottom, r.bottom)};
  }
  // For a tab control from 10 to 410 and buttons from 50 to 350 the shift is 10 + (400 - 300) / 2
  // - 50 = 10; the group then spans 60 to 360, with 50 free on each side. The loop below also
  // disables the buttons.
  const int shift = layout.tab.left + ((layout.tab.right - layout.tab.left) - (group.right - group.left)) / 2 -
                    group.left;
  for (int id : kTransportIds) {
    HWND button = GetDlgItem(id);
    const RECT r = ChildRect(m_hWnd, button);
    ::MoveWindow(button, r.left + shift, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    ::EnableWindow(button, FALSE);
  }
  ::MoveWindow(area, layout.area.left, layout.area.top, layout.area.right - layout.area.left,
               layout.area.bottom - layout.area.top, FALSE);
  RECT splitRect{layout.area.left, layout.area.top, layout.area.right, layout.area.bottom - 2};
  splitter_.Create(m_hWnd, &splitRect, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN);
  splitter_.m_cxyMin = 7;
  // 10. The teleprompter.
  StatusLine(12883);
  // Created at half the area's height as a start; the splitter gives it its final share once both
  // panes are set.
  teleprompter_.CreateTeleprompter(splitter_.m_hWnd, splitRect.right - splitRect.left,
                                   (splitRect.bottom - splitRect.top) / 2, WS_CHILD | WS_VISIBLE);
  // What the user types goes into the show.
  teleprompter_.SetScriptEditedHandler([this] {
    // The handler is installed before the controller is made and outlives its release, so it has
    // to test the pointer on each call.
    if (controller_) controller_->OnScriptEdited(teleprompter_.Text());
  });
  // 11. The coach pane over the bottom 120 pixels of the area.
  coach_ = QBCOACH::CreateCoachPane(m_hWnd);
  // The start goes on without a coach pane, which is why later code tests coach_ before moving or
  // showing it.
  if (coach_)
    ::MoveWindow(coach_, layout.coach.left, layout.coach.top, layout.coach.right - layout.coach.left,
                 kCoachPaneHeight, FALSE);
  // 12. The controller.
  StatusLine(12884);
  IQBTavCtrl* made = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made))) || !made)
    return false;
  // The reference obtained here is held until the destructor releases it. The cast relies on this
  // class id being served by CQBTavCtrl itself.
  controller_ = static_cast<CQBTavCtrl*>(made);
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->folders) {
    const AppFolders& f = *env->folders;
    // The folders are passed in the order 1, 3, 2, not in index order.
    controller_->SetFolders({f[1].GetString(), std::u16string(f[3].GetString()), f[2].GetString()});
  }
  // Attached before Initialize, so that calls going through the shared controller calls during
  // initialisation already find the controller.
  GetControllerCalls().Attach(controller_);
  IQBPropertySet* root = GetSettingsRoot();
  // The engine presents into the preview; its ticks come to the view.
  controller_->SetMessageWindow(m_hWnd);
  // The video-hosting callbacks (the publishing layer's, when there) go to the controller with the view.
  const auto vlog = GetSettingsDialogs().vlogCallback;
  if (FAILED(controller_->Initialize(this, root, GetDlgItem(kIdcPreview), m_hWnd, AppModule().GetResourceInstance(),
                                     static_cast<IQBMediaPubStyle*>(this), vlog ? vlog(m_hWnd) : nullptr)))
    return false;
  // 13-14.
  {
    SettingsGroup app("Application");
    contentType_ = ReadInt(app, "ContentType").value_or(1);
  }
  StatusLine(12885);
  const StartupState& start = GetStartupState();
  // Ctrl alone shows text 12886, Shift alone 12887 and both together 12888. The line stays for
  // three seconds, during which this thread is blocked. The same two flags go to the device
  // manager in the next step.
  if (start.ctrlDown || start.shiftDown) {
    StatusLine(start.ctrlDown ? (start.shiftDown ? 12888 : 12886) : 12887);
    Sleep(3000);
  }
  // 15.
  if (!StartDeviceManager()) return false;
  // 16. Performance defaults.
  {
    SettingsGroup performance("Performance");
    if (const auto init = GetSettingsDialogs().initDefaultPreset) init(performance);
  }
  // 17. The file browser.
  StatusLine(12889);
  if (BrowserFactory factory = GetBrowserFactory()) browserPage_ = factory();
  if (browserPage_) browser_ = browserPage_->Create(splitter_.m_hWnd, nullptr);
  // Without a browser page a plain dialog takes its place, so that the splitter still has a window
  // for its second pane. Its procedure accepts WM_INITDIALOG and leaves everything else to the
  // default.
  if (!browser_)
    browser_ = ::CreateDialogParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(12008), splitter_.m_hWnd,
                                    [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
  if (browser_) ::ShowWindow(browser_, SW_SHOW);
  StatusLine(12890);
  // 18. The tabs and their pages.
  pageTable_ = pages_.Pages();
  ::SendMessageW(tabs, TCM_SETPADDING, 0, MAKELPARAM(4, 10));
  for (int i = 0; i < kTabCount; ++i) {
    std::u16string label = LoadShellText(kTabLabels[i]);
    TCITEMW item{TCIF_TEXT, 0, 0, label.data(), 0, -1, 0};
    ::SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  ::SendMessageW(tabs, TCM_SETITEMSIZE, 0, MAKELPARAM(0, 24));
  if (::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) > 0) {
    RECT client{};
    ::GetClientRect(tabs, &client);
    // The pages share one rectangle inside the tab control and all start hidden; switching tabs
    // only changes which one is visible.
    const RECT pageRect = TabPageRect(client);
    for (CTabWnd* page : pageTable_) {
      page->Create(tabs, &pageRect, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
      page->ShowWindow(SW_HIDE);
    }
  }
  // Set directly because ShowPage returns at once for the page that is already current. Pages 2
  // and 9 are what the action tab and the setup tab open first.
  currentPage_ = 0;
  lastActionPage_ = 2;
  lastSetupPage_ = 9;
  currentTab_ = 0;
  pageTable_[0]->ShowWindow(SW_SHOW);
  // 19. The two images.
  monitorFrame_ = ScaledImage(u"MonitorFrame", preview_.cx + 12, preview_.cy + 12);
  // The monitor frame is 12 larger than the preview in each direction, which leaves a border of 6
  // on every side; PaintPreviewFrame therefore draws this image at (6, 6).
  fullscreenActive_ = ScaledImage(u"FullscreenActive", preview_.cx, preview_.cy);
  if (!monitorFrame_ || !fullscreenActive_) return false;
  // 20. The splitter's panes, the bar at 60 %.
  splitter_.SetSplitterPanes(teleprompter_.m_hWnd, browser_);
  RECT splitClient{};
  splitter_.GetClientRect(&splitClient);
  splitter_.SetSplitterRect(&splitClient);
  splitter_.SetSplitterPos(layout.splitterPos);
  // 21.
  if (in.coachShown && coach_) ::ShowWindow(coach_, SW_SHOW);
  {
    SettingsGroup app("Application");
    // The advanced action window is switched off at each start, whatever was stored before.
    WriteInt(app, "ShowAdvActionWnd", 0);
    savedEnableTooltips_ = ReadInt(app, "EnableTooltips").value_or(1);
  }
  // 22. The transport buttons' tooltip.
  CreateTooltip();
  // 23. The drop target and the editing state.
  DragAcceptFiles(m_hWnd, TRUE);
  LeaveShowMode();
  // 24. The menus.
  {
    SettingsGroup app("Application");
    if (HMENU bar = FrameMenu()) {
      HMENU first = ::GetSubMenu(bar, 0);
      if (first) ReplaceRecentProjectsMenu(bar, ReadRecentProjects(app));
      // Position 3 counts from zero, so the item becomes the fourth in that menu. The frame hands
      // command 13054 back to this view.
      if (HMENU output = ::GetSubMenu(bar, 5))
        ::InsertMenuW(output, 3, MF_BYPOSITION | MF_STRING, 13054, LoadShellText(13054).c_str());
    }
  }
  // 25-27.
  TAVISHUTILS::UndoRedoMgr::Get()->SetMaximum(5000);
  ::SetWindowPos(previewFrame_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(preview, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) {
    // Both registrations hold a pointer to this view and are undone in WM_DESTROY.
    loop->AddMessageFilter(this);
    loop->AddIdleHandler(this);
  }
  // About thirty times a second the timer flushes the event manager's queued events on this
  // thread.
  SetTimer(kEventTimer, 33);
  SetZebEditorView(this);
  // Set last, because from here on size changes and action topics act on all the parts made above.
  layoutReady_ = true;
  return true;
}

// The capture device manager over the Devices group, its lines in the status
// log; false when it cannot start.
bool CTavishView::StartDeviceManager() {
  AppEnvironment* env = AppEnvironment::Get();
  IQBPropertySet* group = env && env->settings ? env->settings->GetDevicesSet() : nullptr;
  if (!group) return false;
  const StartupState& start = GetStartupState();
  QBDShowDevMgr::Environment environment;
  // The controller is looked up at each call, not captured, so the query gives null once the
  // destructor has cleared it.
  environment.currentCameraContent = [this]() -> IQBPropertySet* {
    return controller_ ? controller_->GetCurrentCameraSet() : nullptr;
  };
  environment.ctrlAtStart = start.ctrlDown;
  environment.shiftAtStart = start.shiftDown;
  if (env->folders)
    environment.deviceListPath = std::u16string(env->folders->Get(AppFolders::kBin).GetString()) + u"/DeviceList.xml";
  environment.log = [](const std::u16string& line) {
    // The status log is fetched anew for each line, and lines are dropped when there is none.
    if (IQBPMSplash* status = GetStartupState().status) status->AddStatus(line.c_str(), nullptr, kStatusToLog);
  };
  devices_ = std::make_unique<QBDShowDevMgr>(group, std::move(environment));
  // GetDevicesSet returned a reference that belongs to this method; it is given back on this one
  // path past the null test, whether or not Initialize succeeds.
  group->Release();
  return SUCCEEDED(devices_->Initialize());
}

// Works with the change in the frame's outer size, so each child keeps its distance from the
// edges. A frame going from 1024 to 1124 wide makes dx 100, and an area 800 wide becomes 900.
// Later calls with the same size return early.
void CTavishView::OnSize() {
  if (!layoutReady_ || !frame_) return;
  RECT frameRect{};
  ::GetWindowRect(frame_, &frameRect);
  const int width = frameRect.right - frameRect.left, height = frameRect.bottom - frameRect.top;
  const int dx = width - frameWidth_, dy = height - frameHeight_;
  if (dx == 0 && dy == 0) return;
  // Moving the view below sends this again: the new size counts from here.
  frameWidth_ = width;
  frameHeight_ = height;
  RECT client{};
  ::GetClientRect(frame_, &client);
  MoveWindow(0, 0, client.right, client.bottom, FALSE);
  HWND area = GetDlgItem(kIdcArea);
  // The area and the splitter take up the whole change in both directions, while the coach pane
  // below them moves down by dy, grows in width and keeps its height.
  for (HWND w : {area, splitter_.m_hWnd}) {
    const RECT r = ChildRect(m_hWnd, w);
    ::MoveWindow(w, r.left, r.top, r.right - r.left + dx, r.bottom - r.top + dy, TRUE);
  }
  RECT splitClient{};
  splitter_.GetClientRect(&splitClient);
  splitter_.SetSplitterRect(&splitClient);
  if (coach_) {
    const RECT r = ChildRect(m_hWnd, coach_);
    ::MoveWindow(coach_, r.left, r.top + dy, r.right - r.left + dx, kCoachPaneHeight, TRUE);
  }
  QBCOACH::LayoutCoachPane(coach_, width, height);
}

// Hiding the pane gives the area and the splitter kCoachShrink more height and showing it takes
// the same amount back, so two toggles restore the layout. A missing setting counts as shown, and
// the new value is stored at the end.
void CTavishView::ToggleCoachPane() {
  SettingsGroup app("Application");
  const bool shown = ReadInt(app, "ShowCoach").value_or(1) != 0;
  const int delta = shown ? kCoachShrink : -kCoachShrink;
  for (HWND w : {GetDlgItem(kIdcArea), splitter_.m_hWnd}) {
    const RECT r = ChildRect(m_hWnd, w);
    ::MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top + delta, TRUE);
  }
  RECT splitClient{};
  splitter_.GetClientRect(&splitClient);
  splitter_.SetSplitterRect(&splitClient);
  if (coach_) ::ShowWindow(coach_, shown ? SW_HIDE : SW_SHOW);
  WriteInt(app, "ShowCoach", shown ? 0 : 1);
}

void CTavishView::ToggleAdvancedActionWindow() {
  if (fullScreenOutput_) return;
  SettingsGroup app("Application");
  WriteInt(app, "ShowAdvActionWnd", ReadInt(app, "ShowAdvActionWnd").value_or(0) ? 0 : 1);
  teleprompter_.SetScrollPosition(teleprompter_.ScrollPosition(), false);
}

// The page must be an index into pageTable_. Only the pages and currentPage_ change here; callers
// bring currentTab_ and the tab control into line themselves.
void CTavishView::ShowPage(int32_t page) {
  if (page == currentPage_) return;
  pageTable_[static_cast<size_t>(currentPage_)]->ShowWindow(SW_HIDE);
  currentPage_ = page;
  pageTable_[static_cast<size_t>(page)]->ShowWindow(SW_SHOW);
}

// Reads currentPage_, so it has to run after ShowPage. Input setup is on for the video setup and
// virtual screen pages and is left for the rest.
void CTavishView::ApplyInputSetupRule() {
  if (currentPage_ == kPageSetupVid || currentPage_ == kPageVScreen) GetControllerCalls().EnterInputSetup(-1);
  else GetControllerCalls().LeaveInputSetup();
}

void CTavishView::QueueTabTopics(int32_t tab) {
  for (int32_t n : CoachTopicsForTab(tab, lastSetupPage_)) QBCOACH::GetCoach()->ShowStandardMessage(n);
}

void CTavishView::QueueActionTopics(int32_t page) {
  if (!layoutReady_) return;
  // When another tab is showing, that tab's topics are queued instead of the action page's. The
  // kind is looked up for the video page alone and stays 0 otherwise.
  if (currentTab_ != 2) {
    QueueTabTopics(currentTab_);
    return;
  }
  CTabWnd* frame = pageTable_[static_cast<size_t>(page)];
  int32_t kind = 0;
  if (page == kPageVideo) kind = pages_.video.Kind();
  for (int32_t n : CoachTopicsForActionPage(page, kind, frame->IsModeSet() != 0))
    QBCOACH::GetCoach()->ShowStandardMessage(n);
}

void CTavishView::OnTabSelChange() {
  // The control answers -1 when nothing is selected, which the range test below rejects.
  const int32_t tab = static_cast<int32_t>(::SendMessageW(GetDlgItem(kIdcTabs), TCM_GETCURSEL, 0, 0));
  if (tab < 0 || tab >= kTabCount) return;
  // Outside editing only tabs 1 and 4 can be entered; for another tab the selection is put back.
  // TCM_SETCURSEL sends no change notification, so this does not call the method again.
  if (!editing_ && tab != 1 && tab != 4) {
    ::SendMessageW(GetDlgItem(kIdcTabs), TCM_SETCURSEL, static_cast<WPARAM>(currentTab_), 0);
    return;
  }
  const bool changed = tab != currentTab_;
  // The switcher is stopped while its page is still showing and started again after the page is
  // up, and then only on a real change of tab.
  if (currentTab_ == 1 && tab != 1) pages_.show.Show().StopSwitcher();
  int32_t page = 0;
  switch (tab) {
    case 0: page = kPageFile; break;
    case 1: page = kPageShow; break;
    case 2: page = lastActionPage_; break;
    case 3: page = kPageVScreen; break;
    default:
      // Outside editing the setup tab opens the audio page, and this choice is remembered for
      // later visits too.
      if (!editing_) lastSetupPage_ = kPageSetupAud;
      page = lastSetupPage_;
      break;
  }
  ShowPage(page);
  currentTab_ = tab;
  if (tab == 1 && changed) pages_.show.Show().StartSwitcher();
  ApplyInputSetupRule();
  if (changed) QueueTabTopics(tab);
}

// Setting the selection by message does not notify, so the change is carried out by calling
// OnTabSelChange directly. That method may still put the selection back outside editing.
void CTavishView::SelectMainTab(int32_t tab) {
  HWND tabs = GetDlgItem(kIdcTabs);
  if (!tabs || tab < 0 || tab >= kTabCount) return;
  if (::SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == tab) return;
  ::SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
  OnTabSelChange();
}

void CTavishView::ShowSetupPage(int32_t page) {
  if ((page != kPageSetupAud && page != kPageSetupVid) || page == lastSetupPage_) return;
  // Remembered even when the setup tab is not showing; OnTabSelChange then opens this page on the
  // next visit.
  lastSetupPage_ = page;
  if (currentTab_ == 4) {
    ShowPage(page);
    ::RedrawWindow(pageTable_[static_cast<size_t>(page)]->m_hWnd, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  ApplyInputSetupRule();
  QBCOACH::GetCoach()->ShowBlankPage();
  for (int32_t n : CoachTopicsForSetupPage(page)) QBCOACH::GetCoach()->ShowStandardMessage(n);
}

// For the page already showing, only its topics are queued again, and kPageNil is otherwise
// ignored. currentTab_ must be 2 before QueueActionTopics runs, or the topics of the former tab
// would be queued.
void CTavishView::BringActionPage(int32_t page) {
  if (page == currentPage_) {
    QueueActionTopics(page);
    return;
  }
  if (page == kPageNil) return;
  ShowPage(page);
  currentTab_ = 2;
  ::SendMessageW(GetDlgItem(kIdcTabs), TCM_SETCURSEL, 2, 0);
  QueueActionTopics(page);
  GetControllerCalls().LeaveInputSetup();
}

// On the action tab the empty page takes over and is remembered, so returning to the tab shows it
// again. On another tab the visible page stays and just that tab's topics are queued.
void CTavishView::ClearActionPage() {
  if (currentTab_ == 2) {
    lastActionPage_ = kPageNil;
    ShowPage(kPageNil);
    ApplyInputSetupRule();
  }
  if (layoutReady_) QueueTabTopics(currentTab_);
}

void CTavishView::CreateTooltip() {
  tooltip_ = std::make_unique<CQBTooltip>(m_hWnd);
  if (!tooltip_->Create()) return;
  for (int id : kTransportIds)
    if (HWND button = GetDlgItem(id)) tooltip_->AddControl(m_hWnd, button, true);
  // The reference from GetApplicationSet is released here; the tooltip is told to drop its
  // settings in WM_DESTROY.
  if (IQBPropertySet* app = controller_ ? controller_->GetApplicationSet() : nullptr) {
    tooltip_->SetSettings(app);
    app->Release();
  }
}

void CTavishView::OnDropFiles(HDROP drop) {
  // A drop on the view is taken and only repaints it.
  DragFinish(drop);
  Invalidate();
}

void CTavishView::OnFrameTick() {
  // Ticks queued while the thread was busy run once. Removed without running
  // the window layer's other work, which would count as the tick's.
  coalescedTicks_ += RemoveQueuedMessages(m_hWnd, kMsgFrameTick);
  // If four ticks are waiting, the first is dispatched and three are removed: coalescedTicks_
  // grows by 3, frameTicks_ by 1, and the engine gets one call.
  ++frameTicks_;
  GetControllerCalls().OnFrameTick();
}

// Inputs stop at the first arrival and start again when the timer fires. Further arrivals during
// the delay are ignored and do not extend it, so several devices plugged in together cause one
// restart.
void CTavishView::OnDeviceArrival() {
  if (deviceRestartPending_) return;
  GetControllerCalls().StopInputs(0);
  deviceRestartPending_ = true;
  SetTimer(kDeviceRestartTimer, kDeviceRestartDelayMs);
}

// Painted from back to front: the plain background, the monitor frame, then the full-screen
// picture inside its border while the second monitor output is on. Erasing and painting both come
// here.
void CTavishView::PaintPreviewFrame(HDC dc) {
  RECT r{};
  ::GetClientRect(previewFrame_, &r);
  ::FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (monitorFrame_) Gdiplus::DrawBitmapToDC(dc, monitorFrame_.get(), 0, 0);
  if (fullscreenActive_ && SecondMonitorOutputOn()) {
    Gdiplus::DrawBitmapToDC(dc, fullscreenActive_.get(), 6, 6);
  }
}

// The bitmap is borrowed, so it must stay alive until another one or null is set. Null returns the
// preview to its usual painting, as map 2 then leaves its messages alone.
void CTavishView::SetPreviewImage(Gdiplus::Bitmap* bitmap) {
  previewImage_ = bitmap;
  if (HWND preview = GetDlgItem(kIdcPreview)) ::InvalidateRect(preview, nullptr, FALSE);
}

void CTavishView::ResetTeleprompterActionStates(int32_t notify, int32_t) {
  if (teleprompter_.m_hWnd) teleprompter_.ResetActionStates(notify != 0, nullptr);
}

bool CTavishView::SplitterBarRect(RECT* out) const { return splitter_.m_hWnd && splitter_.GetSplitterBarRect(out); }

ViewState CTavishView::State() const {
  ViewState s;
  s.editing = editing_;
  s.showMode = !editing_;
  s.performing = performing_;
  s.reviewing = reviewing_;
  s.fullScreen = fullScreenOutput_;
  s.tab = currentTab_;
  s.page = currentPage_;
  s.actionPage = lastActionPage_;
  s.setupPage = lastSetupPage_;
  return s;
}

// Called by the frame in its WM_DESTROY, while the child windows still exist. Clearing
// layoutReady_ first keeps size changes and action topics from acting on parts being emptied. The
// controller itself stays until the destructor.
void CTavishView::Teardown() {
  layoutReady_ = false;
  if (GetZebEditorView() == this) SetZebEditorView(nullptr);
  previewImage_ = nullptr;
  ShowContentPage(nullptr, 0, 0);
  ShowEffectPage(nullptr, 0);
  SetShow(nullptr);
  RemoveAllTeleprompterActions(0);
  pages_.setupAud.Audio().StopMonitoring();
  UnregisterDeviceNotification();
}

void CTavishView::OnFirstShow() {
  if (firstShown_) return;
  firstShown_ = true;
  Invalidate();
  if (!controller_) return;
  SettingsGroup app("Application");
  const int32_t wizard = ReadInt(app, "InitialWizard").value_or(1);
  StartupState& start = GetStartupState();
  // A path from the command line wins over the last project, which is used only when its setting
  // is on and the list is not empty. Quick setup counts only if neither gave a path.
  std::u16string path = start.commandLine.showPath;
  if (path.empty() && ReadInt(app, "InitialLastProject").value_or(0) != 0) {
    const RecentProjectList list = ReadRecentProjects(app);
    if (!list.empty()) path = list.front();
  }
  if (!path.empty()) {
    // A show that cannot be opened is not added to the recent projects; the file page is refreshed
    // as if no path had been given.
    if (FAILED(pages_.file.File().OpenShow(path))) pages_.file.File().RefreshFromShow(wizard != 0);
    else AddRecentProject(path.c_str());
  } else if (start.commandLine.quickSetup) {
    GetControllerCalls().OpenQuickSetupShow();
    pages_.file.File().SetFileName(u"", 1);
  } else {
    pages_.file.File().RefreshFromShow(wizard != 0);
  }
}

BOOL CTavishView::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) {
  if (mapId == 1) {
    // The preview frame.
    if (msg == WM_ERASEBKGND) {
      PaintPreviewFrame(reinterpret_cast<HDC>(wParam));
      result = 1;
      return TRUE;
    }
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(previewFrame_, &ps);
      PaintPreviewFrame(dc);
      ::EndPaint(previewFrame_, &ps);
      result = 0;
      return TRUE;
    }
    return FALSE;
  }
  // Returning FALSE while no picture is set leaves the preview's own painting in place. With a
  // picture, the erase is reported as done without drawing, so no background flashes before
  // WM_PAINT.
  if (mapId == 2) {
    // The preview window: the title page editor's picture while it is set.
    if (!previewImage_) return FALSE;
    HWND preview = GetDlgItem(kIdcPreview);
    if (msg == WM_ERASEBKGND) {
      result = 1;
      return TRUE;
    }
    if (msg == WM_PAINT) {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(preview, &ps);
      Gdiplus::DrawBitmapToDC(dc, previewImage_, 0, 0);
      ::EndPaint(preview, &ps);
      result = 0;
      return TRUE;
    }
    return FALSE;
  }
  switch (msg) {
    case WM_INITDIALOG:
      // The answer to WM_INITDIALOG only concerns the keyboard focus and cannot report failure, so
      // the result goes into a flag for the frame to read.
      if (!OnInitDialog()) {
        initFailed_ = true;
        layoutReady_ = false;
      }
      result = TRUE;
      return TRUE;
    case WM_DESTROY:
      DragAcceptFiles(m_hWnd, FALSE);
      if (tooltip_) tooltip_->SetSettings(nullptr);
      KillTimer(kEventTimer);
      KillTimer(kDeviceRestartTimer);
      if (CMessageLoop* loop = AppModule().GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
      }
      return FALSE;
    case WM_SIZE:
      if (wParam == SIZE_RESTORED) OnSize();
      return FALSE;
    case WM_ACTIVATEAPP:
      GetControllerCalls().SetAudioDeviceOption(wParam ? 1 : 0);
      return FALSE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header && tooltip_ && (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA)) {
        BOOL handled = TRUE;
        result = tooltip_->OnGetDispInfo(const_cast<NMHDR*>(header), handled);
        return handled;
      }
      if (header && header->idFrom == static_cast<UINT_PTR>(kIdcTabs) && header->code == TCN_SELCHANGING) {
        // A result of 1 makes the tab control refuse the change, so the tab cannot be left while
        // modal_ is set.
        result = modal_ ? 1 : 0;
        return TRUE;
      }
      if (header && header->idFrom == static_cast<UINT_PTR>(kIdcTabs) && header->code == TCN_SELCHANGE) {
        OnTabSelChange();
        result = 0;
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND: {
      const UINT id = LOWORD(wParam);
      if (id == 12449) {
        ShowSetupPage(kPageSetupVid);
        return TRUE;
      }
      if (id == 12444) {
        ShowSetupPage(kPageSetupAud);
        return TRUE;
      }
      result = 0;
      // Commands that arrive here count as handled whatever OnCommand returns.
      return SUCCEEDED(OnCommand(id)) || true;
    }
    case WM_TIMER:
      if (wParam == kEventTimer) {
        if (EVENTMGR::EventManager* events = EVENTMGR::EventManager::Instance()) events->Flush();
        return TRUE;
      }
      if (wParam == kDeviceRestartTimer) {
        // Windows timers repeat, so this one is stopped at its first tick. The pending flag is
        // cleared before the inputs start, and a later arrival can schedule a new restart.
        KillTimer(kDeviceRestartTimer);
        deviceRestartPending_ = false;
        GetControllerCalls().StartInputs();
        return TRUE;
      }
      return FALSE;
    case WM_DEVICECHANGE: {
      const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
      // The device type sits in the header common to all records and is tested before the class
      // id, which exists only in device-interface records.
      if (wParam == DBT_DEVICEARRIVAL && deviceNotify_ && record &&
          record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE && record->dbcc_classguid == KSCATEGORY_CAPTURE)
        OnDeviceArrival();
      result = TRUE;
      return TRUE;
    }
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wParam));
      result = 0;
      return TRUE;
    default: break;
  }
  if (msg == kMsgFrameTick) {
    OnFrameTick();
    return TRUE;
  }
  if (msg == kMsgApplyShowRefresh) {
    GetControllerCalls().ApplyShowIcon();
    pages_.file.File().UpdateThumbnail();
    return TRUE;
  }
  return FALSE;
}

BOOL CTavishView::PreTranslateMessage(MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN || !controller_) return FALSE;
  if (msg->wParam == VK_RETURN) {
    // Return is offered to the effect page first and then to the pages in table order; the first
    // one to take it ends the search, and if none does the key goes on as usual.
    if (pages_.effect.HandleReturnKey()) return TRUE;
    for (CTabWnd* page : pageTable_)
      if (page && page->HandleReturnKey()) return TRUE;
    return FALSE;
  }
  // Outside editing, Space flips the run state and the engine's pause together. FALSE still lets
  // the key reach the focused window.
  if (msg->wParam == VK_SPACE && !editing_) {
    SetRunState(running_ ? 0 : 1);
    GetControllerCalls().TogglePause();
    return FALSE;
  }
  if (msg->wParam == VK_F12) {
    // Every press toggles the engine's full-screen output too: switching on,
    // the teleprompter stops drawing first; switching off, it resumes once
    // the engine has left full screen.
    if (!fullScreenOutput_) {
      ToggleTeleprompterSuspend();
      GetControllerCalls().EngineKeyDown(VK_F12);
    } else {
      GetControllerCalls().EngineKeyDown(VK_F12);
      ToggleTeleprompterSuspend();
    }
    return TRUE;
  }
  return FALSE;
}

}  // namespace shell
