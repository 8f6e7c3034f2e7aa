// Clip files of arbitrary bytes: the first two bytes give the file's length
// (up to three frames and a part), the rest is repeated to fill it; the
// clip's information is read, then every frame it holds and a few it does not.
#include "fuzz/common/ScratchPath.h"
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "titleengine/graphics/CGBitmap.h"
#include "titleengine/graphics/CGClipWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = plvfuzz::ScratchPath("clip.rtv");
  const size_t length = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) * 33u;
  std::vector<uint8_t> bytes(length, 0);
  for (size_t i = 0; i < length && size > 2; ++i) bytes[i] = data[2 + i % (size - 2)];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  static CGBitmap* bitmap = CGBitmap::Create(720, 480, 32, "fuzz");
  CGClipWriter* writer = CGClipWriter::Open(nullptr, 1, 720, 480, 4, 30);
  if (!writer) return 0;
  writer->OpenFile(path.c_str(), writer->FileEvent());
  for (int64_t n = -1; n <= writer->frameCount + 1; ++n) writer->ReadFrame(n, bitmap, n & 1);
  writer->Destroy();
  return 0;
}
