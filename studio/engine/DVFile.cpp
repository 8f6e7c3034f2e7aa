/*
 * Builds a private filter graph with a file source feeding an AVI splitter, then asks the splitter
 * which media types it offers. The splitter must be connected first, since its output pins come
 * from the parsed file. Nothing is played.
 */
#include "studio/engine/DVFile.h"

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"

using dshow::ComPtr;

bool IsDVFile(const WCHAR* path) {
  if (!path) return false;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph.OutVoid()))) return false;
  ComPtr<IBaseFilter> source, splitter;
  if (FAILED(graph->AddSourceFilter(path, u"A/V Source file", source.Out()))) return false;
  if (FAILED(DShowCreateInstance(CLSID_AviSplitter, nullptr, IID_IBaseFilter, splitter.OutVoid()))) return false;
  if (FAILED(graph->AddFilter(splitter.Get(), u"AVI Splitter"))) return false;
  auto outputs = FilterPins(source.Get(), PINDIR_OUTPUT);
  auto inputs = FilterPins(splitter.Get(), PINDIR_INPUT);
  // The null media type leaves the two pins to agree on a type themselves.
  if (outputs.empty() || inputs.empty() || FAILED(graph->ConnectDirect(outputs[0].Get(), inputs[0].Get(), nullptr)))
    return false;
  bool dv = false;
  for (ComPtr<IPin>& pin : FilterPins(splitter.Get(), PINDIR_OUTPUT)) {
    ComPtr<IPin> peer;
    // Passes over connected outputs; the first free one decides, and the loop ends after it
    // whatever it offers.
    if (SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer) continue;
    ComPtr<IEnumMediaTypes> types;
    if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) break;
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG got = 0;
    while (types->Next(1, &mt, &got) == S_OK && got == 1) {
      if (mt->subtype == MEDIASUBTYPE_dvsd) dv = true;
      DeleteMediaType(mt);
    }
    break;
  }
  graph->RemoveFilter(splitter.Get());
  graph->RemoveFilter(source.Get());
  return dv;
}
