// The decoder adapter: compressed video and audio in, decoded frames out
// (the video subtypes and PCM formats the engine takes). With the DV kind it
// decodes DV only and answers IIPDVDec for the decoding resolution.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/DecodeAheadQueue.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/Transform.h"
#include "platform/dshow/YuvPacking.h"

using dshow::ComPtr;

namespace {

// REFERENCE_TIME's unit of 100 ns. Packets carry sample times unchanged, so the decoder's
// timestamps come back in the same unit.
const AVRational kUnits{1, 10000000};
// Read when a codec is opened, so a change leaves open decoders as they are. 0 lets libavcodec
// choose the number of threads.
std::atomic<uint32_t> g_decoderThreads{0};

// The order is the order of preference in which GetMediaType offers them.
const GUID kVideoOutputs[] = {MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_UYVY,   MEDIASUBTYPE_YVYU,   MEDIASUBTYPE_RGB24,
                              MEDIASUBTYPE_RGB32, MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_I420,
                              MEDIASUBTYPE_YV12};

// Two threads work here. Receive decodes on the upstream thread; audio is resampled there and
// queued as finished samples, while video is queued as decoded pictures that the queue's thread
// converts in MakeVideoSample.
class CMediaDecoder final : public CTransformFilter, public IIPDVDec {
 public:
  enum Kind { kAny, kVideoOnly, kAudioOnly, kDV };

  CMediaDecoder(Kind kind, const std::u16string& name, REFCLSID clsid)
      : CTransformFilter(name, clsid), m_kind(kind), m_ahead(&m_output) {}
  // The queue's thread may still be converting a picture with m_sws, so it has to be stopped
  // before CloseCodec frees the scaler.
  ~CMediaDecoder() override {
    m_ahead.Stop();
    CloseCodec();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IIPDVDec && m_kind == kDV) return GetInterface(static_cast<IIPDVDec*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT get_IPDisplay(INT* resolution) override {
    if (!resolution) return E_POINTER;
    *resolution = m_dvResolution;
    return S_OK;
  }
  // The resolution decides the frame size agreed with the downstream filter, so it can't change
  // while the output is connected.
  HRESULT put_IPDisplay(INT resolution) override {
    if (resolution < DVRESOLUTION_FULL || resolution > DVRESOLUTION_DC) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (m_output.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_dvResolution = resolution;
    return S_OK;
  }

  // Tries the type on temporary parameters, so an open codec and m_par stay untouched. Whether a
  // decoder exists is found out only in OpenCodec, so a type accepted here can still fail there.
  HRESULT CheckInputType(const CMediaType* in) override {
    if (m_kind == kVideoOnly && in->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_kind == kAudioOnly && in->majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_kind == kDV && in->subtype != MEDIASUBTYPE_dvsd) return VFW_E_TYPE_NOT_ACCEPTED;
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par) return E_OUTOFMEMORY;
    const bool ok = CodecOfMediaType(in, par, nullptr);
    avcodec_parameters_free(&par);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // The input type opens the codec. The output type only records what the conversions have to
  // produce; the resampler is dropped because it was built for the former rate, channels and
  // sample size.
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    if (dir == PINDIR_INPUT) return OpenCodec(mt);
    if (mt->majortype == MEDIATYPE_Video) {
      VideoDimensions(mt, &m_outWidth, &m_outHeight, nullptr);
      m_outSubtype = mt->subtype;
      m_outTopDown = false;
      const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
      // A negative biHeight marks rows stored from the top down; without a bitmap header the flag
      // stays false.
      m_outTopDown = bmi && bmi->biHeight < 0;
    } else if (const WAVEFORMATEX* wf = WaveFormatOf(mt)) {
      m_outChannels = wf->nChannels;
      m_outRate = static_cast<int>(wf->nSamplesPerSec);
      m_outBits = wf->wBitsPerSample;
      ResetResampler();
    }
    return S_OK;
  }

  HRESULT BreakConnect(PIN_DIRECTION dir) override {
    if (dir == PINDIR_INPUT) CloseCodec();
    return S_OK;
  }

  // Each step above DVRESOLUTION_FULL halves both sides: 720 x 480 stays as it is at full and
  // becomes 360 x 240 one step further. Without an input both sides are 0.
  void OutputSize(LONG* w, LONG* h) {
    LONG width = m_par ? m_par->width : 0, height = m_par ? m_par->height : 0;
    if (m_kind == kDV) {
      const int shift = m_dvResolution - DVRESOLUTION_FULL;
      width >>= shift;
      height >>= shift;
    }
    *w = width;
    *h = height;
  }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (!m_par) return VFW_S_NO_MORE_ITEMS;
    if (m_par->codec_type == AVMEDIA_TYPE_AUDIO) {
      const int channels = m_par->ch_layout.nb_channels;
      // Audio offers a single type, 16-bit PCM at the source rate with at most two channels: a
      // 6-channel source is offered as stereo. CheckTransform accepts more than this when
      // downstream asks for it.
      if (position == 0) return MakePcmType(mt, static_cast<WORD>(channels <= 2 ? channels : 2), static_cast<DWORD>(m_par->sample_rate), 16) ? S_OK : E_OUTOFMEMORY;
      return VFW_S_NO_MORE_ITEMS;
    }
    std::vector<GUID> list;
    const GUID native = m_par->format >= 0 ? SubtypeOfPixelFormat(static_cast<AVPixelFormat>(m_par->format)) : GUID_NULL;
    // The decoder's own format first (the copy that costs least); the DV
    // decoder offers it last, after the formats the engine prefers.
    if (native != GUID_NULL && m_kind != kDV) list.push_back(native);
    // The search keeps a native format that is also in the table from being offered twice. For the
    // DV decoder such a format keeps its place in the table, and only one missing from the table
    // is appended below.
    for (const GUID& g : kVideoOutputs)
      if (std::find(list.begin(), list.end(), g) == list.end()) list.push_back(g);
    if (native != GUID_NULL && std::find(list.begin(), list.end(), native) == list.end()) list.push_back(native);
    if (position >= static_cast<int>(list.size())) return VFW_S_NO_MORE_ITEMS;
    LONG w, h;
    OutputSize(&w, &h);
    return MakeVideoType(mt, list[static_cast<size_t>(position)], w, h, m_frameTime) ? S_OK : VFW_S_NO_MORE_ITEMS;
  }

