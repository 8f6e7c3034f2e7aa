// One stream of a media file decoded in order with libavformat and
// libavcodec: the movie layer's frames and sound come from it. Times are
// seconds from the file's start (its earliest stream start).
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace plv::media {

class MediaReader {
 public:
  MediaReader() = default;
  ~MediaReader();
  MediaReader(const MediaReader&) = delete;
  MediaReader& operator=(const MediaReader&) = delete;

  // Opens the first stream of `type` (with a decoder); false when none.
  bool Open(const std::string& path, AVMediaType type);
  // Goes to the key frame at or before `seconds`; the next frames follow it.
  void Seek(double seconds);
  // The next decoded frame (valid until the next call), null at the end.
  AVFrame* Next();
  // A frame's start in seconds from the file's start.
  double TimeOf(const AVFrame* frame) const;

  AVFormatContext* format() const { return format_; }
  AVStream* stream() const { return stream_; }
  AVCodecContext* codec() const { return codec_; }
  double fileStart() const { return start_; }

 private:
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  double start_ = 0;
  bool draining_ = false;
  bool done_ = false;
  double nextGuess_ = 0;
};

// Silences the codec library's log (as the media graph does), once.
void QuietCodecLog();

// The file's duration in seconds (0 when unknown) and its earliest start.
double FileDuration(const AVFormatContext* format);
double FileStart(const AVFormatContext* format);

}  // namespace plv::media
