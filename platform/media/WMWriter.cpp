/*
 * Turns raw pictures and PCM into packets and an ASF stream. BeginWriting only allocates the
 * muxer; the first audio or video WriteSample runs Start, which opens the final encoders and
 * writes the header, so first-pass statistics must be gathered before it. Pictures go through
 * EncodeVideo to Drain, while audio is resampled into a FIFO that SendAudioFrames cuts into
 * encoder frames. Drain hands packets to the muxer, and for live output TakeBytes passes the
 * muxer's memory buffer on to the sinks. EndWriting flushes the encoders, closes the file and puts
 * it in place.
 */
#include "platform/media/WMWriter.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/media/AsfHeaderEditor.h"
#include "platform/win32/WideChar.h"

namespace {

// Ticks of 100 ns in a second: the scale of sample times and of AvgTimePerFrame.
constexpr int64_t kUnits = 10000000;

struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

enum class Kind { kVideo, kAudio, kScript };

}  // namespace

// Encoders, muxer and flags of one run, next to the settings made before it. headerWritten implies
// writing, and Close clears both.
struct WMWriter::Impl {
  struct Input {
    // Points into profile->streams, so it holds just as long as the shared profile does.
    const WMStreamConfig* stream = nullptr;
    Kind kind = Kind::kScript;
    CMediaType type;  // what the input takes
    bool typeSet = false;
    uint32_t passes = 0;
    bool preprocessing = false;
    std::string stats;  // first-pass statistics of the video encoder
    CodecPtr codec;     // final encoder
    CodecPtr pass1;     // preprocessing encoder
    AVStream* out = nullptr;
    // Made by whichever video encoder opens first and used by both.
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    // Negative until the first sample's time has set it.
    int64_t nextAudioPts = -1;  // in the encoder's samples
    int64_t lastPts = INT64_MIN, lastPass1Pts = INT64_MIN;  // the video encoders' last frames
    int inWidth = 0, inHeight = 0, inBytesPerPixel = 0;
    bool bottomUp = false;
    int inRate = 0, inChannels = 0, inBits = 16;
  };

  std::shared_ptr<const WMProfile> profile;
  std::vector<Input> inputs;
  std::u16string path;
  AVFormatContext* fmt = nullptr;
  bool writing = false, headerWritten = false;
  std::vector<IWMStreamSink*> sinks;
  bool live = false;           // to the sinks, no file
  std::vector<uint8_t> carry;  // the bytes of a chunk not yet whole
  std::vector<AsfScriptCommand> scripts;

  // A writer destroyed in mid-run leaves no temporary file. The flags are read first because Close
  // clears them.
  ~Impl() {
    const bool wrote = headerWritten && !live;
    Close();
    std::error_code ec;
    if (wrote) std::filesystem::remove(TempPath(), ec);
  }

  // The file is written beside the target and renamed over it when whole:
  // an old file at the target stays until then.
  std::string TempPath() const { return Utf16ToUtf8(path) + ".writing~"; }

  void FreeInput(Input& in) {
    in.codec.reset();
    in.pass1.reset();
    sws_freeContext(in.sws);
    in.sws = nullptr;
    swr_free(&in.swr);
    if (in.fifo) av_audio_fifo_free(in.fifo);
    in.fifo = nullptr;
    av_frame_free(&in.frame);
  }

