/*
 * Lets the user choose the output format of a publication and offers only the formats that the
 * publish type and the Real runtime allow. LoadPage works out the availability flags, repairs
 * whatIndex_ and then fills the controls; a click reaches OnCommand, which changes whatIndex_ or
 * mime_ and runs the same update helpers again. Those helpers read whatIndex_, mime_ and the
 * flags, so these must be set before the helpers run. SavePage writes the choices into the
 * settings, and GetNextPage turns whatIndex_ into the page for that format. Publish types 3 and 6
 * also get account buttons.
 */
#include "studio/publishing/AccInfoDlg.h"
#include "studio/shell/SettingsDialogs.h"
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PubPages.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

extern char** environ;

namespace {

constexpr UINT kProduct = 14709;

// Percent-encodes what is not unreserved (RFC 3986) in one address part.
std::string PercentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for UTF-8 bytes above 127.
  // A space (0x20) becomes %20, and an @ in a login becomes %40, so it cannot be mistaken for the
  // @ between login and host.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

bool CPubWhatDlg::OnInitPage() {
  const std::u16string product = PubString(kProduct);
  for (int id : {14139, 14057, 14056, 14719, 14042}) FormatItem(id, product);
  Show(14731, false);
  Show(14732, false);
  return false;
}

LRESULT CPubWhatDlg::LoadPage() {
  Show(14740, false);
  Show(14741, false);
  // Index 4 has no radio button here and SetFormatRadio would show it as 0, so it is turned into
  // 3.
  if (whatIndex_ == 4) whatIndex_ = 3;
  // RealMedia when the profile manager's encoder has its runtime.
  real_ = profiles_ && profiles_->IsRealAvailable();
  wm_ = avi_ = flv_ = true;
  swf_ = false;
  mime_ = 0;
  switch (publishType_) {
    case 3:
      for (int id : {14034, 14035, 14039}) Show(id, true);
      SetItemText(14035, PubString(14090) + u"...");
      break;
    case 5: {
      const std::u16string folder = PubFolderOf(targetFullname_);
      struct stat st{};
      std::error_code ec;
      // WebDirExists is set only when this call created the folder itself: a folder that is
      // already there fails the stat test, and create_directories returns true only for a new one.
      if (!folder.empty() && ::stat(Utf16ToUtf8(folder).c_str(), &st) != 0 &&
          std::filesystem::create_directories(std::filesystem::path(Utf16ToUtf8(folder)), ec) && !ec)
        SetText("WebDirExists", folder);
      avi_ = flv_ = swf_ = false;
      for (int id : {14034, 14035, 14039}) Show(id, false);
      break;
    }
    case 6:
      Show(14034, true);
      Show(14035, true);
      Show(14039, false);
      real_ = avi_ = swf_ = false;
      SetItemText(14035, PubString(14038) + u"...");
      break;
    default:
      for (int id : {14034, 14035, 14039}) Show(id, false);
      break;
  }
  // A format switched off above falls back to 0, whose flag wm_ stays true on each path. With
  // publish type 5, for instance, flv_ is false and a stored index of 3 becomes 0.
  if ((whatIndex_ == 2 && !avi_) || (whatIndex_ == 1 && !real_) || (whatIndex_ == 3 && !flv_)) whatIndex_ = 0;
  SetFormatRadio();
  UpdateDescription();
  Check(14731, mime_ == 0);
  Check(14732, mime_ == 1);
  Enable(14719, flv_);
  Enable(14731, flv_);
  Enable(14057, real_);
  Enable(14056, wm_);
  Enable(14058, avi_);
  Enable(14732, swf_);
  // The switch above must already have shown or hidden this box, because a hidden one is left
  // unticked whatever is stored.
  Check(14039, ReadPubFlag(settings_, "ELink", false) && IsWindowVisible(Item(14039)));
  // The user's value wins over the plain one, and 0 is used when neither exists.
  caption_ = Int("UserCaption", Int("Caption", 0));
  rss_ = Int("UserRSS", Int("RSS", 0));
  UpdateCaptionBox();
  UpdateRssBox();
  UpdateGlintraFormat();
  // The shown name follows the format chosen.
  UpdateTargetNames(2);
  return 0;
}

void CPubWhatDlg::SetFormatRadio() {
  const int ids[] = {14056, 14057, 14058, 14719};
  const int chosen = whatIndex_ == 1 ? 14057 : whatIndex_ == 2 ? 14058 : whatIndex_ == 3 ? 14719 : 14056;
  for (int id : ids) Check(id, id == chosen);
  Enable(14722, whatIndex_ == 0 || whatIndex_ == 4);
}

void CPubWhatDlg::UpdateDescription() {
  SetItemText(14042, PubFormat(publishType_ == 2 || publishType_ == 3 ? 14199 : 14198, PubString(kProduct)));
}

// A tick is remembered in caption_ before the box is cleared for a format without captions. Going
// from index 0 to 2 and back to 0 therefore brings the tick back.
void CPubWhatDlg::UpdateCaptionBox() {
  if (Checked(14722)) caption_ = 1;
  const bool enabled = whatIndex_ == 0 || whatIndex_ == 4;
  Enable(14722, enabled);
  Check(14722, enabled && caption_ == 1);
}

void CPubWhatDlg::UpdateRssBox() {
  if (Checked(14709)) rss_ = 1;
  const bool enabled = whatIndex_ != 2;
  Enable(14709, enabled);
  Check(14709, enabled && rss_ == 1);
}

// Runs last in FormatChanged and after the other updates in LoadPage, so its Enable calls replace
// the ones made there for 14731 and 14732.
void CPubWhatDlg::UpdateGlintraFormat() {
  if (whatIndex_ > 2) {
    SetItemText(14720, PubString(mime_ == 0 ? 14082 : 14083));
    SetInt("GlintraMimeType", mime_);
    UpdateTargetNames(3);
  }
  Enable(14731, whatIndex_ > 2 && swf_);
  Enable(14732, whatIndex_ > 2 && swf_);
}

void CPubWhatDlg::FormatChanged() {
  UpdateDescription();
  UpdateTargetNames(3);
  UpdateCaptionBox();
  UpdateRssBox();
  UpdateGlintraFormat();
}

HRESULT CPubWhatDlg::SavePage() {
  SetInt("RSS", Checked(14709) ? 1 : 0);
  SetInt("Caption", Checked(14722) ? 1 : 0);
  SetBool("ELink", Checked(14039));
  SetInt("WhatIndex", whatIndex_);
  return 0;
}

int CPubWhatDlg::GetNextPage() {
  switch (whatIndex_) {
    case 1: return kPageRMHow;
    case 2: return kPageAviHow;
    case 3: return kPageFlvHow;
    default: return kPageHow;
  }
}

HBRUSH CPubWhatDlg::OnCtlColorStatic(HDC dc, HWND control) {
  const int id = GetDlgCtrlID(control);
  const bool unavailable = (id == 14305 && !real_) || (id == 14729 && !wm_) || (id == 14721 && !avi_) ||
                           (id == 14720 && !flv_);
  // A null brush leaves the control to the default colours. The brush returned below belongs to
  // the system and must not be deleted.
  if (!unavailable) return nullptr;
  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  return GetSysColorBrush(COLOR_BTNFACE);
}

// Answers 0 only when host and login are both there. Otherwise it opens the account settings and
// still answers -1, even if the user filled them in, so the action has to be started again.
HRESULT CPubWhatDlg::GetFtpAccount() {
  std::u16string host, login;
  if (TextIfPresent("Host", &host) && TextIfPresent("Login", &login) && !host.empty() && !login.empty()) return 0;
  OpenAccountSettings();
  return -1;
}

void CPubWhatDlg::OpenAccountSettings() {
  if (publishType_ == 3) {
    CAccInfoDlg dialog;
    dialog.SetSettings(settings_);
    dialog.DoModal(hwnd_);
  }
  else if (publishType_ == 6 && vlog_) static_cast<shell::IQBPubVlogCallback*>(vlog_)->EnsureAccount(settings_, hwnd_, 1);
}

void CPubWhatDlg::OpenAccountSite() {
  if (publishType_ == 3) {
    if (GetFtpAccount() != 0) return;
    // The address's parts are percent-encoded; the browser starts with an
    // argument vector and asks for the password itself.
    const std::string address =
        "ftp://" + PercentEncode(Utf16ToUtf8(Text("Login"))) + "@" + PercentEncode(Utf16ToUtf8(Text("Host")));
    GetPublishHost().OpenDocument(Utf8ToUtf16(address));
  } else if (publishType_ == 6 && vlog_) {
    static_cast<shell::IQBPubVlogCallback*>(vlog_)->OpenAccountPage();
  }
}

// The account is checked first, so CheckOverwrite does not run while the page has to stay open
// anyway.
bool CPubWhatDlg::CanLeavePage() {
  if (publishType_ == 3 && GetFtpAccount() != 0) return false;
  return CheckOverwrite();
}

bool CPubWhatDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  switch (id) {
    case 14027: BrowseTarget(); return true;
    case 14034: OpenAccountSettings(); return true;
    case 14035: OpenAccountSite(); return true;
    case 14056:
    case 14057:
    case 14058:
    case 14719:
      whatIndex_ = id == 14056 ? 0 : id == 14057 ? 1 : id == 14058 ? 2 : 3;
      SetFormatRadio();
      // The profile manager follows the settings' selection keys.
      FormatChanged();
      return true;
    case 14731:
    case 14732:
      mime_ = id == 14731 ? 0 : 1;
      UpdateGlintraFormat();
      return true;
    default: return false;
  }
}
