#include "studio/shell/PageFactory.h"

#include <atomic>

namespace shell {
namespace {
std::atomic<PageFactory> gFactory{nullptr};
std::atomic<BrowserFactory> gBrowser{nullptr};
}

void SetPageFactory(PageFactory factory) { gFactory = factory; }
PageFactory GetPageFactory() { return gFactory.load(); }
void SetBrowserFactory(BrowserFactory factory) { gBrowser = factory; }
BrowserFactory GetBrowserFactory() { return gBrowser.load(); }

}  // namespace shell
