/*
 * Gives the publishing wizard's pages their common behaviour: message dispatch, settings access,
 * target file names and the checks made before writing. DialogProc finds the page object through a
 * window property and OnMessage turns sheet notifications into the page's steps. OnSetActive loads
 * the settings into members before the page's own LoadPage, and Next and Back write them back. The
 * target is held as folder, name and joined full name, which UpdateTargetNames keeps in step with
 * the edit box. The pages share one remembered answer, LastConfirmedTarget, so that the same file
 * is not asked about twice.
 */
#include "studio/publishing/PubDlg.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "platform/ui/DialogService.h"
#include "platform/ui/PropertySheet.h"
#include "platform/win32/WideChar.h"
#include "studio/app/SystemInfo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/publishing/PubModalDlg.h"
#include "studio/publishing/PubPropSheet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/SizeTexts.h"

namespace {

constexpr UINT kCaptionCheck = 14191;
constexpr UINT kProduct = 14709;
constexpr UINT kMsgNameTooLong = 14798;
constexpr uint64_t kFatLimit = 4294967295ULL;
// Name of the window property that holds the page pointer, set on WM_INITDIALOG and removed on
// WM_NCDESTROY.
constexpr const char16_t* kPageKey = u"plv.pubpage";

// Replacement for the disk queries, not owned here. Either of its two functions may be empty, in
// which case the real query runs for that one.
const PubVolumeProbe* g_probe = nullptr;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

std::string Utf8(const std::u16string& text) { return Utf16ToUtf8(text); }

bool Exists(const std::u16string& path, struct stat* st) { return ::stat(Utf8(path).c_str(), st) == 0; }

// Compares UTF-16 units one by one after lower-casing, so texts of different length never match.
bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Removes white space at both ends. A text of nothing but white space becomes empty, because both
// indices meet at its end.
void Trim(std::u16string* text) {
  size_t start = 0, end = text->size();
  while (start < end && std::iswspace((*text)[start])) ++start;
  while (end > start && std::iswspace((*text)[end - 1])) --end;
  *text = text->substr(start, end - start);
}

}  // namespace

// Returns the folder with its closing separator, or an empty text when there is none:
// "/v/trip.wmv" gives "/v/" and "trip.wmv" gives "". Folder plus remainder is thus the unchanged
// path, which the two functions below rely on to cut the file part off by length.
std::u16string PubFolderOf(const std::u16string& path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return path.substr(0, i);
}

// Strips the folder and the last extension: "/v/my.show.wmv" gives "my.show". A dot in a folder
// name does no harm, since the folder is cut off first.
std::u16string PubNameOf(const std::u16string& path) {
  const std::u16string file = path.substr(PubFolderOf(path).size());
  const size_t dot = file.rfind(u'.');
  return dot == std::u16string::npos ? file : file.substr(0, dot);
}

// The counterpart of PubNameOf; the dot stays with the extension, so name plus extension gives the
// file part again. Without a dot the result is empty.
std::u16string PubExtensionOf(const std::u16string& path) {
  const std::u16string file = path.substr(PubFolderOf(path).size());
  const size_t dot = file.rfind(u'.');
  return dot == std::u16string::npos ? std::u16string() : file.substr(dot);
}

void SetPubVolumeProbeForTesting(const PubVolumeProbe* probe) { g_probe = probe; }

uint64_t PubFreeBytes(const std::u16string& folder) {
  if (g_probe && g_probe->freeBytes) return g_probe->freeBytes(folder);
  return GetDiskFreeBytes(folder.c_str(), true);
}

