/*
 * Builds DirectShow graphs around one video device, for preview, capture to an AVI file or playing
 * a file out to tape, and runs them. Selecting a device starts an empty graph, adds the device and
 * optional audio filter and looks up their control interfaces; one of the rendering methods then
 * connects the streams before Run and WaitForCompletion. The interface pointers belong to the
 * current graph and are dropped together by ReleaseGraph, so a null pointer means the feature is
 * absent. The enumerated devices and the audio filter outlive a graph and go in Close.
 */
#include "studio/engine/QBDShowDVGraph.h"

#include <cstring>

#include "platform/capture/CaptureDevices.h"
#include "platform/com/Stream.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/engine/DVFile.h"
#include "studio/engine/DVGraphRules.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"

using dshow::ComPtr;

namespace {

// The video formats a pin offers through its stream configuration.
std::vector<std::pair<dvgraph::OfferedFormat, int>> StreamFormats(IAMStreamConfig* config) {
  // Each format is paired with its capability index because entries without a usable video header
  // are skipped: if capability 0 is skipped, list position 0 carries index 1. SetStreamFormat
  // needs that index, not the position.
  std::vector<std::pair<dvgraph::OfferedFormat, int>> out;
  INT count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || size > 4096 || count > 1024) return out;
  // At least one byte, so that the driver gets a valid pointer even when it reports a size of 0.
  std::vector<BYTE> caps(static_cast<size_t>(std::max<INT>(size, 1)));
  for (INT i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, caps.data()) != S_OK || !mt) continue;
    const BITMAPINFOHEADER* bmi = nullptr;
    // The format block is cast only when it is long enough for the header its type names;
    // otherwise the entry is left out.
    if ((mt->formattype == FORMAT_VideoInfo || mt->formattype == FORMAT_MPEGVideo) &&
        mt->cbFormat >= sizeof(VIDEOINFOHEADER))
      bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    else if ((mt->formattype == FORMAT_VideoInfo2 || mt->formattype == FORMAT_MPEG2Video) &&
             mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
      bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    if (bmi) out.push_back({{mt->formattype, mt->subtype, bmi->biWidth, bmi->biHeight}, i});
    DeleteMediaType(mt);
  }
  return out;
}

// Fetches the media type again by capability index, since StreamFormats freed the ones it looked
// at.
HRESULT SetStreamFormat(IAMStreamConfig* config, int index) {
  INT count = 0, size = 0;
  if (FAILED(config->GetNumberOfCapabilities(&count, &size)) || size > 4096) return E_FAIL;
  std::vector<BYTE> caps(static_cast<size_t>(std::max<INT>(size, 1)));
  AM_MEDIA_TYPE* mt = nullptr;
  if (config->GetStreamCaps(index, &mt, caps.data()) != S_OK || !mt) return E_FAIL;
  HRESULT hr = config->SetFormat(mt);
  DeleteMediaType(mt);
  return hr;
}

bool PinOffersMajorType(IPin* pin, const GUID& major) {
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) return false;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  bool found = false;
  // Each type is freed before the loop tests the result, so a match leaks nothing.
  while (!found && types->Next(1, &mt, &got) == S_OK && got == 1) {
    found = mt->majortype == major;
    DeleteMediaType(mt);
  }
  return found;
}

std::u16string Cut(const std::u16string& text) { return text.substr(0, QBDShowDVGraph::kMaxNameLength); }

}  // namespace

QBDShowDVGraph::QBDShowDVGraph(IBaseFilter* audioFilter) : audio_(audioFilter) {}

QBDShowDVGraph::~QBDShowDVGraph() { Close(); }

