// Arbitrary bytes as a take's only stream file, beside a descriptor of the
// old form (one "StreamID"): the media server opens it through the take
// player (the index is rebuilt from the file), runs unpaced and is updated
// until it stops or a bound passes. Also walks the blocks in memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/studio/engine/MediaServerFuzz.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = [] {
    RegisterAllStatics();
    char dir[] = "/tmp/plv_fuzz_take_stream_XXXXXX";
    return std::string(mkdtemp(dir) ? dir : "/tmp") + "/t";
  }();
  TakeMemoryBytes bytes(data, size);
  AM_MEDIA_TYPE mt{};
  std::vector<uint8_t> format;
  int64_t at = 0;
  if (SUCCEEDED(ReadTakeStreamHeader(bytes, &mt, &format, &at))) {
    for (int n = 0; n < 4096; ++n) {
      TakeBlockHeader h;
      int64_t payload = 0;
      if (FAILED(ReadTakeBlock(bytes, at, &h, &payload, &at))) break;
    }
  }
  FILE* f = std::fopen((base + ".stream0").c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // A fresh old-form descriptor each time (opening saves the rebuilt one).
  IQBPropertySet* descriptor = nullptr;
  CreatePropertySet(&descriptor);
  descriptor->SetProp(QBATOM_STRING, 0, AtomFromName("StreamID"), "stream0", 8);
  SavePropertySetBinary(Utf8ToUtf16(base + ".source").c_str(), descriptor);
  descriptor->Release();

  enginefuzz::PlayThroughMediaServer(base, 200);
  return 0;
}
