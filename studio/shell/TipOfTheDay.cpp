/*
 * Runs the tip dialog on top of two property sets: the tips themselves, loaded when the dialog
 * opens, and the settings, which keep the last index and the check box. Proc finds its object
 * through the window's user data and passes the work to the members. OnInit loads and counts the
 * tips and picks the next one, the buttons move the index, and Finish saves the state and releases
 * what OnInit loaded.
 */
#include "studio/shell/TipOfTheDay.h"

#include <memory>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/shell/HtmlMessageBox.h"

namespace shell {
namespace {

constexpr int kHeading = 12510;
constexpr int kText = 12511;
constexpr int kShowAtStart = 12237;
constexpr int kPrevious = 12152;
constexpr int kNext = 12509;
// Upper limit for the counting loop in OnInit, so that it ends however many entries the file has.
constexpr int32_t kMostTips = 100000;

// Each stage that fails gives null, and the dialog then runs without a picture. The caller owns
// the returned bitmap and deletes it.
Gdiplus::Bitmap* LoadPicture() {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack ? FindResourceW(pack, u"TipOfDay", u"Images") : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

// An empty result means that the folders are not set up; OnInit then loads no tips.
std::string DefaultTipsFile() {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env || !env->folders) return std::string();
  return Utf16ToUtf8(env->folders->Get(AppFolders::kBin).GetString()) + "/TipsOfTheDay.xml";
}

}  // namespace

// Wraps at both ends. With 5 tips, 4 and +1 gives 5, which becomes 0, while 0 and -1 gives -1,
// which becomes 4. A larger step would land on the first or last tip instead of carrying the
// remainder over.
int32_t CQBTipOfTheDay::Step(int32_t index, int32_t count, int32_t by) {
  if (count <= 0) return index;
  int32_t next = index + by;
  if (next < 0) next = count - 1;
  if (next >= count) next = 0;
  return next;
}

CQBTipOfTheDay::CQBTipOfTheDay(IQBPropertySet* settings) : settings_(settings) {
  if (settings_) {
    settings_->AddRef();
    int32_t show = 1;
    // A missing entry leaves the default, which is to show; a stored value other than 1 turns the
    // tips off.
    if (SUCCEEDED(pgetf(settings_, "SHOWTIPOFTHEDAY%i", &show))) showAtStart_ = show == 1;
  }
}

// Finish has already cleared the tips and the picture after a normal run, so these calls only
// matter if the dialog ended without it.
CQBTipOfTheDay::~CQBTipOfTheDay() {
  if (tips_) tips_->Release();
  delete picture_;
  if (settings_) settings_->Release();
}

INT_PTR CQBTipOfTheDay::DoModal(HWND parent) {
  // The object travels as the init parameter and Proc stores it on WM_INITDIALOG. The call is
  // modal, so the object has to live until it returns.
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kTipDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Empty before a tip is chosen and again after Finish, which releases the tips.
std::u16string CQBTipOfTheDay::Text() const {
  std::u16string text;
  if (!tips_ || index_ < 0) return text;
  // The index becomes part of the key: tip 3 is read with "TIPOFTHEDAY[3]%S", where %S asks for a
  // wide string.
  const std::string key = "TIPOFTHEDAY[" + std::to_string(index_) + "]%S";
  if (FAILED(pgetf(tips_, key.c_str(), &text))) return std::u16string();
  return CutAtCharacter(text, kTipTextMax);
}

void CQBTipOfTheDay::OnInit(HWND dialog) {
  dialog_ = dialog;
  picture_ = LoadPicture();
  RECT box{}, desk{};
  GetWindowRect(dialog, &box);
  GetWindowRect(GetDesktopWindow(), &desk);
  // Centres the dialog on the desktop: a 500 pixel wide box on a 1920 pixel desktop starts at
  // (1920 - 500) / 2 = 710.
  SetWindowPos(dialog, HWND_TOP, desk.left + ((desk.right - desk.left) - (box.right - box.left)) / 2,
               desk.top + ((desk.bottom - desk.top) - (box.bottom - box.top)) / 2, 0, 0, SWP_NOSIZE);
  // Read as it is: the file's mode is never changed (it may be installed read-only).
  if (tipsFile_.empty()) tipsFile_ = DefaultTipsFile();
  // If the load fails, the new set is released at once, so a non-null tips_ means from here on
  // that the file was read.
  if (!tipsFile_.empty() && SUCCEEDED(CreateRegisteredPropertySet(&tips_)) && tips_ &&
      FAILED(LoadPropertySetFileA(tipsFile_.c_str(), tips_, QBPS_LOAD_CLEAR))) {
    tips_->Release();
    tips_ = nullptr;
  }
  count_ = 0;
  // There is no stored count, so entries are tried from 0 until one is missing. The numbering must
  // have no gap, because tips after it are not counted.
  while (tips_ && count_ < kMostTips) {
    std::u16string text;
    const std::string key = "TIPOFTHEDAY[" + std::to_string(count_) + "]%S";
    if (FAILED(pgetf(tips_, key.c_str(), &text))) break;
    ++count_;
  }
  int32_t stored = 0;
  // The settings come first; the index in the tips file serves only when they have none.
  const bool found = (settings_ && SUCCEEDED(pgetf(settings_, "CURRENTTIPNDX%i", &stored))) ||
                     (tips_ && SUCCEEDED(pgetf(tips_, "CURRENTTIPNDX%i", &stored)));
  // Moves on from the last tip seen: with 5 tips, a stored 2 shows tip 3, a stored 4 wraps to 0,
  // and a stored 7 starts again at 0.
  if (found && count_ > 0) {
    // An index that no tip has starts again at the first.
    index_ = stored < 0 || stored >= count_ ? 0 : Step(stored, count_, 1);
    ShowTip();
  }
  CheckDlgButton(dialog, kShowAtStart, showAtStart_ ? BST_CHECKED : BST_UNCHECKED);
}

void CQBTipOfTheDay::ShowTip() {
  const std::u16string text = Text();
  SetDlgItemTextW(dialog_, kHeading, text.c_str());
  SetDlgItemTextW(dialog_, kText, text.c_str());
}

void CQBTipOfTheDay::Finish(int id) {
  // The check box must be read and the state saved before EndDialog closes the dialog.
  showAtStart_ = IsDlgButtonChecked(dialog_, kShowAtStart) == BST_CHECKED;
  if (settings_) psetf(settings_, "SHOWTIPOFTHEDAY%i CURRENTTIPNDX%i", showAtStart_ ? 1 : 0, index_);
  if (tips_) {
    tips_->Release();
    tips_ = nullptr;
  }
  delete picture_;
  picture_ = nullptr;
  EndDialog(dialog_, id);
}

// Returns false without a picture, which leaves the erasing to the dialog's default handling.
bool CQBTipOfTheDay::Erase(HDC dc) {
  if (!picture_) return false;
  RECT client{};
  GetClientRect(dialog_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  HBITMAP bitmap = nullptr;
  // GetHBITMAP creates a new GDI bitmap on each call. It has to be deselected before DeleteObject,
  // which fails on a bitmap still selected into a device context.
  if (picture_->GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &bitmap) == Gdiplus::Ok && bitmap) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 12, 35, picture_->GetWidth(), picture_->GetHeight(), memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
  }
  return true;
}

INT_PTR CQBTipOfTheDay::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG, which is why the other cases test it.
  auto* self = reinterpret_cast<CQBTipOfTheDay*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CQBTipOfTheDay*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      switch (LOWORD(wParam)) {
        case kPrevious:
        case kNext:
          if (self->count_ > 0) {
            self->index_ = Step(self->index_ < 0 ? 0 : self->index_, self->count_, LOWORD(wParam) == kNext ? 1 : -1);
            self->ShowTip();
          }
          return TRUE;
        case IDOK:
        case IDCANCEL: self->Finish(LOWORD(wParam)); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      if (self) self->Finish(IDCANCEL);
      return TRUE;
    case WM_ERASEBKGND:
      if (!self || !self->Erase(reinterpret_cast<HDC>(wParam))) return FALSE;
      // For this message a dialog procedure returns its result through DWLP_MSGRESULT; TRUE alone
      // says only that it was handled. The 1 reports the background as erased.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (self && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kText))
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
      // Colour messages are an exception: the brush is returned directly, not through
      // DWLP_MSGRESULT.
      if (AppEnvironment* env = AppEnvironment::Get(); env && env->gdiObjects[0]) {
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        SetTextColor(reinterpret_cast<HDC>(wParam), env->dialogText);
        return reinterpret_cast<INT_PTR>(env->gdiObjects[0]);
      }
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace shell
