/*
 * Runs the page where a show is created, opened, named and saved, and where its picture, content
 * type and camera capture are handled. OnInit prepares the controls, bitmaps, menu and hidden
 * capture dialog; after that OnMessage turns clicks and focus changes into calls on the
 * controller, and the results come back through ShowName and SetPicture. The current name is held
 * in name_ and shown in the label, the edit field and the view's title together. A name edit is a
 * small transaction: gaining focus stores the field's text in remembered_, losing it runs
 * CommitName. Controller and view are looked up at each use and may be absent, so the handlers
 * test them first.
 */
#include "studio/authoring/pages/FilePage.h"

#include <filesystem>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UserMenus.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DvCaptureDialog.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/control/Controller.h"
#include "studio/engine/DShowUtils.h"
#include "studio/shell/Coach.h"
#include "studio/imaging/ImageOps.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/controls/DialogFonts.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"

namespace authoring {
namespace {

// kCmdRefreshPicture serves twice: as the menu command's id and as the id of the shell text used
// for its caption.
enum : int {
  kIdcName = 12181, kIdcNew = 12182, kIdcNewWizard = 12189, kIdcSave = 12184, kIdcSaveAs = 12187, kIdcOpen = 13337,
  kIdcRefresh = 12190, kIdcReapply = 12214, kIdcDeleteTakes = 13307, kIdcVideo = 12572, kIdcAudio = 12573,
  kIdcSafeZoom = 12589, kIdcDvCapture = 12491, kIdcLabel = 13958, kIdcPicture = 13406, kIdcFrame = 13407,
  kIdcNeutral = 12186, kCmdRefreshPicture = 12686
};
constexpr UINT kCaption = 12877;

// Without an environment no box appears and the answer is IDCANCEL, so a caller that tests for
// IDYES carries on as if the user had declined.
int Ask(UINT text, UINT caption, UINT flags) {
  AppEnvironment* env = AppEnvironment::Get();
  return env ? env->MessageBoxIds(nullptr, text, caption, flags) : IDCANCEL;
}

// The common file dialogs want a list of strings separated by NUL and closed by an additional NUL,
// which a text resource can't hold directly. Each "%c" therefore becomes one NUL: "A%c*.b%c" turns
// into "A", NUL, "*.b", NUL, and the NUL appended at the end closes the list.
std::u16string FileFilter() {
  std::u16string text = shell::LoadShellText(12875);
  for (size_t at = text.find(u"%c"); at != std::u16string::npos; at = text.find(u"%c")) text.replace(at, 2, 1, u'\0');
  return text + std::u16string(1, u'\0');
}

// Cuts at the last dot only, so "C:/a/My.Show.tsh" gives "My.Show". A dot in first place is kept,
// so ".tsh" stays ".tsh" instead of becoming empty.
std::u16string StemOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.resize(dot);
  return name;
}

// The folder comes back without its trailing slash, "C:/a" for "C:/a/b.tsh", so callers add their
// own separator. A path without a slash gives an empty string.
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

shell::CTavishView* View() { return shell::CTavishView::Instance(); }

}  // namespace

CTabDlgFile::CTabDlgFile() : FilePageBase(12034) {}

// The picture control merely displays the bitmaps set with STM_SETIMAGE; the page owns them and
// has to delete them itself.
CTabDlgFile::~CTabDlgFile() {
  if (defaultThumbnail_) DeleteObject(defaultThumbnail_);
  if (showThumbnail_) DeleteObject(showThumbnail_);
  if (popup_) DestroyMenu(popup_);
}

