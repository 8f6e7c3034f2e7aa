/*
 * Offers six publishing types as radio buttons and steers the wizard by the one chosen. LoadPage
 * checks the button for the stored type, a click goes through OnCommand to SetPublishType, and
 * GetNextPage picks the following page from publishType_. SavePage also puts the target name into
 * a folder for type 5 and can take it out again for the other types. The page owns its pictures
 * until it is destroyed.
 */
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include <memory>

#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

namespace {

// The position plus one is the stored type: 14053 is 1 and 14326 is 6. Reordering the list would
// change what saved settings mean.
constexpr int kTypeRadios[] = {14053, 14054, 14055, 14136, 14325, 14326};
constexpr UINT kProduct = 14709, kProduct2 = 14710;

}  // namespace

HBITMAP PubLoadPackImage(const char16_t* name) {
  HMODULE pack = GetResourcePackModule();
  HRSRC found = pack ? FindResourceW(pack, name, u"Images") : nullptr;
  // LockResource points into the loaded module, so there is nothing to free here.
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  if (!bytes) return nullptr;
  std::unique_ptr<Gdiplus::Bitmap> picture(Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)));
  HBITMAP bitmap = nullptr;
  if (picture) picture->GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &bitmap);
  return bitmap;
}

CPubMainDlg::~CPubMainDlg() {
  for (HBITMAP icon : icons_)
    if (icon) DeleteObject(icon);
}

bool CPubMainDlg::OnInitPage() {
  static const char16_t* const kIcons[] = {u"PUBTYPE_ICON_HD",  u"PUBTYPE_ICON_EMAIL", u"PUBTYPE_ICON_FTP",
                                           u"PUBTYPE_ICON_WEB", u"PUBTYPE_ICON_TAPE",  u"PUBTYPE_ICON_VLOG"};
  // A picture that cannot be read stays blank.
  for (int i = 0; i < 6; ++i)
    if ((icons_[i] = PubLoadPackImage(kIcons[i])))
      SendDlgItemMessageW(hwnd_, 14702 + i, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(icons_[i]));
  const std::u16string product = PubString(kProduct);
  for (int id : {14139, 14053, 14054, 14055}) FormatItem(id, product);
  FormatItem(14043, PubString(kProduct2));
  FormatItem(14043, product);
  FormatItem(14708, PubString(kProduct2));
  return false;
}

LRESULT CPubMainDlg::LoadPage() {
  for (int id : kTypeRadios) Show(id, true);
  int32_t type = Int("PublishType", 1);
  // A stored 9 becomes 1 and is written back, so the settings and the buttons agree.
  if (type < 1 || type > 6) {
    type = 1;
    SetInt("PublishType", type);
  }
  for (int i = 0; i < 6; ++i) Check(kTypeRadios[i], i + 1 == type);
  SetPublishType(type);
  return 0;
}

void CPubMainDlg::SetPublishType(int32_t type) {
  publishType_ = type;
  // Stored before NeedsRender is asked, so that an answer drawn from the settings reflects the new
  // type.
  SetInt("PublishType", type);
  Show(14043, !NeedsRender());
}

HRESULT CPubMainDlg::SavePage() {
  if (publishType_ == 5) {
    if (targetName_.find_first_of(u"/\\") != std::u16string::npos) {
      Remove("OldTargetName");
      Remove("NewTargetName");
    } else {
      // The bare name is saved before it is overwritten: a name n becomes PubNameOf(n)/n. A name
      // that already has a separator is left as it is.
      SetText("OldTargetName", targetName_);
      targetName_ = PubNameOf(targetName_) + u"/" + targetName_;
      SetText("NewTargetName", targetName_);
      SetText("TargetName", targetName_);
    }
  } else {
    std::u16string newName, oldName;
    // The old name comes back only while the target is still the one built for type 5; a name
    // changed since then is kept.
    if (TextIfPresent("NewTargetName", &newName) && newName == targetName_) {
      Remove("NewTargetName");
      if (TextIfPresent("OldTargetName", &oldName)) {
        Remove("OldTargetName");
        targetName_ = oldName;
        SetText("TargetName", targetName_);
      }
    }
  }
  SetInt("PublishType", publishType_);
  return 0;
}

HBRUSH CPubMainDlg::OnCtlColorStatic(HDC dc, HWND control) {
  if (GetDlgCtrlID(control) != 14708) return nullptr;
  SetTextColor(dc, RGB(180, 0, 0));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  return GetSysColorBrush(COLOR_BTNFACE);
}

int CPubMainDlg::GetNextPage() {
  if (publishType_ == 5) return kPageWeb;
  if (publishType_ == 4) return kPageDVTransmit;
  return kPageWhat;
}

bool CPubMainDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  for (int i = 0; i < 6; ++i) {
    if (kTypeRadios[i] == id) {
      // Clicking 14136, at index 3, checks it, clears the other five and stores type 4.
      for (int j = 0; j < 6; ++j) Check(kTypeRadios[j], j == i);
      SetPublishType(i + 1);
      return true;
    }
  }
  return false;
}
