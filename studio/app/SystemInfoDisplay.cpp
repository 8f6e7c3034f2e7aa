// The display facts of the start-up checks, from the window layer.
#include <cstdlib>
#include <cstring>

#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/User.h"
#include "studio/app/SystemInfo.h"

namespace {

// Without a screen (the offscreen window platform) the checks see the
// default display, so that a machine without one can still start.
bool HasRealScreen() {
  const char* platform = getenv("QT_QPA_PLATFORM");
  return !platform || (strcmp(platform, "offscreen") != 0 && strcmp(platform, "minimal") != 0);
}

plv::sysinfo::DisplayFacts FromWindowLayer() {
  plv::sysinfo::DisplayFacts facts;
  if (!HasRealScreen()) return facts;
  HDC screen = GetDC(nullptr);
  if (!screen) return facts;
  facts.width = GetSystemMetrics(SM_CXSCREEN);
  facts.height = GetSystemMetrics(SM_CYSCREEN);
  facts.bitsPerPixel = GetDeviceCaps(screen, BITSPIXEL);
  facts.dpi = GetDeviceCaps(screen, LOGPIXELSX);
  facts.format = plv::sysinfo::FormatForDepth(facts.bitsPerPixel);
  ReleaseDC(nullptr, screen);
  return facts;
}

}  // namespace

void InstallWindowLayerDisplayFacts() {
  if (!plv::sysinfo::GetDisplayFactsProvider()) plv::sysinfo::SetDisplayFactsProvider(&FromWindowLayer);
}
