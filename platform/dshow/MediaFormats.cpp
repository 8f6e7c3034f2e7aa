/*
 * Translates between DirectShow media types and FFmpeg codec parameters in both directions. One
 * table ties uncompressed subtypes to pixel formats and bit depths, and the frame sizes, plane
 * layouts and uncompressed video types are worked out from it. Streams without a standard subtype
 * here get one that carries the FFmpeg codec id in its first field, and the codec's extradata goes
 * straight after the format structure. CodecOfMediaType undoes what MediaTypeOfStream writes, so
 * the two must change together. The functions keep nothing between calls and answer failure with
 * false, zero, null or a "none" value.
 */
#include "platform/dshow/MediaFormats.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

namespace {

struct PixelMapping {
  GUID subtype;
  AVPixelFormat format;
  // Averaged over all planes: I420 has 8 bits of luma plus two chroma planes with a quarter of the
  // samples, so 8 + 2 + 2 = 12.
  WORD bits;
};

// First match wins in both directions.
const PixelMapping kPixelMappings[] = {
    {MEDIASUBTYPE_YUY2, AV_PIX_FMT_YUYV422, 16},  {MEDIASUBTYPE_YUYV, AV_PIX_FMT_YUYV422, 16},
    {MEDIASUBTYPE_UYVY, AV_PIX_FMT_UYVY422, 16},  {MEDIASUBTYPE_YVYU, AV_PIX_FMT_YVYU422, 16},
    {MEDIASUBTYPE_RGB24, AV_PIX_FMT_BGR24, 24},   {MEDIASUBTYPE_RGB32, AV_PIX_FMT_BGR0, 32},
    {MEDIASUBTYPE_ARGB32, AV_PIX_FMT_BGRA, 32},   {MEDIASUBTYPE_RGB565, AV_PIX_FMT_RGB565LE, 16},
    {MEDIASUBTYPE_RGB555, AV_PIX_FMT_RGB555LE, 16}, {MEDIASUBTYPE_I420, AV_PIX_FMT_YUV420P, 12},
    {MEDIASUBTYPE_YV12, AV_PIX_FMT_YUV420P, 12},  {MEDIASUBTYPE_NV12, AV_PIX_FMT_NV12, 12},
    {FourCCGuid("Y42B"), AV_PIX_FMT_YUV422P, 16}, {MEDIASUBTYPE_YV16, AV_PIX_FMT_YUV422P, 16},
    {FourCCGuid("Y41B"), AV_PIX_FMT_YUV411P, 12}, {FourCCGuid("444P"), AV_PIX_FMT_YUV444P, 24},
};

}  // namespace

// The range is lost in this step, so a caller that needs it has to keep it elsewhere. Formats
// other than these three pass through unchanged.
AVPixelFormat PlainPixelFormat(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    default: return f;
  }
}

namespace {

// Shared by MediaTypeOfStream and CodecOfMediaType, so that writing and recognising a type use the
// same GUIDs.
const GUID kMJPG = MEDIASUBTYPE_MJPG;
const GUID kDvsd = MEDIASUBTYPE_dvsd;

}  // namespace

// Folds full-range formats first because the table lists only the plain ones. YUVJ420P becomes
// YUV420P and gives MEDIASUBTYPE_I420, whose row stands before YV12; a YV12 subtype therefore does
// not survive a round trip through its pixel format.
GUID SubtypeOfPixelFormat(AVPixelFormat format) {
  format = PlainPixelFormat(format);
  for (const PixelMapping& m : kPixelMappings)
    if (m.format == format) return m.subtype;
  return GUID_NULL;
}

// Chroma order is not part of the answer: I420 and YV12 both give YUV420P, and FramePlanes makes
// up the difference by swapping planes.
AVPixelFormat PixelFormatOfSubtype(REFGUID subtype) {
  for (const PixelMapping& m : kPixelMappings)
    if (m.subtype == subtype) return m.format;
  return AV_PIX_FMT_NONE;
}

