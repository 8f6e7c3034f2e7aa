/*
 * Runs the player-missing dialog: its link item is subclassed when the dialog opens, and a click
 * passes the link's string through percent-encoding to explorer.exe. The attach, encode and open
 * helpers use no dialog state of their own.
 */
#include "studio/publishing/NoPlayerDlg.h"

#include "platform/ui/ShellApi.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/PublishHost.h"

void AttachHyperlink(HWND dialog, int itemId, CHyperLink* link, bool skip) {
  if (skip || !link || link->Window()) return;
  link->SubclassWindow(GetDlgItem(dialog, itemId));
}

std::u16string PubEncodeAddress(const std::u16string& address) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on UTF-8 bytes, so one character can give several escapes: U+00E9 becomes %C3%A9, and a
  // space becomes %20. The percent sign itself is kept, which leaves an address that is already
  // encoded unchanged.
  for (unsigned char c : Utf16ToUtf8(address)) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return Utf8ToUtf16(out);
}

void PubOpenAddress(const std::u16string& address) {
  const std::u16string encoded = PubEncodeAddress(address);
  ShellExecuteW(GetDesktopWindow(), u"open", u"explorer.exe", encoded.c_str(), nullptr, SW_SHOWNORMAL);
}

INT_PTR CNoPlayerDlg::OnInit() {
  Center();
  AttachHyperlink(hwnd_, linkId_, &link_, false);
  return TRUE;
}

bool CNoPlayerDlg::OnCommand(int id, int code) {
  if (id == linkId_ && code == 0) {
    // The dialog stays open.
    PubOpenAddress(PubString(linkText_));
    return true;
  }
  if (id == closeId_ && code == BN_CLICKED) {
    End(closeId_);
    return true;
  }
  return false;
}
