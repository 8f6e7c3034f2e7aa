/*
 * Runs one browser pane as a subclassed list view: it lists a folder, draws icons or thumbnails,
 * and carries out menu commands, drags, drops and renames. Navigation and view changes lead to
 * ShowFolder, which stops the worker and closes the watches before it replaces items_. Finished
 * thumbnails wait in results_ under lock_ until a window timer applies them. Create must come
 * before Init, which lists the first folder, and Destroy releases what both acquired. Row number,
 * image number, lParam and thumbnail cookie are one and the same index into items_.
 */
#include "studio/authoring/browser/ShellLVCtrl.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/fonts/Fonts.h"
#include "platform/ui/OleClipboard.h"
#include "platform/ui/OleDragDrop.h"
#include "platform/ui/ProgramStart.h"
#include "platform/win32/ChangeNotification.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ShellNamespace.h"
#include "studio/authoring/browser/BrowserHost.h"
#include "studio/authoring/browser/BrowserSettings.h"
#include "studio/authoring/browser/DragSourceHelper.h"
#include "studio/authoring/browser/DropSource.h"
#include "studio/authoring/browser/PaneFileOps.h"
#include "studio/authoring/browser/ShellView.h"
#include "studio/core/Path.h"
#include "studio/properties/Atom.h"

namespace {

std::u16string Known(int folder) { return Utf8ToUtf16(plv::win32::SpecialFolderPath(folder)); }

// Trailing separators are ignored, but letter case counts, and an empty first path matches
// nothing.
bool SameFolder(const std::u16string& a, const std::u16string& b) {
  auto trim = [](std::u16string p) {
    while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
    return p;
  };
  return !a.empty() && trim(a) == trim(b);
}

// Failure is signalled by an empty path, which callers test before they use the item.
ShellItemInfo ItemFor(const std::u16string& path, uint32_t flags) {
  ShellItemInfo item;
  if (FAILED(ShellItemFromPath(path.c_str(), &item, flags))) item.path.clear();
  return item;
}

// "/a/b/" gives "/a", "/a" gives "/", and a name without a separator gives an empty string. The
// root is its own parent, so Up handles it before it asks here.
std::u16string ParentOf(const std::u16string& path) {
  std::u16string p = path;
  while (p.size() > 1 && (p.back() == u'/' || p.back() == u'\\')) p.pop_back();
  const size_t slash = p.find_last_of(u"/\\");
  if (slash == std::u16string::npos) return {};
  return slash == 0 ? u"/" : p.substr(0, slash);
}

}  // namespace

CShellLVCtrl::~CShellLVCtrl() { Destroy(); }

HWND CShellLVCtrl::Create(HWND parent, const RECT& rect, int32_t viewType) {
  viewType_ = viewType;
  // The low two bits of the style are the list view's type, and the pane's view types use the same
  // values, so they go in unchanged.
  const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | LVS_SHOWSELALWAYS |
                      LVS_EDITLABELS | static_cast<DWORD>(viewType & 3);
  hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, u"", style, rect.left, rect.top, rect.right - rect.left,
                          rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kPaneListId)),
                          nullptr, nullptr);
  if (!hwnd_) return nullptr;
  // The object pointer is stored before Proc is installed, because Proc finds its pane through it.
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  previous_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  return hwnd_;
}