// Stops the graph before anything is released and leaves every pointer null. It also works on an
// object that has no graph yet.
void QBDShowDVGraph::ReleaseGraph() {
  if (control_) control_->Stop();
  if (window_) {
    // The video window must be hidden and detached from its owner before release, or it could stay
    // on screen and keep sending messages to that window.
    window_->put_Visible(FALSE);
    window_->put_Owner(0);
  }
  window_.Reset();
  events_.Reset();
  control_.Reset();
  dropped_.Reset();
  builder_.Reset();
  sourceFile_.Reset();
  crossbarFilter_.Reset();
  crossbar_.Reset();
  audioCrossbarFilter_.Reset();
  audioCrossbar_.Reset();
  transport_.Reset();
  extDevice_.Reset();
  timecode_.Reset();
  device_.Reset();
  // The graph goes last, after the interfaces and filters that were taken from it.
  graph_.Reset();
}

// Everything learned about the previous device is cleared as well, including the abort mark, so an
// earlier Abort does not colour the next run.
HRESULT QBDShowDVGraph::NewGraph() {
  ReleaseGraph();
  videoInputs_.clear();
  audioInputs_.clear();
  videoDecoderPin_ = audioDecoderPin_ = -1;
  chosen_ = false;
  aborted_ = false;
  HRESULT hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, graph_.OutVoid());
  if (FAILED(hr)) return hr;
  hr = DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder_.OutVoid());
  if (FAILED(hr)) return hr;
  // From here on the builder renders into this graph, so this must precede any RenderStream or
  // FindInterface call.
  builder_->SetFiltergraph(graph_.Get());
  QueryAs(graph_.Get(), control_.Out());
  QueryAs(graph_.Get(), events_.Out());
  // Keeps the video window from popping up by itself when the graph runs.
  if (SUCCEEDED(QueryAs(graph_.Get(), window_.Out())) && window_) window_->put_AutoShow(FALSE);
  return S_OK;
}

void QBDShowDVGraph::ReleaseDevices() { devices_.clear(); }

// Starts with a new graph, so a device selected earlier is no longer selected afterwards. The
// filters made here are kept and reused by SelectDeviceByIndex.
HRESULT QBDShowDVGraph::EnumDVDevices(bool requireDeviceControl) {
  HRESULT hr = NewGraph();
  if (FAILED(hr)) return hr;
  ReleaseDevices();
  for (const capture::CaptureDeviceInfo& info :
       capture::EnumerateCaptureDevices(capture::CLSID_VideoInputDeviceCategory, {})) {
    ComPtr<IBaseFilter> filter;
    hr = BindDeviceMoniker(info.displayName, filter.Out());
    if (FAILED(hr) || !filter) continue;
    // Adding the filter to a graph and taking it out again is the test that it can be used;
    // devices that fail are left out of the list.
    hr = graph_->AddFilter(filter.Get(), u"Filter Validation Test");
    if (FAILED(hr)) continue;
    graph_->RemoveFilter(filter.Get());
    ComPtr<IAMExtDevice> ext;
    QueryAs(filter.Get(), ext.Out());
    if (requireDeviceControl && !ext) continue;
    if (devices_.size() >= kMaxDevices) break;
    Device d;
    d.filter = filter;
    d.displayName = Cut(info.displayName);
    // The description is preferred, then the friendly name; a name found through the external
    // device id below replaces either.
    d.shownName = Cut(info.description.empty() ? info.friendlyName : info.description);
    LPOLESTR id = nullptr;
    if (ext && SUCCEEDED(ext->get_ExternalDeviceID(&id)) && id) {
      std::u16string vendor = dvgraph::CamcorderName(reinterpret_cast<const uint8_t*>(id));
      if (!vendor.empty()) d.shownName = Cut(vendor);
      // The id was allocated by the device's filter and has to be freed here, whether or not it
      // gave a name.
      CoTaskMemFree(id);
    }
    devices_.push_back(std::move(d));
  }
  return hr;
}

HRESULT QBDShowDVGraph::SelectDevice(IBaseFilter* filter) { return SelectDeviceNamed(filter, nullptr); }

HRESULT QBDShowDVGraph::SelectDeviceByIndex(int index) {
  // The index refers to the list of the last EnumDVDevices call and is checked before the current
  // graph is touched, so a bad index leaves the selection as it was.
  if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return E_INVALIDARG;
  return SelectDeviceNamed(devices_[index].filter.Get(), nullptr);
}

