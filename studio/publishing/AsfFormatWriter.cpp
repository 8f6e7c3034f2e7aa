/*
 * Encodes a rendered show into a Windows Media file. Run prepares the writer, starts the engine's
 * sample writer and then waits, while the engine pushes samples back through the GetAudioBuffer,
 * DeliverAudio, GetVideoBuffer, DeliverVideo and Marker calls. The two sides meet in state_ and
 * event_: samples are accepted only in kRunning, and callbacks end a pass by storing another state
 * and signalling the event. firstPass_ decides whether sound and pictures go to preprocessing or
 * into the file. Titles and time markers are added once the file is finished.
 */
#include "studio/publishing/AsfFormatWriter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/media/AsfHeaderEditor.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"

namespace {

// Windows Media times count units of 100 nanoseconds, 10,000,000 to the second.
constexpr int64_t kUnits = 10000000;
constexpr int64_t kPrepareLimitMs = 60000;
constexpr size_t kMaxSampleBytes = 64u << 20;

std::u16string ReadText(IQBPropertySet* set, const char* format, size_t most) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, format, &value))) return {};
  return CutScriptText(std::move(value), most);
}

}  // namespace

std::u16string CutScriptText(std::u16string text, size_t most) {
  if (text.size() > most) {
    size_t n = most;
    // A high surrogate as the last kept unit would lose its other half, so it goes too: with a
    // limit of 259 and a high surrogate at index 258, 258 units remain.
    if (n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    text.resize(n);
  }
  return text;
}

std::u16string AsfScriptSample(const std::u16string& command, const std::u16string& content,
                               const std::u16string& frame) {
  std::u16string text = command;
  // The NUL is part of the sample and separates command from content. "URL", "x" and "f" give 3 +
  // 1 + 1 + 2 + 1 = 8 units.
  text += u'\0';
  text += content;
  if (!frame.empty()) text += u"&&" + frame;
  return text;
}

HRESULT WriteAsfHeaderAndMarkers(IQBPropertySet* settings, const std::u16string& target) {
  std::u16string title = ReadText(settings, "Title%S", SIZE_MAX);
  if (title.empty()) title = ReadText(settings, "ShowName%S", kPubMaxPath);
  AsfHeaderEditor editor;
  HRESULT hr = editor.Open(target);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = editor.SetAttribute(0, u"Title", title)) ||
      FAILED(hr = editor.SetAttribute(0, u"Author", ReadText(settings, "Author%S", SIZE_MAX))) ||
      FAILED(hr = editor.SetAttribute(0, u"Copyright", ReadText(settings, "Copyright%S", SIZE_MAX))))
    return hr;
  uint32_t count = 0, length = sizeof(count);
  // Read with a null type and index 0, "SyncMedia" yields the number of entries; the loop below
  // reads the entries themselves by index.
  const bool haveMarkers =
      settings && settings->GetProp(nullptr, 0, AtomFromName("SyncMedia"), &count, &length) == 0;
  HRESULT last = 0;
  for (uint32_t i = 0; haveMarkers && i < count; ++i) {
    IQBPropertySet* child = nullptr;
    int32_t type = 0;
    uint32_t bytes = sizeof(child);
    if (settings->GetProp(&type, i, AtomFromName("SyncMedia"), &child, &bytes) != 0 || !child) continue;
    if (type == QBATOM_PROPERTYSET && bytes == sizeof(child)) {
      int32_t on = 0;
      int64_t time = 0;
      pgetf(child, "TimeMarkerInt%i", &on);
      // Only entries with a non-zero "TimeMarkerInt" become markers. Values that cannot be read
      // keep their zero defaults.
      if (on != 0) {
        pgetf(child, "Time%L", &time);
        last = editor.AddMarker(ReadText(child, "TimeMarkerName%S", SIZE_MAX), time);
      }
    }
    child->Release();
  }
  // Flush runs even when a marker was refused, and its own failure takes precedence over the
  // marker's result.
  hr = editor.Flush();
  if (FAILED(hr)) return hr;
  return haveMarkers ? last : 0;
}

CAsfFormatWriter::CAsfFormatWriter() = default;

CAsfFormatWriter::~CAsfFormatWriter() {
  if (abortSet_) {
    // The listener is removed with the same numbers Attach registered it with, before anything
    // else is torn down, so that no abort notice reaches a half-destroyed object. The event is
    // closed last because SetState, which the callbacks use, signals it.
    abortSet_->RemoveNotification(this, 0, 2);
    abortSet_->Release();
  }
  writer_.reset();
  if (sampleWriter_) {
    sampleWriter_->SetSink(nullptr);
    sampleWriter_->Release();
  }
  if (settings_) settings_->Release();
  if (event_) CloseHandle(event_);
}