// Needs the window from Create. References taken on the front and the worker here are given back
// in Destroy.
void CShellLVCtrl::Init(const Setup& setup) {
  view_ = setup.view;
  front_ = setup.front;
  worker_ = setup.worker;
  if (front_) front_->AddRef();
  if (worker_) worker_->AddRef();
  label_ = setup.label;
  index_ = setup.index;
  filter_ = setup.filter;
  viewType_ = setup.viewType;
  root_ = ItemFor(setup.root, 3);
  if (!setup.home.empty()) userHome_ = ItemFor(setup.home, 3);
  ShellItemInfo start = HomeItem();
  if (!setup.start.empty()) {
    // The start folder of the setup wins only if it still resolves; otherwise the pane opens at
    // its home folder.
    ShellItemInfo previous = ItemFor(setup.start, 3);
    if (!previous.path.empty()) start = previous;
  }
  LOGFONTW font{};
  font.lfHeight = 12;
  font.lfWeight = 400;
  // 13 is the twelve characters of the face name and its terminator.
  std::char_traits<char16_t>::copy(font.lfFaceName, u"MS Shell Dlg", 13);
  font_ = CreateFontIndirectW(&font);
  // The control uses the font without owning it, so font_ has to live until the window is gone.
  if (font_) SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  dropTarget_ = new CListViewDropTarget(hwnd_, this);
  dropTarget_->AddRef();
  RegisterDragDrop(hwnd_, dropTarget_);
  static const UINT columns[] = {18727, 18728, 18729, 18730, 18731, 18732};
  // Column 0 is the item's label. Column 3 is aligned right because ShowFolder puts the size text
  // there.
  for (int c = 0; c < 6; ++c) {
    std::u16string text = view_ ? view_->Text(columns[c]) : std::u16string();
    LVCOLUMNW column{LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM, c == 3 ? LVCFMT_RIGHT : LVCFMT_LEFT, 80,
                     text.data(), 0, c};
    SendMessageW(hwnd_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
  MakeImageList(16);
  ShowFolder(start, true, true, false);
}

// The order matters. The worker stops before the results are deleted, or it could queue another
// one for a pane that is going away. A second call, such as the destructor's after an explicit
// Destroy, returns at the first line.
void CShellLVCtrl::Destroy() {
  if (!hwnd_ && !front_) return;
  if (resultTimer_ && hwnd_) KillTimer(hwnd_, resultTimer_);
  resultTimer_ = 0;
  if (worker_) worker_->StopThread(true);
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (IconRequest* r : results_) delete r;
    results_.clear();
  }
  CloseWatches();
  if (hwnd_) {
    RevokeDragDrop(hwnd_);
    // A list view destroys the image lists it still holds when it is destroyed. Taking them away
    // first leaves images_ to be destroyed once, below.
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    // The window may be gone already, for instance with its parent. If it still exists, the old
    // procedure is put back first, so the messages of its destruction do not reach Proc.
    if (IsWindow(hwnd_)) {
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
      DestroyWindow(hwnd_);
    }
  }
  hwnd_ = nullptr;
  SafeRelease(dropTarget_);
  if (images_) ImageList_Destroy(images_);
  images_ = nullptr;
  if (blank_) DeleteObject(blank_);
  blank_ = nullptr;
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  SafeRelease(front_);
  SafeRelease(worker_);
  items_.clear();
  history_.Clear();
}

// Keeps the present list when it already holds enough images, otherwise makes a new one.
// ShowFolder empties the list just before it calls this, so a folder with items gets a fresh list
// there.
void CShellLVCtrl::MakeImageList(size_t count) {
  if (images_ && static_cast<size_t>(ImageList_GetImageCount(images_)) >= count) return;
  HIMAGELIST old = images_;
  // An empty folder still asks for room for one image.
  const int wanted = static_cast<int>(std::max<size_t>(count, 1));
  if (viewType_ == kPaneViewThumbnails) {
    images_ = ImageList_Create(64, 48, ILC_COLOR24, wanted, 10);
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images_));
    SendMessageW(hwnd_, LVM_SETICONSPACING, 0, MAKELPARAM(120, 28));
  } else {
    images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, wanted, 10);
    SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_));
  }
  // The old list goes only after the control has been given the new one, so the control does not
  // refer to a destroyed list in between.
  if (old) ImageList_Destroy(old);
  if (blank_) DeleteObject(blank_);
  const int side = viewType_ == kPaneViewThumbnails ? 64 : 16;
  blank_ = CreateBitmap(side, viewType_ == kPaneViewThumbnails ? 48 : 16, 1, 32, nullptr);
}

// The blank is added first and then replaced, so the row has its image slot even when there is no
// picture. Without that, each later row would show its neighbour's image.
int CShellLVCtrl::AddPicture(HBITMAP picture) {
  const int at = ImageList_Add(images_, blank_, nullptr);
  if (at >= 0 && picture) ImageList_Replace(images_, at, picture, nullptr);
  return at;
}

