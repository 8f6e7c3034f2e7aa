/*
 * Renders nothing itself: media samples that reach the filter are handed to a callback on the
 * streaming thread. The accepted types are consulted while the pin connects, and m_configLock
 * guards that list. The callback and the abort flag are atomics instead, because the streaming
 * thread reads them without taking the lock.
 */
#include "flvlib/core/MediaGrabber.h"

#include <new>

namespace FLVCore {

DirectShowMediaGrabber::DirectShowMediaGrabber() : CBaseRenderer(u"Vellantic FLVCore Media Grabber", kClsid) {}

DirectShowMediaGrabber::~DirectShowMediaGrabber() {
  if (m_listener) m_listener->Release();
}

HRESULT DirectShowMediaGrabber::Create(DirectShowMediaGrabber** out) {
  *out = new (std::nothrow) DirectShowMediaGrabber;
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}

HRESULT DirectShowMediaGrabber::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFLVCoreMediaGrabber) return GetInterface(static_cast<IFLVCoreMediaGrabber*>(this), object);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, object);
}

HRESULT DirectShowMediaGrabber::SetAcceptedType(GUID major, GUID subtype, GUID format, GrabberCallback callback,
                                                void* context) {
  const GrabberType one{major, subtype, format};
  return SetAcceptedTypes(1, &one, callback, context);
}

HRESULT DirectShowMediaGrabber::SetAcceptedTypes(int count, const GrabberType* types, GrabberCallback callback,
                                                 void* context) {
  CAutoLock lock(&m_configLock);
  // A count of zero or less empties the list, after which CheckMediaType refuses every type.
  m_types.assign(types, types + (count > 0 ? count : 0));
  m_context = context;
  // Stored after the context: DoRenderSample reads both without the lock, and a thread that sees
  // the new callback then sees its context too.
  m_callback = callback;
  return S_OK;
}

HRESULT DirectShowMediaGrabber::ClearCallback() {
  m_callback = nullptr;
  return S_OK;
}

HRESULT DirectShowMediaGrabber::GetConnectedType(AM_MEDIA_TYPE* mt) { return m_pin.ConnectionMediaType(mt); }

HRESULT DirectShowMediaGrabber::SetSampleListener(IUnknown* listener) {
  CAutoLock lock(&m_configLock);
  if (m_listener) m_listener->Release();
  // No AddRef here, since the caller's reference passes to the grabber, which releases it on
  // replacement or destruction.
  m_listener = listener;
  return S_OK;
}

HRESULT DirectShowMediaGrabber::AbortRendering() {
  // Set before the event goes out, so that Receive already turns samples away when the graph's
  // owner reacts to it.
  m_abort = true;
  NotifyEvent(EC_USERABORT, 0, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

HRESULT DirectShowMediaGrabber::CheckMediaType(const CMediaType* mt) {
  CAutoLock lock(&m_configLock);
  for (const GrabberType& t : m_types) {
    // GUID_NULL in a listed type matches anything in that position, so a list entry can name a
    // major type alone.
    if ((t.major == GUID_NULL || t.major == mt->majortype) && (t.subtype == GUID_NULL || t.subtype == mt->subtype) &&
        (t.format == GUID_NULL || t.format == mt->formattype))
      return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT DirectShowMediaGrabber::GetMediaType(int position, CMediaType* mt) {
  CAutoLock lock(&m_configLock);
  // Types are offered in list order, with the major type and subtype filled in but not the format.
  if (position < 0 || size_t(position) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->majortype = m_types[size_t(position)].major;
  mt->subtype = m_types[size_t(position)].subtype;
  return S_OK;
}

HRESULT DirectShowMediaGrabber::Receive(IMediaSample* sample) {
  // Every sample is drawn now: the renderer keeps no clock.
  if (m_clock) SetSyncSource(nullptr);
  // S_FALSE tells the upstream filter to stop sending, without reporting an error.
  if (m_abort) return S_FALSE;
  return CBaseRenderer::Receive(sample);
}

HRESULT DirectShowMediaGrabber::DoRenderSample(IMediaSample* sample) {
  // Loaded once into a local, so a ClearCallback between the test and the call cannot turn the
  // pointer null.
  if (GrabberCallback callback = m_callback.load()) callback(m_context, sample);
  // The base here hands the result upstream, where a failure would stop the stream.
  return S_OK;
}

HRESULT DirectShowMediaGrabber::EndOfStream() {
  const HRESULT hr = CBaseRenderer::EndOfStream();
  // The null sample follows the base's own end-of-stream handling and does not affect the result
  // returned.
  if (GrabberCallback callback = m_callback.load()) callback(m_context, nullptr);
  return hr;
}

}  // namespace FLVCore
