// The ".ctl" text-table reader on arbitrary bytes, every key it read looked up.
#include <cstddef>
#include <cstdint>

#include "titleengine/editor/TextTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CGTextTable table;
  Ctl_ParseTable(data, size, &table);
  for (int32_t key : table.keys) Ctl_LookupText(&table, key);
  Ctl_LookupText(&table, -1);
  return 0;
}