  // Audio may change rate and channel count within these limits, since the resampler adapts it.
  // Video may change only its pixel format: the size has to equal OutputSize exactly.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (!m_par) return VFW_E_NOT_CONNECTED;
    if (m_par->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (!IsPcmType(out)) return VFW_E_TYPE_NOT_ACCEPTED;
      const WAVEFORMATEX* wf = WaveFormatOf(out);
      if (wf->nChannels < 1 || wf->nChannels > 8 || wf->nSamplesPerSec < 4000 || wf->nSamplesPerSec > 192000)
        return VFW_E_TYPE_NOT_ACCEPTED;
      return S_OK;
    }
    if (out->majortype != MEDIATYPE_Video || PixelFormatOfSubtype(out->subtype) == AV_PIX_FMT_NONE)
      return VFW_E_TYPE_NOT_ACCEPTED;
    LONG w, h, ow, oh;
    OutputSize(&w, &h);
    if (!VideoDimensions(out, &ow, &oh, nullptr) || ow != w || oh != h) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  // Asks for 4 buffers of one frame each for video and 8 for audio. An audio buffer holds a
  // quarter of a second but at least 16384 bytes: 48 kHz 16-bit stereo gives 192000 / 4 = 48000.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    const CMediaType& mt = m_output.CurrentMediaType();
    ALLOCATOR_PROPERTIES want{4, 0, 16, 0};
    if (mt.majortype == MEDIATYPE_Video) {
      LONG w = 0, h = 0;
      VideoDimensions(&mt, &w, &h, nullptr);
      want.cbBuffer = FrameBytes(mt.subtype, w, h);
    } else if (const WAVEFORMATEX* wf = WaveFormatOf(&mt)) {
      want.cBuffers = 8;
      want.cbBuffer = static_cast<LONG>(wf->nAvgBytesPerSec / 4 > 16384 ? wf->nAvgBytesPerSec / 4 : 16384);
      // Rounds down to whole sample blocks, so no block is split between buffers: with 12-byte
      // blocks, 16384 becomes 16380.
      want.cbBuffer -= want.cbBuffer % (wf->nBlockAlign ? wf->nBlockAlign : 1);
    }
    if (want.cbBuffer <= 0) return E_FAIL;
    if (request->cBuffers > want.cBuffers) want.cBuffers = request->cBuffers;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than was asked; a smaller buffer could not hold a whole frame,
    // so the connection fails here and not while streaming.
    return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
  }

