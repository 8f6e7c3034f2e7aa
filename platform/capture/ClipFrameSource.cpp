/*
 * Turns a clip, or a drawn test pattern, into camera frames in a caller's buffer, one per Next
 * call. Start picks the picture source and, for MJPG, also opens an encoder; Next then fills
 * frame_ through Decode or DrawPattern and hands it to Convert, which scales it and writes the
 * bytes. The libav objects are shared by these steps and live from Start to Stop.
 * ParseCameraFormats builds the format list that such a source offers.
 */
#include "platform/capture/ClipFrameSource.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/MediaDemuxer.h"

namespace capture {
namespace {

// Owns its libav objects through raw pointers. Stop releases them all and may run repeatedly, so
// Start, Fail and the destructor all go through it.
class ClipFrameSource final : public CameraFrameSource {
 public:
  ClipFrameSource(std::string clip, std::vector<CameraFormat> formats)
      : clip_(std::move(clip)), formats_(std::move(formats)) {}
  ~ClipFrameSource() override { Stop(); }

  const std::vector<CameraFormat>& Formats() const override { return formats_; }
  // Next ignores its wait argument and returns as soon as a picture is converted, so the caller
  // must space the frames.
  bool SelfPaced() const override { return false; }

  bool Start(const CameraFormat& format, int64_t frameTime) override {
    Stop();
    format_ = format;
    frameTime_ = frameTime > 0 ? frameTime : format.frameTime;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    // From here every failure leaves through Fail, so a failed Start keeps nothing allocated.
    if (!frame_ || !packet_) return Fail();
    if (clip_.empty()) {
      // No clip: a test pattern of the started size.
      frame_->format = AV_PIX_FMT_RGB24;
      frame_->width = format_.width;
      frame_->height = format_.height;
      if (av_frame_get_buffer(frame_, 32) < 0) return Fail();
      pattern_ = true;
      patternFrame_ = 0;
      return StartEncoder();
    }
    HRESULT error = S_OK;
    demuxer_ = MediaDemuxer::Open(OpenFileBytes(clip_), &error);
    if (!demuxer_) return Fail();
    AVFormatContext* ctx = demuxer_->Context();
    stream_ = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream_ < 0) return Fail();
    const AVCodec* codec = avcodec_find_decoder(ctx->streams[stream_]->codecpar->codec_id);
    decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder_ || avcodec_parameters_to_context(decoder_, ctx->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(decoder_, codec, nullptr) < 0)
      return Fail();
    return StartEncoder();
  }

  // The MJPG encoder of an MJPG format; nothing for another.
  bool StartEncoder() {
    if (format_.subtype == MEDIASUBTYPE_MJPG) {
      const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
      encoder_ = mjpeg ? avcodec_alloc_context3(mjpeg) : nullptr;
      if (!encoder_) return Fail();
      encoder_->width = format_.width;
      encoder_->height = format_.height;
      // This pixel format must agree with scaled_ below and with the MJPG target in Convert, since
      // the scaler writes straight into the encoder's input frame.
      encoder_->pix_fmt = AV_PIX_FMT_YUVJ422P;
      encoder_->time_base = AVRational{1, 30};
      if (avcodec_open2(encoder_, mjpeg, nullptr) < 0) return Fail();
      scaled_ = av_frame_alloc();
      if (!scaled_) return Fail();
      scaled_->format = AV_PIX_FMT_YUVJ422P;
      scaled_->width = format_.width;
      scaled_->height = format_.height;
      if (av_frame_get_buffer(scaled_, 32) < 0) return Fail();
    }
    return true;
  }

  int Next(uint8_t* data, uint32_t capacity, uint32_t* used, int) override {
    *used = 0;
    if (pattern_) {
      DrawPattern();
    } else if (!decoder_ || !Decode()) {
      return -1;
    }
    return Convert(data, capacity, used) ? 1 : -1;
  }