HRESULT QBDShowDVGraph::SelectDeviceNamed(IBaseFilter* filter, const WCHAR* name) {
  if (!filter) return E_INVALIDARG;
  // The current graph may hold the last reference to this filter, as when the same device is
  // selected again. This one keeps it alive while NewGraph lets go.
  ComPtr<IBaseFilter> held(filter);
  HRESULT hr = NewGraph();
  if (FAILED(hr)) return hr;
  return AddDevice(filter, name);
}

HRESULT QBDShowDVGraph::AddDevice(IBaseFilter* filter, const WCHAR* name) {
  HRESULT hr = graph_->AddFilter(filter, name ? name : u"Input device");
  if (FAILED(hr)) return hr;
  device_ = filter;
  // Audio is optional: a failure to add its filter does not stop the selection.
  if (audio_) graph_->AddFilter(audio_.Get(), u"Your mic!");
  // These interfaces may be missing. Their pointers then stay null, and the transport methods
  // answer S_FALSE.
  QueryAs(filter, transport_.Out());
  QueryAs(filter, extDevice_.Out());
  QueryAs(filter, timecode_.Out());
  int32_t type = 1;
  if (SUCCEEDED(GetDeviceType(&type))) deviceType_ = type;
  FindCrossbars();
  return S_OK;
}

void QBDShowDVGraph::FindCrossbars() {
  // The search from the device may make the builder load and connect the filters upstream of it.
  // The interface found is just a test; the crossbar used is the filter now connected to this
  // input pin.
  for (ComPtr<IPin>& in : FilterPins(device_.Get(), PINDIR_INPUT)) {
    ComPtr<IAMCrossbar> found;
    if (FAILED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, device_.Get(), IID_IAMCrossbar,
                                       reinterpret_cast<void**>(found.Out()))) ||
        !found)
      continue;
    ComPtr<IPin> peer;
    if (FAILED(in->ConnectedTo(peer.Out())) || !peer) continue;
    crossbarFilter_ = PinFilter(peer.Get());
    if (!crossbarFilter_ || FAILED(QueryAs(crossbarFilter_.Get(), crossbar_.Out()))) continue;
    LONG outputs = 0, inputs = 0;
    crossbar_->get_PinCounts(&outputs, &inputs);
    // Runs from the highest pin down, so three inputs are listed as 2, 1, 0. Each entry keeps its
    // pin index, because its place in the list says nothing about the pin.
    for (LONG i = inputs - 1; i >= 0; --i) {
      LONG related = 0, physical = 0;
      if (FAILED(crossbar_->get_CrossbarPinInfo(TRUE, i, &related, &physical))) continue;
      std::u16string kind;
      int32_t k = dvgraph::CrossbarInputKind(physical, &kind);
      if (k == 0) continue;
      (physical < PhysConn_Audio_Tuner ? videoInputs_ : audioInputs_).push_back({kind, i});
    }
    // Later matches overwrite earlier ones, so with several decoder outputs the lowest index wins.
    // Without one the value stays -1 from NewGraph.
    for (LONG o = outputs - 1; o >= 0; --o) {
      LONG related = 0, physical = 0;
      if (FAILED(crossbar_->get_CrossbarPinInfo(FALSE, o, &related, &physical))) continue;
      if (physical == PhysConn_Video_VideoDecoder) videoDecoderPin_ = o;
      if (physical == PhysConn_Audio_AudioDecoder) audioDecoderPin_ = o;
    }
    // Searches again from the crossbar itself, since audio may be routed through a further
    // crossbar upstream of it.
    builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, crossbarFilter_.Get(), IID_IAMCrossbar,
                            reinterpret_cast<void**>(audioCrossbar_.Out()));
    if (audioCrossbar_) audioCrossbarFilter_ = crossbarFilter_;
    // The first input pin that leads to a crossbar settles the matter; the others are not looked
    // at.
    break;
  }
}

