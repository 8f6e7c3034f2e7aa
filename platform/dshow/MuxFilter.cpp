/*
 * Funnels samples from several upstream threads into one output. A pin passes a sample on once its
 * base class has accepted it, and the filter then writes it under m_writeLock, so these writes do
 * not overlap EndOutput or StopOutput. Where both locks are taken, m_lock comes before
 * m_writeLock.
 */
#include "platform/dshow/MuxFilter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

CMuxInputPin::CMuxInputPin(CMuxFilter* mux, CCritSec* lock, const std::u16string& name)
    : CBaseInputPin(mux, lock, name), m_mux(mux) {}

HRESULT CMuxInputPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_mux->ReceiveSample(this, sample);
}

HRESULT CMuxInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_mux->InputEnded(this);
}

CMuxFilter::CMuxFilter(const std::u16string& name, REFCLSID clsid) : CBaseFilter(name, &m_lock, clsid) {}

HRESULT CMuxFilter::Pause() {
  CAutoLock lock(&m_lock);
  if (IsStopped()) {
    // Runs before the base Pause, so a failed open returns before the state changes.
    HRESULT hr = OpenOutput();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

HRESULT CMuxFilter::Stop() {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Stop();
  CAutoLock write(&m_writeLock);
  StopOutput();
  return hr;
}

HRESULT CMuxFilter::ReceiveSample(CMuxInputPin* pin, IMediaSample* sample) {
  CAutoLock write(&m_writeLock);
  return WriteSample(pin, sample);
}

HRESULT CMuxFilter::InputEnded(CMuxInputPin* pin) {
  {
    CAutoLock write(&m_writeLock);
    pin->m_ended = true;
    // Mark and scan share one lock, so of two inputs ending together the later one sees both
    // marks. With two of three pins connected, the second end finishes the output.
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      auto* in = dynamic_cast<CMuxInputPin*>(GetPin(i));
      if (in && in->IsConnected() && !in->m_ended) return S_OK;
    }
    EndOutput();
  }
  // The write lock is released by now, so a slow downstream call does not hold it.
  return DeliverEndOfOutput();
}

HRESULT CMuxFilter::PacketOfSample(IMediaSample* sample, AVPacket** packet) {
  *packet = nullptr;
  const LONG length = sample->GetActualDataLength();
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  if (length <= 0) return S_FALSE;
  AVPacket* p = av_packet_alloc();
  if (!p || av_new_packet(p, length) < 0) {
    av_packet_free(&p);
    return E_OUTOFMEMORY;
  }
  std::memcpy(p->data, data, static_cast<size_t>(length));
  *packet = p;
  return S_OK;
}
