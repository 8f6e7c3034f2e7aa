/*
 * Feeds a published show from the engine's sample writer into a RealMedia encoder wrapper. Run
 * sets up both sides, then Pass starts the sample writer and WaitForEnd pumps the caller until the
 * shared state_ leaves kRunning. Meanwhile the sample writer calls back: the buffer getters hand
 * out wrapper memory, the deliveries submit it with millisecond times, Marker adds captions, and
 * EndOfStream closes the streams and sets the final state. The abort listener and a failed
 * delivery end a pass through the same state_. Attach has to come before Run, which fails without
 * a wrapper and a sample writer.
 */
#include "studio/publishing/RealWriter.h"

#include <cstdio>

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/EngineIds.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/AsfFormatWriter.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"
#include "platform/media/RealSession.h"

namespace {

constexpr int64_t kPrepareLimitMs = 60000;

std::u16string ReadText(IQBPropertySet* set, const char* format) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, format, &value))) return {};
  return CutScriptText(std::move(value), kScriptTextMax);
}

}  // namespace

// Multiplies before dividing, so the whole-number division drops only the part below a
// millisecond: 22050 at rate 44100 is 500, and frame 1 at rate 30 is 33. A rate of 0, as before
// ConfigureFormats has run, gives 0 instead of a division by zero.
int64_t RealMilliseconds(int64_t position, int64_t rate) { return rate > 0 ? position * 1000 / rate : 0; }

std::u16string RealEventText(const std::u16string& content, const std::u16string& frame) {
  return frame.empty() ? content : u"&&" + frame + u"&&" + content;
}

CRealWriter::CRealWriter() = default;

CRealWriter::~CRealWriter() {
  if (abortSet_) {
    // Both sources of callbacks are cut off before their references go, so neither calls into the
    // destroyed object if someone else keeps it alive.
    abortSet_->RemoveNotification(this, 0, 2);
    abortSet_->Release();
  }
  if (sampleWriter_) {
    sampleWriter_->SetSink(nullptr);
    sampleWriter_->Release();
  }
  if (settings_) settings_->Release();
  if (wrapper_) wrapper_->Release();
  if (event_) CloseHandle(event_);
}

HRESULT CRealWriter::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IQBPushSample) return E_NOINTERFACE;
  *object = static_cast<IQBPushSample*>(this);
  AddRef();
  return S_OK;
}

ULONG CRealWriter::AddRef() { return ++refs_; }

ULONG CRealWriter::Release() {
  // The count is copied first because refs_ no longer exists after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// The state is stored before the event is signalled, so a woken WaitForEnd reads the new value.
// The event is null until Run creates it.
void CRealWriter::SetState(State state) {
  state_ = state;
  if (event_) SetEvent(event_);
}

// Takes a reference on each of the four objects for the destructor to release. Meant for one call,
// since held pointers are overwritten without a release. If SetSink fails, its code is returned
// and the references stay held.
HRESULT CRealWriter::Attach(IQBSampleWriter* writer, IQBRealWrapper* wrapper, IQBPropertySet* abortSet,
                            IQBPropertySet* settings) {
  if (!writer || !wrapper || !abortSet || !settings) return E_POINTER;
  writer->AddRef();
  sampleWriter_ = writer;
  wrapper->AddRef();
  wrapper_ = wrapper;
  abortSet->AddRef();
  abortSet_ = abortSet;
  settings->AddRef();
  settings_ = settings;
  abortSet_->AddNotification(this, 0, 0, 2);
  return sampleWriter_->SetSink(this);
}

HRESULT CRealWriter::ConfigureFormats() {
  QBAudioFormat audio{};
  HRESULT hr = sampleWriter_->GetAudioFormat(0, &audio);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = wrapper_->SetAudioFormat(audio.samplesPerSec, audio.bitsPerSample, audio.channels))) return hr;
  samplesPerSec_ = static_cast<int32_t>(audio.samplesPerSec);
  sampleWriter_->SetAudioFormat(&audio);
  QBVideoDescriptor video{};
  if (FAILED(hr = sampleWriter_->GetVideoFormat(0, &video))) return hr;
  // The period counts units of 100 nanoseconds: 400000 gives 25 frames a second. A period above
  // 10000000 divides to 0 and is rejected too, as frame times are later divided by this rate.
  if (video.framePeriod <= 0) return E_INVALIDARG;
  framesPerSec_ = static_cast<int32_t>(10000000 / video.framePeriod);
  if (framesPerSec_ <= 0) return E_INVALIDARG;
  if (FAILED(hr = wrapper_->SetVideoFormat(video.width, video.height, framesPerSec_, video.bytesPerPixel * 8u)))
    return hr;
  video.flags |= kVideoBottomUp;
  sampleWriter_->SetVideoFormat(&video);
  return S_OK;
}

