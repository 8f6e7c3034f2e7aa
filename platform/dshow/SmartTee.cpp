// The smart tee: one input, a "Capture" and a "Preview" output that both
// pass on every sample unchanged. Its pins report their categories, so a
// capture pin without a preview pin can still be previewed.
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/SystemFilters.h"

using dshow::ComPtr;

namespace {

class CSmartTee;

// Offers and accepts a single media type, the one its input is connected with, so the input has to
// be connected before an output. Through IKsPropertySet it reports the category given at
// construction.
class CTeeOutput final : public CBaseOutputPin, public IKsPropertySet {
 public:
  CTeeOutput(CBaseFilter* filter, CCritSec* lock, const std::u16string& name, const GUID& category, CBasePin* input)
      : CBaseOutputPin(filter, lock, name), m_category(category), m_input(input) {}
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return m_input->IsConnected() && *mt == m_input->CurrentMediaType() ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0 || !m_input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *mt = m_input->CurrentMediaType();
    return S_OK;
  }
  // Deliver is handed the input's own sample, so nothing is written to this allocator's buffers
  // and one buffer of one byte is enough.
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{1, 1, 1, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  // Answers the pin category query alone. The size test precedes the write, so a short buffer is
  // refused untouched, and `returned` may be null.
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED_CODE;
    if (!data || length < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = m_category;
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED_CODE;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
  static constexpr HRESULT E_PROP_ID_UNSUPPORTED_CODE = MakeHResult(0x80070490);

 private:
  GUID m_category;
  // Not owned: the input is a member of the same filter.
  CBasePin* m_input;
};

// Takes each sample from upstream and hands it, like stream end and flushes, to whichever outputs
// are connected.
class CTeeInput final : public CBaseInputPin {
 public:
  CTeeInput(CBaseFilter* filter, CCritSec* lock) : CBaseInputPin(filter, lock, u"Input") {}
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype != GUID_NULL ? S_OK : S_FALSE; }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK from the base class, S_FALSE included, goes back upstream and neither
    // output sees the sample.
    if (hr != S_OK) return hr;
    HRESULT result = S_OK;
    // The capture result is what upstream gets, and with no capture connected it stays S_OK; the
    // preview is served even when the capture fails.
    if (m_capture->IsConnected()) result = m_capture->Deliver(sample);
    // A preview that refuses a frame does not stop the capture.
    if (m_preview->IsConnected()) m_preview->Deliver(sample);
    return result;
  }
  HRESULT EndOfStream() override {
    for (CTeeOutput* out : {m_capture, m_preview})
      if (out->IsConnected()) out->DeliverEndOfStream();
    return S_OK;
  }
  // The input begins its flush before the outputs are told, and EndFlush ends it after them, so
  // the input's flush encloses the outputs'.
  HRESULT BeginFlush() override {
    CBaseInputPin::BeginFlush();
    for (CTeeOutput* out : {m_capture, m_preview})
      if (out->IsConnected()) out->DeliverBeginFlush();
    return S_OK;
  }
  HRESULT EndFlush() override {
    for (CTeeOutput* out : {m_capture, m_preview})
      if (out->IsConnected()) out->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
  }
  // Set by the CSmartTee constructor and not owned; both must be set before the methods above run.
  CTeeOutput* m_capture = nullptr;
  CTeeOutput* m_preview = nullptr;
};

class CSmartTee final : public CBaseFilter {
 public:
  CSmartTee()
      : CBaseFilter(u"Smart Tee", &m_lock, CLSID_SmartTee),
        m_input(this, &m_lock),
        m_capture(this, &m_lock, u"Capture", PIN_CATEGORY_CAPTURE, &m_input),
        m_preview(this, &m_lock, u"Preview", PIN_CATEGORY_PREVIEW, &m_input) {
    m_input.m_capture = &m_capture;
    m_input.m_preview = &m_preview;
  }
  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int index) override {
    switch (index) {
      case 0: return &m_input;
      case 1: return &m_capture;
      case 2: return &m_preview;
      default: return nullptr;
    }
  }

 private:
  // Members are built in this order, so the lock and the input exist before the outputs that are
  // given their addresses.
  CCritSec m_lock;
  CTeeInput m_input;
  CTeeOutput m_capture;
  CTeeOutput m_preview;
};

}  // namespace

HRESULT CreateSmartTee(IUnknown** object) {
  return NewFilter<CSmartTee>(object);
}
