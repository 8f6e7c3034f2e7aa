// Opening a show file in both forms on arbitrary bytes, then timing and
// saving what opened.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterShowPropertyNames();
    return true;
  }();
  (void)ready;
  HeadlessShowHost host(u"/nonexistent/app");
  for (const char* extension : {".tsh", ".xml"}) {
    const std::u16string path = WriteFuzzFile(data, size, extension);
    {
      CQBShow show(&host);
      if (show.Open(path) == 0) {
        show.RecalculateTimes(0, -1);
        show.CollectKeywords();
        show.Save();
      }
    }
    RemoveFuzzFile(path);
    std::u16string files = path;
    files.resize(files.size() - 4);
    RemoveFuzzFile(files + u"_files");
  }
  return 0;
}