HRESULT CAsfFormatWriter::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IQBPushSample && iid != IID_IUnknown) return E_NOINTERFACE;
  *object = static_cast<IQBPushSample*>(this);
  AddRef();
  return S_OK;
}

ULONG CAsfFormatWriter::AddRef() { return ++refs_; }

ULONG CAsfFormatWriter::Release() {
  // The count is kept in a local because no member may be read after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void CAsfFormatWriter::SetState(State state) {
  // The state is stored before the event is signalled, so that a woken WaitForEnd sees the new
  // value. Before Run has created the event, only the state changes.
  state_ = state;
  if (event_) SetEvent(event_);
}

HRESULT CAsfFormatWriter::Attach(IQBSampleWriter* writer, IQBPropertySet* abortSet, IQBPropertySet* settings) {
  // Null arguments are refused before anything is taken over. After that each pointer is stored as
  // soon as it is referenced, so the destructor can undo an Attach that fails halfway.
  if (!writer || !abortSet || !settings) return E_POINTER;
  writer->AddRef();
  sampleWriter_ = writer;
  abortSet->AddRef();
  abortSet_ = abortSet;
  settings->AddRef();
  settings_ = settings;
  abortSet_->AddNotification(this, 0, 0, 2);
  writer_ = WMCreateWriter();
  if (!writer_) return E_OUTOFMEMORY;
  writer_->SetStatusCallback(this);
  return sampleWriter_->SetSink(this);
}

HRESULT CAsfFormatWriter::FindInputs() {
  // An input the profile lacks stays at -1, which makes the matching deliver call drop its samples
  // and ConfigureInputs pass over it.
  audioInput_ = videoInput_ = scriptInput_ = -1;
  for (uint32_t i = 0; i < writer_->GetInputCount(); ++i) {
    std::u16string name;
    if (FAILED(writer_->GetInputName(i, &name))) continue;
    if (name == u"Audio409") audioInput_ = static_cast<int32_t>(i);
    if (name == u"Video409") videoInput_ = static_cast<int32_t>(i);
    if (name == u"Script409") scriptInput_ = static_cast<int32_t>(i);
  }
  return S_OK;
}

HRESULT CAsfFormatWriter::ConfigureInputs() {
  HRESULT hr = S_OK;
  if (audioInput_ >= 0) {
    uint32_t count = 0;
    sampleWriter_->GetAudioFormatCount(&count);
    // Starting from a failure lets the loop run until the first format the writer accepts, and
    // makes an empty or wholly unsuitable list fail. The accepted format is then set on the sample
    // writer, so that both sides agree.
    hr = NS_E_INVALID_INPUT_FORMAT;
    for (uint32_t i = 0; i < count && FAILED(hr); ++i) {
      QBAudioFormat f{};
      CMediaType mt;
      if (FAILED(sampleWriter_->GetAudioFormat(i, &f)) || !BuildAudioType(f, &mt)) continue;
      if (SUCCEEDED(hr = writer_->SetInputProps(static_cast<uint32_t>(audioInput_), mt))) {
        sampleWriter_->SetAudioFormat(&f);
        samplesPerSec_ = f.samplesPerSec;
      }
    }
    if (FAILED(hr)) return hr;
  }
  if (videoInput_ >= 0) {
    uint32_t count = 0;
    sampleWriter_->GetVideoFormatCount(&count);
    hr = NS_E_INVALID_INPUT_FORMAT;
    for (uint32_t i = 0; i < count && FAILED(hr); ++i) {
      QBVideoDescriptor d{};
      CMediaType mt;
      if (FAILED(sampleWriter_->GetVideoFormat(i, &d)) || !BuildVideoType(d, &mt)) continue;
      if (SUCCEEDED(hr = writer_->SetInputProps(static_cast<uint32_t>(videoInput_), mt))) {
        // The flag is added after BuildVideoType, so the writer's type comes from the descriptor
        // as listed and the sample writer alone is given the flag.
        d.flags |= kVideoBottomUp;
        sampleWriter_->SetVideoFormat(&d);
        frameDuration_ = d.framePeriod;
      }
    }
  }
  return hr;
}

HRESULT CAsfFormatWriter::StartWriter() {
  // The state must be kRunning before Start: until then the deliver calls drop samples, and
  // WaitForEnd would take a leftover kFinished from the first pass for the end of this one.
  state_ = kRunning;
  return sampleWriter_->Start(0);
}