// Names the file system the target would land on. The folder may not exist yet, so the path is
// shortened until statfs succeeds: for a missing "/media/usb/Movies/" it goes on to "/media/usb".
// CheckDiskSpace only needs to recognise FAT, so an unknown or unreadable volume is "other".
std::string PubFileSystem(const std::u16string& folder) {
  if (g_probe && g_probe->fileSystem) return g_probe->fileSystem(folder);
  // The nearest existing folder's volume.
  std::string path = Utf8(folder);
  struct statfs fs{};
  while (!path.empty()) {
    if (::statfs(path.c_str(), &fs) == 0) {
      if (fs.f_type == 0x4d44) return "vfat";  // MSDOS_SUPER_MAGIC
      if (fs.f_type == 0x2011BAB0) return "exfat";
      if (fs.f_type == 0xEF53) return "ext4";
      return "other";
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) break;
    path = slash == 0 ? "/" : path.substr(0, slash);
    if (path == "/") {
      if (::statfs("/", &fs) == 0) return fs.f_type == 0x4d44 ? "vfat" : "other";
      break;
    }
  }
  return "other";
}

// The last target the user agreed to, one value for the whole process. CheckOverwrite sets and
// reads it.
std::u16string& CPubDlg::LastConfirmedTarget() {
  static std::u16string target;
  return target;
}

// Creating a page forgets the confirmed target, so a new wizard asks again about a file agreed to
// earlier.
CPubDlg::CPubDlg(int templateId) : templateId_(templateId) { LastConfirmedTarget().clear(); }

// The tooltip goes first because it holds this page as its text provider.
CPubDlg::~CPubDlg() {
  tooltip_.reset();
  if (settings_) settings_->Release();
}

// Only the settings are reference counted here; the other pointers are merely stored and must
// outlive their use by the page.
void CPubDlg::SetContext(CPubPropSheet* sheet, IQBPropertySet* settings, CProfileManager* profiles, void* style,
                         void* vlog) {
  sheet_ = sheet;
  // The new reference is taken before the old one is dropped, so passing the set already held
  // cannot destroy it in between.
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
  profiles_ = profiles;
  style_ = style;
  vlog_ = vlog;
}

// Chooses the controls that get tooltips by the page's template. A page not listed here has none.
void CPubDlg::AddTooltips() {
  switch (templateId_) {
    case kPageWeb:
      AddTooltipControls({14376, 14353, 14343, 14332, 14342, 14360, 14361, 14351, 14327, 14328, 14330, 14329, 14354,
                          14352});
      break;
    case kPageHow: AddTooltipControls({14023, 14024, 14025, 14059, 14045, 14096, 14308, 14380}); break;
    case kPageAviHow: AddTooltipControls({14060, 14062, 14061, 14064, 14085}); break;
    case kPageFlvHow: AddTooltipControls({14712, 14713, 14714, 14717, 14045, 14777}); break;
    case kPageDVTransmit:
      AddTooltipControls({14128, 14129, 14126, 14132, 14131, 14135, 14134, 14133, 14151, 14289});
      break;
    default: break;
  }
}

void CPubDlg::AddTooltipControls(std::initializer_list<int> ids) {
  if (!tooltip_) return;
  // Controls the dialog does not contain are passed over.
  for (int id : ids)
    if (HWND control = GetDlgItem(hwnd_, id)) tooltip_->AddControl(hwnd_, control, true);
}

// Supplies the tip for the target name box: the full path, which the box itself does not show.
// Other controls get E_FAIL. The box is read first, so the tip follows what has been typed but not
// yet saved.
HRESULT CPubDlg::GetTooltipText(UINT controlId, WCHAR* buffer, int size) {
  if (!buffer || size <= 0 || static_cast<int>(controlId) != GetTargetNameControl()) return E_FAIL;
  UpdateTargetNames(1);
  // One place is kept for the closing zero: a buffer of 80 takes at most 79 characters and a
  // longer path is cut.
  const size_t count = std::min(targetFullname_.size(), static_cast<size_t>(size - 1));
  targetFullname_.copy(reinterpret_cast<char16_t*>(buffer), count);
  buffer[count] = 0;
  return S_OK;
}

