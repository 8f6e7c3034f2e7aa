/*
 * Runs the modal live streaming dialog on two pieces of shared state: the property set obtained
 * from the controller and a counted reference to the controller's streamer. OnInit fills the
 * controls and registers a listener; from then on clicks come in through Proc and OnCommand, and
 * LiveStatus changes come in as a posted message. The status message and the handlers that toggle,
 * connect, apply, open or edit finish in Refresh, which works out enabling and texts anew from the
 * current state. Toggles only set flags such as needsRestart_, which Apply later uses to decide
 * whether the streamer and the rendering must be restarted.
 */
#include "studio/authoring/dialogs/LiveOutputDialog.h"

#include <fstream>
#include <iterator>

#include "platform/com/HGlobalStream.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {
namespace {

// kStatus1 and kStatus2 also serve as string ids: Refresh loads the label of each status line
// under the same number as its control.
constexpr int kEnable = 13029, kWhenFirst = 13031, kWhenSecond = 13032, kWhenAlways = 13033, kScriptEvent = 13043,
              kBrowser = 13030, kOpen = 12145, kEdit = 12636, kSave = 12637, kApply = 13010, kConnect = 13992,
              kStatus1 = 12638, kStatus2 = 12639, kHelp = 9;
// The help map's topic ID_HELP_STREAMING.
constexpr const char16_t* kStreamingHelpPage = u"live_streaming_start.htm";

// A stored 0 comes back as 0; absent is used only when ReadInt yields no value.
int32_t ReadOr(IQBPropertySet* set, const char* key, int32_t absent) {
  return shell::ReadInt(set, key).value_or(absent);
}

// Empty without an environment or its folders, so a path built on the result then starts at its
// own leading slash.
std::u16string ProgramFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  return env && env->folders ? std::u16string(env->folders->Get(AppFolders::kProgram).GetString()) : u"";
}

// Replaces only the first %s, by plain text insertion, so percent signs inside the path are not
// read as format codes. A text without %s comes back unchanged.
std::u16string Format(UINT id, const std::u16string& path) {
  std::u16string text = LoadDialogText(id);
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, path);
  return text;
}

// Without an environment the answer counts as Cancel, which makes SaveProfile give up instead of
// overwriting a file.
int Ask(HWND owner, const std::u16string& text, UINT caption, UINT flags) {
  AppEnvironment* env = AppEnvironment::Get();
  return env ? env->MessageBoxText(owner, text.c_str(), caption, flags) : IDCANCEL;
}

int AskIds(HWND owner, UINT text, UINT caption, UINT flags) {
  AppEnvironment* env = AppEnvironment::Get();
  return env ? env->MessageBoxIds(owner, text, caption, flags) : IDCANCEL;
}

void WaitCursor() { SetCursor(LoadCursorW(nullptr, IDC_WAIT)); }
void ArrowCursor() { SetCursor(LoadCursorW(nullptr, IDC_ARROW)); }

// A filter list of the file dialogs: "label (patterns)\0patterns\0" pairs.
void AddFilter(std::u16string* filter, UINT label, const std::u16string& patterns) {
  *filter += LoadDialogText(label) + u" (" + patterns + u")";
  // Pushed separately because appending a literal stops at its first null, so an embedded one
  // would be lost.
  filter->push_back(0);
  *filter += patterns;
  // Ends the pair only. The caller adds one more null after the last pair to end the whole list.
  filter->push_back(0);
}

bool SameText(std::u16string a, std::u16string b) {
  for (std::u16string* s : {&a, &b})
    for (char16_t& c : *s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return a == b;
}

// The result keeps its dot. A dot that belongs to a folder does not count: in C:/a.b/show the last
// dot is at 4 and the last slash at 6, so the extension is empty.
std::u16string ExtensionOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return u"";
  return path.substr(dot);
}

}  // namespace

// The window is null before OnInit sets it and after OnDestroy clears it, and changes are then
// dropped. Posting returns at once, so the thread that changed the property does not wait for the
// dialog to redraw.
HRESULT CLiveOutSetupDlg::StatusListener::OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) {
  // Any thread: the work happens on the dialog's thread.
  if (window && atom == AtomFromName("LiveStatus")) PostMessageW(window, kLiveStatusMessage, 0, 0);
  return 0;
}

// For D:/live/cam.prx, 15 characters less the 4 of the extension leave D:/live/cam, which gives
// D:/live/cam.qbp.
std::u16string CLiveOutSetupDlg::SettingsPathOf(const std::u16string& chosen) {
  const std::u16string ext = ExtensionOf(chosen);
  return chosen.substr(0, chosen.size() - ext.size()) + u".qbp";
}

