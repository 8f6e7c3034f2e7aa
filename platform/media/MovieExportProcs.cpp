// The movie exporter's data and property procedures: pictures of the visual
// media as 32-bit A,R,G,B 'raw ' frames in the media's time units, sound as
// 16-bit stereo 'sowt' at the track's rate, over a stretch of the movie.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>

#include "platform/media/MovieInternal.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace plv::media {

namespace {

class ExportProcs {
 public:
  virtual ~ExportProcs() { DisposeHandle(desc_); }
  virtual int16_t Data(MovieExportGetDataParams* p) = 0;
  virtual int16_t Property(uint32_t type, void* value) = 0;
  static int16_t DataProcOf(void* refCon, void* params) {
    return static_cast<ExportProcs*>(refCon)->Data(static_cast<MovieExportGetDataParams*>(params));
  }
  static int16_t PropertyProcOf(void* refCon, uint32_t, uint32_t type, void* value) {
    return static_cast<ExportProcs*>(refCon)->Property(type, value);
  }

 protected:
  // The stretch in seconds and the procedures' time scale.
  double start_ = 0, end_ = 0;
  int32_t scale_ = 0;
  char** desc_ = nullptr;
  MediaReader reader_;

  int16_t Duration(void* value) const {
    auto* t = static_cast<TimeRecord*>(value);
    t->value = int64_t(std::llround((end_ - start_) * scale_));
    t->scale = scale_;
    t->base = nullptr;
    return kNoErr;
  }
};

class VideoProcs final : public ExportProcs {
 public:
  bool Open(MovieRecord* m, double start, double end) {
    start_ = start;
    end_ = end;
    scale_ = m->videoTrack.mediaScale;
    width_ = m->width;
    height_ = m->height;
    if (!reader_.Open(m->path, AVMEDIA_TYPE_VIDEO)) return false;
    cur_ = av_frame_alloc();
    next_ = av_frame_alloc();
    ImageDescription id{};
    id.idSize = sizeof id;
    id.cType = FourCC("raw ");
    id.width = uint16_t(width_);
    id.height = uint16_t(height_);
    id.hRes = id.vRes = 0x00480000;
    id.frameCount = 1;
    id.depth = 32;
    id.clutID = -1;
    desc_ = NewHandleFromBytes(&id, sizeof id);
    pixels_.resize(size_t(width_) * height_ * 4);
    return cur_ && next_ && desc_;
  }
  ~VideoProcs() override {
    av_frame_free(&cur_);
    av_frame_free(&next_);
    sws_freeContext(sws_);
  }

  int16_t Property(uint32_t type, void* value) override {
    if (!value) return kParamErr;
    if (type == FourCC("dura")) return Duration(value);
    if (type == FourCC("wdth") || type == FourCC("hegt")) {
      const int32_t fixed = (type == FourCC("wdth") ? width_ : height_) << 16;
      std::memcpy(value, &fixed, 4);
      return kNoErr;
    }
    return kParamErr;
  }

