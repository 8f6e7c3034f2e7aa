/*
 * Runs the file browser page: a row of tabs over a stack of list panes, one per row of
 * kBrowserPanes, with navigation buttons and an address box that act on the pane at current_.
 * OnInit settles folders, caches and settings before it builds the panes, because their setup
 * draws on all three. Afterwards OnMessage routes commands and notifications to the front pane,
 * and PaneListed brings the address and buttons back in step with it. Visible panes are relisted
 * at once on a change, while hidden ones are only marked and catch up in SwitchPane. Closing saves
 * the folders before the panes are destroyed, and the panes go before the caches they point to.
 */
#include "studio/authoring/browser/ShellView.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/ui/ComboBoxEx.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TabControl.h"
#include "platform/win32/LocaleFormat.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/ContentFolderMap.h"
#include "studio/app/ShellNamespace.h"
#include "studio/authoring/browser/BrowserHost.h"
#include "studio/authoring/browser/BrowserSettings.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Path.h"
#include "studio/engine/DShowUtils.h"
#include "studio/shell/PageFactory.h"
#include "studio/shell/ShellText.h"

// Each row gives a root token, a subfolder, a label text id and a filter. A row's position is also
// its tab index and the index its settings are stored under, and OnInit treats index 8 specially,
// so reordering rows would attach saved homes, paths and view types to the wrong panes.
const BrowserPaneRow kBrowserPanes[kBrowserPaneCount] = {
    {u"[DataDir]", u"/Effects/", 12778, u""},       {u"[DataDir]", u"/Styles/", 12783, u""},
    {u"[DataDir]", u"/Topics/", 12781, u""},        {u"[DataDir]", u"/Videos/", 12779, u""},
    {u"[DataDir]", u"/Pictures/", 12784, u""},      {u"[DataDir]", u"/Audio/Music/", 12786, u""},
    {u"[MyComputer]", u"", 12790, u"*.*"},          {u"[FavoritesDir]", u"", 12912, u""},
    {u"[WorkDir]", u"/My Projects/", 12788, u".tsh;"}, {u"[WorkDir]", u"/My Output/", 12696, u""},
};

namespace {

// Runs parallel to kGlyphs in OnInit: entry i is the command sent by button i, so both lists must
// keep the same order and length.
constexpr int kButtonIds[] = {kBrowserBackId, kBrowserForwardId, kBrowserUpId, kBrowserHomeId, kBrowserViewId};
constexpr size_t kLongestTypedPath = 1024;

// Folds ASCII letters only; an accented letter matches just its own exact form.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// An empty head matches everything, which is how a path ending in a separator offers all its
// subfolders in Candidates.
bool StartsNoCase(const std::u16string& s, const std::u16string& head) {
  if (s.size() < head.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (Lower(s[i]) != Lower(head[i])) return false;
  return true;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) { return a.size() == b.size() && StartsNoCase(a, b); }

// Strips trailing separators but leaves the last character, so "/" survives while "C:/" becomes
// "C:". Paths are joined and compared in this form.
std::u16string Trimmed(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  return path;
}


std::u16string EditText(HWND edit) {
  // The extra character leaves room for the terminator that GetWindowTextW writes; the resize then
  // cuts the string to the count really copied, which excludes it.
  std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(edit))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(edit, text.data(), static_cast<int>(text.size())))));
  return text;
}

// A thumbnail cache by class id; null when the class id answers no cache
// (a stand-in registered in its place).
IQBIconCache* MakeCache() {
  IUnknown* made = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBIconCache, IID_IUnknown, reinterpret_cast<void**>(&made))) || !made)
    return nullptr;
  // The reference from creation passes to the caller along with the cast pointer, so it is
  // released here only when the cast fails.
  IQBIconCache* cache = dynamic_cast<IQBIconCache*>(made);
  if (!cache) made->Release();
  return cache;
}

}  // namespace

// The pane objects exist from construction on, though without windows, so code that indexes panes_
// needs no null test even if a message arrives before OnInit.
CShellView::CShellView() : PageDialog(12008) {
  for (auto& pane : panes_) pane = std::make_unique<CShellLVCtrl>();
}