  // The muxer's bytes so far, handed to the sinks chunk by chunk.
  void TakeBytes(bool header) {
    if (!live || !fmt || !fmt->pb) return;
    uint8_t* bytes = nullptr;
    // Closing a dynamic buffer is the way to get its bytes, and it ends the context. The muxer
    // needs a new one at once for its next write.
    const int n = avio_close_dyn_buf(fmt->pb, &bytes);
    fmt->pb = nullptr;
    if (n > 0) carry.insert(carry.end(), bytes, bytes + n);
    av_free(bytes);
    avio_open_dyn_buf(&fmt->pb);
    size_t at = 0;
    while (carry.size() - at >= 4) {
      // A chunk starts with two type bytes and a little-endian 16-bit length of what follows: 24
      // 48 10 02 announces 0x210 = 528 bytes, so the chunk takes 532.
      const size_t size = 4 + (carry[at + 2] | (carry[at + 3] << 8));
      if (carry.size() - at < size) break;
      for (IWMStreamSink* sink : sinks) {
        if (header && carry[at] == '$' && carry[at + 1] == 'H') sink->OnHeader(carry.data() + at, size);
        else sink->OnData(carry.data() + at, size);
      }
      at += size;
    }
    // An unfinished chunk moves to the front and waits for the next call.
    carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(at));
  }

  void Close() {
    for (Input& in : inputs) FreeInput(in);
    carry.clear();
    if (fmt) {
      // A dynamic buffer has to be closed by its own function, which hands over memory to free;
      // avio_closep below is for the real file.
      if (fmt->pb && live) {
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(fmt->pb, &bytes);
        av_free(bytes);
        fmt->pb = nullptr;
      }
      if (fmt->pb) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
      fmt = nullptr;
    }
    writing = headerWritten = false;
  }

  // The encoder's tick is one frame period. The input type's period goes before the profile's, and
  // 30 frames a second is the fallback; 400000 gives 0.04 s, thus 1/25.
  static AVRational FrameBase(const Input& in) {
    const VIDEOINFOHEADER* p = in.stream->VideoInfo();
    int64_t period = p ? p->AvgTimePerFrame : 0;
    if (in.typeSet && in.type.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
      const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(in.type.Format());
      if (v->AvgTimePerFrame > 0) period = v->AvgTimePerFrame;
    }
    if (period <= 0) period = kUnits / 30;
    return av_d2q(static_cast<double>(period) / kUnits, 65535);
  }

  // Builds the encoder in a local owner, so an early return frees it and *out changes only on
  // success. Both passes take this path and differ only in the flags and statistics.
  HRESULT OpenVideo(Input& in, bool pass1, CodecPtr* out) {
    const char* name = EncoderName(*in.stream);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_NO_ENCODER;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return E_OUTOFMEMORY;
    const VIDEOINFOHEADER* v = in.stream->VideoInfo();
    int w = v ? v->bmiHeader.biWidth : 0, h = v ? v->bmiHeader.biHeight : 0;
    if (w <= 0 || h <= 0) w = in.inWidth, h = in.inHeight;
    // 4:2:0 chroma has half the size each way, so odd sizes are cut by one: 321 becomes 320.
    c->width = w & ~1;
    c->height = h & ~1;
    if (c->width <= 0 || c->height <= 0) return NS_E_INVALID_INPUT_FORMAT;
    c->time_base = FrameBase(in);
    c->framerate = av_inv_q(c->time_base);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    const bool raw = codec->id == AV_CODEC_ID_RAWVIDEO;
    if (!raw) {
      c->bit_rate = in.stream->bitrate ? in.stream->bitrate : (v ? v->dwBitRate : 0);
      if (c->bit_rate <= 0) c->bit_rate = 500000;
      // Key frames at the profile's spacing (100 ns), else every 8 s.
      const int64_t spacing = in.stream->maxKeyFrameSpacing > 0 ? in.stream->maxKeyFrameSpacing : 8 * kUnits;
      const double fps = av_q2d(c->framerate);
      // At 25 frames a second the 8 s default gives 8 * 25 = 200 frames. The floor of 1 covers
      // spacings shorter than half a frame.
      c->gop_size = std::max(1, static_cast<int>(std::lround(static_cast<double>(spacing) / kUnits * fps)));
      c->max_b_frames = 0;
      if (pass1) c->flags |= AV_CODEC_FLAG_PASS1;
      if (!pass1 && !in.stats.empty()) {
        c->flags |= AV_CODEC_FLAG_PASS2;
        c->stats_in = static_cast<char*>(av_malloc(in.stats.size() + 1));
        if (!c->stats_in) return E_OUTOFMEMORY;
        std::memcpy(c->stats_in, in.stats.c_str(), in.stats.size() + 1);
      }
    }
    DWORD fourcc = 0;
    if (IsFourCCGuid(in.stream->mediaType.subtype, &fourcc)) c->codec_tag = fourcc == DShowFourCC('I', 'Y', 'U', 'V')
                                                                                ? DShowFourCC('I', '4', '2', '0')
                                                                                : fourcc;
    // Such containers keep the codec's setup data in their header, so the encoder must put it in
    // extradata rather than in the packets. The flag has to be set before avcodec_open2.
    if (fmt && (fmt->oformat->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return NS_E_NO_ENCODER;
    if (!in.sws) {
      const AVPixelFormat src = in.inBytesPerPixel == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
      in.sws = sws_getContext(in.inWidth, in.inHeight, src, c->width, c->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                              nullptr, nullptr, nullptr);
      if (!in.sws) return E_OUTOFMEMORY;
    }
    *out = std::move(c);
    return S_OK;
  }

  HRESULT OpenAudio(Input& in) {
    const char* name = EncoderName(*in.stream);
    const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
    if (!codec) return NS_E_NO_ENCODER;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return E_OUTOFMEMORY;
    const WAVEFORMATEX* w = in.stream->WaveFormat();
    // The profile decides rate and channels; the input's values fill in what it leaves at zero.
    // The resampler set up below bridges the difference.
    const int rate = w && w->nSamplesPerSec ? static_cast<int>(w->nSamplesPerSec) : in.inRate;
    const int channels = w && w->nChannels ? w->nChannels : in.inChannels;
    if (rate <= 0 || channels <= 0 || channels > 2) return NS_E_INVALID_INPUT_FORMAT;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->bit_rate = in.stream->bitrate ? in.stream->bitrate : (w ? w->nAvgBytesPerSec * 8 : 64000);
    c->time_base = {1, rate};
    if (fmt && (fmt->oformat->flags & AVFMT_GLOBALHEADER)) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return NS_E_NO_ENCODER;
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, in.inChannels);
    const AVSampleFormat inFormat = in.inBits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    if (swr_alloc_set_opts2(&in.swr, &c->ch_layout, c->sample_fmt, rate, &inLayout, inFormat, in.inRate, 0,
                            nullptr) < 0 ||
        swr_init(in.swr) < 0)
      return E_OUTOFMEMORY;
    in.fifo = av_audio_fifo_alloc(c->sample_fmt, channels, 4096);
    in.frame = av_frame_alloc();
    if (!in.fifo || !in.frame) return E_OUTOFMEMORY;
    in.codec = std::move(c);
    return S_OK;
  }

  // Opens every final encoder and writes the file's header.
  HRESULT Start() {
    // WriteSample calls this for each audio or video sample; after the header is out it does
    // nothing.
    if (headerWritten) return S_OK;
    for (Input& in : inputs) {
      if (in.kind == Kind::kScript) continue;
      // The header describes all audio and video streams, so one input without a type stops the
      // start even when the sample is for another.
      if (!in.typeSet) return NS_E_INVALID_INPUT_FORMAT;
      HRESULT hr = in.kind == Kind::kVideo ? OpenVideo(in, false, &in.codec) : OpenAudio(in);
      if (FAILED(hr)) return hr;
      in.out = avformat_new_stream(fmt, nullptr);
      if (!in.out || avcodec_parameters_from_context(in.out->codecpar, in.codec.get()) < 0) return E_OUTOFMEMORY;
      // A wish only: avformat_write_header may pick another time base, which is why Drain
      // rescales.
      in.out->time_base = in.codec->time_base;
      if (in.kind == Kind::kVideo) in.out->avg_frame_rate = in.codec->framerate;
    }
    if (live ? avio_open_dyn_buf(&fmt->pb) < 0 : avio_open(&fmt->pb, TempPath().c_str(), AVIO_FLAG_WRITE) < 0)
      return live ? E_OUTOFMEMORY : HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    if (avformat_write_header(fmt, nullptr) < 0) return E_FAIL;
    headerWritten = true;
    TakeBytes(true);
    return S_OK;
  }

  // Fetches the packets the encoder has ready. With keep they go to the muxer; without it only the
  // statistics matter and the packets are dropped.
  HRESULT Drain(Input& in, AVCodecContext* c, bool keep) {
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
      // stats_out holds the text for the packet just received, so it is collected on each turn.
      if (c->stats_out && (c->flags & AV_CODEC_FLAG_PASS1)) in.stats += c->stats_out;
      if (keep) {
        av_packet_rescale_ts(pkt, c->time_base, in.out->time_base);
        pkt->stream_index = in.out->index;
        if (av_interleaved_write_frame(fmt, pkt) < 0) hr = E_FAIL;
      }
      av_packet_unref(pkt);
      if (FAILED(hr)) break;
    }
    av_packet_free(&pkt);
    return hr;
  }

  HRESULT EncodeVideo(Input& in, AVCodecContext* c, int64_t time, const uint8_t* data, uint32_t size, bool keep) {
    // Rows of a DIB are padded to 4 bytes: 321 pixels of 3 bytes are 963, so the stride is 964.
    const int stride = (in.inWidth * in.inBytesPerPixel + 3) & ~3;
    if (size < static_cast<uint64_t>(stride) * static_cast<uint64_t>(in.inHeight)) return E_INVALIDARG;
    // A frame that does not move the time on (a repeated frame) is dropped.
    const int64_t pts = std::llround(static_cast<double>(time) / kUnits / av_q2d(c->time_base));
    // Each pass keeps its own mark, since the final pass goes over the same times again.
    int64_t& last = c == in.pass1.get() ? in.lastPass1Pts : in.lastPts;
    if (pts <= last) return S_OK;
    last = pts;
    AVFrame* f = av_frame_alloc();
    if (!f) return E_OUTOFMEMORY;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = c->width;
    f->height = c->height;
    HRESULT hr = av_frame_get_buffer(f, 0) < 0 ? E_OUTOFMEMORY : S_OK;
    if (SUCCEEDED(hr)) {
      // For bottom-up input the scaler starts at the last stored row, which is the picture's top,
      // and walks backwards with a negative stride.
      const uint8_t* src[1] = {in.bottomUp ? data + static_cast<size_t>(stride) * (in.inHeight - 1) : data};
      const int strides[1] = {in.bottomUp ? -stride : stride};
      sws_scale(in.sws, src, strides, 0, in.inHeight, f->data, f->linesize);
      f->pts = pts;
      // A player that just joined a live stream starts at a key frame.
      bool key = false;
      // The call stands left of || so that each sink is asked even after one has said yes. A
      // first-pass frame leaves the requests alone.
      if (keep)
        for (IWMStreamSink* sink : sinks) key = sink->TakeKeyFrameRequest() || key;
      if (key) f->pict_type = AV_PICTURE_TYPE_I;
      if (avcodec_send_frame(c, f) < 0) hr = E_FAIL;
    }
    av_frame_free(&f);
    return SUCCEEDED(hr) ? Drain(in, c, keep) : hr;
  }

  HRESULT SendAudioFrames(Input& in, bool flush) {
    AVCodecContext* c = in.codec.get();
    // frame_size is 0 for PCM encoders, which take frames of any length; 1024 is then the slice.
    const int want = c->frame_size > 0 ? c->frame_size : 1024;
    while (av_audio_fifo_size(in.fifo) >= want || (flush && av_audio_fifo_size(in.fifo) > 0)) {
      const int n = std::min(want, av_audio_fifo_size(in.fifo));
      av_frame_unref(in.frame);
      // A fixed-size encoder gets a full frame even at the end. With want 2048 and 500 samples
      // left, n is 500 and 1548 samples stay silent.
      in.frame->nb_samples = (c->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? n : want;
      in.frame->format = c->sample_fmt;
      av_channel_layout_copy(&in.frame->ch_layout, &c->ch_layout);
      in.frame->sample_rate = c->sample_rate;
      if (av_frame_get_buffer(in.frame, 0) < 0) return E_OUTOFMEMORY;
      // Has to come before the read, which overwrites just the first n samples.
      av_samples_set_silence(in.frame->data, 0, in.frame->nb_samples, c->ch_layout.nb_channels, c->sample_fmt);
      if (av_audio_fifo_read(in.fifo, reinterpret_cast<void**>(in.frame->data), n) < n) return E_FAIL;
      in.frame->pts = in.nextAudioPts;
      // Time runs on by samples sent, not by the caller's times, so the timestamps have no gaps or
      // overlaps.
      in.nextAudioPts += in.frame->nb_samples;
      if (avcodec_send_frame(c, in.frame) < 0) return E_FAIL;
      HRESULT hr = Drain(in, c, true);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT EncodeAudio(Input& in, int64_t time, const uint8_t* data, uint32_t size) {
    AVCodecContext* c = in.codec.get();
    const int block = in.inChannels * in.inBits / 8;
    if (block <= 0) return E_UNEXPECTED;
    // Samples per channel: 4096 bytes of 16-bit stereo at 4 bytes each are 1024. An incomplete
    // last one is dropped.
    const int samples = static_cast<int>(size / static_cast<uint32_t>(block));
    // Only the first sample's time is used: 5000000 (0.5 s) at 44100 Hz starts the count at 22050.
    // Later calls just continue it.
    if (in.nextAudioPts < 0) in.nextAudioPts = av_rescale(time, c->sample_rate, kUnits);
    // An upper bound that includes samples the resampler still holds. The extra one in the
    // allocation keeps it valid when the bound is 0.
    const int room = swr_get_out_samples(in.swr, samples);
    if (room < 0) return E_FAIL;
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, c->ch_layout.nb_channels, room + 1, c->sample_fmt, 0) < 0)
      return E_OUTOFMEMORY;
    const uint8_t* src[1] = {data};
    const int got = swr_convert(in.swr, out, room + 1, src, samples);
    HRESULT hr = got < 0 ? E_FAIL : S_OK;
    if (SUCCEEDED(hr) && got > 0 && av_audio_fifo_write(in.fifo, reinterpret_cast<void**>(out), got) < got)
      hr = E_OUTOFMEMORY;
    av_freep(&out[0]);
    av_freep(&out);
    return SUCCEEDED(hr) ? SendAudioFrames(in, false) : hr;
  }
};

