/*
 * Runs one pass that turns a source filter's video and audio into an AVI file. Run hands the work
 * to Build, which adds and connects the filters, then takes the graph's control and event
 * interfaces, starts it and blocks in WaitForGraph. Whatever the outcome, ReleaseGraph takes the
 * graph apart before Run returns. The property listener shares aborted_ with the running pass: it
 * sets the flag first and stops the graph second, so the wait can tell an abort from a failure.
 */
#include "studio/publishing/AviFilterWriter.h"

#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/SystemFilters.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/EncoderProfile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

using dshow::ComPtr;

namespace {

// The n-th pin of a direction, connected or not.
ComPtr<IPin> PinAt(IBaseFilter* filter, PIN_DIRECTION direction, int n) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(pins.Out()))) return {};
  for (;;) {
    ComPtr<IPin> pin;
    if (pins->Next(1, pin.Out(), nullptr) != S_OK || !pin) return {};
    PIN_DIRECTION dir = PINDIR_INPUT;
    // The count drops just for pins of the wanted direction, because && stops at the first false
    // test. With n = 1 the first output leaves n at 0 and the second output is returned.
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction && n-- == 0) return pin;
  }
}

// Connects `out` to the first free input pin of `to`.
HRESULT Link(IGraphBuilder* graph, IPin* out, IBaseFilter* to) {
  if (!out) return VFW_E_NOT_FOUND;
  ComPtr<IPin> in;
  HRESULT hr = Guts::FindPin(to, PINDIR_INPUT, 0, 0, in.Out());
  // A success code without a pin becomes VFW_E_NOT_FOUND, so callers that test with FAILED do not
  // go on with a null pin.
  if (hr != S_OK || !in) return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  return graph->Connect(out, in.Get());
}

// Connects the first free output pin of `from` to `to`.
HRESULT LinkFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to) {
  ComPtr<IPin> out;
  HRESULT hr = Guts::FindPin(from, PINDIR_OUTPUT, 0, 0, out.Out());
  if (hr != S_OK || !out) return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  return Link(graph, out.Get(), to);
}

// Walks the types the pin offers, up to the first DV one. Build asks after the compressor's input
// is connected, since output types may depend on the input. Each type is freed before the result
// is tested, so the early return leaks nothing.
bool OffersDvsd(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  if (!pin || FAILED(pin->EnumMediaTypes(types.Out()))) return false;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (types->Next(1, &mt, nullptr) != S_OK || !mt) return false;
    const bool dv = mt->subtype == MEDIASUBTYPE_dvsd;
    DeleteMediaType(mt);
    if (dv) return true;
  }
}

}  // namespace

// Works on the first output pin, connected or not, which lets Build call it on both sides of the
// connection. A profile without an audio type gives S_FALSE and leaves the compressor's own
// format.
HRESULT SetAudioCompressorFormat(IBaseFilter* compressor, const EncoderProfile& profile) {
  if (!profile.audioType.IsValid()) return S_FALSE;
  ComPtr<IPin> out = PinAt(compressor, PINDIR_OUTPUT, 0);
  ComPtr<IAMStreamConfig> config;
  HRESULT hr = out ? QueryAs(out.Get(), config.Out()) : VFW_E_NOT_FOUND;
  if (FAILED(hr)) return hr;
  CMediaType type(profile.audioType);
  return config->SetFormat(&type);
}

