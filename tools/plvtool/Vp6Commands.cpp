// plvtool vp6 encode: a media file's frames through the library's VP6 path
// (record, conversion, colour and alpha instances) into an FLV file written
// by the writer core.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "flvlib/core/Vp6Pipeline.h"
#include "platform/flv/FlvTags.h"
#include "platform/flv/ScriptData.h"
#include "platform/media/vp6/Vp6Kit.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Defaults mean "not given": a zero size takes the source's, zero fps the stream's rate, zero key
// two seconds of frames, and negative frames no limit.
struct Options {
  std::string in, out, recon;
  int width = 0, height = 0;
  double fps = 0;
  uint32_t bitrate = 400000;
  uint32_t key = 0;
  int64_t frames = -1;
  bool intra = false, alpha = false;
  std::vector<std::pair<uint32_t, int32_t>> words;
};

// Frames of a media file as top-down BGRA pictures of one size.
class FrameReader {
 public:
  // These FFmpeg calls accept null pointers, so an Open that stopped halfway is cleaned up here
  // too.
  ~FrameReader() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }
  // Must succeed before any other call, since the size getters and Next use codec_ unchecked. A
  // failed Open leaves its partial state to the destructor.
  bool Open(const std::string& path) {
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    const AVStream* st = format_->streams[stream_];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!dec) return false;
    codec_ = avcodec_alloc_context3(dec);
    if (!codec_ || avcodec_parameters_to_context(codec_, st->codecpar) < 0) return false;
    if (avcodec_open2(codec_, dec, nullptr) < 0) return false;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    const AVRational r = av_guess_frame_rate(format_, format_->streams[stream_], nullptr);
    // An unknown rate becomes 0, which makes the caller fall back to its own default.
    rate_ = r.num > 0 && r.den > 0 ? av_q2d(r) : 0;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(st->codecpar->format));
    hasAlpha_ = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
    return frame_ && packet_;
  }
  int sourceWidth() const { return codec_->width; }
  int sourceHeight() const { return codec_->height; }
  double rate() const { return rate_; }
  bool hasAlpha() const { return hasAlpha_; }
  // The next picture into `bgra` (width x height, width x 4 bytes a row).
  bool Next(int width, int height, std::vector<uint8_t>& bgra) {
    for (;;) {
      // The decoder is asked for a picture before it is fed, because one packet can yield several
      // pictures or none.
      const int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) return Convert(width, height, bgra);
      if (r == AVERROR_EOF) return false;
      if (draining_) return false;
      if (av_read_frame(format_, packet_) < 0) {
        // A null packet puts the decoder in drain mode, so pictures it held back for reordering
        // still come out. draining_ keeps this to one send and ends the loop once nothing is left.
        avcodec_send_packet(codec_, nullptr);
        draining_ = true;
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      // Packets of other streams are dropped, but their data must be released as well before the
      // next read.
      av_packet_unref(packet_);
    }
  }

 private:
  bool Convert(int width, int height, std::vector<uint8_t>& bgra) {
    // The context is reused while size and format stay the same and rebuilt if the stream changes
    // them midway.
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), width, height,
                                AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    // Widening to size_t first keeps the product from overflowing int.
    bgra.assign(size_t(width) * height * 4, 0);
    uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
    int stride[4] = {width * 4, 0, 0, 0};
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, stride);
    av_frame_unref(frame_);
    return true;
  }
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  double rate_ = 0;
  bool hasAlpha_ = false;
  bool draining_ = false;
};