CLiveOutSetupDlg::CLiveOutSetupDlg(CQBTavCtrl* controller) : controller_(controller) {}

// Removes the listener only if OnDestroy has not done so already. This has to come before the set
// is released, because the removal is a call on the set.
CLiveOutSetupDlg::~CLiveOutSetupDlg() {
  if (listening_ && set_) set_->RemoveNotification(&listener_, AtomFromName("LiveStatus"), 0);
  if (set_) set_->Release();
  if (streamer_) streamer_->Release();
}

INT_PTR CLiveOutSetupDlg::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kLiveOutputDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// The new reference is taken before the old one is dropped, so passing the streamer already held
// cannot destroy it in between. Null just lets go of the current one.
void CLiveOutSetupDlg::TakeStreamer(IQBLiveStreaming* streamer) {
  if (streamer) streamer->AddRef();
  if (streamer_) streamer_->Release();
  streamer_ = streamer;
}

int32_t CLiveOutSetupDlg::LiveStatus() const { return ReadOr(set_, "LiveStatus", 0); }

// Any status other than 2 and 4, including the 0 used when none is stored, counts as not
// connected.
bool CLiveOutSetupDlg::Connected() const {
  const int32_t status = LiveStatus();
  return status == 2 || status == 4;
}

// The stored path wins; otherwise a default below the user data folder is proposed. Trailing
// separators are trimmed first so that the joined path does not get a double one. Nothing is
// created here: the file dialogs use the result as their initial name.
std::u16string CLiveOutSetupDlg::ProfilePath() const {
  if (std::optional<std::u16string> stored = shell::ReadString(set_, "LiveStreamingPropsPath", 0, 260)) return *stored;
  AppEnvironment* env = AppEnvironment::Get();
  std::u16string local = env && env->folders ? std::u16string(env->folders->Get(AppFolders::kUserData).GetString()) : u"";
  while (!local.empty() && (local.back() == u'/' || local.back() == u'\\')) local.pop_back();
  return local + u"/Profiles/Live Streaming/new properties.qbp";
}

void CLiveOutSetupDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  // Gives the pane a document, which LoadProfilePage later fetches and fills from a stream.
  HtmlPaneNavigate(GetDlgItem(dialog, kBrowser), u"about:blank");
  // Kept beyond the window's life and released in the destructor.
  if (!set_ && controller_) set_ = controller_->GetApplicationSet();
  CheckDlgButton(dialog, kEnable, ReadOr(set_, "EnableLiveStreaming", 0) ? BST_CHECKED : BST_UNCHECKED);
  const int32_t when = ReadOr(set_, "LiveStreamingOn", 2);
  // 0 and 1 select the first two buttons and any other value selects kWhenAlways. CheckRadioButton
  // clears the whole id range, so the three ids must stay consecutive.
  CheckRadioButton(dialog, kWhenFirst, kWhenAlways, when == 0 ? kWhenFirst : when == 1 ? kWhenSecond : kWhenAlways);
  tooltip_ = MakeDialogTooltips(dialog, {kOpen, kSave, kEdit, kEnable, kWhenFirst, kWhenSecond, kWhenAlways,
                                         kScriptEvent, kConnect});
  if (controller_) {
    IQBLiveStreaming* streamer = controller_->GetLiveStreamer();
    // Tried only when the controller has no streamer yet. If there is still none, the dialog opens
    // all the same, and Refresh disables the connect button because it treats a missing streamer
    // as not configured.
    if (!streamer) controller_->CreateLiveStreamer(&streamer);
    if (streamer) streamer->ApplyProfile();
    TakeStreamer(streamer);
  }
  // Needs the streamer taken above, as does Refresh, so both come after TakeStreamer.
  ShowScriptEventBox();
  Refresh(true);
  // Set before the registration, since a change may be reported from another thread as soon as the
  // listener is known.
  listener_.window = dialog;
  if (set_) listening_ = SUCCEEDED(set_->AddNotification(&listener_, 0, AtomFromName("LiveStatus"), 0));
  CentreOnParent(dialog);
}

void CLiveOutSetupDlg::OnDestroy() {
  // No post may reach a window that is gone.
  if (listening_ && set_) set_->RemoveNotification(&listener_, AtomFromName("LiveStatus"), 0);
  // Keeps the destructor from removing the listener a second time.
  listening_ = false;
  listener_.window = nullptr;
}