HRESULT QBDShowDVGraph::GetDeviceType(int32_t* type) {
  if (!type) return E_POINTER;
  *type = 2;
  // The answer is 2 in both doubtful cases: with E_FAIL when the device has no external-device
  // interface, and with S_OK when it does not report its type.
  if (!extDevice_) return E_FAIL;
  LONG value = 0;
  double d = 0;
  if (SUCCEEDED(extDevice_->GetCapability(ED_DEVCAP_DEVICE_TYPE, &value, &d)))
    *type = dvgraph::DeviceTypeOfCapability(value);
  return S_OK;
}

// The video formats of the device's pin of `category`, with the pin's
// stream configuration.
std::vector<std::pair<dvgraph::OfferedFormat, int>> QBDShowDVGraph::PinFormats(const GUID& category,
                                                                              ComPtr<IAMStreamConfig>* config) {
  // With no device or no such pin the list is empty and `config` stays null, so callers may use
  // `config` only after finding a format in the list.
  if (!device_ || FAILED(builder_->FindInterface(&category, &MEDIATYPE_Video, device_.Get(), IID_IAMStreamConfig,
                                                 reinterpret_cast<void**>(config->Out()))) ||
      !*config)
    return {};
  return StreamFormats(config->Get());
}

void QBDShowDVGraph::ChooseCaptureFormat() {
  ComPtr<IAMStreamConfig> config;
  auto offered = PinFormats(PIN_CATEGORY_CAPTURE, &config);
  std::vector<dvgraph::OfferedFormat> formats;
  for (auto& o : offered) formats.push_back(o.first);
  // The rule sees the formats alone and returns a position in the list, which
  // offered[choice].second turns back into the capability index.
  int choice = dvgraph::ChooseCaptureFormat(formats);
  if (choice < 0) return;  // nothing fits: the pin keeps its format
  if (SUCCEEDED(SetStreamFormat(config.Get(), offered[choice].second))) {
    // Recorded only once the device has accepted the format, so the preview is not matched to one
    // that is not in use.
    chosen_ = true;
    chosenSubtype_ = formats[choice].subtype;
    chosenWidth_ = formats[choice].width;
    chosenHeight_ = formats[choice].height;
  }
}

// Has to follow ChooseCaptureFormat, whose result it looks for among the preview pin's formats.
// Without a match the preview pin keeps its own format.
void QBDShowDVGraph::MatchPreviewFormat() {
  if (!chosen_) return;
  ComPtr<IAMStreamConfig> config;
  auto offered = PinFormats(PIN_CATEGORY_PREVIEW, &config);
  std::vector<dvgraph::OfferedFormat> formats;
  for (auto& o : offered) formats.push_back(o.first);
  int match = dvgraph::MatchPreviewFormat(formats, {FORMAT_VideoInfo, chosenSubtype_, chosenWidth_, chosenHeight_});
  if (match >= 0) SetStreamFormat(config.Get(), offered[match].second);
}

bool QBDShowDVGraph::ChosenFormat(GUID* subtype, int32_t* width, int32_t* height) const {
  // The output values are left untouched when no format was chosen.
  if (!chosen_) return false;
  *subtype = chosenSubtype_;
  *width = chosenWidth_;
  *height = chosenHeight_;
  return true;
}

HRESULT QBDShowDVGraph::RenderPreview() {
  if (!device_) return E_FAIL;
  mode_ = kPreview;
  ChooseCaptureFormat();
  MatchPreviewFormat();
  // Starts as a failure so that devices of other types go straight to plain video. Type 1 tries
  // the interleaved stream first and falls back to video if that fails.
  HRESULT hr = E_FAIL;
  if (deviceType_ == 1) hr = builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, device_.Get(), nullptr, nullptr);
  if (FAILED(hr)) hr = builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device_.Get(), nullptr, nullptr);
  return hr;
}