// Options and paths may come in any order. Whatever starts with a dash and is not known is an
// error, and exactly two plain arguments must remain, input first.
bool ParseArgs(const Args& args, Options& o) {
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves the loop index past it, so it is not parsed
    // again as a path or option.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--size") {
      if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
        return false;
    } else if (a == "--fps") {
      if (!value(v)) return false;
      o.fps = std::atof(v.c_str());
      // Written as a negation so that NaN is refused too; text that is no number reads as 0 and
      // fails here.
      if (!(o.fps > 0)) return false;
    } else if (a == "--bitrate") {
      uint64_t n;
      if (!value(v) || !ParseUnsigned(v, &n) || n > 0xFFFFFFFFu) return false;
      o.bitrate = uint32_t(n);
    } else if (a == "--key") {
      uint64_t n;
      if (!value(v) || !ParseUnsigned(v, &n) || n > 0x7FFFFFFF) return false;
      o.key = uint32_t(n);
    } else if (a == "--frames") {
      uint64_t n;
      if (!value(v) || !ParseUnsigned(v, &n)) return false;
      o.frames = int64_t(n);
    } else if (a == "--intra") {
      o.intra = true;
    } else if (a == "--alpha") {
      o.alpha = true;
    } else if (a == "--recon") {
      if (!value(o.recon)) return false;
    } else if (a == "--word") {
      if (!value(v)) return false;
      const size_t eq = v.find('=');
      uint64_t off;
      // The offset must be a multiple of 4 with its whole 4-byte word inside the record.
      if (eq == std::string::npos || !ParseUnsigned(v.substr(0, eq), &off) || off % 4 ||
          off + 4 > plv::vp6::kRecordSize)
        return false;
      // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal values, with a sign if
      // wanted.
      o.words.emplace_back(uint32_t(off), int32_t(std::strtol(v.c_str() + eq + 1, nullptr, 0)));
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) return false;
  o.in = plain[0];
  o.out = plain[1];
  return true;
}

// Writes only the w visible bytes of each row, leaving out whatever the stride adds.
void WriteRecon(std::ofstream& out, const plv::vp6::PlaneView& p, int w, int h) {
  for (int y = 0; y < h; ++y) out.write(reinterpret_cast<const char*>(p.data + ptrdiff_t(y) * p.stride), w);
}

