#include "platform/media/MediaReader.h"

namespace plv::media {

void QuietCodecLog() {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_FATAL);
    return true;
  }();
  (void)quiet;
}

double FileStart(const AVFormatContext* f) {
  return f->start_time != AV_NOPTS_VALUE ? double(f->start_time) / AV_TIME_BASE : 0.0;
}

double FileDuration(const AVFormatContext* f) {
  return f->duration != AV_NOPTS_VALUE && f->duration > 0 ? double(f->duration) / AV_TIME_BASE : 0.0;
}

MediaReader::~MediaReader() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

bool MediaReader::Open(const std::string& path, AVMediaType type) {
  QuietCodecLog();
  if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
  if (avformat_find_stream_info(format_, nullptr) < 0) return false;
  const int index = av_find_best_stream(format_, type, -1, -1, nullptr, 0);
  if (index < 0) return false;
  stream_ = format_->streams[index];
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (!decoder) return false;
  codec_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!codec_ || !packet_ || !frame_) return false;
  if (avcodec_parameters_to_context(codec_, stream_->codecpar) < 0) return false;
  codec_->thread_count = 1;
  codec_->pkt_timebase = stream_->time_base;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return false;
  start_ = FileStart(format_);
  return true;
}

void MediaReader::Seek(double seconds) {
  const int64_t ts = int64_t((seconds + start_) / av_q2d(stream_->time_base));
  av_seek_frame(format_, stream_->index, ts, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(codec_);
  draining_ = done_ = false;
}

AVFrame* MediaReader::Next() {
  for (;;) {
    const int r = avcodec_receive_frame(codec_, frame_);
    if (r == 0) {
      if (frame_->best_effort_timestamp == AV_NOPTS_VALUE) {
        frame_->best_effort_timestamp = int64_t((nextGuess_ + start_) / av_q2d(stream_->time_base));
      }
      double d = frame_->pkt_duration > 0 ? double(frame_->pkt_duration) * av_q2d(stream_->time_base) : 0;
      if (codec_->codec_type == AVMEDIA_TYPE_AUDIO && frame_->sample_rate > 0)
        d = double(frame_->nb_samples) / frame_->sample_rate;
      nextGuess_ = TimeOf(frame_) + d;
      return frame_;
    }
    if (r == AVERROR_EOF || done_) return nullptr;
    if (draining_) {
      done_ = true;
      continue;
    }
    const int rd = av_read_frame(format_, packet_);
    if (rd < 0) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_->index) avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
  }
}

double MediaReader::TimeOf(const AVFrame* f) const {
  return double(f->best_effort_timestamp) * av_q2d(stream_->time_base) - start_;
}

}  // namespace plv::media