// The frame is 68 by 52 so that the 64 by 48 picture fits with a 2 pixel margin on each side: 2 +
// 64 + 2 and 2 + 48 + 2. The picture's place is the frame's screen position minus the page's.
void CTabDlgFile::OnInit() {
  HWND frame = GetDlgItem(Window(), kIdcFrame);
  HWND picture = GetDlgItem(Window(), kIdcPicture);
  if (frame) SetWindowPos(frame, nullptr, 0, 0, 68, 52, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (frame && picture) {
    RECT f{}, page{};
    GetWindowRect(frame, &f);
    GetWindowRect(Window(), &page);
    SetWindowPos(picture, nullptr, f.left - page.left + 2, f.top - page.top + 2, 64, 48, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Must be loaded before the SetPicture call below, because a null bitmap there stands for this
  // default picture.
  defaultThumbnail_ = static_cast<HBITMAP>(
      LoadImageW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(12064), IMAGE_BITMAP, 0, 0, 0));
  SetPicture(nullptr);
  ShowName(shell::LoadShellText(12765));
  shell::SettingsGroup app("Application");
  // With no stored setting the value is 1, which checks the video button.
  SetContentTypeButtons(shell::ReadInt(app, "ContentType").value_or(1));
  shell::SettingsGroup controller("Controller");
  SendDlgItemMessageW(Window(), kIdcSafeZoom, BM_SETCHECK,
                      shell::ReadInt(controller, "ZoomToVideoSafe").value_or(0) ? BST_CHECKED : BST_UNCHECKED, 0);
  tooltip_ = std::make_unique<CQBTooltip>(Window());
  if (tooltip_->Create()) {
    for (int id : {kIdcSave, kIdcSaveAs, kIdcNew, kIdcOpen, kIdcReapply, kIdcNewWizard, kIdcDvCapture, kIdcVideo,
                   kIdcAudio, kIdcSafeZoom, kIdcDeleteTakes})
      if (HWND control = GetDlgItem(Window(), id)) tooltip_->AddControl(Window(), control, true);
    tooltip_->SetSettings(app);
  }
  popup_ = CreatePopupMenu();
  if (popup_) AppendMenuW(popup_, MF_STRING, kCmdRefreshPicture, shell::LoadShellText(kCmdRefreshPicture).c_str());
  // The capture dialog lives hidden with the page, placed over the view's control 12127.
  shell::CTavishView* view = View();
  // Created once and reused: OpenDvCapture shows this same window again, and the closed callback
  // gives control back to the page.
  capture_ = std::make_unique<CDVCaptureDlg>(Window(), 0, view ? GetDlgItem(view->m_hWnd, 12127) : nullptr);
  capture_->SetClosedCallback([this] { OnDvCaptureClosed(); });
  capture_->Create(Window());
}

namespace {

// A content's "Path" (at most 2048 bytes of UTF-8) as a capture filter; null when it names none.
dshow::ComPtr<IBaseFilter> CaptureFilter(CQBContent* content) {
  // Stays null on each early exit, so the caller gets either a bound filter or nothing. The
  // property set obtained below is released right after the read, before the result is judged, so
  // that no exit path leaks it.
  dshow::ComPtr<IBaseFilter> filter;
  if (!content) return filter;
  std::u16string path;
  IQBPropertySet* set = content->GetPropertySet();
  if (!set) return filter;
  const HRESULT read = pgetf(set, "Path%S", &path);
  set->Release();
  if (FAILED(read) || path.empty() || Utf16ToUtf8(path).size() > 2048) return filter;
  if (FAILED(BindFilterFromDisplayName(path.c_str(), filter.Out()))) filter.Reset();
  return filter;
}

}  // namespace

// A missing view counts as not modal.
bool CTabDlgFile::ViewModal() {
  shell::CTavishView* view = View();
  return view && view->InModalState();
}

// The order matters here. Both inputs are fetched first, then the performance is stopped and 66 ms
// pass before the device filters are bound. Controller and view go modal before the dialog starts,
// which keeps ViewModal true and so blocks a second capture or an OpenShow until OnDvCaptureClosed
// clears both flags.
void CTabDlgFile::OpenDvCapture() {
  CQBTavCtrl* controller = PageController();
  if (!controller || !capture_ || !capture_->Window() || ViewModal()) return;
  shell::SettingsGroup app("Application");
  const int32_t mic = shell::ReadInt(app, "CurrentAudioInputId").value_or(0);
  CQBContent* audio = controller->GetLiveMic(mic);
  CQBContent* video = controller->GetShowInput(controller->GetCurrentInput());
  controller->StopPerformance();
  GetClock().Sleep(66);
  const dshow::ComPtr<IBaseFilter> camera = CaptureFilter(video), microphone = CaptureFilter(audio);
  controller->SetModal(true);
  if (shell::CTavishView* view = View()) view->SetModalState(true);
  RECT page{};
  GetWindowRect(Window(), &page);
  // The rectangle is passed as two points, turning the page's screen corners into its own client
  // coordinates. The dialog thereby takes the page's position and full size.
  MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&page), 2);
  SetWindowPos(capture_->Window(), HWND_TOP, page.left, page.top, page.right - page.left, page.bottom - page.top, 0);
  capture_->Start(camera.Get(), microphone.Get());
  ShowWindow(capture_->Window(), SW_SHOW);
}

