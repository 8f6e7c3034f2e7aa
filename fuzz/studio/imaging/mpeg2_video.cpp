// Arbitrary bytes as an MPEG-2 video elementary stream, fed in two pieces
// (the first byte chooses where they part).
#include "fuzz/studio/imaging/HdvFuzz.h"
#include "studio/imaging/Mpeg2VideoDecoder.h"

namespace {

class Decoder : public MPEG2VideoDecoder {
 public:
  ~Decoder() override { Flush(); }
  uint32_t sink = 0;

 protected:
  void OnSliceDecoded(Picture& p, int32_t, int32_t bufferRow, int32_t rowCount) override {
    sink += TouchRows(p.planes, p.strides, bufferRow, rowCount);
  }
  void OnPictureReady(Picture& p) override { sink += TouchRows(p.planes, p.strides, 0, 16); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t split = 1 + (size - 1) * data[0] / 255;
  Decoder decoder;
  decoder.Decode(data + 1, data + split, 900);
  decoder.Decode(data + split, data + size, 0);
  const uint8_t end[] = {0, 0, 1, 0xB7};
  decoder.Decode(end, end + sizeof end, 0);
  return 0;
}