HRESULT QBDShowDVGraph::BuildCaptureToFileGraph(const WCHAR* path) {
  if (!device_ || !path) return E_FAIL;
  mode_ = kCaptureToFile;
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  // Creates the AVI multiplexer and the file writer and puts both in the graph; `mux` is the
  // target of the capture streams below.
  HRESULT hr = builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, path, mux.Out(), sink.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IConfigAviMux> config;
  if (SUCCEEDED(QueryAs(mux.Get(), config.Out())) && config) config->SetOutputCompatibilityIndex(TRUE);
  ComPtr<IConfigInterleaving> interleaving;
  if (SUCCEEDED(QueryAs(mux.Get(), interleaving.Out())) && interleaving) interleaving->put_Mode(INTERLEAVE_NONE);
  // The formats are set while the pins are still unconnected, before RenderStream fixes them.
  ChooseCaptureFormat();
  MatchPreviewFormat();
  // An interleaved stream carries picture and sound together, so when it renders, the separate
  // audio filter is not needed. If it fails, plain video is tried instead.
  hr = builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, device_.Get(), nullptr, mux.Get());
  if (SUCCEEDED(hr)) {
    builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, device_.Get(), IID_IAMDroppedFrames,
                            reinterpret_cast<void**>(dropped_.Out()));
    return builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, device_.Get(), nullptr, nullptr);
  }
  hr = builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.Get(), nullptr, mux.Get());
  if (FAILED(hr)) return hr;
  builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, device_.Get(), IID_IAMDroppedFrames,
                          reinterpret_cast<void**>(dropped_.Out()));
  if (audio_) {
    // The sound is previewed from the crossbar when there is one, and from the audio filter when
    // that fails or there is none. Neither result affects the capture.
    HRESULT audioPreview = audioCrossbarFilter_ ? builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio,
                                                                         audioCrossbarFilter_.Get(), nullptr, nullptr)
                                                : E_FAIL;
    if (FAILED(audioPreview))
      builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Audio, audio_.Get(), nullptr, nullptr);
    // This result becomes the method's result, so a capture whose sound cannot reach the file
    // counts as failed; the video preview below is rendered all the same.
    hr = builder_->RenderStream(nullptr, &MEDIATYPE_Audio, audio_.Get(), nullptr, mux.Get());
  }
  builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, device_.Get(), nullptr, nullptr);
  return hr;
}

HRESULT QBDShowDVGraph::BuildEncodeToTapeGraph(const WCHAR* path) {
  if (!device_ || !path) return E_FAIL;
  mode_ = kEncodeToTape;
  ComPtr<IBaseFilter> encoder, mux;
  // The steps run in this order and stop at the first failure. What was already added stays in the
  // graph until the next NewGraph.
  if (FAILED(graph_->AddSourceFilter(path, path, sourceFile_.Out())) ||
      FAILED(DShowCreateInstance(CLSID_DVVideoEnc, nullptr, IID_IBaseFilter, encoder.OutVoid())) ||
      FAILED(graph_->AddFilter(encoder.Get(), u"DV Encoder")) ||
      FAILED(DShowCreateInstance(CLSID_DVMux, nullptr, IID_IBaseFilter, mux.OutVoid())) ||
      FAILED(graph_->AddFilter(mux.Get(), u"DV Mux")))
    return E_FAIL;
  // The multiplexer's output type follows its video input: when it cannot
  // connect before its inputs, it connects after them.
  HRESULT toDevice = builder_->RenderStream(nullptr, nullptr, mux.Get(), nullptr, device_.Get());
  if (FAILED(SplitSource())) return E_FAIL;
  // Video is required and passes through the encoder; the audio call after it may fail, which
  // leaves a silent recording.
  if (FAILED(RenderNextStream(sourceFile_.Get(), mux.Get(), &MEDIATYPE_Video, encoder.Get()))) return E_FAIL;
  RenderNextStream(sourceFile_.Get(), mux.Get(), &MEDIATYPE_Audio, nullptr);
  if (FAILED(toDevice)) toDevice = builder_->RenderStream(nullptr, nullptr, mux.Get(), nullptr, device_.Get());
  return FAILED(toDevice) ? E_FAIL : S_OK;
}

