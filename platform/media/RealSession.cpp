/*
 * Runs one encoding job: Start checks the job, copies its settings into Impl and opens either the
 * analysis encoder or the final encoders and files. Samples then pass through EncodeVideo, or
 * through EncodeAudio and SendAudioFrames, into Drain, which moves encoder packets to every
 * output. End-of-stream samples reach MaybeEndPass, which calls EndAnalysis or Finish once no
 * enabled input is still open. Impl's phase decides whether samples are taken and whether packets
 * are kept. Files grow under a temporary name and get their real one in Finish, while failures and
 * Cancel go through Abandon.
 */
#include "platform/media/RealSession.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/media/RealCodecs.h"

namespace rp {

namespace {

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// A run goes kIdle, then kAnalysis if there are two passes, then kFinal, then kDone. Samples are
// accepted in the middle two, and Start may be called in the outer two.
enum class Phase { kIdle, kAnalysis, kFinal, kDone };

// One file destination.
struct Output {
  std::string path;
  AVFormatContext* fmt = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  // Set once the muxer has written its header. It gates the trailer in Finish and the deletion of
  // the temporary file in Abandon.
  bool header = false;

  std::string Temp() const { return path + ".writing~"; }
  // The I/O context is closed first because avformat_free_context does not close it. The stream
  // pointers belong to the format context, so they are cleared with it.
  void Close() {
    if (fmt) {
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
    video = audio = nullptr;
  }
};

}  // namespace

struct EncodingSession::Impl {
  Phase phase = Phase::kIdle;
  IJobEventSink* sink = nullptr;
  AudioPin audioPin;
  VideoPin videoPin;
  bool twoPass = false;
  bool audioEnded = false, videoEnded = false;

  const VideoCodec* videoCodec = nullptr;
  const AudioFlavor* audioFlavor = nullptr;
  uint32_t avgBitrate = 0;
  int encodingType = 0;  // 0 cbr, 1 vbrBitrate, 2 vbrQuality
  uint32_t quality = 50;
  int outWidth = 0, outHeight = 0;
  int gop = 0;

  std::vector<Output> outputs;
  std::vector<std::pair<const char*, std::string>> clipInfo;  // the muxer's tag, the text
  CodecPtr video, audio;
  // Text gathered by Drain in the analysis pass and handed to the final encoder by OpenVideo.
  // FreeCodecs leaves it alone; Start clears it.
  std::string stats;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  // Timestamp of the next audio frame, counted in samples at the encoder's rate; -1 until the
  // first audio sample sets the origin.
  int64_t nextAudioPts = -1;
  int64_t lastVideoPts = INT64_MIN;

  ~Impl() { Abandon(); }

  // Can be called repeatedly, since each pointer is null afterwards. The two timestamps are reset
  // too, so that a later run does not inherit the old timeline.
  void FreeCodecs() {
    video.reset();
    audio.reset();
    sws_freeContext(sws);
    sws = nullptr;
    swr_free(&swr);
    if (fifo) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_frame_free(&frame);
    nextAudioPts = -1;
    lastVideoPts = INT64_MIN;
  }

  // Drops the run and deletes temporary files that have a header. After a completed Finish the
  // header flags are false, so finished files are not touched.
  void Abandon() {
    FreeCodecs();
    for (Output& o : outputs) {
      const bool wrote = o.header;
      o.Close();
      std::error_code ec;
      if (wrote) std::filesystem::remove(o.Temp(), ec);
      o.header = false;
    }
  }

  // The length of one frame in seconds as a fraction: 30 fps gives 1/30, and 30000/1001 fps gives
  // 1001/30000. Video timestamps are therefore frame numbers.
  AVRational FrameBase() const {
    const double rate = videoPin.frameRate > 0 ? videoPin.frameRate : 30;
    return av_inv_q(av_d2q(rate, 1001000));
  }