// Stops everything tied to the old listing, resolves the folder, lists it, fills the rows, then
// opens the watches and starts the worker again. A synchronous call passes no sink to the icon
// requests. noHistory leaves the history untouched, and keepForward records the folder without
// emptying the forward entries.
void CShellLVCtrl::ShowFolder(const ShellItemInfo& given, bool synchronous, bool noHistory, bool keepForward) {
  if (!hwnd_) return;
  IQBIconCacheSink* sink = synchronous ? nullptr : this;
  if (resultTimer_) KillTimer(hwnd_, resultTimer_);
  resultTimer_ = 0;
  // Pending requests carry row numbers of the old listing. They are stopped and thrown away here,
  // since a late one would paint its picture on an unrelated row of the new folder.
  if (worker_) worker_->StopThread(true);
  CloseWatches();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (IconRequest* r : results_) delete r;
    results_.clear();
  }
  markedAfterResize = false;
  marked = false;
  ShellItemInfo item = given;
  // A shortcut stands for its target; "Desktop" for the desktop folder.
  if (item.path.size() > 4 && item.path.compare(item.path.size() - 4, 4, u".lnk") == 0) {
    Quelbrook::String target;
    // A shortcut that does not resolve keeps its own item and is listed as given.
    if (SUCCEEDED(GetShortcutTarget(item.path.c_str(), target))) item = ItemFor(target.GetString(), 7);
  }
  if (item.path == u"Desktop") item = ItemFor(Known(CSIDL_DESKTOP), 7);
  IQBPropertySet* settings = view_ ? view_->Settings() : nullptr;
  // Without settings or without a stored value the type is 1, for which ListPaneFolder prefers the
  // suffixed variants.
  const int32_t contentType = settings ? ReadBrowserInt(settings, "ContentType", 0).value_or(1) : 1;
  std::vector<PaneItem> listed;
  // The result is not needed: on an error the list is empty, and the pane then shows no rows.
  ListPaneFolder(item.path, filter_, viewType_, contentType, &listed);
  SendMessageW(hwnd_, LVM_DELETEALLITEMS, 0, 0);
  // Index -1 removes all images, so the numbering starts again at 0 with the first row.
  if (images_) ImageList_Remove(images_, -1);
  MakeImageList(listed.size());
  items_ = std::move(listed);
  current_ = item;
  listed_ = true;
  // items_, current_ and the history are all up to date before the view is told, so it can already
  // ask the pane for its new state.
  if (!noHistory) history_.Listed(current_, false, keepForward);
  if (view_) view_->PaneListed(this);
  // Each pass must add exactly one image, in row order, because row i shows image i.
  for (size_t i = 0; i < items_.size(); ++i) {
    PaneItem& entry = items_[i];
    HBITMAP picture = nullptr;
    if (viewType_ == kPaneViewThumbnails && front_) {
      if (entry.info.IsFolder()) {
        front_->GetDefaultIcon(1, &picture);
      } else if (FAILED(front_->RequestIcon(entry.info.path.c_str(), &picture, sink, static_cast<uint32_t>(i), 64, 48,
                                            0, 1, 0, -1.0)) ||
                 !picture) {
        // Reached when the request fails or yields no picture yet; the row starts with the default
        // icon for its path, and a later result replaces it.
        front_->GetDefaultIconForPath(entry.info.path.c_str(), &picture);
      }
      AddPicture(picture);
      // The image list holds its own copy, so the bitmap is released after each row.
      if (picture) DeleteObject(picture);
    } else {
      HICON icon = entry.info.smallIcon ? entry.info.smallIcon.get() : entry.info.largeIcon.get();
      // With no icon, or one that cannot be added, a blank fills the slot and the numbering holds.
      if (!icon || ImageList_ReplaceIcon(images_, -1, icon) < 0) AddPicture(nullptr);
    }
    LVITEMW row{};
    row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    row.iItem = static_cast<int>(i);
    row.pszText = entry.text.data();
    row.iImage = static_cast<int>(i);
    row.lParam = static_cast<LPARAM>(i);
    SendMessageW(hwnd_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
    if (viewType_ == kPaneViewDetails) {
      entry.info.LoadFileInfo(true);
      // The texts fill columns 1 to 5 in this order, so it must agree with the header texts that
      // Init inserts.
      const std::u16string* texts[] = {&entry.info.kind, &entry.info.details, &entry.info.sizeText,
                                       &entry.info.dateText, &entry.info.metadata};
      for (int c = 0; c < 5; ++c) {
        LVITEMW sub{};
        sub.iSubItem = c + 1;
        std::u16string text = *texts[c];
        sub.pszText = text.data();
        SendMessageW(hwnd_, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
      }
    }
    SendMessageW(hwnd_, LVM_REDRAWITEMS, i, i);
  }
  // The widths are measured from the texts, so this waits until all rows are in.
  if (viewType_ == kPaneViewDetails)
    for (int c = 0; c < 6; ++c)
      SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(c), MAKELPARAM(static_cast<WORD>(LVSCW_AUTOSIZE_USEHEADER), 0));
  InvalidateRect(hwnd_, nullptr, TRUE);
  OpenWatches();
  // The timer runs only while a worker does, looking for finished thumbnails four times a second;
  // ApplyResults ends it.
  if (worker_ && worker_->StartThread(this, false)) {
    resultTimer_ = SetTimer(hwnd_, kPaneResultTimer, 250, nullptr);
    drained_ = false;
  }
}

