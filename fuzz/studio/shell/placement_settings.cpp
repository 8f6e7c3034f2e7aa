// An Application group from arbitrary bytes (the binary property-set form)
// through the frame's placement on screens of several sizes and DPIs, and
// through the recent-projects list: read, a path added, saved, read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gdi/Gdi.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/Placement.h"
#include "studio/shell/RecentProjects.h"
#include "studio/shell/StaticHooks.h"
#include "tests/studio/properties/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    return true;
  }();
  (void)ready;
  if (size < 4) return 0;
  IQBPropertySet* app = nullptr;
  if (CreateRegisteredPropertySet(&app) != S_OK || !app) return 0;
  MemoryStream* in = new MemoryStream(data + 4, size - 4);
  app->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  in->Release();
  static constexpr int kDpis[] = {72, 96, 120, 144};
  const int width = 640 + (data[0] | (data[1] & 0x1F) << 8), height = 480 + (data[2] | (data[3] & 0x1F) << 8);
  SetScreenMetricsForTesting(width, height, kDpis[data[3] >> 6]);
  RECT rect{};
  uint32_t style = 0;
  if (SUCCEEDED(shell::ComputePlacement(app, &rect, &style))) {
    if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top) __builtin_trap();
  }
  shell::RecentProjectList list = shell::ReadRecentProjects(app);
  if (list.size() > shell::kRecentProjectsMax) __builtin_trap();
  shell::AddRecentProject(&list, u"/shows/fuzz.tsh");
  // A set that refuses writes (read-only) keeps what it had.
  if (SUCCEEDED(shell::SaveRecentProjects(app, list)) && shell::ReadRecentProjects(app) != list) __builtin_trap();
  SetScreenMetricsForTesting(0, 0, 0);
  app->Release();
  return 0;
}
