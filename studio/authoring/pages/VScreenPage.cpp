/*
 * Runs the page where the current camera is keyed over a background picture or video. Several
 * buttons write a property or setting and then redraw the controls, while the others open the
 * editors, the wizard or the help. A background that is browsed, dropped or typed goes through
 * TakeBackground, which checks and stores it and leaves the refresh to its caller.
 * UpdateKeyControls is the central redraw: it decides whether keying is usable and brings the
 * buttons, thumbnail and path into line. Changes made elsewhere arrive through OnPropertyChanged,
 * so SetObject must have attached the show set before background changes are heard or stored.
 */
#include "studio/authoring/pages/VScreenPage.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ShellDrop.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/KeyerEditors.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/imaging/ImageOps.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/show/ContentSettings.h"
#include "studio/show/Editor.h"
#include "studio/show/ShowPaths.h"

namespace authoring {
namespace {

enum : int {
  kIdcMasterKey = 12432, kIdcKeyingAlways = 12457, kIdcFreeze = 12236, kIdcCalibrate = 12434, kIdcInput = 13004,
  kIdcDefaults = 12433, kIdcKeyer = 12422, kIdcBackgroundColor = 12149, kIdcWizard = 13919, kIdcHelp = 12997,
  kIdcBackground = 12301, kIdcBrowse = 12167, kIdcPicture = 12333, kIdcPictureFrame = 12331, kIdcTitle = 12332,
  kIdcPictureLabel = 12334, kIdcKeyGroup1 = 13922, kIdcKeyGroup2 = 13924, kIdcNeutral = 12186
};
constexpr UINT kUndoDefaults = 15025;
// Shown and enabled as a group while the camera is keyed. The master key box, the input list and
// the defaults and browse buttons are left out, so they stay visible when keying is off.
constexpr int kKeyingControls[] = {kIdcCalibrate, kIdcKeyer, kIdcWizard,      kIdcHelp,     kIdcBackgroundColor,
                                   kIdcKeyingAlways, kIdcFreeze, kIdcKeyGroup1, kIdcKeyGroup2};

// Empty when the environment or its folder table is not there, so callers must cope with an empty
// prefix.
std::u16string ProgramFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  return env && env->folders ? std::u16string(env->folders->Get(AppFolders::kProgram).GetString()) : u"";
}

int32_t SettingOr(const char* group, const char* key, int32_t absent) {
  shell::SettingsGroup settings(group);
  return shell::ReadInt(settings, key).value_or(absent);
}

// Both keyer generations follow the Controller group's version (the controller keeps the show's equal).
int32_t KeyerVersion() { return SettingOr("Controller", "KeyerVersion", 1); }

IQBPropertySet* CurrentInput() {
  CQBTavCtrl* controller = PageController();
  return controller ? controller->GetCurrentCameraSet() : nullptr;
}

IQBPropertySet* BackgroundInput() {
  CQBTavCtrl* controller = PageController();
  return controller ? controller->GetShowInputSet() : nullptr;
}

// Holds a new reference for the scope.
struct Held {
  IQBPropertySet* set;
  // Takes over the reference its argument already carries and adds none. Passing a borrowed
  // pointer would release a reference that belongs to someone else. Null is allowed.
  explicit Held(IQBPropertySet* s) : set(s) {}
  ~Held() {
    if (set) set->Release();
  }
  // A copy would release the same reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

void StopBox(HWND owner, UINT text, UINT caption) {
  MessageBoxW(owner, shell::LoadShellText(text).c_str(), shell::LoadShellText(caption).c_str(),
              MB_OK | MB_ICONSTOP | MB_TOPMOST);
}

// One undo item restoring the stored block, then the holder's defaults written.
template <class Holder>
void ResetBlock(IQBPropertySet* set, UndoRedoable* undo) {
  // Without a set nothing is recorded or reset, so the undo step may end up without this block.
  if (!set) return;
  Holder holder;
  // The caller's Held still releases its own reference at the end of its scope, so the holder is
  // given a separate one.
  set->AddRef();
  holder.Attach(set);
  // The old block has to be read before ResetAndSave overwrites it; taken afterwards, the undo
  // item would restore the defaults.
  const auto record = holder.Get();
  undo->Add(new UndoRedoSetProp(set, QBATOM_DATA, 0, holder.GetAtom(), &record, sizeof record));
  holder.ResetAndSave();
}

}  // namespace

bool IsBackgroundFileType(int32_t type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 12: case 19: case 20: case 23: case 41: return true;
    default: return false;
  }
}

