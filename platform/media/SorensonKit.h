// The Sorenson Spark encoder kit: FLV's H.263 variant over libavcodec's flv1
// encoder. Lifecycle: SorensonOpen for a picture size -> SorensonSetup with
// the 7-word record -> SorensonEncode per picture (32-bit B,G,R,A rows,
// converted to 4:2:0 with libswscale) -> SorensonClose. One thread per
// instance.
#pragma once

#include <cstdint>

namespace plv::media {

struct SorensonInstance;

// A picture handed to the kit: format code 3 is 32-bit B,G,R,A.
struct SorensonPicture {
  int32_t format;
  int32_t width;
  int32_t height;
  int32_t reserved;
  int32_t rowBytes;
  const uint8_t* base;
};

// 0, -50 for a size the codec refuses, -108 out of memory.
int32_t SorensonOpen(SorensonInstance** out, int32_t width, int32_t height);
// Record {28, 0, 0, 0, 0, 0, 1}: record size, then the kit's options. -50
// for another record size.
int32_t SorensonSetup(SorensonInstance* kit, const int32_t record[7]);
// Encodes one picture: a key frame when `keyRequest`, else as the codec
// decides; about `bytesPerFrame` bytes at `fps` frames a second. *size :=
// the packet's bytes, *frameFlag := 0 for a key frame, 1 otherwise. -50 for
// a dead instance or a bad picture, -108 when the packet exceeds `outSize`.
int32_t SorensonEncode(SorensonInstance* kit, const SorensonPicture& picture, bool keyRequest, int32_t bytesPerFrame,
                       int32_t quality, float fps, uint8_t* out, uint32_t outSize, uint32_t* size, int32_t* unused,
                       int32_t* frameFlag);
void SorensonClose(SorensonInstance* kit);

}  // namespace plv::media
