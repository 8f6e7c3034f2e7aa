// The compound-file reader: any bytes either refused or read without a
// fault; every entry found by name from its storage, every stream read back
// no larger than the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/com/CompoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plv::com::CompoundFile file;
  if (file.Open(std::vector<uint8_t>(data, data + size)) != plv::com::CompoundFile::Error::None) return 0;
  std::vector<uint8_t> out;
  for (uint32_t parent = 0; parent < file.EntryCount(); ++parent)
    for (uint32_t i = 0; i < file.EntryCount(); ++i)
      if (const auto found = file.Find(parent, file.Entry(i).name); found && *found >= file.EntryCount()) abort();
  for (uint32_t i = 0; i < file.EntryCount(); ++i)
    if (file.ReadStream(i, &out) && out.size() > size) abort();
  return 0;
}