CTabDlgVScreen::CTabDlgVScreen()
    : CTabDlgActions<12070>(HeaderIds{kIdcPicture, kIdcPictureFrame, kIdcTitle, 0, 0, 0, 0, 0}),
      backgroundAtom_(AtomFromName("BkgdVideo")) {}

// The editors are held by unique_ptr to types the header only declares, so this destructor has to
// be defined here, where their full definitions are included. Listeners are removed before the
// references go, otherwise a set that outlives the page would call a dead object.
CTabDlgVScreen::~CTabDlgVScreen() {
  if (thumbnail_) DeleteObject(thumbnail_);
  color_.reset();
  keyer_.reset();
  keyer2_.reset();
  StopListeningToPerformance();
  if (show_) {
    show_->RemoveNotification(this, backgroundAtom_, 0);
    show_->Release();
  }
}

void CTabDlgVScreen::ListenToPerformance() {
  // Both OnInit and SetObject come through here. Dropping the earlier registration first keeps the
  // page from listening twice and from losing the reference it held.
  StopListeningToPerformance();
  IQBPropertySet* root = shell::GetSettingsRoot();
  if (!root) return;
  performance_ = shell::GetOrMakeGroup(root, "Performance");
  root->Release();
  // Registered with atom 0 rather than one property's atom; OnPropertyChanged picks out
  // "EnableKeyingAlways" itself.
  if (performance_) performance_->AddNotification(this, 0, 0, 0);
}

void CTabDlgVScreen::StopListeningToPerformance() {
  if (!performance_) return;
  performance_->RemoveNotification(this, 0, 0);
  performance_->Release();
  performance_ = nullptr;
}

