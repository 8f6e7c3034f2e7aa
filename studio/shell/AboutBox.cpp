/*
 * Shows the modal About dialog: a splash picture with two lines of text painted over it, and a
 * pane of system facts. OnInit takes an RTF template from the resources, FillAboutRtf puts escaped
 * facts in place of its bracketed names, and RtfToHtml turns the result into the page that the
 * pane loads. EscapeRtfText and RtfToHtml must agree on how characters are written, since one
 * reads what the other wrote. The dialog object travels through the dialog's creation parameter
 * into its user data, where Proc finds it for later messages. Copy puts the version and the
 * diagnostics on the clipboard.
 */
#include "studio/shell/AboutBox.h"

#include <cstdio>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UserPainting.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/shell/ShellText.h"
#include "studio/properties/Property.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace shell {
namespace {

// The trailing space ends the control word. Without it, a value such as "Yes" placed after "\b"
// would be read as part of the word, "bYes". RtfToHtml swallows that one space, so it never shows.
constexpr const char16_t* kNormal = u"\\cf1\\b0 ";
constexpr const char16_t* kMissed = u"\\cf2\\b ";

// The resource bytes are decoded as UTF-8. A missing module or resource gives an empty string,
// which passes through the later steps and leaves a page with an empty body.
std::u16string LoadAboutRtf() {
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack ? FindResourceW(pack, u"AboutRtf", u"Misc") : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  if (!bytes) return std::u16string();
  return Utf8ToUtf16(std::string_view(static_cast<const char*>(bytes), SizeofResource(pack, found)));
}

// The setting may be "Type/Name", split at the first slash: "Art/Logo" looks for resource Logo of
// type Art, while plain "Logo" is looked up under Images. Returns null when the environment, the
// name or the resource is missing; otherwise the caller deletes the bitmap.
Gdiplus::Bitmap* LoadPicture() {
  AppEnvironment* env = AppEnvironment::Get();
  std::u16string name = env ? std::u16string(env->identity.splashImage.GetString()) : u"";
  std::u16string type = u"Images";
  if (const size_t slash = name.find(u'/'); slash != std::u16string::npos) {
    type = name.substr(0, slash);
    name = name.substr(slash + 1);
  }
  HMODULE pack = AppModule().GetResourceInstance();
  HRSRC found = pack && !name.empty() ? FindResourceW(pack, name.c_str(), type.c_str()) : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

std::u16string Version() {
  AppEnvironment* env = AppEnvironment::Get();
  return env ? std::u16string(env->version.GetString()) : std::u16string();
}

void AppendHtml(std::string& out, char32_t c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: {
      std::u16string unit;
      // Above U+FFFF the character is split into a surrogate pair before conversion: U+1F600
      // leaves 0xF600, which gives D83D and DE00.
      if (c > 0xFFFF) {
        unit += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit += static_cast<char16_t>(c);
      }
      out += Utf16ToUtf8(unit);
    }
  }
}

// Takes red in the high byte, 0xRRGGBB, so 0xFF8000 becomes "#FF8000". A COLORREF has the opposite
// order and must be swapped first.
std::string ColorText(uint32_t rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  return text;
}

}  // namespace