// The event only shortens the 10 ms wait; the decision rests on state_. A signal left over from an
// earlier pass therefore costs one more turn of the loop and gives no wrong result.
HRESULT CRealWriter::WaitForEnd() {
  for (;;) {
    if (pump_) pump_();
    WaitForSingleObject(event_, 10);
    const State state = state_.load();
    if (state == kAborted) return kPubAborted;
    if (state == kError) return kPubEncoderError;
    if (state == kFinished) return 0;
  }
}

HRESULT CRealWriter::Pass() {
  lastAudioEnd_ = 0;
  lastVideoEnd_ = 0;
  // Set before Start, because deliveries are dropped while the state is anything but kRunning.
  state_ = kRunning;
  HRESULT hr = sampleWriter_->Start(0);
  if (SUCCEEDED(hr)) hr = WaitForEnd();
  // Reached after a failed Start or an abort as well, so the sample writer is stopped before Run
  // goes on to cancel or end the encoding.
  sampleWriter_->Stop();
  return hr;
}

HRESULT CRealWriter::Run(const EncoderProfile&, const std::u16string& target, bool twoPass, bool encodeScript) {
  if (!wrapper_ || !sampleWriter_) return E_FAIL;
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event_) return E_FAIL;
  HRESULT hr = ConfigureFormats();
  if (FAILED(hr)) return hr;
  firstPass_ = twoPass;
  encodeScript_ = encodeScript;
  if (FAILED(hr = wrapper_->SetOutputFilename(target)) || FAILED(hr = wrapper_->EnableTwoPass(twoPass)) ||
      FAILED(hr = wrapper_->EnableEvents(encodeScript)) || FAILED(hr = wrapper_->PrepareEncoding())) {
    if (hr == rp::E_NO_ENCODER) {
      liveprofile::AddStatus(u"The RealMedia job names a codec without an encoder here", u"CRealWriter");
      hr = kPubEncoderError;
    }
    wrapper_->EndEncoding();
    return hr;
  }
  hr = Pass();
  firstPass_ = false;
  if (twoPass && SUCCEEDED(hr)) {
    psetf(settings_, "Prepare%i", 2);
    hr = wrapper_->WaitPassComplete();
    const int64_t deadline = GetClock().Now() + kPrepareLimitMs * kClockTicksPerMs;
    // Waits up to 60000 ms for the value 3, pumping so that work on this thread can go on. A
    // failed WaitPassComplete does not shorten the wait; its code is kept over the timeout's
    // E_FAIL, and either one skips the second pass.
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
    if (SUCCEEDED(hr)) {
      psetf(abortSet_, "RMSecondPass%i", 1);
      hr = Pass();
    }
  }
  // Cancelling comes before EndEncoding, which runs in both cases. A failure of EndEncoding
  // replaces only a success, so an earlier error is the one returned.
  if (hr == kPubAborted || (FAILED(hr) && state_ == kError)) wrapper_->CancelEncoding();
  const HRESULT ended = wrapper_->EndEncoding();
  if (SUCCEEDED(hr) && FAILED(ended)) hr = kPubEncoderError;
  if (FAILED(hr) && hr != kPubAborted && state_ == kError) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
    liveprofile::AddStatus(u"The RealMedia encoder failed: " + Utf8ToUtf16(code), u"CRealWriter");
  }
  return hr;
}