// Gives one time per subfolder in nanoseconds, in the order of items_, so two calls on the same
// listing can be compared directly. 2 s and 5 ns give 2000000005; a subfolder that cannot be read
// gives -1, so its disappearance also shows as a difference.
std::vector<int64_t> CShellLVCtrl::SubfolderTimes() const {
  std::vector<int64_t> times;
  for (const PaneItem& item : items_) {
    if (!item.info.IsFolder()) continue;
    struct stat st {};
    times.push_back(stat(Utf16ToUtf8(item.info.path).c_str(), &st) == 0
                        ? static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                        : -1);
  }
  return times;
}

// Handles are reset to null, so closing twice does no harm and a virtual folder, which opens none,
// is left without watches.
void CShellLVCtrl::CloseWatches() {
  for (HANDLE& h : watches_) {
    if (h && h != INVALID_HANDLE_VALUE) FindCloseChangeNotification(h);
    h = nullptr;
  }
}

// The positions have fixed meanings: 0 is file names and 1 is write times, both in this folder
// alone, and 2 is folder names in the whole subtree. ChangesSignalled relies on 2 being the
// subtree watch and on 0 to tell whether the folder could be watched.
void CShellLVCtrl::OpenWatches() {
  if (current_.path.empty() || current_.IsVirtual()) return;
  watches_[0] = FindFirstChangeNotificationW(current_.path.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  watches_[1] = FindFirstChangeNotificationW(current_.path.c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
  watches_[2] = FindFirstChangeNotificationW(current_.path.c_str(), TRUE, FILE_NOTIFY_CHANGE_DIR_NAME);
  subfolderTimes_.clear();
  // The times are a baseline for ChangesSignalled, taken only when the subtree watch does not
  // cover everything.
  if (watches_[2] != INVALID_HANDLE_VALUE && !ChangeNotificationIsComplete(watches_[2])) subfolderTimes_ = SubfolderTimes();
}

// Polls without waiting. The loop does not stop at the first hit, so each signalled watch is
// rearmed in the same call. The two fallback checks leave their state alone and go on reporting
// until the folder is listed again.
bool CShellLVCtrl::ChangesSignalled() {
  bool fired = false;
  for (HANDLE h : watches_) {
    if (!h || h == INVALID_HANDLE_VALUE) continue;
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
      fired = true;
      // Without this the handle would stay signalled and report the same change at each poll.
      FindNextChangeNotification(h);
    }
  }
  // Past the subtree watch's bound, the subfolders' own times stand in for it.
  if (!fired && watches_[2] && watches_[2] != INVALID_HANDLE_VALUE && !ChangeNotificationIsComplete(watches_[2]) &&
      SubfolderTimes() != subfolderTimes_)
    fired = true;
  // A folder that went away is listed (empty) once more.
  if (!fired && listed_ && !current_.IsVirtual() && !current_.path.empty() &&
      (watches_[0] == INVALID_HANDLE_VALUE || !watches_[0]) && !items_.empty())
    fired = true;
  return fired;
}

// Ownership of the request passes to results_; it is deleted by ApplyResults, or unused by
// ShowFolder or Destroy.
void CShellLVCtrl::OnThumbnailReady(IconRequest* request) {
  std::lock_guard<std::mutex> guard(lock_);
  results_.push_back(request);
}

void CShellLVCtrl::OnQueueDrained() { drained_ = true; }

void CShellLVCtrl::OnWorkerActive(bool active) {
  if (active) workerActive_ = true;
}

// Takes one request at a time and holds lock_ only for that, so a thread delivering the next
// thumbnail does not wait for the drawing.
void CShellLVCtrl::ApplyResults() {
  for (;;) {
    IconRequest* request = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!results_.empty()) {
        request = results_.front();
        results_.erase(results_.begin());
      } else if (drained_ && resultTimer_) {
        KillTimer(hwnd_, resultTimer_);
        resultTimer_ = 0;
      }
    }
    if (!request) return;
    if (request->bitmap) {
      HBITMAP picture = nullptr;
      // Transparent parts of the thumbnail are laid over opaque black.
      if (request->bitmap->GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &picture) == Gdiplus::Ok && picture) {
        // The cookie is the row number given to RequestIcon, and so also the image number.
        ImageList_Replace(images_, static_cast<int>(request->cookie), picture, nullptr);
        DeleteObject(picture);
        SendMessageW(hwnd_, LVM_REDRAWITEMS, request->cookie, request->cookie);
      }
    }
    delete request;
  }
}

