// DV: the video encoder (uncompressed video to "dvsd"), the multiplexer
// (DV video and PCM to interleaved "iavs" frames), the splitter (back to DV
// video and PCM) and a source that plays a raw .dv file as an interleaved
// stream. Frames are 720 x 480 at 29.97 Hz or 720 x 576 at 25 Hz.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MuxFilter.h"
#include "platform/dshow/SampleEncoding.h"
#include "platform/dshow/SourceStream.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/Transform.h"

using dshow::ComPtr;

namespace {

// Both systems have 720 pixels per line and differ in lines, frame size and rate. A DV frame is
// built from sequences of 12000 bytes: 10 of them for NTSC (120000) and 12 for PAL (144000).
constexpr LONG kDvWidth = 720;
constexpr LONG kNtscFrame = 120000;
constexpr LONG kPalFrame = 144000;
// 1001 / 30000 s is 333666.67 units, rounded up here; the PAL value is exact.
constexpr REFERENCE_TIME kNtscTime = 333667;
constexpr REFERENCE_TIME kPalTime = 400000;

// The frame time decides when it is known, and the height is the fallback. The limit of 380000
// units lies between the two systems: 333667 gives NTSC and 400000 gives PAL. With a time of 0,
// 576 lines give PAL and 480 give NTSC.
bool IsPal(REFERENCE_TIME frameTime, LONG height) {
  return frameTime > 0 ? frameTime >= 380000 : height > 480;
}

// A DV video type ("dvsd", VIDEOINFOHEADER) of one system.
void MakeDvVideoType(CMediaType* mt, bool pal) {
  *mt = CMediaType(MEDIATYPE_Video);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // On a failed allocation the type keeps its major type but gets no subtype or format, so a check
  // for "dvsd" refuses it.
  if (!vih) return;
  vih->AvgTimePerFrame = pal ? kPalTime : kNtscTime;
  // The nominal rate of the video alone. A whole frame also carries sound and auxiliary data: PAL
  // moves 144000 * 8 * 25 = 28800000 bits per second.
  vih->dwBitRate = 25000000;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = kDvWidth;
  vih->bmiHeader.biHeight = pal ? 576 : 480;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = DShowFourCC('d', 'v', 's', 'd');
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(pal ? kPalFrame : kNtscFrame);
  mt->subtype = MEDIASUBTYPE_dvsd;
  mt->formattype = FORMAT_VideoInfo;
  // DV frames of one system all have the same size, so the samples are declared as fixed-size.
  mt->SetSampleSize(pal ? kPalFrame : kNtscFrame);
  // Each DV frame is coded on its own, with no reference to its neighbours. This is also why the
  // filters here mark their output samples as sync points.
  mt->bTemporalCompression = FALSE;
}

// An interleaved DV type ("iavs", "dvsd", DVINFO).
void MakeInterleavedType(CMediaType* mt, bool pal) {
  *mt = CMediaType(MEDIATYPE_Interleaved);
  auto* info = reinterpret_cast<DVINFO*>(mt->AllocFormatBuffer(sizeof(DVINFO)));
  // As in MakeDvVideoType, a failed allocation leaves a type without a subtype.
  if (!info) return;
  // The video auxiliary source pack marks the system: 50 Hz in bit 5 of
  // its fourth byte.
  info->dwDVVAuxSrc = pal ? 0x00200000u << 8 : 0;
  mt->subtype = MEDIASUBTYPE_dvsd;
  mt->formattype = FORMAT_DvInfo;
  mt->SetSampleSize(pal ? kPalFrame : kNtscFrame);
}

// Reads back the mark that MakeInterleavedType sets, so the two must use the same bit. A type
// without a complete DVINFO block is judged by its sample size: 144000 means PAL, and any other
// value, 0 included, means NTSC.
bool InterleavedIsPal(const AM_MEDIA_TYPE* mt) {
  if (mt->formattype == FORMAT_DvInfo && mt->cbFormat >= sizeof(DVINFO))
    return (reinterpret_cast<const DVINFO*>(mt->pbFormat)->dwDVVAuxSrc & (0x00200000u << 8)) != 0;
  return mt->lSampleSize == static_cast<ULONG>(kPalFrame);
}

// ------------------------------------------------------------ encoder --

class CDVVideoEncoder final : public CTransformFilter, public IDVEnc {
 public:
  // The input type fixes the system and the source layout in SetMediaType, StartStreaming opens
  // the libavcodec encoder for them, and Transform turns each picture into one DV frame. The codec
  // objects exist between StartStreaming and StopStreaming; the format choices outlive them.
  CDVVideoEncoder() : CTransformFilter(u"DV Video Encoder", CLSID_DVVideoEnc) {}
  ~CDVVideoEncoder() override { Close(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IDVEnc) return GetInterface(static_cast<IDVEnc*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
  }

  // IDVEnc: a named system replaces the one the input's rate gives; only
  // "dvsd" frames are written (the resolution is kept for the caller).
  HRESULT get_IFormatResolution(INT* videoFormat, INT* dvFormat, INT* resolution, BYTE, DVINFO*) override {
    // All three result pointers are required. The last two parameters are ignored, and the DVINFO
    // block is left as it was.
    if (!videoFormat || !dvFormat || !resolution) return E_POINTER;
    *videoFormat = m_pal ? DVENCODERVIDEOFORMAT_PAL : DVENCODERVIDEOFORMAT_NTSC;
    *dvFormat = DVENCODERFORMAT_DVSD;
    *resolution = m_resolution;
    return S_OK;
  }
  HRESULT put_IFormatResolution(INT videoFormat, INT dvFormat, INT resolution, BYTE, DVINFO*) override {
    // The resolution is tested as a range, which relies on the DVENCODERRESOLUTION constants being
    // consecutive from 720x480 to 88x60.
    if ((videoFormat != DVENCODERVIDEOFORMAT_NTSC && videoFormat != DVENCODERVIDEOFORMAT_PAL) ||
        dvFormat != DVENCODERFORMAT_DVSD || resolution < DVENCODERRESOLUTION_720x480 ||
        resolution > DVENCODERRESOLUTION_88x60)
      return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // The type offered on the output is built from m_pal, so a change after that pin is connected
    // would contradict the type already agreed on.
    if (m_output.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    // A non-zero m_forced also outlasts later input connections: SetMediaType then ignores the
    // rate of the input.
    m_forced = videoFormat;
    m_pal = videoFormat == DVENCODERVIDEOFORMAT_PAL;
    m_resolution = resolution;
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType* in) override { return AcceptsDecodedVideo(in) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    return out->majortype == MEDIATYPE_Video && out->subtype == MEDIASUBTYPE_dvsd ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type that follows m_pal, the value settled by SetMediaType for the input or by
  // put_IFormatResolution.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    MakeDvVideoType(mt, m_pal);
    return S_OK;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    if (dir == PINDIR_INPUT) {
      REFERENCE_TIME t = 0;
      VideoDimensions(mt, &m_inWidth, &m_inHeight, &t);
      // Must come after VideoDimensions, which fills the frame time and height that IsPal looks
      // at. Without a forced system, an input with 400000 units per frame selects PAL.
      m_pal = m_forced ? m_forced == DVENCODERVIDEOFORMAT_PAL : IsPal(t, m_inHeight);
      m_inSubtype = mt->subtype;
      const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
      // A negative biHeight means the first row in memory is the top one. A type without a bitmap
      // header is treated as bottom-up.
      m_inTopDown = bmi && bmi->biHeight < 0;
    }
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // Sized for a PAL frame whatever the system is; an NTSC frame fits in the same buffer.
    ALLOCATOR_PROPERTIES want{4, kPalFrame, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT StartStreaming() override {
    // Releases what an earlier start may have left, so a failure further down can simply return:
    // the next start, the stop or the destructor frees the partly built set.
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return VFW_E_NO_DECOMPRESSOR;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) return E_OUTOFMEMORY;
    m_ctx->width = kDvWidth;
    m_ctx->height = m_pal ? 576 : 480;
    // The DV encoder takes its profile from the picture size and pixel format together: 576 lines
    // go with 4:2:0 and 480 lines with 4:1:1. Any other pairing makes avcodec_open2 fail.
    m_ctx->pix_fmt = m_pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    m_ctx->time_base = m_pal ? AVRational{1, 25} : AVRational{1001, 30000};
    // Both ratios give a 4:3 picture: 720 * 16 / 15 = 768 by 576 for PAL, and 720 * 8 / 9 = 640 by
    // 480 for NTSC.
    m_ctx->sample_aspect_ratio = m_pal ? AVRational{16, 15} : AVRational{8, 9};
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) return VFW_E_NO_DECOMPRESSOR;
    // Size and format have to be set before av_frame_get_buffer, which computes the plane sizes
    // from them.
    m_frame->width = m_ctx->width;
    m_frame->height = m_ctx->height;
    m_frame->format = m_ctx->pix_fmt;
    if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    if (!m_ctx) return VFW_E_WRONG_STATE;
    const HRESULT hr = EncodeVideoSample({m_inSubtype, m_inWidth, m_inHeight, m_inTopDown}, in, &m_sws, SWS_BILINEAR,
                                         m_ctx, m_frame, m_pts++, m_packet, out);
    // E_FAIL is passed on as an error. Any other result that is not S_OK becomes S_FALSE, the
    // base-class convention for a sample that produces no output.
    if (hr != S_OK) return hr == E_FAIL ? E_FAIL : S_FALSE;
    out->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  // Runs from the destructor, the start and the stop, also when nothing is open. The av free
  // functions accept null and clear the pointer they are given; sws_freeContext does not clear it,
  // so m_sws is reset by hand, or Transform would hand on a freed scaler.
  void Close() {
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_pts = 0;
  }

  bool m_pal = false;
  // 0 means no system was named and the input decides; otherwise it is a DVENCODERVIDEOFORMAT
  // value.
  INT m_forced = 0;
  INT m_resolution = DVENCODERRESOLUTION_720x480;
  LONG m_inWidth = 0, m_inHeight = 0;
  bool m_inTopDown = false;
  GUID m_inSubtype = GUID_NULL;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
  // Frame number given to the encoder, counted in units of its time base. It advances for each
  // picture passed in, including one that yields no output.
  int64_t m_pts = 0;
};

// ---------------------------------------------------------------- mux --

class CDVMux;

// One class serves both inputs, and m_video selects the behaviour. The constructor and
// CheckMediaType are defined after CDVMux because they need its complete type.
class CDVMuxInput final : public CMuxInputPin {
 public:
  CDVMuxInput(CDVMux* mux, CCritSec* lock, const std::u16string& name, bool video);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  // The audio pin proposes the one format DV carries here.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // The video pin proposes nothing and relies on the upstream filter's types. The audio pin
    // proposes 48 kHz, although AudioAccepted also takes 44.1 and 32 kHz.
    if (position > 0 || m_video) return VFW_S_NO_MORE_ITEMS;
    return MakePcmType(mt, 2, 48000, 16) ? S_OK : E_OUTOFMEMORY;
  }
  CDVMux* m_dv;
  bool m_video;
};

class CDVMuxOutput final : public CBaseOutputPin {
 public:
  CDVMuxOutput(CBaseFilter* filter, CCritSec* lock, CDVMuxInput* video)
      : CBaseOutputPin(filter, lock, u"Output"), m_videoIn(video) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // The output type depends on the system of the connected video input, so nothing is offered
    // before that pin is connected. Connect the inputs first.
    if (position > 0 || !m_videoIn->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    LONG w, h;
    REFERENCE_TIME t;
    VideoDimensions(&m_videoIn->CurrentMediaType(), &w, &h, &t);
    MakeInterleavedType(mt, IsPal(t, h));
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{4, kPalFrame, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  // Points to the mux's own video pin, which lives as long as this one; no reference is held.
  CDVMuxInput* m_videoIn;
};

class CDVMux final : public CMuxFilter {
 public:
  // Samples from both inputs go through WriteSample into a libavformat "dv" muxer, whose bytes
  // Collect gathers in m_bytes. DeliverFrames cuts them into whole frames and sends them out.
  // Video waits in m_pendingVideo until enough sound is there.
  CDVMux()
      : CMuxFilter(u"DV Muxer", CLSID_DVMux),
        m_video(this, &m_lock, u"Video", true),
        m_audio(this, &m_lock, u"Audio", false),
        m_output(this, &m_lock, &m_video) {}
  ~CDVMux() override { Close(); }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int index) override {
    switch (index) {
      case 0: return &m_video;
      case 1: return &m_audio;
      case 2: return &m_output;
      default: return nullptr;
    }
  }
  HRESULT OpenOutput() override { return Open(); }
  void StopOutput() override { Close(); }

  // Both inputs end up here. Video is queued with its times; sound is written at once, resampled
  // first if needed. Either one may complete a frame, so each call ends by trying the queue and
  // then the output.
  HRESULT WriteSample(CMuxInputPin* input, IMediaSample* sample) override {
    auto* pin = static_cast<CDVMuxInput*>(input);
    if (!m_ctx) return VFW_E_WRONG_STATE;
    const LONG length = sample->GetActualDataLength();
    AVPacket* packet = nullptr;
    HRESULT hr = PacketOfSample(sample, &packet);
    // A success code other than S_OK means there is no packet to write, and the sample is passed
    // over without an error.
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    if (pin->m_video) {
      packet->stream_index = 0;
      // Timestamps are frame numbers, because the stream's time base is one frame: the third
      // picture gets 2.
      packet->pts = packet->dts = m_videoQueued++;
      REFERENCE_TIME start = 0, stop = 0;
      // A picture without times follows directly on the one before it; the first one after an open
      // starts at 0.
      if (FAILED(sample->GetTime(&start, &stop))) {
        start = m_nextTime;
        stop = start + m_frameTime;
      }
      m_times.push_back({start, stop});
      m_nextTime = stop;
      m_pendingVideo.push_back(packet);
    } else {
      if (m_swr) {
        AVPacket* resampled = av_packet_alloc();
        // An upper bound on the output, including samples still held by the resampler. One stereo
        // 16-bit sample takes 4 bytes, hence length / 4 here and room * 4 for the buffer.
        const int room = swr_get_out_samples(m_swr, length / 4);
        if (!resampled || room < 0 || av_new_packet(resampled, room * 4) < 0) {
          av_packet_free(&resampled);
          av_packet_free(&packet);
          return E_OUTOFMEMORY;
        }
        uint8_t* out[1] = {resampled->data};
        const uint8_t* in[1] = {packet->data};
        const int made = swr_convert(m_swr, out, room, in, length / 4);
        // The input may be freed only after swr_convert, because in[0] points into its data.
        av_packet_free(&packet);
        // 0 is not an error: the resampler has kept the input for its filter and gives it out with
        // later calls.
        if (made <= 0) {
          av_packet_free(&resampled);
          return made < 0 ? E_FAIL : DeliverFrames();
        }
        // Cuts the packet from the upper bound to the samples really made, since its size is what
        // the sample count below is based on.
        av_shrink_packet(resampled, made * 4);
        packet = resampled;
      }
      packet->stream_index = 1;
      // The audio time base is 1/48000 s, so the timestamp is the number of samples written so
      // far, including any silence from PadAudio.
      packet->pts = packet->dts = m_audioSamples;
      m_audioSamples += packet->size / 4;
      // A frame the muxer cannot fill with sound is dropped by it.
      av_write_frame(m_ctx, packet);
      // av_write_frame does not take over the packet, so it is freed here whether or not the write
      // succeeded.
      av_packet_free(&packet);
    }
    WritePendingVideo(false);
    return DeliverFrames();
  }

  // A frame is written once the sound it carries has arrived: the muxer
  // takes video and audio in that order, and the pins run on their own
  // threads.
  void WritePendingVideo(bool all) {
    // Waiting makes sense only while more sound can come. Without an audio pin, after its end, or
    // on the final call, queued pictures go out at once.
    const bool waitForAudio = m_audio.IsConnected() && !m_audio.m_ended && !all;
    while (!m_pendingVideo.empty()) {
      // Asks for sound about two frames ahead of the picture. For NTSC, m_samplesPerFrame is 1603,
      // so the first picture needs 2 * 1603 + 1 = 3207 samples; for PAL it is 1921 and the first
      // picture needs 3843.
      const int64_t needed = (m_videoWritten + 2) * m_samplesPerFrame + 1;
      if (waitForAudio && m_audioSamples < needed) break;
      // Sound that ended before the picture is completed with silence: the
      // muxer would drop the last frames otherwise.
      if (m_audio.IsConnected() && m_audioSamples < needed) PadAudio(needed - m_audioSamples);
      AVPacket* packet = m_pendingVideo.front();
      m_pendingVideo.pop_front();
      if (av_write_frame(m_ctx, packet) >= 0) ++m_videoWritten;
      else if (!m_times.empty()) m_times.pop_back();
      av_packet_free(&packet);
    }
  }

  // Continues the sound at m_audioSamples, so the timestamps have no gap. Zero bytes are silence
  // in signed 16-bit PCM. If the allocation fails, nothing is written and the count stays as it
  // was.
  void PadAudio(int64_t samples) {
    AVPacket* silence = av_packet_alloc();
    if (silence && av_new_packet(silence, static_cast<int>(samples * 4)) >= 0) {
      std::memset(silence->data, 0, static_cast<size_t>(silence->size));
      silence->stream_index = 1;
      silence->pts = silence->dts = m_audioSamples;
      m_audioSamples += samples;
      av_write_frame(m_ctx, silence);
    }
    av_packet_free(&silence);
  }

  void EndOutput() override {
    if (!m_ctx) return;
    // Passing true stops the wait for sound. The order matters: the queued pictures must be
    // written before the trailer, and the last bytes are delivered after it.
    WritePendingVideo(true);
    av_write_trailer(m_ctx);
    DeliverFrames();
  }
  HRESULT DeliverEndOfOutput() override { return m_output.DeliverEndOfStream(); }

  bool AudioAccepted(const CMediaType* mt) {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    // IsPcmType must be tested first: wf is used only when that test has succeeded.
    return IsPcmType(mt) && wf->nChannels == 2 && wf->wBitsPerSample == 16 &&
           (wf->nSamplesPerSec == 48000 || wf->nSamplesPerSec == 44100 || wf->nSamplesPerSec == 32000);
  }

 private:
  // Write callback of m_io. It reports the full size as taken, and the bytes stay in m_bytes until
  // DeliverFrames removes them.
  static int Collect(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<CDVMux*>(opaque);
    self->m_bytes.insert(self->m_bytes.end(), buffer, buffer + size);
    return size;
  }

  HRESULT Open() {
    Close();
    if (!m_video.IsConnected()) return VFW_E_NOT_CONNECTED;
    if (avformat_alloc_output_context2(&m_ctx, nullptr, "dv", nullptr) < 0 || !m_ctx) return E_OUTOFMEMORY;
    LONG w, h;
    REFERENCE_TIME t;
    VideoDimensions(&m_video.CurrentMediaType(), &w, &h, &t);
    const bool pal = IsPal(t, h);
    m_frameSize = pal ? kPalFrame : kNtscFrame;
    // m_frameTime must be set before m_samplesPerFrame is worked out below.
    m_frameTime = pal ? kPalTime : kNtscTime;
    // The video stream is created first and so gets index 0, and the audio stream gets 1.
    // WriteSample and PadAudio use these numbers directly.
    AVStream* vs = avformat_new_stream(m_ctx, nullptr);
    if (!vs) return E_OUTOFMEMORY;
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_DVVIDEO;
    vs->codecpar->width = kDvWidth;
    vs->codecpar->height = pal ? 576 : 480;
    vs->codecpar->format = pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    vs->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
    // The inverse of the time base: 1001/30000 becomes 30000/1001 frames per second.
    vs->avg_frame_rate = AVRational{vs->time_base.den, vs->time_base.num};
    if (m_audio.IsConnected()) {
      const WAVEFORMATEX* wf = WaveFormatOf(&m_audio.CurrentMediaType());
      AVStream* as = avformat_new_stream(m_ctx, nullptr);
      if (!as) return E_OUTOFMEMORY;
      as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      as->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
      av_channel_layout_default(&as->codecpar->ch_layout, 2);
      // The muxer writes 48 kHz: other rates are resampled on the way.
      as->codecpar->sample_rate = 48000;
      as->time_base = AVRational{1, as->codecpar->sample_rate};
      if (wf->nSamplesPerSec != 48000) {
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        if (swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_S16,
                                static_cast<int>(wf->nSamplesPerSec), 0, nullptr) < 0 ||
            swr_init(m_swr) < 0)
          return E_FAIL;
      }
      // For NTSC 48000 * 333667 / 10000000 rounds to 1602, and for PAL it is 1920. The extra
      // sample keeps the estimate in WritePendingVideo from falling short.
      m_samplesPerFrame = av_rescale(as->codecpar->sample_rate, m_frameTime, kUnitsPerSecond) + 1;
    }
    m_io = OpenCallbackIo(this, true, nullptr, Collect, nullptr);
    if (!m_io) return E_OUTOFMEMORY;
    // Asks libavformat to pass writes straight on to Collect where it can, rather than holding
    // them in the I/O buffer.
    m_io->direct = 1;
    m_ctx->pb = m_io;
    // Tells libavformat that the caller owns pb; Close releases it with CloseCallbackIo.
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(m_ctx, nullptr) < 0) {
      Close();
      return VFW_E_INVALIDMEDIATYPE;
    }
    // A restart must clear the end marks of the previous run, or WritePendingVideo would no longer
    // wait for sound and would fill it with silence.
    m_video.m_ended = m_audio.m_ended = false;
    return S_OK;
  }

  void Close() {
    if (m_ctx) avformat_free_context(m_ctx);
    m_ctx = nullptr;
    swr_free(&m_swr);
    CloseCallbackIo(m_io);
    m_bytes.clear();
    m_times.clear();
    // The queue holds raw pointers, so the packets have to be freed before the queue is cleared.
    for (AVPacket*& p : m_pendingVideo) av_packet_free(&p);
    m_pendingVideo.clear();
    m_videoQueued = 0;
    m_videoWritten = 0;
    m_audioSamples = 0;
    m_nextTime = 0;
  }

  HRESULT DeliverFrames() {
    // Pushes what the I/O context still buffers into m_bytes before the bytes are counted.
    avio_flush(m_io);
    size_t offset = 0;
    HRESULT result = S_OK;
    // Takes whole frames and keeps the rest for the next call. With NTSC, 250000 bytes give two
    // frames and leave 10000.
    while (m_bytes.size() - offset >= static_cast<size_t>(m_frameSize)) {
      ComPtr<IMediaSample> sample;
      HRESULT hr = m_output.GetDeliveryBuffer(sample.Out(), nullptr, nullptr, 0);
      // The frame has not been counted in offset yet, so it stays in m_bytes and is tried again on
      // the next call.
      if (FAILED(hr)) {
        result = hr;
        break;
      }
      BYTE* dst = nullptr;
      sample->GetPointer(&dst);
      std::memcpy(dst, m_bytes.data() + offset, static_cast<size_t>(m_frameSize));
      sample->SetActualDataLength(m_frameSize);
      // Output frames come in the order of the input pictures, so the oldest entry belongs to this
      // frame. A frame for which no entry is left goes out without times.
      if (!m_times.empty()) {
        REFERENCE_TIME start = m_times.front().first, stop = m_times.front().second;
        m_times.pop_front();
        sample->SetTime(&start, &stop);
      }
      sample->SetSyncPoint(TRUE);
      // Counted before the delivery: a frame that downstream refuses is removed all the same and
      // is not sent twice.
      offset += static_cast<size_t>(m_frameSize);
      hr = m_output.Deliver(sample.Get());
      if (hr != S_OK) {
        result = hr;
        break;
      }
    }
    // One erase after the loop moves the remaining bytes once rather than once per frame. It also
    // runs after an early break, so frames already sent do not come back.
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<ptrdiff_t>(offset));
    return result;
  }

