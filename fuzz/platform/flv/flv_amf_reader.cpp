// The AMF buffer's readers over outside bytes, driven by the bytes themselves.
#include <cstddef>
#include <cstdint>

#include "platform/flv/AmfBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plv::flv::AmfBuffer r(data, size);
  // A read error ends the walk, and the 256 steps bound it otherwise.
  for (int steps = 0; steps < 256 && !r.error(); ++steps) {
    uint32_t length = 0;
    switch (r.ReadU8() % 8) {
      case 0: r.ReadU16(); break;
      case 1: r.ReadU32(); break;
      case 2: r.ReadDouble(); break;
      case 3: r.ReadString(2); break;
      case 4: r.ReadString(12); break;
      case 5: r.ReadStringInPlace(&length, 12); break;
      // The inner read supplies the length, up to 65,535, which may be far more than the bytes
      // left.
      case 6: r.ReadBytesCopy(r.ReadU16()); break;
      default: r.ReadBlockHeader(&length); break;
    }
  }
  return 0;
}
