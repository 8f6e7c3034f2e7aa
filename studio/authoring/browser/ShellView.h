// CShellView: the file browser beside the show, the main view's dialog
// 12008: a tab control over ten panes (CShellLVCtrl) rooted in the program's
// media folders and the shell's roots, back, forward, up, home and view
// buttons, an address box of the standard roots and the favourites with
// typed-path completion, item tips, per-pane settings that survive restarts,
// and a 1000 ms timer that lists panes again whose folders changed.
//
// Lifecycle: made by the authoring layer's page factory for the main view;
// Create (WM_INITDIALOG builds everything) then lives until the main view
// closes; WM_DESTROY saves every pane's folder. Main thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/MessageLoop.h"
#include "studio/authoring/browser/ShellLVCtrl.h"
#include "studio/shell/standins/PageDialog.h"

constexpr int kBrowserPaneCount = 10;
constexpr int kBrowserStartPane = 8;
constexpr int kBrowserTabsId = 12128;
constexpr int kBrowserAddressId = 12169;
constexpr int kBrowserGoId = 12172;
constexpr int kBrowserBackId = 12131, kBrowserForwardId = 12133, kBrowserUpId = 12134, kBrowserHomeId = 12135,
              kBrowserViewId = 18723;
constexpr UINT_PTR kBrowserPollTimer = 1;

// One row of the pane table.
struct BrowserPaneRow {
  const char16_t* root;       // "[DataDir]", "[WorkDir]", "[FavoritesDir]", "[MyComputer]"
  const char16_t* subfolder;  // "" for none
  UINT label;
  const char16_t* filter;
};
extern const BrowserPaneRow kBrowserPanes[kBrowserPaneCount];

class CShellView final : public shell::PageDialog, public CMessageFilter {
 public:
  CShellView();
  ~CShellView() override;

  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  // While the address box's edit has the focus, Tab completes and Return goes (both are eaten).
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnInit() override;

  // Shows the path in the current pane; false when it names nothing.
  bool BrowseTo(const std::u16string& path);
  void RefreshAll();
  void SwitchPane(int index);
  void GoToTyped(const std::u16string& text);
  // The subfolders the typed text may complete to, and what Tab does with them.
  std::vector<std::u16string> Candidates(const std::u16string& text);
  void Complete();
  void ChooseRoot(int index);
  void FillRoots();

  // The pane's services.
  std::u16string Text(UINT id) const;
  std::u16string Formatted(UINT id, const std::u16string& argument) const;
  IQBPropertySet* Settings() const { return settings_; }
  const std::u16string& ContentFolder() const { return dataDir_; }
  const std::u16string& FavoritesFolder() const { return favorites_; }
  HWND hwnd() const { return Window(); }
  void PaneListed(CShellLVCtrl* pane);
  void HoverItem(CShellLVCtrl* pane, int index);
  // The tip of an item of the current pane (empty for folders).
  std::u16string TipText(int index);

  int CurrentPane() const { return current_; }
  CShellLVCtrl& Pane(int i) { return *panes_[static_cast<size_t>(i)]; }
  int MyComputerPane() const { return myComputerPane_; }
  // The address box's roots: text and indent.
  struct Root {
    ShellItemInfo item;
    std::u16string text;
    int indent;
  };
  const std::vector<Root>& Roots() const { return roots_; }
  HWND AddressEdit() const;
  // The change polling step (the 1000 ms timer).
  void Poll();

 private:
  void Layout();
  void UpdateButtons();
  void ShowAddress(const ShellItemInfo& folder);
  void SavePaths();
  std::u16string ResolveRoot(const BrowserPaneRow& row) const;

  std::array<std::unique_ptr<CShellLVCtrl>, kBrowserPaneCount> panes_;
  int current_ = kBrowserStartPane;
  int myComputerPane_ = 6;
  IQBIconCache* front_ = nullptr;
  IQBIconCache* worker_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  bool restore_ = false;
  std::u16string programDir_, dataDir_, workDir_, favorites_;
  HWND tabs_ = nullptr, address_ = nullptr;
  std::vector<Root> roots_;
  std::u16string completionFolder_;
  std::vector<std::u16string> completionFolders_;
  bool typedPending_ = false;
  bool completing_ = false;
  bool initialised_ = false;
  int hoverItem_ = -1;
};

// Registers the browser as the main view's file browser (static registrations).
void RegisterFileBrowser();