  int16_t Data(MovieExportGetDataParams* p) override {
    const double target = start_ + double(p->requestedTime) / scale_;
    if (p->requestedTime < 0 || target >= end_ - 1e-9) return kEndOfDataErr;
    if (!started_ || (cur_->data[0] && reader_.TimeOf(cur_) > target + 1e-6)) {
      reader_.Seek(target);
      av_frame_unref(cur_);
      av_frame_unref(next_);
      started_ = true;
      ended_ = false;
    }
    // Move on until the next frame starts after the target.
    for (;;) {
      if (!next_->data[0] && !ended_) {
        AVFrame* f = reader_.Next();
        if (f)
          av_frame_ref(next_, f);
        else
          ended_ = true;
      }
      if (!next_->data[0]) break;
      if (cur_->data[0] && reader_.TimeOf(next_) > target + 1e-6) break;
      av_frame_unref(cur_);
      av_frame_move_ref(cur_, next_);
    }
    if (!cur_->data[0]) return kEndOfDataErr;
    const double t0 = std::max(reader_.TimeOf(cur_), start_);
    double t1 = next_->data[0] ? reader_.TimeOf(next_) : end_;
    t1 = std::min(t1, end_);
    if (t0 >= end_) return kEndOfDataErr;
    sws_ = sws_getCachedContext(sws_, cur_->width, cur_->height, AVPixelFormat(cur_->format), width_, height_,
                                AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) return kParamErr;
    uint8_t* dst[4] = {pixels_.data(), nullptr, nullptr, nullptr};
    int stride[4] = {width_ * 4, 0, 0, 0};
    sws_scale(sws_, cur_->data, cur_->linesize, 0, cur_->height, dst, stride);
    const int32_t a = int32_t(std::llround((t0 - start_) * scale_));
    const int32_t b = int32_t(std::llround((t1 - start_) * scale_));
    p->actualTime = a;
    p->durationPerSample = std::max(b - a, 1);
    p->dataPtr = pixels_.data();
    p->dataSize = int32_t(pixels_.size());
    p->desc = desc_;
    p->descType = FourCC("vide");
    p->descSeed = 1;
    p->actualSampleCount = 1;
    p->sampleFlags = 0;
    return kNoErr;
  }

 private:
  int32_t width_ = 0, height_ = 0;
  AVFrame* cur_ = nullptr;
  AVFrame* next_ = nullptr;
  SwsContext* sws_ = nullptr;
  std::vector<uint8_t> pixels_;
  bool started_ = false, ended_ = false;
};

class SoundProcs final : public ExportProcs {
 public:
  bool Open(MovieRecord* m, double start, double end) {
    start_ = start;
    end_ = end;
    if (!reader_.Open(m->path, AVMEDIA_TYPE_AUDIO)) return false;
    rate_ = reader_.codec()->sample_rate > 0 ? reader_.codec()->sample_rate : 44100;
    scale_ = rate_;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_S16, rate_, &reader_.codec()->ch_layout,
                            reader_.codec()->sample_fmt, rate_, 0, nullptr) < 0 ||
        swr_init(swr_) < 0)
      return false;
    SoundDescription sd{};
    sd.descSize = sizeof sd;
    sd.dataFormat = FourCC("sowt");
    sd.numChannels = 2;
    sd.sampleSize = 16;
    sd.sampleRate = uint32_t(uint64_t(rate_) << 16);
    desc_ = NewHandleFromBytes(&sd, sizeof sd);
    total_ = int64_t(std::llround((end_ - start_) * rate_));
    return desc_ != nullptr;
  }
  ~SoundProcs() override { swr_free(&swr_); }

  int16_t Property(uint32_t type, void* value) override {
    if (!value) return kParamErr;
    if (type == FourCC("dura")) return Duration(value);
    return kParamErr;
  }

  int16_t Data(MovieExportGetDataParams* p) override {
    const int64_t want = p->requestedTime;
    if (want < 0 || want >= total_) return kEndOfDataErr;
    if (!started_ || want < headPos_ || want > headPos_ + int64_t(fifo_.size() / 4) + rate_) {
      reader_.Seek(start_ + double(want) / rate_);
      swr_init(swr_);
      fifo_.clear();
      headPos_ = want;
      fillPos_ = -1;
      started_ = true;
      ended_ = false;
    }
    // Drop what lies before the request.
    const int64_t drop = std::min<int64_t>(want - headPos_, int64_t(fifo_.size() / 4));
    fifo_.erase(fifo_.begin(), fifo_.begin() + drop * 4);
    headPos_ += drop;
    const int64_t count = std::min<int64_t>(std::max(p->requestedSampleCount, 1), total_ - want);
    while (int64_t(fifo_.size() / 4) < count && !ended_) Fill();
    if (headPos_ > want) return kEndOfDataErr;
    const int64_t n = std::min<int64_t>(count, int64_t(fifo_.size() / 4));
    if (n <= 0) return kEndOfDataErr;
    out_.assign(fifo_.begin(), fifo_.begin() + n * 4);
    p->actualTime = int32_t(want);
    p->actualSampleCount = int32_t(n);
    p->durationPerSample = 1;
    p->dataPtr = out_.data();
    p->dataSize = int32_t(out_.size());
    p->desc = desc_;
    p->descType = FourCC("soun");
    p->descSeed = 1;
    p->sampleFlags = 0;
    return kNoErr;
  }

 private:
  // Decodes one frame into the queue at its place: silence fills a gap,
  // what lies before the queue's end or the stretch's start is dropped.
  void Fill() {
    AVFrame* f = reader_.Next();
    if (!f) {
      ended_ = true;
      return;
    }
    const int64_t at = int64_t(std::llround((reader_.TimeOf(f) - start_) * rate_));
    const int64_t end = headPos_ + int64_t(fifo_.size() / 4);
    int64_t place = fillPos_ < 0 ? at : fillPos_;
    // Follow the stamps only where they leave the running count by more than 20 ms.
    if (std::llabs(at - place) > rate_ / 50) place = at;
    const int outMax = swr_get_out_samples(swr_, f->nb_samples);
    std::vector<uint8_t> pcm(size_t(std::max(outMax, 0)) * 4);
    uint8_t* dst[1] = {pcm.data()};
    const int got = swr_convert(swr_, dst, outMax, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
    if (got <= 0) return;
    fillPos_ = place + got;
    int64_t skip = 0;
    if (place > end) {
      fifo_.insert(fifo_.end(), size_t(place - end) * 4, 0);
    } else {
      skip = end - place;
    }
    if (skip < got) fifo_.insert(fifo_.end(), pcm.begin() + skip * 4, pcm.begin() + int64_t(got) * 4);
  }

  SwrContext* swr_ = nullptr;
  int32_t rate_ = 0;
  int64_t total_ = 0;
  std::deque<uint8_t> fifo_;
  int64_t headPos_ = 0;   // sample index of the queue's first sample
  int64_t fillPos_ = -1;  // where the next decoded frame goes by count
  std::vector<uint8_t> out_;
  bool started_ = false, ended_ = false;
};

}  // namespace