void CShellLVCtrl::Back() {
  ShellItemInfo folder;
  // PaneHistory::Back has already moved the entries, so the listing must not record the folder
  // again.
  if (history_.Back(&folder)) ShowFolder(folder, false, true, false);
}

void CShellLVCtrl::Forward() {
  ShellItemInfo folder;
  // Forward has only popped the folder, so the listing appends it and keeps the rest: with back A
  // and forward C, B it shows B, leaving back A, B and forward C.
  if (history_.Forward(&folder)) ShowFolder(folder, false, false, true);
}

// Climbs the shell's tree rather than the disk's: the documents folder leads to the desktop, "/"
// to the computer, and the computer and the network to the desktop, where it ends. These cases
// come before ParentOf, which would answer with the directory on disk.
void CShellLVCtrl::Up() {
  const std::u16string documents = Known(CSIDL_PERSONAL), desktop = Known(CSIDL_DESKTOP);
  if (SameFolder(current_.path, desktop)) return;
  std::u16string target;
  if (SameFolder(current_.path, documents)) target = desktop;
  else if (current_.path == kShellComputerName || current_.path == kShellNetworkName) target = desktop;
  else if (current_.path == u"/") target = kShellComputerName;
  else target = ParentOf(current_.path);
  if (target.empty()) return;
  ShellItemInfo item = ItemFor(target, 7);
  if (!item.path.empty()) ShowFolder(item, false, false, false);
}

void CShellLVCtrl::Home() { ShowFolder(HomeItem(), false, false, false); }

// Pane 8 also keeps its home as the project path. The folder is already on show, so nothing is
// listed again.
void CShellLVCtrl::MakeCurrentHome() {
  IQBPropertySet* settings = view_ ? view_->Settings() : nullptr;
  WriteBrowserText(settings, "UserHomeShellPath", static_cast<uint32_t>(index_), current_.path);
  if (index_ == 8) WriteBrowserText(settings, "projectPath", 0, current_.path);
  userHome_ = current_;
}

void CShellLVCtrl::ResetHome() {
  IQBPropertySet* settings = view_ ? view_->Settings() : nullptr;
  WriteBrowserText(settings, "UserHomeShellPath", static_cast<uint32_t>(index_), u"");
  if (index_ == 8) {
    std::u16string root = root_.path;
    // The project path is written with a closing slash here: "/x" becomes "/x/", while "/" stays
    // as it is.
    if (root.empty() || root.back() != u'/') root += u'/';
    WriteBrowserText(settings, "projectPath", 0, root);
  }
  // userHome_ is emptied along with the stored setting, so the old home does not live on in this
  // pane.
  userHome_ = ShellItemInfo{};
  ShowFolder(root_, false, false, false);
}

