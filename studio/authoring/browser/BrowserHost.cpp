/*
 * Supplies a table of callable hooks through which the browser reaches the main view and its
 * controller. One process-wide table is built on first use and handed out by reference, and
 * replacing it overwrites that same object. The default hooks look up the view on each call, so
 * the table can be built before a view exists.
 */
#include "studio/authoring/browser/BrowserHost.h"

#include "studio/control/Controller.h"
#include "studio/shell/MainView.h"

namespace {

// Null while there is no main view; the hooks turn that into a null, an empty path or E_FAIL.
CQBTavCtrl* Controller() {
  shell::CTavishView* view = shell::CTavishView::Instance();
  return view ? view->Controller() : nullptr;
}

BrowserHost MainViewHost() {
  BrowserHost host;
  host.settings = []() -> IQBPropertySet* {
    CQBTavCtrl* controller = Controller();
    return controller ? controller->GetApplicationSet() : nullptr;
  };
  host.openFile = [](const std::u16string& path) -> HRESULT {
    CQBTavCtrl* controller = Controller();
    return controller ? controller->OpenFile(path) : E_FAIL;
  };
  // The controller takes imports through its show editor only; nothing here yet.
  host.importFile = [](const std::u16string&) -> HRESULT { return E_NOTIMPL; };
  host.openShow = [](const std::u16string& path) -> HRESULT {
    shell::CTavishView* view = shell::CTavishView::Instance();
    return view ? view->FilePage().OpenShow(path) : E_FAIL;
  };
  host.createShortcuts = [](const std::vector<std::u16string>&) -> HRESULT {
    shell::CTavishView* view = shell::CTavishView::Instance();
    return view ? view->CreateShortcuts(nullptr) : E_FAIL;
  };
  host.openShowPath = []() -> std::u16string {
    CQBTavCtrl* controller = Controller();
    return controller ? controller->GetShowFilePath() : std::u16string();
  };
  host.showMode = []() -> bool {
    shell::CTavishView* view = shell::CTavishView::Instance();
    // Without a view this answers false, the same as while editing.
    return view && !view->State().editing;
  };
  return host;
}

BrowserHost& Host() {
  static BrowserHost host = MainViewHost();
  return host;
}

}  // namespace

BrowserHost& GetBrowserHost() { return Host(); }

// Assigns in place, so references obtained earlier from GetBrowserHost see the new hooks.
void SetBrowserHost(const BrowserHost& host) { Host() = host; }