  CDVMuxInput m_video;
  CDVMuxInput m_audio;
  CDVMuxOutput m_output;
  AVFormatContext* m_ctx = nullptr;
  AVIOContext* m_io = nullptr;
  std::vector<uint8_t> m_bytes;
  std::deque<std::pair<REFERENCE_TIME, REFERENCE_TIME>> m_times;
  LONG m_frameSize = kNtscFrame;
  REFERENCE_TIME m_frameTime = kNtscTime;
  REFERENCE_TIME m_nextTime = 0;
  std::deque<AVPacket*> m_pendingVideo;
  // Gives the next picture its timestamp, while m_videoWritten counts the pictures the muxer
  // accepted. The second one sets how much sound the next picture needs.
  int64_t m_videoQueued = 0;
  int64_t m_videoWritten = 0;
  // Replaced in Open when the audio pin is connected. Without that pin its value has no effect,
  // since no sound is waited for or added.
  int64_t m_samplesPerFrame = 1602;
  int64_t m_audioSamples = 0;
  SwrContext* m_swr = nullptr;  // to 48 kHz, for another input rate
};

CDVMuxInput::CDVMuxInput(CDVMux* mux, CCritSec* lock, const std::u16string& name, bool video)
    : CMuxInputPin(mux, lock, name), m_dv(mux), m_video(video) {}

HRESULT CDVMuxInput::CheckMediaType(const CMediaType* mt) {
  // VideoDimensions is called with null pointers just for its result: a "dvsd" type without a
  // usable video format is refused.
  if (m_video)
    return mt->majortype == MEDIATYPE_Video && mt->subtype == MEDIASUBTYPE_dvsd && VideoDimensions(mt, nullptr, nullptr, nullptr)
               ? S_OK
               : S_FALSE;
  return m_dv->AudioAccepted(mt) ? S_OK : S_FALSE;
}

// ----------------------------------------------------------- splitter --

class CDVSplitter;

// Used for both outputs, with m_video selecting the type and buffer size. The types depend on what
// the input is connected with.
class CDVSplitterOutput final : public CBaseOutputPin {
 public:
  CDVSplitterOutput(CBaseFilter* filter, CCritSec* lock, const std::u16string& name, bool video, CBasePin* input)
      : CBaseOutputPin(filter, lock, name), m_video(video), m_input(input) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    CMediaType mine;
    // Compares with the type this pin would propose. While the input is not connected there is
    // none, so everything is refused.
    if (GetMediaType(0, &mine) != S_OK) return S_FALSE;
    return mt->majortype == mine.majortype && mt->subtype == mine.subtype ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    const bool pal = InterleavedIsPal(&m_input->CurrentMediaType());
    if (m_video) MakeDvVideoType(mt, pal);
    else MakePcmType(mt, 2, 48000, 16);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // 16384 bytes hold 4096 stereo samples, more than twice the sound of one PAL frame (1920
    // samples, 7680 bytes).
    ALLOCATOR_PROPERTIES want{4, m_video ? kPalFrame : 16384, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  bool m_video;
  CBasePin* m_input;
};

// Passes the stream calls on to the splitter. The bodies follow CDVSplitter, whose methods they
// call.
class CDVSplitterInput final : public CBaseInputPin {
 public:
  CDVSplitterInput(CBaseFilter* filter, CDVSplitter* splitter, CCritSec* lock)
      : CBaseInputPin(filter, lock, u"Input"), m_splitter(splitter) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : S_FALSE;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  CDVSplitter* m_splitter;
};

class CDVSplitter final : public CBaseFilter, public IDVSplitter {
 public:
  // Each interleaved frame received is copied whole to the video pin, and its sound is extracted
  // for the audio pin, both on the thread that called Receive. An output that is not connected is
  // skipped.
  CDVSplitter()
      : CBaseFilter(u"DV Splitter", &m_lock, CLSID_DVSplitter),
        m_input(this, this, &m_lock),
        m_videoOut(this, &m_lock, u"DVVidOut0", true, &m_input),
        m_audioOut(this, &m_lock, u"AudOut00", false, &m_input) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IDVSplitter) return GetInterface(static_cast<IDVSplitter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int index) override {
    switch (index) {
      case 0: return &m_input;
      case 1: return &m_videoOut;
      case 2: return &m_audioOut;
      default: return nullptr;
    }
  }
  HRESULT DiscardAlternateVideoFrames(INT discard) override {
    m_discard = discard != 0;
    return S_OK;
  }