// Accepts just the three known types, and does nothing when the type is unchanged. Thumbnails and
// small icons need image lists of different sizes, so the list is dropped and made anew before the
// folder is listed again outside the history.
void CShellLVCtrl::SetViewType(int32_t viewType) {
  if (viewType != kPaneViewThumbnails && viewType != kPaneViewDetails && viewType != kPaneViewList) return;
  if (viewType == viewType_) return;
  viewType_ = viewType;
  if (view_) WriteBrowserInt(view_->Settings(), "QBTAV3_SHELLVIEWTYPE", static_cast<uint32_t>(index_), viewType);
  SetWindowLongW(hwnd_, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)) & ~LVS_TYPEMASK) |
                                                     static_cast<DWORD>(viewType & 3)));
  if (images_) ImageList_Destroy(images_);
  images_ = nullptr;
  SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_NORMAL, 0);
  SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  MakeImageList(items_.size());
  ShowFolder(current_, false, true, false);
}

void CShellLVCtrl::ChooseViewType(const RECT& button) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  const struct {
    UINT command, text;
    int32_t type;
  } entries[] = {{1, 18724, kPaneViewThumbnails}, {2, 18725, kPaneViewList}, {4, 18726, kPaneViewDetails}};
  for (const auto& e : entries)
    AppendMenuW(menu, MF_STRING | (viewType_ == e.type ? MF_CHECKED : 0), e.command,
                view_ ? view_->Text(e.text).c_str() : u"");
  // TPM_RETURNCMD gives back the chosen command, or 0 when the menu is dismissed; 0 matches none
  // of the entries.
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, button.left - 50, button.bottom + 1, 0,
                                                       view_ ? view_->hwnd() : hwnd_, nullptr));
  DestroyMenu(menu);
  for (const auto& e : entries)
    if (chosen == e.command) SetViewType(e.type);
}

std::vector<int> CShellLVCtrl::Selection() const {
  std::vector<int> out;
  if (!hwnd_) return out;
  // The search starts before the first row with -1 and continues from each hit, so the indices
  // come out in ascending order.
  for (int i = -1; (i = static_cast<int>(SendMessageW(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;)
    out.push_back(i);
  return out;
}

int CShellLVCtrl::FindItem(const std::u16string& text) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text == text) return static_cast<int>(i);
  return -1;
}

bool CShellLVCtrl::IsMyComputer() const { return current_.path == kShellComputerName; }

std::vector<std::u16string> CShellLVCtrl::SelectedPaths() const {
  std::vector<std::u16string> paths;
  for (int i : Selection())
    if (static_cast<size_t>(i) < items_.size()) paths.push_back(items_[static_cast<size_t>(i)].info.path);
  return paths;
}

std::u16string CShellLVCtrl::ContentFolder() const { return view_ ? view_->ContentFolder() : std::u16string(); }

// The selection points into items_, so the menu is built before anything can list the folder
// again. Without a view the writable flag stays false, and delete and rename are not offered.
std::vector<PaneMenuEntry> CShellLVCtrl::ContextMenu() const {
  std::vector<const ShellItemInfo*> selection;
  for (int i : Selection())
    if (static_cast<size_t>(i) < items_.size()) selection.push_back(&items_[static_cast<size_t>(i)].info);
  PaneMenuState state;
  state.myComputer = IsMyComputer();
  if (view_) {
    state.writable = IsWritablePaneFolder(current_.path, state.myComputer, ContentFolder(), view_->Text(12910),
                                          view_->Text(12911));
    state.inFavorites = IsInsideFolder(current_.path, view_->FavoritesFolder());
  }
  // The clipboard is consulted only for an empty selection, since BuildPaneMenu uses the answer
  // for Paste alone.
  if (selection.empty()) {
    IDataObject* clip = nullptr;
    if (SUCCEEDED(OleGetClipboard(&clip)) && clip) {
      FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      state.clipboardHasFiles = clip->QueryGetData(&format) == S_OK;
      clip->Release();
    }
  }
  return BuildPaneMenu(selection, state, ContentFolder());
}

void CShellLVCtrl::OnContextMenu(POINT screen) {
  const std::vector<PaneMenuEntry> entries = ContextMenu();
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const PaneMenuEntry& e : entries) {
    if (e.command == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    std::u16string text = view_ ? view_->Text(e.textId) : std::u16string();
    if (e.withPaneLabel) text = view_ ? view_->Formatted(e.textId, label_) : text;
    AppendMenuW(menu, MF_STRING | (e.enabled ? 0 : MF_GRAYED), e.command, text.c_str());
  }
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD, screen.x, screen.y, 0, view_ ? view_->hwnd() : hwnd_, nullptr));
  DestroyMenu(menu);
  if (!chosen) return;
  // The choice is looked up among the entries again, so a greyed command does not run.
  for (const PaneMenuEntry& e : entries)
    if (e.command == chosen && e.enabled) RunCommand(chosen);
}

