// Arbitrary effect-description documents through LoadEffectNameMap's
// reader, then lookups of the keys it may have entered.
#include <cstddef>
#include <cstdint>
#include <string>

#include "studio/authoring/pages/EffectDescriptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  authoring::LoadEffectNameMapBytes(reinterpret_cast<const char*>(data), size);
  for (const char16_t* key : {u"Cut.tfx", u"Dissolve.tfx", u"", u"x"}) (void)authoring::LookupEffectDescription(key);
  if (authoring::EffectNameMapSize() > 4096) authoring::ClearEffectNameMap();
  return 0;
}