// Edits the pin's current format and hands it back, so fields not named here keep the compressor's
// values. Frame time is in units of 100 ns: 25 frames a second give 400000 and 30 give 333333,
// while a false `frameTime` writes 0.
HRESULT SetVideoCompressorFormat(IPin* pin, const EncoderProfile& profile, bool frameTime) {
  ComPtr<IAMStreamConfig> config;
  HRESULT hr = pin ? QueryAs(pin, config.Out()) : E_POINTER;
  if (FAILED(hr)) return hr;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(hr = config->GetFormat(&mt)) || !mt) return FAILED(hr) ? hr : E_FAIL;
  // The block is cast only after its type, size and pointer are checked. With another kind of
  // format nothing is set and hr keeps the success of GetFormat.
  if (mt->formattype == FORMAT_VideoInfo && mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    if (profile.videoBitRate) vih->dwBitRate = profile.videoBitRate;
    vih->AvgTimePerFrame = frameTime ? 10000000 / (profile.frameRate > 0 ? profile.frameRate : 30) : 0;
    vih->bmiHeader.biWidth = profile.width;
    vih->bmiHeader.biHeight = profile.height;
    vih->bmiHeader.biBitCount = 24;
    hr = config->SetFormat(mt);
  }
  DeleteMediaType(mt);
  // Quality is tried even when SetFormat failed, and its own result does not change the return
  // value.
  if (profile.quality >= 0) {
    ComPtr<IAMVideoCompression> compression;
    if (SUCCEEDED(QueryAs(pin, compression.Out()))) compression->put_Quality(profile.quality);
  }
  return hr;
}

CAviFilterWriter::~CAviFilterWriter() {
  ReleaseGraph();
  if (abortSet_) {
    // The listener is removed before the reference is dropped, so the set cannot call a destroyed
    // writer.
    abortSet_->RemoveNotification(this, 0, 2);
    abortSet_->Release();
  }
}

// Call it once per writer: the destructor undoes a single registration and a single reference.
void CAviFilterWriter::Attach(IQBPropertySet* abortSet) {
  if (!abortSet) return;
  abortSet->AddRef();
  abortSet_ = abortSet;
  abortSet_->AddNotification(this, 0, 0, 2);
}

HRESULT CAviFilterWriter::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set == abortSet_ && atom == AtomFromName("AbortGraph") && ReadPubFlag(set, "AbortGraph", false)) {
    aborted_ = true;
    Stop();
  }
  return 0;
}

// Has no effect while no control interface is held, which is before Run obtains it and after
// ReleaseGraph.
void CAviFilterWriter::Stop() {
  if (control_) control_->Stop();
}

HRESULT CAviFilterWriter::Run(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile) {
  if (!source) return E_POINTER;
  if (target.empty() || target.size() >= kPubMaxPath) return E_INVALIDARG;
  // Cleared before Build, so an abort that arrives while the graph is being built still counts.
  aborted_ = false;
  HRESULT hr = Build(source, target, profile);
  ComPtr<IMediaFilter> clock;
  if (SUCCEEDED(hr) && SUCCEEDED(hr = QueryAs(graph_.Get(), clock.Out()))) hr = clock->SetSyncSource(nullptr);
  if (SUCCEEDED(hr)) hr = QueryAs(graph_.Get(), control_.Out());
  if (SUCCEEDED(hr)) hr = QueryAs(graph_.Get(), events_.Out());
  // An abort during Build skips the start but leaves hr a success. WaitForGraph then finds a graph
  // that is not running, gets VFW_E_WRONG_STATE and returns kPubAborted.
  if (SUCCEEDED(hr) && !aborted_) hr = control_->Run();
  if (SUCCEEDED(hr)) hr = WaitForGraph();
  ReleaseGraph();
  return hr;
}

