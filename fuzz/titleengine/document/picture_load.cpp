// Picture bytes decoded through the title documents' picture reader.
#include <cstddef>
#include <cstdint>

#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/CGBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TitlePictureIO* io = TitlePictureIO::Install();
  if (io->DecodeBytes(data, size, "fuzz")) {
    CGBitmap* b = io->BoundBitmap();
    if (b) b->Delete();
  }
  io->Unbind();
  return 0;
}
