// DirectShowMediaGrabber: the library's renderer filter. It accepts only the
// media types its owner lists, renders every sample at once (it drops any
// reference clock at the first sample) and hands each sample, then a null
// sample for the end of the stream, to its owner's callback.
//
// Lifecycle: Create (one reference) -> SetAcceptedType(s) -> added to a
// graph -> connected by RenderFile -> callbacks on the upstream streaming
// thread while the graph runs -> removed or released by the owner.
#pragma once

#include <vector>

#include "platform/dshow/Renderer.h"

namespace FLVCore {

// Called on the streaming thread; a null sample is the end of the stream.
using GrabberCallback = LONG (*)(void* context, IMediaSample* sample);

struct GrabberType {
  GUID major;
  GUID subtype;
  GUID format;
};

// {A7B2630E-7917-4AAD-A0AE-239F3DAE0703}
inline constexpr IID IID_IFLVCoreMediaGrabber = {
    0xA7B2630E, 0x7917, 0x4AAD, {0xA0, 0xAE, 0x23, 0x9F, 0x3D, 0xAE, 0x07, 0x03}};

struct IFLVCoreMediaGrabber : IUnknown {
  enum Operation { kSetAcceptedType = 3, kSetAcceptedTypes, kClearCallback, kGetConnectedType, kSetSampleListener,
                   kAbortRendering };
  virtual HRESULT SetAcceptedType(GUID major, GUID subtype, GUID format, GrabberCallback callback,
                                  void* context) = 0;
  virtual HRESULT SetAcceptedTypes(int count, const GrabberType* types, GrabberCallback callback, void* context) = 0;
  virtual HRESULT ClearCallback() = 0;
  virtual HRESULT GetConnectedType(AM_MEDIA_TYPE* mt) = 0;
  // Keeps `listener` (its reference is taken over); notified after each sample.
  virtual HRESULT SetSampleListener(IUnknown* listener) = 0;
  virtual HRESULT AbortRendering() = 0;

 protected:
  ~IFLVCoreMediaGrabber() = default;
};

class DirectShowMediaGrabber final : public CBaseRenderer, public IFLVCoreMediaGrabber {
 public:
  // {E30629D3-27E5-11CE-875D-00608CB78066}
  static constexpr CLSID kClsid = {0xE30629D3, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
  // A new grabber with one reference held by the caller.
  static HRESULT Create(DirectShowMediaGrabber** out);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetAcceptedType(GUID major, GUID subtype, GUID format, GrabberCallback callback, void* context) override;
  HRESULT SetAcceptedTypes(int count, const GrabberType* types, GrabberCallback callback, void* context) override;
  HRESULT ClearCallback() override;
  HRESULT GetConnectedType(AM_MEDIA_TYPE* mt) override;
  HRESULT SetSampleListener(IUnknown* listener) override;
  HRESULT AbortRendering() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

 private:
  DirectShowMediaGrabber();
  ~DirectShowMediaGrabber() override;

  CCritSec m_configLock;
  std::vector<GrabberType> m_types;
  std::atomic<GrabberCallback> m_callback{nullptr};
  void* m_context = nullptr;
  IUnknown* m_listener = nullptr;
  std::atomic<bool> m_abort{false};
};

}  // namespace FLVCore
