// The FLV multiplexer's writer: header, onMetaData (an ECMA array of the
// values in the order they were set, then "duration" and "filesize"), and
// one tag per checked sample; Finish patches duration and file size when
// the sink can seek. A sample is checked whole before any byte of its tag
// is written. Used by one thread at a time (the mux's write lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/flv/ByteSink.h"
#include "platform/flv/FlvTags.h"

namespace plv::flvkit {

struct MetaValue {
  std::string name;
  bool isString = false;
  std::string text;
  double number = 0;
};

class FlvMuxWriter {
 public:
  static constexpr uint32_t kOk = 0;
  static constexpr uint32_t kRejected = 1;   // the sample fails its checks
  static constexpr uint32_t kWriteFailed = 2;

  // Sets or replaces a value; a new name goes last.
  void SetValue(MetaValue value);
  const std::vector<MetaValue>& Values() const { return values_; }

  uint32_t Begin(plv::flv::ByteSink& sink, bool hasAudio, bool hasVideo);
  // start and stop in 100 ns units; stop <= start means unknown.
  uint32_t WriteVideo(const uint8_t* data, int64_t size, int64_t start, int64_t stop, bool key, int32_t width,
                      int32_t height);
  uint32_t WriteAudio(const uint8_t* data, int64_t size, int64_t start, int64_t stop, uint32_t rate, bool mono);
  uint32_t Finish();
  bool Open() const { return sink_ != nullptr; }

 private:
  uint32_t Check(int64_t size, int64_t start, int64_t* lastStart) const;
  void Extend(int64_t start, int64_t stop);

  std::vector<MetaValue> values_;
  plv::flv::ByteSink* sink_ = nullptr;
  plv::flv::StreamState state_;
  uint64_t durationAt_ = 0, sizeAt_ = 0;
  int64_t lastVideo_ = -1, lastAudio_ = -1;
  int64_t end_ = 0;  // 100 ns
  bool failed_ = false;
};

}  // namespace plv::flvkit
