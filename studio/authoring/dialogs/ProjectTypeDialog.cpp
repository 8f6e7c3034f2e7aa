/*
 * Shows two keys of a property set as a pair of radio buttons and a check box, beside two pictures
 * painted in the background. The constructor reads ContentType, OnInit loads the pictures and sets
 * the controls, and Erase paints. Every way of closing handled by Proc ends in Finish, which saves
 * the controls and gives up the set and the pictures. An object can therefore save only one
 * answer.
 */
#include "studio/authoring/dialogs/ProjectTypeDialog.h"

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {
namespace {

constexpr int kTelevision = 12574, kWeb = 12575, kAskAgain = 12240, kNote = 12578;

// Any step that fails gives null, which Erase copes with. The caller owns the bitmap and frees it
// through FreeImages.
Gdiplus::Bitmap* LoadImage(const WCHAR* name) {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack ? FindResourceW(pack, name, u"Images") : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

}  // namespace

CProjTypeDlg::CProjTypeDlg(IQBPropertySet* application) : set_(application) {
  if (set_) set_->AddRef();
  // A missing key counts as television.
  contentType_ = shell::ReadInt(set_, "ContentType").value_or(1);
}

CProjTypeDlg::~CProjTypeDlg() {
  FreeImages();
  if (set_) set_->Release();
}

// Clearing the pointers lets Finish and the destructor both call this, and makes Erase decline
// once the pictures are gone.
void CProjTypeDlg::FreeImages() {
  delete tv_;
  delete web_;
  tv_ = web_ = nullptr;
}

INT_PTR CProjTypeDlg::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kProjectTypeDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

void CProjTypeDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  tv_ = LoadImage(u"TVSAMPLEIMG");
  web_ = LoadImage(u"WEBSAMPLEIMG");
  CentreOnWindow(dialog, nullptr);
  SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  CheckRadioButton(dialog, kTelevision, kWeb, contentType_ != 0 ? kTelevision : kWeb);
  SetDlgItemTextW(dialog, kNote, LoadDialogText(12222).c_str());
  // Without a stored value the box keeps the state the dialog template gives it.
  if (const std::optional<int32_t> ask = shell::ReadInt(set_, "ShowProjectType"))
    CheckDlgButton(dialog, kAskAgain, *ask ? BST_CHECKED : BST_UNCHECKED);
}

// The buttons are read while the dialog still exists. Clearing set_ after the release keeps the
// destructor from releasing it a second time.
void CProjTypeDlg::Finish(int id) {
  if (set_) {
    shell::WriteInt(set_, "ContentType", IsDlgButtonChecked(dialog_, kTelevision) == BST_CHECKED ? 1 : 0);
    shell::WriteInt(set_, "ShowProjectType", IsDlgButtonChecked(dialog_, kAskAgain) == BST_CHECKED ? 1 : 0);
    set_->Release();
    set_ = nullptr;
  }
  FreeImages();
  EndDialog(dialog_, id);
}

bool CProjTypeDlg::Erase(HDC dc) {
  // Both pictures are needed; with one missing, the default background erasing takes over.
  if (!tv_ || !web_) return false;
  AppEnvironment* env = AppEnvironment::Get();
  RECT client{};
  GetClientRect(dialog_, &client);
  HBRUSH theme = env ? static_cast<HBRUSH>(env->gdiObjects[0]) : nullptr;
  FillRect(dc, &client, theme ? theme : GetSysColorBrush(COLOR_BTNFACE));
  Gdiplus::DrawBitmapToDC(dc, tv_, 20, 82);
  Gdiplus::DrawBitmapToDC(dc, web_, 190, 82);
  return true;
}

INT_PTR CProjTypeDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CProjTypeDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CProjTypeDlg*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      if (self && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        self->Finish(LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      if (self) self->Finish(IDCANCEL);
      return TRUE;
    case WM_ERASEBKGND:
      if (!self || !self->Erase(reinterpret_cast<HDC>(wParam))) return FALSE;
      // A dialog procedure passes the result of this message through DWLP_MSGRESULT: the 1 tells
      // Windows that the background is done, while TRUE only says that the message was handled.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_CTLCOLORSTATIC: return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