HRESULT CAsfFormatWriter::WaitForEnd() {
  for (;;) {
    if (pump_) pump_();
    // The wait is limited to 10 ms so that the pump keeps running while nothing is signalled.
    const DWORD wait = WaitForSingleObject(event_, 10);
    const State state = state_.load();
    if (wait == WAIT_OBJECT_0) {
      if (state == kAborted) return kPubAborted;
      if (state == kError) return kPubEncoderError;
      if (state == kFinished || state == kStopped) return 0;
    }
    // The state decides even when the wait timed out. A signal that leaves kRunning in place, such
    // as WMT_STARTED, just starts another round.
    if (state != kRunning) return state == kAborted ? kPubAborted : state == kError ? kPubEncoderError : 0;
  }
}

HRESULT CAsfFormatWriter::Run(std::shared_ptr<const WMProfile> profile, const std::u16string& target, bool twoPass,
                              bool encodeScript) {
  if (!writer_ || !sampleWriter_) return E_FAIL;
  // Auto-reset and initially unsignalled: each successful wait consumes the signal.
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event_) return E_FAIL;
  encodeScript_ = encodeScript;
  HRESULT hr = writer_->SetOutputFilename(target);
  if (SUCCEEDED(hr)) hr = writer_->SetProfile(std::move(profile));
  if (SUCCEEDED(hr)) hr = FindInputs();
  if (SUCCEEDED(hr)) hr = ConfigureInputs();
  if (SUCCEEDED(hr)) hr = writer_->BeginWriting();
  if (twoPass) {
    // Set before the engine starts, so that the very first samples already go to PreprocessSample.
    firstPass_ = true;
    if (SUCCEEDED(hr)) {
      for (int32_t input : {audioInput_, videoInput_})
        if (input >= 0 && SUCCEEDED(hr)) hr = writer_->SetNumPreprocessingPasses(static_cast<uint32_t>(input), 1);
      for (int32_t input : {audioInput_, videoInput_})
        if (input >= 0 && SUCCEEDED(hr)) hr = writer_->BeginPreprocessingPass(static_cast<uint32_t>(input));
      if (SUCCEEDED(hr)) hr = StartWriter();
      if (SUCCEEDED(hr)) hr = WaitForEnd();
      sampleWriter_->Stop();
      for (int32_t input : {audioInput_, videoInput_}) {
        if (input < 0) continue;
        // Passes are closed even after a failure. NS_E_INVALID_REQUEST is not counted as an error,
        // and an earlier error is kept.
        const HRESULT ended = writer_->EndPreprocessingPass(static_cast<uint32_t>(input));
        if (SUCCEEDED(hr) && ended != NS_E_INVALID_REQUEST) hr = ended;
      }
    }
    // The engine is re-prepared in any case, so that it is left prepared.
    psetf(settings_, "Prepare%i", 2);
    // Polls until "Prepare" changes from 2 to 3, for at most 60,000 ms, pumping meanwhile. A
    // timeout becomes E_FAIL only if no earlier step had failed.
    const int64_t deadline = GetClock().Now() + kPrepareLimitMs * kClockTicksPerMs;
    for (;;) {
      int32_t prepare = 0;
      if (SUCCEEDED(pgetf(settings_, "Prepare%i", &prepare)) && prepare == 3) break;
      if (GetClock().Now() >= deadline) {
        if (SUCCEEDED(hr)) hr = E_FAIL;
        break;
      }
      if (pump_) pump_();
      GetClock().Sleep(1);
    }
    psetf(abortSet_, "WMSecondPass%i", 1);
  }
  firstPass_ = false;
  if (SUCCEEDED(hr)) hr = StartWriter();
  if (SUCCEEDED(hr)) hr = WaitForEnd();
  sampleWriter_->Stop();
  // A failed or aborted pass leaves no file: an old file at the target stays.
  const HRESULT ended = SUCCEEDED(hr) ? writer_->EndWriting() : writer_->AbandonWriting();
  if (SUCCEEDED(hr) && ended != NS_E_INVALID_REQUEST) hr = ended;
  // When the encoder reported an error, the failing step's code goes into the status text and the
  // caller gets the general kPubEncoderError. Other failures are returned unchanged.
  if (FAILED(hr) && state_ == kError && hr != kPubAborted) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<uint32_t>(hr));
    liveprofile::AddStatus(u"The Windows Media encoder failed: " + Utf8ToUtf16(code), u"CAsfFormatWriter");
    hr = kPubEncoderError;
  }
  // The header is edited last because the editor opens the target file by name, after EndWriting.
  if (SUCCEEDED(hr)) hr = WriteAsfHeaderAndMarkers(settings_, target);
  return hr;
}

