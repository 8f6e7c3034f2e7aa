// The media server's renderer QBRenderFilter ("QBAVS1 Media Sink"): an
// audio pin (0) and a video pin (1) that pace samples on the filter's
// reference clock and hand them to the server (QBRenderHost). Made by the
// server for each assignment and held by the server and the graph; the host
// outlives it (the server stops the graph before it goes).
#pragma once

#include <atomic>

#include "platform/dshow/BaseFilter.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/imaging/ImageBuffer.h"

// What the pins ask of their server, on the streaming threads.
struct QBRenderHost {
  // Stores the connected format and tells the listeners; a failure fails the connection.
  virtual HRESULT VideoFormat(const ImageBuffer& format, int32_t frameDuration) = 0;
  // OnNewFrame to every listener in list order; E_FAIL at the first that fails.
  virtual HRESULT DeliverFrame(const ImageBuffer& frame, int64_t start, int64_t stop) = 0;
  // The frame before its time (OnFrameAhead to the listeners that take it),
  // then the same frame when it is due (OnFrameDue to those, OnNewFrame to
  // the rest); the frame's pixels stay valid from one call to the other.
  virtual void DeliverFrameAhead(const ImageBuffer& /*frame*/) {}
  virtual HRESULT DeliverDueFrame(const ImageBuffer& frame, int64_t start, int64_t stop) {
    return DeliverFrame(frame, start, stop);
  }
  virtual void VideoStarted() = 0;
  virtual void VideoEnded() = 0;
  virtual HRESULT AudioFormat(const WAVEFORMATEX* first20) = 0;
  virtual void AudioStarted() = 0;
  virtual HRESULT DeliverAudio(const void* data, uint32_t bytes, const QBAudioTime& start, const QBAudioTime& stop,
                               BOOL discontinuity) = 0;
  virtual void AudioEnded() = 0;
  virtual void SetVideoTime(int64_t time) = 0;
  virtual void SetAudioTime(int64_t time) = 0;
  virtual void ClearActiveFlags() = 0;
  virtual bool AudioActive() = 0;
  virtual bool SourceIsLive() = 0;
  // The clip range for the envelope fraction: false without a known
  // duration or an envelope notification.
  virtual bool EnvelopeRange(int64_t* duration, int64_t* start, int64_t* stop) = 0;
  // Calls the envelope notification; false when none is set.
  virtual bool ReportEnvelope(double fraction, float* levels) = 0;

 protected:
  ~QBRenderHost() = default;
};

class QBRenderFilter;

// Shared by both pins: the critical section that serialises deliveries and
// the state and advise events.
class QBRenderPin : public CBaseInputPin {
 public:
  QBRenderPin(QBRenderFilter* filter, const std::u16string& name);
  ~QBRenderPin() override;

  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  void Wake();
  CCritSec* DeliveryLock() { return &m_receiveLock; }

 protected:
  enum class Wait { kRun, kStopped, kFlushing };
  // Paused: waits for the state event until the filter runs, stops or flushes.
  Wait WaitWhilePaused();
  // Waits for the clock at runStart + start; kRun when it came while running.
  Wait WaitForClock(IReferenceClock* clock, REFERENCE_TIME runStart, REFERENCE_TIME start);

  QBRenderFilter* m_owner;
  CCritSec m_receiveLock;
  HANDLE m_stateEvent = nullptr;
  HANDLE m_adviseEvent = nullptr;
};

class QBVideoPin final : public QBRenderPin {
 public:
  explicit QBVideoPin(QBRenderFilter* filter);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Inactive() override;

 private:
  enum class Handing { kNow, kAhead, kDue };
  HRESULT Deliver(const AM_SAMPLE2_PROPERTIES& props, int64_t start, int64_t stop, Handing handing = Handing::kNow);
  ImageBuffer m_format;
  uint32_t m_lateCount = 0;
};

class QBAudioPin final : public QBRenderPin {
 public:
  explicit QBAudioPin(QBRenderFilter* filter);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Inactive() override;

 private:
  HRESULT Deliver(const AM_SAMPLE2_PROPERTIES& props, REFERENCE_TIME start, REFERENCE_TIME stop);
  WAVEFORMATEX m_wave{};
  bool m_firstSample = true;
  int64_t m_bytes = 0;
  REFERENCE_TIME m_anchor = 0;
  REFERENCE_TIME m_lastStop = 0;
  int64_t m_bytePosition = 0;
  double m_lastFraction = -1.0;
  float m_levels[2] = {1.0f, 1.0f};
};

class QBRenderFilter final : public CBaseFilter, public IAMFilterMiscFlags, public CPosPassThru {
 public:
  explicit QBRenderFilter(QBRenderHost* host);
  ~QBRenderFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int PassThruPinCount() override { return 2; }
  IPin* PassThruPin(int index) override;

  void PreferVideoForSeeking(bool video) { m_preferVideo = video; }
  QBRenderHost* Host() const { return m_host; }
  QBAudioPin* AudioPin() { return &m_audio; }
  QBVideoPin* VideoPin() { return &m_video; }
  void SetIntermediate(bool on) { m_intermediate = on; }
  // EC_COMPLETE once per run (and once after each seek).
  void PassEndOn();
  void ClearCompletion() { m_completeSent = false; }
  // True while the graph holds "Microsoft DV Decoder" with two connected pins.
  bool DvDecoderConnected();

 private:
  CCritSec m_stateLock;
  QBRenderHost* m_host;
  QBAudioPin m_audio;
  QBVideoPin m_video;
  std::atomic<bool> m_preferVideo{true};
  std::atomic<bool> m_intermediate{false};
  std::atomic<bool> m_completeSent{false};
};
