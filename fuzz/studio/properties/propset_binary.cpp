// The binary form's reader on arbitrary bytes: a clearing load with child
// sets, a merge load into a filled set, and a save and reload of what loaded.
#include <cstddef>
#include <cstdint>

#include "studio/properties/StaticRegistrations.h"
#include "studio/properties/StructTypes.h"
#include "studio/properties/PropertySet.h"
#include "tests/studio/properties/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterStructTypes();
    return true;
  }();
  (void)ready;

  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return 0;
  MemoryStream* in = new MemoryStream(data, size);
  HRESULT loaded = set->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  in->Release();
  if (loaded == 0) {
    MemoryStream* out = new MemoryStream;
    if (set->SaveBinary(out) == 0) {
      out->Rewind();
      IQBPropertySet* again = nullptr;
      if (CreatePropertySet(&again) == S_OK) {
        again->LoadBinary(out, QBPS_LOAD_CHILDREN);
        int32_t result = 0;
        again->Compare(set, &result);
        again->Release();
      }
    }
    out->Release();
  }

  // A merge load into a set that already has values.
  int32_t v = 1;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("COUNT"), &v, 4);
  MemoryStream* merge = new MemoryStream(data, size);
  set->LoadBinary(merge, QBPS_LOAD_CHILDREN);
  merge->Release();
  set->Release();
  return 0;
}
