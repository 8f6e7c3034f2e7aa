/*
 * Encodes a show into an FLV file by building a DirectShow graph around the caller's source
 * filter, running it once or twice and waiting for it to end. Run drives the job: Build connects
 * the filters and hands over the profile, WaitForGraph blocks in short steps, SecondPass repeats
 * the run with the collected statistics, and ReleaseGraph follows on success and failure alike.
 * The pump runs during the waits, so an abort can arrive as a property change, and aborted_
 * carries it to the checks between steps.
 */
#include "studio/publishing/DSFlvWriter.h"

#include <algorithm>
#include <cmath>

#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/EncoderProfile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

using dshow::ComPtr;
using namespace plv::flvkit;

namespace {

constexpr const char16_t* kResamplerMoniker = u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM";
constexpr int64_t kPrepareLimitMs = 60000;

// Walks the pin's capabilities and sets the first whose rate and channels
// match (and, with `bitRate`, whose average bytes x 8 equal it); the chosen
// type goes to `kept`. VFW_E_NO_ACCEPTABLE_TYPES when none matches.
HRESULT SetAudioFormat(IBaseFilter* filter, const EncoderProfile& profile, bool bitRate, CMediaType* kept) {
  return Guts::ChooseAudioCapability(filter, profile.samplesPerSec, profile.channels, bitRate ? profile.audioBitRate : 0,
                                     kept);
}

}  // namespace

// Fewer bits per pixel give a higher base, which the quality then shifts. 300000 bit/s at 30
// frames of 320 x 240 are 300000 / 30 / 76800 = 0.13 bits per pixel, so the base is 40; quality 0
// makes it 20, quality 2 keeps it and quality 3 makes it 50. Zero never divides: the rate falls
// back to 30, and an empty frame counts as 0 bits, base 62.
int32_t FlvVp6Level(const EncoderProfile& p) {
  const double rate = p.frameRate > 0 ? p.frameRate : 30;
  const double b = p.width > 0 && p.height > 0 ? double(p.videoBitRate) / rate / p.width / p.height : 0.0;
  int32_t q = b < 0.03 ? 62 : b < 0.07 ? 56 : b < 0.12 ? 50 : b < 0.2 ? 40 : 32;
  switch (p.flvQuality) {
    case 0: q -= 20; break;
    case 1: q -= 10; break;
    case 3: q += 10; break;
    case 4: q = 63; break;
    default: break;
  }
  return std::min(q, 63);
}

// Turns the interval from frames into time, dropping any fraction: 250 frames at 25 per second are
// 40 x 250 = 10000 ms. A rate of 0 or less counts as 30.
int32_t FlvKeyFrameMs(const EncoderProfile& p) {
  const double rate = p.frameRate > 0 ? p.frameRate : 30;
  return int32_t(std::trunc(1000.0 / rate * p.keyFrames));
}

HRESULT ConfigureVP6(IFlvVp6Config* c, const EncoderProfile& p, bool live) {
  if (!c) return E_POINTER;
  const int32_t kbps = int32_t(p.videoBitRate / 1000);
  HRESULT hr = S_OK;
  // The first failure sticks in hr and turns the remaining calls into nothing, so the caller gets
  // that code.
  auto set = [&](int32_t position, int32_t value) {
    if (SUCCEEDED(hr)) hr = c->SetValue(position, value);
  };
  if (live) {
    set(kLiveMode, 1);
    set(kTargetKbps, kbps);
    set(kDropFrames, 0);
    set(kErrorResilient, 0);
    set(kAutoKeyFrames, 1);
  } else {
    set(kTargetKbps, kbps);
    set(kAutoKeyFrames, 1);
    set(kDropFrames, 0);
  }
  set(kBufferMax, p.dataRateWindow);
  set(kBufferInitial, p.dataRateWindow);
  set(kBufferOptimal, p.dataRateWindow);
  set(kQualityCeiling, FlvVp6Level(p));
  set(kKeyFrameFrames, p.keyFrames);
  set(kKeyFrameMs, FlvKeyFrameMs(p));
  return hr;
}

std::string FlvMetaText(const std::u16string& text, size_t limit) {
  std::string utf8 = Utf16ToUtf8(text);
  if (utf8.size() <= limit) return utf8;
  // The cut starts at the first byte to be dropped and steps back while that is a continuation
  // byte (10xxxxxx). With a limit of 4, "abc€" has the bytes 61 62 63 E2 82 AC: byte 4 is a
  // continuation, byte 3 is the lead byte, so "abc" remains.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  utf8.resize(cut);
  return utf8;
}

