// The media detector: the video and audio streams of a file, their types,
// lengths and frame rates, read from the container without decoding.
#include <vector>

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
