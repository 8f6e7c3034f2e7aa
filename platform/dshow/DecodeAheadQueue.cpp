#include "platform/dshow/DecodeAheadQueue.h"

#include <utility>

#include "platform/win32/Threads.h"

CDecodeAheadQueue::CDecodeAheadQueue(CBaseOutputPin* pin) : m_pin(pin) {}

CDecodeAheadQueue::~CDecodeAheadQueue() { Stop(); }

void CDecodeAheadQueue::Start(const char* threadName) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_running) return;
  m_threadName = threadName ? threadName : "decoded samples";
  m_running = true;
  m_flushing = false;
  m_refused = S_OK;
  // Without a reference clock nothing downstream waits for a sample's time:
  // decoding ahead would only add a hand-over per sample.
  IMemInputPin* downstream = m_pin->InputPin();
  m_direct = !m_pin->Filter()->Clock() || (downstream && downstream->ReceiveCanBlock() == S_FALSE);
  if (!m_direct) m_thread = std::thread([this] { ThreadMain(); });
}

void CDecodeAheadQueue::Stop() {
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
    m_running = false;
    DropLocked(&dropped);
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool CDecodeAheadQueue::Running() const { return m_pin->Filter()->State() == State_Running; }

void CDecodeAheadQueue::DropLocked(std::deque<Item>* dropped) {
  dropped->swap(m_items);
  m_samples = 0;
}

HRESULT CDecodeAheadQueue::Queue(Item item) {
  std::unique_lock<std::mutex> lock(m_lock);
  // A flush that begins while this waits refuses it, even when it ended
  // before this woke.
  const uint64_t flushes = m_flushes;
  auto flushed = [&] { return m_flushing || m_flushes != flushes; };
  if (item.kind == Kind::kSample)
    m_changed.wait(lock, [&] { return !m_running || flushed() || m_refused != S_OK || m_samples < kDepth; });
  if (!m_direct && !Running()) {
    // Not running (a pause, a seek's preroll): what waits goes first, then
    // this is delivered on the caller's thread, so a paused graph holds no
    // pictures decoded ahead and a seek finds the decoder free at once.
    m_changed.wait(lock, [&] {
      return !m_running || flushed() || m_refused != S_OK || (m_items.empty() && !m_delivering) || Running();
    });
  }
  if (!m_running) return VFW_E_WRONG_STATE;
  if (flushed()) return S_FALSE;
  if (m_refused != S_OK) return m_refused;
  if (m_direct || !Running()) {
    // Delivered on the caller's thread, as without a queue.
    m_delivering = true;
    lock.unlock();
    const HRESULT hr = DeliverItem(item);
    lock.lock();
    m_delivering = false;
    if (item.kind == Kind::kSample && hr != S_OK && m_running && !m_flushing) m_refused = hr;
    lock.unlock();
    m_changed.notify_all();
    return hr;
  }
  if (item.kind == Kind::kSample) ++m_samples;
  m_items.push_back(std::move(item));
  lock.unlock();
  m_changed.notify_all();
  return S_OK;
}

HRESULT CDecodeAheadQueue::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  Item item{Kind::kSample, dshow::ComPtr<IMediaSample>(sample), {}};
  return Queue(std::move(item));
}

HRESULT CDecodeAheadQueue::ReceiveLater(SampleMaker make) {
  if (!make) return E_POINTER;
  Item item{Kind::kSample, {}, std::move(make)};
  return Queue(std::move(item));
}

HRESULT CDecodeAheadQueue::DeliverItem(Item& item) {
  switch (item.kind) {
    case Kind::kSample:
      if (item.make) {
        HRESULT hr = item.make(&item.sample);
        item.make = nullptr;
        if (hr != S_OK || !item.sample) return hr;
      }
      return m_pin->Deliver(item.sample.Get());
    case Kind::kEndOfStream: return m_pin->DeliverEndOfStream();
    case Kind::kNewSegment: return m_pin->DeliverNewSegment(item.start, item.stop, item.rate);
  }
  return S_OK;
}

HRESULT CDecodeAheadQueue::EndOfStream() { return Queue(Item{Kind::kEndOfStream, {}, {}}); }

HRESULT CDecodeAheadQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return Queue(Item{Kind::kNewSegment, {}, {}, start, stop, rate});
}

void CDecodeAheadQueue::BeginFlush() {
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_flushing = true;
    ++m_flushes;
    DropLocked(&dropped);
  }
  m_changed.notify_all();
}

void CDecodeAheadQueue::EndFlush() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_changed.wait(lock, [this] { return !m_delivering; });
  // What the thread took before the flush began is dropped with the rest.
  std::deque<Item> dropped;
  DropLocked(&dropped);
  m_flushing = false;
  m_refused = S_OK;
  lock.unlock();
  m_changed.notify_all();
}

void CDecodeAheadQueue::ThreadMain() {
  SetCurrentThreadName(m_threadName.c_str());
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_running || (!m_items.empty() && !m_flushing); });
    if (!m_running) return;
    Item item = std::move(m_items.front());
    m_items.pop_front();
    if (item.kind == Kind::kSample) --m_samples;
    // Behind a refused sample the stream stops, as it would without a
    // queue: the samples are dropped, the stream's end still passes.
    const bool drop = item.kind == Kind::kSample && m_refused != S_OK;
    m_delivering = true;
    lock.unlock();
    // Room for the decoder as soon as the sample leaves the queue.
    m_changed.notify_all();
    const HRESULT hr = drop ? m_refused.load() : DeliverItem(item);
    item.sample.Reset();
    item.make = nullptr;
    lock.lock();
    m_delivering = false;
    // A refusal while flushing or stopping belongs to that; EndFlush and
    // Start clear what is kept.
    if (item.kind == Kind::kSample && hr != S_OK && m_running && !m_flushing) m_refused = hr;
    m_changed.notify_all();
  }
}
