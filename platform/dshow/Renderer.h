// The base renderer: one input pin; samples are presented at their start
// time on the filter's reference clock (at once without a clock). Paused,
// it holds the first sample and reports the pause complete; at the end of
// the stream it posts EC_COMPLETE while running.
#pragma once

#include "platform/dshow/BaseFilter.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, CCritSec* lock, const std::u16string& name);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CBaseRenderer* m_renderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags, public CPosPassThru {
 public:
  CBaseRenderer(const std::u16string& name, REFCLSID clsid);
  ~CBaseRenderer() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int PassThruPinCount() override { return 1; }
  IPin* PassThruPin(int) override { return &m_pin; }

  // Application thread, while connecting.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  // The input pin's preferred types; the default offers none.
  virtual HRESULT GetMediaType(int position, CMediaType* mt) {
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  }
  // Upstream streaming thread, at the sample's time.
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // Application thread, while connecting.
  virtual HRESULT SetMediaType(const CMediaType* mt) { return S_OK; }
  // Upstream streaming thread: the first sample after a pause began (a
  // preview); the default does nothing.
  virtual void OnReceiveFirstSample(IMediaSample* sample) {}
  // Application thread: leaving the stopped state, and entering it.
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // Application thread, while connecting and disconnecting.
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* receive) { return S_OK; }
  // Upstream streaming thread: waits (paused: for the run; running: for the
  // sample's start on the clock, through the clock's advise thread) and
  // renders it. Stop and BeginFlush free the wait.
  virtual HRESULT Receive(IMediaSample* sample);
  // Upstream streaming thread: EC_COMPLETE once running.
  virtual HRESULT EndOfStream();
  // The seeking thread (application).
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

  CRendererInputPin* InputPin() { return &m_pin; }
  // Samples rendered since the last pause from stopped.
  LONG RenderedCount();
  bool EndOfStreamReached();

 protected:
  // Releases deliveries waiting for the clock or for a run.
  void WakeWaiters();

  CCritSec m_interfaceLock;
  CCritSec m_renderLock;
  CRendererInputPin m_pin;
  HANDLE m_stateEvent = nullptr;   // auto-reset: state changed
  HANDLE m_adviseEvent = nullptr;  // auto-reset: the clock's advise
  HANDLE m_readyEvent = nullptr;   // manual: a pause is complete
  std::atomic<bool> m_eos{false};
  std::atomic<bool> m_completeSent{false};
  std::atomic<bool> m_hasSample{false};
  std::atomic<LONG> m_rendered{0};
};
