// A take descriptor (binary form and XML form) on arbitrary bytes: its
// streams' take records collected and merged into a takes list.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ShowNames.h"
#include "studio/show/TakeList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterShowPropertyNames();
    return true;
  }();
  (void)ready;
  for (const char* extension : {".source", ".xml"}) {
    const std::u16string path = WriteFuzzFile(data, size, extension);
    IQBPropertySet* descriptor = nullptr;
    IQBPropertySet* collector = nullptr;
    IQBPropertySet* target = nullptr;
    // The chain stops at the first call that fails, leaving the later pointers null. The release
    // loop below therefore tests each one and frees just the sets that were made.
    if (CreatePropertySet(&descriptor) == 0 && CreatePropertySet(&collector) == 0 && CreatePropertySet(&target) == 0 &&
        LoadPropertySetFile(path.c_str(), descriptor, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN) == 0) {
      CollectStreamTakes(descriptor, collector);
      // The second pass meets a collector the first has already filled, so the same takes arrive
      // twice and the merge has repeats to deal with.
      CollectStreamTakes(descriptor, collector);
      int32_t gaps = 0;
      BuildTakeList(collector, target, 600000000, &gaps);
    }
    // Runs after success and failure alike, so no set outlives its round of the loop.
    for (IQBPropertySet* set : {descriptor, collector, target})
      if (set) set->Release();
    RemoveFuzzFile(path);
  }
  return 0;
}
