// The registry's hive reader: any bytes read back without a fault, and what
// it writes reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win32/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bool clean = false;
  const std::string once = plv::win32::NormalizeRegistryHiveText(text, &clean);
  bool cleanAgain = false;
  const std::string twice = plv::win32::NormalizeRegistryHiveText(once, &cleanAgain);
  if (!cleanAgain || once != twice) abort();
  return 0;
}
