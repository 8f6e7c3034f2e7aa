// Random property-set XML as a pasted tray set: the paste reads only the
// entries there and hands the controller finite positions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>


#include "studio/properties/PropertySet.h"
#include "studio/prompter/TraySet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Quelbrook::TraySetEntry> entries;
  Quelbrook::ReadTraySet(std::string(reinterpret_cast<const char*>(data), size), 100.0f, &entries);
  for (const auto& e : entries) {
    if (!std::isfinite(e.y)) __builtin_trap();
    if (e.set) e.set->Release();
  }
  return 0;
}