  // Sends the picture first and then the sound. A failure to get or fill a video buffer returns at
  // once, before the sound of that frame is read.
  HRESULT Split(IMediaSample* sample) {
    const LONG length = sample->GetActualDataLength();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // The counter advances only while discarding is on, because && stops early otherwise. Frames
    // 0, 2 and 4 are kept, and 1, 3 and 5 dropped. The sound of a dropped frame is still
    // delivered.
    const bool skipVideo = m_discard && (m_frames++ & 1);
    HRESULT result = S_OK;
    if (m_videoOut.IsConnected() && !skipVideo) {
      ComPtr<IMediaSample> out;
      HRESULT hr = m_videoOut.GetDeliveryBuffer(out.Out(), nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      if (length > out->GetSize()) return E_FAIL;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      // The frame is copied unchanged, so the sample on the video pin still contains the audio
      // blocks.
      std::memcpy(dst, data, static_cast<size_t>(length));
      out->SetActualDataLength(length);
      if (timed) out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      result = m_videoOut.Deliver(out.Get());
    }
    if (m_audioOut.IsConnected()) {
      // A frame without times continues where the previous sound ended.
      HRESULT hr = DeliverAudio(data, length, timed ? start : m_nextAudio);
      // The video result takes precedence; an audio failure is reported only when the picture went
      // through.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

  // Opens a DV demuxer on this one frame in memory, delivers the audio packets it finds and closes
  // it again. A frame the demuxer cannot open gives no sound but still returns S_OK.
  HRESULT DeliverAudio(const BYTE* frame, LONG length, REFERENCE_TIME start) {
    // The frame's audio blocks are read by libavformat's DV demuxer.
    struct Reader {
      const BYTE* data;
      LONG size;
      LONG at;
    } reader{frame, length, 0};
    auto read = [](void* opaque, uint8_t* buffer, int size) -> int {
      auto* r = static_cast<Reader*>(opaque);
      const int left = r->size - r->at;
      // The demuxer may ask for more than one frame's worth of data, and the end-of-file code
      // tells it that nothing follows.
      if (left <= 0) return AVERROR_EOF;
      const int n = size < left ? size : left;
      std::memcpy(buffer, r->data + r->at, static_cast<size_t>(n));
      r->at += n;
      return n;
    };
    AVIOContext* io = OpenCallbackIo(&reader, false, read, nullptr, nullptr);
    if (!io) return E_OUTOFMEMORY;
    AVFormatContext* ctx = avformat_alloc_context();
    HRESULT result = S_OK;
    if (ctx) {
      ctx->pb = io;
      ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
      if (avformat_open_input(&ctx, nullptr, av_find_input_format("dv"), nullptr) >= 0) {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(ctx, packet) >= 0) {
          const AVStream* st = ctx->streams[packet->stream_index];
          // This condition leaves out everything but 48 kHz stereo, because the audio pin's type
          // is fixed to that. Other sound in the frame is passed over.
          if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate == 48000 &&
              st->codecpar->ch_layout.nb_channels == 2 && packet->size > 0) {
            ComPtr<IMediaSample> out;
            result = m_audioOut.GetDeliveryBuffer(out.Out(), nullptr, nullptr, 0);
            // Leaves the packet filled; av_packet_free after the loop releases its data too.
            if (FAILED(result)) break;
            const int n = packet->size < out->GetSize() ? packet->size : out->GetSize();
            BYTE* dst = nullptr;
            out->GetPointer(&dst);
            std::memcpy(dst, packet->data, static_cast<size_t>(n));
            out->SetActualDataLength(n);
            // The length comes from the samples copied: 7680 bytes are 1920 samples, and 1920 *
            // 10000000 / 48000 = 400000 units, one PAL frame. The multiplication comes before the
            // division to keep the precision.
            REFERENCE_TIME s = start, e = start + static_cast<REFERENCE_TIME>(n / 4) * kUnitsPerSecond / 48000;
            out->SetTime(&s, &e);
            out->SetSyncPoint(TRUE);
            m_nextAudio = e;
            result = m_audioOut.Deliver(out.Get());
            // A further packet from the same frame starts where this one ended.
            start = e;
          }
          av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&ctx);
      } else {
        // A failed avformat_open_input has already freed the context.
        ctx = nullptr;
      }
    }
    // Needed on every path: with the custom I/O flag, closing the demuxer leaves the I/O context
    // to its creator. It must also go before reader leaves scope, as it holds a pointer to it.
    CloseCallbackIo(io);
    return result;
  }

  HRESULT Ended() {
    if (m_videoOut.IsConnected()) m_videoOut.DeliverEndOfStream();
    if (m_audioOut.IsConnected()) m_audioOut.DeliverEndOfStream();
    return S_OK;
  }
  void Flush(bool begin) {
    for (CDVSplitterOutput* out : {&m_videoOut, &m_audioOut})
      if (out->IsConnected()) begin ? out->DeliverBeginFlush() : out->DeliverEndFlush();
  }
  HRESULT Pause() override {
    // Resets the counters when starting from stopped. A pause out of running keeps them, so the
    // sound times and the pattern of dropped frames continue.
    if (IsStopped()) {
      m_frames = 0;
      m_nextAudio = 0;
    }
    return CBaseFilter::Pause();
  }

 private:
  CCritSec m_lock;
  CDVSplitterInput m_input;
  CDVSplitterOutput m_videoOut;
  CDVSplitterOutput m_audioOut;
  bool m_discard = false;
  uint64_t m_frames = 0;
  REFERENCE_TIME m_nextAudio = 0;
};

HRESULT CDVSplitterInput::Receive(IMediaSample* sample) {
  // The base class checks whether the pin may take samples now. Anything but S_OK is returned as
  // it is, and the frame is not split.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_splitter->Split(sample);
}

HRESULT CDVSplitterInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_splitter->Ended();
}

HRESULT CDVSplitterInput::BeginFlush() {
  // The input enters its flushing state first, so new samples are turned away before the flush is
  // passed downstream. EndFlush goes the other way: downstream leaves the flush before this pin
  // accepts samples again.
  CBaseInputPin::BeginFlush();
  m_splitter->Flush(true);
  return S_OK;
}

HRESULT CDVSplitterInput::EndFlush() {
  m_splitter->Flush(false);
  return CBaseInputPin::EndFlush();
}

// -------------------------------------------------------- file source --

class CDVFileSource final : public CSource, public IFileSourceFilter {
 public:
  class Pin final : public CSourceStream {
   public:
    explicit Pin(CDVFileSource* source) : CSourceStream(source, u"DV Out"), m_source(source) {}
    HRESULT CheckMediaType(const CMediaType* mt) override {
      return mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
      if (position < 0) return E_INVALIDARG;
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      // m_pal is known by now, because Load sets it before it creates this pin.
      MakeInterleavedType(mt, m_source->m_pal);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      ALLOCATOR_PROPERTIES want{4, kPalFrame, 16, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    HRESULT OnThreadStartPlay() override {
      // Playback starts at the first frame each time the thread begins to play.
      m_frame = 0;
      return S_OK;
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
      const LONG size = m_source->m_pal ? kPalFrame : kNtscFrame;
      BYTE* dst = nullptr;
      sample->GetPointer(&dst);
      // m_frame is 64 bits wide, so the offset is too, and files above 2 GB can be read. NTSC
      // frame 100 starts at byte 12000000.
      const int got = m_source->m_bytes->Read(m_frame * size, dst, size);
      // S_FALSE ends the stream. An incomplete frame at the end of the file is not sent.
      if (got < size) return S_FALSE;
      sample->SetActualDataLength(size);
      const REFERENCE_TIME frameTime = m_source->m_pal ? kPalTime : kNtscTime;
      // Times are computed from the frame number and not from the sample before: NTSC frame 100
      // starts at 33366700 units.
      REFERENCE_TIME start = m_frame * frameTime, stop = start + frameTime;
      sample->SetTime(&start, &stop);
      sample->SetSyncPoint(TRUE);
      ++m_frame;
      return S_OK;
    }

   private:
    CDVFileSource* m_source;
    int64_t m_frame = 0;
  };

  CDVFileSource() : CSource(u"DV File Source", CLSID_DVFileSource) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    CAutoLock lock(&m_stateLock);
    // A source loads one file in its lifetime. m_bytes is set only after the checks below, so a
    // failed Load can be repeated with another file.
    if (m_bytes) return E_UNEXPECTED;
    if (!IsLocalMediaPath(file)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    std::unique_ptr<ByteSource> bytes = OpenFileBytes(MediaPathToUtf8(file));
    if (!bytes) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    uint8_t header[8] = {};
    // A DIF header block: id 0x1F 0x07 0x00, then the 50-Hz flag in bit 7.
    if (bytes->Read(0, header, 8) < 8 || header[0] != 0x1F || header[1] != 0x07) return VFW_E_INVALID_FILE_FORMAT;
    // Bit 7 of the fourth byte set means the 50-Hz system, PAL. It fixes the frame size and rate
    // for the whole file.
    m_pal = (header[3] & 0x80) != 0;
    m_bytes = std::move(bytes);
    m_file.clear();
    for (const WCHAR* p = file; *p; ++p) m_file.push_back(*p);
    // The filter has no output pin until a file was loaded, since the pin's type depends on the
    // file.
    AddPin(new Pin(this));
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
    // The returned string belongs to the caller, who frees it with CoTaskMemFree; before a Load it
    // is empty. The media type is optional and is returned zeroed.
    if (!file) return E_POINTER;
    *file = CoTaskStrDup(m_file);
    if (mt) std::memset(mt, 0, sizeof(*mt));
    return S_OK;
  }

  // Null until Load succeeds, which is also how Load recognises a second call.
  std::unique_ptr<ByteSource> m_bytes;
  bool m_pal = false;
  std::u16string m_file;
};


}  // namespace

// The classes above are local to the file, so these functions are the way for other code to create
// the filters.
HRESULT CreateDVVideoEncoder(IUnknown** object) { return NewFilter<CDVVideoEncoder>(object); }
HRESULT CreateDVMux(IUnknown** object) { return NewFilter<CDVMux>(object); }
HRESULT CreateDVSplitter(IUnknown** object) { return NewFilter<CDVSplitter>(object); }
HRESULT CreateDVFileSource(IUnknown** object) { return NewFilter<CDVFileSource>(object); }

// Makes the local type builder available to other files, so they describe interleaved DV with the
// same system mark that InterleavedIsPal reads.
void MakeInterleavedDvType(CMediaType* mt, bool pal) { MakeInterleavedType(mt, pal); }

// Looks at the two GUIDs alone; the DVINFO block may be missing, so the system still has to be
// determined separately.
bool AcceptsInterleavedDV(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd;
}