  // The codec stays open between runs, so frames left from the previous run are flushed, the
  // predicted times forgotten and the error event armed again before the queue starts.
  HRESULT StartStreaming() override {
    if (!m_ctx) return VFW_E_NOT_CONNECTED;
    avcodec_flush_buffers(m_ctx);
    ResetTiming();
    m_errorReported = false;
    m_ahead.Start(m_par && m_par->codec_type == AVMEDIA_TYPE_AUDIO ? "decoded audio" : "decoded video");
    return S_OK;
  }

  // The filters downstream stopped first, so the queue's thread is free to
  // leave: decommitting first frees it from a wait for a delivery buffer,
  // and stopping the queue frees a decoder waiting for room in it before
  // the base waits for the receive to end.
  HRESULT Stop() override {
    {
      CAutoLock lock(&m_csFilter);
      if (m_state != State_Stopped && m_output.IsConnected()) m_output.Inactive();
    }
    m_ahead.Stop();
    return CTransformFilter::Stop();
  }

  // Copies the compressed data into a packet, sends it and takes out the frames that are ready.
  // Bad data is reported but answered with S_OK, so one damaged packet doesn't end the stream.
  HRESULT Receive(IMediaSample* sample) override {
    if (!m_ctx) return VFW_E_NOT_CONNECTED;
    const AM_SAMPLE2_PROPERTIES& props = m_input.SampleProps();
    // The flag stays set until a picture or PCM buffer carries it downstream, so it survives empty
    // samples and packets that yield no frame.
    if (props.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY) m_discontinuity = true;
    if (props.lActual <= 0 || !props.pbBuffer) return S_OK;
    if (av_new_packet(m_packet, props.lActual) < 0) return E_OUTOFMEMORY;
    std::memcpy(m_packet->data, props.pbBuffer, static_cast<size_t>(props.lActual));
    // Without a valid time the packet keeps AV_NOPTS_VALUE, and the delivery methods fall back on
    // the time where the previous frame ended.
    if (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) {
      m_packet->pts = props.tStart;
      if (props.dwSampleFlags & AM_SAMPLE_STOPVALID) m_packet->duration = props.tStop - props.tStart;
    }
    if (props.dwSampleFlags & AM_SAMPLE_SPLICEPOINT) m_packet->flags |= AV_PKT_FLAG_KEY;
    int r = avcodec_send_packet(m_ctx, m_packet);
    av_packet_unref(m_packet);
    if (r < 0 && r != AVERROR(EAGAIN)) {
      ReportError();
      return S_OK;
    }
    return Drain();
  }