// Counterpart of OpenDvCapture: both modal flags set there have to be cleared here, or ViewModal
// would go on refusing captures and opens.
void CTabDlgFile::OnDvCaptureClosed() {
  if (CQBTavCtrl* controller = PageController()) controller->SetModal(false);
  if (shell::CTavishView* view = View()) view->SetModalState(false);
  if (QBCOACH::CQBCoach* coach = QBCOACH::GetCoach())
    for (int32_t topic : {6, 7, 8, 9}) coach->ShowStandardMessage(topic);
}

// Keeps the label, the edit field and the view's title in step. Writing the edit field also raises
// EN_CHANGE, which comes back through OnMessage.
void CTabDlgFile::ShowName(const std::u16string& name) {
  if (Window()) SetDlgItemTextW(Window(), kIdcLabel, name.c_str());
  if (Window()) SetDlgItemTextW(Window(), kIdcName, name.c_str());
  if (shell::CTavishView* view = View()) view->SetShowTitle(name);
}

// Null selects the default picture. Ownership of the bitmap does not pass to the control.
void CTabDlgFile::SetPicture(HBITMAP bitmap) {
  if (!Window()) return;
  SendDlgItemMessageW(Window(), kIdcPicture, STM_SETIMAGE, IMAGE_BITMAP,
                      reinterpret_cast<LPARAM>(bitmap ? bitmap : defaultThumbnail_));
}

// Returns 0 without opening anything while the view is modal, so 0 alone doesn't prove that a show
// was loaded. A path that is empty or doesn't exist is reported, dropped from the recent projects
// and answered with E_FAIL, leaving the current show alone.
HRESULT CTabDlgFile::OpenShow(const std::u16string& path) {
  if (ViewModal()) return 0;
  shell::CTavishView* view = View();
  if (path.empty() || !PathFileExistsW(path.c_str())) {
    Ask(13408, kCaption, MB_ICONSTOP | MB_TOPMOST);
    if (view) view->RemoveRecentProject(path);
    return E_FAIL;
  }
  if (view) view->UpdateWindows();
  const HRESULT rc = shell::GetControllerCalls().OpenShow(path);
  // A result of 1 is not a failure code, but it ends the call with the name, picture and recent
  // list unchanged.
  if (rc == 1) return 1;
  if (FAILED(rc)) {
    Ask(13409, kCaption, MB_ICONSTOP | MB_TOPMOST);
    if (view) view->RemoveRecentProject(path);
    // After a failed open the page starts a new show, so name and picture don't describe one that
    // isn't loaded. The caller still receives the original error, not the result of this call.
    RefreshFromShow(0);
    return rc;
  }
  name_ = StemOf(path);
  ShowName(name_);
  if (view) {
    view->AddRecentProject(path.c_str());
    UpdateThumbnail();
    view->OnContentTypeChanged();
  }
  return rc;
}

// The variant goes straight to NewShow: 0 for the New button and after a failed open, 1 for the
// wizard button. If NewShow fails, the page keeps its present name and picture.
HRESULT CTabDlgFile::RefreshFromShow(int32_t variant) {
  const HRESULT rc = shell::GetControllerCalls().NewShow(variant);
  if (FAILED(rc)) return rc;
  CQBTavCtrl* controller = PageController();
  name_.clear();
  if (CQBShow* show = controller ? controller->Show() : nullptr) name_ = show->GetFilename();
  // The placeholder text is only displayed; name_ itself stays empty for an unnamed show.
  ShowName(name_.empty() ? shell::LoadShellText(12765) : name_);
  if (shell::CTavishView* view = View()) view->OnContentTypeChanged();
  SetPicture(nullptr);
  return rc;
}