void CShellLVCtrl::OpenOrImport(UINT command) {
  const std::vector<int> selection = Selection();
  if (selection.size() != 1) return;
  const std::u16string& path = items_[static_cast<size_t>(selection[0])].info.path;
  // For a content file the target is the file it refers to; an empty answer means that it is
  // missing or of the wrong type, and the user is told.
  const std::u16string target = PaneCommandTarget(path, ContentFolder(), command == kPaneImportTitle);
  if (target.empty()) {
    if (AppEnvironment* env = AppEnvironment::Get()) env->MessageBoxIds(hwnd_, 12994, 12993, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  if (command == kPaneOpen) {
    const std::string native = Utf16ToUtf8(target);
    plvui::StartProgram({"xdg-open", native}, Utf16ToUtf8(current_.path));
    return;
  }
  if (GetBrowserHost().importFile) GetBrowserHost().importFile(target);
}

void CShellLVCtrl::RunCommand(UINT command) {
  const BrowserHost& host = GetBrowserHost();
  switch (command) {
    case kPaneOpen:
    case kPaneImport:
    case kPaneImportTitle:
      OpenOrImport(command);
      break;
    case kPaneCopy: {
      std::vector<std::u16string> paths;
      // Passing no companion list puts the companion folders in the same list, so a copied show
      // takes its folder along.
      CollectWithCompanions(SelectedPaths(), &paths, nullptr);
      if (IDataObject* data = MakeFileListData(paths)) {
        OleSetClipboard(data);
        // The clipboard holds its own reference after OleSetClipboard, so this one is given up.
        data->Release();
      }
      break;
    }
    case kPaneDelete: {
      const std::u16string open = host.openShowPath ? host.openShowPath() : std::u16string();
      const int result = DeletePaneItems(hwnd_, SelectedPaths(), open);
      if (result == ERROR_ACCESS_DENIED) {
        if (AppEnvironment* env = AppEnvironment::Get()) env->MessageBoxIds(hwnd_, 12995, 12993, MB_OK | MB_ICONEXCLAMATION);
      }
      // Listed again whatever the result, because a delete that fails or is cancelled may have
      // removed some items.
      Relist();
      break;
    }
    case kPaneRename: {
      const std::vector<int> selection = Selection();
      // Only starts the edit of the first selected label; the file is renamed in OnEndLabelEdit.
      if (!selection.empty()) SendMessageW(hwnd_, LVM_EDITLABELW, static_cast<WPARAM>(selection[0]), 0);
      break;
    }
    case kPaneShortcuts:
      if (host.createShortcuts) host.createShortcuts(SelectedPaths());
      break;
    case kPanePaste: {
      IDataObject* clip = nullptr;
      if (SUCCEEDED(OleGetClipboard(&clip)) && clip) {
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (clip->GetData(&format, &medium) == S_OK) {
          if (medium.tymed == TYMED_HGLOBAL) {
            // The names are copied out here, before ReleaseStgMedium frees the block.
            const std::vector<std::u16string> files = DroppedFiles(medium.hGlobal);
            if (!files.empty()) CopyIntoPaneFolder(hwnd_, files, current_.path);
          }
          ReleaseStgMedium(&medium);
        }
        clip->Release();
      }
      Relist();
      break;
    }
    case kPaneMakeHome: MakeCurrentHome(); break;
    case kPaneResetHome: ResetHome(); break;
    default: break;
  }
}

void CShellLVCtrl::DropFiles(HGLOBAL files) {
  const std::vector<std::u16string> names = DroppedFiles(files);
  // A virtual folder has no directory to copy into.
  if (names.empty() || current_.IsVirtual()) return;
  CopyIntoPaneFolder(hwnd_, names, current_.path);
  Relist();
}

// Offers the selection, with companion folders, as a copy only. DoDragDrop returns when the drag
// is over, so draggingOut_ is true for exactly that time, and both references are released
// afterwards.
void CShellLVCtrl::OnBeginDrag() {
  std::vector<std::u16string> paths;
  CollectWithCompanions(SelectedPaths(), &paths, nullptr);
  if (paths.empty()) return;
  auto* source = new CIDropSource;
  source->AddRef();
  IDataObject* data = MakeFileListData(paths);
  if (!data) {
    source->Release();
    return;
  }
  CDragSourceHelper helper;
  POINT at{};
  GetCursorPos(&at);
  helper.InitializeFromWindow(hwnd_, &at, data);
  draggingOut_ = true;
  DWORD effect = DROPEFFECT_NONE;
  DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
  draggingOut_ = false;
  data->Release();
  source->Release();
}

void CShellLVCtrl::OnItemOpen(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  // A copy, not a reference: ShowFolder replaces items_ while it still uses the item it was given.
  const ShellItemInfo item = items_[static_cast<size_t>(index)].info;
  if (item.IsFolder()) {
    ShowFolder(item, false, false, false);
    return;
  }
  const BrowserHost& host = GetBrowserHost();
  const std::u16string& path = item.path;
  if (path.size() > 4 && (path.compare(path.size() - 4, 4, u".tsh") == 0 || path.compare(path.size() - 4, 4, u".TSH") == 0)) {
    if (host.openShow) host.openShow(path);
    return;
  }
  std::u16string target = path;
  if (item.attributes & SFGAO_LINK) {
    Quelbrook::String resolved;
    // A shortcut that cannot be resolved is opened as the shortcut file itself.
    if (SUCCEEDED(GetShortcutTarget(path.c_str(), resolved))) target = resolved.GetString();
  }
  if (host.openFile) host.openFile(target);
}

// A null text means that the edit was cancelled. FALSE makes the control keep the old label, which
// also covers S_FALSE, where the name has not changed.
BOOL CShellLVCtrl::OnEndLabelEdit(const NMLVDISPINFOW* info) {
  if (!info || !info->item.pszText || info->item.iItem < 0 || static_cast<size_t>(info->item.iItem) >= items_.size())
    return FALSE;
  const std::u16string path = items_[static_cast<size_t>(info->item.iItem)].info.path;
  const BrowserHost& host = GetBrowserHost();
  const std::u16string open = host.openShowPath ? host.openShowPath() : std::u16string();
  std::u16string renamed;
  const HRESULT hr = RenamePaneItem(hwnd_, path, info->item.pszText, open, &renamed);
  if (hr != S_OK) return FALSE;
  // Listing at once would delete the rows while the control is still finishing this edit, so the
  // message is posted.
  PostMessageW(hwnd_, WM_USER + 77, 0, 0);  // listed again once the edit has ended
  return TRUE;
}

LRESULT CShellLVCtrl::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CShellLVCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive before Create has stored the pointer, or on a window without one, get
  // default handling.
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_TIMER:
      if (wParam == kPaneResultTimer) {
        self->ApplyResults();
        return 0;
      }
      break;
    case WM_USER + 77:
      self->Relist();
      return 0;
    case WM_MOUSEMOVE:
      if (self->view_) {
        // The casts keep the sign: 0xFFFF is -1, a point just outside the window, not 65535.
        LVHITTESTINFO hit{{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}, 0, -1, 0};
        self->view_->HoverItem(self, static_cast<int>(SendMessageW(hwnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))));
      }
      break;
    default: break;
  }
  // Messages not answered above go on to the list view's own procedure, including the mouse moves
  // already reported to the view.
  return CallWindowProcW(self->previous_, hwnd, msg, wParam, lParam);
}