  // A null packet makes the decoder give out the frames it held back for reordering or threading.
  // The resampler's remainder has to come after them, and the end of stream after both. Once
  // drained, the codec takes no new packets until it is flushed.
  HRESULT EndOfStream() override {
    if (m_ctx) {
      avcodec_send_packet(m_ctx, nullptr);
      Drain();
      if (m_swr) FlushResampler();
      avcodec_flush_buffers(m_ctx);
    }
    if (!m_output.IsConnected()) return S_OK;
    return m_ahead.EndOfStream();
  }

  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    if (!m_output.IsConnected()) return S_OK;
    return m_ahead.NewSegment(start, stop, rate);
  }

  HRESULT BeginFlush() override {
    m_ahead.BeginFlush();
    return CTransformFilter::BeginFlush();
  }

  // Frames inside the codec and samples inside the resampler belong to the old position, so both
  // are thrown away under m_csReceive before the queue and the base leave the flush.
  // EnsureResampler builds a new resampler for the next frame.
  HRESULT EndFlush() override {
    {
      CAutoLock lock(&m_csReceive);
      if (m_ctx) avcodec_flush_buffers(m_ctx);
      ResetTiming();
      ResetResampler();
    }
    m_ahead.EndFlush();
    return CTransformFilter::EndFlush();
  }

 private:
  // Replaces the codec with one for `mt` and lets CodecOfMediaType fill in m_par and m_frameTime.
  // An early return leaves what was allocated so far; the next CloseCodec frees it.
  HRESULT OpenCodec(const CMediaType* mt) {
    CloseCodec();
    m_par = avcodec_parameters_alloc();
    if (!m_par || !CodecOfMediaType(mt, m_par, &m_frameTime)) return VFW_E_TYPE_NOT_ACCEPTED;
    const AVCodec* codec = avcodec_find_decoder(m_par->codec_id);
    if (!codec) return VFW_E_NO_DECOMPRESSOR;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(m_ctx, m_par) < 0) return VFW_E_TYPE_NOT_ACCEPTED;
    m_ctx->pkt_timebase = kUnits;
    m_ctx->thread_count = static_cast<int>(g_decoderThreads.load(std::memory_order_relaxed));
    // DV comes from camcorders as they play: frame threads would hold back
    // one frame per thread (half a second on a large machine), which a
    // renderer takes for late frames; slices use the threads without delay.
    if (m_par->codec_id == AV_CODEC_ID_DVVIDEO) m_ctx->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) return VFW_E_NO_DECOMPRESSOR;
    // Some decoders know their pixel format only once opened. It is copied into m_par because
    // GetMediaType reads the native format from there.
    if (m_par->codec_type == AVMEDIA_TYPE_VIDEO && m_par->format < 0 && m_ctx->pix_fmt != AV_PIX_FMT_NONE)
      m_par->format = m_ctx->pix_fmt;
    // Falls back on the codec's frame rate when the media type gave no frame time: 30000/1001
    // frames per second become 333667 units.
    if (m_par->codec_type == AVMEDIA_TYPE_VIDEO && m_frameTime <= 0 && m_ctx->framerate.num > 0)
      m_frameTime = av_rescale(10000000, m_ctx->framerate.den, m_ctx->framerate.num);
    return S_OK;
  }

  // Can be called at any stage of opening, since the library's free functions accept null. They
  // also clear the pointer they are given, except sws_freeContext, which takes it by value; so
  // m_sws is cleared by hand.
  void CloseCodec() {
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_parameters_free(&m_par);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    swr_free(&m_swr);
  }

  // AV_NOPTS_VALUE means that no time is predicted yet: a first frame without a timestamp then
  // starts at 0. The next output is marked as a discontinuity.
  void ResetTiming() {
    m_nextVideo = AV_NOPTS_VALUE;
    m_nextAudio = AV_NOPTS_VALUE;
    m_discontinuity = true;
  }

  void ResetResampler() {
    swr_free(&m_swr);
    m_swrFormat = -1;
  }

  // The decoding thread and the queue's.
  void ReportError() {
    // The atomic exchange lets just one of the two threads send the event, once per run, however
    // many frames fail.
    if (!m_errorReported.exchange(true)) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, VFW_E_INVALID_FILE_FORMAT, 0);
  }

  // Takes frames until the decoder wants more input (EAGAIN) or is fully drained (EOF). A decoding
  // error also ends the loop with S_OK; only a failed delivery is passed upstream.
  HRESULT Drain() {
    for (;;) {
      const int r = avcodec_receive_frame(m_ctx, m_frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) {
        ReportError();
        return S_OK;
      }
      HRESULT hr = m_par->codec_type == AVMEDIA_TYPE_VIDEO ? DeliverVideo(m_frame) : DeliverAudio(m_frame);
      av_frame_unref(m_frame);
      if (FAILED(hr)) return hr;
    }
  }

  // Works out the times and queues the picture. m_nextVideo advances before the early returns, so
  // dropped frames still count towards the time of a later frame without a timestamp.
  HRESULT DeliverVideo(AVFrame* frame) {
    int64_t start = frame->best_effort_timestamp;
    if (start == AV_NOPTS_VALUE) start = m_nextVideo == AV_NOPTS_VALUE ? 0 : m_nextVideo;
    int64_t duration = m_frameTime > 0 ? m_frameTime : (frame->pkt_duration > 0 ? frame->pkt_duration : 0);
    const int64_t stop = start + duration;
    m_nextVideo = stop;
    // Frames that end before the segment start were decoded only to reach it.
    if (duration > 0 && stop <= 0) return S_OK;
    if (duration == 0 && start < 0) return S_OK;
    // The picture waits in the queue as the decoder left it; the queue's
    // thread converts it into the output sample when downstream is ready.
    std::shared_ptr<AVFrame> picture(av_frame_clone(frame), [](AVFrame* f) { av_frame_free(&f); });
    if (!picture) return E_OUTOFMEMORY;
    // The flag is taken here, on the decoding thread, and travels with the picture as a copied
    // value, so the queue's thread never touches the member.
    const bool discontinuity = m_discontinuity;
    m_discontinuity = false;
    return m_ahead.ReceiveLater([this, picture, start, stop, discontinuity](ComPtr<IMediaSample>* made) {
      return MakeVideoSample(picture.get(), start, stop, discontinuity, made);
    });
  }

  // The queue's thread: the picture converted into a delivery buffer.
  HRESULT MakeVideoSample(AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity,
                          ComPtr<IMediaSample>* made) {
    ComPtr<IMediaSample> out;
    HRESULT hr = m_output.GetDeliveryBuffer(out.Out(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    const LONG size = FrameBytes(m_outSubtype, m_outWidth, m_outHeight);
    // Checked before converting, because Convert writes a whole frame without knowing how large
    // the buffer is.
    if (size <= 0 || size > out->GetSize()) return E_FAIL;
    // A picture that can't be converted is given up: *made stays unset and the result is S_OK, so
    // the failure doesn't count as a delivery error.
    if (!Convert(frame, data)) {
      ReportError();
      return S_OK;
    }
    out->SetActualDataLength(size);
    REFERENCE_TIME s = start, e = stop;
    out->SetTime(&s, &e);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    *made = std::move(out);
    return S_OK;
  }

  // Tries the cheapest way first: a plane copy when format, size and range already match, then the
  // local YUY2 packing, and swscale for the rest, including frames whose size differs from the
  // connected type.
  bool Convert(AVFrame* frame, BYTE* dst) {
    const AVPixelFormat target = PixelFormatOfSubtype(m_outSubtype);
    const AVPixelFormat source = static_cast<AVPixelFormat>(frame->format);
    uint8_t* planes[4];
    int strides[4];
    if (!FramePlanes(m_outSubtype, m_outWidth, m_outHeight, m_outTopDown, dst, planes, strides)) return false;
    // YUV subtypes carry limited-range samples; JPEG-style frames are full
    // range, told by the pixel format or by the frame's colour range.
    const AVPixelFormat plain = PlainPixelFormat(source);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(plain);
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
    const int fullRange = yuv && (plain != source || frame->color_range == AVCOL_RANGE_JPEG) ? 1 : 0;
    // A full-range frame is never copied, even in the target format, because its values have to be
    // compressed: luma 255 becomes 235, and 0 becomes 16.
    const bool same = plain == target && !fullRange && frame->width == m_outWidth && frame->height == m_outHeight;
    if (same) {
      av_image_copy(planes, strides, const_cast<const uint8_t**>(frame->data), frame->linesize, target, m_outWidth,
                    m_outHeight);
      return true;
    }
    // 4:2:0 to YUY2 of the same even size: packed here, as swscale would
    // place the chroma.
    if (plain == AV_PIX_FMT_YUV420P && target == AV_PIX_FMT_YUYV422 && !fullRange && frame->width == m_outWidth &&
        frame->height == m_outHeight && (m_outWidth & 1) == 0 && (m_outHeight & 1) == 0 &&
        m_outHeight >= 16) {
      const Yuv420Planes src{{frame->data[0], frame->data[1], frame->data[2]},
                             {frame->linesize[0], frame->linesize[1], frame->linesize[2]}};
      PackYuy2Frame(src, planes[0], strides[0], m_outWidth, m_outHeight);
      return true;
    }
    // The range goes in before the context is set up: a conversion between
    // equal formats is otherwise chosen as a plain copy.
    const SwsKey key{frame->width, frame->height, plain, m_outWidth, m_outHeight, target, fullRange};
    // Building a context is costly, so it is kept while the key matches. A stream that changes its
    // frame size or range midway gets a new one.
    if (!m_sws || !(m_swsKey == key)) {
      sws_freeContext(m_sws);
      m_sws = sws_alloc_context();
      if (!m_sws) return false;
      av_opt_set_int(m_sws, "srcw", key.width, 0);
      av_opt_set_int(m_sws, "srch", key.height, 0);
      av_opt_set_pixel_fmt(m_sws, "src_format", plain, 0);
      av_opt_set_int(m_sws, "dstw", key.outWidth, 0);
      av_opt_set_int(m_sws, "dsth", key.outHeight, 0);
      av_opt_set_pixel_fmt(m_sws, "dst_format", target, 0);
      av_opt_set_int(m_sws, "sws_flags", SWS_BILINEAR, 0);
      av_opt_set_int(m_sws, "src_range", fullRange, 0);
      av_opt_set_int(m_sws, "dst_range", 0, 0);
      if (sws_init_context(m_sws, nullptr, nullptr) < 0) {
        sws_freeContext(m_sws);
        m_sws = nullptr;
        return false;
      }
      // Stored only after a successful setup. After a failure m_sws is null, so the next picture
      // tries again whatever the old key says.
      m_swsKey = key;
    }
    return sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, planes, strides) > 0;
  }

  // Keeps the resampler while the decoded format, rate and channel count stay the same. Changes on
  // the output side need no test here, because SetMediaType resets the resampler.
  bool EnsureResampler(const AVFrame* frame) {
    if (m_swr && m_swrFormat == frame->format && m_swrRate == frame->sample_rate &&
        m_swrChannels == frame->ch_layout.nb_channels)
      return true;
    swr_free(&m_swr);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, m_outChannels);
    const AVSampleFormat outFormat = m_outBits == 8 ? AV_SAMPLE_FMT_U8 : m_outBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    AVChannelLayout inLayout;
    // Some sources give only a channel count; the default layout for that count stands in, such as
    // stereo for 2.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
    else av_channel_layout_copy(&inLayout, &frame->ch_layout);
    const int r = swr_alloc_set_opts2(&m_swr, &outLayout, outFormat, m_outRate, &inLayout,
                                      static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (r < 0 || swr_init(m_swr) < 0) {
      // Leaves m_swr null, so DeliverAudio skips this frame and the next one tries again.
      swr_free(&m_swr);
      return false;
    }
    m_swrFormat = frame->format;
    m_swrRate = frame->sample_rate;
    m_swrChannels = frame->ch_layout.nb_channels;
    return true;
  }

  // A timestamp is read only at the start and after a discontinuity. Otherwise time advances by
  // the samples delivered, so small timestamp errors make no gaps or overlaps.
  HRESULT DeliverAudio(AVFrame* frame) {
    if (frame->nb_samples <= 0 || !EnsureResampler(frame)) return S_OK;
    if (m_nextAudio == AV_NOPTS_VALUE || m_discontinuity) {
      int64_t start = frame->best_effort_timestamp;
      m_nextAudio = start == AV_NOPTS_VALUE ? (m_nextAudio == AV_NOPTS_VALUE ? 0 : m_nextAudio) : start;
    }
    // An upper bound that includes samples the resampler still holds from earlier frames;
    // swr_convert returns the real count, which can be 0.
    const int capacity = swr_get_out_samples(m_swr, frame->nb_samples);
    if (capacity <= 0) return S_OK;
    const int block = m_outChannels * m_outBits / 8;
    m_pcm.resize(static_cast<size_t>(capacity) * static_cast<size_t>(block));
    uint8_t* out[1] = {m_pcm.data()};
    const int got = swr_convert(m_swr, out, capacity, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) return S_OK;
    return DeliverPcm(m_pcm.data(), got);
  }

  // A null input asks the resampler for the samples it still holds after the last frame.
  void FlushResampler() {
    const int capacity = swr_get_out_samples(m_swr, 0);
    if (capacity <= 0) return;
    const int block = m_outChannels * m_outBits / 8;
    m_pcm.resize(static_cast<size_t>(capacity) * static_cast<size_t>(block));
    uint8_t* out[1] = {m_pcm.data()};
    const int got = swr_convert(m_swr, out, capacity, nullptr, 0);
    if (got > 0) DeliverPcm(m_pcm.data(), got);
  }

  // Splits the PCM over as many delivery buffers as it needs and moves m_nextAudio to the end of
  // the last one.
  HRESULT DeliverPcm(const uint8_t* data, int samples) {
    const int block = m_outChannels * m_outBits / 8;
    int64_t start = m_nextAudio;
    // Samples before the segment start are cut off.
    if (start < 0) {
      // At 48 kHz a start of -100000 (10 ms early) skips 480 samples: of 1024, the last 544 are
      // delivered from time 0. A block of only 400 is dropped whole, and the next starts at
      // -16667.
      const int64_t skip = av_rescale(-start, m_outRate, 10000000);
      if (skip >= samples) {
        m_nextAudio = start + av_rescale(samples, 10000000, m_outRate);
        return S_OK;
      }
      data += skip * block;
      samples -= static_cast<int>(skip);
      start = 0;
    }
    int64_t done = 0;
    while (samples > 0) {
      ComPtr<IMediaSample> out;
      HRESULT hr = m_output.GetDeliveryBuffer(out.Out(), nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      const int fit = out->GetSize() / block;
      const int n = samples < fit ? samples : fit;
      // A buffer too small for one block would otherwise keep the loop running forever.
      if (n <= 0) return E_FAIL;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      std::memcpy(dst, data, static_cast<size_t>(n) * block);
      out->SetActualDataLength(n * block);
      // Both times are computed from the running total, not by adding up rounded durations, so
      // neighbouring buffers share their boundary and rounding errors don't pile up.
      REFERENCE_TIME s = start + av_rescale(done, 10000000, m_outRate);
      REFERENCE_TIME e = start + av_rescale(done + n, 10000000, m_outRate);
      out->SetTime(&s, &e);
      out->SetSyncPoint(TRUE);
      out->SetDiscontinuity(m_discontinuity);
      // Only the first buffer after a break carries the mark.
      m_discontinuity = false;
      hr = m_ahead.Receive(out.Get());
      // Any result but S_OK stops the delivery, success codes such as S_FALSE included;
      // m_nextAudio then stays where it was.
      if (hr != S_OK) return hr;
      data += static_cast<size_t>(n) * block;
      samples -= n;
      done += n;
    }
    m_nextAudio = start + av_rescale(done, 10000000, m_outRate);
    return S_OK;
  }

  Kind m_kind;
  INT m_dvResolution = DVRESOLUTION_FULL;
  AVCodecParameters* m_par = nullptr;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  // Everything a scaler context depends on that can change between pictures.
  struct SwsKey {
    int width, height;
    AVPixelFormat format;
    LONG outWidth, outHeight;
    AVPixelFormat outFormat;
    int fullRange;
    bool operator==(const SwsKey&) const = default;
  };
  SwsContext* m_sws = nullptr;
  SwsKey m_swsKey{};
  SwrContext* m_swr = nullptr;
  int m_swrFormat = -1, m_swrRate = 0, m_swrChannels = 0;
  // In 100 ns units; 0 while the frame rate is unknown.
  REFERENCE_TIME m_frameTime = 0;
  GUID m_outSubtype = GUID_NULL;
  LONG m_outWidth = 0, m_outHeight = 0;
  bool m_outTopDown = false;
  int m_outChannels = 2, m_outRate = 48000, m_outBits = 16;
  int64_t m_nextVideo = AV_NOPTS_VALUE;
  int64_t m_nextAudio = AV_NOPTS_VALUE;
  bool m_discontinuity = true;
  std::atomic<bool> m_errorReported{false};
  std::vector<uint8_t> m_pcm;
  // Decoded samples wait here while downstream waits for their time.
  CDecodeAheadQueue m_ahead;
};

}  // namespace