std::u16string EscapeRtfText(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += u'\\';
      out += c;
    } else if (c < 0x20 || c >= 0x80) {
      out += u"\\u" + Utf8ToUtf16(std::to_string(static_cast<int16_t>(c))) + u"?";
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces the bracketed names in the template. The display facts come from the first entry of the
// device list; with no entry, 32-bit support counts as missing.
std::u16string FillAboutRtf(const std::u16string& rtf, const sysconfig::SystemInfoDiagnostics& view,
                            const std::u16string& version, const std::u16string& has32, const std::u16string& no32) {
  IQBPropertySet* display = view.ListEntry("DX.DisplayDevices", 0);
  const auto fact = [&](const char* name) { return EscapeRtfText(sysconfig::SetText(display, name)); };
  const bool supports32 = display && sysconfig::SetInt(display, "Is32BitColorAvailable") != 0;
  // A nonzero result means the requirement was missed and selects the bold markup in colour 2;
  // zero selects plain text in colour 1.
  const auto flag = [&view](const char* result) { return view.Int(result) ? kMissed : kNormal; };
  // Texts are escaped, so a brace in a driver name cannot open a group. The FLAG values go in
  // unescaped because they are markup. Each name includes its closing bracket, so none is the
  // beginning of another and the order of the table doesn't matter.
  const std::pair<const char16_t*, std::u16string> places[] = {
      {u"[DNT_VERSION]", EscapeRtfText(version)},
      {u"[DNT_PROCESSOR_NAME]", EscapeRtfText(view.Text("System.CPUStr"))},
      {u"[DNT_PROCESSOR_SPEED]", EscapeRtfText(view.Text("System.CPUSpeedStr"))},
      {u"[DNT_SYSTEM_MEMORY]", EscapeRtfText(view.Text("System.RAMStr"))},
      {u"[DNT_OPERATING_SYSTEM]", EscapeRtfText(view.Text("OS.Name"))},
      {u"[DNT_DIRECTX_VERSION]", EscapeRtfText(view.Text("DX.VersionStr"))},
      {u"[DNT_WMP_VERSION]", EscapeRtfText(view.Text("SW.WMPVersionMinorStr"))},
      {u"[DNT_WMF_VERSION]", EscapeRtfText(view.Text("SW.WMFVersionMinorStr"))},
      {u"[DNT_INTERNET_EXPLORER_VERSION]", EscapeRtfText(view.Text("SW.IEVersionMinorStr"))},
      {u"[DNT_DISPLAY_ADAPTER]", fact("Description")},
      {u"[DNT_DISPLAY_DRIVER_NAME]", fact("DriverName")},
      {u"[DNT_DISPLAY_DRIVER_VERSION]", fact("DriverVersion")},
      {u"[DNT_DISPLAY_DRIVER_DATE]", fact("DriverDate")},
      {u"[DNT_DISPLAY_ADAPTER_MEMORY]", fact("RAMMBStr")},
      {u"[DNT_32_BIT_3D]", EscapeRtfText(supports32 ? has32 : no32)},
      {u"[DNT_PSFLAG]", flag("Requirements.Results.CpuSpeedMHz")},
      {u"[DNT_SMFLAG]", flag("Requirements.Results.SystemRAMMB")},
      {u"[DNT_DMFLAG]", flag("Requirements.Results.DisplayRAMMB")},
      {u"[DNT_32FLAG]", supports32 ? kNormal : kMissed},
      {u"[DNT_PNFLAG]", kNormal}, {u"[DNT_OSFLAG]", kNormal}, {u"[DNT_DXFLAG]", kNormal}, {u"[DNT_IEFLAG]", kNormal},
      {u"[DNT_DAFLAG]", kNormal}, {u"[DNT_MPFLAG]", kNormal}, {u"[DNT_MFFLAG]", kNormal}, {u"[DNT_MEFLAG]", kNormal},
      {u"[DNT_DVFLAG]", kNormal}, {u"[DNT_DDFLAG]", kNormal}};
  // The table holds its own copies of the texts, so the entry can be released before the
  // replacement starts.
  if (display) display->Release();
  // One pass: replaced text is never looked at again.
  std::u16string out;
  for (size_t i = 0; i < rtf.size();) {
    bool replaced = false;
    if (rtf[i] == u'[') {
      for (const auto& [name, value] : places) {
        const std::u16string_view n(name);
        if (rtf.compare(i, n.size(), n) == 0) {
          out += value;
          i += n.size();
          replaced = true;
          break;
        }
      }
    }
    // A bracket that begins none of the names is copied as ordinary text.
    if (!replaced) out += rtf[i++];
  }
  return out;
}

// Converts the subset of RTF handled below to one HTML page. Formatting lives in a stack with one
// state per open group, and a span is written only when a visible character needs a different
// format. A negative background leaves the page's colour out.
std::string RtfToHtml(const std::u16string& rtf, int64_t background) {
  struct State {
    bool bold = false, italic = false, skip = false;
    int32_t color = 0, halfPoints = 24;
  };
  std::vector<State> stack(1);
  std::vector<uint32_t> colors;
  uint32_t red = 0, green = 0, blue = 0;
  bool inColorTable = false;
  std::string body;
  // The format the open span was written with; it means something only while open is true.
  State shown;
  bool open = false;
  const auto closeRun = [&] {
    if (open) body += "</span>";
    open = false;
  };
  const auto emit = [&](char32_t c) {
    const State& s = stack.back();
    // Text of font tables, style sheets and other skipped groups ends here. The flag is copied
    // into nested groups, so they stay silent too.
    if (s.skip) return;
    if (!open || s.bold != shown.bold || s.italic != shown.italic || s.color != shown.color ||
        s.halfPoints != shown.halfPoints) {
      closeRun();
      // RTF sizes are in half points, so 17 is written as "8.5pt".
      body += "<span style=\"font-size:" + std::to_string(s.halfPoints / 2) + (s.halfPoints % 2 ? ".5" : "") + "pt";
      if (s.bold) body += ";font-weight:bold";
      if (s.italic) body += ";font-style:italic";
      // Entry 0 of the table is the automatic colour.
      if (s.color > 0 && static_cast<size_t>(s.color) < colors.size())
        body += ";color:" + ColorText(colors[static_cast<size_t>(s.color)]);
      body += "\">";
      shown = s;
      open = true;
    }
    AppendHtml(body, c);
  };
  size_t i = 0, pendingSkip = 0;
  const size_t n = rtf.size();
  while (i < n) {
    const char16_t c = rtf[i];
    if (c == u'{') {
      if (stack.size() < 64) stack.push_back(stack.back());
      ++i;
      continue;
    }
    if (c == u'}') {
      // This must come before the pop, because the skip flag belongs to the group being closed.
      if (inColorTable && stack.back().skip) inColorTable = false;
      // The bottom state is never popped, so stack.back() stays valid even with surplus closing
      // braces.
      if (stack.size() > 1) stack.pop_back();
      ++i;
      continue;
    }
    // Raw line breaks in RTF source carry no meaning; only \par starts a new line.
    if (c == u'\r' || c == u'\n') {
      ++i;
      continue;
    }
    if (c != u'\\') {
      // Each semicolon completes one entry. "\colortbl;\red255\green0\blue0;" stores 0 and then
      // 0xFF0000, so the empty first entry keeps index 0 and \cf1 is red.
      if (inColorTable && c == u';') {
        colors.push_back((red << 16) | (green << 8) | blue);
        red = green = blue = 0;
      } else if (pendingSkip) {
        --pendingSkip;
      } else {
        emit(c);
      }
      ++i;
      continue;
    }
    // A control symbol or word.
    ++i;
    if (i >= n) break;
    const char16_t s = rtf[i];
    if (s == u'\\' || s == u'{' || s == u'}') {
      if (pendingSkip) --pendingSkip;
      else emit(s);
      ++i;
      continue;
    }
    // Up to two hex digits are taken directly as a character code, so \'e9 gives U+00E9. A
    // character that is not a digit ends the number and is read again as normal input.
    if (s == u'\'') {
      uint32_t v = 0;
      size_t digits = 0;
      for (++i; i < n && digits < 2; ++i, ++digits) {
        const char16_t h = rtf[i];
        const int d = h >= u'0' && h <= u'9' ? h - u'0' : h >= u'a' && h <= u'f' ? h - u'a' + 10 : h >= u'A' && h <= u'F' ? h - u'A' + 10 : -1;
        if (d < 0) break;
        v = v * 16 + static_cast<uint32_t>(d);
      }
      if (pendingSkip) --pendingSkip;
      else emit(v);
      continue;
    }
    if (s == u'*') {
      // Marks the whole group as ignorable. The closing brace restores the outer state and with it
      // the output.
      stack.back().skip = true;
      ++i;
      continue;
    }
    if (!((s >= u'a' && s <= u'z') || (s >= u'A' && s <= u'Z'))) {
      ++i;  // another control symbol: ignored
      continue;
    }
    std::string word;
    while (i < n && word.size() < 32 && ((rtf[i] >= u'a' && rtf[i] <= u'z') || (rtf[i] >= u'A' && rtf[i] <= u'Z')))
      word += static_cast<char>(rtf[i++]);
    bool hasNumber = false, negative = false;
    int64_t number = 0;
    if (i < n && rtf[i] == u'-') {
      negative = true;
      ++i;
    }
    while (i < n && rtf[i] >= u'0' && rtf[i] <= u'9') {
      // Clamping at every digit keeps a long run of digits from overflowing.
      number = std::min<int64_t>(number * 10 + (rtf[i++] - u'0'), 1 << 20);
      hasNumber = true;
    }
    if (negative) number = -number;
    // One space after a control word belongs to the word; a second one is text.
    if (i < n && rtf[i] == u' ') ++i;
    State& st = stack.back();
    if (word == "fonttbl" || word == "stylesheet" || word == "info") st.skip = true;
    else if (word == "colortbl") {
      st.skip = true;
      inColorTable = true;
    } else if (word == "red") red = static_cast<uint32_t>(number & 0xFF);
    else if (word == "green") green = static_cast<uint32_t>(number & 0xFF);
    else if (word == "blue") blue = static_cast<uint32_t>(number & 0xFF);
    else if (word == "b") st.bold = !hasNumber || number != 0;
    else if (word == "i") st.italic = !hasNumber || number != 0;
    else if (word == "cf") st.color = static_cast<int32_t>(hasNumber ? number : 0);
    else if (word == "fs") st.halfPoints = hasNumber && number > 0 && number <= 400 ? static_cast<int32_t>(number) : 24;
    else if (word == "plain") st.bold = st.italic = false, st.color = 0, st.halfPoints = 24;
    else if (word == "par" && !st.skip) {
      // The span is closed first, so the break stands outside it and the next character opens a
      // new one.
      closeRun();
      body += "<br>";
    } else if (word == "tab") emit(u'\t');
    else if (word == "u" && hasNumber) {
      // Undoes the signed form: -4096 becomes 61440, which is U+F000.
      emit(static_cast<char16_t>(number < 0 ? number + 65536 : number));
      pendingSkip = 1;
    }
  }
  closeRun();
  // pre-wrap keeps the runs of spaces and the tabs that HTML would otherwise fold into one space.
  std::string html = "<html><body style=\"white-space:pre-wrap;font-family:Arial\"";
  if (background >= 0) {
    const uint32_t ref = static_cast<uint32_t>(background);
    // The background is a COLORREF with red in the low byte, so red and blue change places:
    // 0x0000FF becomes "#FF0000".
    html += " bgcolor=\"" + ColorText(((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF)) + "\"";
  }
  return html + ">" + body + "</body></html>";
}

std::u16string AboutCopyText(const std::u16string& version, const sysconfig::SystemInfoDiagnostics& view) {
  std::u16string text = u"Version: " + version + u"\r\n";
  view.GetDiagnosticsText(text);
  return text;
}

// Either way set_ ends up with one reference of its own, which the destructor releases.
CAboutDlg::CAboutDlg(IQBPropertySet* sysConfig) : set_(sysConfig) {
  if (!set_) CreateRegisteredPropertySet(&set_);
  else set_->AddRef();
  view_ = std::make_unique<sysconfig::SystemInfoDiagnostics>(set_);
}

CAboutDlg::~CAboutDlg() {
  // The view was built on set_, so it goes before the reference is given up.
  view_.reset();
  if (set_) set_->Release();
}

INT_PTR CAboutDlg::DoModal(HWND parent) {
  // The pane's window class has to exist before the dialog creates its controls, or creating the
  // dialog fails.
  RegisterHtmlPaneClass();
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kAboutDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

void CAboutDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  line1_ = LoadShellText(12722);
  line2_ = LoadShellText(12725);
  SetWindowTextW(dialog, FormatShellText(13339, ProductTitle()).c_str());
  rtf_ = FillAboutRtf(LoadAboutRtf(), *view_, Version(), LoadShellText(12907), LoadShellText(12908));
  background_ = view_->Int("Capable") ? 0xFFFFFF : kNotCapableBackground;
  HWND pane = GetDlgItem(dialog, kAboutPane);
  IPersistStreamInit* document = nullptr;
  if (pane && SUCCEEDED(HtmlPaneGetDocument(pane, &document)) && document) {
    // A capable system passes -1, so the page names no background colour.
    const std::string html = RtfToHtml(rtf_, view_->Int("Capable") ? -1 : kNotCapableBackground);
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(html.data()), static_cast<UINT>(html.size()));
    if (stream) {
      document->Load(stream);
      stream->Release();
    }
    document->Release();
  }
  RECT box{}, desk{};
  GetWindowRect(dialog, &box);
  GetWindowRect(GetDesktopWindow(), &desk);
  // Centres the dialog: one of 600 by 500 on a 1920 by 1080 desktop goes to 660, 290. The zero
  // sizes are ignored because of SWP_NOSIZE.
  SetWindowPos(dialog, HWND_TOP, desk.left + ((desk.right - desk.left) - (box.right - box.left)) / 2,
               desk.top + ((desk.bottom - desk.top) - (box.bottom - box.top)) / 2, 0, 0, SWP_NOSIZE);
}

void CAboutDlg::OnPaint() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(dialog_, &ps);
  if (!dc) return;
  if (Gdiplus::Bitmap* picture = LoadPicture()) {
    HBITMAP bitmap = nullptr;
    // Transparent parts of the picture are blended onto opaque white.
    if (picture->GetHBITMAP(Gdiplus::Color(255, 255, 255, 255), &bitmap) == Gdiplus::Ok && bitmap) {
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(memory, bitmap);
      SetStretchBltMode(dc, HALFTONE);
      StretchBlt(dc, 10, 10, 570, 266, memory, 0, 0, picture->GetWidth(), picture->GetHeight(), SRCCOPY);
      // The bitmap must be out of the memory DC before it can be deleted.
      SelectObject(memory, old);
      DeleteDC(memory);
      DeleteObject(bitmap);
    }
    delete picture;
  }
  // A negative height asks for a character height of 10 pixels rather than a cell height.
  HFONT font = CreateFontW(-10, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, u"Arial");
  HGDIOBJ oldFont = SelectObject(dc, font);
  // The text gets a solid light grey ground, which keeps it readable on top of the picture; it
  // must therefore be drawn after the picture.
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(0xE6, 0xE6, 0xE6));
  RECT first{30, 115, 30 + 530, 115 + 170}, second{65, 225, 65 + 500, 225 + 40};
  DrawTextW(dc, line1_.c_str(), -1, &first, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
  DrawTextW(dc, line2_.c_str(), -1, &second, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
  SelectObject(dc, oldFont);
  DeleteObject(font);
  EndPaint(dialog_, &ps);
}

void CAboutDlg::Copy() {
  const std::u16string text = AboutCopyText(Version(), *view_);
  if (!OpenClipboard(dialog_)) return;
  EmptyClipboard();
  // Both formats carry the whole text: the narrow one as UTF-8.
  if (HGLOBAL wide = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WCHAR))) {
    // The size above includes one unit for the terminating zero written below.
    auto* p = static_cast<WCHAR*>(GlobalLock(wide));
    std::copy(text.begin(), text.end(), p);
    p[text.size()] = 0;
    GlobalUnlock(wide);
    // Once this succeeds the system owns the block, so it is not freed here.
    SetClipboardData(CF_UNICODETEXT, wide);
  }
  const std::string narrow = Utf16ToUtf8(text);
  if (HGLOBAL bytes = GlobalAlloc(GMEM_MOVEABLE, narrow.size() + 1)) {
    auto* p = static_cast<char*>(GlobalLock(bytes));
    std::copy(narrow.begin(), narrow.end(), p);
    p[narrow.size()] = 0;
    GlobalUnlock(bytes);
    SetClipboardData(CF_TEXT, bytes);
  }
  // Closed before the message box, which would otherwise keep other programs from the clipboard
  // until it is dismissed.
  CloseClipboard();
  MessageBoxW(dialog_,
              u"Detailed diagnostic information has been placed in the clipboard.\nTo send this information in an "
              u"email, simply press 'Ctrl-V' or right click and select 'Paste' when editing your email.\n",
              u"Diagnostic Info Copied to Clipboard", MB_OK);
}

// Some messages arrive before WM_INITDIALOG has stored the object, so self can be null and is
// checked before use. FALSE leaves a message to the dialog's default handling.
INT_PTR CAboutDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CAboutDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CAboutDlg*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_PAINT:
      if (!self) return FALSE;
      self->OnPaint();
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      switch (LOWORD(wParam)) {
        case kAboutCopy: self->Copy(); return TRUE;
        case IDOK:
        case IDCANCEL: EndDialog(dialog, LOWORD(wParam)); return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE: EndDialog(dialog, IDCANCEL); return TRUE;
    default: return FALSE;
  }
}

}  // namespace shell
