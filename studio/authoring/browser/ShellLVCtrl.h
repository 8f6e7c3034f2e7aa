// CShellLVCtrl: one pane of the file browser, a list view showing one
// folder as thumbnails, a list or a details table. It lists folders first
// and then the files of its filter (PaneListing), fills thumbnails from the
// thumbnail cache (at once for the first listing, later from the cache's
// worker through its 250 ms result timer), keeps a back and forward history
// and a home, watches its folder for changes, and runs its context menu's
// file operations, drags, drops, renames and opens.
//
// Lifecycle: made by the view, Create then Init once, listed many times;
// Destroy (or the destructor) before the view goes. Main thread, except the
// cache sink's three calls, which come from the cache's worker thread.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/ListView.h"
#include "studio/authoring/browser/ListViewDropTarget.h"
#include "studio/authoring/browser/PaneCommands.h"
#include "studio/authoring/browser/PaneHistory.h"
#include "studio/authoring/browser/PaneListing.h"
#include "studio/authoring/thumbnails/IconCacheInterface.h"

class CShellView;

constexpr int kPaneListId = 12170;
constexpr UINT_PTR kPaneResultTimer = 1;

class CShellLVCtrl final : public IQBIconCacheSink, public FileListDrop {
 public:
  CShellLVCtrl() = default;
  ~CShellLVCtrl();
  CShellLVCtrl(const CShellLVCtrl&) = delete;
  CShellLVCtrl& operator=(const CShellLVCtrl&) = delete;

  struct Setup {
    CShellView* view = nullptr;
    IQBIconCache* front = nullptr;
    IQBIconCache* worker = nullptr;
    std::u16string label;
    int32_t index = 0;
    std::u16string root, home, start;  // home and start may be empty
    std::u16string filter;
    int32_t viewType = kPaneViewThumbnails;
  };

  HWND Create(HWND parent, const RECT& rect, int32_t viewType);
  void Init(const Setup& setup);
  void Destroy();

  void ShowFolder(const ShellItemInfo& item, bool synchronous, bool noHistory, bool keepForward);
  void Relist() { ShowFolder(current_, false, true, false); }
  void Back();
  void Forward();
  void Up();
  void Home();
  void ChooseViewType(const RECT& button);
  void SetViewType(int32_t viewType);
  // Command 256 and 512.
  void MakeCurrentHome();
  void ResetHome();

  std::vector<PaneMenuEntry> ContextMenu() const;
  void OnContextMenu(POINT screen);
  void RunCommand(UINT command);
  void OnBeginDrag();
  void OnItemOpen(int index);
  // TRUE keeps the edited label.
  BOOL OnEndLabelEdit(const NMLVDISPINFOW* info);
  void DropFiles(HGLOBAL files) override;

  // True (and re-armed) when one of the folder's change notifications fired.
  bool ChangesSignalled();

  void OnThumbnailReady(IconRequest* request) override;
  void OnQueueDrained() override;
  void OnWorkerActive(bool active) override;

  HWND hwnd() const { return hwnd_; }
  const std::u16string& Label() const { return label_; }
  int32_t Index() const { return index_; }
  int32_t ViewType() const { return viewType_; }
  const ShellItemInfo& Current() const { return current_; }
  const ShellItemInfo& HomeItem() const { return userHome_.path.empty() ? root_ : userHome_; }
  const PaneHistory& History() const { return history_; }
  const std::vector<PaneItem>& Items() const { return items_; }
  // The selected items' indices in list order.
  std::vector<int> Selection() const;
  int FindItem(const std::u16string& text) const;
  bool IsMyComputer() const;
  bool Listed() const { return listed_; }

  bool visible = false, marked = false, markedAfterResize = false;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void ApplyResults();
  void CloseWatches();
  void OpenWatches();
  // The last-write times of the listed subfolders (nanoseconds, -1 for gone).
  std::vector<int64_t> SubfolderTimes() const;
  void MakeImageList(size_t count);
  int AddPicture(HBITMAP picture);
  std::vector<std::u16string> SelectedPaths() const;
  std::u16string ContentFolder() const;
  void OpenOrImport(UINT command);

  HWND hwnd_ = nullptr;
  WNDPROC previous_ = nullptr;
  CShellView* view_ = nullptr;
  IQBIconCache* front_ = nullptr;
  IQBIconCache* worker_ = nullptr;
  CListViewDropTarget* dropTarget_ = nullptr;
  std::u16string label_;
  int32_t index_ = 0;
  int32_t viewType_ = kPaneViewThumbnails;
  std::u16string filter_;
  HIMAGELIST images_ = nullptr;
  HBITMAP blank_ = nullptr;
  HFONT font_ = nullptr;
  ShellItemInfo current_, root_, userHome_;
  std::vector<PaneItem> items_;
  PaneHistory history_;
  HANDLE watches_[3] = {nullptr, nullptr, nullptr};
  std::vector<int64_t> subfolderTimes_;  // kept while the subtree watch is not complete
  bool listed_ = false;
  bool draggingOut_ = false;
  UINT_PTR resultTimer_ = 0;
  std::mutex lock_;
  std::vector<IconRequest*> results_;
  std::atomic<bool> drained_{false};
  std::atomic<bool> workerActive_{false};
};