// Takes Tab and Return away from the address edit before they are dispatched: Tab completes the
// typed path and Return goes to it. Other keys, and messages for other windows, return FALSE and
// continue normally.
BOOL CShellView::PreTranslateMessage(MSG* msg) {
  HWND edit = AddressEdit();
  if (!msg || !edit || msg->hwnd != edit || GetFocus() != edit) return FALSE;
  const bool tab = msg->wParam == static_cast<WPARAM>(VK_TAB), enter = msg->wParam == static_cast<WPARAM>(VK_RETURN);
  // The character forms of both keys are swallowed too, so the edit never sees them as input; the
  // work is done on key down.
  if (msg->message == WM_CHAR && (msg->wParam == u'\t' || msg->wParam == u'\r')) return TRUE;
  if (msg->message != WM_KEYDOWN || (!tab && !enter)) return FALSE;
  if (tab) {
    Complete();
  } else {
    GoToTyped(EditText(edit));
  }
  return TRUE;
}

// The filter is removed first so that the message loop keeps no pointer to a dead view. Panes hold
// plain pointers to both caches, so they must be destroyed before the caches are released.
CShellView::~CShellView() {
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  for (auto& pane : panes_) pane->Destroy();
  SafeRelease(front_);
  SafeRelease(worker_);
  SafeRelease(settings_);
}

std::u16string CShellView::Text(UINT id) const { return shell::LoadShellText(id); }

std::u16string CShellView::Formatted(UINT id, const std::u16string& argument) const {
  return shell::FormatShellText(id, argument);
}

// Turns a row's token and subfolder into a path without a trailing separator. With a program
// folder of "C:/App", "[DataDir]" and "/Effects/" give "C:/App/Content/Effects". The computer
// token returns its virtual name at once and ignores the subfolder.
std::u16string CShellView::ResolveRoot(const BrowserPaneRow& row) const {
  const std::u16string token = row.root;
  std::u16string base;
  if (token == u"[DataDir]") base = dataDir_;
  else if (token == u"[WorkDir]") base = workDir_;
  else if (token == u"[RootDir]") base = programDir_;
  else if (token == u"[FavoritesDir]") base = favorites_;
  else if (token == u"[MyComputer]") return kShellComputerName;
  std::u16string sub = row.subfolder;
  // Avoids a doubled separator when the base is a bare root such as "/", which Trimmed leaves
  // alone.
  if (!sub.empty() && !base.empty() && base.back() == u'/' && sub.front() == u'/') sub.erase(0, 1);
  return Trimmed(base + sub);
}

