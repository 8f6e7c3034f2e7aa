// Opening a show file in both forms on arbitrary bytes (its thumbnail
// decoded by the image modules), then timing, the track items and copies of
// its actions, publishing and saving what opened.
#include <cstddef>
#include <cstdint>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/Content.h"
#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    RegisterShowPropertyNames();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);  // stay well inside the fuzzer's memory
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
        for (int32_t i = 0; i < show.Actions().Count() && i < 16; ++i) {
          CQBAction* action = show.Actions().GetAction(i);
          for (int32_t kind = 0; kind < 5; ++kind) {
            QBTrackItem item;
            action->DescribeTrackItem(kind, &item);
          }
          QBEffectParameterList parameters;
          action->GetEditableProperties(2, &parameters);
          CQBContent* copy = nullptr;
          CQBContent* main = action->MainContent();
          if (main && main->Duplicate(&copy) == 0 && copy != main) delete copy;
        }
        show.PrepareForPublishing();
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
