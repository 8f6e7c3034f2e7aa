// Transform filters: one input pin, one output pin. CTransformFilter copies
// each input sample into a new output sample through Transform;
// CTransInPlaceFilter changes the sample itself and passes it on.
#pragma once

#include "platform/dshow/BaseFilter.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(CTransformFilter* filter, CCritSec* lock, const std::u16string& name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  AM_SAMPLE2_PROPERTIES& SampleProps() { return m_sampleProps; }

 private:
  CTransformFilter* m_transform;
};

class CTransformOutputPin : public CBaseOutputPin, public CPosPassThru {
 public:
  CTransformOutputPin(CTransformFilter* filter, CCritSec* lock, const std::u16string& name);
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  int PassThruPinCount() override { return 1; }
  IPin* PassThruPin(int index) override;

 private:
  CTransformFilter* m_transform;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(const std::u16string& name, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int index) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // What a transform decides. Type checks, buffer sizes and the connect
  // hooks run on the application thread while connecting.
  virtual HRESULT CheckInputType(const CMediaType* in) = 0;
  virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // Output types (the input is connected when this is asked).
  virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
  // Upstream streaming thread, under the receive lock.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  // Upstream streaming thread: one input sample; the default gets an output
  // sample (blocking until one is free), copies the input's properties,
  // calls Transform and delivers (blocking while downstream waits).
  virtual HRESULT Receive(IMediaSample* sample);
  // Upstream streaming thread.
  virtual HRESULT EndOfStream();
  // The seeking thread (application): passed downstream.
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  // Upstream streaming thread.
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  // Application thread: leaving the stopped state, and entering it.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pin) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receive) { return S_OK; }
  // The pins' type checks, overridable as a whole.
  virtual HRESULT CheckInputPinType(const CMediaType* mt) { return CheckInputType(mt); }
  virtual HRESULT CheckOutputPinType(const CMediaType* mt);
  virtual HRESULT GetOutputPinType(int position, CMediaType* mt);
  virtual HRESULT GetInputPinType(int position, CMediaType* mt);
  // The input pin's allocator for upstream (the default: its own).
  virtual HRESULT GetInputAllocator(IMemAllocator** allocator);
  // Interfaces the filter answers on its output pin (compressor settings);
  // none by default.
  virtual HRESULT OutputPinInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }

  CTransformInputPin* Input() { return &m_input; }
  CTransformOutputPin* Output() { return &m_output; }

 protected:
  friend class CTransformInputPin;
  // Copies times, flags and the type change of `in` to `out`.
  HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CTransformInputPin m_input;
  CTransformOutputPin m_output;
  bool m_eosDelivered = false;
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  CTransInPlaceFilter(const std::u16string& name, REFCLSID clsid);

  // Upstream streaming thread: changes the sample; S_FALSE withholds it from
  // downstream.
  virtual HRESULT Transform(IMediaSample* sample) = 0;

  HRESULT Receive(IMediaSample* sample) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT CheckInputPinType(const CMediaType* mt) override;
  HRESULT CheckOutputPinType(const CMediaType* mt) override;
  HRESULT GetOutputPinType(int position, CMediaType* mt) override;
  HRESULT GetInputPinType(int position, CMediaType* mt) override;

 private:
  using CTransformFilter::Transform;
};
