// Damaged containers through the splitter's reading path: open, read the
// packets, describe every stream as a media type and back.
#include <cstddef>
#include <cstdint>

#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  HRESULT error = S_OK;
  std::unique_ptr<MediaDemuxer> demuxer = MediaDemuxer::Open(MemoryBytes(data, size), &error);
  if (!demuxer) return 0;
  // The context is borrowed from the demuxer and must not be used after it is gone.
  AVFormatContext* ctx = demuxer->Context();
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    CMediaType mt;
    // A stream that cannot be described as a media type is skipped, and the others are still
    // tried.
    if (!MediaTypeOfStream(ctx->streams[i]->codecpar, demuxer->FrameTime(static_cast<int>(i)), &mt)) continue;
    AVCodecParameters* par = avcodec_parameters_alloc();
    REFERENCE_TIME frameTime = 0;
    CodecOfMediaType(&mt, par, &frameTime);
    avcodec_parameters_free(&par);
  }
  AVPacket* packet = av_packet_alloc();
  // Reading stops at the end, at an error or after 200 packets, which bounds the time one input
  // can take.
  for (int n = 0; packet && n < 200 && av_read_frame(ctx, packet) >= 0; ++n) {
    // A packet may carry no time stamp, and the marker for that is not a time to convert.
    if (packet->pts != AV_NOPTS_VALUE) demuxer->ToUnits(packet->stream_index, packet->pts);
    // Releases this packet's data before the next read reuses the structure.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (demuxer->Seekable()) demuxer->Seek(demuxer->Duration() / 2);
  return 0;
}
