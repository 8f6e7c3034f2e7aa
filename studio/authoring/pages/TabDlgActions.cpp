/*
 * Runs the header part of an action page and supplies the typed property reads that pages use.
 * OnInit places the thumbnail in its frame, subclasses the path link and builds the label font;
 * later messages come through OnMessage, which colours the label and answers link clicks. The path
 * last given to ShowPathLink is kept in full and is what a click works from. A dropped file is
 * reduced to a media path, if need be through a reference file, and handed to the controller.
 */
#include "studio/authoring/pages/TabDlgActions.h"

#include <cstring>
#include <vector>

#include "platform/com/Guid.h"
#include "platform/fonts/Fonts.h"
#include "platform/gdi/Gdi.h"
#include "platform/win32/Files.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/core/Path.h"
#include "studio/properties/PropertySetFileFields.h"
#include "studio/shell/MainView.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {

constexpr int kFrameWidth = 68, kFrameHeight = 52;
// COLORREF is laid out as 0x00BBGGRR, so this is blue 128 with red and green at 0.
constexpr COLORREF kTypeColor = 0x800000;  // navy
constexpr GUID kVideoReference = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};
constexpr GUID kAudioReference = {0x3362B5A2, 0x3CCA, 0x414C, {0xB8, 0x4B, 0x9A, 0x18, 0xCF, 0x4C, 0x19, 0xC7}};

// Measures from the page's window corner. The result is used as client coordinates, which holds
// while the page window has no border or caption of its own.
RECT RectInPage(HWND page, HWND control) {
  RECT r{}, p{};
  GetWindowRect(control, &r);
  GetWindowRect(page, &p);
  OffsetRect(&r, -p.left, -p.top);
  return r;
}

std::u16string ContentFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env || !env->folders) return std::u16string();
  return std::u16string(env->folders->Get(2).GetString());
}

bool Exists(const std::u16string& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

// Cuts at the last separator of either style: "C:/a/b.avi" gives "C:/a". A bare name gives an
// empty string, which LocalizedPath and the link click test for.
std::u16string FolderPart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

}  // namespace

ActionPageHeader::ActionPageHeader(int32_t dialogId, const HeaderIds& ids) : ActionPageBase(dialogId), ids_(ids) {}

ActionPageHeader::~ActionPageHeader() {
  // The subclass goes first, so the link window no longer calls into link_ while this object is
  // torn down.
  link_.UnsubclassWindow();
  if (typeFont_) DeleteObject(typeFont_);
}