// Returns at the first required step that fails and leaves a half-built graph for ReleaseGraph.
// Three routes follow the common part: type-1 DV, two streams from a compressor (type-2 DV or
// another codec), and uncompressed video.
HRESULT CAviFilterWriter::Build(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile) {
  // Kept before anything can fail, so ReleaseGraph can take the source out of the graph from any
  // exit.
  source_ = source;
  ComPtr<IBaseFilter> mux, fileWriter, audio;
  ComPtr<IFileSinkFilter2> sink;
  HRESULT hr = Guts::CreateFilterGraph(graph_.Out());
  if (FAILED(hr) || FAILED(hr = Guts::CreateFilter(CLSID_AviDest, mux.Out())) ||
      FAILED(hr = Guts::CreateFilter(CLSID_FileWriter, fileWriter.Out())) ||
      FAILED(hr = QueryAs(fileWriter.Get(), sink.Out())) || FAILED(hr = sink->SetFileName(target.c_str(), nullptr)) ||
      FAILED(hr = sink->SetMode(AM_FILE_OVERWRITE)) ||
      FAILED(hr = graph_->AddFilter(fileWriter.Get(), u"pFileWriter")) ||
      FAILED(hr = graph_->AddFilter(mux.Get(), u"pAviMux")) || FAILED(hr = graph_->AddFilter(source, u"SourceFilter")))
    return hr;
  // A compressor that cannot be bound ends the run before the graph runs.
  if (FAILED(hr = BindFilterFromDisplayName(profile.audioMoniker.c_str(), audio.Out())) || !audio)
    return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  if (FAILED(hr = graph_->AddFilter(audio.Get(), u"Audio Compressor"))) return hr;
  // The kept type is chosen before the connection (the compressor offers
  // it first), and set again after it below.
  SetAudioCompressorFormat(audio.Get(), profile);
  // The source's first output is taken as video and its second as audio. A missing pin stays null
  // here and becomes VFW_E_NOT_FOUND when it is linked.
  ComPtr<IPin> sourceVideo = PinAt(source, PINDIR_OUTPUT, 0);
  ComPtr<IPin> sourceAudio = PinAt(source, PINDIR_OUTPUT, 1);
  IBaseFilter* compressor = profile.videoCompressor.Get();
  dv_ = false;
  if (compressor) {
    ComPtr<IDVEnc> dvEnc;
    const bool dvEncoder = SUCCEEDED(QueryAs(compressor, dvEnc.Out()));
    if (dvEncoder && profile.dvType != 1 && profile.dvType != 2) return E_INVALIDARG;
    if (FAILED(hr = graph_->AddFilter(compressor, u"pCompressor"))) return hr;
    ComPtr<IPin> compressorOut = PinAt(compressor, PINDIR_OUTPUT, 0);
    // The size is taken before the connection; the rest after it.
    if (!dvEncoder) SetVideoCompressorFormat(compressorOut.Get(), profile, false);
    if (FAILED(hr = Link(graph_.Get(), sourceVideo.Get(), compressor))) return hr;
    // The route depends on what the connected compressor offers, not on IDVEnc alone. A codec
    // without IDVEnc that offers dvsd therefore also takes a DV route, and with dvType 0 it passes
    // the earlier check and ends in the E_INVALIDARG branch.
    dv_ = OffersDvsd(compressorOut.Get());
    if (dv_ && profile.dvType == 1) {
      ComPtr<IBaseFilter> dvMux;
      // Type 1 carries picture and sound in one stream: the DV Mux joins both, so the AVI Mux
      // receives a single input. Both DV Mux inputs are connected before its output.
      if (FAILED(hr = Guts::CreateFilter(CLSID_DVMux, dvMux.Out())) ||
          FAILED(hr = graph_->AddFilter(dvMux.Get(), u"DV Mux")) ||
          FAILED(hr = Link(graph_.Get(), compressorOut.Get(), dvMux.Get())) ||
          FAILED(hr = Link(graph_.Get(), sourceAudio.Get(), audio.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), audio.Get(), dvMux.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), dvMux.Get(), mux.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), mux.Get(), fileWriter.Get())))
        return hr;
    } else if (dv_ && profile.dvType == 2) {
      // Type 2 keeps video and audio as separate streams, so each takes its own input of the AVI
      // Mux.
      if (FAILED(hr = Link(graph_.Get(), compressorOut.Get(), mux.Get())) ||
          FAILED(hr = Link(graph_.Get(), sourceAudio.Get(), audio.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), audio.Get(), mux.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), mux.Get(), fileWriter.Get())))
        return hr;
    } else if (dv_) {
      return E_INVALIDARG;  // a DV type the writer does not know connects nothing
    } else {
      if (FAILED(hr = Link(graph_.Get(), compressorOut.Get(), mux.Get())) ||
          FAILED(hr = Link(graph_.Get(), sourceAudio.Get(), audio.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), audio.Get(), mux.Get())) ||
          FAILED(hr = LinkFilters(graph_.Get(), mux.Get(), fileWriter.Get())))
        return hr;
      // The frame time of the connection (the engine's rate) stays: a
      // different one is refused by the connected compressor.
      SetVideoCompressorFormat(compressorOut.Get(), profile, true);
    }
  } else {
    ComPtr<IPin> muxIn;
    Guts::FindPin(mux.Get(), PINDIR_INPUT, 0, 0, muxIn.Out());
    CMediaType videoType;
    if (!sourceVideo || !muxIn) return VFW_E_NOT_FOUND;
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE* first = nullptr;
    if (FAILED(hr = sourceVideo->EnumMediaTypes(types.Out())) || types->Next(1, &first, nullptr) != S_OK || !first)
      return FAILED(hr) ? hr : VFW_E_NO_ACCEPTABLE_TYPES;
    videoType = *first;
    DeleteMediaType(first);
    // ConnectDirect uses the source's first offered type and adds no filters in between, whereas
    // Connect could insert a converter.
    if (FAILED(hr = graph_->ConnectDirect(sourceVideo.Get(), muxIn.Get(), &videoType)) ||
        FAILED(hr = LinkFilters(graph_.Get(), mux.Get(), fileWriter.Get())) ||
        FAILED(hr = Link(graph_.Get(), sourceAudio.Get(), audio.Get())) ||
        FAILED(hr = LinkFilters(graph_.Get(), audio.Get(), mux.Get())))
      return hr;
  }
  SetAudioCompressorFormat(audio.Get(), profile);
  ComPtr<IConfigInterleaving> interleaving;
  // A mux without this interface keeps its defaults and the build still succeeds.
  if (SUCCEEDED(QueryAs(mux.Get(), interleaving.Out()))) {
    if (!dv_) {
      const int32_t rate = profile.frameRate > 0 ? profile.frameRate : 30;
      // One interleave period lasts about one frame: a rate of 25 gives 400000 units of 100 ns, or
      // 40 ms.
      const REFERENCE_TIME period = 10000000 / rate, preroll = 0;
      interleaving->put_Interleaving(&period, &preroll);
      if (FAILED(hr = interleaving->put_Mode(INTERLEAVE_FULL))) return hr;
    } else if (FAILED(hr = interleaving->put_Mode(INTERLEAVE_NONE))) {
      return hr;
    }
  }
  return 0;
}

