// Damaged media files through a media server: the assignment builds the
// graph, then it runs unpaced and is updated until it stops (or a bound of
// updates passes). The extension the rules look at follows the file's
// signature, else the last byte.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/studio/engine/MediaServerFuzz.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/StaticRegistrations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    av_log_set_level(AV_LOG_QUIET);
    RegisterAllStatics();
    char dir[] = "/tmp/plv_fuzz_media_XXXXXX";
    return std::string(mkdtemp(dir) ? dir : "/tmp");
  }();
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".avi", ".mpg", ".wmv", ".wma", ".asf", ".wav", ".mp4", ".dv"};
  auto starts = [&](size_t at, const char* magic, size_t n) { return size >= at + n && std::memcmp(data + at, magic, n) == 0; };
  const char* extension = kExtensions[data[size - 1] % 8];
  if (starts(0, "RIFF", 4) && starts(8, "AVI ", 4)) extension = ".avi";
  else if (starts(0, "RIFF", 4) && starts(8, "WAVE", 4)) extension = ".wav";
  else if (starts(0, "\x00\x00\x01\xba", 4)) extension = ".mpg";
  else if (starts(0, "\x30\x26\xb2\x75", 4)) extension = data[size - 1] % 2 ? ".wma" : ".wmv";
  const std::string path = folder + "/input" + extension;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  enginefuzz::PlayThroughMediaServer(path, 400);
  std::remove(path.c_str());
  return 0;
}