int16_t MovieExportNewGetDataAndPropertiesProcs(ComponentInstance exporter, uint32_t trackType, int32_t* scale,
                                                 Movie movie, Track, int32_t start, int32_t duration,
                                                 PropertyProc* propertyProc, DataProc* dataProc, void** refCon) {
  *propertyProc = nullptr;
  *dataProc = nullptr;
  *refCon = nullptr;
  if (!exporter || !movie) return kParamErr;
  const bool video = trackType == FourCC("vide");
  if (!video && trackType != FourCC("soun")) return kParamErr;
  if (video ? !movie->hasVideo : !movie->hasSound) return kInvalidTrack;
  const double s = double(std::max(start, 0)) / movie->timeScale;
  const double e = duration > 0 ? s + double(duration) / movie->timeScale : double(movie->duration) / movie->timeScale;
  ExportProcs* procs = nullptr;
  if (video) {
    auto* v = new (std::nothrow) VideoProcs;
    if (v && !v->Open(movie, s, e)) {
      delete v;
      return kBadImageDesc;
    }
    procs = v;
  } else {
    auto* a = new (std::nothrow) SoundProcs;
    if (a && !a->Open(movie, s, e)) {
      delete a;
      return kCantFindHandler;
    }
    procs = a;
  }
  if (!procs) return kMemFullErr;
  if (scale) {
    TimeRecord t{};
    procs->Property(FourCC("dura"), &t);
    *scale = t.scale;
  }
  *propertyProc = ExportProcs::PropertyProcOf;
  *dataProc = ExportProcs::DataProcOf;
  *refCon = procs;
  return kNoErr;
}

int16_t MovieExportDisposeGetDataAndPropertiesProcs(ComponentInstance, PropertyProc, DataProc, void* refCon) {
  delete static_cast<ExportProcs*>(refCon);
  return kNoErr;
}

}  // namespace plv::media
