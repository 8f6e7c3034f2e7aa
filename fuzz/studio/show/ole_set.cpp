// An OLE content over a stored set read from arbitrary bytes: opening it,
// its commands, working copy and a duplicate (no show folder: no files).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/studio/show/FuzzFile.h"
#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/OleContent.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RegisterAllStatics();
    RegisterShowPropertyNames();
    RegisterContentKinds();
    return true;
  }();
  (void)ready;
  HeadlessShowHost host(u"/nonexistent/app");
  const std::u16string path = WriteFuzzFile(data, size, ".qbp");
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) == 0 && set) {
    // Only a set that loaded in full goes on to the content; after a refused load the set is still
    // released and the file removed below.
    if (LoadPropertySetBinary(path.c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN) == 0) {
      // The content works on the set, so it lives in this inner block and is destroyed before the
      // set's reference is dropped.
      CQBContentOLE content(&host, set);
      content.FileExists();
      content.UpdateResourceCopy(true, false);
      content.GetWorkingCopyPath();
      std::vector<QBContentCommand> commands;
      content.FillCommands(&commands);
      CQBContent* copy = nullptr;
      // A duplicate belongs to the caller and is deleted here. The comparison keeps a call that
      // hands back the content itself from deleting an object on the stack.
      if (content.Duplicate(&copy) == 0 && copy != &content) delete copy;
    }
    set->Release();
  }
  RemoveFuzzFile(path);
  return 0;
}