WORD BitsOfSubtype(REFGUID subtype) {
  for (const PixelMapping& m : kPixelMappings)
    if (m.subtype == subtype) return m.bits;
  return 0;
}

// Has to name each RGB subtype of the table, since FrameBytes and FramePlanes pad and flip rows
// only for the subtypes listed here.
bool IsRgbSubtype(REFGUID subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_ARGB32 ||
         subtype == MEDIASUBTYPE_RGB565 || subtype == MEDIASUBTYPE_RGB555;
}

LONG FrameBytes(REFGUID subtype, LONG width, LONG height) {
  // The limit also keeps the RGB arithmetic within a signed 32-bit LONG: 16384 pixels of 32 bits
  // are 65536 bytes a row, and 16384 such rows make 2^30 bytes.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  const WORD bits = BitsOfSubtype(subtype);
  if (!bits) return 0;
  // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 bytes of pixels.
  if (IsRgbSubtype(subtype)) return ((width * bits + 31) / 32 * 4) * height;
  const AVPixelFormat f = PixelFormatOfSubtype(subtype);
  // Alignment 1 packs the rows without padding, so NV12 at 640x480 takes 460800 bytes. A negative
  // FFmpeg error becomes 0, the same answer as for an unknown subtype.
  const int bytes = av_image_get_buffer_size(f, width, height, 1);
  return bytes > 0 ? bytes : 0;
}

// Only computes pointers into the caller's buffer, which must hold FrameBytes bytes for the same
// subtype and size and must outlive the planes. topDown matters for RGB alone; YUV is taken as top
// row first.
bool FramePlanes(REFGUID subtype, LONG width, LONG height, bool topDown, BYTE* buffer, uint8_t* planes[4],
                 int strides[4]) {
  for (int i = 0; i < 4; ++i) {
    planes[i] = nullptr;
    strides[i] = 0;
  }
  if (IsRgbSubtype(subtype)) {
    const int stride = (width * BitsOfSubtype(subtype) + 31) / 32 * 4;
    // A bottom-up frame starts at its last stored row and walks backwards. For RGB32 at 4x3 the
    // stride is 16, so planes[0] is buffer + 32 with stride -16, and the rows lie at 32, 16 and 0.
    planes[0] = topDown ? buffer : buffer + static_cast<ptrdiff_t>(stride) * (height - 1);
    strides[0] = topDown ? stride : -stride;
    return true;
  }
  // A subtype outside the table maps to AV_PIX_FMT_NONE, which FFmpeg refuses with a negative
  // result.
  if (av_image_fill_arrays(planes, strides, buffer, PixelFormatOfSubtype(subtype), width, height, 1) < 0) return false;
  // FFmpeg places U before V, while these subtypes store V first. Only the pointers change places:
  // for YV12 at 4x2, luma takes bytes 0 to 7, V starts at 8 and U at 10, and planes[1] ends up at
  // 10.
  if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_YV16) {
    std::swap(planes[1], planes[2]);
    std::swap(strides[1], strides[2]);
  }
  return true;
}

// A size or subtype that FrameBytes refuses returns before *mt is touched; after that point *mt
// has been replaced even if the allocation fails.
bool MakeVideoType(CMediaType* mt, REFGUID subtype, LONG width, LONG height, REFERENCE_TIME frameTime) {
  const LONG size = FrameBytes(subtype, width, height);
  if (!size) return false;
  *mt = CMediaType(MEDIATYPE_Video);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  vih->AvgTimePerFrame = frameTime;
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;
  bmi.biPlanes = 1;
  bmi.biBitCount = BitsOfSubtype(subtype);
  DWORD fourcc = 0;
  // In a Windows bitmap header, 16 bits with BI_RGB means 5-5-5, so RGB555 can use BI_RGB but
  // RGB565 needs another marking. The remaining RGB subtypes are kept away from the FourCC test
  // and also get BI_RGB.
  if (subtype == MEDIASUBTYPE_RGB565) {
    bmi.biCompression = BI_BITFIELDS;
  } else if (!IsRgbSubtype(subtype) && IsFourCCGuid(subtype, &fourcc)) {
    bmi.biCompression = fourcc;
  } else {
    bmi.biCompression = BI_RGB;
  }
  bmi.biSizeImage = static_cast<DWORD>(size);
  // Bits per frame times frames per second, computed in double because the product can exceed 32
  // bits. A 460800-byte frame lasting 400000 units of 100 ns (25 frames a second) gives 92160000.
  // Without a frame time there is no rate to compute.
  if (frameTime > 0)
    vih->dwBitRate = static_cast<DWORD>(static_cast<double>(size) * 8.0 * kUnitsPerSecond / static_cast<double>(frameTime));
  mt->subtype = subtype;
  mt->formattype = FORMAT_VideoInfo;
  mt->SetSampleSize(static_cast<ULONG>(size));
  mt->bTemporalCompression = FALSE;
  return true;
}

