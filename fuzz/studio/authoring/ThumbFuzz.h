// Shared start of the thumbnail fuzz targets: the program's statics and the
// image module manager, once; sizes kept inside the fuzzer's memory.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/StaticRegistrations.h"

inline IQBImageIOManager* ThumbFuzzStart() {
  static IQBImageIOManager* manager = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllStatics();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);
    CQBImageIOManager::GetShared(&manager);
  });
  return manager;
}

// A file of this process holding the bytes, named with `extension`.
inline std::string ThumbFuzzFile(const char* extension, const uint8_t* data, size_t size) {
  const std::string path = "/tmp/plv_thumb_fuzz_" + std::to_string(::getpid()) + extension;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}
