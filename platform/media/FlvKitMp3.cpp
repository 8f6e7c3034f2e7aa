// The kit's MP3 encoder: 8- or 16-bit PCM in, one MPEG Layer III frame per
// output sample over the project's MP3 encoder, on the upstream streaming
// thread. The output format is the capability chosen through
// IAMStreamConfig on the output pin (rate x channels x bit rate; the first
// until then); the input must have the chosen rate and channels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"
#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Transform.h"
#include "platform/media/FlvKit.h"

namespace {

// One output choice; bitRate is in bits per second, while the wave format carries an eighth of it
// as bytes.
struct Cap {
  DWORD rate;
  WORD channels;
  DWORD bitRate;
};

// The order is part of the interface: GetStreamCaps and m_chosen both index this list. Entry 0,
// the default, is 44100 Hz stereo at 128000; 22050 Hz mono at 64000 is 14 + 7 + 2 = entry 23.
std::vector<Cap> Caps() {
  std::vector<Cap> caps;
  for (DWORD rate : {44100u, 22050u, 11025u})
    for (WORD channels : {2, 1})
      for (DWORD bitRate : {128000u, 96000u, 64000u, 48000u, 32000u, 160000u, 56000u})
        caps.push_back({rate, channels, bitRate});
  return caps;
}

bool MakeType(const Cap& cap, CMediaType* mt) {
  *mt = CMediaType(MEDIATYPE_Audio);
  auto* f = reinterpret_cast<Mp3WaveFormat*>(mt->AllocFormatBuffer(sizeof(Mp3WaveFormat)));
  if (!f) return false;
  std::memset(f, 0, sizeof(*f));
  f->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f->wfx.nChannels = cap.channels;
  f->wfx.nSamplesPerSec = cap.rate;
  f->wfx.nAvgBytesPerSec = cap.bitRate / 8;
  f->wfx.nBlockAlign = 1;
  f->wfx.cbSize = 12;
  f->id = 1;
  f->flags = 2;
  // Bytes in an unpadded frame, rounded down: 144 * 128000 / 44100 gives 417, and 72 * 64000 /
  // 22050 gives 208. The smaller factor goes with the 576-sample frames of the lower rates.
  f->blockSize = WORD((cap.rate >= 32000 ? 144 : 72) * cap.bitRate / cap.rate);
  f->framesPerBlock = 1;
  mt->subtype = MEDIASUBTYPE_MP3;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->SetVariableSize();
  mt->SetSampleSize(0);
  return true;
}

// Compares only the fields that tell capabilities apart; block size and flags may differ and the
// type still matches.
bool Same(const WAVEFORMATEX* wf, const Cap& cap) {
  return wf->wFormatTag == WAVE_FORMAT_MPEGLAYER3 && wf->nSamplesPerSec == cap.rate && wf->nChannels == cap.channels &&
         wf->nAvgBytesPerSec == cap.bitRate / 8;
}

// Length and samples of the Layer III frame at p (0 when p holds none).
int FrameLength(const uint8_t* p, size_t avail, int* samples) {
  // Bit rates in kbps by the header's four-bit index, for MPEG-1 and for the lower-rate versions.
  // The zeros at both ends make the caller reject those indexes, since no length can be computed
  // from them.
  static const int kV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const int kRates[3] = {44100, 48000, 32000};
  // Needs the eleven sync bits and the layer bits 01, which mean Layer III.
  if (avail < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1) return 0;
  const int version = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int rateIndex = (p[2] >> 2) & 3;
  const int bitIndex = p[2] >> 4;
  if (version == 1 || rateIndex == 3) return 0;
  const int kbps = version == 3 ? kV1[bitIndex] : kV2[bitIndex];
  if (kbps == 0) return 0;
  // MPEG-2 halves the base rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
  const int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int pad = (p[2] >> 1) & 1;
  *samples = version == 3 ? 1152 : 576;
  // Header bytes FF FB 90 mean MPEG-1, 128 kbps and 44100 Hz without padding, so 417 bytes; the
  // padding bit would make it 418.
  return (version == 3 ? 144 : 72) * kbps * 1000 / rate + pad;
}

// PCM goes from Receive through Encode into the encoder, whose bytes collect in m_pending until
// DeliverFrames can cut whole frames from them. m_chosen fixes the output type, the encoder's
// settings and the clock for timestamps, so it must not change while the output is connected.
// Receive and the final drain hold m_csReceive; format choice and start or stop hold m_csFilter.
class CMp3Encoder final : public CTransformFilter, public IAMStreamConfig {
 public:
  CMp3Encoder() : CTransformFilter(u"MP3 Encoder", GUID_NULL), m_caps(Caps()) {}
  ~CMp3Encoder() override { Close(); }
  DECLARE_IUNKNOWN