bool MakePcmType(CMediaType* mt, WORD channels, DWORD rate, WORD bits) {
  if (channels == 0 || rate == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  *mt = CMediaType(MEDIATYPE_Audio);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wf) return false;
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nChannels = channels;
  wf->nSamplesPerSec = rate;
  wf->wBitsPerSample = bits;
  // One block holds a sample of each channel: 16-bit stereo gives 2 * 16 / 8 = 4 bytes, and at
  // 48000 Hz the line below gives 192000 bytes a second.
  wf->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wf->nAvgBytesPerSec = wf->nBlockAlign * rate;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->SetSampleSize(wf->nBlockAlign);
  return true;
}

// Video is described by a VIDEOINFOHEADER2 and audio by a WAVEFORMATEX, each followed by the
// extradata. Plain integer PCM takes the shorter way through MakePcmType, which drops extradata.
// Other stream kinds return false, and frameTime is used for video only.
bool MediaTypeOfStream(const AVCodecParameters* par, REFERENCE_TIME frameTime, CMediaType* mt) {
  const size_t extra = par->extradata && par->extradata_size > 0 ? static_cast<size_t>(par->extradata_size) : 0;
  // Extradata above 1 MiB makes the stream fail; it is not cut short, since a decoder could not
  // use part of it.
  if (extra > 1 << 20) return false;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (par->width <= 0 || par->height <= 0) return false;
    *mt = CMediaType(MEDIATYPE_Video);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(mt->AllocFormatBuffer(static_cast<ULONG>(sizeof(VIDEOINFOHEADER2) + extra)));
    if (!vih) return false;
    vih->AvgTimePerFrame = frameTime;
    // An unknown rate, or one that does not fit a DWORD, is written as 0.
    vih->dwBitRate = par->bit_rate > 0 && par->bit_rate < 0xFFFFFFFFLL ? static_cast<DWORD>(par->bit_rate) : 0;
    AVRational sar = par->sample_aspect_ratio;
    // FFmpeg leaves the ratio at 0 when the container gives none; square pixels are assumed then.
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
    AVRational dar;
    // The header wants the shape of the picture, not of a pixel. 720x576 with 16:15 pixels gives
    // 11520:8640, reduced to 4:3. CodecOfMediaType turns this back into a pixel ratio.
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * sar.num, static_cast<int64_t>(par->height) * sar.den,
              1 << 20);
    vih->dwPictAspectRatioX = static_cast<DWORD>(dar.num);
    vih->dwPictAspectRatioY = static_cast<DWORD>(dar.den);
    // Records only that the stream is interlaced; which field comes first is not carried over.
    if (par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB || par->field_order == AV_FIELD_TB ||
        par->field_order == AV_FIELD_BT)
      vih->dwInterlaceFlags = AMINTERLACE_IsInterlaced;
    // The decoded pixel format, plus one, travels in the reserved word.
    vih->dwReserved2 = par->format >= 0 ? static_cast<DWORD>(par->format + 1) : 0;
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = par->width;
    bmi.biHeight = par->height;
    bmi.biPlanes = 1;
    bmi.biBitCount = static_cast<WORD>(par->bits_per_coded_sample);
    bmi.biCompression = par->codec_tag;
    // The extradata has no length field of its own: CodecOfMediaType takes whatever follows the
    // header, so the block must be allocated at exactly header plus extradata.
    if (extra) std::memcpy(reinterpret_cast<BYTE*>(vih) + sizeof(VIDEOINFOHEADER2), par->extradata, extra);
    if (par->codec_id == AV_CODEC_ID_MJPEG) mt->subtype = kMJPG;
    else if (par->codec_id == AV_CODEC_ID_DVVIDEO) mt->subtype = kDvsd;
    else mt->subtype = CodecSubtype(static_cast<DWORD>(par->codec_id));
    // These two codecs replace the container's tag, so that the header's FourCC agrees with the
    // standard subtype chosen above.
    if (par->codec_id == AV_CODEC_ID_MJPEG) bmi.biCompression = DShowFourCC('M', 'J', 'P', 'G');
    if (par->codec_id == AV_CODEC_ID_DVVIDEO) bmi.biCompression = DShowFourCC('d', 'v', 's', 'd');
    mt->formattype = FORMAT_VideoInfo2;
    mt->SetVariableSize();
    mt->lSampleSize = 0;
    mt->bTemporalCompression = TRUE;
    return true;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    const int channels = par->ch_layout.nb_channels;
    if (channels <= 0 || channels > 64 || par->sample_rate <= 0) return false;
    WORD pcmBits = 0;
    // Only these four sample layouts match WAVE_FORMAT_PCM. Others, such as big-endian PCM, fall
    // through and are named by codec id.
    switch (par->codec_id) {
      case AV_CODEC_ID_PCM_U8: pcmBits = 8; break;
      case AV_CODEC_ID_PCM_S16LE: pcmBits = 16; break;
      case AV_CODEC_ID_PCM_S24LE: pcmBits = 24; break;
      case AV_CODEC_ID_PCM_S32LE: pcmBits = 32; break;
      default: break;
    }
    if (pcmBits) return MakePcmType(mt, static_cast<WORD>(channels), static_cast<DWORD>(par->sample_rate), pcmBits);
    // cbSize is a WORD, so audio has a lower limit than the 1 MiB accepted for video.
    if (extra > 0xFFFF) return false;
    *mt = CMediaType(MEDIATYPE_Audio);
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(static_cast<ULONG>(sizeof(WAVEFORMATEX) + extra)));
    if (!wf) return false;
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    // The result is 0 for a codec without a RIFF tag. The subtype still identifies the codec, and
    // CodecOfMediaType picks the decoder from that.
    wf->wFormatTag = static_cast<WORD>(av_codec_get_tag(tables, par->codec_id));
    wf->nChannels = static_cast<WORD>(channels);
    wf->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
    wf->nAvgBytesPerSec = par->bit_rate > 0 ? static_cast<DWORD>(par->bit_rate / 8) : 0;
    wf->nBlockAlign = static_cast<WORD>(par->block_align);
    wf->wBitsPerSample = static_cast<WORD>(par->bits_per_coded_sample);
    wf->cbSize = static_cast<WORD>(extra);
    if (extra) std::memcpy(reinterpret_cast<BYTE*>(wf) + sizeof(WAVEFORMATEX), par->extradata, extra);
    mt->subtype = par->codec_id == AV_CODEC_ID_PCM_F32LE ? MEDIASUBTYPE_IEEE_FLOAT : CodecSubtype(static_cast<DWORD>(par->codec_id));
    mt->formattype = FORMAT_WaveFormatEx;
    mt->SetVariableSize();
    mt->lSampleSize = 0;
    return true;
  }
  return false;
}

