#include "studio/publishing/VlogLinks.h"

#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/DeliveryBoxes.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/ShortLink.h"

namespace {

constexpr UINT kMsgNotThere = 13899, kMsgNotThereCaption = 13890, kMsgSkin = 18709;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

void ReplaceAll(std::u16string* text, const std::u16string& from, const std::u16string& to) {
  for (size_t at = text->find(from); at != std::u16string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

std::u16string FileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string Stem(const std::u16string& path) {
  const std::u16string name = FileName(path);
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

}  // namespace

CVlogLinkDlg::~CVlogLinkDlg() {
  if (account_) account_->Release();
}

std::u16string CVlogLinkDlg::HtmlAttribute(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::u16string CVlogLinkDlg::JsString(const std::u16string& text) {
  static const char hex[] = "0123456789abcdef";
  std::u16string out;
  for (char16_t c : text) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'/' || c == u':' || c == u'.' || c == u'?' || c == u'=' || c == u'%' || c == u'-' ||
                       c == u'_' || c == u'~' || c == u'+' || c == u',';
    if (plain) {
      out += c;
    } else {
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(hex[(c >> shift) & 15]);
    }
  }
  return out;
}

void CVlogLinkDlg::SetEndpoints(VlogEndpoints api, std::u16string thumbHost, std::u16string shortLinkBase,
                                std::u16string playerPage) {
  api_ = std::move(api);
  thumbHost_ = std::move(thumbHost);
  shortLinkBase_ = std::move(shortLinkBase);
  playerPage_ = std::move(playerPage);
}

void CVlogLinkDlg::LoadAccount(IQBPropertySet* account) {
  if (!account) return;
  account->AddRef();
  if (account_) account_->Release();
  account_ = account;
  pgetf(account, "Login%S", &login_);
  if (login_.size() > 259) login_.resize(259);
  ProtectedStringProperty(account, "Password").Get(password_);
  if (password_.size() > 259) password_.resize(259);
  pgetf(account, "RemotePath%S", &remotePath_);
  int32_t value = 1;
  if (SUCCEEDED(pgetf(account, "ThumbnailSize%i", &value))) size_ = value;
  value = 0;
  if (SUCCEEDED(pgetf(account, "DragPlayer%i", &value))) kind_ = value;
  value = 0;
  if (SUCCEEDED(pgetf(account, "JavaPopupPlayer%i", &value))) popup_ = value == 1;
  SetSize(size_);
}

void CVlogLinkDlg::LoadPublication(IQBPropertySet* publishing) {
  if (!publishing) return;
  pgetf(publishing, "TargetFilename%S", &target_);
  pgetf(publishing, "width%i", &movieWidth_);
  pgetf(publishing, "height%i", &movieHeight_);
  pgetf(publishing, "WhatIndex%i", &whatIndex_);
}

HRESULT CVlogLinkDlg::CheckFile() {
  bool exists = false;
  CStreamAccountServiceT service(api_.apiBase, api_.ns);
  const HRESULT hr = service.FileExists(api_.key, login_, password_, FileName(target_), &exists);
  if (FAILED(hr) || !exists || whatIndex_ == 1) {
    AskOnUiThread(kMsgNotThere, PubString(kMsgNotThere), kMsgNotThereCaption, kBoxOk);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return 0;
}

void CVlogLinkDlg::SetSize(int32_t index) {
  size_ = index;
  switch (index) {
    case 0: width_ = 160, height_ = 120, suffix_ = u"_160x120"; break;
    case 2: width_ = 320, height_ = 240, suffix_ = u"_320x240"; break;
    default: width_ = 240, height_ = 180, suffix_ = u"_240x180"; break;
  }
}

HRESULT CVlogLinkDlg::BuildCodes() {
  const std::u16string f = Stem(target_), fx = FileName(target_);
  const std::u16string thumb = thumbHost_ + u"/" + PercentEncode(login_) + u"/progressive/" +
                               PercentEncode(remotePath_) + PercentEncode(f + suffix_ + u".jpg");
  const std::u16string image = u"<img src=\"" + HtmlAttribute(thumb) +
                               u"\" align=\"left\" border=\"0\" hspace=\"10\" vspace=\"2\" width=\"" + Num(width_) +
                               u"\" height=\"" + Num(height_) + u"\"/>";
  if (whatIndex_ == 3) {
    if (!asked_) {
      CStreamAccountServiceT service(api_.apiBase, api_.ns);
      std::u16string direct, tag;
      HRESULT hr = service.getGlintraDirectLink(api_.key, login_, password_, fx, 0, u"", &direct);
      if (FAILED(hr)) return hr;
      asked_ = true;
      hr = service.getGlintraTemplateTag(api_.key, login_, password_, fx, 38, u"", &tag);
      if (FAILED(hr)) return hr;
      const size_t embed = tag.find(u"<embed");
      tag = embed == std::u16string::npos ? std::u16string() : tag.substr(embed);
      const size_t close = tag.find(u"</object>");
      if (close != std::u16string::npos) tag.erase(close, 9);
      tag_ = tag;
    }
    embedCode_ = tag_;
    ReplaceAll(&embedCode_, u"[WIDTH]", Num(width_));
    ReplaceAll(&embedCode_, u"[HEIGHT]", Num(height_));
    ReplaceAll(&embedCode_, u"autoPlay=true", u"autoPlay=false");
    const std::u16string skin = PubString(kMsgSkin);
    address_ = playerPage_ + u"?height=" + Num(movieHeight_ + 51) + u"&width=" + Num(movieWidth_ + 22) +
               u"&flvfile=" + PercentEncode(f) + u"&username=" + PercentEncode(login_) + u"&skin=" +
               PercentEncode(skin) + u"&linkType=html";
    if (popup_) {
      std::u16string popupAddress = address_;
      ReplaceAll(&popupAddress, u"linkType=html", u"linkType=java");
      thumbnailCode_ = u"<br><a href=\"#\" onclick=\"window.open(&#39;" + HtmlAttribute(JsString(popupAddress)) +
                       u"&#39;, &#39;PLAYERWINDOW&#39;, &#39;height=" + Num(movieHeight_ + 116) + u",width=" +
                       Num(movieWidth_ + 47) + u"&#39;); return false;\">" + image + u"</a>";
    } else {
      thumbnailCode_ = u"<br><a href=\"" + HtmlAttribute(address_) + u"\" target=\"_blank\">" + image + u"</a>";
    }
    link_ = u"<a href=\"" + HtmlAttribute(address_) + u"\">" + image + u"</a>";
    return 0;
  }
  if (whatIndex_ == 0) {
    address_ = shortLinkBase_ + u"/" + PercentEncode(login_) + u"/" + PercentEncode(f) + u".wvx";
    embedCode_ =
        u"<embed type=\"application/x-mplayer2\"\r\nsrc=\"URL_VAL\"\r\nwidth=\"WIDTH_VAL\"\r\nheight=\"HEIGHT_VAL\"\r\n"
        u"autostart=\"false\"\r\nshowcontrols=\"true\"\r\nenablecontextmenue=\"false\"\r\nstretchtofit=\"false\">\r\n"
        u"</embed>\r\n";
  }
  ReplaceAll(&embedCode_, u"HEIGHT_VAL", Num(height_ + 45));
  ReplaceAll(&embedCode_, u"WIDTH_VAL", Num(width_));
  ReplaceAll(&embedCode_, u"URL_VAL", HtmlAttribute(address_));
  link_ = u"<a href=\"" + HtmlAttribute(address_) + u"\">" + image + u"</a>";
  thumbnailCode_ = link_;
  return 0;
}

const std::u16string& CVlogLinkDlg::Chosen() const {
  switch (kind_) {
    case 1: return embedCode_;
    case 2: return address_;
    case 3: return link_;
    default: return thumbnailCode_;
  }
}

void CVlogLinkDlg::SaveChoices() {
  if (account_) psetf(account_, "ThumbnailSize%i DragPlayer%i JavaPopupPlayer%i", size_, kind_, popup_ ? 1 : 0);
}