  HRESULT OutputPinInterface(REFIID riid, void** object) override {
    // The filter itself implements the interface, so a query on the output pin is answered with
    // the filter's object.
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CTransformFilter::OutputPinInterface(riid, object);
  }
  HRESULT CheckInputType(const CMediaType* in) override {
    const WAVEFORMATEX* wf = WaveFormatOf(in);
    // The rate is not looked at here; CheckTransform compares it once both formats are known.
    return IsPcmType(in) && wf && (wf->wBitsPerSample == 16 || wf->wBitsPerSample == 8) && wf->nChannels >= 1 &&
                   wf->nChannels <= 2
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    const WAVEFORMATEX* wi = WaveFormatOf(in);
    const WAVEFORMATEX* wo = WaveFormatOf(out);
    if (!wi || !wo || wi->nSamplesPerSec != wo->nSamplesPerSec || wi->nChannels != wo->nChannels)
      return VFW_E_TYPE_NOT_ACCEPTED;
    for (const Cap& cap : m_caps)
      if (Same(wo, cap)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    // Only the chosen capability is offered, so a connection cannot settle on another one from
    // this list.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(&m_csFilter);
    return MakeType(m_caps[size_t(m_chosen)], mt) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    // Kept for StartStreaming, which describes the input to the encoder, and for Receive, which
    // looks at the sample width.
    if (wf && dir == PINDIR_INPUT) m_in = *wf;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // Sixteen buffers of 4096 bytes, one frame each. The largest frame in the capability list,
    // 160000 bit/s at 11025 Hz, takes 1045 bytes with padding.
    ALLOCATOR_PROPERTIES want{16, 4096, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT StartStreaming() override {
    CAutoLock lock(&m_csFilter);
    Close();
    const Cap& cap = m_caps[size_t(m_chosen)];
    int32_t version = 0;
    Mp3EncError* e = Mp3EncCheckVersion(kMp3EncInterfaceVersion, &version);
    Mp3EncExtParams* params = nullptr;
    // Each step runs only while no error is held, so the first failure is the one that reaches the
    // cleanup below.
    if (!e) e = Mp3EncNewExtParams(&params);
    Mp3EncInputFormat input{int32_t(m_in.nChannels), float(m_in.nSamplesPerSec), 1, 32768.0f, nullptr};
    Mp3EncFormat format{};
    format.channels = cap.channels;
    format.bitRate = int32_t(cap.bitRate);
    if (!e) e = Mp3EncMatchOutputFormat(&input, &format, params);
    // Set after the match so that the encoder opens at the capability's rate, which the media type
    // and the timestamps also use.
    format.sampleRate = float(cap.rate);
    if (!e) e = Mp3EncOpen(&m_encoder, &input, &format, params);
    // The parameters are released on success and failure alike, before the error is examined.
    if (params) Mp3EncFreeExtParams(params);
    if (e) {
      Mp3EncFreeError(e);
      m_encoder = nullptr;
      return E_FAIL;
    }
    // Each run starts its timeline at zero and drops bytes left from the previous one.
    m_samples = 0;
    m_pending.clear();
    return S_OK;
  }
  HRESULT StopStreaming() override {
    CAutoLock lock(&m_csFilter);
    Close();
    return S_OK;
  }

  // Upstream streaming thread.
  HRESULT Receive(IMediaSample* sample) override {
    CAutoLock lock(&m_csReceive);
    if (!m_encoder) return VFW_E_WRONG_STATE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // Empty samples must stop here, because a null pointer passed to Encode means drain.
    if (!data || length <= 0) return S_OK;
    if (m_in.wBitsPerSample == 8) {
      m_wide.resize(size_t(length));
      // 8-bit PCM is unsigned around 128, so 128 becomes 0, 0 becomes -32768 and 255 becomes
      // 32512.
      for (LONG i = 0; i < length; ++i) m_wide[size_t(i)] = int16_t((int(data[i]) - 128) << 8);
      return Encode(reinterpret_cast<const uint8_t*>(m_wide.data()), size_t(length) * 2);
    }
    return Encode(data, size_t(length));
  }
  HRESULT EndOfStream() override {
    {
      CAutoLock lock(&m_csReceive);
      // Draining comes before the end of stream is passed on, so the last frames arrive ahead of
      // it.
      if (m_encoder) Encode(nullptr, 0);
    }
    return CTransformFilter::EndOfStream();
  }

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    if (!wf) return VFW_E_INVALIDMEDIATYPE;
    CAutoLock lock(&m_csFilter);
    for (size_t i = 0; i < m_caps.size(); ++i) {
      if (!Same(wf, m_caps[i])) continue;
      // Once connected, only the format already chosen is accepted again; another would contradict
      // the type agreed with the downstream pin.
      if (m_output.IsConnected() && int(i) != m_chosen) return VFW_E_ALREADY_CONNECTED;
      m_chosen = int(i);
      return S_OK;
    }
    return VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    CMediaType type;
    if (!MakeType(m_caps[size_t(m_chosen)], &type)) return E_OUTOFMEMORY;
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(INT* count, INT* size) override {
    if (!count || !size) return E_POINTER;
    *count = INT(m_caps.size());
    *size = 0;
    return S_OK;
  }
  HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE*) override {
    if (!mt) return E_POINTER;
    *mt = nullptr;
    // An index outside the list yields S_FALSE and a null type, which lets a caller enumerate
    // until it stops.
    if (index < 0 || index >= INT(m_caps.size())) return S_FALSE;
    CMediaType type;
    if (!MakeType(m_caps[size_t(index)], &type)) return E_OUTOFMEMORY;
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Feeds PCM (none: drains) and delivers every whole frame.
  HRESULT Encode(const uint8_t* pcm, size_t bytes) {
    uint8_t out[16384];
    size_t at = 0;
    for (;;) {
      int32_t consumed = 0, written = 0;
      // At most 65536 bytes are offered per round; when draining, both values are 0 and so is the
      // piece.
      const int32_t piece = int32_t(std::min<size_t>(bytes - at, 1 << 16));
      if (Mp3EncError* e = Mp3EncEncode(m_encoder, pcm ? pcm + at : nullptr, piece, out, sizeof out, &consumed,
                                        &written)) {
        Mp3EncFreeError(e);
        return E_FAIL;
      }
      // Output may end in the middle of a frame, so it is appended to what earlier calls left
      // over.
      m_pending.insert(m_pending.end(), out, out + written);
      at += size_t(consumed);
      HRESULT hr = DeliverFrames();
      if (FAILED(hr)) return hr;
      // With PCM, the loop ends when all input is taken or a round neither consumes nor writes
      // anything. When draining, it ends once the encoder writes nothing more.
      if (pcm ? at >= bytes || (consumed == 0 && written == 0) : written == 0) break;
    }
    return S_OK;
  }
  HRESULT DeliverFrames() {
    const Cap& cap = m_caps[size_t(m_chosen)];
    size_t at = 0;
    for (;;) {
      int samples = 0;
      const int length = FrameLength(m_pending.data() + at, m_pending.size() - at, &samples);
      if (length == 0) {
        // Not at a header: skip to the next sync byte.
        if (m_pending.size() - at < 4) break;
        ++at;
        continue;
      }
      // An incomplete frame stays in m_pending until a later round brings the rest.
      if (m_pending.size() - at < size_t(length)) break;
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr) || !out) return FAILED(hr) ? hr : E_FAIL;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      const int size = std::min(length, int(out->GetSize()));
      std::memcpy(dst, m_pending.data() + at, size_t(size));
      out->SetActualDataLength(size);
      // Times come from the running sample total, not from summed durations, so rounding does not
      // build up. At 44100 Hz the third frame ends at 783673, while three rounded durations of
      // 261224 would give 783672.
      REFERENCE_TIME start = m_samples * 10000000 / cap.rate;
      m_samples += samples;
      REFERENCE_TIME stop = m_samples * 10000000 / cap.rate;
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      hr = m_output.Deliver(out);
      out->Release();
      // Advanced before the result is checked, so a frame whose delivery failed is dropped and not
      // sent again.
      at += size_t(length);
      if (FAILED(hr)) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(at));
        return hr;
      }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(at));
    return S_OK;
  }
  // Clearing the pointer makes repeated calls harmless, as when StopStreaming is followed by the
  // destructor.
  void Close() {
    if (m_encoder) Mp3EncClose(m_encoder);
    m_encoder = nullptr;
  }

  std::vector<Cap> m_caps;
  int m_chosen = 0;
  WAVEFORMATEX m_in{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  Mp3EncInstance* m_encoder = nullptr;
  std::vector<uint8_t> m_pending;
  std::vector<int16_t> m_wide;
  // Samples per channel covered by the frames cut so far in this run.
  int64_t m_samples = 0;
};

}  // namespace

HRESULT CreateMp3EncoderFilter(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* filter = nullptr;
  HRESULT hr = NewFilter<CMp3Encoder>(&filter);
  if (FAILED(hr)) return hr;
  // The query adds the caller's reference and the release drops the creation one, so a refused
  // interface leaves no filter behind.
  hr = filter->QueryInterface(iid, object);
  filter->Release();
  return hr;
}