  // Opens the encoder for the analysis pass or for the final one. The context becomes the member
  // video only after everything succeeded; on an early return CodecPtr frees it.
  HRESULT OpenVideo(bool pass1) {
    const AVCodec* codec = avcodec_find_encoder_by_name(videoCodec->encoder);
    if (!codec) return E_NO_ENCODER;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return E_OUTOFMEMORY;
    c->width = outWidth;
    c->height = outHeight;
    c->time_base = FrameBase();
    c->framerate = av_inv_q(c->time_base);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = gop;
    c->max_b_frames = 0;
    const uint32_t audioRate = audioPin.enabled && audioFlavor ? audioFlavor->avgBitrate : 0;
    if (encodingType == 2) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      // Maps quality 0..100 onto quantizers 31..2, where lower is better. The default 50 gives 31
      // - 1450 / 100 = 31 - 14 = 17, and 100 gives 2; the clamp holds larger values at 2.
      c->global_quality = FF_QP2LAMBDA * std::clamp(31 - static_cast<int>(quality) * 29 / 100, 2, 31);
    } else {
      // The audience's rate covers both streams, so audio is taken off first: 225000 with 32000 of
      // audio leaves 193000 for video. If no more than 8000 would remain, 200000 is used instead,
      // which also keeps the unsigned subtraction from wrapping.
      c->bit_rate = avgBitrate > audioRate + 8000 ? avgBitrate - audioRate : 200000;
    }
    if (pass1) c->flags |= AV_CODEC_FLAG_PASS1;
    if (!pass1 && !stats.empty()) {
      c->flags |= AV_CODEC_FLAG_PASS2;
      c->stats_in = static_cast<char*>(av_malloc(stats.size() + 1));
      if (!c->stats_in) return E_OUTOFMEMORY;
      std::memcpy(c->stats_in, stats.c_str(), stats.size() + 1);
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return E_NO_ENCODER;
    if (!sws) {
      const AVPixelFormat src = videoPin.colorFormat == 2   ? AV_PIX_FMT_BGRA
                                : videoPin.colorFormat == 6 ? AV_PIX_FMT_RGB565LE
                                                            : AV_PIX_FMT_BGR24;
      sws = sws_getContext(static_cast<int>(videoPin.width), static_cast<int>(videoPin.height), src, outWidth,
                           outHeight, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!sws) return E_OUTOFMEMORY;
    }
    video = std::move(c);
    return S_OK;
  }

