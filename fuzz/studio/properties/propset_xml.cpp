// The XML form's reader on arbitrary bytes (read as UTF-16LE text). What
// loads is written and read again: the second writing must equal the first,
// and a failed load must leave the target set as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "studio/properties/PropertySetCast.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/properties/StructTypes.h"
#include "tests/studio/properties/MemoryStream.h"

namespace {

bool Save(IQBPropertySet* set, std::vector<uint8_t>* bytes) {
  auto* out = new MemoryStream;
  bool ok = WritePropertySetXml(out, set) == 0;
  *bytes = out->Bytes();
  out->Release();
  return ok;
}

HRESULT Load(IQBPropertySet* set, const uint8_t* data, size_t size) {
  auto* in = new MemoryStream(data, size);
  HRESULT hr = ReadPropertySetXml(in, set);
  in->Release();
  return hr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterStructTypes();
    return true;
  }();
  (void)ready;

  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return 0;
  int32_t marker = 5;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("FUZZ_MARKER"), &marker, 4);
  if (Load(set, data, size) != 0) {
    int32_t type = 0, v = 0;
    uint32_t length = 4;
    if (set->GetProp(&type, 0, AtomFromName("FUZZ_MARKER"), &v, &length) != 0 || v != 5) std::abort();
  } else {
    std::vector<uint8_t> first, second;
    if (Save(set, &first)) {
      IQBPropertySet* again = nullptr;
      if (CreatePropertySet(&again) == S_OK) {
        if (Load(again, first.data(), first.size()) != 0) std::abort();
        if (!Save(again, &second) || second != first) std::abort();
        again->Release();
      }
    }
  }
  set->Release();
  return 0;
}