void CTabDlgVScreen::OnInit() {
  ActionPageHeader::OnInit();
  ShowWindow(Item(kIdcWizard), SW_HIDE);
  HWND input = Item(kIdcInput);
  // The three texts go in by ascending id, so rows 0 to 2 serve directly as "CurrentVideoInputId"
  // when the list is read or set.
  for (UINT id = 12678; id <= 12680; ++id)
    SendMessageW(input, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shell::LoadShellText(id).c_str()));
  ListenToPerformance();
  UpdateFromSettings();
  ShowWindow(Item(kIdcMasterKey), SW_SHOW);
  SetTypeText(shell::LoadShellText(12803));
  SetWindowLongPtrW(Window(), GWL_EXSTYLE, GetWindowLongPtrW(Window(), GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  DragAcceptFiles(Window(), TRUE);
  CreateTooltip({kIdcMasterKey, kIdcCalibrate, kIdcDefaults, kIdcKeyer, kIdcBackgroundColor, kIdcKeyingAlways,
                 kIdcFreeze, kIdcHelp, kIdcInput, kIdcWizard});
}

// Moves the page from one show set to another: the listener and reference on the old set go first,
// then the new set gets both. With null the page also stops listening to the Performance group and
// leaves the controls as they are.
void CTabDlgVScreen::SetObject(IUnknown* object) {
  auto* show = static_cast<IQBPropertySet*>(object);
  if (show_) {
    show_->RemoveNotification(this, backgroundAtom_, 0);
    show_->Release();
  }
  show_ = show;
  if (show_) {
    show_->AddRef();
    show_->AddNotification(this, 0, backgroundAtom_, 0);
  }
  StopListeningToPerformance();
  if (!show_) return;
  ListenToPerformance();
  RefreshKeyControls();
}

void CTabDlgVScreen::RefreshKeyControls() {
  Held input(CurrentInput());
  int32_t key = 0;
  if (input.set) ReadInt32(input.set, "MstrKeyEnable", &key);
  UpdateKeyControls(key);
}

void CTabDlgVScreen::UpdateFromSettings() {
  if (!Window()) return;
  // An id outside 0 to 2 selects row 0 without correcting the setting: a stored 5 shows the first
  // input and stays 5.
  const int32_t id = SettingOr("Devices", "CurrentVideoInputId", 0);
  SendMessageW(Item(kIdcInput), CB_SETCURSEL, static_cast<WPARAM>(id >= 0 && id <= 2 ? id : 0), 0);
  Held input(CurrentInput());
  int32_t key = 0;
  if (input.set) ReadInt32(input.set, "MstrKeyEnable", &key);
  UpdateKeyControls(key);
  // Editors that are already open are moved to the set of the input now current, so they do not go
  // on changing the previous camera.
  if (keyer_) keyer_->SetObject(input.set);
  if (keyer2_) keyer2_->SetObject(input.set);
}

// The box shows the reverse of the setting: a stored 0 ticks it, while 1 or a missing value leaves
// it clear. OnKeyingAlways applies the same reversal when writing.
void CTabDlgVScreen::ShowKeyingAlways() {
  shell::SettingsGroup performance("Performance");
  const int32_t always = shell::ReadInt(performance, "EnableKeyingAlways").value_or(1);
  SendMessageW(Item(kIdcKeyingAlways), BM_SETCHECK, always ? BST_UNCHECKED : BST_CHECKED, 0);
}

void CTabDlgVScreen::UpdateKeyControls(int32_t masterKey) {
  if (!Window()) return;
  Held input(CurrentInput());
  std::u16string name;
  // An input counts as a camera only if it has a non-empty "FriendlyName". The result is kept
  // because a file drop on the picture is also refused without a camera.
  cameraPresent_ = input.set && ReadWide(input.set, "FriendlyName", 0, 259, &name) && !name.empty();
  // Both conditions must hold. With a master key of 1 but no camera, the keying controls are
  // hidden and the master box is unticked and disabled, yet the stored property stays 1 and takes
  // effect again once a camera is found.
  const bool keyed = masterKey != 0 && cameraPresent_;
  for (int id : kKeyingControls) {
    ShowWindow(Item(id), keyed ? SW_SHOW : SW_HIDE);
    EnableWindow(Item(id), keyed);
  }
  SendMessageW(Item(kIdcMasterKey), BM_SETCHECK, keyed ? BST_CHECKED : BST_UNCHECKED, 0);
  bool frozen = false;
  if (keyed) {
    ShowKeyingAlways();
    // Asked for only inside the keyed branch, since fetching the background content can create a
    // default one and so change the show.
    Held background(BackgroundInput());
    int32_t type = 0;
    int64_t freeze = -1;
    // Only these four content types can show as frozen, and only with a "FreezeTime" of exactly 0.
    // The initial -1 means running, the same value OnFreeze writes for a cleared box.
    if (background.set && ReadInt32(background.set, "ContentType", &type) &&
        (type == 1 || type == 2 || type == 3 || type == 23))
      frozen = ReadInt64(background.set, "FreezeTime", &freeze) && freeze == 0;
  }
  SendMessageW(Item(kIdcFreeze), BM_SETCHECK, frozen ? BST_CHECKED : BST_UNCHECKED, 0);
  ShowBackgroundThumbnail(keyed);
  RefreshBackground();
  EnableWindow(Item(kIdcMasterKey), cameraPresent_);
}

void CTabDlgVScreen::ShowBackgroundThumbnail(bool keyed) {
  // The background content is asked for only while keyed (as above): asking makes a default one for a show that
  // has none, which would mark an untouched show changed.
  CQBTavCtrl* controller = keyed ? PageController() : nullptr;
  const ImageBuffer* picture = controller ? controller->GetShowInputThumbnail() : nullptr;
  HBITMAP bitmap = picture ? ImageBuffer_CreateDIBSection(picture) : nullptr;
  // The control receives the new bitmap before the old one is deleted, so it never points at a
  // deleted handle. Without keying or a thumbnail the bitmap is null, which clears the picture.
  // The page owns the handle in thumbnail_ until the next change or its destruction.
  SendMessageW(Item(kIdcPicture), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  if (thumbnail_) DeleteObject(thumbnail_);
  thumbnail_ = bitmap;
}

void CTabDlgVScreen::RefreshBackground() {
  if (!Window()) return;
  // The show's own setting, as the show model resolves it for its background content: asking the
  // controller for that content would make a default one and mark an untouched show changed.
  std::u16string path;
  if (show_) ReadWide(show_, "BkgdVideo", 0, 259, &path);
  if (!path.empty()) path = showpaths::Resolve(path, ProgramFolder());
  const std::u16string shown = LocalizedPath(path);
  // Remembers the full text as put in the edit, not the shortened label, so OnBackgroundEdited can
  // tell a real change from focus merely passing through.
  shownBackground_ = shown;
  SetWindowTextW(Item(kIdcBackground), shown.c_str());
  SetWindowTextW(Item(kIdcPictureLabel), AbbreviateString(shown, 36, u"...", 2).c_str());
  InvalidateRect(Window(), nullptr, TRUE);
}

bool CTabDlgVScreen::TakeBackground(const std::u16string& typed) {
  std::u16string path = typed;
  // A shortcut is followed once; a dangling one is refused like any other unusable file.
  std::u16string target;
  if (ReadLinkTarget(path.c_str(), &target)) path = target;
  struct stat info {};
  // lstat does not follow links, so a target that is itself a symbolic link is not a regular file
  // and is refused, as are folders and an empty path.
  const bool regular = !path.empty() && ::lstat(Utf16ToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || !IsBackgroundFileType(FileTypeOfPath(path))) {
    StopBox(Window(), 12794, 12793);
    return false;
  }
  if (!show_) return false;
  // Inside the program folder the stored form drops it (as a leading folder only).
  const std::u16string stored = showpaths::CutFolderPrefix(path, ProgramFolder());
  // The page stops listening while it writes, so its own change does not come back through
  // OnPropertyChanged. The listener is put back whether or not the write succeeds; callers refresh
  // the page themselves.
  show_->RemoveNotification(this, backgroundAtom_, 0);
  // The size is in bytes and includes the terminator: a path of 9 characters is passed as (9 + 1)
  // * 2 = 20 bytes.
  const HRESULT hr = show_->SetProp(QBATOM_WCSTRING, 0, backgroundAtom_, stored.c_str(),
                                    static_cast<uint32_t>((stored.size() + 1) * sizeof(char16_t)));
  show_->AddNotification(this, 0, backgroundAtom_, 0);
  return hr == 0;
}

void CTabDlgVScreen::OnMasterKey() {
  Held input(CurrentInput());
  if (!input.set) return;
  int32_t key = 0;
  ReadInt32(input.set, "MstrKeyEnable", &key);
  // Any non-zero value counts as on, so the property is always written back as exactly 0 or 1.
  key = key ? 0 : 1;
  input.set->SetProp(QBATOM_INT32, 0, AtomFromName("MstrKeyEnable"), &key, sizeof key);
  shell::CTavishView* view = shell::CTavishView::Instance();
  if (view)
    if (HMENU menu = GetMenu(GetAncestor(view->m_hWnd, GA_ROOT)))
      CheckMenuItem(menu, kIdcMasterKey, MF_BYCOMMAND | (key ? MF_CHECKED : MF_UNCHECKED));
  // Uses the value just computed. Without a camera the box goes back to unticked even though the
  // property now holds 1.
  UpdateKeyControls(key);
  if (key && view) view->PromptVideoInputChange();
}

void CTabDlgVScreen::OnKeyingAlways() {
  shell::SettingsGroup performance("Performance");
  const bool ticked = SendMessageW(Item(kIdcKeyingAlways), BM_GETCHECK, 0, 0) == BST_CHECKED;
  shell::WriteInt(performance, "EnableKeyingAlways", ticked ? 0 : 1);
}

// A tick writes "FreezeTime" 0 and a cleared box -1. The controller setting "FreezeVScreen" is
// written even when there is no background set.
void CTabDlgVScreen::OnFreeze() {
  const bool ticked = SendMessageW(Item(kIdcFreeze), BM_GETCHECK, 0, 0) == BST_CHECKED;
  Held background(BackgroundInput());
  const int64_t freeze = ticked ? 0 : -1;
  if (background.set) background.set->SetProp(QBATOM_INT64, 0, AtomFromName("FreezeTime"), &freeze, sizeof freeze);
  shell::SettingsGroup controller("Controller");
  shell::WriteInt(controller, "FreezeVScreen", ticked ? 1 : 0);
}

void CTabDlgVScreen::OnCalibrate() {
  // The controller answers a failure whatever happens; the calibration runs on.
  if (CQBTavCtrl* controller = PageController()) controller->CalibrateInput(SettingOr("Devices", "CurrentVideoInputId", 0));
}

void CTabDlgVScreen::OnInputSelected() {
  const LRESULT selected = SendMessageW(Item(kIdcInput), CB_GETCURSEL, 0, 0);
  // An empty selection reports -1 and is dropped here, so it never reaches the setting.
  if (selected < 0 || selected > 2) return;
  shell::SettingsGroup devices("Devices");
  if (!devices.get()) return;
  shell::WriteInt(devices, "CurrentVideoInputId", static_cast<int32_t>(selected));
  if (shell::CTavishView* view = shell::CTavishView::Instance()) view->RefreshDeviceTabs();
}

void CTabDlgVScreen::OnDefaults() {
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  // Everything up to End forms one undo step. SendMessageW returns only after the editor has
  // handled the click, so whatever an open editor records falls inside the step too.
  undo->Begin(kUndoDefaults);
  if (KeyerVersion() != 0) {
    Held input(CurrentInput());
    // An editor with a live window gets a click on its own button rather than having the block
    // replaced behind it. The window is tested as well as the pointer because the object can exist
    // without one. Otherwise the block is reset directly.
    if (keyer2_ && keyer2_->Window()) SendMessageW(keyer2_->Window(), WM_COMMAND, MAKEWPARAM(614, BN_CLICKED), 0);
    else ResetBlock<CKS2Props>(input.set, undo);
  } else {
    Held input(CurrentInput());
    if (keyer_ && keyer_->Window()) SendMessageW(keyer_->Window(), WM_COMMAND, MAKEWPARAM(12433, BN_CLICKED), 0);
    else ResetBlock<CKSProps>(input.set, undo);
  }
  if (color_ && color_->Window()) {
    SendMessageW(color_->Window(), WM_COMMAND, MAKEWPARAM(12147, BN_CLICKED), 0);
  } else {
    Held background(BackgroundInput());
    ResetBlock<CCSProps>(background.set, undo);
  }
  undo->End();
}

void CTabDlgVScreen::OnBackgroundColor() {
  // One editor at a time: another click does nothing until the closing message has freed the
  // current one. A failed creation is reset at once so the next click can try again.
  if (color_) return;
  Held background(BackgroundInput());
  color_ = std::make_unique<CEditorPropColorCorr>();
  if (!color_->CreateEditor(Window())) {
    color_.reset();
    return;
  }
  color_->SetObject(background.set);
  shell::CTavishView* view = shell::CTavishView::Instance();
  CentreOnWindow(color_->Window(), view ? view->m_hWnd : nullptr);
  ShowWindow(color_->Window(), SW_SHOW);
}

void CTabDlgVScreen::OnKeyer() { OpenKeyerEditor(KeyerVersion()); }

// Version 0 opens the modeless editor, which stays after this returns until its closing message.
// Any other version runs the modal one, and the call returns only when that run ends.
void CTabDlgVScreen::OpenKeyerEditor(int32_t version) {
  Held input(CurrentInput());
  shell::CTavishView* view = shell::CTavishView::Instance();
  if (version != 0) {
    if (keyer2_) return;
    keyer2_ = std::make_unique<CEditorPropChromaKey2>();
    // The set is attached before DoModal because that call blocks; attached afterwards, it would
    // come too late for the user to edit.
    keyer2_->SetObject(input.set);
    // Its closing message (1027) frees it once the modal run is over; a message that came while its
    // window was still there left it, and it goes here, outside its own handling.
    keyer2_->DoModal(GetActiveWindow() ? GetActiveWindow() : Window(), Window());
    if (keyer2_ && !keyer2_->Window()) keyer2_.reset();
    return;
  }
  if (keyer_) return;
  keyer_ = std::make_unique<CEditorPropChromaKey>();
  if (!keyer_->CreateEditor(Window())) {
    keyer_.reset();
    return;
  }
  keyer_->SetObject(input.set);
  CentreOnWindow(keyer_->Window(), view ? view->m_hWnd : nullptr);
  ShowWindow(keyer_->Window(), SW_SHOW);
}

void CTabDlgVScreen::OnWizard() {
  // Stricter than OpenKeyerEditor: a version of 2 opens the second-generation editor but gets only
  // the message here.
  if (KeyerVersion() != 1) {
    StopBox(Window(), 12719, 12720);
    return;
  }
  Held input(CurrentInput());
  shell::SettingsGroup settings("KeyerWizard");
  CKeyerPropSheet wizard;
  if (wizard.Init(input.set, settings.get(), Window()) != 0) return;
  wizard.DoModal();
}

void CTabDlgVScreen::OnHelp() { ShowHelpTopic(u"ID_HELP_VSCREEN"); }

void CTabDlgVScreen::OnBrowse() {
  WCHAR file[1024] = {};
  const std::u16string start = ProgramFolder() + u"/Backgrounds";
  // Pairs of label and pattern, each ended by a null; the literal's own terminator supplies the
  // second null that closes the list. The filter only guides the user, since TakeBackground checks
  // the chosen file again.
  static const char16_t kFilter[] =
      u"Animated Video Files (*.avi, *.asf, *.mpeg, *.mpg, *.m1v, *.mpe, *.ivf)\0*.avi;*.asf;*.mpg;*.mpeg;*.m1v;*.mpe;"
      u"*.ivf\0Still Image Files (*.bmp, *.jpg, *.jpeg, *.png)\0*.bmp;*.jpeg;*.jpg;*.png\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 1024;
  ofn.lpstrInitialDir = start.c_str();
  if (!GetOpenFileNameW(&ofn)) return;
  // After a success the whole keying state is redrawn because the thumbnail changes too; after a
  // refusal only the stored path is put back.
  if (TakeBackground(file)) RefreshKeyControls();
  else RefreshBackground();
}

void CTabDlgVScreen::OnBackgroundEdited() {
  editing_ = false;
  WCHAR typed[1024] = {};
  GetWindowTextW(Item(kIdcBackground), typed, 1024);
  // Only a text other than the one shown is a new background; a refused one shows the stored one again.
  if (!show_ || std::u16string(typed) == shownBackground_) return;
  // An emptied edit is not a way to remove the background: it skips TakeBackground, and the stored
  // path reappears without a message.
  if (typed[0] && TakeBackground(typed)) RefreshKeyControls();
  else RefreshBackground();
}

bool CTabDlgVScreen::SetNeutralFocus() {
  HWND focus = GetFocus();
  if (!Window() || !editing_ || !focus || focus != Item(kIdcBackground)) return false;
  // Moving the focus away makes the edit send EN_KILLFOCUS, which runs OnBackgroundEdited. This is
  // how the Return key commits a typed path; true tells the caller the key was used.
  SetFocus(Item(kIdcNeutral));
  return true;
}

bool CTabDlgVScreen::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == kIdcBackground) {
        if (code == EN_SETFOCUS) editing_ = true;
        else if (code == EN_KILLFOCUS) OnBackgroundEdited();
        // Edit and input list notifications end here and are not passed on to the base class.
        return false;
      }
      if (id == kIdcInput) {
        if (code == CBN_SELCHANGE) OnInputSelected();
        return false;
      }
      if (code != BN_CLICKED) break;
      switch (id) {
        case kIdcMasterKey: OnMasterKey(); break;
        case kIdcKeyingAlways: OnKeyingAlways(); break;
        case kIdcFreeze: OnFreeze(); break;
        case kIdcCalibrate: OnCalibrate(); break;
        case kIdcDefaults: OnDefaults(); break;
        case kIdcBackgroundColor: OnBackgroundColor(); break;
        case kIdcKeyer: OnKeyer(); break;
        case kIdcWizard: OnWizard(); break;
        case kIdcHelp: OnHelp(); break;
        case kIdcBrowse: OnBrowse(); break;
        default: return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
      }
      *result = 0;
      return true;
    }
    // The result is 1 if an editor was held and 0 if not, so it has to be taken before the reset.
    case kMsgColorCorrectionClosed:
      *result = color_ ? 1 : 0;
      color_.reset();
      return true;
    case kMsgChromaKeyClosed:
      *result = keyer_ ? 1 : 0;
      keyer_.reset();
      return true;
    case kMsgChromaKey2Closed:
      // Only once the modal run is over (a loop run inside it may bring this first; the run's end frees it then).
      if (keyer2_ && keyer2_->Window()) return false;
      *result = keyer2_ ? 1 : 0;
      keyer2_.reset();
      return true;
    case WM_DROPFILES: {
      auto drop = reinterpret_cast<HDROP>(wParam);
      POINT at{};
      DragQueryPoint(drop, &at);
      WCHAR file[MAX_PATH] = {};
      // Only the first file is read, so of three files dropped together the other two are ignored.
      // The name and point must be taken before DragFinish, which frees the drop data.
      const bool named = DragQueryFileW(drop, 0, file, MAX_PATH) != 0;
      DragFinish(drop);
      RECT picture{};
      if (named && cameraPresent_ && GetWindowRect(Item(kIdcPicture), &picture)) {
        // The drop point is in the page's client coordinates but the picture's rectangle is in
        // screen coordinates. The rectangle is converted as two points, its corners, so that
        // PtInRect compares like with like.
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&picture), 2);
        if (PtInRect(&picture, at) && TakeBackground(file)) RefreshKeyControls();
      }
      *result = 0;
      return true;
    }
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

HRESULT CTabDlgVScreen::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (!Window()) return 0;
  // One listener serves two sets, so both the set and the atom are compared. Other Performance
  // properties are ignored.
  if (set == show_ && atom == backgroundAtom_) RefreshBackground();
  else if (set == performance_ && atom == AtomFromName("EnableKeyingAlways")) ShowKeyingAlways();
  return 0;
}

}  // namespace authoring