CDSFlvWriter::~CDSFlvWriter() {
  ReleaseGraph();
  if (abortSet_) {
    // The listener is removed before the reference is dropped, so no later change can call into a
    // destroyed object.
    abortSet_->RemoveNotification(this, 0, 2);
    abortSet_->Release();
  }
  if (settings_) settings_->Release();
}

void CDSFlvWriter::Attach(IQBPropertySet* abortSet, IQBPropertySet* settings) {
  if (settings) {
    settings->AddRef();
    settings_ = settings;
  }
  if (!abortSet) return;
  abortSet->AddRef();
  abortSet_ = abortSet;
  abortSet_->AddNotification(this, 0, 0, 2);
}

// User-interface thread.
HRESULT CDSFlvWriter::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  if (set == abortSet_ && atom == AtomFromName("AbortGraph") && ReadPubFlag(set, "AbortGraph", false)) {
    // Before Run has obtained control_, Stop does nothing; the flag is what Run and SecondPass
    // then test before they start the graph.
    Stop();
    aborted_ = true;
  }
  return 0;
}

void CDSFlvWriter::Stop() {
  if (control_) control_->Stop();
}

// The first failure returns at once and leaves a partly built graph in the members. Run takes it
// down itself; a direct caller of Build uses ReleaseGraph or leaves it to the destructor.
HRESULT CDSFlvWriter::Build(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile,
                            bool twoPass) {
  if (!source) return E_POINTER;
  // The statistics file's name is the target's with ".fpf": never cut.
  const std::string statistics = Utf16ToUtf8(target) + ".fpf";
  if (target.empty() || Utf16ToUtf8(target).size() >= 256) return E_INVALIDARG;
  source_ = source;
  // 1. The graph and the capture graph builder.
  HRESULT hr = Guts::CreateFilterGraph(graph_.Out());
  if (SUCCEEDED(hr))
    hr = DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder_.OutVoid());
  if (SUCCEEDED(hr)) hr = builder_->SetFiltergraph(graph_.Get());
  if (FAILED(hr)) return hr;
  // 2. The File Writer.
  ComPtr<IBaseFilter> fileWriter, mux, vp6, encoder, resampler;
  ComPtr<IFileSinkFilter2> sink;
  if (FAILED(hr = Guts::CreateFilter(CLSID_FileWriter, fileWriter.Out())) ||
      FAILED(hr = QueryAs(fileWriter.Get(), sink.Out())) || FAILED(hr = sink->SetFileName(target.c_str(), nullptr)) ||
      FAILED(hr = sink->SetMode(AM_FILE_OVERWRITE)) || FAILED(hr = graph_->AddFilter(fileWriter.Get(), u"FileWriter")))
    return hr;
  // 3. The multiplexer and the VP6 compressor.
  if (FAILED(hr = Guts::CreateFlvMuxFilter(nullptr, IID_IBaseFilter, mux.OutVoid())) ||
      FAILED(hr = graph_->AddFilter(mux.Get(), u"FlvMux")) ||
      FAILED(hr = Guts::CreateVP6EncoderFilter(nullptr, IID_IBaseFilter, vp6.OutVoid())) ||
      FAILED(hr = graph_->AddFilter(vp6.Get(), u"VP62_QX8 Compressor")))
    return hr;
  // 4. The audio encoder, the source and the resampler; one that cannot be
  // made ends the run before the graph runs.
  if (!profile.audioMoniker.empty()) {
    hr = BindFilterFromDisplayName(profile.audioMoniker.c_str(), encoder.Out());
    // A bind that reports success but yields no filter becomes an error, so AddFilter gets no null
    // pointer.
    if (SUCCEEDED(hr) && !encoder) hr = VFW_E_NOT_FOUND;
  } else {
    hr = Guts::CreateMp3EncoderFilter(nullptr, IID_IBaseFilter, encoder.OutVoid());
  }
  if (FAILED(hr) || FAILED(hr = graph_->AddFilter(encoder.Get(), u"Audio Encoder")) ||
      FAILED(hr = graph_->AddFilter(source, u"AVS SourceFilter")))
    return hr;
  hr = BindFilterFromDisplayName(kResamplerMoniker, resampler.Out());
  if (SUCCEEDED(hr) && !resampler) hr = VFW_E_NOT_FOUND;
  if (FAILED(hr) || FAILED(hr = graph_->AddFilter(resampler.Get(), u"Audio Resample"))) return hr;
  // 5-9. Audio: source -> resampler -(kept type)-> encoder -> multiplexer.
  if (FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Audio, source, nullptr, resampler.Get())) ||
      FAILED(hr = SetAudioFormat(resampler.Get(), profile, false, &audioType_)))
    return hr;
  ComPtr<IPin> resampled, encoderIn;
  if (FAILED(hr = Guts::FindPin(resampler.Get(), PINDIR_OUTPUT, 0, 0, resampled.Out())) || !resampled ||
      FAILED(hr = Guts::FindPin(encoder.Get(), PINDIR_INPUT, 0, 0, encoderIn.Out())) || !encoderIn)
    return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
  // The order matters: transform filters generally offer output types only once their input is
  // connected, so the encoder's format is chosen after this link and before the one to the
  // multiplexer. ConnectDirect puts no other filter in between.
  if (FAILED(hr = graph_->ConnectDirect(resampled.Get(), encoderIn.Get(), &audioType_)) ||
      FAILED(hr = SetAudioFormat(encoder.Get(), profile, true, nullptr)) ||
      FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Audio, encoder.Get(), nullptr, mux.Get())))
    return hr;
  // 10-11. The compressor's pass and settings.
  if (FAILED(hr = QueryAs(vp6.Get(), vp6_.Out()))) return hr;
  // The statistics file is named before the first pass is selected; a single pass needs none. Pass
  // mode and settings go in while the compressor has no connections yet.
  if (twoPass) {
    if (FAILED(hr = vp6_->SetStatisticsFile(statistics.c_str())) || FAILED(hr = vp6_->SetPassMode(kFirstPass)))
      return hr;
  } else if (FAILED(hr = vp6_->SetPassMode(kSinglePass))) {
    return hr;
  }
  if (FAILED(hr = ConfigureVP6(vp6_.Get(), profile, false))) return hr;
  // 12. Video through the compressor; the multiplexer into the File Writer.
  if (FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Video, source, vp6.Get(), mux.Get())) ||
      FAILED(hr = builder_->RenderStream(nullptr, nullptr, mux.Get(), nullptr, fileWriter.Get())))
    return hr;
  // 13. The metadata on the multiplexer's "stream" pin.
  ComPtr<IPin> stream;
  // Metadata is optional: a multiplexer without this pin, or a pin without the interface, still
  // gives a finished graph.
  if (SUCCEEDED(mux->FindPin(u"stream", stream.Out())) && stream) WriteMetadata(stream.Get(), profile);
  return 0;
}