// Waits in short steps so that pump_ runs between them; without the steps the calling thread would
// handle no messages until the file is done.
HRESULT CAviFilterWriter::WaitForGraph() {
  for (;;) {
    if (pump_) pump_();
    LONG code = 0;
    const HRESULT hr = events_->WaitForCompletion(kWaitStepMs, &code);
    if (hr == E_ABORT) continue;  // the step passed
    if (hr == S_OK) {
      // A graph that completes after an abort request still reports the abort.
      if (code == EC_COMPLETE) return aborted_ ? kPubAborted : 0;
      if (code == EC_USERABORT) return kPubAborted;
      control_->Stop();
      return kPubGraphError;
    }
    // Stopping the graph makes the wait fail with this code, so aborted_ decides whether that was
    // an abort or an error.
    if (hr == VFW_E_WRONG_STATE && aborted_) return kPubAborted;
    return kPubGraphError;
  }
}

// The graph is stopped before the source is removed, as a running graph's filters cannot be taken
// out cleanly. Removing the source frees it for another graph. Repeated calls do nothing more,
// because the members are null by then.
void CAviFilterWriter::ReleaseGraph() {
  if (control_) control_->Stop();
  if (graph_ && source_) graph_->RemoveFilter(source_.Get());
  events_.Reset();
  control_.Reset();
  graph_.Reset();
  source_.Reset();
}