WMWriter::WMWriter() : impl_(std::make_unique<Impl>()) {}
WMWriter::~WMWriter() = default;

std::unique_ptr<WMWriter> WMCreateWriter() { return std::make_unique<WMWriter>(); }

// Audio subtypes carry a wave format tag where video ones carry a FourCC, so IsFourCCGuid serves
// both. BeginWriting and the Open methods take null as "cannot be encoded".
const char* WMWriter::EncoderName(const WMStreamConfig& stream) {
  DWORD code = 0;
  if (!IsFourCCGuid(stream.mediaType.subtype, &code)) return nullptr;
  if (stream.IsVideo()) {
    if (code == DShowFourCC('W', 'M', 'V', '1')) return "wmv1";
    if (code == DShowFourCC('W', 'M', 'V', '2')) return "wmv2";
    if (code == DShowFourCC('M', 'P', '4', 'S')) return "mpeg4";
    if (code == DShowFourCC('I', 'Y', 'U', 'V') || code == DShowFourCC('I', '4', '2', '0')) return "rawvideo";
    return nullptr;
  }
  if (stream.IsAudio()) {
    if (code == 0x161) return "wmav2";
    if (code == 0x160) return "wmav1";
    if (code == 0x1) return "pcm_s16le";
  }
  return nullptr;
}