CPubDlg* CPubDlg::FromWindow(HWND hwnd) { return hwnd ? static_cast<CPubDlg*>(GetPropW(hwnd, kPageKey)) : nullptr; }

INT_PTR CPubDlg::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // The dialog must be created with the page object itself as its parameter. Messages sent
    // before WM_INITDIALOG find no property and are left to the system.
    auto* page = reinterpret_cast<CPubDlg*>(lParam);
    SetPropW(hwnd, kPageKey, page);
    page->hwnd_ = hwnd;
  }
  auto* page = static_cast<CPubDlg*>(GetPropW(hwnd, kPageKey));
  if (!page) return FALSE;
  const INT_PTR result = page->OnMessage(msg, wParam, lParam);
  // WM_NCDESTROY is the last message a window gets, so the link is cut after the page has handled
  // it. The page object must still exist at this point. With hwnd_ null, the control helpers below
  // do nothing.
  if (msg == WM_NCDESTROY) {
    RemovePropW(hwnd, kPageKey);
    page->hwnd_ = nullptr;
  }
  return result;
}

INT_PTR CPubDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // A page that answers false makes no tooltip.
      if (!OnInitPage()) return FALSE;
      tooltip_ = authoring::MakeDialogTooltips(hwnd_, {});
      if (tooltip_) tooltip_->SetTextProvider(this);
      AddTooltips();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // For this message a dialog procedure returns the brush directly, not through
      // DWLP_MSGRESULT.
      HBRUSH brush = OnCtlColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
      return reinterpret_cast<INT_PTR>(brush);
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      LRESULT result = 0;
      switch (hdr->code) {
        case PSN_SETACTIVE: result = OnSetActive(); break;
        case PSN_WIZNEXT: result = OnWizardNext(); break;
        case PSN_WIZBACK: result = OnWizardBack(); break;
        case PSN_WIZFINISH: result = OnWizardFinish(); break;
        case PSN_HELP: PubOpenHelpTopic(u"ID_HELP_PUBLISHING"); return TRUE;
        case TTN_GETDISPINFOW:
        case TTN_GETDISPINFOA: {
          if (!tooltip_) return FALSE;
          BOOL handled = FALSE;
          tooltip_->OnGetDispInfo(const_cast<NMHDR*>(hdr), handled);
          return handled;
        }
        default: return FALSE;
      }
      // The sheet reads its answer from DWLP_MSGRESULT, while the TRUE returned below only says
      // that there is one. For Next and Back, -1 keeps the page open and another non-zero value
      // names the page to go to.
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    default: {
      INT_PTR result = 0;
      return OnOtherMessage(msg, wParam, lParam, &result) ? result : FALSE;
    }
  }
}

// Prepares the page each time it comes to the front. A page number of -1 means there is no
// neighbour on that side: without a previous page Back is off, and without a next one Finish
// replaces Next.
LRESULT CPubDlg::OnSetActive() {
  DWORD buttons = 0;
  if (GetPrevPage() != -1) buttons |= PSWIZB_BACK;
  buttons |= GetNextPage() == -1 ? PSWIZB_FINISH : PSWIZB_NEXT;
  // The buttons are set before LoadPage so that a page can overrule them, as the DV transmit page
  // does when no usable device is found.
  SetWizardButtons(buttons);
  ReadCommonSettings();
  active_ = 1;
  return LoadPage();
}

// Each step may refuse, and -1 then keeps the page open. Validation comes before anything is
// stored, and CanLeavePage is asked last, when the settings already hold the page's values.
LRESULT CPubDlg::OnWizardNext() {
  HRESULT hr = ValidatePage();
  if (hr < 0) return -1;
  if ((hr = SaveTargetNames()) < 0) return -1;
  if ((hr = SavePage()) < 0) return -1;
  if (!CanLeavePage()) return -1;
  active_ = 0;
  return GetNextPage();
}

