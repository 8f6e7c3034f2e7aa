// Presentation packages as the teleprompter's import reads them: the zip,
// its relationships, presentation and slide parts.
#include <cstddef>
#include <cstdint>

#include "platform/office/Presentation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plvoffice::Presentation deck;
  plvoffice::PackageLimits limits;
  limits.maxTotalBytes = 8u << 20;
  limits.maxPartBytes = 4u << 20;
  if (plvoffice::ReadPptxBytes(data, size, &deck, limits) != S_OK) return 0;
  size_t characters = 0;
  for (const plvoffice::Slide& s : deck.slides)
    for (const plvoffice::SlideShape& shape : s.shapes) characters += shape.text.size();
  return characters == SIZE_MAX ? 1 : 0;
}