// The numbered steps depend on each other: favorites_ must be final before FillRoots and
// ResolveRoot read it, and the caches and settings must exist before a pane's Setup is filled.
void CShellView::OnInit() {
  HWND dlg = Window();
  // 1. Folders.
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->folders) {
    const AppFolders& f = *env->folders;
    programDir_ = Trimmed(f[AppFolders::kProgram].GetString());
    dataDir_ = programDir_ + u"/Content";
    workDir_ = Trimmed(f[AppFolders::kDocuments].GetString());
    favorites_ = Trimmed(f[AppFolders::kUserData].GetString()) + u"/Favorites";
  }
  // 2. The cache pair.
  front_ = MakeCache();
  worker_ = MakeCache();
  // The pair is linked only when both were made; either pointer may stay null and is handed to the
  // panes as it is.
  if (worker_ && front_) worker_->AttachFront(front_);
  // 3. Settings.
  if (GetBrowserHost().settings) settings_ = GetBrowserHost().settings();
  restore_ = settings_ && ReadBrowserInt(settings_, "RestorePreviousPaths", 0).value_or(0) != 0;
  // 4. Size, tabs and buttons (the template's title is the stand-in's).
  ShowWindow(GetDlgItem(dlg, 12009), SW_HIDE);
  if (HWND parent = GetParent(dlg)) {
    RECT client{};
    GetClientRect(parent, &client);
    // This can send WM_SIZE before the tab control exists, which is why Layout returns early while
    // tabs_ is null.
    MoveWindow(dlg, 3, 3, std::max<LONG>(0, client.right - 6), std::max<LONG>(0, client.bottom - 6), FALSE);
  }
  // The 100 by 100 size is provisional, as Layout sets the real one. The top of 52 must agree with
  // the offsets used there.
  tabs_ = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 52, 100, 100, dlg,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserTabsId)), nullptr, nullptr);
  static const char16_t* kGlyphs[] = {u"<", u">", u"^", u"H", u"V"};
  // Buttons are 24 wide at a pitch of 26, starting at 5: the third, i = 2, sits at x = 57, shows
  // "^" and sends kBrowserUpId.
  for (int i = 0; i < 5; ++i)
    CreateWindowExW(0, WC_BUTTONW, kGlyphs[i], WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 5 + i * 26, 2, 24, 22, dlg,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(kButtonIds[i])), nullptr, nullptr);
  // 5. Favourites.
  if (settings_) {
    // A saved favourites folder replaces the default; if none is saved, the default is written so
    // that later runs read the same folder.
    if (std::optional<std::u16string> saved = ReadBrowserText(settings_, "MyFavorites", 0); saved && !saved->empty())
      favorites_ = Trimmed(*saved);
    else if (!favorites_.empty())
      WriteBrowserText(settings_, "MyFavorites", 0, favorites_);
  }
  std::error_code error;
  // The error_code overload reports failure without throwing, so a folder that can't be made does
  // not stop the page from opening.
  if (!favorites_.empty()) std::filesystem::create_directories(std::filesystem::path(Utf16ToUtf8(favorites_)), error);
  // 6. The address box.
  RegisterComboBoxExClass();
  address_ = CreateWindowExW(0, WC_COMBOBOXEXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 5, 27, 470, 200, dlg,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserAddressId)), nullptr, nullptr);
  CreateWindowExW(0, WC_BUTTONW, u"Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 480, 27, 30, 22, dlg,
                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserGoId)), nullptr, nullptr);
  // No pane has been listed yet, so item 0 starts out as empty text; ShowAddress replaces it at
  // the end of this method.
  FillRoots();
  // 7. The panes.
  RECT area{3, 80, 300, 200};
  // Each pane is created, hidden, then initialised, so no pane shows up while the others are still
  // being built. The list window must exist before Init.
  for (int i = 0; i < kBrowserPaneCount; ++i) {
    const BrowserPaneRow& row = kBrowserPanes[i];
    CShellLVCtrl::Setup setup;
    setup.view = this;
    setup.front = front_;
    setup.worker = worker_;
    setup.label = Text(row.label);
    setup.index = i;
    setup.root = ResolveRoot(row);
    setup.filter = row.filter;
    if (settings_) {
      setup.home = ReadBrowserText(settings_, "UserHomeShellPath", static_cast<uint32_t>(i)).value_or(u"");
      // A non-empty project path overrides the saved home of pane 8, the projects row.
      if (i == 8)
        if (std::optional<std::u16string> project = ReadBrowserText(settings_, "projectPath", 0); project && !project->empty())
          setup.home = Trimmed(*project);
      // The start folder stays empty unless restoring is switched on, although SavePaths writes
      // the folders either way.
      if (restore_) setup.start = ReadBrowserText(settings_, "PreviousShellPath", static_cast<uint32_t>(i)).value_or(u"");
      setup.viewType = ReadBrowserInt(settings_, "QBTAV3_SHELLVIEWTYPE", static_cast<uint32_t>(i)).value_or(0);
    }
    // A missing or unknown stored view type falls back to thumbnails, so the pane only receives
    // one of the three handled values.
    if (setup.viewType != kPaneViewThumbnails && setup.viewType != kPaneViewList && setup.viewType != kPaneViewDetails)
      setup.viewType = kPaneViewThumbnails;
    TCITEMW tab{TCIF_TEXT, 0, 0, setup.label.data(), 0, -1, 0};
    SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    if (row.label == 12790) myComputerPane_ = i;
    panes_[static_cast<size_t>(i)]->Create(dlg, area, setup.viewType);
    ShowWindow(panes_[static_cast<size_t>(i)]->hwnd(), SW_HIDE);
    panes_[static_cast<size_t>(i)]->Init(setup);
  }
  // 8. Pane 8 in front.
  current_ = kBrowserStartPane;
  SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(current_), 0);
  // Only one pane may have visible set, since Poll and RefreshAll use the flag to choose between
  // relisting now and marking for later.
  for (int i = 0; i < kBrowserPaneCount; ++i) panes_[static_cast<size_t>(i)]->visible = i == current_;
  ShowWindow(panes_[static_cast<size_t>(current_)]->hwnd(), SW_SHOW);
  // 9-10.
  Layout();
  ShowAddress(panes_[static_cast<size_t>(current_)]->Current());
  UpdateButtons();
  SetTimer(dlg, kBrowserPollTimer, 1000, nullptr);
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->AddMessageFilter(this);
  // Set last so that the Layout call above does not mark freshly listed panes for another listing.
  initialised_ = true;
}

