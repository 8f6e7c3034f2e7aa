// The system renderers: a video renderer (it shows its frames in its owner
// window through the installed presenter), an audio renderer that plays to
// no device, and a null renderer that takes every type. All present samples
// on the clock.
#include <mutex>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/VideoPresenter.h"

namespace {

// The video window is drawn into its owner: the frame goes to the owner's
// client area at the window position (the whole client area until one is
// set), while the window is visible.
class CVideoRenderer final : public CBaseRenderer, public IVideoWindow {
 public:
  CVideoRenderer() : CBaseRenderer(u"Video Renderer", CLSID_VideoRenderer) {}
  // The scaler context is owned here; sws_freeContext accepts null when no frame was converted.
  ~CVideoRenderer() override { sws_freeContext(m_sws); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, object);
  }
  // S_FALSE, not an error code, marks a refused type, so callers must compare with S_OK.
  HRESULT CheckMediaType(const CMediaType* mt) override { return AcceptsDecodedVideo(mt) ? S_OK : S_FALSE; }
  HRESULT SetMediaType(const CMediaType* mt) override {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    m_subtype = mt->subtype;
    VideoDimensions(mt, &m_width, &m_height, nullptr);
    const BITMAPINFOHEADER* bmi = BitmapHeaderOf(mt);
    // A negative bitmap height means the first row in memory is the top one; -480 is a top-down
    // frame of 480 rows. Show needs this to set up the planes.
    m_topDown = bmi && bmi->biHeight < 0;
    return S_OK;
  }
  HRESULT OnStartStreaming() override {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    // Runs when leaving the stopped state, so a window hidden by put_Visible(0) comes back on the
    // next start unless auto-show is off.
    if (m_autoShow) m_visible = -1;
    return S_OK;
  }
  // Shows the held frame while paused. The same sample is drawn again through DoRenderSample once
  // its time comes, and only that counts as rendered.
  void OnReceiveFirstSample(IMediaSample* sample) override { Show(sample); }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    Show(sample);
    // Show may skip a frame, for instance without an owner window; the stream goes on regardless.
    return S_OK;
  }

  HRESULT put_AutoShow(LONG v) override { return Set(&m_autoShow, v); }
  HRESULT get_AutoShow(LONG* v) override { return Get(m_autoShow, v); }
  HRESULT put_Visible(LONG v) override { return Set(&m_visible, v); }
  HRESULT get_Visible(LONG* v) override { return Get(m_visible, v); }
  HRESULT put_Owner(OAHWND v) override {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    m_owner = v;
    return S_OK;
  }
  HRESULT get_Owner(OAHWND* v) override {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    if (!v) return E_POINTER;
    *v = m_owner;
    return S_OK;
  }
  HRESULT put_MessageDrain(OAHWND) override { return S_OK; }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    if (width < 0 || height < 0) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    // Stored as edges: left 10, top 20, width 320, height 240 becomes {10, 20, 330, 260}. A zero
    // size is accepted and makes Show draw nothing.
    m_position = {left, top, left + width, top + height};
    m_positioned = true;
    return S_OK;
  }

 private:
  HRESULT Set(LONG* field, LONG v) {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    *field = v;
    return S_OK;
  }
  HRESULT Get(const LONG& field, LONG* v) {
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    if (!v) return E_POINTER;
    *v = field;
    return S_OK;
  }

  // Converts the sample to BGRA and hands it to the presenter.
  void Show(IMediaSample* sample) {
    const VideoFramePresenter present = GetVideoFramePresenter();
    // Without a presenter the conversion would be wasted, so leave before taking the lock.
    if (!present) return;
    std::lock_guard<std::recursive_mutex> lock(m_windowLock);
    if (!m_owner || !m_visible || m_width <= 0 || m_height <= 0) return;
    // An empty rectangle that was set means nothing to draw, unlike a position never set, which is
    // passed on as null.
    if (m_positioned && (m_position.right <= m_position.left || m_position.bottom <= m_position.top)) return;
    BYTE* src = nullptr;
    if (FAILED(sample->GetPointer(&src)) || !src) return;
    // A sample shorter than a whole frame is dropped, because the scaler would read beyond its
    // data.
    if (sample->GetActualDataLength() < FrameBytes(m_subtype, m_width, m_height)) return;
    uint8_t* planes[4];
    int strides[4];
    if (!FramePlanes(m_subtype, m_width, m_height, m_topDown, src, planes, strides)) return;
    const AVPixelFormat format = PixelFormatOfSubtype(m_subtype);
    // Reuses the context while size and format stay the same; otherwise it frees the old one and
    // returns a new one, so the result must replace m_sws even when null. Source and target sizes
    // are equal, so only the pixel format changes.
    m_sws = sws_getCachedContext(m_sws, m_width, m_height, format, m_width, m_height, AV_PIX_FMT_BGRA, SWS_POINT,
                                 nullptr, nullptr, nullptr);
    if (!m_sws) return;
    const int stride = m_width * 4;
    // BGRA takes four bytes a pixel: 640 x 480 gives a stride of 2560 and 1228800 bytes. The
    // buffer is kept between frames, so equal sizes need no new allocation.
    m_frame.resize(static_cast<size_t>(stride) * static_cast<size_t>(m_height));
    uint8_t* out[4] = {m_frame.data(), nullptr, nullptr, nullptr};
    int outStrides[4] = {stride, 0, 0, 0};
    if (sws_scale(m_sws, planes, strides, 0, m_height, out, outStrides) <= 0) return;
    // Formats without alpha leave it 0; the window shows the frame opaque.
    if (format != AV_PIX_FMT_BGRA)
      for (size_t i = 3; i < m_frame.size(); i += 4) m_frame[i] = 0xFF;
    // Called with m_windowLock held, so the frame and position cannot change during the call, but
    // setters on other threads wait for it. The next frame overwrites the buffer.
    present(reinterpret_cast<HWND>(m_owner), m_positioned ? &m_position : nullptr, m_frame.data(), m_width,
            m_height, stride);
  }

  std::recursive_mutex m_windowLock;  // the window settings and the conversion
  LONG m_autoShow = -1;
  LONG m_visible = 0;
  OAHWND m_owner = 0;
  RECT m_position{};
  // Tells a position that was set from the initial zero rectangle.
  bool m_positioned = false;
  GUID m_subtype = GUID_NULL;
  LONG m_width = 0, m_height = 0;
  bool m_topDown = false;
  SwsContext* m_sws = nullptr;
  std::vector<uint8_t> m_frame;
};

