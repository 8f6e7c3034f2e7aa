// Arbitrary bytes as a compressed frame: byte 0 picks the codec and the
// divisor, bytes 1-4 the picture's width and height (16 bits each, at most
// 512), the rest is the frame. Decoding must stay inside the picture.
#include <cstring>
#include <mutex>
#include <vector>

#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  static IQBCodec* codecs[4] = {};
  static IQBPropertySet* half = nullptr;
  std::call_once(once, [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    const CLSID* ids[4] = {&CLSID_QBCodec_RAW, &CLSID_QBCodec_JPEG_RGBA, &CLSID_QBCodec_JPEG_YUVA, &CLSID_QBCodec_JPEG_YUV};
    for (int i = 0; i < 4; ++i) {
      if (FAILED(CreateFrameCodec(*ids[i], &codecs[i])) || FAILED(codecs[i]->Init(nullptr))) __builtin_trap();
    }
    CreatePropertySet(&half);
    const uint32_t two = 2;
    half->SetProp(QBATOM_UINT32, 0, AtomFromName("DIVISOR"), &two, 4);
  });
  if (size < 5) return 0;
  IQBCodec* codec = codecs[data[0] & 3];
  const bool halfSize = (data[0] & 4) != 0;
  const uint32_t width = (data[1] | data[2] << 8) % 513, height = (data[3] | data[4] << 8) % 513;
  static const uint32_t kFormats[4] = {PixelFormat::A8R8G8B8, PixelFormat::X8R8G8B8, PixelFormat::R8G8B8,
                                       PixelFormat::BGR8};
  ImageBuffer picture;
  picture.width = width;
  picture.height = height;
  picture.format = kFormats[(data[0] >> 3) & 3];
  if (FAILED(codec->PrepareOutput(&picture))) return 0;
  picture.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(picture.format));
  picture.SetStrideAlignment(4);
  if (width && height && FAILED(picture.AllocatePixels())) return 0;
  std::vector<uint8_t> frame(data + 5, data + size);  // an exact copy: reads past it are caught
  codec->Decompress(&picture, frame.data(), static_cast<uint32_t>(frame.size()), halfSize ? half : nullptr);
  return 0;
}