HRESULT CDSFlvWriter::WriteMetadata(IPin* pin, const EncoderProfile& p) {
  ComPtr<IFlvMetadata> meta;
  if (FAILED(QueryAs(pin, meta.Out()))) return 0;  // no metadata without the interface
  auto text = [&](const char* key) {
    std::u16string value;
    if (settings_) pgetf(settings_, key, &value);
    return value;
  };
  // An empty title falls back to the show's name, cut to kPubMaxPath UTF-16 units; FlvMetaText
  // then limits it, like the other texts, to 256 bytes.
  std::u16string title = text("Title%S");
  if (title.empty()) {
    title = text("ShowName%S");
    if (title.size() > kPubMaxPath) title.resize(kPubMaxPath);
  }
  meta->SetString("title", FlvMetaText(title).c_str());
  meta->SetString("author", FlvMetaText(text("Author%S")).c_str());
  meta->SetString("copyright", FlvMetaText(text("Copyright%S")).c_str());
  meta->SetString("description", FlvMetaText(text("ClipDescription%S")).c_str());
  meta->SetNumber("framerate", p.frameRate);
  meta->SetNumber("width", p.width);
  meta->SetNumber("height", p.height);
  meta->SetNumber("videocodecid", p.videoCodecId);
  meta->SetNumber("videodatarate", double(p.videoBitRate / 1000));
  meta->SetNumber("videokeyframe_frequency", p.keyFrames);
  meta->SetNumber("audiosamplerate", p.samplesPerSec);
  meta->SetNumber("audiochannels", p.channels);
  meta->SetNumber("audiocodecid", p.audioCodecId);
  meta->SetNumber("audiodatarate", double(p.audioBitRate / 1000));
  return 0;
}