// Passes hr through, so a return statement can wrap it; success stays silent.
HRESULT WMWriter::Report(HRESULT hr) {
  if (FAILED(hr) && callback_) callback_->OnStatus(WMT_ERROR, hr);
  return hr;
}

HRESULT WMWriter::SetOutputFilename(const std::u16string& path) {
  if (impl_->writing) return NS_E_INVALID_REQUEST;
  if (path.empty()) return E_INVALIDARG;
  impl_->path = path;
  return S_OK;
}

HRESULT WMWriter::AddSink(IWMStreamSink* sink) {
  if (!sink) return E_POINTER;
  if (impl_->writing) return NS_E_INVALID_REQUEST;
  // A sink added twice gets each chunk twice, and RemoveSink takes out both entries.
  impl_->sinks.push_back(sink);
  return S_OK;
}

HRESULT WMWriter::RemoveSink(IWMStreamSink* sink) {
  if (impl_->writing) return NS_E_INVALID_REQUEST;
  std::erase(impl_->sinks, sink);
  return S_OK;
}

HRESULT WMWriter::SetProfile(std::shared_ptr<const WMProfile> profile) {
  if (impl_->writing) return NS_E_INVALID_REQUEST;
  if (!profile) return E_POINTER;
  // The inputs point into the old profile, so encoders and inputs go before it is released.
  impl_->Close();
  impl_->inputs.clear();
  impl_->profile = std::move(profile);
  for (const WMStreamConfig& s : impl_->profile->streams) {
    Impl::Input in;
    in.stream = &s;
    in.kind = s.IsVideo() ? Kind::kVideo : s.IsAudio() ? Kind::kAudio : Kind::kScript;
    impl_->inputs.push_back(std::move(in));
  }
  return S_OK;
}