HRESULT QBDShowDVGraph::BuildDVToTapeGraph(const WCHAR* path) {
  if (!device_ || !path) return E_FAIL;
  mode_ = kDVFileToTape;
  ComPtr<IBaseFilter> mux;
  HRESULT hr = DShowCreateInstance(CLSID_DVMux, nullptr, IID_IBaseFilter, mux.OutVoid());
  if (FAILED(hr)) return hr;
  hr = graph_->AddFilter(mux.Get(), u"DV Muxer");
  if (FAILED(hr)) return hr;
  hr = graph_->AddSourceFilter(path, path, sourceFile_.Out());
  if (FAILED(hr)) return hr;
  // The file's byte stream is split first; each rendering then takes the
  // next stream the source offers.
  HRESULT hr2 = SplitSource();
  if (FAILED(hr2)) return hr2;
  // Each call takes one stream that is still open, so a file with separate picture and sound gets
  // both. With a single stream the second call finds nothing, which is why its result is ignored.
  RenderNextStream(sourceFile_.Get(), mux.Get());
  RenderNextStream(sourceFile_.Get(), mux.Get());
  return builder_->RenderStream(nullptr, nullptr, mux.Get(), nullptr, device_.Get());
}

HRESULT QBDShowDVGraph::SplitSource() {
  ComPtr<IPin> out = FindFilterPin(sourceFile_.Get(), PINDIR_OUTPUT, 0, 0);
  // Having nothing to split is a success: here when no such output pin is found, and below when
  // the pin's first type is not a byte stream.
  if (!out) return S_OK;
  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  bool stream = SUCCEEDED(out->EnumMediaTypes(types.Out())) && types && types->Next(1, &mt, &got) == S_OK &&
                mt->majortype == MEDIATYPE_Stream;
  if (mt) DeleteMediaType(mt);
  if (!stream) return S_OK;
  HRESULT hr = E_FAIL;
  // The AVI splitter is tried before the general one. A splitter that cannot be connected is
  // removed again, so it does not stay loose in the graph.
  for (const CLSID* clsid : {&CLSID_AviSplitter, &CLSID_MediaSplitter}) {
    ComPtr<IBaseFilter> splitter;
    hr = DShowCreateInstance(*clsid, nullptr, IID_IBaseFilter, splitter.OutVoid());
    if (FAILED(hr)) continue;
    hr = graph_->AddFilter(splitter.Get(), *clsid == CLSID_AviSplitter ? u"AVI Splitter" : u"Media Splitter");
    if (FAILED(hr)) continue;
    // Connects the two pins directly, with no filters put in between, so success means the
    // splitter itself understands the stream.
    hr = graph_->ConnectDirect(out.Get(), FindFilterPin(splitter.Get(), PINDIR_INPUT, 0).Get(), nullptr);
    if (SUCCEEDED(hr)) return hr;
    graph_->RemoveFilter(splitter.Get());
  }
  return hr;
}

// Walks downstream from `from`, depth first, to the first open output pin that offers `major`, and
// renders it. With the splitter's video pin already leading to the encoder, a call for audio goes
// from the source into the splitter, leaves the encoder alone and renders the audio pin.
HRESULT QBDShowDVGraph::RenderNextStream(IBaseFilter* from, IBaseFilter* into, const GUID* major,
                                         IBaseFilter* compressor) {
  for (ComPtr<IPin>& pin : FilterPins(from, PINDIR_OUTPUT)) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) {
      if (major && !PinOffersMajorType(pin.Get(), *major)) continue;
      return builder_->RenderStream(nullptr, major, pin.Get(), compressor, into);
    }
    ComPtr<IBaseFilter> next = PinFilter(peer.Get());
    // Not entering `into` or the compressor keeps the search on the source's side; otherwise it
    // could take the multiplexer's own output for a stream of the file.
    if (next && next.Get() != into && next.Get() != compressor &&
        SUCCEEDED(RenderNextStream(next.Get(), into, major, compressor)))
      return S_OK;
  }
  // Tells the calling level that this branch has no open stream, and the search goes on with its
  // next pin.
  return VFW_E_NOT_FOUND;
}