// Fits the tab control under the button and address rows, then fits all the panes, hidden ones
// included, into its page area so that a switch needs no resizing.
void CShellView::Layout() {
  HWND dlg = Window();
  if (!dlg || !tabs_) return;
  RECT client{};
  GetClientRect(dlg, &client);
  MoveWindow(tabs_, 0, 52, std::max<LONG>(0, client.right), std::max<LONG>(0, client.bottom - 52), TRUE);
  RECT display{0, 0, std::max<LONG>(0, client.right), std::max<LONG>(0, client.bottom - 52)};
  // With FALSE the message shrinks a window rectangle to the page area inside the tabs. The result
  // is relative to the tab control, so it is moved down by 52 into dialog coordinates, where the
  // panes live.
  SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  OffsetRect(&display, 0, 52);
  for (auto& pane : panes_) {
    if (!pane->hwnd()) continue;
    MoveWindow(pane->hwnd(), display.left + 3, display.top + 3, std::max<LONG>(0, display.right - display.left - 6),
               std::max<LONG>(0, display.bottom - display.top - 3), TRUE);
    // Panes are siblings of the tab control, not its children, and must stay above it in the
    // z-order or it would cover them.
    SetWindowPos(pane->hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Relisting is left to Poll, so a drag of the window edge that sends many WM_SIZE messages
    // does not list the folder for each of them. Empty panes need no relisting.
    if (initialised_ && !pane->Items().empty()) pane->markedAfterResize = true;
  }
}

void CShellView::UpdateButtons() {
  HWND dlg = Window();
  CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
  EnableWindow(GetDlgItem(dlg, kBrowserBackId), pane.History().CanGoBack());
  EnableWindow(GetDlgItem(dlg, kBrowserForwardId), pane.History().CanGoForward());
  const std::u16string desktop = Utf8ToUtf16(plv::win32::SpecialFolderPath(CSIDL_DESKTOP));
  // Up is disabled on the desktop folder, treated as the top of the tree. Both sides are trimmed
  // so that a trailing separator makes no difference.
  EnableWindow(GetDlgItem(dlg, kBrowserUpId), Trimmed(pane.Current().path) != Trimmed(desktop));
}

// Replaces just item 0 of the box and leaves the roots behind it in place, so the item positions
// ChooseRoot depends on do not move.
void CShellView::ShowAddress(const ShellItemInfo& folder) {
  if (!address_) return;
  // A virtual folder has no disk path to shorten, so its display name is shown instead.
  const std::u16string text = folder.IsVirtual() ? folder.displayName : GetDocumentsRelativePath(folder.path.c_str()).GetString();
  if (SendMessageW(address_, CB_GETCOUNT, 0, 0) > 0) SendMessageW(address_, CBEM_DELETEITEM, 0, 0);
  COMBOBOXEXITEMW item{};
  item.mask = CBEIF_TEXT;
  item.iItem = 0;
  std::u16string copy = text;
  item.pszText = copy.data();
  SendMessageW(address_, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  SendMessageW(address_, CB_SETCURSEL, 0, 0);
  if (HWND edit = AddressEdit()) SetWindowTextW(edit, text.c_str());
}

HWND CShellView::AddressEdit() const {
  return address_ ? reinterpret_cast<HWND>(SendMessageW(address_, CBEM_GETEDITCONTROL, 0, 0)) : nullptr;
}

// Rebuilds roots_ and the drop-down together. Entry i of roots_ must be item i + 1 of the box,
// because a selection is turned back into a root by subtracting one.
void CShellView::FillRoots() {
  roots_.clear();
  std::vector<ShellItemInfo> items;
  ShellAddStandardRoots(&items, SHELL_FILL_NAME | SHELL_FILL_PATH | SHELL_FILL_SMALL_ICON);
  for (ShellItemInfo& item : items) roots_.push_back(Root{item, item.displayName, item.level});
  ShellItemInfo favourites;
  if (!favorites_.empty() && SUCCEEDED(ShellItemFromPath(favorites_.c_str(), &favourites, 7))) {
    favourites.displayName = Text(12912);
    // Favourites go second, after the first standard root, or first when there are no standard
    // roots; the min keeps the insert position within the vector.
    roots_.insert(roots_.begin() + std::min<ptrdiff_t>(1, static_cast<ptrdiff_t>(roots_.size())),
                  Root{favourites, favourites.displayName, 1});
  }
  if (!address_) return;
  while (SendMessageW(address_, CB_GETCOUNT, 0, 0) > 0) SendMessageW(address_, CBEM_DELETEITEM, 0, 0);
  // Item 0 is the current folder; the roots follow.
  COMBOBOXEXITEMW first{};
  first.mask = CBEIF_TEXT;
  std::u16string current = panes_[static_cast<size_t>(current_)] && panes_[static_cast<size_t>(current_)]->Listed()
                               ? panes_[static_cast<size_t>(current_)]->Current().GetDisplayPath()
                               : std::u16string();
  first.pszText = current.data();
  SendMessageW(address_, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&first));
  for (size_t i = 0; i < roots_.size(); ++i) {
    COMBOBOXEXITEMW item{};
    item.mask = CBEIF_TEXT;
    item.iItem = static_cast<INT_PTR>(i + 1);
    item.iIndent = roots_[i].indent;
    std::u16string text = roots_[i].text;
    item.pszText = text.data();
    SendMessageW(address_, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
}

void CShellView::ChooseRoot(int index) {
  if (index < 0 || static_cast<size_t>(index) >= roots_.size()) return;
  // Taken by value so that it stays valid even if roots_ is refilled while the folder is being
  // shown.
  const ShellItemInfo item = roots_[static_cast<size_t>(index)].item;
  CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
  pane.ShowFolder(item, false, false, false);
}

// Shows a path in the front pane and returns false, leaving the pane as it was, when the path is
// empty, can't be resolved or names a file. Virtual folders skip the disk test, which they could
// not pass.
bool CShellView::BrowseTo(const std::u16string& path) {
  ShellItemInfo item;
  if (path.empty() || FAILED(ShellItemFromPath(path.c_str(), &item, 7))) return false;
  std::error_code error;
  if (!item.IsVirtual() && !std::filesystem::is_directory(std::filesystem::path(Utf16ToUtf8(item.path)), error))
    return false;
  panes_[static_cast<size_t>(current_)]->ShowFolder(item, false, false, false);
  return true;
}

void CShellView::RefreshAll() {
  for (auto& pane : panes_) {
    if (pane->visible) pane->Relist();
    else pane->marked = true;
  }
}

// Also called with the tab already in front; then nothing is hidden, but a marked pane is still
// relisted.
void CShellView::SwitchPane(int index) {
  if (index < 0 || index >= kBrowserPaneCount) return;
  // Setting the selection by message raises no TCN_SELCHANGE, so this does not call itself again.
  // When a click led here the tab is already selected and the message changes nothing.
  SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  const int now = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
  if (now < 0) return;
  CShellLVCtrl& old = *panes_[static_cast<size_t>(current_)];
  if (now != current_) {
    ShowWindow(old.hwnd(), SW_HIDE);
    old.visible = false;
  }
  current_ = now;
  CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
  ShowWindow(pane.hwnd(), SW_SHOW);
  pane.visible = true;
  // Catches up on changes noted while the pane was hidden. History is left out because the folder
  // stays the same.
  if (pane.marked) pane.ShowFolder(pane.Current(), false, true, false);
  ShowAddress(pane.Current());
  UpdateButtons();
}

// A background pane that finishes a listing must not overwrite the address and button states of
// the front one.
void CShellView::PaneListed(CShellLVCtrl* pane) {
  if (pane != panes_[static_cast<size_t>(current_)].get()) return;
  ShowAddress(pane->Current());
  UpdateButtons();
}

void CShellView::GoToTyped(const std::u16string& typed) {
  // Cleared before anything else so that the edit-end notification for the same Return finds
  // nothing pending and does not navigate twice.
  typedPending_ = false;
  // Text of 1024 characters is accepted and 1025 is ignored. An embedded null is refused because
  // the calls below take C strings and would see a shortened path.
  if (typed.empty() || typed.size() > kLongestTypedPath || typed.find(u'\0') != std::u16string::npos) return;
  std::u16string real;
  ContentFolderMap::GetRealPath(typed.c_str(), &real);
  if (real.empty()) real = typed;
  // On failure the box goes back to the folder really shown, so it never keeps a path that was not
  // opened.
  if (!BrowseTo(real)) ShowAddress(panes_[static_cast<size_t>(current_)]->Current());
}

// Splits the text after its last separator or colon and matches the rest against the subfolders
// there: "C:/Work/Pr" lists "C:/Work/" and keeps names starting with "Pr" in any case. Text
// without a separator has no folder to search and gives nothing.
std::vector<std::u16string> CShellView::Candidates(const std::u16string& text) {
  const size_t cut = text.find_last_of(u"/\\:");
  if (cut == std::u16string::npos) return {};
  std::u16string folder = text.substr(0, cut + 1);
  const std::u16string tail = text.substr(cut + 1);
  // The names are kept between calls, so pressing Tab again in the same folder filters the stored
  // list without reading the disk.
  if (!SameNoCase(folder, completionFolder_)) {
    completionFolder_ = folder;
    completionFolders_.clear();
    std::u16string listed = folder;
    // "C:" alone means the drive's current directory on Windows, so a slash is added to list its
    // root.
    if (listed.size() == 2 && listed[1] == u':') listed += u'/';
    std::vector<ShellItemInfo> found;
    ShellEnumFolderByName(listed.c_str(), 1, SHELL_LIST_FOLDERS, SHELL_FILL_NAME | SHELL_FILL_PATH, &found, nullptr);
    for (const ShellItemInfo& item : found) completionFolders_.push_back(item.displayName);
  }
  std::vector<std::u16string> out;
  for (const std::u16string& name : completionFolders_)
    if (StartsNoCase(name, tail)) out.push_back(folder + name);
  return out;
}

// A single match is filled in directly, several are offered in a menu below the box, and none
// gives a beep. The text is only edited here; going there still takes Return or the Go button.
void CShellView::Complete() {
  HWND edit = AddressEdit();
  if (!edit || completing_) return;
  std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(edit))) + 1, u'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(edit, text.data(), static_cast<int>(text.size())))));
  const std::vector<std::u16string> candidates = Candidates(text);
  if (candidates.empty()) {
    MessageBeep(MB_OK);
    return;
  }
  std::u16string chosen = candidates[0];
  if (candidates.size() > 1) {
    HMENU menu = CreatePopupMenu();
    // Menu ids start at 0x7FFF, so the third candidate has id 0x8001 and maps back to index 2. A
    // cancelled menu returns 0, which the range test below rejects.
    for (size_t i = 0; i < candidates.size(); ++i)
      AppendMenuW(menu, MF_STRING, 0x7FFF + i, candidates[i].c_str());
    RECT r{};
    GetWindowRect(edit, &r);
    // The menu runs its own message loop, in which another Tab could arrive; the flag stops a
    // second menu from opening inside the first.
    completing_ = true;
    const UINT picked = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, r.left, r.bottom, 0, Window(), nullptr));
    completing_ = false;
    DestroyMenu(menu);
    if (picked < 0x7FFF || picked - 0x7FFF >= candidates.size()) return;
    chosen = candidates[picked - 0x7FFF];
  }
  SetWindowTextW(edit, chosen.c_str());
  // Puts the caret at the end with nothing selected, so typing continues the path.
  SendMessageW(edit, EM_SETSEL, chosen.size(), static_cast<LPARAM>(chosen.size()));
  typedPending_ = true;
}