// The box is shown only for the CLSID_QBRealStreamer kind. The kind comes from the controller's
// current settings, so OpenProfile calls this again after loading others.
void CLiveOutSetupDlg::ShowScriptEventBox() {
  HWND box = GetDlgItem(dialog_, kScriptEvent);
  const bool real = controller_ && GetLiveStreamingKind(controller_->LiveStreamingSettings()) == CLSID_QBRealStreamer;
  ShowWindow(box, real ? SW_SHOW : SW_HIDE);
  if (real && streamer_)
    CheckDlgButton(dialog_, kScriptEvent, ReadOr(streamer_->GetPropertySet(), "ScriptEvent", 0) ? BST_CHECKED : BST_UNCHECKED);
}

// Besides filling the pane this sets noProfile_, which Refresh uses to disable Edit and Save and
// OnCommand uses to choose its warning. The value holds until the next reload.
void CLiveOutSetupDlg::LoadProfilePage() {
  HWND pane = GetDlgItem(dialog_, kBrowser);
  IStream* page = nullptr;
  noProfile_ = !streamer_ || FAILED(streamer_->GetProfileInfoHtml(&page)) || !page;
  if (noProfile_) {
    if (page) page->Release();
    // The program's own page about live streaming stands in.
    std::ifstream in(Utf16ToUtf8(ProgramFolder() + u"/Help/live_streaming_start.htm"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream copies the bytes, so it stays valid after the local buffer is gone.
    page = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  }
  IPersistStreamInit* document = nullptr;
  if (page && SUCCEEDED(HtmlPaneGetDocument(pane, &document))) {
    if (SUCCEEDED(document->InitNew())) document->Load(page);
    document->Release();
  }
  if (page) page->Release();
}

// Pass true when the profile may have changed; status changes and toggles pass false and keep the
// page that is shown.
void CLiveOutSetupDlg::Refresh(bool reloadPage) {
  // Comes first because it updates noProfile_, which the enabling below reads.
  if (reloadPage) LoadProfilePage();
  // Compared with S_OK because other success codes, such as S_FALSE, must not count as configured.
  const bool configured = streamer_ && streamer_->IsConfigured() == S_OK;
  EnableWindow(GetDlgItem(dialog_, kConnect), configured);
  EnableWindow(GetDlgItem(dialog_, kScriptEvent), configured);
  const bool connected = Connected();
  // While connected, the profile can be neither replaced, edited nor saved.
  EnableWindow(GetDlgItem(dialog_, kOpen), !connected);
  EnableWindow(GetDlgItem(dialog_, kEdit), !connected && !noProfile_);
  EnableWindow(GetDlgItem(dialog_, kSave), !connected && !noProfile_);
  std::u16string profile, connection;
  if (streamer_) streamer_->GetStatusText(&profile, &connection);
  SetDlgItemTextW(dialog_, kStatus1, (LoadDialogText(kStatus1) + u":  " + profile).c_str());
  SetDlgItemTextW(dialog_, kStatus2, (LoadDialogText(kStatus2) + u":  " + connection).c_str());
  std::u16string line;
  if (!connected) line = LoadDialogText(12965);
  else if (ReadOr(set_, "LiveStreamingOn", 2) == 2) line = LoadDialogText(12966);
  SetDlgItemTextW(dialog_, kConnect, line.c_str());
}

void CLiveOutSetupDlg::ConnectOrDisconnect() {
  if (!streamer_ || !controller_) return;
  WaitCursor();
  HRESULT hr = S_OK;
  if (Connected()) {
    hr = streamer_->Disconnect();
    controller_->StopRendering();
    controller_->StartRendering();
  } else {
    const HRESULT applied = streamer_->ApplyProfile();
    // The setting is 1 for the restart and Prepare, and is written to 0 below on success and on
    // failure alike.
    if (SUCCEEDED(applied)) shell::WriteInt(set_, "EnableLiveStreaming", 1);
    controller_->StopRendering();
    controller_->StartRendering();
    hr = applied;
    // Prepare runs only on a profile that was applied, whereas rendering is restarted in both
    // cases.
    if (SUCCEEDED(applied)) hr = streamer_->Prepare();
    shell::WriteInt(set_, "EnableLiveStreaming", 0);
  }
  (void)hr;
  ArrowCursor();
  Refresh(false);
}

// Writes the settings first, then brings the streamer in line with them, and restarts rendering
// only if a flag asks for it. Without pending changes it comes down to the two writes and a
// refresh.
void CLiveOutSetupDlg::Apply() {
  if (!controller_) return;
  WaitCursor();
  const bool enabled = IsDlgButtonChecked(dialog_, kEnable) == BST_CHECKED;
  shell::WriteInt(set_, "EnableLiveStreaming", enabled ? 1 : 0);
  shell::WriteInt(set_, "LiveStreamingOn", IsDlgButtonChecked(dialog_, kWhenSecond) == BST_CHECKED   ? 1
                                           : IsDlgButtonChecked(dialog_, kWhenAlways) == BST_CHECKED ? 2
                                                                                                     : 0);
  // The flag is cleared only on success, so after a failure the next Apply writes and applies the
  // box again.
  if (scriptEventChanged_ && streamer_) {
    shell::WriteInt(streamer_->GetPropertySet(), "ScriptEvent",
                    IsDlgButtonChecked(dialog_, kScriptEvent) == BST_CHECKED ? 1 : 0);
    if (SUCCEEDED(streamer_->ApplyProfile())) scriptEventChanged_ = false;
  }
  if ((needsRestart_ || statusChanged_) && streamer_) {
    const HRESULT hr = enabled ? streamer_->Prepare() : streamer_->Disconnect();
    // A failed Prepare or Disconnect leaves the flag set, so the next Apply tries again even if
    // nothing else was changed.
    needsRestart_ = FAILED(hr);
    controller_->StopRendering();
    controller_->StartRendering();
  }
  statusChanged_ = false;
  ArrowCursor();
  Refresh(true);
}

// Loops until a usable name is chosen or the user gives up. Each round starts from the same
// proposed path, not from the name just refused. False also covers a failed save, so OpenProfile
// stops in that case too.
bool CLiveOutSetupDlg::SaveProfile() {
  std::u16string filter;
  filter += LoadDialogText(12648) + u" (*.qbp)";
  filter.push_back(0);
  filter += u"*.qbp";
  filter.push_back(0);
  filter.push_back(0);
  const std::u16string current = ProfilePath();
  for (;;) {
    WCHAR path[MAX_PATH] = {};
    // Copies at most MAX_PATH - 1 characters into the zeroed buffer, which keeps the terminating
    // null.
    current.copy(path, MAX_PATH - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = dialog_;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = u"qbp";
    if (!GetSaveFileNameW(&ofn) || !path[0]) return false;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      // System and read-only files are not overwritten: OK returns to the file dialog and any
      // other answer ends the save. A file with both attributes gets the system text.
      if (attributes & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY)) {
        const UINT text = (attributes & FILE_ATTRIBUTE_SYSTEM) ? 12667 : 12668;
        if (Ask(dialog_, Format(text, path), 12666, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) continue;
        return false;
      }
      // Yes overwrites, No asks for another name, and Cancel ends the save.
      const int answer = Ask(dialog_, Format(12669, path), 12666, MB_YESNOCANCEL | MB_ICONEXCLAMATION);
      if (answer == IDNO) continue;
      if (answer != IDYES) return false;
    }
    if (!controller_ || FAILED(controller_->SaveLiveStreamingSettings(path))) return false;
    // Reached only after a successful save, so a failed one leaves both the dirty flag and the
    // stored path as they were.
    psetf(set_, "LiveStreamingDirty%b", 0);
    shell::WriteString(set_, "LiveStreamingPropsPath", 0, path);
    return true;
  }
}

void CLiveOutSetupDlg::OpenProfile() {
  bool dirty = false;
  // Unsaved changes must be saved before another profile replaces them; a cancelled or failed save
  // ends the opening. A flag that cannot be read counts as not dirty.
  if (set_ && SUCCEEDED(pgetf(set_, "LiveStreamingDirty%b", &dirty)) && dirty && !SaveProfile()) return;
  std::u16string filter;
  AddFilter(&filter, 12648, u"*.qbp");
  AddFilter(&filter, 12664, u"*.prx");
  AddFilter(&filter, 12665, u"*.rpjf");
  AddFilter(&filter, 12670, u"*.qbp;*.prx;*.rpjf");
  filter.push_back(0);
  WCHAR path[MAX_PATH] = {};
  ProfilePath().copy(path, MAX_PATH - 1);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = u"qbp";
  ofn.Flags = OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&ofn) || !path[0] || !controller_) return;
  const std::u16string chosen = path;
  // Choosing cam.prx makes cam.qbp the settings path and hands cam.prx over as the file to import;
  // choosing cam.qbp imports nothing.
  const std::u16string settings = SettingsPathOf(chosen);
  shell::WriteString(set_, "LiveStreamingPropsPath", 0, settings);
  // Lets go of the old streamer before the controller loads other settings; the controller's
  // current one is taken afterwards.
  TakeStreamer(nullptr);
  const bool import = !SameText(ExtensionOf(chosen), u".qbp");
  controller_->LoadLiveStreamingSettings(settings.c_str(), import ? chosen.c_str() : nullptr);
  TakeStreamer(controller_->GetLiveStreamer());
  psetf(set_, "LiveStreamingDirty%b", 0);
  needsRestart_ = true;
  ShowScriptEventBox();
  Refresh(true);
}