// WaitForEnd returns 0 for kStopped, so the current pass counts as complete and Run carries on
// with its next step.
void CAsfFormatWriter::Stop() { SetState(kStopped); }

HRESULT CAsfFormatWriter::OnStatus(WMT_STATUS status, HRESULT result) {
  // A failing result outweighs the status it came with. The callback itself still returns S_OK;
  // Run learns of the error through the state.
  if (FAILED(result)) {
    SetState(kError);
    return S_OK;
  }
  switch (status) {
    case WMT_OPENED:
    case WMT_STARTED: SetState(kRunning); break;
    case WMT_EOF:
    case WMT_END_OF_STREAMING:
    case WMT_STOPPED:
    case WMT_CLOSED: SetState(kFinished); break;
    default: if (event_) SetEvent(event_);
  }
  return S_OK;
}

HRESULT CAsfFormatWriter::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Setting "AbortGraph" to false does not abort. The listener only changes the state, and the
  // thread waiting in Run does the cleaning up.
  if (set == abortSet_ && atom == AtomFromName("AbortGraph") && ReadPubFlag(set, "AbortGraph", false))
    SetState(kAborted);
  return 0;
}

HRESULT CAsfFormatWriter::GetAudioBuffer(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  // The limit of 64 MiB is checked before the resize, so an absurd length allocates nothing.
  if (record->length > kMaxSampleBytes) return E_OUTOFMEMORY;
  audioBuffer_.resize(record->length);
  // The memory stays owned by this object and is reused: the pointer holds until the next request,
  // and DeliverAudio sends the contents of this same buffer.
  record->data = audioBuffer_.data();
  return 0;
}

HRESULT CAsfFormatWriter::GetVideoBuffer(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (record->length > kMaxSampleBytes) return E_OUTOFMEMORY;
  videoBuffer_.resize(record->length);
  record->data = videoBuffer_.data();
  return 0;
}

HRESULT CAsfFormatWriter::DeliverAudio(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  // Samples outside a running pass are dropped with success. The zero check also protects the
  // division below.
  if (audioInput_ < 0 || samplesPerSec_ == 0 || state_ != kRunning) return 0;
  const uint32_t length = std::min<uint32_t>(record->length, static_cast<uint32_t>(audioBuffer_.size()));
  // Multiplying before dividing keeps the precision: at 44,100 Hz sample 1 falls at 226 and sample
  // 22,050 at 5,000,000, half a second.
  const int64_t time = record->start * kUnits / samplesPerSec_;
  const uint32_t input = static_cast<uint32_t>(audioInput_);
  return firstPass_ ? writer_->PreprocessSample(input, time, audioBuffer_.data(), length)
                    : writer_->WriteSample(input, time, record->flags, audioBuffer_.data(), length);
}

HRESULT CAsfFormatWriter::DeliverVideo(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (videoInput_ < 0 || state_ != kRunning) return 0;
  const uint32_t length = std::min<uint32_t>(record->length, static_cast<uint32_t>(videoBuffer_.size()));
  // Video positions count frames: with a frame period of 400,000, frame 25 falls at 10,000,000,
  // one second.
  const int64_t time = record->start * frameDuration_;
  const uint32_t input = static_cast<uint32_t>(videoInput_);
  return firstPass_ ? writer_->PreprocessSample(input, time, videoBuffer_.data(), length)
                    : writer_->WriteSample(input, time, record->flags, videoBuffer_.data(), length);
}

HRESULT CAsfFormatWriter::Marker(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  // Script events are skipped in the first pass, since Run opens preprocessing for the audio and
  // video inputs only.
  if (firstPass_ || !record->data || scriptInput_ < 0 || !encodeScript_ || state_ != kRunning) return 0;
  // Here the record carries a property set instead of sample bytes; it is only read, and no
  // reference is taken or released.
  auto* set = static_cast<IQBPropertySet*>(record->data);
  const std::u16string command = ReadText(set, "Command%S", kScriptTextMax);
  // A caption event without a command names nothing to the player.
  if (command.empty()) return 0;
  const std::u16string text =
      AsfScriptSample(command, ReadText(set, "ContentString%S", kScriptTextMax), ReadText(set, "FrameString%S", kScriptTextMax));
  // The event is timed on the video frame scale. The length is in bytes and includes the inner
  // NUL: 8 units make 16 bytes.
  return writer_->WriteSample(static_cast<uint32_t>(scriptInput_), record->start * frameDuration_, record->flags,
                              reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size() * sizeof(char16_t)));
}

HRESULT CAsfFormatWriter::EndOfStream() {
  // Wakes WaitForEnd, which reports the pass as successful.
  SetState(kFinished);
  return 0;
}