uint32_t WMWriter::GetInputCount() const { return static_cast<uint32_t>(impl_->inputs.size()); }

HRESULT WMWriter::GetInputName(uint32_t input, std::u16string* name) const {
  if (!name) return E_POINTER;
  if (input >= impl_->inputs.size()) return NS_E_INVALID_STREAM;
  *name = impl_->inputs[input].stream->connectionName;
  return S_OK;
}

HRESULT WMWriter::SetInputProps(uint32_t input, const CMediaType& type) {
  if (input >= impl_->inputs.size()) return NS_E_INVALID_STREAM;
  Impl::Input& in = impl_->inputs[input];
  if (in.kind == Kind::kVideo) {
    if (type.majortype != MEDIATYPE_Video || type.formattype != FORMAT_VideoInfo ||
        type.FormatLength() < sizeof(VIDEOINFOHEADER))
      return NS_E_INVALID_INPUT_FORMAT;
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(type.Format());
    const int bpp = type.subtype == MEDIASUBTYPE_RGB24 ? 3 : type.subtype == MEDIASUBTYPE_RGB32 ? 4 : 0;
    const int w = v->bmiHeader.biWidth, h = std::abs(v->bmiHeader.biHeight);
    // The largest picture allowed is 8192 * 4 * 8192 = 268435456 bytes, which still fits a 32-bit
    // size.
    if (!bpp || v->bmiHeader.biBitCount != bpp * 8 || w < 16 || h < 16 || w > 8192 || h > 8192)
      return NS_E_INVALID_INPUT_FORMAT;
    in.inWidth = w;
    in.inHeight = h;
    in.inBytesPerPixel = bpp;
    in.bottomUp = v->bmiHeader.biHeight > 0;
  } else if (in.kind == Kind::kAudio) {
    if (type.majortype != MEDIATYPE_Audio || type.subtype != MEDIASUBTYPE_PCM ||
        type.formattype != FORMAT_WaveFormatEx || type.FormatLength() < sizeof(WAVEFORMATEX))
      return NS_E_INVALID_INPUT_FORMAT;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(type.Format());
    if ((w->wBitsPerSample != 16 && w->wBitsPerSample != 8) || w->nChannels < 1 || w->nChannels > 2 ||
        w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 96000)
      return NS_E_INVALID_INPUT_FORMAT;
    in.inRate = static_cast<int>(w->nSamplesPerSec);
    in.inChannels = w->nChannels;
    in.inBits = w->wBitsPerSample;
  }
  in.type = type;
  in.typeSet = true;
  return S_OK;
}