namespace {

// Both formats begin with a VIDEOINFOHEADER2, so one cast serves them.
bool IsVideoInfo2(const AM_MEDIA_TYPE* mt) {
  return mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video;
}

}  // namespace

// The pointer leads into the type's own format block and is valid only as long as that block is.
// The size is checked before the cast, so a non-null result also tells callers that the whole
// header is there.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE* mt) {
  if (!mt || !mt->pbFormat) return nullptr;
  if ((mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo) &&
      mt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
  if (IsVideoInfo2(mt) && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
  return nullptr;
}

bool VideoDimensions(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, REFERENCE_TIME* frameTime) {
  if (!mt || mt->majortype != MEDIATYPE_Video) return false;
  const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
  if (!bmi) return false;
  const REFERENCE_TIME t = IsVideoInfo2(mt) ? reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->AvgTimePerFrame
                                            : reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame;
  // A negative height marks a top-down picture and is accepted; the caller receives its magnitude,
  // so -480 is reported as 480. The outputs are written only after the checks, and any of them may
  // be null.
  if (bmi->biWidth <= 0 || bmi->biHeight == 0 || bmi->biWidth > 16384 || bmi->biHeight > 16384 ||
      bmi->biHeight < -16384)
    return false;
  if (width) *width = bmi->biWidth;
  if (height) *height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
  if (frameTime) *frameTime = t;
  return true;
}

const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE* mt) {
  if (!mt || mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return nullptr;
  auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  // Extra bytes that would run past the block disqualify the type, except for plain PCM, where
  // cbSize has no meaning. With an 18-byte block and cbSize 22, a PCM tag passes and another tag
  // fails.
  if (sizeof(WAVEFORMATEX) + wf->cbSize > mt->cbFormat && wf->wFormatTag != WAVE_FORMAT_PCM) return nullptr;
  return wf;
}

bool IsPcmType(const AM_MEDIA_TYPE* mt) {
  const WAVEFORMATEX* wf = WaveFormatOf(mt);
  if (!wf || mt->subtype != MEDIASUBTYPE_PCM) return false;
  WORD tag = wf->wFormatTag;
  // The extensible form hides the real tag in SubFormat, so it is unwrapped before the test below.
  if (tag == WAVE_FORMAT_EXTENSIBLE && mt->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
    auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mt->pbFormat);
    if (ext->SubFormat == MEDIASUBTYPE_PCM) tag = WAVE_FORMAT_PCM;
  }
  if (tag != WAVE_FORMAT_PCM) return false;
  const WORD bits = wf->wBitsPerSample;
  // The block size must match tightly packed samples: 24-bit stereo needs 6, so 24-bit samples
  // kept in 32-bit slots (block size 8) are not taken as PCM.
  return wf->nChannels > 0 && wf->nSamplesPerSec > 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
         wf->nBlockAlign == wf->nChannels * bits / 8;
}