HRESULT CDSFlvWriter::Run(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile,
                          bool twoPass) {
  aborted_ = false;
  HRESULT hr = Build(source, target, profile, twoPass);
  // The engine's stepped rendering sets the pace: no reference clock.
  ComPtr<IMediaFilter> clock;
  if (SUCCEEDED(hr) && SUCCEEDED(hr = QueryAs(graph_.Get(), clock.Out()))) hr = clock->SetSyncSource(nullptr);
  // 14. Run and wait.
  if (SUCCEEDED(hr)) hr = QueryAs(graph_.Get(), control_.Out());
  // control_ has only just been obtained, so an abort during Build had nothing to stop; the flag
  // catches it here.
  if (SUCCEEDED(hr)) hr = aborted_ ? kPubAborted : control_->Run();
  if (SUCCEEDED(hr)) hr = WaitForGraph();
  // 15. The second pass only after a whole first one.
  if (hr == 0 && twoPass) hr = SecondPass();
  // 16.
  ReleaseGraph();
  return hr;
}

// Prepare is a handshake through the settings: this side writes 2, waits until it reads 3, and
// gives up with E_FAIL after 60 seconds. The pump runs inside the wait, so work that depends on
// this thread's messages can go on.
HRESULT CDSFlvWriter::SecondPass() {
  if (!settings_) return E_UNEXPECTED;
  psetf(settings_, "Prepare%i", 2);
  const int64_t deadline = GetClock().Now() + kPrepareLimitMs * kClockTicksPerMs;
  for (;;) {
    int32_t prepare = 0;
    if (SUCCEEDED(pgetf(settings_, "Prepare%i", &prepare)) && prepare == 3) break;
    if (aborted_) return kPubAborted;
    if (GetClock().Now() >= deadline) return E_FAIL;
    if (pump_) pump_();
    GetClock().Sleep(1);
  }
  // Reaching the end does not stop a DirectShow graph, so it is stopped here, before the seek and
  // the change of pass.
  control_->Stop();
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = QueryAs(graph_.Get(), seeking.Out());
  LONGLONG start = 0;
  if (SUCCEEDED(hr))
    hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  // No renderer of this graph seeks (the File Writer does not): the seek
  // goes to the source, whose times then start again from 0.
  if (hr == E_NOTIMPL) {
    ComPtr<IMediaSeeking> sourceSeeking;
    hr = QueryAs(source_.Get(), sourceSeeking.Out());
    if (SUCCEEDED(hr))
      hr = sourceSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  if (SUCCEEDED(hr)) hr = vp6_->SetPassMode(kSecondPass);
  if (FAILED(hr)) return hr;
  if (abortSet_) psetf(abortSet_, "FLVSecondPass%i", 1);
  if (aborted_) return kPubAborted;
  if (FAILED(hr = control_->Run())) return hr;
  return WaitForGraph();
}

// WaitForCompletion returns E_ABORT when its time runs out, which here means only that the graph
// is still running, so the loop pumps and waits again. An abort raised in the pump stops the
// graph, and the next wait reports VFW_E_WRONG_STATE; with aborted_ set that becomes kPubAborted.
HRESULT CDSFlvWriter::WaitForGraph() {
  ComPtr<IMediaEvent> events;
  HRESULT hr = QueryAs(graph_.Get(), events.Out());
  if (FAILED(hr)) return hr;
  for (;;) {
    if (pump_) pump_();
    LONG code = 0;
    hr = events->WaitForCompletion(kWaitStepMs, &code);
    if (hr == E_ABORT) continue;
    if (SUCCEEDED(hr)) {
      if (code == EC_ERRORABORT) {
        control_->Stop();
        return kPubGraphError;
      }
      if (code == EC_USERABORT) return kPubAborted;
      return 0;
    }
    if (hr == VFW_E_WRONG_STATE && aborted_) return kPubAborted;
    return 0;
  }
}

// Stops the graph first, then removes the caller's source so that it can outlive the graph
// unattached, then drops the other interfaces before graph_ itself. The null checks allow a second
// call, as when the destructor follows Run.
void CDSFlvWriter::ReleaseGraph() {
  if (control_) control_->Stop();
  if (graph_ && source_) graph_->RemoveFilter(source_.Get());
  vp6_.Reset();
  control_.Reset();
  builder_.Reset();
  graph_.Reset();
  source_.Reset();
  audioType_ = CMediaType();
}
