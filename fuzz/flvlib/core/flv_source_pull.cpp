// A damaged media file opened through the source registry and pulled to its
// end as the writer pulls it (frames and 8192-sample sound requests), with
// a preview frame, on a virtual clock so the queues' time-outs pass at once.
// The first byte chooses the file's extension, so every source kind and
// splitter is reached.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/gdi/Gdi.h"
#include "platform/media/MovieExport.h"
#include "platform/win32/Clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    av_log_set_level(AV_LOG_QUIET);
    // The movie layer reports its ratings on stdout.
    std::freopen("/dev/null", "w", stdout);
    FLVCore::Initialize(nullptr);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".avi", ".mov", ".mpg", ".wmv", ".mkv", ".mp4", ".dv", ".wav", ""};
  char path[] = "/tmp/flv_source_pull_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const std::string named = std::string(path) + kExtensions[data[0] % 9];
  FILE* f = fdopen(fd, "wb");
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  std::rename(path, named.c_str());

  VirtualClock clock(0, true);
  ScopedClock scoped(&clock);
  FLVCore::Source* source = nullptr;
  FLVCore::Source::Factory(&source, named.c_str());
  if (source) {
    HBITMAP bitmap = nullptr;
    source->BeginPreview(nullptr, &bitmap);
    source->DoPreview(500);
    source->EndPreview();
    if (bitmap) DeleteObject(bitmap);
    source->SetInOut(data[0] & 0x10 ? 100 : 0, 0);
    FLVCore::FLVEncoder writer;
    source->ConnectToEncoder(&writer);
    source->Prepare();
    const FLVCore::DataSource* video = writer.video() ? &writer.video()->source : nullptr;
    const FLVCore::DataSource* audio = writer.audioSourceCount() ? &writer.audio() : nullptr;
    int32_t videoTime = 0, audioTime = 0;
    for (int calls = 0; calls < 400 && (video || audio); ++calls) {
      plv::media::MovieExportGetDataParams p{};
      const FLVCore::DataSource* s = video && (!audio || calls % 2 == 0) ? video : audio;
      p.trackID = int32_t(s->trackId);
      p.requestedTime = s == video ? videoTime : audioTime;
      p.requestedSampleCount = 8192;
      if (s->dataProc(s->refCon, &p) != 0 || !p.dataPtr || p.dataSize <= 0) {
        (s == video ? video : audio) = nullptr;
        continue;
      }
      // Touch the delivered bytes, first and last.
      volatile uint8_t touch = static_cast<const uint8_t*>(p.dataPtr)[0];
      touch = static_cast<const uint8_t*>(p.dataPtr)[p.dataSize - 1];
      (void)touch;
      if (s == video)
        videoTime = p.actualTime + std::max(p.durationPerSample, 1);
      else
        audioTime = p.actualTime + std::max(p.actualSampleCount, 1);
    }
    source->Done();
    delete source;
  }
  unlink(named.c_str());
  return 0;
}