// Builds the tip for an item of the front pane: name, size, playing time for media, and last write
// time. Folders and indices out of range give an empty string, and .tfx files give just their name
// without the extension.
std::u16string CShellView::TipText(int index) {
  CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
  if (index < 0 || static_cast<size_t>(index) >= pane.Items().size()) return {};
  // Works on a copy, so the details loaded below are not stored in the pane's own item.
  ShellItemInfo info = pane.Items()[static_cast<size_t>(index)].info;
  if (info.IsFolder()) return {};
  const std::u16string name = pane.Items()[static_cast<size_t>(index)].text;
  const std::u16string path = info.path;
  if (path.size() > 4 && SameNoCase(path.substr(path.size() - 4), u".tfx")) {
    const size_t dot = name.find_last_of(u'.');
    return dot == std::u16string::npos ? name : name.substr(0, dot);
  }
  info.LoadFileInfo(true);
  std::u16string middle = (info.attributes & SFGAO_LINK) ? u"Shortcut\n" : u"";
  const int64_t bytes = info.size < 0 ? 0 : info.size;
  std::u16string size;
  // Picks the unit by powers of 1024: 1536 bytes becomes 1.5 with KB, and 3145728 becomes 3 with
  // MB. Below 1024 the plain byte count is shown, and a negative size counts as 0.
  const double value = bytes < (int64_t{1} << 20) ? bytes / 1024.0 : bytes < (int64_t{1} << 30) ? bytes / 1048576.0
                                                                                                : bytes / 1073741824.0;
  if (bytes < 1024 || std::llround(value * 10) == 0) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " Bytes", bytes);
    size = Utf8ToUtf16(text);
  } else {
    size = FormatUserNumber(value, 1) + u" " +
           (bytes < (int64_t{1} << 20) ? u"KB" : bytes < (int64_t{1} << 30) ? u"MB" : u"GB");
  }
  middle += size;
  CQBPathCString parsed(path.c_str(), 0);
  const int32_t type = parsed.GetFileType();
  const bool video = (type >= 1 && type <= 3) || type == 23, audio = type == 8 || type == 36 || type == 37;
  if (video || audio) {
    const double seconds = GetMediaStreamLength(path.c_str(), video);
    if (seconds > 0) {
      char text[48];
      // Fractions of a second are dropped and minutes are not carried into hours, so 3725.9
      // seconds reads 62:05. A length of zero or less adds no line.
      const int whole = static_cast<int>(seconds);
      std::snprintf(text, sizeof text, "\n%02d:%02d (mm:ss)", whole / 60, whole % 60);
      middle += Utf8ToUtf16(text);
    }
  }
  return name + u"\n" + middle + u"\n" + FormatUserShortDateTime(info.lastWrite);
}