  // Opens the encoder together with the resampler that turns the pin's format, rate and channels
  // into the encoder's, and the FIFO that recuts the result into encoder-sized frames.
  HRESULT OpenAudio() {
    const AVCodec* codec = avcodec_find_encoder_by_name(audioFlavor->encoder);
    if (!codec) return E_NO_ENCODER;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return E_OUTOFMEMORY;
    const int channels = audioFlavor->channelFormat == 4 ? 1 : 2;
    c->sample_rate = static_cast<int>(audioFlavor->sampleRate);
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->bit_rate = audioFlavor->avgBitrate;
    c->time_base = {1, c->sample_rate};
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return E_NO_ENCODER;
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, audioPin.channelFormat == 4 ? 1 : 2);
    const AVSampleFormat inFormat = audioPin.sampleFormat == 516 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout, inFormat,
                            static_cast<int>(audioPin.sampleRate), 0, nullptr) < 0 ||
        swr_init(swr) < 0)
      return E_OUTOFMEMORY;
    // 4096 samples is just the starting size; av_audio_fifo_write grows the FIFO when needed.
    fifo = av_audio_fifo_alloc(c->sample_fmt, channels, 4096);
    frame = av_frame_alloc();
    if (!fifo || !frame) return E_OUTOFMEMORY;
    audio = std::move(c);
    return S_OK;
  }

  // Encoders are opened before the muxers because each stream copies its parameters from an opened
  // encoder. A failure may leave some outputs half made, so both callers follow it with Abandon.
  HRESULT OpenFinal() {
    HRESULT hr = S_OK;
    if (videoPin.enabled && FAILED(hr = OpenVideo(false))) return hr;
    if (audioPin.enabled && FAILED(hr = OpenAudio())) return hr;
    for (Output& o : outputs) {
      if (avformat_alloc_output_context2(&o.fmt, nullptr, "rm", o.path.c_str()) < 0 || !o.fmt) return E_OUTOFMEMORY;
      for (const auto& [tag, text] : clipInfo)
        if (!text.empty()) av_dict_set(&o.fmt->metadata, tag, text.c_str(), 0);
      for (AVCodecContext* c : {video.get(), audio.get()}) {
        if (!c) continue;
        AVStream* s = avformat_new_stream(o.fmt, nullptr);
        if (!s || avcodec_parameters_from_context(s->codecpar, c) < 0) return E_OUTOFMEMORY;
        // Just a hint: avformat_write_header may choose another time base, which is why Drain
        // rescales every packet it writes.
        s->time_base = c->time_base;
        if (c == video.get()) {
          s->avg_frame_rate = c->framerate;
          o.video = s;
        } else {
          o.audio = s;
        }
      }
      if (avio_open(&o.fmt->pb, o.Temp().c_str(), AVIO_FLAG_WRITE) < 0) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
      if (avformat_write_header(o.fmt, nullptr) < 0) return E_FAIL;
      o.header = true;
    }
    return S_OK;
  }

  // Takes packets until the encoder wants more input or is fully flushed; neither counts as an
  // error. With keep false the packets are thrown away and the statistics alone are kept.
  HRESULT Drain(AVCodecContext* c, bool keep) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    for (;;) {
      const int r = avcodec_receive_packet(c, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        hr = E_FAIL;
        break;
      }
      // The statistics text belongs to the packet just received, so it is appended before the next
      // receive replaces it.
      if (c->stats_out && (c->flags & AV_CODEC_FLAG_PASS1)) stats += c->stats_out;
      for (Output& o : outputs) {
        if (!keep) break;
        AVStream* s = c == video.get() ? o.video : o.audio;
        if (!s) continue;
        // Each output gets its own reference, because the timestamps and stream index differ per
        // file and av_interleaved_write_frame takes over the reference it is given.
        AVPacket* copy = av_packet_clone(pkt);
        if (!copy) {
          hr = E_OUTOFMEMORY;
          break;
        }
        av_packet_rescale_ts(copy, c->time_base, s->time_base);
        copy->stream_index = s->index;
        if (av_interleaved_write_frame(o.fmt, copy) < 0) hr = E_FAIL;
        av_packet_free(&copy);
      }
      av_packet_unref(pkt);
      if (FAILED(hr)) break;
    }
    av_packet_free(&pkt);
    return hr;
  }

  HRESULT EncodeVideo(const Sample& s) {
    AVCodecContext* c = video.get();
    if (!c) return S_OK;
    const uint32_t bpp = videoPin.colorFormat == 2 ? 4 : videoPin.colorFormat == 6 ? 2 : 3;
    // Rows are padded to a multiple of four bytes: 322 pixels of 24 bits take 966 bytes and occupy
    // 968. A sample shorter than all its rows is refused before anything is read.
    const int stride = static_cast<int>((videoPin.width * bpp + 3) & ~3u);
    if (s.data.size() < static_cast<size_t>(stride) * videoPin.height) return E_INVALIDARG;
    // A frame that does not move the time on (a repeated frame) is dropped.
    const int64_t pts = std::llround(static_cast<double>(s.start) / 1000.0 / av_q2d(c->time_base));
    // At 30 fps a start of 100 ms gives 3, and 110 ms gives 3.3, rounded to 3 again, so that
    // second frame is skipped. Encoders need rising timestamps.
    if (pts <= lastVideoPts) return S_OK;
    lastVideoPts = pts;
    AVFrame* f = av_frame_alloc();
    if (!f) return E_OUTOFMEMORY;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = c->width;
    f->height = c->height;
    HRESULT hr = av_frame_get_buffer(f, 0) < 0 ? E_OUTOFMEMORY : S_OK;
    if (SUCCEEDED(hr)) {
      // Bottom-up rows.
      const uint8_t* src[1] = {s.data.data() + static_cast<size_t>(stride) * (videoPin.height - 1)};
      // Starting at the last stored row and stepping backwards hands swscale the picture top row
      // first, without a copy.
      const int strides[1] = {-stride};
      sws_scale(sws, src, strides, 0, static_cast<int>(videoPin.height), f->data, f->linesize);
      f->pts = pts;
      if (avcodec_send_frame(c, f) < 0) hr = E_FAIL;
    }
    av_frame_free(&f);
    return SUCCEEDED(hr) ? Drain(c, phase == Phase::kFinal) : hr;
  }

  // Encodes whole frames from the FIFO and leaves the remainder for the next call. With flush set,
  // the remainder goes out as well. The audio encoder must be open.
  HRESULT SendAudioFrames(bool flush) {
    AVCodecContext* c = audio.get();
    const int want = c->frame_size > 0 ? c->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= want || (flush && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(want, av_audio_fifo_size(fifo));
      av_frame_unref(frame);
      frame->nb_samples = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? n : want;
      frame->format = c->sample_fmt;
      av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
      frame->sample_rate = c->sample_rate;
      if (av_frame_get_buffer(frame, 0) < 0) return E_OUTOFMEMORY;
      // Matters for a short last frame: with 300 samples left and a fixed size of 1024, the read
      // fills the first 300 and the other 724 stay silent. Encoders that take variable sizes get a
      // frame of exactly 300.
      av_samples_set_silence(frame->data, 0, frame->nb_samples, c->ch_layout.nb_channels, c->sample_fmt);
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n) return E_FAIL;
      frame->pts = nextAudioPts;
      nextAudioPts += frame->nb_samples;
      if (avcodec_send_frame(c, frame) < 0) return E_FAIL;
      const HRESULT hr = Drain(c, true);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT EncodeAudio(const Sample& s) {
    AVCodecContext* c = audio.get();
    // The analysis pass concerns video alone, so audio samples are accepted and ignored until the
    // final pass.
    if (!c || phase != Phase::kFinal) return S_OK;
    const int block = (audioPin.channelFormat == 4 ? 1 : 2) * (audioPin.sampleFormat == 516 ? 1 : 2);
    const int samples = static_cast<int>(s.data.size() / static_cast<size_t>(block));
    if (samples <= 0) return S_OK;
    // The first sample sets the origin: 500 ms at 44100 Hz is 22050. Later start times are not
    // read; from here the audio clock advances by the samples encoded.
    if (nextAudioPts < 0) nextAudioPts = av_rescale(s.start, c->sample_rate, 1000);
    // An upper bound that includes samples the resampler still holds. The extra one keeps the
    // allocation valid when the bound is zero.
    const int room = swr_get_out_samples(swr, samples);
    if (room < 0) return E_FAIL;
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, c->ch_layout.nb_channels, room + 1, c->sample_fmt, 0) < 0)
      return E_OUTOFMEMORY;
    const uint8_t* src[1] = {s.data.data()};
    const int got = swr_convert(swr, out, room + 1, src, samples);
    HRESULT hr = got < 0 ? E_FAIL : S_OK;
    if (SUCCEEDED(hr) && got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got) < got)
      hr = E_OUTOFMEMORY;
    // The sample planes share one block, owned by the first pointer; the pointer array is a
    // separate allocation.
    av_freep(&out[0]);
    av_freep(&out);
    return SUCCEEDED(hr) ? SendAudioFrames(false) : hr;
  }

  // The end of the analysis pass: the statistics kept, the final encoders
  // and files opened.
  HRESULT EndAnalysis() {
    HRESULT hr = S_OK;
    if (video) {
      // A null frame flushes the encoder, so statistics of frames it still holds reach the text
      // before OpenFinal uses it.
      if (avcodec_send_frame(video.get(), nullptr) >= 0) hr = Drain(video.get(), false);
      video.reset();
    }
    sws_freeContext(sws);
    sws = nullptr;
    lastVideoPts = INT64_MIN;
    phase = Phase::kFinal;
    // The inputs are expected a second time from their start, so both end marks and the last video
    // timestamp begin afresh.
    audioEnded = videoEnded = false;
    if (SUCCEEDED(hr)) hr = OpenFinal();
    if (FAILED(hr)) {
      Abandon();
      phase = Phase::kDone;
      return hr;
    }
    if (sink) sink->OnJobEvent(kEventPassComplete);
    return S_OK;
  }

  // The order matters: leftover audio, encoder flush, trailers, then closing and renaming. A file
  // must be closed before its rename so that buffered bytes are on disk. The first error is the
  // one returned.
  HRESULT Finish() {
    HRESULT hr = S_OK;
    if (audio) hr = SendAudioFrames(true);
    for (AVCodecContext* c : {video.get(), audio.get()}) {
      if (c && avcodec_send_frame(c, nullptr) >= 0) {
        const HRESULT drained = Drain(c, true);
        if (SUCCEEDED(hr)) hr = drained;
      }
    }
    for (Output& o : outputs)
      if (o.header && av_write_trailer(o.fmt) < 0 && SUCCEEDED(hr)) hr = E_FAIL;
    FreeCodecs();
    for (Output& o : outputs) {
      o.Close();
      std::error_code ec;
      if (SUCCEEDED(hr)) {
        std::filesystem::rename(o.Temp(), o.path, ec);
        if (ec) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
      }
      // Also reached when this output's rename has just failed. From then on the remaining outputs
      // are deleted instead of renamed.
      if (FAILED(hr)) std::filesystem::remove(o.Temp(), ec);
      o.header = false;
    }
    phase = Phase::kDone;
    if (SUCCEEDED(hr) && sink) sink->OnJobEvent(kEventFinished);
    return hr;
  }

  // A disabled input counts as ended. An enabled audio input must end the analysis pass too, even
  // though its samples are ignored there.
  HRESULT MaybeEndPass() {
    if ((videoPin.enabled && !videoEnded) || (audioPin.enabled && !audioEnded)) return S_OK;
    return phase == Phase::kAnalysis ? EndAnalysis() : Finish();
  }
};

