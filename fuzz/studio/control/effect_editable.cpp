// An effect file in both forms on arbitrary bytes, loaded with the spline
// class registered, then the list of editable properties it and its entries
// offer (stored records, wipe pictures, content paths, spline parameters),
// each record's texts read.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/control/SplineFactory.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);  // the spline compiler's lines
    (void)quiet;
    RegisterAllStatics();
    return RegisterSplineFactory() == 0;
  }();
  if (!ready) return 0;
  HeadlessShowHost host(u"/nonexistent/app");
  for (const char* extension : {".tfx", ".xml"}) {
    const std::u16string path = WriteFuzzFile(data, size, extension);
    {
      CQBEffect effect(&host);
      effect.LoadFromFile(path);
      QBEffectParameterList list;
      effect.GetEditableProperties(&list);
      volatile size_t characters = 0;
      for (const auto& property : list)
        characters = characters + property->Label().size() + property->Help().size();
    }
    RemoveFuzzFile(path);
  }
  return 0;
}
