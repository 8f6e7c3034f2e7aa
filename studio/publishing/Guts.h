// Graph-building helpers of publishing: a new filter graph, a filter by
// class id, a pin of a filter by direction, connection state and position,
// and a filter's property pages. They hold no state; every pointer handed
// out carries one reference.
#pragma once

#include "platform/dshow/DShowInterfaces.h"
#include "platform/win32/Window.h"

class CMediaType;

namespace Guts {

HRESULT CreateFilterGraph(IGraphBuilder** graph);
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);
// The index-th pin of `direction` that is connected (`connected` non-zero)
// or unconnected; S_FALSE with a null pin when there is none.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, int index, int connected, IPin** pin);
// E_NOINTERFACE for a filter without property pages; no window opens here.
HRESULT ShowFilterPropertyPages(HWND owner, IBaseFilter* filter);
// The FLV kit's filters, made in process (callers pass no outer object and
// IID_IBaseFilter).
HRESULT CreateVP6EncoderFilter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateFlvMuxFilter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateMp3EncoderFilter(IUnknown* outer, REFIID iid, void** object);
// The first capability of the filter's free output pin with `rate` and
// `channels` (and `bitRate` bits a second unless 0) becomes its format (a
// copy in *kept when given); VFW_E_NO_ACCEPTABLE_TYPES when none matches.
HRESULT ChooseAudioCapability(IBaseFilter* filter, uint32_t rate, uint32_t channels, uint32_t bitRate,
                              CMediaType* kept);
// A benchmark's peer compressor in place of the VP6 one (null: the kit's
// again). Set before a publication starts.
using FilterMaker = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
void ReplaceVP6EncoderFilter(FilterMaker maker);

}  // namespace Guts