// A non-empty name is stored and handed to the controller; an empty one makes the page adopt the
// show's own file name and skips the controller call. A zero show argument updates name_ without
// touching the display.
void CTabDlgFile::SetFileName(const std::u16string& given, int32_t show) {
  std::u16string name = given;
  CQBTavCtrl* controller = PageController();
  // No name: the show keeps the one it has (a quick-setup show, for instance).
  if (name.empty()) {
    if (CQBShow* current = controller ? controller->Show() : nullptr) name = current->GetFilename();
    name_ = name;
    if (show) ShowName(name.empty() ? shell::LoadShellText(12765) : name);
    return;
  }
  name_ = name;
  if (show) ShowName(name);
  if (controller) controller->SaveShowAs(name);  // E_NOTIMPL by design
}

void CTabDlgFile::UpdateThumbnail() {
  CQBTavCtrl* controller = PageController();
  CQBShow* show = controller ? controller->Show() : nullptr;
  HBITMAP bitmap = nullptr;
  // A width of 0 means the show has no thumbnail; bitmap then stays null and the default picture
  // appears.
  if (show && !(show->Thumbnail().Bitmap().width == 0)) bitmap = ImageBuffer_CreateDIBSection(&show->Thumbnail().Bitmap());
  // The control gets its new picture before the old bitmap is deleted, so it is not left pointing
  // at a destroyed one.
  SetPicture(bitmap);
  if (showThumbnail_) DeleteObject(showThumbnail_);
  showThumbnail_ = bitmap;
}

// Detects an unnamed show by comparing the label with the placeholder text. A result of 0 lets the
// caller go on, either because a name exists or because the user didn't answer Yes. On Yes the
// name field is focused with its text selected, and E_ABORT tells the caller to stop.
HRESULT CTabDlgFile::ConfirmShowName() {
  WCHAR label[300] = {};
  if (Window()) GetDlgItemTextW(Window(), kIdcLabel, label, 300);
  if (shell::LoadShellText(12765) != label) return 0;
  if (Ask(12871, kCaption, MB_ICONQUESTION | MB_YESNO | MB_TOPMOST) != IDYES) return 0;
  if (shell::CTavishView* view = View()) view->SelectMainTab(0);
  HWND field = GetDlgItem(Window(), kIdcName);
  SetFocus(field);
  SendMessageW(field, EM_SETSEL, 0, -1);
  SendMessageW(field, EM_SCROLLCARET, 0, 0);
  return E_ABORT;
}

// Any non-zero flag means video. Both buttons are set explicitly, as exactly one of them should be
// checked.
void CTabDlgFile::SetContentTypeButtons(int32_t flag) {
  if (!Window()) return;
  SendDlgItemMessageW(Window(), kIdcVideo, BM_SETCHECK, flag ? BST_CHECKED : BST_UNCHECKED, 0);
  SendDlgItemMessageW(Window(), kIdcAudio, BM_SETCHECK, flag ? BST_UNCHECKED : BST_CHECKED, 0);
}

// Moving the focus off the name field raises EN_KILLFOCUS, so this also commits a pending name. It
// returns true only when the name field had the focus.
bool CTabDlgFile::SetNeutralFocus() {
  HWND focus = GetFocus();
  if (!Window() || !focus || focus != GetDlgItem(Window(), kIdcName)) return false;
  SetFocus(GetDlgItem(Window(), kIdcNeutral));
  return true;
}

// The folder of the current show file wins; the stored "projectPath" is the fallback for a show
// without a path, and the result may be empty.
std::u16string CTabDlgFile::StartFolder() const {
  CQBTavCtrl* controller = PageController();
  const std::u16string current = controller ? controller->GetShowFilePath() : std::u16string();
  if (!current.empty()) return FolderOf(current);
  shell::SettingsGroup app("Application");
  return shell::ReadString(app, "projectPath", 0, 259).value_or(std::u16string());
}

