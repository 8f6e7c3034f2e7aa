// The audio compressors of the compressor category: "PCM" converts the
// input sound to one of its capabilities (rate x channels x bits) through
// libswresample, one output block per input block; "MPEG Layer-3" encodes
// through libavcodec's libmp3lame, one output sample per MP3 frame. The
// output format is the capability chosen through IAMStreamConfig on the
// output pin (the first one until then).
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Transform.h"

namespace {

// Offers a fixed table of output formats and converts PCM input to the chosen one. The connection
// or IAMStreamConfig picks a table entry, and StartStreaming builds the resampler from it, plus an
// encoder for Layer-3. Each input sample then passes through Receive into Convert, which delivers
// PCM directly or fills encoder frames that go on through EncodeFrame and DrainPackets.
// EndOfStream empties both stages before passing the end on, and Close frees them. While
// streaming, a null m_ctx marks the PCM path.
struct AudioCap {
  WORD tag;
  DWORD rate;
  WORD channels;
  WORD bits;
  DWORD avgBytes;
};

// Gives 7 rates x 2 channel counts x 2 depths = 28 entries. The first, 8000 Hz mono 8-bit, is the
// default because m_chosen starts at 0. Stereo 16-bit at 44100 Hz gets 44100 * 2 * 16 / 8 = 176400
// bytes per second.
std::vector<AudioCap> PcmCaps() {
  std::vector<AudioCap> caps;
  for (DWORD rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
    for (WORD channels : {1, 2})
      for (WORD bits : {8, 16})
        caps.push_back({WAVE_FORMAT_PCM, rate, channels, bits, rate * channels * bits / 8u});
  return caps;
}

// Gives 3 x 2 x 5 = 30 entries, the first being 32000 Hz mono at 64 kbit/s. The bits field stays 0
// to match the wBitsPerSample that MakeCapType writes, or SameFormat would never find these
// entries. The rates are those of MPEG-1, whose 1152-sample frames the block size formula in
// MakeCapType relies on.
std::vector<AudioCap> Mp3Caps() {
  std::vector<AudioCap> caps;
  for (DWORD rate : {32000u, 44100u, 48000u})
    for (WORD channels : {1, 2})
      for (DWORD bitRate : {64000u, 96000u, 128000u, 160000u, 192000u})
        caps.push_back({WAVE_FORMAT_MPEGLAYER3, rate, channels, 0, bitRate / 8u});
  return caps;
}

// Builds the full media type of a table entry. Returns false when the format block cannot be
// allocated, which callers report as E_OUTOFMEMORY.
bool MakeCapType(const AudioCap& cap, CMediaType* mt) {
  if (cap.tag == WAVE_FORMAT_PCM) return MakePcmType(mt, cap.channels, cap.rate, cap.bits);
  *mt = CMediaType(MEDIATYPE_Audio);
  auto* f = reinterpret_cast<Mp3WaveFormat*>(mt->AllocFormatBuffer(sizeof(Mp3WaveFormat)));
  if (!f) return false;
  f->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f->wfx.nChannels = cap.channels;
  f->wfx.nSamplesPerSec = cap.rate;
  f->wfx.nAvgBytesPerSec = cap.avgBytes;
  f->wfx.nBlockAlign = 1;
  f->wfx.wBitsPerSample = 0;
  // Counts the bytes after the WAVEFORMATEX part, so it must change together with the Layer-3
  // fields that follow it.
  f->wfx.cbSize = 12;
  f->id = 1;
  f->flags = 2;
  // Bytes in one frame, rounded down: 128 kbit/s is 16000 bytes per second, so at 44100 Hz this is
  // 144 * 16000 * 8 / 44100 = 417.
  f->blockSize = static_cast<WORD>(144 * cap.avgBytes * 8 / cap.rate);
  f->framesPerBlock = 1;
  f->codecDelay = 1393;
  mt->subtype = MEDIASUBTYPE_MP3;
  mt->formattype = FORMAT_WaveFormatEx;
  // Frame lengths vary with padding (417 or 418 bytes in the case above), so no fixed sample size
  // is declared.
  mt->SetVariableSize();
  mt->SetSampleSize(0);
  return true;
}

// The byte rate has to take part: Layer-3 entries of equal rate and channels differ in nothing
// else. nBlockAlign and the extra bytes are not compared.
bool SameFormat(const WAVEFORMATEX* a, const AudioCap& cap) {
  return a->wFormatTag == cap.tag && a->nSamplesPerSec == cap.rate && a->nChannels == cap.channels &&
         a->wBitsPerSample == cap.bits && a->nAvgBytesPerSec == cap.avgBytes;
}

// Returns interleaved formats, which is why PCM uses a single plane on both sides of the
// resampler. Other depths, 24-bit among them, give NONE, and CheckInputType refuses them.
AVSampleFormat PcmSampleFormat(WORD bits) {
  switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 16: return AV_SAMPLE_FMT_S16;
    case 32: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

class CAudioCompressor final : public CTransformFilter, public IAMStreamConfig {
 public:
  // The table must not be empty: m_chosen indexes it without a check.
  CAudioCompressor(const char16_t* name, std::vector<AudioCap> caps)
      : CTransformFilter(name, GUID_NULL), m_caps(std::move(caps)) {}
  ~CAudioCompressor() override { Close(); }
  DECLARE_IUNKNOWN

  HRESULT OutputPinInterface(REFIID riid, void** object) override {
    // Applications ask the output pin for the interface, but the filter implements it, since the
    // choice and the table live here.
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CTransformFilter::OutputPinInterface(riid, object);
  }

  HRESULT CheckInputType(const CMediaType* in) override {
    const WAVEFORMATEX* wf = WaveFormatOf(in);
    return IsPcmType(in) && wf && PcmSampleFormat(wf->wBitsPerSample) != AV_SAMPLE_FMT_NONE && wf->nChannels >= 1 &&
                   wf->nChannels <= 2
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The input type plays no part, because libswresample can turn any accepted input into any table
  // entry.
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    const WAVEFORMATEX* wf = WaveFormatOf(out);
    if (!wf) return VFW_E_TYPE_NOT_ACCEPTED;
    for (const AudioCap& cap : m_caps)
      if (SameFormat(wf, cap)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The chosen format first, then every other capability.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    if (position >= static_cast<int>(m_caps.size())) return VFW_S_NO_MORE_ITEMS;
    // Moves the chosen entry to the front without listing it twice. With m_chosen = 3, positions
    // 0, 1, 2, 3, 4 give entries 3, 0, 1, 2, 4.
    int index = position == 0 ? m_chosen : (position <= m_chosen ? position - 1 : position);
    return MakeCapType(m_caps[static_cast<size_t>(index)], mt) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    CAutoLock lock(&m_csFilter);
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    if (!wf) return S_OK;
    // Keeps just the WAVEFORMATEX part, which is enough to set up the resampler and to count
    // frames in Receive.
    if (dir == PINDIR_INPUT) m_in = *wf;
    return S_OK;
  }
  // The output's format becomes the chosen one only once its connection
  // completed: a refused attempt (another pin, another format) leaves the
  // choice, and so the order of the types offered, as it was.
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin*) override {
    if (dir != PINDIR_OUTPUT) return S_OK;
    CAutoLock lock(&m_csFilter);
    const WAVEFORMATEX* wf = WaveFormatOf(&m_output.CurrentMediaType());
    for (size_t i = 0; wf && i < m_caps.size(); ++i)
      if (SameFormat(wf, m_caps[i])) m_chosen = static_cast<int>(i);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // Asks for 8 buffers of 262144 bytes, whatever the downstream pin suggested. At 48000 Hz
    // stereo 16-bit one buffer holds about 1.37 seconds.
    ALLOCATOR_PROPERTIES want{8, 1 << 18, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  // Opens the encoder before the resampler, because the encoder decides the resampler's output
  // format. A failure return leaves what was already built to the next Close.
  HRESULT StartStreaming() override {
    Close();
    const AudioCap& cap = m_caps[static_cast<size_t>(m_chosen)];
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, m_in.nChannels);
    av_channel_layout_default(&outLayout, cap.channels);
    // Gives NONE for Layer-3, whose bits are 0; the encoder branch replaces it.
    AVSampleFormat outFormat = PcmSampleFormat(cap.bits);
    if (cap.tag == WAVE_FORMAT_MPEGLAYER3) {
      const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
      if (!codec) return VFW_E_NO_DECOMPRESSOR;
      m_ctx = avcodec_alloc_context3(codec);
      m_frame = av_frame_alloc();
      m_packet = av_packet_alloc();
      if (!m_ctx || !m_frame || !m_packet) return E_OUTOFMEMORY;
      m_ctx->sample_rate = static_cast<int>(cap.rate);
      av_channel_layout_copy(&m_ctx->ch_layout, &outLayout);
      // Convert and EndOfStream count two bytes per sample in separate channel planes, so another
      // sample format here would break their offsets.
      m_ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
      m_ctx->bit_rate = static_cast<int64_t>(cap.avgBytes) * 8;
      // One tick per sample, so m_framePts can simply count samples.
      m_ctx->time_base = AVRational{1, static_cast<int>(cap.rate)};
      if (avcodec_open2(m_ctx, codec, nullptr) < 0) return VFW_E_NO_DECOMPRESSOR;
      outFormat = AV_SAMPLE_FMT_S16P;
      // The encoder sets frame_size when it opens, so the frame can be sized and allocated only
      // after avcodec_open2.
      m_frame->nb_samples = m_ctx->frame_size;
      m_frame->format = outFormat;
      av_channel_layout_copy(&m_frame->ch_layout, &outLayout);
      m_frame->sample_rate = m_ctx->sample_rate;
      if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
    }
    if (swr_alloc_set_opts2(&m_swr, &outLayout, outFormat, static_cast<int>(cap.rate), &inLayout,
                            PcmSampleFormat(m_in.wBitsPerSample), static_cast<int>(m_in.nSamplesPerSec), 0,
                            nullptr) < 0 ||
        swr_init(m_swr) < 0)
      return E_FAIL;
    // Output times come from this count and not from the input samples, so each run starts at time
    // zero.
    m_outSamples = 0;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }

  // Upstream streaming thread.
  HRESULT Receive(IMediaSample* sample) override {
    CAutoLock lock(&m_csReceive);
    if (!m_swr) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // Guards the division below against a zero block size. Bytes that do not fill a whole frame
    // are dropped: 10 bytes with a block of 4 make 2 frames.
    const int blockIn = m_in.nBlockAlign > 0 ? m_in.nBlockAlign : 1;
    const int frames = sample->GetActualDataLength() / blockIn;
    if (frames <= 0 || !data) return S_OK;
    const uint8_t* planes[1] = {data};
    return Convert(planes, frames);
  }
  // Takes the resampler's tail first, since that may add to the pending frame, and only then pads
  // and drains. Errors are ignored so that the end still reaches downstream, and the inner scope
  // drops m_csReceive before the base class is called.
  HRESULT EndOfStream() override {
    {
      CAutoLock lock(&m_csReceive);
      if (m_swr) Convert(nullptr, 0);
      if (m_ctx) {
        // Pads the last frame with silence, then drains the encoder.
        if (m_pending > 0) {
          // With 500 of 1152 samples pending, this clears 652 * 2 = 1304 bytes from byte 1000 of
          // each plane.
          for (int c = 0; c < m_ctx->ch_layout.nb_channels; ++c)
            std::memset(m_frame->data[c] + m_pending * 2, 0, static_cast<size_t>(m_ctx->frame_size - m_pending) * 2);
          m_pending = m_ctx->frame_size;
          EncodeFrame();
        }
        // A null frame starts draining. The encoder takes no further frames after it, so another
        // run needs the new context that StartStreaming makes.
        avcodec_send_frame(m_ctx, nullptr);
        DrainPackets();
      }
    }
    return CTransformFilter::EndOfStream();
  }

  // IAMStreamConfig: the capabilities, and the output format among them.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    if (!wf) return VFW_E_INVALIDMEDIATYPE;
    CAutoLock lock(&m_csFilter);
    for (size_t i = 0; i < m_caps.size(); ++i) {
      if (!SameFormat(wf, m_caps[i])) continue;
      // While connected, just the format already in use is accepted; any other would no longer
      // match the connection's type.
      if (m_output.IsConnected() && static_cast<int>(i) != m_chosen) return VFW_E_ALREADY_CONNECTED;
      m_chosen = static_cast<int>(i);
      return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
  }
  // The caller gets a separately allocated media type and has to free it.
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    CMediaType type;
    if (!MakeCapType(m_caps[static_cast<size_t>(m_chosen)], &type)) return E_OUTOFMEMORY;
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  // A size of 0 tells callers that GetStreamCaps fills in no capability structure.
  HRESULT GetNumberOfCapabilities(INT* count, INT* size) override {
    if (!count || !size) return E_POINTER;
    *count = static_cast<INT>(m_caps.size());
    *size = 0;
    return S_OK;
  }
  // Needs no lock, because the table does not change after construction. An index outside it gives
  // S_FALSE and a null type.
  HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE*) override {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    if (index < 0 || index >= static_cast<INT>(m_caps.size())) return S_FALSE;
    CMediaType type;
    if (!MakeCapType(m_caps[static_cast<size_t>(index)], &type)) return E_OUTOFMEMORY;
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }

 private:
  const AudioCap& Chosen() const { return m_caps[static_cast<size_t>(m_chosen)]; }

  // Null input with 0 frames flushes the resampler. S_OK can also mean that nothing came out yet.
  HRESULT Convert(const uint8_t** in, int frames) {
    const AudioCap& cap = Chosen();
    // An upper bound that includes samples still held in the resampler, not the exact count.
    const int room = swr_get_out_samples(m_swr, frames);
    if (room <= 0) return S_OK;
    if (!m_ctx) {
      const int block = cap.channels * cap.bits / 8;
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_FAIL;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      // Output that does not fit the buffer stays inside the resampler.
      const int fit = std::min(room, out->GetSize() / block);
      uint8_t* planes[1] = {dst};
      const int made = swr_convert(m_swr, planes, fit, in, frames);
      if (made > 0) {
        out->SetActualDataLength(made * block);
        // Computed from the running total so that rounding does not build up. At 44100 Hz two
        // blocks of 1024 samples end at 232199 and 464399, where adding rounded durations would
        // give 464398.
        REFERENCE_TIME start = m_outSamples * 10000000 / cap.rate;
        m_outSamples += made;
        REFERENCE_TIME stop = m_outSamples * 10000000 / cap.rate;
        out->SetTime(&start, &stop);
        out->SetSyncPoint(TRUE);
        hr = m_output.Deliver(out);
      } else {
        hr = made < 0 ? E_FAIL : S_OK;
      }
      out->Release();
      return hr;
    }
    // Layer-3: fill whole encoder frames.
    m_scratch.resize(static_cast<size_t>(room) * 2 * 2);
    // Each plane has space for room 16-bit samples: with room = 1200 the buffer is 4800 bytes and
    // the second plane starts at byte 2400. Mono leaves the second unused.
    uint8_t* planes[2] = {m_scratch.data(), m_scratch.data() + static_cast<size_t>(room) * 2};
    const int made = swr_convert(m_swr, planes, room, in, frames);
    if (made < 0) return E_FAIL;
    const int channels = m_ctx->ch_layout.nb_channels;
    int used = 0;
    while (used < made) {
      // Fills the current frame or uses up the input, whichever comes first. With 300 samples
      // pending, a frame size of 1152 and 2500 new samples, the steps are 852, 1152 and 496, and
      // the last 496 wait for the next call.
      const int take = std::min(made - used, m_ctx->frame_size - m_pending);
      // The encoder may still hold a reference to the buffer of the frame sent before. This copies
      // it if so, keeping the samples already pending.
      if (av_frame_make_writable(m_frame) < 0) return E_FAIL;
      for (int c = 0; c < channels; ++c)
        std::memcpy(m_frame->data[c] + m_pending * 2, planes[c] + used * 2, static_cast<size_t>(take) * 2);
      m_pending += take;
      used += take;
      if (m_pending == m_ctx->frame_size) {
        HRESULT hr = EncodeFrame();
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }
  // Expects m_frame to be full. Draining after each send keeps the encoder's output from filling
  // up and blocking the next frame.
  HRESULT EncodeFrame() {
    m_frame->pts = m_framePts;
    m_framePts += m_ctx->frame_size;
    m_pending = 0;
    if (avcodec_send_frame(m_ctx, m_frame) < 0) return E_FAIL;
    return DrainPackets();
  }
  // Delivers the packets that are ready, possibly none: the encoder holds back its first input. A
  // negative result ends the loop, normally because it wants more input or is fully drained.
  HRESULT DrainPackets() {
    const AudioCap& cap = Chosen();
    while (avcodec_receive_packet(m_ctx, m_packet) >= 0) {
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr) || !out) {
        av_packet_unref(m_packet);
        return FAILED(hr) ? hr : E_FAIL;
      }
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      const int size = std::min(m_packet->size, out->GetSize());
      std::memcpy(dst, m_packet->data, static_cast<size_t>(size));
      out->SetActualDataLength(size);
      REFERENCE_TIME start = m_outSamples * 10000000 / cap.rate;
      // Each packet is counted as one full frame: 1152 samples at 48000 Hz last 240000 units, or
      // 24 ms.
      m_outSamples += m_ctx->frame_size;
      REFERENCE_TIME stop = m_outSamples * 10000000 / cap.rate;
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      av_packet_unref(m_packet);
      hr = m_output.Deliver(out);
      out->Release();
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // Can be called at any time, even twice, since the free functions accept null and reset the
  // pointers.
  void Close() {
    swr_free(&m_swr);
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_pending = 0;
    m_framePts = 0;
  }

  std::vector<AudioCap> m_caps;
  int m_chosen = 0;
  WAVEFORMATEX m_in{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  SwrContext* m_swr = nullptr;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  std::vector<uint8_t> m_scratch;
  // Samples per channel already in m_frame, below frame_size between calls to Convert.
  int m_pending = 0;
  int64_t m_framePts = 0;
  // Samples per channel delivered in this run, the clock for the output times.
  int64_t m_outSamples = 0;
};

}  // namespace

HRESULT CreatePcmCompressor(IUnknown** object) { return NewFilter<CAudioCompressor>(object, u"PCM", PcmCaps()); }

HRESULT CreateMp3Compressor(IUnknown** object) {
  return NewFilter<CAudioCompressor>(object, u"MPEG Layer-3", Mp3Caps());
}