// Caps the count at 64, so a request for 200 gives 64. It applies to codecs opened afterwards.
void SetDecoderThreads(uint32_t count) { g_decoderThreads.store(std::min<uint32_t>(count, 64)); }

HRESULT CreateMediaDecoder(IUnknown** object) {
  return NewFilter<CMediaDecoder>(object, CMediaDecoder::kAny, u"Media Decoder", CLSID_MediaDecoder);
}
HRESULT CreateMpegVideoDecoder(IUnknown** object) {
  return NewFilter<CMediaDecoder>(object, CMediaDecoder::kVideoOnly, u"MPEG Video Decoder", CLSID_CMpegVideoCodec);
}
HRESULT CreateMpegAudioDecoder(IUnknown** object) {
  return NewFilter<CMediaDecoder>(object, CMediaDecoder::kAudioOnly, u"MPEG Audio Decoder", CLSID_CMpegAudioCodec);
}
HRESULT CreateDVVideoDecoder(IUnknown** object) {
  return NewFilter<CMediaDecoder>(object, CMediaDecoder::kDV, u"DV Video Decoder", CLSID_DVVideoCodec);
}

// The same test as the general decoder's CheckInputType, without creating a filter; it doesn't
// check that a decoder for the codec is available.
bool AcceptsCompressedMedia(const AM_MEDIA_TYPE* mt) {
  // PCM too: the decoder converts it to the rate and channels asked for.
  if (mt->majortype != MEDIATYPE_Audio && mt->majortype != MEDIATYPE_Video) return false;
  AVCodecParameters* par = avcodec_parameters_alloc();
  if (!par) return false;
  const bool ok = CodecOfMediaType(mt, par, nullptr);
  avcodec_parameters_free(&par);
  return ok;
}