EncodingSession::EncodingSession() : impl_(std::make_unique<Impl>()) {}
EncodingSession::~EncodingSession() = default;

bool EncodingSession::Running() const {
  return impl_->phase == Phase::kAnalysis || impl_->phase == Phase::kFinal;
}

// Everything is checked before an encoder or file is opened, so a refused job creates no file. An
// earlier finished or cancelled run is cleared first; a running one makes the call fail.
HRESULT EncodingSession::Start(const Bag& job, const Bag& outputBag, const AudioPin& audioPin, const VideoPin& videoPin,
                               IJobEventSink* sink) {
  Impl& m = *impl_;
  if (Running()) return E_UNEXPECTED;
  m.Abandon();
  m.outputs.clear();
  m.stats.clear();
  m.sink = sink;
  m.audioPin = audioPin;
  m.videoPin = videoPin;
  m.audioEnded = m.videoEnded = false;
  droppedEvents_ = 0;
  const Bag* output = &outputBag;
  for (const Bag* d : output->Children("destination")) {
    std::string type, file;
    d->GetString("pluginType", &type);
    if (type != "fileDestination") return E_NO_SERVER;
    if (!d->GetString("filename", &file) || file.empty()) return E_INVALIDARG;
    Output o;
    o.path = file;
    m.outputs.push_back(std::move(o));
  }
  if (m.outputs.empty()) return E_FAIL;
  m.clipInfo.clear();
  if (const Bag* meta = job.First("metadata")) {
    for (const auto& [name, tag] : {std::pair{"Title", "title"}, std::pair{"Author", "author"},
                                    std::pair{"Copyright", "copyright"}, std::pair{"Description", "comment"}}) {
      std::string text;
      if (meta->GetString(name, &text)) m.clipInfo.emplace_back(tag, text);
    }
  }
  const Bag* audience = output->First("audience");
  if (!audience) return E_FAIL;
  m.avgBitrate = 0;
  audience->GetUInt("avgBitrate", &m.avgBitrate);
  m.videoCodec = nullptr;
  m.audioFlavor = nullptr;
  double maxKey = 10;
  for (const Bag* s : audience->Children("stream")) {
    std::string type, codec;
    s->GetString("pluginType", &type);
    s->GetString("codecName", &codec);
    // The first video stream and the first audio stream of the audience are used; further ones are
    // skipped.
    if (type == "videoStream" && !m.videoCodec) {
      m.videoCodec = FindVideoCodec(codec.c_str());
      if (!m.videoCodec || !m.videoCodec->encoder) return E_NO_ENCODER;
      std::string mode;
      s->GetString("encodingType", &mode);
      m.encodingType = mode == "vbrQuality" ? 2 : mode == "vbrBitrate" ? 1 : 0;
      m.quality = 50;
      s->GetUInt("quality", &m.quality);
      s->GetDouble("maxKeyFrameInterval", &maxKey);
    } else if (type == "audioStream" && !m.audioFlavor) {
      uint32_t flavor = 0;
      s->GetUInt("codecFlavor", &flavor);
      m.audioFlavor = FindAudioFlavor(codec.c_str(), flavor);
      if (!m.audioFlavor || !m.audioFlavor->encoder) return E_NO_ENCODER;
    }
  }
  bool disableAudio = false, disableVideo = false;
  output->GetBool("disableAudio", &disableAudio);
  output->GetBool("disableVideo", &disableVideo);
  // An input takes part if the caller supplies it, the audience has a stream for it and the
  // profile does not disable it. The rest of the run reads these flags, not the caller's.
  m.audioPin.enabled = audioPin.enabled && m.audioFlavor && !disableAudio;
  m.videoPin.enabled = videoPin.enabled && m.videoCodec && !disableVideo;
  if (!m.audioPin.enabled && !m.videoPin.enabled) return E_FAIL;
  if (m.videoPin.enabled) {
    // Written as a negated range so that a frame rate that is not a number is refused too.
    if (videoPin.width < 16 || videoPin.height < 16 || videoPin.width > 4096 || videoPin.height > 4096 ||
        !(videoPin.frameRate > 0 && videoPin.frameRate <= 240))
      return E_INVALIDARG;
    uint32_t w = 0, h = 0;
    output->GetUInt("outputWidth", &w);
    output->GetUInt("outputHeight", &h);
    // One missing or oversized dimension discards both, which avoids mixing a requested width with
    // the input's height.
    if (w == 0 || h == 0 || w > 4096 || h > 4096) w = videoPin.width, h = videoPin.height;
    // RealVideo 1.0 codes whole macroblocks, 2.0 multiples of four.
    const uint32_t step = std::strcmp(m.videoCodec->encoder, "rv10") == 0 ? 16 : 4;
    // Rounds down to the step, but never below one step: a width of 330 becomes 320 with step 16
    // and 328 with step 4.
    m.outWidth = static_cast<int>(std::max(step, w / step * step));
    m.outHeight = static_cast<int>(std::max(step, h / step * step));
    // Seconds to frames: the default 10 s at 30 fps gives 300. The lower bound of 1 covers short
    // intervals at low rates, which would round to 0.
    m.gop = std::max(1, static_cast<int>(std::lround(std::clamp(maxKey, 0.1, 60.0) * videoPin.frameRate)));
  }
  if (m.audioPin.enabled &&
      ((audioPin.sampleFormat != 516 && audioPin.sampleFormat != 1032) ||
       (audioPin.channelFormat != 3 && audioPin.channelFormat != 4) || audioPin.sampleRate < 8000 ||
       audioPin.sampleRate > 96000))
    return E_INVALIDARG;
  bool twoPass = false;
  job.GetBool("enableTwoPass", &twoPass);
  // Audio has no analysis statistics, so a job without video runs in a single pass.
  m.twoPass = twoPass && m.videoPin.enabled;
  HRESULT hr = S_OK;
  if (m.twoPass) {
    m.phase = Phase::kAnalysis;
    hr = m.OpenVideo(true);
  } else {
    m.phase = Phase::kFinal;
    hr = m.OpenFinal();
  }
  if (FAILED(hr)) {
    m.Abandon();
    m.phase = Phase::kIdle;
    return hr;
  }
  if (sink) sink->OnJobEvent(kEventStarted);
  return S_OK;
}