// Builds the encoder record, sets up the pipeline from it, then turns each picture into one video
// tag. The tags gather in memory and OUT.flv is opened only after the last frame, so an encoder
// error leaves an existing file untouched.
int Vp6Encode(const Args& args) {
  Options o;
  if (!ParseArgs(args, o)) return Fail("usage: vp6 encode IN OUT.flv [options]");
  FrameReader reader;
  if (!reader.Open(o.in)) return Fail("cannot read video from " + o.in);
  const int w = o.width ? o.width : reader.sourceWidth();
  const int h = o.height ? o.height : reader.sourceHeight();
  const double fps = o.fps > 0 ? o.fps : reader.rate() > 0 ? reader.rate() : 30.0;
  // Two seconds between key frames by default: 29.97 fps gives 59.94, rounded to 60.
  const uint32_t key = o.key ? o.key : uint32_t(std::lround(fps * 2));
  // Alpha is encoded only if it was asked for and the source's pixel format carries it.
  const bool alpha = o.alpha && reader.hasAlpha();

  std::vector<uint8_t> record(plv::vp6::kRecordSize);
  FLVCore::FillVp6Record(record.data(), w, h, o.bitrate, fps, key);
  // Overrides go in after the fill, which would otherwise overwrite them, and before Setup is
  // given the record.
  for (const auto& [off, val] : o.words) std::memcpy(record.data() + off, &val, 4);

  plv::vp6::KitStartup();
  FLVCore::Vp6Pipeline pipeline;
  int32_t r = pipeline.Setup(record.data(), w, h, alpha);
  if (r) {
    plv::vp6::KitFinish();
    std::printf("error %d\n", r);
    return 1;
  }
  plv::flv::MemorySink sink;
  plv::flv::StreamState state;
  state.hasVideo = 1;
  plv::flv::WriteFlvHeader(sink, state);
  plv::flv::MetaData meta;
  meta.hasVideo = true;
  meta.width = uint32_t(w);
  meta.height = uint32_t(h);
  meta.videoBitrate = o.bitrate;
  // Frame rate in 16.16 fixed point: 30 fps becomes 1966080.
  meta.frameRate = uint32_t(std::lround(fps * 65536));
  // FLV codec ids: 4 is VP6, 5 is VP6 with alpha.
  meta.videoCodecId = alpha ? 5 : 4;
  // The duration is known only at the end; the file is written front to back.
  meta.durationMs = 0;
  plv::flv::AmfBuffer amf;
  plv::flv::BuildOnMetaData(meta, amf);
  plv::flv::WriteScriptTag(sink, amf, 0);

  std::ofstream recon;
  if (!o.recon.empty()) {
    recon.open(o.recon, std::ios::binary);
    if (!recon) return Fail("cannot write " + o.recon);
  }
  std::vector<uint8_t> bgra;
  int64_t n = 0;
  uint64_t total = 0;
  // The limit is tested first, so no picture is decoded beyond it and --frames 0 encodes none.
  while ((o.frames < 0 || n < o.frames) && reader.Next(w, h, bgra)) {
    r = pipeline.Encode(bgra.data(), w * 4, o.intra, false, -1);
    if (r) {
      std::printf("error %d\n", r);
      plv::vp6::KitFinish();
      return 1;
    }
    // Computed from the frame number rather than by adding a rounded step, so errors do not build
    // up: at 30 fps the times run 0, 33, 67, 100 ms.
    const uint32_t ts = uint32_t(std::lround(double(n) * 1000.0 / fps));
    plv::flv::WriteVideoFrameTag(plv::flv::kVp6Kind, sink, state, pipeline.key(), pipeline.data(), pipeline.size(),
                                 ts, w, h, pipeline.withAlpha());
    std::printf("frame %lld key %d bytes %u q %d\n", static_cast<long long>(n), pipeline.key() ? 1 : 0,
                pipeline.size(), pipeline.quantiser());
    if (recon) {
      const plv::vp6::Encoder* c = pipeline.colourEncoder();
      WriteRecon(recon, plv::vp6::Reconstruction(c, 0), w, h);
      // Chroma planes are half size in both directions, rounded up: a width of 5 gives 3. At 320 x
      // 240 a frame takes 76800 + 2 x 19200 = 115200 bytes, and an alpha plane adds 76800 after
      // them.
      WriteRecon(recon, plv::vp6::Reconstruction(c, 1), (w + 1) / 2, (h + 1) / 2);
      WriteRecon(recon, plv::vp6::Reconstruction(c, 2), (w + 1) / 2, (h + 1) / 2);
      if (pipeline.withAlpha()) WriteRecon(recon, plv::vp6::Reconstruction(pipeline.alphaEncoder(), 0), w, h);
    }
    // Counts encoded picture data only, without the FLV header and script tag.
    total += pipeline.size();
    ++n;
  }
  plv::vp6::KitFinish();
  std::ofstream file(o.out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(sink.bytes().data()), std::streamsize(sink.bytes().size()));
  if (!file) return Fail("cannot write " + o.out);
  // With no frames this stays 0, and the rate below prints as 0.0 instead of dividing by zero. As
  // an example, 50000 bytes over 2 seconds is 200 kbps.
  const double seconds = n ? double(n) / fps : 0;
  std::printf("total frames %lld bytes %llu kbps %.1f\n", static_cast<long long>(n),
              static_cast<unsigned long long>(total), seconds > 0 ? double(total) * 8.0 / seconds / 1000.0 : 0.0);
  return 0;
}

PLV_COMMAND("vp6 encode",
            "IN OUT.flv [--size WxH] [--fps F] [--bitrate BPS] [--key N] [--frames N] [--intra] [--alpha] "
            "[--word OFFSET=VALUE]... [--recon RECON.yuv]",
            Vp6Encode);

}  // namespace
}  // namespace plvtool
