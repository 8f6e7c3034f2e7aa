// The decode-ahead queue: decoded samples on their way from a decoder's
// output pin to the input pin downstream. The decoder queues each sample (or
// a decoded picture with the call that makes its sample: the conversion to
// the output format then runs on the queue's thread, not the decoder's) and
// goes on decoding; the queue's own thread hands the samples on in order and
// blocks where downstream blocks (a renderer waiting for the sample's time on
// the clock), so decoding runs up to kDepth samples ahead of rendering. While
// the filter is not running (paused, prerolling a seek) samples are
// delivered on the decoder's thread once the queue is empty, as without a
// queue, so a paused graph holds no pictures decoded ahead.
// End-of-stream and new segments pass through in order with the samples; a
// flush drops what waits; a refusal downstream comes back to the decoder
// with the sample it queues next.
//
// Lifecycle: made with its pin. Start (the filter pausing from stopped)
// starts the delivery thread under the name given; Stop (the filter stopping,
// after the filters downstream stopped) drops what waits, frees a decoder
// waiting for room and joins the thread; the destructor stops. Threads:
// Receive, EndOfStream and NewSegment on the upstream streaming thread;
// Start, Stop, BeginFlush and EndFlush on the application thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dshow/BaseFilter.h"

class CDecodeAheadQueue {
 public:
  // The decoded samples that may wait for downstream.
  static constexpr size_t kDepth = 3;

  explicit CDecodeAheadQueue(CBaseOutputPin* pin);
  ~CDecodeAheadQueue();
  CDecodeAheadQueue(const CDecodeAheadQueue&) = delete;
  CDecodeAheadQueue& operator=(const CDecodeAheadQueue&) = delete;

  // Starts the delivery thread (once; again after Stop). Without a
  // reference clock on the filter, or to downstream that says its Receive
  // never blocks, samples are delivered directly on the caller's thread.
  void Start(const char* threadName);
  void Stop();

  // Queues the sample (blocking while kDepth samples wait; delivering it
  // at once while the filter is not running): S_OK, or what
  // downstream last refused with (then the sample is dropped): S_FALSE
  // while flushing, VFW_E_WRONG_STATE when stopped.
  HRESULT Receive(IMediaSample* sample);
  // Makes a sample on the queue's thread, then delivers it: S_OK and a
  // sample to deliver, S_OK and none to skip, a failure to refuse the rest
  // as downstream's refusals do. Holds what it captures until it ran or was
  // dropped.
  using SampleMaker = std::function<HRESULT(dshow::ComPtr<IMediaSample>* sample)>;
  HRESULT ReceiveLater(SampleMaker make);
  HRESULT EndOfStream();
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // Around a flush, before it goes downstream: BeginFlush drops what waits
  // and refuses samples; EndFlush waits for a delivery in progress to return
  // and takes samples again.
  void BeginFlush();
  void EndFlush();

 private:
  enum class Kind { kSample, kEndOfStream, kNewSegment };
  struct Item {
    Kind kind;
    dshow::ComPtr<IMediaSample> sample;
    SampleMaker make;
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
  };
  HRESULT Queue(Item item);
  HRESULT DeliverItem(Item& item);
  // Whether the pin's filter runs: only then does the queue take samples.
  bool Running() const;
  void DropLocked(std::deque<Item>* dropped);
  void ThreadMain();

  CBaseOutputPin* m_pin;
  std::string m_threadName;  // read by the thread as it starts
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Item> m_items;
  size_t m_samples = 0;         // samples among m_items
  bool m_delivering = false;    // the thread is calling downstream
  bool m_flushing = false;
  uint64_t m_flushes = 0;       // flushes begun
  bool m_running = false;       // between Start and Stop
  bool m_direct = false;        // nothing downstream waits: no thread
  std::atomic<HRESULT> m_refused{S_OK};  // downstream's first answer other than S_OK
  std::thread m_thread;
};