bool QBDShowDVGraph::IsDVFile(const WCHAR* path) { return ::IsDVFile(path); }

HRESULT QBDShowDVGraph::Run() {
  if (!control_) return E_FAIL;
  HRESULT hr = control_->Run();
  // Some filters may have started before one failed, so the whole graph is brought back to a stop.
  if (FAILED(hr)) control_->Stop();
  return hr;
}

HRESULT QBDShowDVGraph::Pause() {
  if (!control_) return E_FAIL;
  HRESULT hr = control_->Pause();
  if (FAILED(hr)) control_->Stop();
  return hr;
}

HRESULT QBDShowDVGraph::Stop() {
  if (!control_) return E_FAIL;
  return control_->Stop();
}

HRESULT QBDShowDVGraph::Abort() {
  // Set before the graph stops, so that a wait ended by the stop already finds the mark and can
  // tell an abort from a failure.
  aborted_ = true;
  return control_ ? control_->Stop() : S_OK;
}

HRESULT QBDShowDVGraph::WaitForCompletion(IQBPropertySet* progress) {
  if (!events_) return dvgraph::CompletionResult(true, 0, aborted_);
  ComPtr<IMediaSeeking> seeking;
  QueryAs(graph_.Get(), seeking.Out());
  LONGLONG duration = 0;
  if (seeking) seeking->GetDuration(&duration);
  // Times are in units of 100 ns: 25000000 gives 2 whole seconds. The value is 0 for less than a
  // second or a graph that cannot seek.
  const int64_t seconds = duration / 10000000;
  for (;;) {
    // Runs once per turn, about every 55 ms, so the caller can handle its messages while this
    // method blocks.
    if (pump_) pump_();
    LONGLONG position = 0;
    if (progress && seeking && SUCCEEDED(seeking->GetCurrentPosition(&position)))
      psetf(progress, "Progress%i", dvgraph::ProgressPercent(position / 10000000, seconds, false));
    LONG code = 0;
    HRESULT hr = events_->WaitForCompletion(55, &code);
    // E_ABORT only means that the 55 ms passed without completion. Other failures, such as waiting
    // on a graph that was stopped, end the loop.
    if (hr == E_ABORT) continue;
    if (FAILED(hr)) return dvgraph::CompletionResult(true, 0, aborted_);
    if (progress) psetf(progress, "Progress%i", dvgraph::ProgressPercent(seconds, seconds, true));
    if (code == EC_ERRORABORT) control_->Stop();
    return dvgraph::CompletionResult(false, code, aborted_);
  }
}

HRESULT QBDShowDVGraph::GetVideoSize(int32_t* width, int32_t* height) {
  // A size of 320 by 240 is filled in before the device is looked at, so a caller that goes on
  // after a failure still has numbers to use.
  if (!width || !height) return E_POINTER;
  *width = 320;
  *height = 240;
  if (!device_) return E_FAIL;
  ComPtr<IPin> pin = FindFilterPin(device_.Get(), PINDIR_OUTPUT, 0, 1);
  if (!pin) return E_FAIL;
  AM_MEDIA_TYPE mt{};
  if (FAILED(pin->ConnectionMediaType(&mt))) return E_FAIL;
  HRESULT hr = E_FAIL;
  if ((mt.formattype == FORMAT_VideoInfo || mt.formattype == FORMAT_MPEGVideo) && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    *width = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth;
    *height = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biHeight;
    hr = S_OK;
  } else if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
             mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    *width = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader.biWidth;
    *height = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader.biHeight;
    hr = S_OK;
  }
  // The format block was allocated for this call and is freed for unknown formats too.
  FreeMediaType(mt);
  return hr;
}

