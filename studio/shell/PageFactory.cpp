#include "studio/shell/PageFactory.h"

#include <atomic>

namespace shell {
namespace {
std::atomic<PageFactory> gFactory{nullptr};
}

void SetPageFactory(PageFactory factory) { gFactory = factory; }
PageFactory GetPageFactory() { return gFactory.load(); }

}  // namespace shell
