// The codes that put an uploaded movie on a web page, behind the
// video-hosting link dialog (whose window is not here): linked thumbnail,
// embed code, address and simple link, for FLV uploads (player tag from the
// account service, fetched once per dialog) and Windows Media uploads
// (built here). Interpolated values are escaped for their place: HTML
// attributes, the JavaScript string of the popup, percent-encoding in
// addresses.
//
// The window (template 15046): the thumbnail size and code kind radios, the
// popup box, the chosen code, copying it to the clipboard (carriage
// returns, line feeds and tabs removed) or dragging it out as text, HTML
// and an address; it starts collapsed, and OK or closing stores the choices.
//
// Lifecycle: LoadAccount, LoadPublication -> CheckFile -> SetSize/... ->
// BuildCodes (again on every change) -> SaveChoices; or DoModal, which runs
// the checks at its start (closing with 0 when the movie is not there).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/HyperLink.h"
#include "platform/win32/Types.h"
#include "studio/publishing/PubModalDlg.h"
#include "studio/publishing/VlogService.h"

struct IQBPropertySet;

class CVlogLinkDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 15046;
  CVlogLinkDlg() : CPubModalDlg(kTemplate) {}
  ~CVlogLinkDlg() override;
  // The address whose reachability proves the machine online (the dialog's start).
  void SetOnlineCheck(std::string url) { onlineCheck_ = std::move(url); }

  // Endpoints: the API, the thumbnail host "VlogThumbHost%S", the short-link
  // base "VlogShortLinkBase%S", the player page "VlogPlayerPage%S".
  void SetEndpoints(VlogEndpoints api, std::u16string thumbHost, std::u16string shortLinkBase,
                    std::u16string playerPage);
  void LoadAccount(IQBPropertySet* account);
  // The publishing settings: "TargetFilename%S", "width%i", "height%i", "WhatIndex%i".
  void LoadPublication(IQBPropertySet* publishing);
  // FileExists for the target: 0 when there; otherwise E_FAIL after box
  // 13899 (caption 13890), also for a RealMedia upload.
  HRESULT CheckFile();
  void SetSize(int32_t index);
  void SetKind(int32_t kind) { kind_ = kind; }
  void SetPopup(bool popup) { popup_ = popup; }
  HRESULT BuildCodes();
  // The code of the chosen kind (0 thumbnail, 1 embed, 2 address, 3 link).
  const std::u16string& Chosen() const;
  const std::u16string& Thumbnail() const { return thumbnailCode_; }
  const std::u16string& Embed() const { return embedCode_; }
  const std::u16string& Address() const { return address_; }
  const std::u16string& Link() const { return link_; }
  void SaveChoices();

  static std::u16string HtmlAttribute(const std::u16string& text);
  static std::u16string JsString(const std::u16string& text);
  // The chosen code as copying and dragging give it: without CR, LF and tab.
  std::u16string ChosenFlat() const;

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void ApplySize(int32_t index);
  void ShowChosen();
  void Collapse(bool collapse);
  void CopyCode();
  void StartDrag();
  std::string onlineCheck_;
  CHyperLink browserLink_;
  bool collapsed_ = false, dragArmed_ = false;
  int savedDistance_ = 0;
  IQBPropertySet* account_ = nullptr;
  VlogEndpoints api_;
  std::u16string thumbHost_, shortLinkBase_, playerPage_;
  std::u16string login_, password_, remotePath_, target_;
  int32_t movieWidth_ = 240, movieHeight_ = 180, whatIndex_ = 0;
  int32_t size_ = 1, kind_ = 0, width_ = 240, height_ = 180;
  bool popup_ = false, asked_ = false;
  std::u16string suffix_ = u"_240x180";
  std::u16string tag_, thumbnailCode_, embedCode_, address_, link_;
};