HRESULT WMWriter::SetNumPreprocessingPasses(uint32_t input, uint32_t passes) {
  if (input >= impl_->inputs.size()) return NS_E_INVALID_STREAM;
  if (passes > 1) return E_INVALIDARG;
  impl_->inputs[input].passes = passes;
  return S_OK;
}

HRESULT WMWriter::BeginWriting() {
  Impl& m = *impl_;
  if (m.writing) return NS_E_INVALID_REQUEST;
  if (!m.profile || (m.path.empty() && m.sinks.empty())) return NS_E_INVALID_REQUEST;
  // A path wins over sinks: with both set a file is written and the sinks get no chunks.
  m.live = m.path.empty();
  // Every codec must have its encoder before anything is written.
  for (const Impl::Input& in : m.inputs)
    if (in.kind != Kind::kScript && !EncoderName(*in.stream)) return Report(NS_E_NO_ENCODER);
  const std::string file = Utf16ToUtf8(m.path);
  // asf_stream puts the chunk headers that TakeBytes parses around the ASF data.
  if (avformat_alloc_output_context2(&m.fmt, nullptr, m.live ? "asf_stream" : "asf", m.live ? nullptr : file.c_str()) <
          0 ||
      !m.fmt)
    return E_OUTOFMEMORY;
  m.scripts.clear();
  m.writing = true;
  if (callback_) callback_->OnStatus(WMT_OPENED, S_OK);
  return S_OK;
}