// Discards the sound, but the base class still holds each sample until its start time, so the
// stream keeps its pace and its EC_COMPLETE.
class CAudioRenderer final : public CBaseRenderer {
 public:
  CAudioRenderer() : CBaseRenderer(u"Audio Renderer", CLSID_AudioRender) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return AcceptsDecodedAudio(mt) ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

class CNullRenderer final : public CBaseRenderer {
 public:
  CNullRenderer() : CBaseRenderer(u"Null Renderer", CLSID_NullRenderer) {}
  // The subtype and format are not looked at; only a null major type is refused.
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype != GUID_NULL ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};


}  // namespace

HRESULT CreateVideoRenderer(IUnknown** object) { return NewFilter<CVideoRenderer>(object); }
HRESULT CreateAudioRenderer(IUnknown** object) { return NewFilter<CAudioRenderer>(object); }
HRESULT CreateNullRenderer(IUnknown** object) { return NewFilter<CNullRenderer>(object); }

// Needs all three: a video major type, a subtype with a known pixel format, and a format block
// that yields dimensions. The dimensions themselves are not wanted here, hence the null outputs.
// `mt` must not be null.
bool AcceptsDecodedVideo(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Video && PixelFormatOfSubtype(mt->subtype) != AV_PIX_FMT_NONE &&
         VideoDimensions(mt, nullptr, nullptr, nullptr);
}

// Anything IsPcmType refuses must be decoded before it reaches the audio renderer.
bool AcceptsDecodedAudio(const AM_MEDIA_TYPE* mt) { return IsPcmType(mt); }