  void Stop() override {
    // sws_freeContext takes the pointer by value, so it is cleared by hand; the libav free calls
    // below null theirs themselves.
    if (swsFrom_) sws_freeContext(swsFrom_);
    swsFrom_ = nullptr;
    av_frame_free(&scaled_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avcodec_free_context(&encoder_);
    demuxer_.reset();
    pattern_ = false;
  }

 private:
  bool Fail() {
    Stop();
    return false;
  }

  // Eight colour bars with a black bar over their top half that moves 4
  // pixels a frame.
  void DrawPattern() {
    static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                        {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    const int w = frame_->width, h = frame_->height;
    // The bar's left edge wraps at the width: at 320 pixels, frame 1 starts at 4, frame 79 at 316
    // and frame 80 at 0 again.
    const int moving = w > 0 ? static_cast<int>((patternFrame_ * 4) % static_cast<uint64_t>(w)) : 0;
    for (int y = 0; y < h; ++y) {
      // Rows are stepped by linesize because the aligned buffer may pad them beyond 3 bytes a
      // pixel.
      uint8_t* row = frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
      for (int x = 0; x < w; ++x) {
        const bool bar = x >= moving && x < moving + 8 && y < h / 2;
        const uint8_t* c = bar ? kBars[7] : kBars[std::min(7, x * 8 / w)];
        std::memcpy(row + 3 * x, c, 3);
      }
    }
    ++patternFrame_;
  }

  // The next decoded picture in frame_, starting the clip again at its end.
  bool Decode() {
    // Two ends of stream in a row, with no packet accepted between them, end the loop, so a clip
    // that gives the decoder nothing fails instead of rewinding forever.
    for (int restarts = 0; restarts < 2;) {
      int r = avcodec_receive_frame(decoder_, frame_);
      if (r == 0) return true;
      if (r == AVERROR_EOF) {
        // After its end of stream a decoder takes no more packets until it is flushed.
        avcodec_flush_buffers(decoder_);
        if (!demuxer_->Seek(0)) return false;
        ++restarts;
        continue;
      }
      if (r != AVERROR(EAGAIN)) return false;
      r = av_read_frame(demuxer_->Context(), packet_);
      if (r < 0) {
        // A null packet starts draining: pictures the decoder still holds come out first, then
        // AVERROR_EOF leads to the rewind above.
        avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        if (avcodec_send_packet(decoder_, packet_) == 0) restarts = 0;
      }
      av_packet_unref(packet_);
    }
    return false;
  }

  bool Convert(uint8_t* data, uint32_t capacity, uint32_t* used) {
    const int w = format_.width, h = format_.height;
    // YUYV serves YUY2 and any subtype not named below. DirectShow's RGB24 stores blue first,
    // hence BGR24.
    AVPixelFormat target = AV_PIX_FMT_YUYV422;
    if (format_.subtype == MEDIASUBTYPE_UYVY) target = AV_PIX_FMT_UYVY422;
    else if (format_.subtype == MEDIASUBTYPE_RGB24) target = AV_PIX_FMT_BGR24;
    else if (format_.subtype == MEDIASUBTYPE_MJPG) target = AV_PIX_FMT_YUVJ422P;
    // The cached context is rebuilt when the picture's size or pixel format changes, so a clip may
    // change either midway.
    swsFrom_ = sws_getCachedContext(swsFrom_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                    w, h, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!swsFrom_) return false;
    if (format_.subtype == MEDIASUBTYPE_MJPG) {
      // The encoder may still hold a reference to the previous picture; this gives scaled_ a
      // buffer of its own before it is overwritten.
      if (av_frame_make_writable(scaled_) < 0) return false;
      sws_scale(swsFrom_, frame_->data, frame_->linesize, 0, frame_->height, scaled_->data, scaled_->linesize);
      scaled_->pts = pts_++;
      // One picture in must give one packet out at once; anything else fails the frame. packet_ is
      // free for this because Decode has already unreferenced it.
      if (avcodec_send_frame(encoder_, scaled_) < 0) return false;
      if (avcodec_receive_packet(encoder_, packet_) < 0) return false;
      bool fits = packet_->size > 0 && static_cast<uint32_t>(packet_->size) <= capacity;
      if (fits) {
        std::memcpy(data, packet_->data, packet_->size);
        *used = static_cast<uint32_t>(packet_->size);
      }
      av_packet_unref(packet_);
      return fits;
    }
    const uint32_t bytes = CameraFrameBytes(format_);
    if (bytes > capacity) return false;
    uint8_t* planes[4] = {data, nullptr, nullptr, nullptr};
    // RGB24 rows round up to 4 bytes: 322 pixels take 966 bytes, stored as 968.
    int strides[4] = {format_.subtype == MEDIASUBTYPE_RGB24 ? ((w * 3 + 3) & ~3) : w * 2, 0, 0, 0};
    if (format_.subtype == MEDIASUBTYPE_RGB24) {
      // Bottom-up rows.
      planes[0] = data + static_cast<size_t>(strides[0]) * (h - 1);
      strides[0] = -strides[0];
    }
    sws_scale(swsFrom_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    *used = bytes;
    return true;
  }

  std::string clip_;
  bool pattern_ = false;
  uint64_t patternFrame_ = 0;
  std::vector<CameraFormat> formats_;
  CameraFormat format_;
  int64_t frameTime_ = 333333;
  std::unique_ptr<MediaDemuxer> demuxer_;
  int stream_ = -1;
  AVCodecContext* decoder_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* scaled_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* swsFrom_ = nullptr;
  int64_t pts_ = 0;
};

bool ParseSize(const std::string& text, int32_t* w, int32_t* h) {
  unsigned a = 0, b = 0;
  char x = 0, tail = 0;
  // The fourth conversion catches trailing text: "320x240" gives exactly 3, "320x240p" gives 4 and
  // is refused.
  if (std::sscanf(text.c_str(), "%u%c%u%c", &a, &x, &b, &tail) != 3 || x != 'x') return false;
  // Odd widths are refused because the 4:2:2 formats share colour between two neighbouring pixels.
  if (a == 0 || b == 0 || a > 4096 || b > 4096 || (a & 1)) return false;
  *w = static_cast<int32_t>(a);
  *h = static_cast<int32_t>(b);
  return true;
}

}  // namespace

std::unique_ptr<CameraFrameSource> CreateClipFrameSource(const std::string& clip, std::vector<CameraFormat> formats) {
  if (formats.empty()) return nullptr;
  return std::make_unique<ClipFrameSource>(clip, std::move(formats));
}

bool ParseCameraFormats(const std::string& formats, const std::string& rate, std::vector<CameraFormat>* out,
                        std::string* reason) {
  // On failure the list may still hold the items before the bad one, so callers must go by the
  // return value.
  out->clear();
  double fps = 30;
  if (!rate.empty()) {
    char* end = nullptr;
    fps = std::strtod(rate.c_str(), &end);
    // Written as a negated range so that NaN is refused too.
    if (!end || *end || !(fps >= 1 && fps <= 240)) {
      *reason = "bad rate";
      return false;
    }
  }
  // Units of 100 ns, rounded to nearest: 30 gives 333333 and 29.97 gives 333667.
  const int64_t frameTime = static_cast<int64_t>(10000000.0 / fps + 0.5);
  std::string list = formats.empty() ? "YUY2:320x240" : formats;
  size_t start = 0;
  // With <= a trailing comma yields one last empty item, which is refused as a bad format.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    size_t colon = item.find(':');
    CameraFormat f;
    if (colon == std::string::npos || !CameraSubtypeOfName(item.substr(0, colon), &f.subtype) ||
        !ParseSize(item.substr(colon + 1), &f.width, &f.height)) {
      *reason = "bad format " + item;
      return false;
    }
    f.frameTime = f.minFrameTime = frameTime;
    f.maxFrameTime = 10000000;  // down to 1 frame a second
    out->push_back(f);
    if (out->size() > 64) {
      *reason = "too many formats";
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace capture
