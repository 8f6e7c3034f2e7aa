/*
 * Builds the HTML codes and addresses for an uploaded movie and runs the dialog that shows, copies
 * and drags them. The Load and Set methods fill the fields; OnInit then checks the connection and
 * the file before it sets up the controls. A new size or popup choice runs BuildCodes, which works
 * from the current fields, and Chosen picks one of the resulting strings by kind_. A change of
 * kind therefore only shows another string. CopyCode and StartDrag both take their text from
 * ChosenFlat, and closing by OK or cancel runs SaveChoices.
 */
#include "studio/publishing/VlogLinks.h"

#include <cstring>

#include "platform/net/Online.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/OleDragDrop.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/browser/DataObject.h"
#include "studio/authoring/browser/DragSourceHelper.h"
#include "studio/authoring/browser/DropSource.h"
#include "studio/publishing/NoPlayerDlg.h"
#include "studio/app/AppProps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/ShortLink.h"

namespace {

constexpr UINT kMsgNotThere = 13899, kMsgNotThereCaption = 13890, kMsgSkin = 18709;

std::u16string Num(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one matches everywhere
// and the loop would not end.
void ReplaceAll(std::u16string* text, const std::u16string& from, const std::u16string& to) {
  for (size_t at = text->find(from); at != std::u16string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

std::u16string FileName(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The folder is cut off first, so a dot in a folder name is not taken for the extension. Only the
// last dot counts: "clips.old/trip.part1.wmv" gives "trip.part1", and "clips.old/trip" gives
// "trip".
std::u16string Stem(const std::u16string& path) {
  const std::u16string name = FileName(path);
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

}  // namespace

CVlogLinkDlg::~CVlogLinkDlg() {
  if (account_) account_->Release();
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: a<b&c
// becomes a&lt;b&amp;c.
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
  // The new reference is taken before the old one is released, so loading the same set twice
  // cannot destroy it in between.
  account->AddRef();
  if (account_) account_->Release();
  account_ = account;
  pgetf(account, "Login%S", &login_);
  if (login_.size() > 259) login_.resize(259);
  ProtectedStringProperty(account, "Password").Get(password_);
  if (password_.size() > 259) password_.resize(259);
  pgetf(account, "RemotePath%S", &remotePath_);
  // The local value is set anew before each read and copied only on success, so an absent property
  // leaves the field's default: size 1, kind 0, no popup.
  int32_t value = 1;
  if (SUCCEEDED(pgetf(account, "ThumbnailSize%i", &value))) size_ = value;
  value = 0;
  if (SUCCEEDED(pgetf(account, "DragPlayer%i", &value))) kind_ = value;
  value = 0;
  if (SUCCEEDED(pgetf(account, "JavaPopupPlayer%i", &value))) popup_ = value == 1;
  SetSize(size_);
}

void CVlogLinkDlg::LoadPublication(IQBPropertySet* publishing) {
  // Without a publication the defaults stay: a 240 by 180 movie, whatIndex_ 0 and an empty target
  // name.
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
  // An upload with whatIndex_ 1 is refused even when the service finds the file. A failed request
  // returns the service's own code, while a missing file or a refused kind returns E_FAIL; all of
  // them show the same box.
  if (FAILED(hr) || !exists || whatIndex_ == 1) {
    GetPublishHost().MessageBox(GetActiveWindow(), kMsgNotThere, PubString(kMsgNotThere), kMsgNotThereCaption, kBoxOk);
    return FAILED(hr) ? hr : E_FAIL;
  }
  return 0;
}

// Keeps the pixel size and the file suffix in step, since BuildCodes puts the first into the image
// tag and the second into the thumbnail's name. Call BuildCodes afterwards, because the finished
// strings still carry the old size.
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
  // For the target "C:\clips\trip.flv" at size 1 the address ends in "trip_240x180.jpg". No slash
  // is put between remotePath_ and the file name.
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
      // Only the part from the embed element on is kept, without the closing object tag, whose
      // nine characters would have no opening partner. A reply with no embed element leaves an
      // empty tag.
      const size_t embed = tag.find(u"<embed");
      tag = embed == std::u16string::npos ? std::u16string() : tag.substr(embed);
      const size_t close = tag.find(u"</object>");
      if (close != std::u16string::npos) tag.erase(close, 9);
      tag_ = tag;
    }
    // The work is done on a copy, so tag_ keeps its placeholders and another size can be filled in
    // later without asking the service again.
    embedCode_ = tag_;
    ReplaceAll(&embedCode_, u"[WIDTH]", Num(width_));
    ReplaceAll(&embedCode_, u"[HEIGHT]", Num(height_));
    ReplaceAll(&embedCode_, u"autoPlay=true", u"autoPlay=false");
    const std::u16string skin = PubString(kMsgSkin);
    // The player page gets room around the movie: a 240 by 180 movie asks for width 262 and height
    // 231. The popup window below is larger still, 287 by 296.
    address_ = playerPage_ + u"?height=" + Num(movieHeight_ + 51) + u"&width=" + Num(movieWidth_ + 22) +
               u"&flvfile=" + PercentEncode(f) + u"&username=" + PercentEncode(login_) + u"&skin=" +
               PercentEncode(skin) + u"&linkType=html";
    if (popup_) {
      // The link type is changed in a copy, because address_ is also shown by itself and used in
      // the plain link.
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
    // The template is assigned afresh on each build because the replacements below use up its
    // placeholders.
    embedCode_ =
        u"<embed type=\"application/x-mplayer2\"\r\nsrc=\"URL_VAL\"\r\nwidth=\"WIDTH_VAL\"\r\nheight=\"HEIGHT_VAL\"\r\n"
        u"autostart=\"false\"\r\nshowcontrols=\"true\"\r\nenablecontextmenue=\"false\"\r\nstretchtofit=\"false\">\r\n"
        u"</embed>\r\n";
  }
  // The embed height is the thumbnail height plus 45, so 180 gives 225. The address goes in last,
  // so text in it that resembles the other two placeholders is left alone.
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

// ---- The window ------------------------------------------------------------------

namespace {

constexpr int kPicture = 13780, kDragArea = 13781, kSizes[3] = {13783, 13784, 13785},
              kKinds[4] = {13807, 13808, 13811, 13815}, kPopup = 13813, kCode = 13809, kCopy = 13798,
              kMore = 13786, kHelp = 13793, kBrowser = 13797;
constexpr UINT kMsgNoConnection = 13894, kMsgConnectionHint = 13895, kMsgConnectionCaption = 13898,
               kMsgLess = 13905, kMsgMore = 13904;

RECT RectIn(HWND dialog, int id) {
  RECT r{};
  if (HWND c = GetDlgItem(dialog, id)) {
    GetWindowRect(c, &r);
    // A RECT is passed as its two corner points, hence the count of 2. A missing control gives an
    // all-zero rectangle.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

// The size is in bytes and must include the terminator if the text needs one. The block is
// movable, as the clipboard requires, and belongs to the caller until it is handed on.
HGLOBAL GlobalText(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  if (void* p = GlobalLock(block)) {
    std::memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  return block;
}

// A drop source that goes on while a mouse button is held and cancels on Escape.
class LinkDropSource final : public CIDropSource {
 public:
  HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override {
    // Escape is tested first, so it cancels even when the buttons are released at the same moment.
    // Releasing one button of two keeps the drag going; the drop comes when neither is down.
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if (!(keyState & (MK_LBUTTON | MK_RBUTTON))) return DRAGDROP_S_DROP;
    return S_OK;
  }
};

// The drag area hands its mouse to the dialog, in the dialog's coordinates.
LRESULT DragAreaProc(HWND area, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(area, u"plv.linkdrag"));
  if (msg == WM_LBUTTONDOWN || msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP) {
    // The halves are read as signed values because mouse coordinates can be negative; taken as
    // unsigned, -5 would become 65531.
    POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    MapWindowPoints(area, GetParent(area), &p, 1);
    return SendMessageW(GetParent(area), msg, wParam, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
  }
  // WM_NCDESTROY is the last message a window gets, so the property is removed here. The previous
  // procedure was read above and can still receive the message.
  if (msg == WM_NCDESTROY) RemovePropW(area, u"plv.linkdrag");
  return previous ? CallWindowProcW(previous, area, msg, wParam, lParam) : DefWindowProcW(area, msg, wParam, lParam);
}

}  // namespace

std::u16string CVlogLinkDlg::ChosenFlat() const {
  std::u16string out;
  for (char16_t c : Chosen())
    if (c != u'\r' && c != u'\n' && c != u'\t') out += c;
  return out;
}

INT_PTR CVlogLinkDlg::OnInit() {
  Center();
  std::string system;
  // The connection is tested before the file, so a machine that is offline gets the system's text
  // and not the box about a missing movie. Either failure ends the dialog before any control is
  // set up.
  if (CheckInternetConnection(onlineCheck_, &system) != 0) {
    const std::u16string text = PubString(kMsgNoConnection) + u":\n   " + Utf8ToUtf16(system) + u"\n   " +
                                PubString(kMsgConnectionHint);
    GetPublishHost().MessageBox(GetDesktopWindow(), kMsgNoConnection, text, kMsgConnectionCaption, kBoxOk);
    End(0);
    return TRUE;
  }
  if (FAILED(CheckFile())) {
    End(0);
    return TRUE;
  }
  if (HWND area = Item(kDragArea)) {
    // The inner call runs first: it installs DragAreaProc and returns the old procedure, which the
    // property then keeps for forwarding.
    SetPropW(area, u"plv.linkdrag",
             reinterpret_cast<HANDLE>(SetWindowLongPtrW(area, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DragAreaProc))));
  }
  ApplySize(size_);
  Show(kPopup, whatIndex_ == 3);
  Show(kKinds[3], false);
  for (int i = 0; i < 3; ++i) Check(kKinds[i], false);
  Check(kind_ == 1 ? kKinds[1] : kind_ == 2 ? kKinds[2] : kKinds[0], true);
  Check(kPopup, popup_);
  // Reads the radio button's state, so it must come after the kind radios have been set.
  Enable(kPopup, Checked(kKinds[0]));
  Collapse(true);
  MakeTooltips({13783, 13784, 13785, 13797, 13780, 13772, 13775, 13773});
  browserLink_.SubclassWindow(Item(kBrowser));
  return TRUE;
}

void CVlogLinkDlg::ApplySize(int32_t index) {
  // SetSize comes first, since both the frame and the codes use the new width and height. At size
  // 1 the drag area becomes 247 by 187; its position stays because of SWP_NOMOVE.
  SetSize(index);
  for (int i = 0; i < 3; ++i) Check(kSizes[i], i == (index == 0 ? 0 : index == 1 ? 1 : 2));
  // The drag area frames the thumbnail.
  if (HWND area = Item(kDragArea)) {
    const RECT r = RectIn(hwnd_, kDragArea);
    SetWindowPos(area, nullptr, r.left, r.top, width_ + 7, height_ + 7, SWP_NOMOVE | SWP_NOZORDER);
  }
  BuildCodes();
  ShowChosen();
}

void CVlogLinkDlg::ShowChosen() { SetItemText(kCode, Chosen()); }

void CVlogLinkDlg::Collapse(bool collapse) {
  RECT box{};
  GetWindowRect(hwnd_, &box);
  // Acts only when the state really changes, so repeated calls do not move the buttons twice.
  if (collapse && !collapsed_) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    const RECT more = RectIn(hwnd_, kMore);
    // The distance is the space below the kMore button less a margin of 4: with a client height of
    // 400 and the button ending at 300 it is 96. OK and help move up by 96 and the window loses
    // 96. Expanding adds the same stored value, which restores the layout exactly.
    savedDistance_ = client.bottom - more.bottom - 4;
    if (savedDistance_ < 0) savedDistance_ = 0;
    for (int id : {IDOK, kHelp}) {
      const RECT r = RectIn(hwnd_, id);
      if (HWND c = Item(id)) SetWindowPos(c, nullptr, r.left, r.top - savedDistance_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    // The window is sized from its outer rectangle, because SetWindowPos counts the frame and
    // caption, while the buttons are placed in client coordinates.
    SetWindowPos(hwnd_, nullptr, 0, 0, box.right - box.left, box.bottom - box.top - savedDistance_,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetItemText(kMore, PubString(kMsgLess));
    collapsed_ = true;
  } else if (!collapse && collapsed_) {
    for (int id : {IDOK, kHelp}) {
      const RECT r = RectIn(hwnd_, id);
      if (HWND c = Item(id)) SetWindowPos(c, nullptr, r.left, r.top + savedDistance_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    SetWindowPos(hwnd_, nullptr, 0, 0, box.right - box.left, box.bottom - box.top + savedDistance_,
                 SWP_NOMOVE | SWP_NOZORDER);
    SetItemText(kMore, PubString(kMsgMore));
    collapsed_ = false;
  }
}

void CVlogLinkDlg::CopyCode() {
  const std::u16string wide = ChosenFlat();
  const std::string narrow = Utf16ToUtf8(wide);
  if (!OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  // Once SetClipboardData succeeds the system owns the block, so it is not freed here. The added 1
  // takes the terminating null along.
  if (HGLOBAL w = GlobalText(wide.c_str(), (wide.size() + 1) * sizeof(char16_t))) SetClipboardData(CF_UNICODETEXT, w);
  if (HGLOBAL a = GlobalText(narrow.c_str(), narrow.size() + 1)) SetClipboardData(CF_TEXT, a);
  CloseClipboard();
}

void CVlogLinkDlg::StartDrag() {
  const std::u16string wide = ChosenFlat();
  const std::string narrow = Utf16ToUtf8(wide);
  auto* data = new CIDataObject();
  data->AddRef();
  // The TRUE passed to SetData hands the block over to the data object. A format whose block
  // cannot be allocated is simply not offered.
  auto add = [data](UINT format, const void* bytes, size_t size) {
    FORMATETC f{static_cast<CLIPFORMAT>(format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    m.tymed = TYMED_HGLOBAL;
    m.hGlobal = GlobalText(bytes, size);
    if (m.hGlobal) data->SetData(&f, &m, TRUE);
  };
  add(CF_UNICODETEXT, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  add(CF_TEXT, narrow.c_str(), narrow.size() + 1);
  for (const char16_t* name : {u"text/html", u"text/_moz_htmlcontext", u"text/_moz_htmlinfo", u"HTML Format",
                               u"UniformResourceLocator", u"application/x-moz-file-promise-dest-filename"})
    add(RegisterClipboardFormatW(name), narrow.c_str(), narrow.size() + 1);
  CDragSourceHelper helper;
  POINT at{};
  GetCursorPos(&at);
  helper.InitializeFromWindow(hwnd_, &at, data);
  auto* source = new LinkDropSource();
  source->AddRef();
  DWORD effect = 0;
  // Returns only when the drag has ended in a drop or a cancel, so both objects are released after
  // it.
  DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
  source->Release();
  data->Release();
}

bool CVlogLinkDlg::OnCommand(int id, int code) {
  if (code != BN_CLICKED && !(id == kBrowser && code == 0)) return false;
  for (int i = 0; i < 3; ++i)
    if (id == kSizes[i]) {
      ApplySize(i);
      return true;
    }
  for (int i = 0; i < 4; ++i)
    if (id == kKinds[i]) {
      kind_ = i;
      for (int j = 0; j < 4; ++j) Check(kKinds[j], j == i);
      // The popup choice changes only the thumbnail code, so its box is usable only for kind 0.
      Enable(kPopup, i == 0);
      ShowChosen();
      return true;
    }
  switch (id) {
    case kPopup:
      popup_ = Checked(kPopup);
      BuildCodes();
      ShowChosen();
      return true;
    case kCopy: CopyCode(); return true;
    case kMore: Collapse(!collapsed_); return true;
    case kHelp: {
      AppEnvironment* env = AppEnvironment::Get();
      const std::u16string program =
          env && env->folders ? std::u16string((*env->folders)[AppFolders::kProgram].GetString()) : u"";
      HtmlHelpW(GetDesktopWindow(), (program + u"/Help/Kestova_Help.chm::/RP_AL__AddLink.htm").c_str(),
                HH_DISPLAY_TOPIC, 0);
      return true;
    }
    case kBrowser: PubOpenAddress(u"IEXPLORE.EXE"); return true;
    // Cancelling stores the choices as well. The dialog ends with 1 for OK and 2 for cancel, both
    // distinct from the 0 that OnInit uses when a check fails.
    case IDOK:
    case IDCANCEL:
      popup_ = Checked(kPopup);
      SaveChoices();
      End(id);
      return true;
    default: return false;
  }
}

bool CVlogLinkDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const RECT area = RectIn(hwnd_, kDragArea);
      // A drag can start only from a press inside the area; a press elsewhere also clears a flag
      // left from before.
      dragArmed_ = PtInRect(&area, p) != 0;
      *result = 0;
      return true;
    }
    case WM_MOUSEMOVE: {
      const POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const RECT area = RectIn(hwnd_, kDragArea);
      SetCursor(LoadCursorW(nullptr, PtInRect(&area, p) ? IDC_HAND : IDC_ARROW));
      if (dragArmed_ && (wParam & MK_LBUTTON)) {
        // Cleared before the drag starts, because DoDragDrop runs its own message loop and the
        // flag must not start a second drag from within it.
        dragArmed_ = false;
        StartDrag();
      }
      *result = 0;
      return true;
    }
    case WM_LBUTTONUP: dragArmed_ = false; return false;
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      const int bold = (id == 13791 || id == 13794 || id == 13795 || id == 13796) ? id : 0;
      *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), bold);
      // A null brush counts as not handled, which leaves the control to the default colours.
      return *result != 0;
    }
    default: return false;
  }
}