// Runs when the name field loses focus. Example: the show is "D:/Shows/Trip.tsh" and the user
// types "Beach". The text differs from remembered_, so "D:/Shows/Beach.tsh" is looked up; if that
// file exists the user is asked, and No brings "Trip" back. Unchanged text ends without any call
// to SetFileName.
void CTabDlgFile::CommitName() {
  WCHAR text[261] = {};
  GetDlgItemTextW(Window(), kIdcName, text, 261);
  std::u16string name = text;
  bool restored = false;
  if (name != remembered_) {
    if (!IsUsableShowName(name)) {
      // A name that would leave the show's folder is refused.
      Ask(13411, kCaption, MB_ICONEXCLAMATION | MB_TOPMOST);
      name = remembered_;
      restored = true;
    } else {
      CQBTavCtrl* controller = PageController();
      const std::u16string current = controller ? controller->GetShowFilePath() : std::u16string();
      std::u16string folder = FolderOf(current);
      // A show without a file has no folder to check against, so "My Projects" under the
      // environment's folder 3 is used.
      if (current.empty()) {
        AppEnvironment* env = AppEnvironment::Get();
        if (env && env->folders) folder = std::u16string(env->folders->Get(3).GetString()) + u"/My Projects";
      }
      const std::u16string candidate = folder + u"/" + name + u".tsh";
      // The question is asked only when the file exists, and only IDNO rejects the name; any other
      // answer keeps what was typed.
      if (PathFileExistsW(candidate.c_str()) &&
          Ask(13410, 12326, MB_ICONEXCLAMATION | MB_YESNO | MB_TOPMOST) == IDNO) {
        name = remembered_;
        restored = true;
      }
    }
  }
  // The field still shows the rejected text, so the remembered name goes through SetFileName,
  // which rewrites the field, label and title.
  if (restored) {
    SetFileName(name, 1);
    return;
  }
  if (name == remembered_) return;
  SetFileName(name, 1);
}

void CTabDlgFile::OnSave() {
  CQBTavCtrl* controller = PageController();
  if (!controller || FAILED(controller->SaveShow(nullptr))) return;
  // The path is read after the save, so the recent list receives whatever path the controller
  // holds by then.
  if (shell::CTavishView* view = View()) view->AddRecentProject(controller->GetShowFilePath().c_str());
}