HRESULT CRealWriter::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Clearing the flag does nothing; only a change that leaves it true ends the pass.
  if (set == abortSet_ && atom == AtomFromName("AbortGraph") && ReadPubFlag(set, "AbortGraph", false))
    SetState(kAborted);
  return 0;
}

// Points the record at the wrapper's own buffer, so the samples are written where the encoder side
// holds them. DeliverAudio then passes on just times and flags.
HRESULT CRealWriter::GetAudioBuffer(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  return wrapper_->GetSampleBuffer(record->length, reinterpret_cast<uint8_t**>(&record->data));
}

HRESULT CRealWriter::GetVideoBuffer(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  return wrapper_->GetSampleBuffer(record->length, reinterpret_cast<uint8_t**>(&record->data));
}

// Samples that arrive after the pass has ended are dropped and reported as success. The end
// position is kept for EndOfStream, and a failed submission sets kError, which wakes WaitForEnd.
HRESULT CRealWriter::DeliverAudio(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (state_ != kRunning) return 0;
  lastAudioEnd_ = record->stop;
  const HRESULT hr = wrapper_->SubmitAudio(RealMilliseconds(record->start, samplesPerSec_),
                                           RealMilliseconds(record->stop, samplesPerSec_), record->flags);
  if (FAILED(hr)) SetState(kError);
  return hr;
}

HRESULT CRealWriter::DeliverVideo(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (state_ != kRunning) return 0;
  lastVideoEnd_ = record->stop;
  const HRESULT hr = wrapper_->SubmitVideo(RealMilliseconds(record->start, framesPerSec_),
                                           RealMilliseconds(record->stop, framesPerSec_), record->flags);
  if (FAILED(hr)) SetState(kError);
  return hr;
}

// A two-pass job skips captions while firstPass_ is true, so they are written once. Caption
// positions count in frames. A failed WriteEvent is returned but leaves the state running, unlike
// a failed delivery.
HRESULT CRealWriter::Marker(QBSampleRecord* record) {
  if (!record) return E_POINTER;
  if (!encodeScript_ || firstPass_ || !record->data || state_ != kRunning) return 0;
  auto* set = static_cast<IQBPropertySet*>(record->data);
  const std::u16string text = RealEventText(ReadText(set, "ContentString%S"), ReadText(set, "FrameString%S"));
  return wrapper_->WriteEvent(text, RealMilliseconds(record->start, framesPerSec_),
                              RealMilliseconds(record->stop, framesPerSec_), 0);
}

// The end marks lie one position past the last delivered one: after frame 300 at 30 a second, 301
// gives 10033 ms. The video end is written even if the audio end fails. The result is always 0;
// Run learns of a failure through the state.
HRESULT CRealWriter::EndOfStream() {
  const int64_t audioAt = RealMilliseconds(lastAudioEnd_ + 1, samplesPerSec_);
  const int64_t videoAt = RealMilliseconds(lastVideoEnd_ + 1, framesPerSec_);
  HRESULT hr = wrapper_->WriteAudio(nullptr, 0, audioAt, audioAt, kRealEndOfStream);
  const HRESULT video = wrapper_->WriteVideo(nullptr, 0, videoAt, videoAt, kRealEndOfStream);
  if (SUCCEEDED(hr)) hr = video;
  if (encodeScript_) wrapper_->WriteEvent(u"", videoAt, videoAt, kRealEndOfStream);
  SetState(FAILED(hr) ? kError : kFinished);
  return 0;
}
