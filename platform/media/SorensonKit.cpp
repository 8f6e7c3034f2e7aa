/*
 * Compresses 32-bit pictures one at a time with libavcodec's FLV1 encoder. An instance is made by
 * SorensonOpen, must pass SorensonSetup before SorensonEncode accepts pictures, and is released by
 * SorensonClose. The encoder itself is opened lazily inside SorensonEncode, because its bit rate
 * and frame rate arrive with each picture, and it is reopened when they change. The instance keeps
 * the encoder, colour converter, frame buffer and running timestamp between calls.
 */
#include "platform/media/SorensonKit.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace plv::media {

namespace {
constexpr int32_t kParamErr = -50;
constexpr int32_t kMemFullErr = -108;
}  // namespace

struct SorensonInstance {
  int32_t width = 0, height = 0;
  bool setUp = false;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  // Picture counter used as the timestamp. It keeps counting when the codec is reopened.
  int64_t pts = 0;
  int64_t bitRate = 0;
  float fps = 0;
};

// Stores null in *out before the size checks, so a caller sees an instance only on success. Sizes
// run from 1 to 65535 and stay fixed for the instance's life.
int32_t SorensonOpen(SorensonInstance** out, int32_t width, int32_t height) {
  if (!out) return kParamErr;
  *out = nullptr;
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return kParamErr;
  auto* kit = new (std::nothrow) SorensonInstance;
  if (!kit) return kMemFullErr;
  kit->width = width;
  kit->height = height;
  kit->frame = av_frame_alloc();
  kit->packet = av_packet_alloc();
  if (!kit->frame || !kit->packet) {
    SorensonClose(kit);
    return kMemFullErr;
  }
  *out = kit;
  return 0;
}

int32_t SorensonSetup(SorensonInstance* kit, const int32_t record[7]) {
  // The first element must be 28; the other six are not read.
  if (!kit || !record || record[0] != 28) return kParamErr;
  kit->setUp = true;
  return 0;
}

namespace {
// (Re)opens the codec when the rate asked for changes.
int32_t OpenCodec(SorensonInstance* kit, int64_t bitRate, float fps) {
  // An unchanged rate keeps the encoder and its reference picture. A reopened encoder has no
  // reference, so its first picture is a key frame.
  if (kit->codec && kit->bitRate == bitRate && kit->fps == fps) return 0;
  avcodec_free_context(&kit->codec);
  const AVCodec* c = avcodec_find_encoder(AV_CODEC_ID_FLV1);
  if (!c) return kParamErr;
  kit->codec = avcodec_alloc_context3(c);
  if (!kit->codec) return kMemFullErr;
  AVCodecContext* ctx = kit->codec;
  ctx->width = kit->width;
  ctx->height = kit->height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = av_d2q(1.0 / (fps > 0 ? fps : 30.0f), 65535);
  ctx->framerate = av_inv_q(ctx->time_base);
  ctx->bit_rate = bitRate;
  ctx->gop_size = 600;  // the codec's largest; key frames come on request
  ctx->max_b_frames = 0;
  // One thread and no B-frames mean no delay: each frame sent yields its packet at once, which
  // SorensonEncode relies on.
  ctx->thread_count = 1;
  ctx->qmin = 2;
  ctx->qmax = 31;
  if (avcodec_open2(ctx, c, nullptr) < 0) {
    avcodec_free_context(&kit->codec);
    return kParamErr;
  }
  // The old buffer must be released first, since av_frame_get_buffer expects a frame without one.
  av_frame_unref(kit->frame);
  kit->frame->format = AV_PIX_FMT_YUV420P;
  kit->frame->width = kit->width;
  kit->frame->height = kit->height;
  if (av_frame_get_buffer(kit->frame, 0) < 0) return kMemFullErr;
  kit->bitRate = bitRate;
  kit->fps = fps;
  return 0;
}
}  // namespace

// The picture must match the instance's size and have at least four bytes per pixel in each row.
// On success *size is the packet's length and *frameFlag is 0 for a key frame, 1 otherwise; on
// failure *size stays 0.
int32_t SorensonEncode(SorensonInstance* kit, const SorensonPicture& picture, bool keyRequest, int32_t bytesPerFrame,
                       int32_t, float fps, uint8_t* out, uint32_t outSize, uint32_t* size, int32_t* unused,
                       int32_t* frameFlag) {
  if (size) *size = 0;
  if (unused) *unused = 0;
  if (!kit || !kit->setUp || !picture.base || picture.format != 3 || picture.width != kit->width ||
      picture.height != kit->height || picture.rowBytes < picture.width * 4 || !out || !size || !frameFlag)
    return kParamErr;
  const float rate = fps > 0 ? fps : 30.0f;
  // Bytes per frame become bits per second: 2000 bytes at 15 fps is 2000 * 8 * 15 = 240000. A zero
  // or negative budget counts as 1 byte, giving 120, which the floor raises to 8000.
  const int64_t bitRate = std::max<int64_t>(int64_t(std::max(bytesPerFrame, 1)) * 8 * int64_t(std::lround(rate)), 8000);
  if (int32_t r = OpenCodec(kit, bitRate, rate)) return r;
  // The encoder may still hold a reference to the previous picture's buffer; this makes a private
  // copy before it is overwritten.
  if (av_frame_make_writable(kit->frame) < 0) return kMemFullErr;
  kit->sws = sws_getCachedContext(kit->sws, kit->width, kit->height, AV_PIX_FMT_BGRA, kit->width, kit->height,
                                  AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!kit->sws) return kMemFullErr;
  const uint8_t* src[4] = {picture.base, nullptr, nullptr, nullptr};
  const int srcStride[4] = {picture.rowBytes, 0, 0, 0};
  sws_scale(kit->sws, src, srcStride, 0, kit->height, kit->frame->data, kit->frame->linesize);
  kit->frame->pts = kit->pts++;
  // Set for every picture because the frame is reused; otherwise one key request would stick to
  // the pictures after it.
  kit->frame->pict_type = keyRequest ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(kit->codec, kit->frame) < 0) return kParamErr;
  if (avcodec_receive_packet(kit->codec, kit->packet) < 0) return kParamErr;
  int32_t result = 0;
  if (uint32_t(kit->packet->size) > outSize) {
    result = kMemFullErr;
  } else {
    std::memcpy(out, kit->packet->data, size_t(kit->packet->size));
    *size = uint32_t(kit->packet->size);
    *frameFlag = (kit->packet->flags & AV_PKT_FLAG_KEY) ? 0 : 1;
  }
  av_packet_unref(kit->packet);
  return result;
}

// Accepts null and half-built instances, which is why SorensonOpen can use it when an allocation
// fails.
void SorensonClose(SorensonInstance* kit) {
  if (!kit) return;
  avcodec_free_context(&kit->codec);
  av_frame_free(&kit->frame);
  av_packet_free(&kit->packet);
  sws_freeContext(kit->sws);
  delete kit;
}

}  // namespace plv::media