// On success par owns any extradata allocated here, to be released with the parameters; it should
// come in without extradata, because the pointer is overwritten. A failure after the decoder
// lookup can leave par partly filled. For audio *frameTime stays 0.
bool CodecOfMediaType(const AM_MEDIA_TYPE* mt, AVCodecParameters* par, REFERENCE_TIME* frameTime) {
  if (frameTime) *frameTime = 0;
  if (!mt || !par) return false;
  if (mt->majortype == MEDIATYPE_Video) {
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!VideoDimensions(mt, &w, &h, &t)) return false;
    const GUID& s = mt->subtype;
    AVCodecID id = AV_CODEC_ID_NONE;
    // Besides the two standard subtypes, the fixed fields of CodecSubtype are compared and Data1
    // is then read as the codec id: a type built for id 27 has Data1 0x1B.
    if (s == kMJPG) id = AV_CODEC_ID_MJPEG;
    else if (s == kDvsd) id = AV_CODEC_ID_DVVIDEO;
    else if (s.Data2 == 0x504C && s.Data3 == 0x4356 && std::memcmp(s.Data4, CodecSubtype(0).Data4, 8) == 0)
      id = static_cast<AVCodecID>(s.Data1);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return false;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    par->width = w;
    par->height = h;
    const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
    size_t header = sizeof(VIDEOINFOHEADER);
    if (IsVideoInfo2(mt)) {
      auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat);
      header = sizeof(VIDEOINFOHEADER2);
      // Takes off the one that MediaTypeOfStream added. A word of 1 is pixel format 0, a valid
      // format, while 0 means that the writer did not know it.
      if (v->dwReserved2 > 0 && v->dwReserved2 <= AV_PIX_FMT_NB) par->format = static_cast<int>(v->dwReserved2) - 1;
      if (v->dwPictAspectRatioX && v->dwPictAspectRatioY) {
        // Picture ratio back to pixel ratio, by multiplying with height over width: 4:3 at 720x576
        // gives 2304:2160, which reduces to 16:15.
        av_reduce(&par->sample_aspect_ratio.num, &par->sample_aspect_ratio.den,
                  static_cast<int64_t>(v->dwPictAspectRatioX) * h, static_cast<int64_t>(v->dwPictAspectRatioY) * w, 1 << 20);
      }
    }
    par->codec_tag = bmi->biCompression;
    par->bits_per_coded_sample = bmi->biBitCount;
    if (mt->cbFormat > header) {
      const size_t extra = mt->cbFormat - header;
      // FFmpeg's bit readers may read beyond the end of extradata, so it must be followed by
      // zeroed padding that extradata_size does not count.
      par->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!par->extradata) return false;
      std::memcpy(par->extradata, mt->pbFormat + header, extra);
      par->extradata_size = static_cast<int>(extra);
    }
    if (frameTime) *frameTime = t;
    return true;
  }
  if (mt->majortype == MEDIATYPE_Audio) {
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    if (!wf || wf->nChannels == 0 || wf->nChannels > 64 || wf->nSamplesPerSec == 0) return false;
    AVCodecID id = AV_CODEC_ID_NONE;
    // IsPcmType has already limited the depth to 8, 16, 24 or 32 bits, so the default case can
    // only be 32.
    if (IsPcmType(mt)) {
      switch (wf->wBitsPerSample) {
        case 8: id = AV_CODEC_ID_PCM_U8; break;
        case 16: id = AV_CODEC_ID_PCM_S16LE; break;
        case 24: id = AV_CODEC_ID_PCM_S24LE; break;
        default: id = AV_CODEC_ID_PCM_S32LE; break;
      }
    } else if (mt->subtype == MEDIASUBTYPE_IEEE_FLOAT) {
      id = wf->wBitsPerSample == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F32LE;
    } else {
      const GUID& s = mt->subtype;
      if (s.Data2 == 0x504C && s.Data3 == 0x4356 && std::memcmp(s.Data4, CodecSubtype(0).Data4, 8) == 0)
        id = static_cast<AVCodecID>(s.Data1);
    }
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) return false;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = id;
    par->sample_rate = static_cast<int>(wf->nSamplesPerSec);
    // A layout can own memory, so the old one is released first. The new one follows from the
    // channel count alone, 2 giving stereo.
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, wf->nChannels);
    par->block_align = wf->nBlockAlign;
    // Widened before the multiplication, so that a large byte rate does not wrap at 32 bits.
    par->bit_rate = static_cast<int64_t>(wf->nAvgBytesPerSec) * 8;
    par->bits_per_coded_sample = wf->wBitsPerSample;
    par->codec_tag = wf->wFormatTag;
    // The length is tested again because WaveFormatOf lets a PCM tag through with any cbSize, and
    // such a tag can come with a subtype that is not PCM.
    if (!IsPcmType(mt) && wf->cbSize > 0 && sizeof(WAVEFORMATEX) + wf->cbSize <= mt->cbFormat) {
      par->extradata = static_cast<uint8_t*>(av_mallocz(wf->cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!par->extradata) return false;
      std::memcpy(par->extradata, mt->pbFormat + sizeof(WAVEFORMATEX), wf->cbSize);
      par->extradata_size = wf->cbSize;
    }
    return true;
  }
  return false;
}
