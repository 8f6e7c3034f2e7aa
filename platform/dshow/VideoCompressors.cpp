// The video compressors of the compressor category: MPEG-4 part 2 ("FMP4")
// and Motion JPEG ("MJPG") over libavcodec, one output frame per input
// frame (no B-frames), scaled to the output size with libswscale.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SampleEncoding.h"
#include "platform/dshow/Transform.h"

namespace {

// WriteVideoCompressorState puts this at the start of the block, and ReadVideoCompressorState
// refuses a block that lacks it or has another version.
constexpr uint32_t kStateMagic = 0x43564C50;  // "PLVC"
constexpr uint16_t kStateVersion = 1;
// Largest width or height SetFormat takes. At 4096 x 4096 the three bytes per pixel in
// DecideBufferSize come to 50331648, well inside a LONG.
constexpr LONG kMaxSide = 4096;

// What sets one compressor apart from the other. `pixels` is the format of the frame given to the
// encoder, so input is converted to it whatever its own subtype.
struct VideoCodecInfo {
  AVCodecID codec;
  GUID subtype;
  DWORD fourcc;
  AVPixelFormat pixels;
  const char16_t* description;
};

// Connecting and SetFormat settle the sizes and the frame time, StartStreaming builds the encoder
// from them and from m_options, Transform feeds it one sample at a time, and StopStreaming frees
// it. The options are read for the encoder only in StartStreaming, so a change made while running
// takes effect at the next start.
class CVideoCompressor final : public CTransformFilter,
                               public IAMStreamConfig,
                               public IAMVideoCompression,
                               public IAMVfwCompressDialogs {
 public:
  explicit CVideoCompressor(const VideoCodecInfo& info) : CTransformFilter(info.description, GUID_NULL), m_info(info) {}
  ~CVideoCompressor() override { Close(); }
  DECLARE_IUNKNOWN

  HRESULT OutputPinInterface(REFIID riid, void** object) override {
    // The format and compression interfaces are answered on the output pin, the state block
    // interface on the filter itself. The cast selects the right base, since each interface has
    // its own address inside the object, and the reference counts on the filter.
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), object);
    return CTransformFilter::OutputPinInterface(riid, object);
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAMVfwCompressDialogs) return GetInterface(static_cast<IAMVfwCompressDialogs*>(this), object);
    return CTransformFilter::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT CheckInputType(const CMediaType* in) override {
    // Both tests are needed: the type must be decoded video, and its subtype must have a libav
    // pixel format for the scaler to read.
    return AcceptsDecodedVideo(in) && PixelFormatOfSubtype(in->subtype) != AV_PIX_FMT_NONE ? S_OK
                                                                                         : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    // The input is not looked at, because any accepted input can be scaled and converted. The
    // output size is not compared here either.
    return out->majortype == MEDIATYPE_Video && out->subtype == m_info.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(&m_csFilter);
    return MakeOutputType(mt) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    CAutoLock lock(&m_csFilter);
    if (dir == PINDIR_INPUT) {
      // Stays 0 if the type gives no frame time, and m_frameTime is then kept.
      REFERENCE_TIME t = 0;
      VideoDimensions(mt, &m_inWidth, &m_inHeight, &t);
      m_inSubtype = mt->subtype;
      const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
      // A negative height in a bitmap header means the top row comes first; EncodeVideoSample
      // needs to know the row order.
      m_inTopDown = bmi && bmi->biHeight < 0;
      // The output follows the input size until SetFormat has fixed one. After that a new input
      // type changes only the source side, and frames are scaled.
      if (!m_sizeSet) {
        m_width = m_inWidth;
        m_height = m_inHeight;
      }
      if (!m_timeSet && t > 0) m_frameTime = t;
    }
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // Room for an uncompressed 24-bit frame plus headers, with a floor for small pictures: 320 x
    // 240 gives 234496 bytes, while 64 x 64 would give 16384 and gets 65536.
    const LONG bytes = std::max<LONG>(65536, m_width * m_height * 3 + 4096);
    ALLOCATOR_PROPERTIES want{2, bytes, 16, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT StartStreaming() override {
    // Frees whatever an earlier start left, including one that failed halfway, and sets the frame
    // count back to 0.
    Close();
    const AVCodec* codec = avcodec_find_encoder(m_info.codec);
    if (!codec) return VFW_E_NO_DECOMPRESSOR;
    m_ctx = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_ctx || !m_frame || !m_packet) return E_OUTOFMEMORY;
    m_ctx->width = m_width;
    m_ctx->height = m_height;
    m_ctx->pix_fmt = m_info.pixels;
    // MPEG-4 allows time-base denominators up to 65535: the frame rate as
    // the nearest fraction of that size (30000/1001 stays exact).
    const AVRational rate = av_d2q(10000000.0 / static_cast<double>(m_frameTime > 0 ? m_frameTime : 333333), 65535);
    // The time base is the inverse of the rate, so one tick is one frame and m_pts can simply
    // count frames.
    m_ctx->time_base = AVRational{rate.den, rate.num};
    // B-frames would make the encoder hold frames back, and Transform needs a packet for each
    // frame it puts in.
    m_ctx->max_b_frames = 0;
    // Frame threading would also delay packets, which breaks one in, one out.
    m_ctx->thread_count = 1;
    if (m_options.keyFrameRate > 0) m_ctx->gop_size = m_options.keyFrameRate;
    // Quality wins over bit rate. It maps 0..1 onto quantizers 31..1, so 0.5 gives 16, scaled to
    // libavcodec's lambda units. A negative quality means not set.
    if (m_options.quality >= 0) {
      m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
      m_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * (31.0 - 30.0 * std::min(1.0, m_options.quality)));
    } else if (m_options.bitRate > 0) {
      m_ctx->bit_rate = m_options.bitRate;
    } else if (m_info.codec == AV_CODEC_ID_MJPEG) {
      m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
      m_ctx->global_quality = FF_QP2LAMBDA * 3;
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) return VFW_E_NO_DECOMPRESSOR;
    m_frame->width = m_width;
    m_frame->height = m_height;
    m_frame->format = m_info.pixels;
    // Width, height and format must be set before this call, which sizes the planes from them.
    if (av_frame_get_buffer(m_frame, 0) < 0) return E_OUTOFMEMORY;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    if (!m_ctx) return VFW_E_WRONG_STATE;
    // m_sws is passed by address so that the scaler can be kept between frames; Close frees it.
    // The pts advances even when encoding fails.
    const HRESULT hr = EncodeVideoSample({m_inSubtype, m_inWidth, m_inHeight, m_inTopDown}, in, &m_sws, SWS_BICUBIC,
                                         m_ctx, m_frame, m_pts++, m_packet, out);
    // A frame the encoder gives nothing for is a failure here: one in, one out.
    return hr == S_FALSE ? E_FAIL : hr;
  }

  // IAMStreamConfig: the output format. On a connected pin only the bit
  // rate changes; a size or frame time other than the connection's is
  // refused.
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    if (mt->formattype != FORMAT_VideoInfo || mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
      return VFW_E_INVALIDMEDIATYPE;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    // The sign of the height only tells row order, so it is dropped before the checks.
    const LONG w = vih->bmiHeader.biWidth, h = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight
                                                                           : vih->bmiHeader.biHeight;
    // Sides must be even because both codecs use 4:2:0 pixels, where one chroma sample covers a 2
    // x 2 block.
    if (w < 16 || h < 16 || w > kMaxSide || h > kMaxSide || (w & 1) || (h & 1) || vih->AvgTimePerFrame < 0)
      return VFW_E_INVALIDMEDIATYPE;
    // A frame time of 0 means unspecified and does not count as a difference. The bit rate is
    // stored even when the rest is refused.
    if (m_output.IsConnected() &&
        (w != m_width || h != m_height || (vih->AvgTimePerFrame > 0 && vih->AvgTimePerFrame != m_frameTime))) {
      if (vih->dwBitRate) m_options.bitRate = vih->dwBitRate;
      return VFW_E_ALREADY_CONNECTED;
    }
    // A bit rate of 0 leaves the earlier one in place.
    if (vih->dwBitRate) m_options.bitRate = vih->dwBitRate;
    m_width = w;
    m_height = h;
    m_sizeSet = true;
    if (vih->AvgTimePerFrame > 0) {
      m_frameTime = vih->AvgTimePerFrame;
      m_timeSet = true;
    }
    return S_OK;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override {
    if (!mt) return E_POINTER;
    CAutoLock lock(&m_csFilter);
    CMediaType type;
    if (!MakeOutputType(&type)) return E_OUTOFMEMORY;
    *mt = CreateMediaType(&type);
    return *mt ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(INT* count, INT* size) override {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = 0;
    return S_OK;
  }
  HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE*) override {
    if (!mt) return E_POINTER;
    if (index != 0) return S_FALSE;
    return GetFormat(mt);
  }

  // IAMVideoCompression
  HRESULT put_KeyFrameRate(LONG rate) override {
    // 0 is allowed and leaves the encoder's own key frame spacing.
    if (rate < 0) return E_INVALIDARG;
    m_options.keyFrameRate = rate;
    return S_OK;
  }
  HRESULT get_KeyFrameRate(LONG* rate) override {
    if (!rate) return E_POINTER;
    *rate = m_options.keyFrameRate;
    return S_OK;
  }
  HRESULT put_Quality(double quality) override {
    // Written as a negated test so that NaN is refused too. Every negative value is stored as -1,
    // the mark for not set.
    if (!(quality <= 1.0)) return E_INVALIDARG;
    m_options.quality = quality < 0 ? -1.0 : quality;
    return S_OK;
  }
  HRESULT get_Quality(double* quality) override {
    if (!quality) return E_POINTER;
    *quality = m_options.quality;
    return S_OK;
  }
  HRESULT GetInfo(WCHAR* version, INT* versionBytes, WCHAR* description, INT* descriptionBytes, LONG* keyRate,
                  LONG* pFrames, double* quality, LONG* caps) override {
    CopyText(u"1", version, versionBytes);
    CopyText(m_info.description, description, descriptionBytes);
    if (keyRate) *keyRate = m_info.codec == AV_CODEC_ID_MJPEG ? 1 : 12;
    if (pFrames) *pFrames = 0;
    if (quality) *quality = -1.0;
    if (caps) *caps = CompressionCaps_CanQuality | CompressionCaps_CanKeyFrame |
                      (m_info.codec == AV_CODEC_ID_MJPEG ? 0 : CompressionCaps_CanCrunch);
    return S_OK;
  }

  // IAMVfwCompressDialogs: no dialog here, the state block only (the filter's
  // own GetState stays callable beside it).
  using CTransformFilter::GetState;
  HRESULT ShowDialog(INT dialog, HWND) override { return dialog == VfwCompressDialog_QueryConfig ? S_OK : E_NOTIMPL; }
  HRESULT GetState(void* state, INT* size) override {
    if (!size) return E_POINTER;
    // A null block asks for the size only, so callers can allocate and call again.
    if (!state) {
      *size = kVideoCompressorStateBytes;
      return S_OK;
    }
    if (*size < kVideoCompressorStateBytes) return E_INVALIDARG;
    WriteVideoCompressorState(m_options, static_cast<uint8_t*>(state));
    *size = kVideoCompressorStateBytes;
    return S_OK;
  }
  HRESULT SetState(const void* state, INT size) override {
    if (!state) return E_POINTER;
    // A refused block leaves m_options as it was, since the reader fills it only after all checks.
    return ReadVideoCompressorState(state, size, &m_options) ? S_OK : E_INVALIDARG;
  }

 private:
  static void CopyText(const char16_t* text, WCHAR* out, INT* bytes) {
    if (!out || !bytes || *bytes < 2) return;
    // The size is in bytes of two-byte characters, with one kept for the terminator: 10 bytes hold
    // four characters and the zero. Longer text is cut.
    const size_t room = static_cast<size_t>(*bytes) / 2 - 1;
    size_t n = 0;
    for (; text[n] && n < room; ++n) out[n] = text[n];
    out[n] = 0;
  }
  // Builds the type from the current settings; both callers hold m_csFilter. Returns false only
  // when the format block can't be allocated.
  bool MakeOutputType(CMediaType* mt) const {
    *mt = CMediaType(MEDIATYPE_Video);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return false;
    // Before an input is connected or a format set there is no size yet, so a 320 x 240 type is
    // offered.
    const LONG w = m_width > 0 ? m_width : 320, h = m_height > 0 ? m_height : 240;
    vih->AvgTimePerFrame = m_frameTime;
    vih->dwBitRate = m_options.bitRate;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = w;
    vih->bmiHeader.biHeight = h;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = m_info.fourcc;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(w * h * 3);
    mt->subtype = m_info.subtype;
    mt->formattype = FORMAT_VideoInfo;
    mt->SetVariableSize();
    // Each Motion JPEG frame stands alone; MPEG-4 frames can depend on earlier ones.
    mt->SetTemporalCompression(m_info.codec != AV_CODEC_ID_MJPEG);
    return true;
  }
  // Can be called repeatedly: the libav free functions accept null and clear the pointers they are
  // given, but sws_freeContext takes the pointer by value, so m_sws is cleared by hand.
  void Close() {
    avcodec_free_context(&m_ctx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_pts = 0;
  }

  VideoCodecInfo m_info;
  VideoCompressorOptions m_options;
  LONG m_width = 0, m_height = 0;
  REFERENCE_TIME m_frameTime = 333333;
  // Set once SetFormat has given a size or a frame time; from then on the input type no longer
  // overrides it.
  bool m_sizeSet = false, m_timeSet = false;
  LONG m_inWidth = 0, m_inHeight = 0;
  bool m_inTopDown = false;
  GUID m_inSubtype = GUID_NULL;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
  int64_t m_pts = 0;
};

// Copying bytes avoids any alignment demand on the caller's block. Values are stored in the
// machine's byte order.
template <typename T>
void Put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(value));
}
template <typename T>
T Get(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

}  // namespace

