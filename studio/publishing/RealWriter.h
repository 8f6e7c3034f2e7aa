// The RealMedia file writer: the sink of the engine's sample writer while a
// show is published to a .rm or .rmvb. Sample positions become millisecond
// times (64-bit integers) for the RealMedia encoder wrapper, which encodes
// the loaded job's audience into the target; caption events go to the
// job's event stream when EncodeScript is on. Two-pass publishing runs the
// job's analysis pass first and re-prepares the show between the passes
// ("Prepare%i" 2 -> 3).
//
// Lifecycle: made (count 1) -> Attach (sample writer, wrapper, abort set,
// current settings) -> Run once on the user-interface thread -> Release.
// The push operations come on the engine's draw thread; the state is
// written by them, the abort listener and Stop, each signalling the event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/Types.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/Notification.h"
#include "studio/publishing/EncoderProfile.h"

struct IQBPropertySet;
struct IQBRealWrapper;

// Milliseconds of a sample position at a rate (64-bit integer arithmetic).
int64_t RealMilliseconds(int64_t position, int64_t rate);
// "&&" Frame "&&" Content when Frame is not empty, else Content.
std::u16string RealEventText(const std::u16string& content, const std::u16string& frame);

class CRealWriter final : public IQBPushSample, public QBPropertyNotification {
 public:
  enum State : int32_t { kRunning = 1, kAborted = 2, kError = 3, kFinished = 4 };

  CRealWriter();
  CRealWriter(const CRealWriter&) = delete;
  CRealWriter& operator=(const CRealWriter&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Attach(IQBSampleWriter* writer, IQBRealWrapper* wrapper, IQBPropertySet* abortSet,
                 IQBPropertySet* settings);
  // 0, 0xC6720001 (the encoder failed), 0xC6720003 (aborted) or the failing
  // step's code.
  HRESULT Run(const EncoderProfile& profile, const std::u16string& target, bool twoPass, bool encodeScript);
  // Ends the pass early (the publisher's StopWriters).
  void Stop() { SetState(kFinished); }
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  State GetState() const { return state_.load(); }

  HRESULT GetAudioBuffer(QBSampleRecord* record) override;
  HRESULT DeliverAudio(QBSampleRecord* record) override;
  HRESULT GetVideoBuffer(QBSampleRecord* record) override;
  HRESULT DeliverVideo(QBSampleRecord* record) override;
  HRESULT Marker(QBSampleRecord* record) override;
  HRESULT EndOfStream() override;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  ~CRealWriter();
  void SetState(State state);
  HRESULT ConfigureFormats();
  HRESULT WaitForEnd();
  HRESULT Pass();

  std::atomic<ULONG> refs_{1};
  IQBRealWrapper* wrapper_ = nullptr;
  IQBSampleWriter* sampleWriter_ = nullptr;
  IQBPropertySet* abortSet_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  std::atomic<State> state_{kRunning};
  HANDLE event_ = nullptr;
  std::atomic<bool> firstPass_{false};
  bool encodeScript_ = false;
  int32_t samplesPerSec_ = 0, framesPerSec_ = 0;
  std::atomic<int64_t> lastAudioEnd_{0}, lastVideoEnd_{0};
  std::function<void()> pump_;
};
