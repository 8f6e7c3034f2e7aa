// The shared body of the image readers' fuzz targets: the bytes as a file of
// one module, attached, described and read; everything must stay inside its
// buffers and every size inside the limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/RowConverters.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/MemoryStream.h"

inline int FuzzImageModule(REFCLSID clsid, const uint8_t* data, size_t size, int reads = 1) {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllStatics();
    RegisterImagingStatics();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);  // stay well inside the fuzzer's memory
  });
  IQBImageIO* module = nullptr;
  if (FAILED(QBCreateInstance(clsid, IID_IQBImageIO, reinterpret_cast<void**>(&module)))) __builtin_trap();
  module->Probe(data, static_cast<uint32_t>(size));
  imgtest::MemoryStream* stream = imgtest::MemoryStream::Create(std::vector<uint8_t>(data, data + size));
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  if (SUCCEEDED(module->Attach(stream, set))) {
    ImageBuffer info;
    module->ReadInfo(&info, set);
    for (int i = 0; i < reads; ++i) {
      ImageBuffer picture;
      if (SUCCEEDED(module->Read(&picture, set)) && picture.RowsFit()) {
        // Every row of the picture is readable.
        RowConverter toArgb = GetRowConverter(PixelFormat::A8R8G8B8, picture.format);
        std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 4 + 16);
        volatile uint8_t sum = 0;
        for (uint32_t y = 0; y < picture.height; ++y) {
          if (toArgb) toArgb(row.data(), picture.PictureRow(y), picture.width);
          sum = static_cast<uint8_t>(sum + row[0]);
        }
      }
    }
  }
  set->Release();
  stream->Release();
  module->Release();
  return 0;
}
