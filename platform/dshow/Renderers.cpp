// The system renderers: a video renderer (its window keeps its settings and
// shows nothing), an audio renderer that plays to no device, and a null
// renderer that takes every type. All present samples on the clock.
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/Renderer.h"
#include "platform/dshow/SystemFilters.h"

namespace {

class CVideoRenderer final : public CBaseRenderer, public IVideoWindow {
 public:
  CVideoRenderer() : CBaseRenderer(u"Video Renderer", CLSID_VideoRenderer) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return AcceptsDecodedVideo(mt) ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }

  HRESULT put_AutoShow(LONG v) override { m_autoShow = v; return S_OK; }
  HRESULT get_AutoShow(LONG* v) override { if (!v) return E_POINTER; *v = m_autoShow; return S_OK; }
  HRESULT put_Visible(LONG v) override { m_visible = v; return S_OK; }
  HRESULT get_Visible(LONG* v) override { if (!v) return E_POINTER; *v = m_visible; return S_OK; }
  HRESULT put_Owner(OAHWND v) override { m_owner = v; return S_OK; }
  HRESULT get_Owner(OAHWND* v) override { if (!v) return E_POINTER; *v = m_owner; return S_OK; }
  HRESULT put_MessageDrain(OAHWND) override { return S_OK; }
  HRESULT SetWindowPosition(LONG, LONG, LONG, LONG) override { return S_OK; }

 private:
  LONG m_autoShow = -1;
  LONG m_visible = 0;
  OAHWND m_owner = 0;
};

class CAudioRenderer final : public CBaseRenderer {
 public:
  CAudioRenderer() : CBaseRenderer(u"Audio Renderer", CLSID_AudioRender) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return AcceptsDecodedAudio(mt) ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

class CNullRenderer final : public CBaseRenderer {
 public:
  CNullRenderer() : CBaseRenderer(u"Null Renderer", CLSID_NullRenderer) {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype != GUID_NULL ? S_OK : S_FALSE; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};


}  // namespace

HRESULT CreateVideoRenderer(IUnknown** object) { return NewFilter<CVideoRenderer>(object); }
HRESULT CreateAudioRenderer(IUnknown** object) { return NewFilter<CAudioRenderer>(object); }
HRESULT CreateNullRenderer(IUnknown** object) { return NewFilter<CNullRenderer>(object); }

bool AcceptsDecodedVideo(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Video && PixelFormatOfSubtype(mt->subtype) != AV_PIX_FMT_NONE &&
         VideoDimensions(mt, nullptr, nullptr, nullptr);
}

bool AcceptsDecodedAudio(const AM_MEDIA_TYPE* mt) { return IsPcmType(mt); }
