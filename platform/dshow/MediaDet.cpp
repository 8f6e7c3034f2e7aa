// The media detector: the video and audio streams of a file, their types,
// lengths and frame rates, read from the container without decoding, and a
// video frame at a time position decoded and scaled to a packed DIB.
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/Unknown.h"

namespace {

class CMediaDet final : public CUnknown, public IMediaDet {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IMediaDet) return GetInterface(static_cast<IMediaDet*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }

  HRESULT put_Filename(LPCWSTR file) override {
    if (!file) return E_POINTER;
    m_demuxer.reset();
    m_streams.clear();
    m_current = 0;
    if (!IsLocalMediaPath(file)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    std::unique_ptr<ByteSource> bytes = OpenFileBytes(MediaPathToUtf8(file));
    if (!bytes) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    HRESULT error = S_OK;
    m_demuxer = MediaDemuxer::Open(std::move(bytes), &error);
    if (!m_demuxer) return error;
    AVFormatContext* ctx = m_demuxer->Context();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVMediaType kind = ctx->streams[i]->codecpar->codec_type;
      if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO) m_streams.push_back(static_cast<int>(i));
    }
    return S_OK;
  }
  HRESULT get_OutputStreams(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(m_streams.size());
    return m_demuxer ? S_OK : E_INVALIDARG;
  }
  HRESULT get_CurrentStream(LONG* index) override {
    if (!index) return E_POINTER;
    *index = m_current;
    return S_OK;
  }
  HRESULT put_CurrentStream(LONG index) override {
    if (!m_demuxer) return E_INVALIDARG;
    if (index < 0 || index >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
    m_current = index;
    return S_OK;
  }
  HRESULT get_StreamType(GUID* type) override {
    if (!type) return E_POINTER;
    AVStream* st = Current();
    if (!st) return E_INVALIDARG;
    *type = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? MEDIATYPE_Video : MEDIATYPE_Audio;
    return S_OK;
  }
  HRESULT get_StreamLength(double* length) override {
    if (!length) return E_POINTER;
    AVStream* st = Current();
    if (!st) return E_INVALIDARG;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      *length = static_cast<double>(st->duration) * st->time_base.num / st->time_base.den;
    else
      *length = static_cast<double>(m_demuxer->Duration()) / kUnitsPerSecond;
    return S_OK;
  }
  HRESULT GetBitmapBits(double seconds, LONG* bufferSize, char* buffer, LONG width, LONG height) override {
    if (!bufferSize) return E_POINTER;
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return E_INVALIDARG;
    const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
    const int64_t total = static_cast<int64_t>(sizeof(BITMAPINFOHEADER)) + rowBytes * height;
    if (!buffer) {
      *bufferSize = static_cast<LONG>(total);
      return S_OK;
    }
    if (*bufferSize < total) return E_OUTOFMEMORY;
    AVStream* st = Current();
    if (!st) return E_INVALIDARG;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return VFW_E_INVALIDMEDIATYPE;
    AVFrame* frame = nullptr;
    const HRESULT hr = DecodeFrameAt(st, seconds, &frame);
    if (FAILED(hr)) return hr;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(buffer);
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = 24;
    header->biCompression = BI_RGB;
    header->biSizeImage = static_cast<DWORD>(rowBytes * height);
    SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                     height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    HRESULT result = sws ? S_OK : E_OUTOFMEMORY;
    if (sws) {
      // Bottom-up rows: start at the last one and step backwards.
      uint8_t* bits = reinterpret_cast<uint8_t*>(buffer) + sizeof(BITMAPINFOHEADER);
      uint8_t* planes[4] = {bits + rowBytes * (height - 1), nullptr, nullptr, nullptr};
      int strides[4] = {static_cast<int>(-rowBytes), 0, 0, 0};
      if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0) result = E_FAIL;
      sws_freeContext(sws);
    }
    av_frame_free(&frame);
    return result;
  }
  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* mt) override {
    if (!mt) return E_POINTER;
    AVStream* st = Current();
    if (!st) return E_INVALIDARG;
    CMediaType type;
    if (!MediaTypeOfStream(st->codecpar, m_demuxer->FrameTime(st->index), &type)) return VFW_E_INVALIDMEDIATYPE;
    return CopyMediaType(mt, &type);
  }
  HRESULT get_FrameRate(double* rate) override {
    if (!rate) return E_POINTER;
    AVStream* st = Current();
    if (!st) return E_INVALIDARG;
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return VFW_E_INVALIDMEDIATYPE;
    const AVRational r = av_guess_frame_rate(m_demuxer->Context(), st, nullptr);
    *rate = r.den ? static_cast<double>(r.num) / r.den : 0.0;
    return S_OK;
  }

 private:
  // Decodes the stream from the key frame before `seconds` up to the frame
  // shown at that time (the last one when the stream ends first).
  HRESULT DecodeFrameAt(AVStream* st, double seconds, AVFrame** out) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return VFW_E_NO_DECOMPRESSOR;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return E_OUTOFMEMORY;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0 || avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return VFW_E_NO_DECOMPRESSOR;
    }
    const int64_t target = seconds > 0 ? static_cast<int64_t>(seconds * kUnitsPerSecond) : 0;
    if (target > 0) m_demuxer->Seek(target);
    else m_demuxer->Seek(0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* kept = nullptr;
    const int64_t half = m_demuxer->FrameTime(st->index) / 2;
    bool done = false, draining = false;
    int budget = 20000;  // packets, so a broken stream cannot keep the caller forever
    while (!done && packet && frame && budget-- > 0) {
      if (!draining) {
        const int r = av_read_frame(m_demuxer->Context(), packet);
        if (r < 0) {
          draining = true;
          avcodec_send_packet(ctx, nullptr);
        } else {
          if (packet->stream_index == st->index) avcodec_send_packet(ctx, packet);
          av_packet_unref(packet);
        }
      }
      for (;;) {
        const int r = avcodec_receive_frame(ctx, frame);
        if (r == AVERROR_EOF) {
          done = true;
          break;
        }
        if (r < 0) {
          if (draining) done = true;
          break;
        }
        const int64_t ts = frame->best_effort_timestamp;
        const int64_t at = ts == AV_NOPTS_VALUE ? target : m_demuxer->ToUnits(st->index, ts);
        if (!kept) kept = av_frame_alloc();
        if (!kept) {
          done = true;
          break;
        }
        av_frame_unref(kept);
        av_frame_move_ref(kept, frame);
        if (at + half >= target) {
          done = true;
          break;
        }
      }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!kept || !kept->data[0] || kept->width <= 0 || kept->height <= 0) {
      av_frame_free(&kept);
      return E_FAIL;
    }
    *out = kept;
    return S_OK;
  }

  AVStream* Current() {
    if (!m_demuxer || m_current < 0 || m_current >= static_cast<LONG>(m_streams.size())) return nullptr;
    return m_demuxer->Context()->streams[m_streams[static_cast<size_t>(m_current)]];
  }

  std::unique_ptr<MediaDemuxer> m_demuxer;
  std::vector<int> m_streams;
  LONG m_current = 0;
};

}  // namespace

HRESULT CreateMediaDet(IUnknown** object) {
  try {
    return GetInterface(static_cast<IMediaDet*>(new CMediaDet()), reinterpret_cast<void**>(object));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