HRESULT WMWriter::BeginPreprocessingPass(uint32_t input) {
  Impl& m = *impl_;
  if (!m.writing || m.headerWritten) return NS_E_INVALID_REQUEST;
  if (input >= m.inputs.size()) return NS_E_INVALID_STREAM;
  Impl::Input& in = m.inputs[input];
  if (in.passes == 0 || in.preprocessing) return NS_E_INVALID_REQUEST;
  in.preprocessing = true;
  in.stats.clear();
  in.lastPass1Pts = INT64_MIN;
  if (in.kind != Kind::kVideo) return S_OK;  // the audio encoder keeps no statistics
  if (!in.typeSet) return NS_E_INVALID_INPUT_FORMAT;
  const char* name = EncoderName(*in.stream);
  if (name && std::strcmp(name, "rawvideo") == 0) return S_OK;
  return Report(m.OpenVideo(in, true, &in.pass1));
}

HRESULT WMWriter::PreprocessSample(uint32_t input, int64_t time, const uint8_t* data, uint32_t size) {
  Impl& m = *impl_;
  if (input >= m.inputs.size()) return NS_E_INVALID_STREAM;
  Impl::Input& in = m.inputs[input];
  if (!in.preprocessing) return NS_E_INVALID_REQUEST;
  // Inputs without a first-pass encoder, audio and raw video among them, accept samples and ignore
  // them, so callers can treat them alike.
  if (!in.pass1 || !data) return S_OK;
  return Report(m.EncodeVideo(in, in.pass1.get(), time, data, size, false));
}

HRESULT WMWriter::EndPreprocessingPass(uint32_t input) {
  Impl& m = *impl_;
  if (input >= m.inputs.size()) return NS_E_INVALID_STREAM;
  Impl::Input& in = m.inputs[input];
  if (!in.preprocessing) return NS_E_INVALID_REQUEST;
  in.preprocessing = false;
  HRESULT hr = S_OK;
  if (in.pass1) {
    // A null frame tells the encoder that no more come; Drain then collects what it held back.
    if (avcodec_send_frame(in.pass1.get(), nullptr) >= 0) hr = m.Drain(in, in.pass1.get(), false);
    // The statistics' summary comes with the encoder's end.
    in.pass1.reset();
  }
  return Report(hr);
}

