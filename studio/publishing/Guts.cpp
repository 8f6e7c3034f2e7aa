/*
 * Wraps DirectShow object creation, pin lookup and audio format selection for code that builds
 * publishing graphs. FindPin does the pin search, and ChooseAudioCapability uses it to reach a
 * free output pin before trying that pin's formats. The FLV kit's filters are forwarded to global
 * functions of the same names; only the VP6 one first consults a replaceable maker.
 */
#include "studio/publishing/Guts.h"

#include <atomic>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/media/FlvKit.h"

namespace Guts {

HRESULT CreateFilterGraph(IGraphBuilder** graph) {
  if (!graph) return E_POINTER;
  *graph = nullptr;
  return DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(graph));
}

HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  return DShowCreateInstance(clsid, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// The index is zero-based and counts only pins that match both state and direction: index 1 on
// unconnected outputs skips inputs, connected pins and the first free output. S_FALSE passes
// SUCCEEDED, so callers must compare with S_OK or test the pointer.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, int connected, IPin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!filter) return E_POINTER;
  dshow::ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Out());
  if (FAILED(hr)) return hr;
  int counter = 0;
  for (;;) {
    dshow::ComPtr<IPin> pin;
    if (pins->Next(1, pin.Out(), nullptr) != S_OK || !pin) break;
    dshow::ComPtr<IPin> peer;
    const HRESULT state = pin->ConnectedTo(peer.Out());
    // Any other result of ConnectedTo rules the pin out for both kinds of search.
    const bool qualifies = (state == VFW_E_NOT_CONNECTED && connected == 0) || (state == S_OK && connected != 0);
    if (!qualifies) continue;
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) continue;
    if (counter == index) {
      *out = pin.Detach();
      return S_OK;
    }
    ++counter;
  }
  return S_FALSE;
}

HRESULT ShowFilterPropertyPages(HWND, IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  dshow::ComPtr<ISpecifyPropertyPages> pages;
  HRESULT hr = QueryAs(filter, pages.Out());
  if (FAILED(hr)) return hr;
  CAUUID list{};
  hr = pages->GetPages(&list);
  // GetPages allocates the array for its caller, who has to free it.
  if (list.pElems) CoTaskMemFree(list.pElems);
  // No property frame exists on this desktop.
  return FAILED(hr) ? hr : E_NOTIMPL;
}

HRESULT ChooseAudioCapability(IBaseFilter* filter, uint32_t rate, uint32_t channels, uint32_t bitRate,
                              CMediaType* kept) {
  dshow::ComPtr<IPin> out;
  HRESULT hr = FindPin(filter, PINDIR_OUTPUT, 0, 0, out.Out());
  // FindPin's S_FALSE is turned into a real failure here, so a missing pin does not look like
  // success.
  if (hr != S_OK || !out) return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  dshow::ComPtr<IAMStreamConfig> config;
  if (FAILED(hr = QueryAs(out.Get(), config.Out()))) return hr;
  INT count = 0, size = 0;
  if (FAILED(hr = config->GetNumberOfCapabilities(&count, &size))) return hr;
  for (INT i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, nullptr) != S_OK || !mt) continue;
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    // The format stores bytes a second: 16,000 matches a bitRate of 128,000. Widening to 64 bits
    // keeps the product from overflowing.
    const bool match = wf && wf->nSamplesPerSec == rate && wf->nChannels == channels &&
                       (!bitRate || uint64_t(wf->nAvgBytesPerSec) * 8 == bitRate);
    if (match) {
      // The first match decides: if the pin rejects it, that error is returned and no later
      // capability is tried.
      hr = config->SetFormat(mt);
      // Copied before DeleteMediaType frees the source.
      if (SUCCEEDED(hr) && kept) *kept = *mt;
      DeleteMediaType(mt);
      return hr;
    }
    DeleteMediaType(mt);
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

namespace {
std::atomic<FilterMaker> vp6Maker{nullptr};
}  // namespace

void ReplaceVP6EncoderFilter(FilterMaker maker) { vp6Maker = maker; }

HRESULT CreateVP6EncoderFilter(IUnknown* outer, REFIID iid, void** object) {
  // Loaded once, so the null test and the call use the same pointer even if the maker is replaced
  // in between.
  if (FilterMaker maker = vp6Maker.load()) return maker(outer, iid, object);
  // The leading "::" picks the global function; without it this one would call itself.
  return ::CreateVP6EncoderFilter(outer, iid, object);
}
HRESULT CreateFlvMuxFilter(IUnknown* outer, REFIID iid, void** object) {
  return ::CreateFlvMuxFilter(outer, iid, object);
}
HRESULT CreateMp3EncoderFilter(IUnknown* outer, REFIID iid, void** object) {
  return ::CreateMp3EncoderFilter(outer, iid, object);
}

}  // namespace Guts
