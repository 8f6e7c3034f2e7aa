/*
 * One call encodes a whole PCM buffer: it opens the named encoder, splits the samples into two
 * planes block by block, and collects the packets after each send and after the final flush.
 */
#include "bench/flvlib/mp3encoder/wrappers/enc/AvEncode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

std::vector<uint8_t> EncodeWithAvcodec(const char* name, const std::vector<int16_t>& pcm, int rate, int bitRate,
                                       int compressionLevel) {
  std::vector<uint8_t> mp3;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return mp3;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = rate;
  ctx->bit_rate = bitRate;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
  if (compressionLevel >= 0) ctx->compression_level = compressionLevel;
  av_channel_layout_default(&ctx->ch_layout, 2);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return mp3;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // The block length is known only once the encoder is open.
  frame->nb_samples = ctx->frame_size;
  frame->format = ctx->sample_fmt;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  av_frame_get_buffer(frame, 0);
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      mp3.insert(mp3.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  const size_t frames = pcm.size() / 2;
  // Only full blocks are sent: with 1152-sample blocks, 1323000 stereo samples give 1148 blocks
  // and the last 504 are left out.
  for (size_t at = 0; at + static_cast<size_t>(ctx->frame_size) <= frames; at += static_cast<size_t>(ctx->frame_size)) {
    // The encoder may still hold a reference to the previous block's buffer, which must not be
    // overwritten.
    av_frame_make_writable(frame);
    int16_t* l = reinterpret_cast<int16_t*>(frame->data[0]);
    int16_t* r = reinterpret_cast<int16_t*>(frame->data[1]);
    for (int i = 0; i < ctx->frame_size; ++i) {
      l[i] = pcm[2 * (at + static_cast<size_t>(i))];
      r[i] = pcm[2 * (at + static_cast<size_t>(i)) + 1];
    }
    avcodec_send_frame(ctx, frame);
    drain();
  }
  // A null frame starts the flush, releasing packets the encoder still holds back.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return mp3;
}

