// An animated title's program file (binary form and XML form) on arbitrary
// bytes: the names it gives lead to the title document and the movie.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/AnimatedTitleContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    RegisterShowPropertyNames();
    return true;
  }();
  (void)ready;
  HeadlessShowHost host(u"/nonexistent/app");
  for (const char* extension : {".pgx", ".xml"}) {
    const std::u16string path = WriteFuzzFile(data, size, extension);
    {
      CQBContentAnimTitle title(&host, 38);
      title.SetPath(&path, false);
      title.GetTitleFileFullPath();
      title.GetAnimationFullPath();
    }
    RemoveFuzzFile(path);
  }
  return 0;
}