void CLiveOutSetupDlg::EditProfile() {
  if (!streamer_) return;
  // Marks the time the editor call is running. Should messages reach this dialog meanwhile,
  // OnCommand and WM_CLOSE refuse to close it or to replace the profile.
  editorOpen_ = true;
  const HRESULT hr = streamer_->EditProfile();
  editorOpen_ = false;
  if (hr != S_OK) needsRestart_ = true;
  Refresh(true);
}

void CLiveOutSetupDlg::Help() {
  // The help file's address from the frame's help entry, at the streaming topic.
  std::u16string address = LoadDialogText(15086);
  const size_t page = address.find(u"::/");
  if (page == std::u16string::npos) return;
  // Keeps everything up to and including the separator: in \x.chm::/a.htm it is found at 6, so 9
  // characters stay and the streaming page replaces a.htm.
  address = ProgramFolder() + address.substr(0, page + 3) + kStreamingHelpPage;
  HtmlHelpW(GetDesktopWindow(), address.c_str(), HH_DISPLAY_TOPIC, 0);
}

void CLiveOutSetupDlg::OnCommand(int id) {
  if (editorOpen_ && (id == IDOK || id == IDCANCEL || id == kOpen || id == kEdit || id == kSave || id == kApply)) {
    AskIds(dialog_, 12675, 12676, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  switch (id) {
    case kEnable:
      // Only marks the change; the setting itself is written by Apply. The warnings below leave
      // the box checked.
      needsRestart_ = true;
      if (IsDlgButtonChecked(dialog_, kEnable) == BST_CHECKED) {
        if (noProfile_) AskIds(dialog_, 12695, 12705, MB_OK | MB_ICONEXCLAMATION);
        else if (streamer_ && streamer_->IsConfigured() != S_OK) AskIds(dialog_, 12690, 12691, MB_OK | MB_ICONEXCLAMATION);
      }
      Refresh(false);
      return;
    case kWhenFirst:
    case kWhenSecond:
    case kWhenAlways:
      statusChanged_ = true;
      Refresh(false);
      return;
    case kScriptEvent:
      // The first flag makes Apply write the box to the streamer's set, the second makes it
      // prepare or disconnect the streamer again.
      scriptEventChanged_ = needsRestart_ = true;
      Refresh(false);
      return;
    case kConnect: ConnectOrDisconnect(); return;
    case kApply: Apply(); return;
    case kOpen: OpenProfile(); return;
    case kSave: SaveProfile(); return;
    case kEdit: EditProfile(); return;
    case kHelp: Help(); return;
    case IDOK:
      if (scriptEventChanged_ && streamer_ && SUCCEEDED(streamer_->ApplyProfile())) scriptEventChanged_ = false;
      EndDialog(dialog_, IDOK);
      return;
    case IDCANCEL: EndDialog(dialog_, IDCANCEL); return;
    default: return;
  }
}

INT_PTR CLiveOutSetupDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer. Windows sends some messages before that,
  // hence the checks below.
  auto* self = reinterpret_cast<CLiveOutSetupDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CLiveOutSetupDlg*>(lParam);
      // Stored before OnInit, whose calls can already send messages back to this procedure.
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      if (self && HIWORD(wParam) == BN_CLICKED) self->OnCommand(LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      // This message does not pass through OnCommand, so the check for an open editor is repeated
      // here.
      if (self && self->editorOpen_) {
        AskIds(dialog, 12675, 12676, MB_OK | MB_ICONEXCLAMATION);
        return TRUE;
      }
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case kLiveStatusMessage:
      if (self) self->Refresh(false);
      return TRUE;
    case WM_DESTROY:
      if (self) self->OnDestroy();
      return FALSE;
    // A dialog procedure returns the brush for this message directly as its result.
    case WM_CTLCOLORSTATIC: return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