void ActionPageHeader::SizeFrame(int width, int height) {
  HWND frame = Item(ids_.frame);
  if (!frame) return;
  SetWindowPos(frame, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ActionPageHeader::OnInit() {
  SizeFrame(kFrameWidth, kFrameHeight);
  if (HWND frame = Item(ids_.frame); frame && Item(ids_.picture)) {
    const RECT r = RectInPage(Window(), frame);
    SetWindowPos(Item(ids_.picture), nullptr, r.left + 2, r.top + 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (HWND link = Item(ids_.pathLink)) link_.SubclassWindow(link);
  if (HWND label = Item(ids_.typeLabel)) {
    ShowWindow(label, SW_SHOW);
    // Writes the default text, so a page that wants its own type text must set it after this
    // OnInit has run.
    SetTypeText(u"Type");
  }
  typeFont_ = CreateFontW(18, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"MS Shell Dlg");
  // The label draws in it as well where the colour message selects no font.
  if (HWND label = Item(ids_.typeLabel); label && typeFont_)
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(typeFont_), FALSE);
}

void ActionPageHeader::CreateTooltip(std::initializer_list<int> ids) {
  tooltip_ = std::make_unique<CQBTooltip>(Window());
  if (!tooltip_->Create()) return;
  for (int id : ids)
    if (HWND control = Item(id)) tooltip_->AddControl(Window(), control, true);
  shell::CTavishView* view = shell::CTavishView::Instance();
  if (IQBPropertySet* app = view && view->Controller() ? view->Controller()->GetApplicationSet() : nullptr) {
    tooltip_->SetSettings(app);
    app->Release();
  }
}

COLORREF ActionPageHeader::PageBackground() { return GetSysColor(COLOR_BTNFACE); }
HBRUSH ActionPageHeader::PageBrush() { return GetSysColorBrush(COLOR_BTNFACE); }

bool ActionPageHeader::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: {
      HWND control = reinterpret_cast<HWND>(lParam);
      // Item gives null for id 0, and a null lParam would compare equal to that, hence the first
      // test. For WM_CTLCOLORDLG lParam is the page itself, so it is not answered here.
      if (!ids_.typeLabel || control != Item(ids_.typeLabel)) return false;
      HDC dc = reinterpret_cast<HDC>(wParam);
      if (typeFont_) SelectObject(dc, typeFont_);
      SetTextColor(dc, kTypeColor);
      SetBkColor(dc, PageBackground());
      SetBkMode(dc, TRANSPARENT);
      *result = reinterpret_cast<LRESULT>(PageBrush());
      return true;
    }
    // The sender's handle is compared as well as its id, and link_.Window() must be set: a menu or
    // accelerator command has a null lParam, which would equal a link that was not subclassed.
    case WM_COMMAND:
      // Only the link's click: a notifying static also tells its parent when it is enabled.
      if (ids_.pathLink && LOWORD(wParam) == ids_.pathLink && HIWORD(wParam) == BN_CLICKED &&
          reinterpret_cast<HWND>(lParam) == link_.Window() && link_.Window()) {
        OnPathLinkClicked();
        *result = 0;
        return true;
      }
      return false;
    case WM_NOTIFY: return AnswerTooltipNotify(tooltip_.get(), lParam, result);
    default: return false;
  }
}

void ActionPageHeader::SetTypeText(const std::u16string& text) {
  typeText_ = text;
  if (HWND label = Item(ids_.typeLabel)) SetWindowTextW(label, text.c_str());
}

void ActionPageHeader::ShowPathLink(const std::u16string& path) {
  mediaPath_ = path;
  // Localising and shortening affect the visible label alone; mediaPath_ and the link target keep
  // the full path.
  const std::u16string shown = AbbreviateString(LocalizedPath(path), 36, u"...", 2);
  link_.SetHyperLink(path);
  link_.SetLabel(shown);
  if (link_.Window()) InvalidateRect(link_.Window(), nullptr, TRUE);
}

void ActionPageHeader::OnPathLinkClicked() {
  std::u16string path = mediaPath_;
  // Sampled before the loop because path is overwritten while climbing. The answer must stay that
  // of the original file, as it decides whether the message appears.
  const bool present = Exists(path);
  // Drops one trailing part per turn until something exists. Stopping at 3 characters keeps a root
  // such as "C:/" from being cut further.
  while (!present && path.size() > 3 && !Exists(path)) {
    std::u16string up = FolderPart(path);
    if (up.size() >= path.size()) break;
    path = up;
  }
  // The folder of the (possibly shortened) path goes to the browser.
  const std::u16string folder = FolderPart(path);
  if (AppEnvironment* env = AppEnvironment::Get()) env->BrowseToFolder((folder.empty() ? path : folder).c_str());
  if (present) return;
  const std::u16string text = shell::FormatShellText(815, mediaPath_);
  if (AppEnvironment* env = AppEnvironment::Get()) env->MessageBoxText(nullptr, text.c_str(), 816, MB_OK | MB_ICONERROR);
}

// False covers a point outside the frame, an unsupported type and a failed hand-over alike.
// pagePoint must be measured from the page's corner, as RectInPage measures the frame.
bool ActionPageHeader::DropFile(POINT pagePoint, const std::u16string& dropped) {
  HWND frame = Item(ids_.frame);
  if (!frame || dropped.empty()) return false;
  const RECT r = RectInPage(Window(), frame);
  if (!PtInRect(&r, pagePoint)) return false;
  CQBPathCString path(dropped.c_str(), 0);
  const int32_t type = path.GetFileType();
  std::u16string media;
  if (type == 1 || type == 2 || type == 3 || type == 8 || type == 36 || type == 37) {
    media = dropped;
  } else if (type == 39) {
    GUID kind{};
    IQBPropertySet* set = nullptr;
    // A loaded set comes back even when it has no file type.
    if (FAILED(ReadFileTypeGuid(dropped.c_str(), &kind, &set)) || !set) {
      if (set) set->Release();
      return false;
    }
    const bool reference = kind == kVideoReference || kind == kAudioReference;
    std::u16string stored;
    // 259 characters plus a terminator fill a MAX_PATH buffer. The text is copied, so the set can
    // be released before stored is tested.
    if (reference) ReadWide(set, "PATH", 0, 259, &stored);
    set->Release();
    if (!reference || stored.empty()) return false;
    WCHAR absolute[MAX_PATH] = {};
    const std::u16string base = ContentFolder();
    if (!MakeAbsolutePath(absolute, stored.c_str(), base.c_str())) return false;
    media = absolute;
  } else {
    return false;
  }
  shell::CTavishView* view = shell::CTavishView::Instance();
  CQBTavCtrl* controller = view ? view->Controller() : nullptr;
  if (!controller) return false;
  return SUCCEEDED(controller->PreviewFileAction(media));
}

std::u16string ResolveContentPath(const std::u16string& path) {
  // A stored "\..." path is relative to the Content folder ("/..." is absolute here).
  if (path.empty() || path[0] != u'\\') return path;
  const std::u16string base = ContentFolder();
  if (base.empty()) return path;
  WCHAR absolute[MAX_PATH] = {};
  // The leading backslash is skipped and the base gets a closing slash: with base "D:/Content",
  // "\clips\a.avi" is joined as "clips\a.avi" to "D:/Content/". If that fails, the stored path
  // comes back unchanged.
  if (!MakeAbsolutePath(absolute, path.c_str() + 1, (base + u"/").c_str())) return path;
  return absolute;
}

std::u16string LocalizedPath(const std::u16string& path) {
  std::u16string name;
  int32_t demo = 0;
  if (!path.empty() && ContentFolderMap::Localize(path.c_str(), &name, &demo, false) == 0 && !name.empty()) {
    // The localised file name in its folder.
    const std::u16string folder = FolderPart(path);
    return folder.empty() ? name : folder + u"/" + name;
  }
  return path;
}

// Asks for the length first, then reads into a buffer of that size. Lengths are in bytes: a
// 10-byte value gives 5 characters in a 6-element buffer, whose last zero is not offered to
// GetProp. On failure *out keeps its old value; an empty stored text succeeds.
bool ReadWide(IQBPropertySet* set, const char* name, uint32_t index, size_t maxChars, std::u16string* out) {
  if (!set) return false;
  int32_t type = 0;
  uint32_t length = 0;
  const QBAtom atom = AtomFromName(name);
  if (set->GetProp(&type, index, atom, nullptr, &length) != 0 || type != QBATOM_WCSTRING) return false;
  std::vector<WCHAR> buffer(length / 2 + 1, 0);
  uint32_t size = static_cast<uint32_t>((buffer.size() - 1) * 2);
  if (size && set->GetProp(&type, index, atom, buffer.data(), &size) != 0) return false;
  std::u16string text(buffer.data(), size / 2);
  const size_t end = text.find(u'\0');  // readers accept a stored terminator
  if (end != std::u16string::npos) text.resize(end);
  if (text.size() > maxChars) text.resize(maxChars);
  *out = text;
  return true;
}

namespace {
// The stored length must equal sizeof T, and a wantType of 0 accepts whatever type is stored. An
// int64 read offers 9 bytes, so a value of 8 passes and one of 4 is refused. *out is written after
// the checks, so callers can preset a default.
template <class T>
bool ReadExact(IQBPropertySet* set, const char* name, int32_t wantType, T* out) {
  if (!set) return false;
  int32_t type = 0;
  T value{};
  uint32_t length = sizeof value + 1;  // a longer value shows as too long, not cut
  uint8_t buffer[sizeof(T) + 1] = {};
  if (set->GetProp(&type, 0, AtomFromName(name), buffer, &length) != 0 || length != sizeof value ||
      (wantType && type != wantType))
    return false;
  // The byte array has no alignment guarantee for T, so the value is copied out rather than read
  // through a cast.
  std::memcpy(&value, buffer, sizeof value);
  *out = value;
  return true;
}
}  // namespace

bool ReadInt64(IQBPropertySet* set, const char* name, int64_t* out) { return ReadExact(set, name, 0, out); }
bool ReadDouble(IQBPropertySet* set, const char* name, double* out) {
  return ReadExact(set, name, QBATOM_FLOAT64, out);
}
bool ReadFloat(IQBPropertySet* set, const char* name, float* out) { return ReadExact(set, name, QBATOM_FLOAT32, out); }
bool ReadInt32(IQBPropertySet* set, const char* name, int32_t* out) { return ReadExact(set, name, 0, out); }

bool ReadBlock(IQBPropertySet* set, const char* name, uint32_t index, void* out, uint32_t length) {
  if (!set) return false;
  int32_t type = 0;
  uint32_t stored = 0;
  const QBAtom atom = AtomFromName(name);
  // The size query comes first, so a block of another length is refused before out is written.
  if (set->GetProp(&type, index, atom, nullptr, &stored) != 0 || stored != length) return false;
  return set->GetProp(&type, index, atom, out, &stored) == 0 && stored == length;
}

IQBPropertySet* ReadChild(IQBPropertySet* set, const char* name, uint32_t index) {
  if (!set) return nullptr;
  int32_t type = 0;
  IQBPropertySet* child = nullptr;
  uint32_t length = sizeof child;
  // The value is the interface pointer itself, so the expected length is that of a pointer. The
  // type test keeps other data of the same size from being used as a set.
  if (set->GetProp(&type, index, AtomFromName(name), &child, &length) != 0 || type != QBATOM_PROPERTYSET ||
      length != sizeof child)
    return nullptr;
  return child;
}

HRESULT WriteWide(IQBPropertySet* set, const char* name, uint32_t index, const std::u16string& text) {
  if (!set) return E_POINTER;
  return set->SetProp(QBATOM_WCSTRING, index, AtomFromName(name), text.data(),
                      static_cast<uint32_t>(text.size() * sizeof(char16_t)));
}

}  // namespace authoring
