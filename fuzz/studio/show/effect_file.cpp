// Loading an effect file in both forms on arbitrary bytes, then its timing
// and lookups.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    return true;
  }();
  (void)ready;
  HeadlessShowHost host(u"/nonexistent/app");
  for (const char* extension : {".tfx", ".xml"}) {
    const std::u16string path = WriteFuzzFile(data, size, extension);
    CQBEffect effect(&host);
    // A load that reports failure may still leave entries behind, so the queries run on that
    // partial effect too. A load that succeeds with no entries runs them on an empty one.
    if (effect.LoadFromFile(path) == 0 || effect.EntryCount() > 0) {
      effect.GetTotalFrames();
      effect.GetOccupiedSeconds();
      effect.GetLongestSourceSeconds(true, true);
      effect.GetRenderClass();
      effect.StartsFullyShown();
      int32_t layer = 0;
      effect.GetKeyedLayer(&layer);
      // Entry 0 is asked for only when there is one, because a successful load alone does not
      // promise it.
      if (effect.EntryCount() > 0) effect.FitToContent(effect.Entry(0)->MainContent());
    }
    RemoveFuzzFile(path);
  }
  return 0;
}