void CShellView::HoverItem(CShellLVCtrl*, int index) { hoverItem_ = index; }

// Runs on the one-second timer. While the host reports show mode it leaves early, so no folder is
// relisted then and the notifications wait for a later tick.
void CShellView::Poll() {
  const BrowserHost& host = GetBrowserHost();
  if (host.showMode && host.showMode()) return;
  for (auto& pane : panes_) {
    // Asked of hidden panes as well, since the call also re-arms the watch; without it a hidden
    // pane would miss its mark.
    if (pane->ChangesSignalled()) {
      if (pane->visible) pane->Relist();
      else pane->marked = true;
    }
  }
  CShellLVCtrl& current = *panes_[static_cast<size_t>(current_)];
  if (current.markedAfterResize) current.Relist();
}

void CShellView::SavePaths() {
  if (!settings_) return;
  for (int i = 0; i < kBrowserPaneCount; ++i) {
    const CShellLVCtrl& pane = *panes_[static_cast<size_t>(i)];
    // A pane that was never listed has no folder worth saving, so its earlier stored path is left
    // alone.
    if (pane.Listed()) WriteBrowserText(settings_, "PreviousShellPath", static_cast<uint32_t>(i), pane.Current().path);
  }
}

bool CShellView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND dlg = Window();
  switch (msg) {
    case WM_SIZE:
      Layout();
      return true;
    case WM_TIMER:
      if (wParam == kBrowserPollTimer) Poll();
      return true;
    case WM_CONTEXTMENU: {
      // The casts keep the sign: on a monitor left of the primary one, a low word of 0xFF9C means
      // x = -100, not 65436. A menu opened from the keyboard arrives as -1, -1.
      POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      panes_[static_cast<size_t>(current_)]->OnContextMenu(at);
      return true;
    }
    case WM_DESTROY:
      if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
      KillTimer(dlg, kBrowserPollTimer);
      // Paths are read from the panes, so saving comes before they are destroyed. The destructor
      // repeats the teardown for a view that never received this message.
      SavePaths();
      for (auto& pane : panes_) pane->Destroy();
      return false;
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
      if (code == BN_CLICKED) {
        switch (id) {
          case kBrowserBackId: pane.Back(); return true;
          case kBrowserForwardId: pane.Forward(); return true;
          case kBrowserUpId: pane.Up(); return true;
          case kBrowserHomeId: pane.Home(); return true;
          case kBrowserViewId: {
            RECT r{};
            GetWindowRect(GetDlgItem(dlg, kBrowserViewId), &r);
            pane.ChooseViewType(r);
            return true;
          }
          case kBrowserGoId: {
            HWND edit = AddressEdit();
            std::u16string text(static_cast<size_t>(std::max(0, GetWindowTextLengthW(edit))) + 1, u'\0');
            text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(edit, text.data(), static_cast<int>(text.size())))));
            GoToTyped(text);
            return true;
          }
          default: break;
        }
      }
      if (id == kBrowserAddressId) {
        if (code == CBN_SELENDOK) {
          const int chosen = static_cast<int>(SendMessageW(address_, CB_GETCURSEL, 0, 0));
          // Item 0 is the folder already shown, so choosing it does nothing; the others shift down
          // by one to index roots_.
          if (chosen > 0) ChooseRoot(chosen - 1);
        } else if (code == CBN_DROPDOWN) {
          // Refilled at each opening so that the list reflects the roots and current folder of
          // that moment.
          FillRoots();
        } else if (code == CBN_EDITCHANGE) {
          typedPending_ = true;
        }
        return true;
      }
      return false;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return false;
      if (header->idFrom == static_cast<UINT_PTR>(kBrowserTabsId) && header->code == TCN_SELCHANGE) {
        SwitchPane(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
        return true;
      }
      if (header->idFrom == static_cast<UINT_PTR>(kBrowserAddressId) && header->code == CBEN_ENDEDITW) {
        const auto* end = reinterpret_cast<const NMCBEENDEDITW*>(lParam);
        // Needs both unsent typing and Return as the reason, so leaving the box by losing focus
        // does not navigate.
        if (typedPending_ && end->iWhy == CBENF_RETURN) GoToTyped(end->szText);
        return true;
      }
      if (header->idFrom == static_cast<UINT_PTR>(kPaneListId)) {
        CShellLVCtrl& pane = *panes_[static_cast<size_t>(current_)];
        // The panes share one control id, so the window handle is what tells the front pane's
        // notifications from those of the others.
        if (header->hwndFrom != pane.hwnd()) return false;
        // The two label-edit cases answer through result: FALSE at the start lets the edit begin,
        // and at the end the pane decides whether the new label stays.
        if (header->code == LVN_BEGINDRAG) {
          pane.OnBeginDrag();
        } else if (header->code == static_cast<UINT>(NM_DBLCLK)) {
          pane.OnItemOpen(reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem);
        } else if (header->code == LVN_ENDLABELEDITW) {
          *result = pane.OnEndLabelEdit(reinterpret_cast<const NMLVDISPINFOW*>(lParam));
        } else if (header->code == LVN_BEGINLABELEDITW) {
          *result = FALSE;
        }
        return true;
      }
      return false;
    }
    default: return false;
  }
}

namespace {
std::unique_ptr<shell::PageDialog> MakeFileBrowser() { return std::make_unique<CShellView>(); }
}  // namespace

// Hands the shell a function that builds a new view on each call and passes its ownership on
// through the unique_ptr.
void RegisterFileBrowser() { shell::SetBrowserFactory(&MakeFileBrowser); }