// Fills bytes 0 to 23: magic, version, block size, bit rate, key frame rate, then quality at
// offset 16. The caller provides the room.
void WriteVideoCompressorState(const VideoCompressorOptions& options, uint8_t* block) {
  Put<uint32_t>(block, kStateMagic);
  Put<uint16_t>(block + 4, kStateVersion);
  Put<uint16_t>(block + 6, static_cast<uint16_t>(kVideoCompressorStateBytes));
  Put<uint32_t>(block + 8, options.bitRate);
  Put<int32_t>(block + 12, options.keyFrameRate);
  Put<double>(block + 16, options.quality);
}

bool ReadVideoCompressorState(const void* state, int32_t size, VideoCompressorOptions* options) {
  // The size must match exactly, although GetState accepts a larger buffer; callers should pass
  // back the size it reported.
  if (!state || !options || size != kVideoCompressorStateBytes) return false;
  const auto* b = static_cast<const uint8_t*>(state);
  if (Get<uint32_t>(b) != kStateMagic || Get<uint16_t>(b + 4) != kStateVersion ||
      Get<uint16_t>(b + 6) != kVideoCompressorStateBytes)
    return false;
  // Read into a local first, so that a value out of range leaves the caller's options untouched.
  VideoCompressorOptions read;
  read.bitRate = Get<uint32_t>(b + 8);
  read.keyFrameRate = Get<int32_t>(b + 12);
  read.quality = Get<double>(b + 16);
  if (read.keyFrameRate < 0 || read.keyFrameRate > 100000 || read.bitRate > 400000000u || !(read.quality <= 1.0))
    return false;
  if (read.quality < 0) read.quality = -1.0;
  *options = read;
  return true;
}

HRESULT CreateMpeg4Compressor(IUnknown** object) {
  return NewFilter<CVideoCompressor>(object, VideoCodecInfo{AV_CODEC_ID_MPEG4, MEDIASUBTYPE_FMP4,
                                                            DShowFourCC('F', 'M', 'P', '4'), AV_PIX_FMT_YUV420P,
                                                            u"MPEG-4 Part 2 Video"});
}

HRESULT CreateMjpegCompressor(IUnknown** object) {
  // YUVJ420P is 4:2:0 with full-range samples, as JPEG uses, where the MPEG-4 compressor takes the
  // limited-range form.
  return NewFilter<CVideoCompressor>(object, VideoCodecInfo{AV_CODEC_ID_MJPEG, MEDIASUBTYPE_MJPG,
                                                            DShowFourCC('M', 'J', 'P', 'G'), AV_PIX_FMT_YUVJ420P,
                                                            u"Motion JPEG"});
}
