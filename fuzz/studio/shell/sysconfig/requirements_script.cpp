// The requirements script interpreter on arbitrary bytes over a fixed fact
// set: one display, sound and capture device each, with the machine facts
// its conditions read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/sysconfig/RequirementsScript.h"
#include "studio/shell/sysconfig/SysConfig.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace {

// Fills the same five facts whichever list is named, so a condition finds like values for display,
// sound and capture devices. The appended entry comes with a reference that is given back here
// once the values are in.
void AddDevice(sysconfig::SystemInfoDiagnostics& view, const char* list) {
  IQBPropertySet* d = view.AppendListEntry(list);
  if (!d) return;
  sysconfig::PutUInt(d, "VendorID", 0x1234);
  sysconfig::PutUInt(d, "DeviceID", 0x0002);
  sysconfig::PutInt(d, "RAMMB", 16);
  sysconfig::PutText(d, "GuidDeviceID", u"{00000000-0000-0000-0000-000000000001}");
  sysconfig::PutText(d, "DriverVersion", u"6.14.10.1");
  d->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    return true;
  }();
  (void)ready;
  // Built once and kept for the process, since the script takes the table by pointer on each run.
  static const std::vector<std::u16string> messages = sysconfig::BuildDefaultMessageTable();
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) != S_OK || !set) return 0;
  {
    // This inner scope ends the script, then the view it points to, before the set under both is
    // released.
    sysconfig::SystemInfoDiagnostics view(set);
    view.SetInt("System.CPUSpeedMHz", 2400);
    view.SetInt("System.RAMMB", 1024);
    view.SetInt("OS.Tag", 9);
    AddDevice(view, "DX.DisplayDevices");
    AddDevice(view, "DX.SoundDevices");
    AddDevice(view, "DX.SoundCaptureDevices");
    sysconfig::RequirementsScript script(&view, &messages, nullptr);
    // The length travels with the pointer, so the input needs no closing NUL and may hold NULs
    // inside.
    script.RunText(std::string_view(reinterpret_cast<const char*>(data), size), u"config.txt");
    std::u16string text;
    view.GetReport(text);
    view.GetDiagnosticsText(text);
    // An entry of exactly 260 characters passes; 261 traps.
    for (uint32_t i = 0; i < view.Count("SyntaxErrorLog"); ++i)
      if (view.Entry("SyntaxErrorLog", i).size() > 260) __builtin_trap();
  }
  set->Release();
  return 0;
}
