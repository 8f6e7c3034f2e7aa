// The Windows Media file writer: the sink of the engine's sample writer
// while a show is published to a .wmv. Every rendered frame, block of mixed
// sound and caption event goes to the Windows Media writer's inputs
// ("Video409", "Audio409", "Script409") of the chosen profile; two-pass
// publishing runs a preprocessing pass first and re-prepares the show
// between the passes ("Prepare%i" 2 -> 3). After writing, the title,
// author, copyright and the settings' "SyncMedia" time markers are written
// into the file's header.
//
// Lifecycle: made (count 1) -> Attach (sample writer, abort set, current
// settings) -> Run once on the user-interface thread (waits, pumping) ->
// Release. The push operations come on the engine's draw thread; the state
// is written by them, the status callback, the abort listener and Stop, each
// of which signals the event afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/WMWriter.h"
#include "platform/win32/Types.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/Notification.h"

struct IQBPropertySet;

// Script texts read from a caption event are cut to this many characters.
inline constexpr size_t kScriptTextMax = 259;

// The text cut to at most `most` units, never inside a surrogate pair.
std::u16string CutScriptText(std::u16string text, size_t most = kScriptTextMax);

// Command NUL Content, and "&&" Frame when Frame is not empty (the sample of
// the script input, without terminator).
std::u16string AsfScriptSample(const std::u16string& command, const std::u16string& content,
                               const std::u16string& frame);

// Writes Title (ShowName when there is none), Author and Copyright of the
// settings and their "SyncMedia" markers into the file's header: 0 without
// "SyncMedia", else the result of the last step.
HRESULT WriteAsfHeaderAndMarkers(IQBPropertySet* settings, const std::u16string& target);

class CAsfFormatWriter final : public IQBPushSample, public IWMStatusCallback, public QBPropertyNotification {
 public:
  enum State : int32_t { kStopped = 0, kRunning = 1, kAborted = 2, kError = 3, kFinished = 4 };

  CAsfFormatWriter();
  CAsfFormatWriter(const CAsfFormatWriter&) = delete;
  CAsfFormatWriter& operator=(const CAsfFormatWriter&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT Attach(IQBSampleWriter* writer, IQBPropertySet* abortSet, IQBPropertySet* settings);
  // 0, 0xC6720001 (the encoder failed), 0xC6720003 (aborted) or the failing
  // step's code.
  HRESULT Run(std::shared_ptr<const WMProfile> profile, const std::u16string& target, bool twoPass,
              bool encodeScript);
  // Ends the pass early (the publisher's StopWriters).
  void Stop();
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  State GetState() const { return state_.load(); }
  // The preprocessing passes still open (none after Run).
  int ActivePreprocessingPasses() const { return writer_ ? writer_->ActivePreprocessingPasses() : 0; }

  // IQBPushSample (the engine's draw thread).
  HRESULT GetAudioBuffer(QBSampleRecord* record) override;
  HRESULT DeliverAudio(QBSampleRecord* record) override;
  HRESULT GetVideoBuffer(QBSampleRecord* record) override;
  HRESULT DeliverVideo(QBSampleRecord* record) override;
  HRESULT Marker(QBSampleRecord* record) override;
  HRESULT EndOfStream() override;

  HRESULT OnStatus(WMT_STATUS status, HRESULT result) override;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  ~CAsfFormatWriter();
  void SetState(State state);
  HRESULT FindInputs();
  HRESULT ConfigureInputs();
  HRESULT WaitForEnd();
  HRESULT StartWriter();

  std::atomic<ULONG> refs_{1};
  IQBSampleWriter* sampleWriter_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* abortSet_ = nullptr;
  HANDLE event_ = nullptr;
  std::unique_ptr<WMWriter> writer_;
  std::vector<uint8_t> audioBuffer_, videoBuffer_;
  int32_t audioInput_ = -1, videoInput_ = -1, scriptInput_ = -1;
  int64_t frameDuration_ = 0;
  uint32_t samplesPerSec_ = 0;
  std::atomic<State> state_{kStopped};
  std::atomic<bool> firstPass_{false};
  bool encodeScript_ = false;
  std::function<void()> pump_;
};