// Going back stores the page just as Next does but does not ask CanLeavePage. A positive result
// from SavePage is returned as the page to go to, in place of the previous one.
LRESULT CPubDlg::OnWizardBack() {
  HRESULT hr = ValidatePage();
  if (hr < 0) return -1;
  if ((hr = SaveTargetNames()) < 0) return -1;
  if ((hr = SavePage()) != 0) return hr < 0 ? -1 : hr;
  return GetPrevPage();
}

// Stores the target names only; ValidatePage and SavePage are not called here. A failure keeps the
// wizard open.
LRESULT CPubDlg::OnWizardFinish() { return SaveTargetNames() < 0 ? -1 : 0; }

// Reads key with the type suffix added, so Int("TapePreRoll", 3) asks for "TapePreRoll%i". The
// fallback covers a missing value and a page without settings.
int32_t CPubDlg::Int(const char* key, int32_t fallback) const {
  int32_t v = 0;
  const std::string k = std::string(key) + "%i";
  return settings_ && SUCCEEDED(pgetf(settings_, k.c_str(), &v)) ? v : fallback;
}

// Asks for the length without giving a buffer, so it tests for presence without fetching the
// value.
bool CPubDlg::Has(const char* key) const {
  uint32_t length = 0;
  int32_t type = 0;
  return settings_ && settings_->GetProp(&type, 0, AtomFromName(key), nullptr, &length) == 0;
}

// Unlike Text, this tells a missing value from a stored one, and it leaves *out untouched when it
// returns false.
bool CPubDlg::TextIfPresent(const char* key, std::u16string* out) const {
  const std::string k = std::string(key) + "%S";
  std::u16string v;
  if (!settings_ || FAILED(pgetf(settings_, k.c_str(), &v))) return false;
  *out = v;
  return true;
}

std::u16string CPubDlg::Text(const char* key, const std::u16string& fallback) const {
  std::u16string v;
  return TextIfPresent(key, &v) ? v : fallback;
}

void CPubDlg::SetInt(const char* key, int32_t value) {
  if (settings_) psetf(settings_, (std::string(key) + "%i").c_str(), value);
}

void CPubDlg::SetUInt(const char* key, uint32_t value) {
  if (settings_) psetf(settings_, (std::string(key) + "%ui").c_str(), value);
}

void CPubDlg::SetBool(const char* key, bool value) {
  if (settings_) psetf(settings_, (std::string(key) + "%b").c_str(), value ? 1 : 0);
}

void CPubDlg::SetText(const char* key, const std::u16string& value) {
  if (settings_) psetf(settings_, (std::string(key) + "%S").c_str(), value.c_str());
}