// Without a transport the answer is S_FALSE, which SUCCEEDED accepts; callers that need to know
// whether the command was sent must compare with S_OK.
HRESULT QBDShowDVGraph::SetTransportMode(LONG mode) { return transport_ ? transport_->put_Mode(mode) : S_FALSE; }

HRESULT QBDShowDVGraph::GetTransportMode(LONG* mode) {
  if (!mode) return E_POINTER;
  return transport_ ? transport_->get_Mode(mode) : S_FALSE;
}

HRESULT QBDShowDVGraph::GetDroppedFrames(DroppedFramesRecord* record, LONG* dropped, LONG* notDropped) {
  if (!record || !dropped || !notDropped) return E_POINTER;
  *dropped = *notDropped = 0;
  bool toTape = record->toTape != 0;
  // The mode of the graph built last overrides the caller's flag, and the result is written back
  // to the record. Any other mode leaves the caller's choice standing.
  if (mode_ == 1 || mode_ == 2 || mode_ == 5 || mode_ == 6) toTape = false;
  if (mode_ == 3 || mode_ == 4 || mode_ == 7 || mode_ == 8) toTape = true;
  record->toTape = toTape ? 1 : 0;
  ComPtr<IAMDroppedFrames> counts;
  if (!device_) return E_FAIL;
  if (toTape) {
    ComPtr<IPin> in = FindFilterPin(device_.Get(), PINDIR_INPUT, 0);
    // For tape the device's input pin is asked first, then the device filter itself if the pin
    // does not keep the counts.
    if (!in || FAILED(QueryAs(in.Get(), counts.Out()))) QueryAs(device_.Get(), counts.Out());
  } else {
    builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, device_.Get(), IID_IAMDroppedFrames,
                            reinterpret_cast<void**>(counts.Out()));
  }
  if (!counts) return E_FAIL;
  counts->GetNumDropped(dropped);
  counts->GetNumNotDropped(notDropped);
  return S_OK;
}

HRESULT QBDShowDVGraph::DisconnectDownstream(IBaseFilter* filter, bool remove) {
  if (!filter || !graph_) return E_POINTER;
  for (ComPtr<IPin>& pin : FilterPins(filter, PINDIR_OUTPUT)) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Out())) || !peer) continue;
    if (!remove) continue;
    ComPtr<IBaseFilter> downstream = PinFilter(peer.Get());
    // The far end is taken apart first, so a filter is removed only after everything behind it has
    // been disconnected.
    if (downstream) DisconnectDownstream(downstream.Get(), true);
    // A connection has two ends, and the graph has to disconnect each pin separately.
    graph_->Disconnect(pin.Get());
    graph_->Disconnect(peer.Get());
    // The device is itself downstream in the tape graphs, so it and the crossbars stay in the
    // graph for the next build.
    if (downstream && downstream.Get() != device_.Get() && downstream.Get() != crossbarFilter_.Get() &&
        downstream.Get() != audioCrossbarFilter_.Get())
      graph_->RemoveFilter(downstream.Get());
  }
  return S_OK;
}

HRESULT QBDShowDVGraph::RemoveSource() {
  if (!graph_) return E_FAIL;
  // With a file source its chain and the source itself go. Otherwise the audio filter and the
  // device stay and lose just what hangs behind them, so another graph can be built without
  // selecting again.
  if (sourceFile_) {
    DisconnectDownstream(sourceFile_.Get(), true);
    graph_->RemoveFilter(sourceFile_.Get());
    sourceFile_.Reset();
    return S_OK;
  }
  if (audio_) DisconnectDownstream(audio_.Get(), true);
  if (device_) DisconnectDownstream(device_.Get(), true);
  return S_OK;
}

// The audio filter is released too, so a device selected after this gets no sound source. A second
// call finds nothing left to release.
void QBDShowDVGraph::Close() {
  audio_.Reset();
  ReleaseDevices();
  ReleaseGraph();
}
