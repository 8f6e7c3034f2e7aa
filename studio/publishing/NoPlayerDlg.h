// The player-missing dialogs that the publisher shows when the desktop has
// no program for the published file: CNoPlayerRealDlg (RealMedia, template
// 19806, link 19807 with string 14302, close button 14776) and
// CNoPlayerGlintraDlg (FLV, template 19804, link 19805 with string 14774,
// close button 14775). A click on the link opens its address in the
// browser and the dialog stays; the close button, Escape or the close box
// end it.
//
// Lifecycle: constructed on the publisher's stack -> DoModal -> destroyed.
#pragma once

#include <string>

#include "platform/ui/HyperLink.h"
#include "studio/publishing/PubModalDlg.h"

class CNoPlayerDlg : public CPubModalDlg {
 public:
  CNoPlayerDlg(int templateId, int linkId, UINT linkText, int closeId)
      : CPubModalDlg(templateId), linkId_(linkId), linkText_(linkText), closeId_(closeId) {}

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  int linkId_;
  UINT linkText_;
  int closeId_;
  CHyperLink link_;
};

class CNoPlayerRealDlg final : public CNoPlayerDlg {
 public:
  CNoPlayerRealDlg() : CNoPlayerDlg(19806, 19807, 14302, 14776) {}
};

class CNoPlayerGlintraDlg final : public CNoPlayerDlg {
 public:
  CNoPlayerGlintraDlg() : CNoPlayerDlg(19804, 19805, 14774, 14775) {}
};

// Subclasses the dialog's item as the hyperlink unless `skip` is set or the
// link already has a window (the video-hosting and player-missing dialogs).
void AttachHyperlink(HWND dialog, int itemId, CHyperLink* link, bool skip);
// An address as the dialogs hand it to the browser: every byte of its UTF-8
// outside the characters an address may hold is percent-encoded.
std::u16string PubEncodeAddress(const std::u16string& address);
// Opens an address with the desktop's browser ("explorer.exe" with it as the parameter).
void PubOpenAddress(const std::u16string& address);
