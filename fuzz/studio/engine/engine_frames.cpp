// The frame road: format changes and frames as a media server delivers
// them (any size, pixel format, stride, orientation), then a drawn frame.
#include "fuzz/studio/engine/EngineFuzz.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kFormats[] = {
      PixelFormat::YUY2, PixelFormat::UYVY, PixelFormat::YVYU, PixelFormat::BGR8, PixelFormat::R8G8B8,
      PixelFormat::A8R8G8B8, PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, PixelFormat::A4R4G4B4, PixelFormat::L8,
      PixelFormat::AYUV, 0x12345678u};
  FuzzReader in(data, size);
  static FuzzScene& scene = *new FuzzScene;  // one scene for the whole run
  QBVideoNotification* road = scene.source->GetVideoNotification();
  for (int step = 0; step < 6 && !in.Empty(); ++step) {
    uint8_t op = in.Get<uint8_t>();
    uint32_t width = in.Get<uint16_t>() % 320, height = in.Get<uint16_t>() % 240;
    uint32_t format = kFormats[in.Get<uint8_t>() % (sizeof(kFormats) / sizeof(kFormats[0]))];
    int32_t strideDelta = in.Get<int8_t>();
    uint16_t flags = in.Get<uint8_t>() & ImageBuffer::kBottomUp;
    uint64_t row = static_cast<uint64_t>(width) * ImageFormatBytesPerPixel(format);
    int64_t stride = static_cast<int64_t>(row) + strideDelta;
    if (stride < 0) stride = 0;
    // The pixels a server would hand over: height rows of the stride.
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height + 1);
    size_t restSize = 0;
    const uint8_t* rest = in.Rest(&restSize);
    for (size_t i = 0; i < pixels.size() && restSize; ++i) pixels[i] = rest[i % restSize];
    ImageBuffer frame;
    frame.width = width;
    frame.height = height;
    frame.format = format;
    frame.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
    frame.stride[0] = static_cast<int32_t>(stride);
    frame.plane[0] = (op & 0x80) ? nullptr : pixels.data();
    frame.flags = static_cast<uint16_t>(flags | ImageBuffer::kNotOwned);
    if (op & 1)
      road->OnFormatChange(0, &frame);
    else
      road->OnNewFrame(0, &frame, 0, 0);
    frame.plane[0] = nullptr;
    if (op & 2) scene.Frame();
  }
  scene.Frame();
  return 0;
}