int WMWriter::ActivePreprocessingPasses() const {
  int n = 0;
  for (const Impl::Input& in : impl_->inputs) n += in.preprocessing ? 1 : 0;
  return n;
}

HRESULT WMWriter::WriteSample(uint32_t input, int64_t time, uint32_t, const uint8_t* data, uint32_t size) {
  Impl& m = *impl_;
  if (!m.writing) return NS_E_INVALID_REQUEST;
  if (input >= m.inputs.size()) return NS_E_INVALID_STREAM;
  if (!data && size) return E_POINTER;
  Impl::Input& in = m.inputs[input];
  // Scripts wait in memory until EndWriting and don't start the file.
  if (in.kind == Kind::kScript) {
    // "type" NUL "command", UTF-16.
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    AsfScriptCommand command = AsfScriptCommandFromSample(std::move(text), time);
    m.scripts.push_back(std::move(command));
    return S_OK;
  }
  HRESULT hr = m.Start();
  if (FAILED(hr)) return Report(hr);
  hr = in.kind == Kind::kVideo ? m.EncodeVideo(in, in.codec.get(), time, data, size, true)
                               : m.EncodeAudio(in, time, data, size);
  m.TakeBytes(false);
  return Report(hr);
}

HRESULT WMWriter::EndWriting() {
  Impl& m = *impl_;
  if (!m.writing) return NS_E_INVALID_REQUEST;
  HRESULT hr = S_OK;
  // Without a header there is nothing to flush, and ending succeeds with no file made.
  if (m.headerWritten) {
    for (Impl::Input& in : m.inputs) {
      if (!in.codec) continue;
      // Leftover samples must go in before the null frame, after which the encoder takes no more.
      if (in.kind == Kind::kAudio && SUCCEEDED(hr)) hr = m.SendAudioFrames(in, true);
      if (avcodec_send_frame(in.codec.get(), nullptr) >= 0) {
        const HRESULT drained = m.Drain(in, in.codec.get(), true);
        if (SUCCEEDED(hr)) hr = drained;
      }
    }
    if (av_write_trailer(m.fmt) < 0 && SUCCEEDED(hr)) hr = E_FAIL;
    m.TakeBytes(false);
  }
  const bool wrote = m.headerWritten && !m.live;
  // The file must be closed before it is renamed, and Close clears the flags that wrote was made
  // from.
  m.Close();
  if (wrote) {
    std::error_code ec;
    if (SUCCEEDED(hr)) {
      std::filesystem::rename(m.TempPath(), Utf16ToUtf8(m.path), ec);
      if (ec) hr = HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    if (FAILED(hr)) std::filesystem::remove(m.TempPath(), ec);
  }
  // The commands go into the file already at its target, so an error here leaves that file in
  // place. Live output discards them.
  if (SUCCEEDED(hr) && wrote && !m.scripts.empty()) {
    AsfHeaderEditor editor;
    hr = editor.Open(m.path);
    for (const AsfScriptCommand& c : m.scripts)
      if (SUCCEEDED(hr)) hr = editor.AddScript(c.type, c.command, c.time);
    if (SUCCEEDED(hr)) hr = editor.Flush();
  }
  m.scripts.clear();
  if (FAILED(hr)) Report(hr);
  // A failure is reported twice: as WMT_ERROR, then as the result of WMT_CLOSED.
  if (callback_) callback_->OnStatus(WMT_CLOSED, hr);
  return hr;
}

HRESULT WMWriter::AbandonWriting() {
  Impl& m = *impl_;
  if (!m.writing) return NS_E_INVALID_REQUEST;
  const bool wrote = m.headerWritten && !m.live;
  // Closes without a trailer or a status call; the file handle must be gone before the file is
  // removed.
  m.Close();
  m.scripts.clear();
  std::error_code ec;
  if (wrote) std::filesystem::remove(m.TempPath(), ec);
  return S_OK;
}