void CTabDlgFile::OnSaveAs(bool shift) {
  CQBTavCtrl* controller = PageController();
  if (!controller) return;
  // With Shift held the click goes to another controller call and no dialog opens.
  if (shift) {
    controller->NotImplemented43();
    return;
  }
  const std::u16string filter = FileFilter();
  const std::u16string folder = StartFolder();
  const std::u16string extension = shell::LoadShellText(12766);
  WCHAR file[MAX_PATH] = {};
  // copy writes no terminator. Limiting it to MAX_PATH - 1 characters leaves the last element of
  // the zeroed buffer as the end of the string.
  name_.copy(file, std::min<size_t>(name_.size(), MAX_PATH - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  // The structure stores bare pointers, so filter, folder and extension must be locals that live
  // until the dialog returns.
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrDefExt = extension.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return;
  const std::u16string path = file;
  // Page name, recent list and stored folder change only after the save succeeded; cancelling or
  // failing leaves them as they were.
  if (FAILED(controller->SaveShow(path.c_str()))) return;
  SetFileName(StemOf(path), 1);
  if (shell::CTavishView* view = View()) view->AddRecentProject(path.c_str());
  shell::SettingsGroup app("Application");
  WriteWide(app, "projectPath", 0, FolderOf(path));
}

void CTabDlgFile::OnOpen() {
  CQBTavCtrl* controller = PageController();
  // The current show is closed before the file dialog appears, and if CloseShow fails no dialog is
  // shown.
  if (!controller || FAILED(shell::GetControllerCalls().CloseShow(1, 0))) return;
  const std::u16string filter = FileFilter();
  const std::u16string extension = shell::LoadShellText(12766);
  shell::SettingsGroup app("Application");
  // Unlike StartFolder this ignores the current show's path and starts in the folder that the last
  // successful Save As stored.
  const std::u16string folder = shell::ReadString(app, "projectPath", 0, 259).value_or(std::u16string());
  WCHAR file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrDefExt = extension.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  if (GetOpenFileNameW(&ofn)) OpenShow(file);
}

// True means the message was handled and *result is set; false leaves it to the caller, as for
// unknown ids and notifications other than BN_CLICKED.
bool CTabDlgFile::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      CQBTavCtrl* controller = PageController();
      if (id == kIdcName) {
        if (code == EN_SETFOCUS) {
          editing_ = true;
          changed_ = false;
          remembered_ = name_.empty() ? shell::LoadShellText(12765) : name_;
          WCHAR text[261] = {};
          GetDlgItemTextW(Window(), kIdcName, text, 261);
          // The baseline is the text actually in the control, so leaving the field without typing
          // makes CommitName find no difference.
          remembered_ = text;
        } else if (code == EN_CHANGE) {
          changed_ = true;
        } else if (code == EN_KILLFOCUS) {
          editing_ = false;
          changed_ = false;
          CommitName();
        }
        *result = 0;
        return true;
      }
      if (code != BN_CLICKED) return false;
      switch (id) {
        case kIdcNew: RefreshFromShow(0); break;
        case kIdcNewWizard: RefreshFromShow(1); break;
        case kIdcSave: OnSave(); break;
        // The high bit of GetKeyState tells whether Shift was down when the click was queued.
        case kIdcSaveAs: OnSaveAs((GetKeyState(VK_SHIFT) & 0x8000) != 0); break;
        case kIdcOpen: OnOpen(); break;
        case kIdcDvCapture: OpenDvCapture(); break;
        case kIdcRefresh:
        case kCmdRefreshPicture:
          shell::GetControllerCalls().RequestShowIcon(0);
          break;
        case kIdcReapply:
          // Selects the tab that the view already has as current.
          if (shell::CTavishView* view = View()) view->SelectMainTab(view->State().tab);
          break;
        case kIdcDeleteTakes:
          if (controller && Ask(13910, 11017, MB_ICONEXCLAMATION | MB_YESNO | MB_TOPMOST) == IDYES)
            controller->DiscardTakes(-1);
          break;
        case kIdcVideo:
        case kIdcAudio: {
          shell::SettingsGroup app("Application");
          // The video button alone decides: 1 when it is checked, otherwise 0 for audio.
          shell::WriteInt(app, "ContentType",
                          SendDlgItemMessageW(Window(), kIdcVideo, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          if (shell::CTavishView* view = View()) view->OnContentTypeChanged();
          break;
        }
        case kIdcSafeZoom: {
          shell::SettingsGroup group("Controller");
          shell::WriteInt(group, "ZoomToVideoSafe",
                          SendDlgItemMessageW(Window(), kIdcSafeZoom, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          break;
        }
        default: return false;
      }
      *result = 0;
      return true;
    }
    case WM_RBUTTONUP: {
      // The coordinates are signed 16-bit values; without the cast 0xFFFF would read as 65535
      // instead of -1.
      POINT at{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
      RECT frame{}, page{};
      GetWindowRect(GetDlgItem(Window(), kIdcFrame), &frame);
      GetWindowRect(Window(), &page);
      // Shifts the frame from screen to page coordinates, the system the click position is in,
      // before the hit test.
      OffsetRect(&frame, -page.left, -page.top);
      if (!popup_ || !PtInRect(&frame, at)) return false;
      POINT cursor{};
      GetCursorPos(&cursor);
      // TPM_RETURNCMD makes the call return the chosen id, or 0 if the menu is dismissed, so the
      // choice is handled here and not through WM_COMMAND.
      const UINT chosen = static_cast<UINT>(
          TrackPopupMenu(popup_, TPM_RETURNCMD, cursor.x, cursor.y, 0, Window(), nullptr));
      if (chosen == kCmdRefreshPicture)
        if (CQBTavCtrl* controller = PageController()) controller->RequestShowIcon(0);
      *result = 0;
      return true;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(Window(), kIdcLabel) && CQBDlgFont::Instance().m_hNormalFont)
        SelectObject(dc, CQBDlgFont::Instance().m_hLargeFont);
      // Transparent text over the page's own brush makes labels blend into the background. The
      // system doesn't free the returned brush, so a shared one can be handed out for each
      // message.
      SetBkColor(dc, ActionPageHeader::PageBackground());
      SetBkMode(dc, TRANSPARENT);
      *result = reinterpret_cast<LRESULT>(ActionPageHeader::PageBrush());
      return true;
    }
    default: return false;
  }
}

}  // namespace authoring