// The name is looked up as it stands, without the type suffix the setters add.
void CPubDlg::Remove(const char* name) {
  if (settings_) settings_->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

int CPubDlg::Box(UINT textId, const std::u16string& text, UINT captionId, UINT flags) {
  return GetPublishHost().MessageBox(hwnd_, textId, text, captionId, flags);
}

void CPubDlg::Show(int id, bool shown) {
  // SW_SHOWNA shows the control without activating it, so the focus stays where the user is
  // typing.
  if (HWND c = Item(id)) ShowWindow(c, shown ? SW_SHOWNA : SW_HIDE);
}

void CPubDlg::Enable(int id, bool enabled) {
  if (HWND c = Item(id)) EnableWindow(c, enabled ? TRUE : FALSE);
}

void CPubDlg::SetItemText(int id, const std::u16string& text) {
  if (hwnd_) SetDlgItemTextW(hwnd_, id, text.c_str());
}

// Returns at most limit characters. The buffer is one longer for the closing zero, and the text is
// then cut to the count the system reports, which is empty for a missing control.
std::u16string CPubDlg::ItemText(int id, int limit) const {
  std::u16string text(static_cast<size_t>(limit) + 1, u'\0');
  const int n = hwnd_ ? GetDlgItemTextW(hwnd_, id, text.data(), limit + 1) : 0;
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

bool CPubDlg::Checked(int id) const { return hwnd_ && IsDlgButtonChecked(hwnd_, id) == BST_CHECKED; }

void CPubDlg::Check(int id, bool checked) {
  if (hwnd_) CheckDlgButton(hwnd_, id, checked ? BST_CHECKED : BST_UNCHECKED);
}

// The format is the control's current text, so the placeholder is used up by the call: calling
// again with a new argument changes nothing until the text is set anew.
void CPubDlg::FormatItem(int id, const std::u16string& argument) {
  const std::u16string format = ItemText(id, 260);
  // The first "%s" only: a text with two takes two calls.
  std::u16string out = format;
  if (const size_t at = format.find(u"%s"); at != std::u16string::npos) out = format.substr(0, at) + argument + format.substr(at + 2);
  SetItemText(id, out);
}

void CPubDlg::SetWizardButtons(DWORD flags) {
  if (hwnd_ && GetParent(hwnd_)) SendMessageW(GetParent(hwnd_), PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(flags));
}

// A page without a sheet assumes there is something to render, which keeps the checks below
// active.
bool CPubDlg::NeedsRender() const { return sheet_ ? sheet_->NeedsRender() : true; }

// Replaces characters Windows forbids in file names by "_". The backslash is left alone because
// UpdateTargetNames turns it into a folder separator afterwards.
void CPubDlg::MakeValidFileName(std::u16string* text) {
  for (char16_t& c : *text)
    if (c == u'*' || c == u':' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|' || c == u'/') c = u'_';
}

// The result ends in a separator, the same form PubFolderOf returns, so CheckOverwrite can compare
// the two directly.
std::u16string CPubDlg::GetDefaultTargetFolder() {
  std::u16string folder = PubDocumentsFolder();
  if (!folder.empty() && !IsSeparator(folder.back())) folder += u'/';
  return folder + PubString(kMsgFolderName) + u"/";
}

// Derives the file type from the members ReadCommonSettings loads. Index 0 asks for the extension
// with its dot, any other index for the pattern of the file dialog. Publish type 4 decides before
// whatIndex_ is looked at, and an unlisted whatIndex_ gives ".wmv". With whatIndex_ 1 and
// encodingType_ 2 the extension is ".rmvb" and the pattern covers both variants.
std::u16string CPubDlg::GetTargetType(int index, UINT* description) const {
  const char16_t* ext = u".wmv";
  const char16_t* pattern = u"*.wmv";
  UINT text = 14202;
  if (publishType_ == 4) {
    ext = u".avi", pattern = u"*.avi", text = 14204;
  } else if (whatIndex_ == 1) {
    ext = encodingType_ == 0 ? u".rm" : u".rmvb", pattern = u"*.rm; *.rmvb", text = 14203;
  } else if (whatIndex_ == 2) {
    ext = u".avi", pattern = u"*.avi", text = 14204;
  } else if (whatIndex_ == 3) {
    const bool swf = Int("GlintraMimeType", 0) == 1;
    ext = swf ? u".swf" : u".flv", pattern = swf ? u"*.swf" : u"*.flv", text = 14042;
  } else if (whatIndex_ == 4) {
    ext = u".mov", pattern = u"*.mov", text = 14719;
  }
  if (description) *description = text;
  return index == 0 ? ext : pattern;
}

// Loads the members the pages share. The three type values come first because the extension of a
// made-up name depends on them. Over-long texts count as missing.
void CPubDlg::ReadCommonSettings() {
  publishType_ = Int("PublishType", 1);
  whatIndex_ = Int("WhatIndex", 1);
  encodingType_ = Int("EncodingType", 0);
  targetFilename_ = Text("TargetFilename");
  if (targetFilename_.size() >= kPubMaxPath) targetFilename_.clear();
  if (!TextIfPresent("TargetName", &targetName_) || targetName_.size() >= kPubMaxPath) {
    // The name falls back from "TargetName" to the file name in "TargetFilename", then to the show
    // name, then to a fixed text. With only "/v/trip.wmv" stored as "TargetFilename" and WhatIndex
    // 2, the name becomes "trip.avi" and the folder "/v/".
    std::u16string base = !targetFilename_.empty() ? PubNameOf(targetFilename_) : Text("ShowName");
    if (base.empty() || base.size() >= kPubMaxPath) base = PubString(kMsgDefaultShowName);
    targetName_ = base + GetTargetType(0, nullptr);
  }
  if (!TextIfPresent("TargetPath", &targetPath_) || targetPath_.size() >= kPubMaxPath)
    targetPath_ = !targetFilename_.empty() ? PubFolderOf(targetFilename_) : GetDefaultTargetFolder();
  UpdateTargetNames(2);
}

// Rebuilds the full name and must follow every change of folder or name. An empty folder gets no
// separator, as that would move the file to the root.
void CPubDlg::JoinFullname() {
  std::u16string path = targetPath_;
  if (!path.empty() && !IsSeparator(path.back())) path += u'/';
  targetFullname_ = path + targetName_;
  MakeSafeFileName(&targetFullname_);
}

// Brings the names and the edit box in step. Flag 1 reads the box, 4 splits the full name into
// folder and name, and 2 writes the box. They can be combined and run in the order read, split,
// join, write. Reading and splitting put the current type's extension in place of the one given.
void CPubDlg::UpdateTargetNames(int flags) {
  const std::u16string ext = GetTargetType(0, nullptr);
  const int ctrl = GetTargetNameControl();
  if ((flags & 1) && ctrl > 0 && hwnd_) {
    std::u16string text = ItemText(ctrl, 1024);
    // Forbidden characters go first. In the other order the separators made from backslashes would
    // themselves become "_".
    MakeValidFileName(&text);
    // A backslash separates a subfolder (the web page's); "/" is written.
    for (char16_t& c : text)
      if (c == u'\\') c = u'/';
    Trim(&text);
    // Too long a name is refused on leaving the page, never cut.
    tooLong_ = text.size() >= kPubMaxPath;
    // A typed "sub\clip.avi" becomes "sub/clip.wmv" when the type is ".wmv". Too long a text
    // leaves the old name in place, and SaveTargetNames refuses by the flag.
    if (!tooLong_) targetName_ = PubFolderOf(text) + PubNameOf(text) + ext;
  }
  if (flags & 4) {
    // Publish type 5 counts the last folder as part of the name: "/v/trip/index.wmv" splits into
    // "/v/" and "trip/index.wmv". The other types split it into "/v/trip/" and "index.wmv".
    if (publishType_ == 5) {
      std::u16string folder = PubFolderOf(targetFullname_);
      while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
      targetPath_ = PubFolderOf(folder);
      targetName_ = folder.substr(targetPath_.size()) + u"/" + PubNameOf(targetFullname_) + ext;
    } else {
      targetName_ = PubNameOf(targetFullname_) + ext;
      targetPath_ = PubFolderOf(targetFullname_);
    }
  }
  JoinFullname();
  if ((flags & 2) && ctrl > 0 && hwnd_) {
    std::u16string shown = targetName_;
    for (char16_t& c : shown)
      if (c == u'/') c = u'\\';
    SetItemText(ctrl, shown);
  }
}

// Takes over what is in the box and stores the three names. If one is too long, the user is told,
// none is stored and the negative result keeps the wizard on the page.
HRESULT CPubDlg::SaveTargetNames() {
  UpdateTargetNames(1);
  if (tooLong_ || targetFullname_.size() >= kPubMaxPath || targetPath_.size() >= kPubMaxPath) {
    Box(kMsgNameTooLong, PubString(kMsgNameTooLong), 14249, kBoxOk | kBoxIconWarning);
    return E_INVALIDARG;
  }
  SetText("TargetFullname", targetFullname_);
  SetText("TargetName", targetName_);
  SetText("TargetPath", targetPath_);
  return 0;
}

// Lets the user pick the target in a file dialog. The box is read first so that the dialog opens
// on what was just typed. Cancel and an over-long choice leave the names as they are then.
void CPubDlg::BrowseTarget() {
  UpdateTargetNames(1);
  UINT description = 0;
  const std::u16string pattern = GetTargetType(1, &description);
  plvui::FileRequest request;
  request.save = true;
  request.owner = hwnd_;
  // The dialog wants the extension without its dot.
  request.defaultExtension = GetTargetType(0, nullptr).substr(1);
  request.fileName = targetName_.substr(PubFolderOf(targetName_).size());
  request.initialFolder = PubFolderOf(targetFullname_);
  request.filters = {{PubString(description) + u" (" + pattern + u")", pattern},
                     {PubString(14245) + u" (*.*)", u"*.*"}};
  request.flags = 0x4;  // OFN_HIDEREADONLY
  std::u16string chosen;
  int filter = 1;
  if (!plvui::GetDialogService()->ChooseFile(request, &chosen, &filter)) return;
  if (chosen.size() >= kPubMaxPath) {
    Box(kMsgNameTooLong, PubString(kMsgNameTooLong), 14249, kBoxOk | kBoxIconWarning);
    return;
  }
  targetFullname_ = chosen;
  // Flag 4 splits the chosen path and flag 2 shows the name in the box. The extension is again the
  // type's, whatever the user typed.
  UpdateTargetNames(6);
}

// Decides whether the target may be written, asking the user where needed. False means stay. When
// nothing is to be rendered no file is written, so the answer is yes at once.
bool CPubDlg::CheckOverwrite() {
  if (!NeedsRender()) return true;
  const std::u16string product = PubString(kProduct);
  auto text = [&](const std::u16string& first, const std::u16string& last) {
    return first + u"\n\n" + targetFullname_ + u"\n\n" + last;
  };
  struct stat st{};
  // After a Yes the loop looks at the file again, so a target that has meanwhile become a folder
  // or write-protected is still caught. If nothing changed, the second round ends at the
  // comparison with the confirmed target.
  while (Exists(targetFullname_, &st)) {
    if (S_ISDIR(st.st_mode)) {
      Box(14384, text(PubFormat(14384, product), PubString(14386)), kCaptionCheck, kBoxOk);
      return false;
    }
    // No write permission for anyone is reported as write-protected. Other obstacles, such as
    // missing rights of this user, show only when the file is opened below.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
      Box(14393, text(PubFormat(14393, product), PubString(14386)), kCaptionCheck, kBoxOk);
      return false;
    }
    // Opened without truncation, so the trial leaves the contents as they are.
    const int fd = ::open(Utf8(targetFullname_).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      Box(14385, text(PubFormat(14385, product), PubString(14386)), kCaptionCheck, kBoxOk);
      return false;
    }
    ::close(fd);
    if (LastConfirmedTarget() == targetFullname_) return true;
    if (Box(14249, text(PubFormat(14249, product), PubFormat(14250, product)), kCaptionCheck, kBoxYesNo) !=
        kAnswerYes)
      return false;
    LastConfirmedTarget() = targetFullname_;
  }
  if (LastConfirmedTarget() == targetFullname_) return true;
  const std::u16string folder = PubFolderOf(targetFullname_);
  struct stat fst{};
  // A missing folder needs the user's consent, except the default target folder, which passes
  // without a question.
  if (!folder.empty() && !Exists(folder, &fst) && !EqualsNoCase(folder, GetDefaultTargetFolder())) {
    const std::u16string question =
        PubString(14246) + std::u16string(23, u' ') + u"\n\n" + folder + u"\n\n" + PubString(14247);
    if (Box(14246, question, kCaptionCheck, kBoxYesNo) != kAnswerYes) return false;
  }
  LastConfirmedTarget() = targetFullname_;
  return true;
}

// Returns the size of the finished file if it exists and nothing needs rendering; otherwise an
// estimate from duration and bit rates, or -1 when a value is missing. The two outputs are written
// only when an estimate is made, and the reported rate leaves out the audio.
int64_t CPubDlg::EstimateOutputBytes(uint32_t* bitRateOut, int64_t* durationOut) {
  struct stat st{};
  if (!NeedsRender() && Exists(targetFullname_, &st) && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  int64_t duration = 0;
  uint32_t bitRate = 0, audioRate = 0;
  if (!settings_ || FAILED(pgetf(settings_, "FrameCount%L", &duration)) ||
      FAILED(pgetf(settings_, "BitRate%ui", &bitRate)) || FAILED(pgetf(settings_, "AudioBitRate%ui", &audioRate)))
    return -1;
  if (bitRate == 0) bitRate = 1;
  if (audioRate == 0) audioRate = 1;
  if (bitRateOut) *bitRateOut = bitRate;
  if (durationOut) *durationOut = duration;
  // The stored duration counts units of 100 ns. For 600,000,000 units, 1,000,000 bits/s of video
  // and 128,000 of audio, that is 60 s and 67,680,000 bits, or 8,460,000 bytes. Adding 0.5 before
  // truncating rounds to the nearest byte.
  const double seconds = static_cast<double>(duration) / 10000000.0;
  // These are bits, so publish type 6 adds 6,250 bytes.
  const double extra = publishType_ == 6 ? 50000.0 : 0.0;
  return static_cast<int64_t>(std::trunc((seconds * bitRate + seconds * audioRate + extra) * 0.125 + 0.5));
}

// Compares the expected size with the free space and with the FAT file limit. If either fails, the
// user may still go on with OK. Without an estimate it returns false and shows no message.
bool CPubDlg::CheckDiskSpace() {
  const int64_t size = EstimateOutputBytes(nullptr, nullptr);
  if (size < 0) return false;
  const std::u16string folder = PubFolderOf(targetFullname_);
  const uint64_t free = PubFreeBytes(folder);
  // A file that would fill the volume to the last byte already counts as too big.
  const bool noSpace = static_cast<uint64_t>(size) >= free;
  bool tooLarge = false;
  // The file system is looked up only for a file that fits but reaches the limit. A 5 GB film on a
  // FAT stick with 20 GB free gets the second message, and the same film on exFAT gets none.
  if (!noSpace && static_cast<uint64_t>(size) >= kFatLimit) {
    // Only FAT volumes stop at 4 GB; exFAT and the native file systems take larger files.
    const std::string fs = PubFileSystem(folder);
    tooLarge = fs == "vfat" || fs == "msdos";
  }
  if (!noSpace && !tooLarge) return true;
  const std::u16string product = PubString(kProduct);
  std::u16string sizeShort, sizeExact;
  FormatByteSize(size, &sizeShort, &sizeExact);
  std::u16string text = PubFormat(noSpace ? 14187 : 14193, product) + u"\n\n\t" + PubString(14189) + u"\t" +
                        sizeShort + u"   (" + sizeExact + u")\n\n\t";
  if (noSpace) {
    std::u16string freeShort, freeExact;
    FormatByteSize(static_cast<int64_t>(free), &freeShort, &freeExact);
    text += PubString(14188) + u"\t" + freeShort + u"   (" + freeExact + u")";
  } else {
    text += PubString(14194) + u"\t4" + PubString(14235) + u"   (4,294,967,296)\n\n" + PubString(14195);
  }
  text += u"\n\n" + PubString(14190);
  return Box(noSpace ? 14187 : 14193, text, kCaptionCheck, 0x1 /* OK, Cancel */) == kAnswerOk;
}
