// Vp6Pipeline: the VP6 path of the video frame pipeline. Set up once per
// image description: fills the kit's configuration record, starts the
// colour instance and, for pictures with alpha, the alpha instance, and
// allocates the output, alpha and plane buffers. Then each 32-bit BGRA
// picture (top-down) is converted and encoded into one output buffer: the
// colour frame, or for alpha the 24-bit offset, the colour frame and the
// alpha frame. Used by the thread that runs the encoding.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/media/vp6/Vp6Kit.h"

namespace FLVCore {

// The kit's 1720-byte record as the library fills it.
void FillVp6Record(uint8_t* record, int32_t outWidth, int32_t outHeight, uint32_t videoBitrate, double fps,
                   uint32_t keyFrameInterval);
// Bytes of the output buffer: room for about two raw 4:2:0 frames.
uint32_t Vp6OutBufferSize(int32_t w16, int32_t h16);

class Vp6Pipeline {
 public:
  Vp6Pipeline() = default;
  ~Vp6Pipeline();
  Vp6Pipeline(const Vp6Pipeline&) = delete;
  Vp6Pipeline& operator=(const Vp6Pipeline&) = delete;

  // 0; -50 after "VP6: Start Encoder Failed\n" (or the alpha line) when the
  // kit refuses the record; -108 when a buffer cannot be allocated.
  int32_t Setup(const uint8_t* record, int32_t outWidth, int32_t outHeight, bool withAlpha);
  // Encodes the picture. With alpha the colour bytes are premultiplied in
  // place first unless `premultiplied` (the forced re-encode of a picture
  // already done). `quantiser` -1 leaves it to rate control. 0 or the kit's
  // code (-108 when even the coarsest frame does not fit).
  int32_t Encode(uint8_t* pixels, int32_t rowBytes, bool force, bool premultiplied, int32_t quantiser);

  const uint8_t* data() const { return out_.data(); }
  uint32_t size() const { return size_; }
  bool key() const { return key_; }
  int32_t quantiser() const { return quantiser_; }
  bool withAlpha() const { return alpha_ != nullptr; }
  const plv::vp6::Encoder* colourEncoder() const { return colour_; }
  const plv::vp6::Encoder* alphaEncoder() const { return alpha_; }

 private:
  void Release();

  plv::vp6::Encoder* colour_ = nullptr;
  plv::vp6::Encoder* alpha_ = nullptr;
  int32_t outWidth_ = 0, outHeight_ = 0, w16_ = 0, h16_ = 0;
  std::vector<uint8_t> out_, alphaBuffer_, y_, u_, v_;
  uint32_t size_ = 0;
  bool key_ = false;
  int32_t quantiser_ = 0;
};

}  // namespace FLVCore
