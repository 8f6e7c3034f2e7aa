/*
 * Puts a Sorenson encoder behind the coder interface of the FLV compressor filter. The factory
 * hands a new coder to the shared filter constructor. Open has to succeed before Encode, as it
 * creates the encoder instance and fixes the picture size, frame rate and byte budget that Encode
 * passes along with each picture.
 */
#include "tools/plvtool/PeerFlvCompressor.h"

#include <cmath>

#include "platform/media/FlvKit.h"
#include "platform/media/SorensonKit.h"

namespace {

class Flv1Coder final : public FlvFrameCoder {
 public:
  ~Flv1Coder() override { Close(); }
  bool Open(int32_t width, int32_t height, double fps, int32_t kbps, int32_t) override {
    Close();
    width_ = width;
    height_ = height;
    fps_ = float(fps);
    // The byte budget of one frame: 400 kbps at 25 fps gives 2000. The rate must not be zero.
    bytesPerFrame_ = int32_t(std::lround(double(kbps) * 1000.0 / 8.0 / fps));
    if (plv::media::SorensonOpen(&kit_, width, height) != 0) return false;
    const int32_t record[7] = {28, 0, 0, 0, 0, 0, 1};
    return plv::media::SorensonSetup(kit_, record) == 0;
  }
  int32_t Encode(const uint8_t* bgra, bool keyRequest, uint8_t* out, size_t outSize, bool* key) override {
    const plv::media::SorensonPicture picture{3, width_, height_, 0, width_ * 4, bgra};
    uint32_t size = 0;
    int32_t unused = 0, frameFlag = 1;
    if (plv::media::SorensonEncode(kit_, picture, keyRequest, bytesPerFrame_, 75, fps_, out, uint32_t(outSize), &size,
                                   &unused, &frameFlag) != 0)
      return -1;
    *key = frameFlag == 0;
    return int32_t(size);
  }

 private:
  void Close() {
    if (kit_) plv::media::SorensonClose(kit_);
    // Cleared so that a repeated Close does nothing.
    kit_ = nullptr;
  }
  plv::media::SorensonInstance* kit_ = nullptr;
  int32_t width_ = 0, height_ = 0, bytesPerFrame_ = 0;
  float fps_ = 30;
};

}  // namespace

HRESULT CreatePeerFlv1Compressor(IUnknown* outer, REFIID iid, void** object) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return CreateFlvCompressorWithCoder(new Flv1Coder, iid, object);
}
