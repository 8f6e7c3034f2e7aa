// The peer of the media benchmarks: a file decoded with libavformat and
// libavcodec in a plain loop (what `ffmpeg -f null` does, without the
// process), the sound converted to 16-bit PCM with libswresample and each
// picture handed to a callback.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <functional>
#include <vector>

namespace benchpeer {

// One stream's decoder on `threads` threads; null when the stream has none.
inline AVCodecContext* OpenDecoder(const AVStream* stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  ctx->thread_count = threads;
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Decodes the whole file; returns the pictures decoded, -1 on failure.
inline int DecodeFile(const char* path, int threads, const std::function<void(const AVFrame*)>& onPicture) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return -1;
  int pictures = -1;
  AVCodecContext* codecs[2] = {nullptr, nullptr};  // video, audio
  int streams[2] = {-1, -1};
  SwrContext* swr = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> pcm;
  if (avformat_find_stream_info(format, nullptr) >= 0 && packet && frame) {
    streams[0] = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    streams[1] = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    for (int k = 0; k < 2; ++k)
      if (streams[k] >= 0) codecs[k] = OpenDecoder(format->streams[streams[k]], threads);
    if (codecs[0]) {
      pictures = 0;
      auto drain = [&](int k) {
        while (avcodec_receive_frame(codecs[k], frame) >= 0) {
          if (k == 0) {
            onPicture(frame);
            ++pictures;
          } else {
            if (!swr) {
              swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                  static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
              if (swr) swr_init(swr);
            }
            if (swr) {
              const int capacity = swr_get_out_samples(swr, frame->nb_samples);
              pcm.resize(static_cast<size_t>(capacity) * 2 * static_cast<size_t>(frame->ch_layout.nb_channels) + 16);
              uint8_t* out[1] = {pcm.data()};
              swr_convert(swr, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            }
          }
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(format, packet) >= 0) {
        for (int k = 0; k < 2; ++k)
          if (codecs[k] && packet->stream_index == streams[k] && avcodec_send_packet(codecs[k], packet) >= 0) drain(k);
        av_packet_unref(packet);
      }
      for (int k = 0; k < 2; ++k)
        if (codecs[k] && avcodec_send_packet(codecs[k], nullptr) >= 0) drain(k);
    }
  }
  swr_free(&swr);
  for (AVCodecContext*& c : codecs) avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return pictures;
}

}  // namespace benchpeer