HRESULT EncodingSession::Audio(const Sample& s) {
  Impl& m = *impl_;
  if (!Running() || !m.audioPin.enabled || m.audioEnded) return S_OK;
  if (s.flags & kSampleEndOfStream) {
    m.audioEnded = true;
    // No Cancel is needed on failure here: EndAnalysis and Finish clean up after themselves and
    // set kDone.
    return m.MaybeEndPass();
  }
  const HRESULT hr = m.EncodeAudio(s);
  if (FAILED(hr)) Cancel();
  return hr;
}

HRESULT EncodingSession::Video(const Sample& s) {
  Impl& m = *impl_;
  if (!Running() || !m.videoPin.enabled || m.videoEnded) return S_OK;
  if (s.flags & kSampleEndOfStream) {
    m.videoEnded = true;
    return m.MaybeEndPass();
  }
  const HRESULT hr = m.EncodeVideo(s);
  if (FAILED(hr)) Cancel();
  return hr;
}

// An end-of-stream event is not counted and does not end a pass; MaybeEndPass looks at audio and
// video alone.
HRESULT EncodingSession::Event(const Sample& s) {
  if (Running() && !(s.flags & kSampleEndOfStream)) ++droppedEvents_;
  return S_OK;
}

// Sends no event to the sink. Setting kDone makes later samples return S_OK without effect, and
// Start may be called again.
void EncodingSession::Cancel() {
  impl_->Abandon();
  impl_->phase = Phase::kDone;
}

}  // namespace rp
