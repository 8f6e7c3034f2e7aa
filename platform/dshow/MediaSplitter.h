// The file source (byte stream with IAsyncReader) and the splitter that
// turns a container into one output pin per video and audio stream.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaTimeSeeking.h"
#include "platform/dshow/SourceStream.h"

class CMediaSplitter;

class CSplitterOutputPin final : public CSourceStream, public CMediaTimeSeeking {
 public:
  CSplitterOutputPin(CMediaSplitter* splitter, const std::u16string& name, int stream, const CMediaType& mt,
                     LONG bufferSize, LONG bufferCount);
  ~CSplitterOutputPin() override;
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Streaming thread: the next packet of the queue (or of the demuxer
  // itself when this is the one connected pin).
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;
  void EndOfStreamReached() override;

  // IMediaSeeking: the splitter's positions.
  HRESULT GetCapabilities(DWORD* caps) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;

  // The packet queue between the demux thread and this pin's thread.
  struct Item {
    AVPacket* packet;  // null: end of stream
  };
  // Demux thread: blocks while the queue is full, until the pin's thread
  // takes a packet or the queue is aborted; false when it was aborted.
  bool Push(AVPacket* packet);
  void PushEnd();
  // Application thread: frees both threads' waits, before joining them.
  void Abort();
  // Application thread, with the demux thread joined.
  void ResetQueue();
  bool Aborted();
  int Stream() const { return m_stream; }
  bool Ended() const { return m_ended; }
  void SetEnded() { m_ended = true; }
  void StartSegment() { m_newSegment = true; }
  size_t Queued() const { return m_queued; }

 private:
  enum PopResult { kPacket, kEnd, kAborted };
  PopResult Pop(AVPacket** packet);

  CMediaSplitter* m_splitter;
  int m_stream;
  CMediaType m_type;
  LONG m_bufferSize;
  LONG m_bufferCount;
  std::mutex m_queueLock;
  std::condition_variable m_queueChanged;
  std::atomic<size_t> m_queued{0};  // the queue's length, read by the demux thread for other pins
  std::deque<Item> m_queue;
  size_t m_queuedBytes = 0;
  bool m_aborted = false;
  bool m_ended = false;
  std::atomic<bool> m_newSegment{true};
  bool m_discontinuity = true;  // streaming thread
};

class CSplitterInputPin final : public CBasePin {
 public:
  CSplitterInputPin(CMediaSplitter* splitter, CCritSec* lock);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT BreakConnect() override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  CMediaSplitter* m_splitter;
  dshow::ComPtr<IAsyncReader> m_reader;
};

class CMediaSplitter final : public CBaseFilter, public IFileSourceFilter {
 public:
  // Demux thread: whether a connected pin other than this one has run dry.
  bool AnotherPinStarved(const CSplitterOutputPin* pin) const;
  enum Kind { kAnyContainer, kAviOnly, kMpegOnly, kFileReader };
  CMediaSplitter(Kind kind, const std::u16string& name, REFCLSID clsid);
  ~CMediaSplitter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  int GetPinCount() override;
  CBasePin* GetPin(int index) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  HRESULT Load(LPCOLESTR file, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override;

  bool AcceptsSubtype(REFGUID subtype) const;
  HRESULT OpenBytes(std::unique_ptr<ByteSource> bytes);
  void Close();

  // Seeking, shared by the pins.
  DWORD Capabilities();
  LONGLONG Duration();
  LONGLONG StopPosition();
  LONGLONG CurrentPosition();
  HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags);
  HRESULT SetRate(double rate);
  double Rate();
  REFERENCE_TIME SegmentStart();
  bool PlaysSegment();
  // Streaming threads: 100-ns time of a packet relative to the segment,
  // scaled by the rate; false for a packet without a time.
  bool PacketTimes(int stream, const AVPacket* packet, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  void ReportDelivered(REFERENCE_TIME start);
  // True when a stop position is set and the packet starts at or after it.
  bool PastStop(int stream, const AVPacket* packet);
  void ReportStreamError(HRESULT hr);
  // True while the one connected pin reads its packets on its own thread.
  bool ReadsDirect() const { return m_direct; }
  // That pin's streaming thread: the next packet of its stream straight from
  // the demuxer (seeking first after a seek), null at the end; false once
  // the pin was aborted.
  bool ReadDirect(CSplitterOutputPin* pin, AVPacket** packet);

 private:
  // Application thread: the demux thread starts as the filter pauses from
  // stopped (and after a seek) and is joined by Stop, a seek and the
  // destructor, after the pins' queues are aborted. With one connected pin
  // there is no demux thread: that pin's thread reads (ReadDirect), so a
  // seek starts no thread and packets change no thread.
  void StartDemux();
  void StopDemux();
  bool OneConnectedPin() const;
  void DropPending();
  // What becomes of a packet read for a pin.
  enum class Route { kQueue, kSkip, kEnd };
  Route RouteOf(CSplitterOutputPin* pin, const AVPacket* packet);
  // Demux thread: reads packets and queues them to their pins; blocks in
  // reading and on full queues; calls no filter but NotifyEvent.
  void DemuxMain();
  void SeekVerified(REFERENCE_TIME target, std::deque<AVPacket*>* pending);
  CSplitterOutputPin* PinOfStream(int stream);

  Kind m_kind;
  CCritSec m_filterLock;
  std::mutex m_demuxLock;  // guards m_demuxer while the demux thread runs
  std::unique_ptr<CSplitterInputPin> m_input;
  std::vector<std::unique_ptr<CSplitterOutputPin>> m_outputs;
  std::unique_ptr<MediaDemuxer> m_demuxer;
  std::u16string m_file;
  std::thread m_demuxThread;
  std::atomic<bool> m_demuxStop{false};
  bool m_needSeek = false;
  std::atomic<bool> m_direct{false};  // set while stopped
  std::deque<AVPacket*> m_pending;    // ReadDirect's packets read while seeking, under m_demuxLock
  std::mutex m_posLock;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;  // 0: the duration
  double m_rate = 1.0;
  bool m_segment = false;
  std::atomic<LONGLONG> m_lastDelivered{0};
  std::atomic<bool> m_deliveredSinceSeek{false};
  std::atomic<bool> m_errorReported{false};
};
