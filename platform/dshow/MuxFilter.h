// Multiplexers: input pins hand their samples and their end of stream to
// the filter, which writes under one write lock, where the inputs' upstream
// streaming threads meet. Pausing from stopped opens the output; stopping
// ends it; once every connected input has ended the output is finished and
// its end of stream delivered.
#pragma once

#include <string>

#include "platform/dshow/BaseFilter.h"

struct AVPacket;
class CMuxFilter;

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CMuxFilter* mux, CCritSec* lock, const std::u16string& name);
  // Upstream streaming thread: to the filter's WriteSample.
  HRESULT Receive(IMediaSample* sample) override;
  // Upstream streaming thread: to the filter's InputEnded.
  HRESULT EndOfStream() override;

  bool m_ended = false;  // under the write lock

 protected:
  CMuxFilter* m_mux;
};

class CMuxFilter : public CBaseFilter {
 public:
  CMuxFilter(const std::u16string& name, REFCLSID clsid);

  // Application thread: OpenOutput when leaving the stopped state.
  HRESULT Pause() override;
  // Application thread: stops, then StopOutput under the write lock.
  HRESULT Stop() override;

  // Upstream streaming threads, under the write lock.
  HRESULT ReceiveSample(CMuxInputPin* pin, IMediaSample* sample);
  // Upstream streaming threads: marks the input ended; when every connected
  // input has, EndOutput under the write lock, then DeliverEndOfOutput.
  HRESULT InputEnded(CMuxInputPin* pin);

 protected:
  // The filter's state lock is held.
  virtual HRESULT OpenOutput() = 0;
  // The write lock is held.
  virtual void StopOutput() = 0;
  virtual HRESULT WriteSample(CMuxInputPin* pin, IMediaSample* sample) = 0;
  virtual void EndOutput() = 0;
  // After EndOutput, without the write lock.
  virtual HRESULT DeliverEndOfOutput() = 0;

  // A new packet holding the sample's bytes; S_FALSE and no packet for an
  // empty sample, E_OUTOFMEMORY.
  static HRESULT PacketOfSample(IMediaSample* sample, AVPacket** packet);

  CCritSec m_lock;
  CCritSec m_writeLock;
};
